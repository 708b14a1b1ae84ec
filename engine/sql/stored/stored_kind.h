// Stored forms of type descriptors and of their literal kinds. A Kind is
// revision 2, its variant index (25 variants in declaration order) and the
// payload (revision 1, without Regex, is read too); a Literal is revision 1,
// its index (7 variants) and the payload.
#pragma once

#include <optional>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Kind;
struct Literal;

template <>
struct Stored<Kind> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const Kind& k, Sink& out);
  [[nodiscard]] static RevisionResult<Kind> read(Source& in);
};

template <>
struct Stored<Literal> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Literal& l, Sink& out);
  [[nodiscard]] static RevisionResult<Literal> read(Source& in);
};

// An optional kind: the option tag, then the Kind record when present.
[[nodiscard]] RevisionResult<void> write_optional_kind(const std::optional<Kind>& k, Sink& out);
[[nodiscard]] RevisionResult<std::optional<Kind>> read_optional_kind(Source& in);

}  // namespace qlr::engine::sql
