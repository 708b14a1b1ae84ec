// Stored form of a view table's definition, revision 1 only: its projection
// (Fields), its source tables (Tables), an optional WHERE (Cond) and an
// optional GROUP BY (Groups), each in the record form of its own type.
#pragma once

#include <optional>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct View;

template <>
struct Stored<View> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const View& v, Sink& out);
  [[nodiscard]] static RevisionResult<View> read(Source& in);
};

// The option tag, then the record when present.
[[nodiscard]] RevisionResult<void> write_optional_view(const std::optional<View>& v, Sink& out);
[[nodiscard]] RevisionResult<std::optional<View>> read_optional_view(Source& in);

}  // namespace qlr::engine::sql
