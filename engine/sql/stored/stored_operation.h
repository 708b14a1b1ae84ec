// Stored form of a patch operation, as change feeds keep the differences of
// a record: revision 1, the kind as one byte, then the path (a stored idiom)
// and the value or the from path.
#pragma once

#include "engine/sql/value/patch_operation.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Operation> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Operation& op, Sink& out);
  [[nodiscard]] static RevisionResult<Operation> read(Source& in);
};

}  // namespace qlr::engine::sql
