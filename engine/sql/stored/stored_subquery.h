// Stored form of a parenthesised subquery: revision 4, the variant index
// (14 variants in declaration order), then the value or the statement's
// own record. Older revisions hold fewer variants.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Subquery;

template <>
struct Stored<Subquery> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const Subquery& s, Sink& out);
  [[nodiscard]] static RevisionResult<Subquery> read(Source& in);
};

}  // namespace qlr::engine::sql
