// Stored form of the level a user or access method is defined at:
// revision 1, the variant index, and for a scope its name as an Ident.
#pragma once

#include "engine/sql/syntax/base.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Base> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Base& b, Sink& out);
  [[nodiscard]] static RevisionResult<Base> read(Source& in);
};

}  // namespace qlr::engine::sql
