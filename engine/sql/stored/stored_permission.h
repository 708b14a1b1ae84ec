// Stored form of one access rule: revision 1, the variant index (None,
// Full, Specific), and for Specific its WHERE value.
#pragma once

#include "engine/sql/syntax/permission.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Permission> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Permission& p, Sink& out);
  [[nodiscard]] static RevisionResult<Permission> read(Source& in);
};

}  // namespace qlr::engine::sql
