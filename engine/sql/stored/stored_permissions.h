// Stored form of the four access rules of a table or field: revision 1,
// then select, create, update and delete, each a whole Permission record.
#pragma once

#include "engine/sql/syntax/permission.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Permissions> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Permissions& p, Sink& out);
  [[nodiscard]] static RevisionResult<Permissions> read(Source& in);
};

}  // namespace qlr::engine::sql
