/*
 * Checks the revision and returns an empty ContinueStatement, since no fields follow it.
 */
#include "engine/sql/stored/stored_continue.h"

namespace qlr::engine::sql {

RevisionResult<ContinueStatement> Stored<ContinueStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "ContinueStatement", 1, 1));
  return ContinueStatement{};
}

}  // namespace qlr::engine::sql
