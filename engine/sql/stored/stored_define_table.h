// Stored forms of a table's catalog definition and of REMOVE TABLE.
//
// DefineTableStatement is written at revision 6; revisions 1 to 5 are read
// and brought up: IF NOT EXISTS came in 2, the table type in 3, OVERWRITE
// in 4, the four cache stamps (bare 16-byte UUIDs, not Uuid records) in 5.
// Revision 5 also held a fifth stamp, which is read and dropped.
// RemoveTableStatement is written at revision 3 (IF EXISTS came in 2,
// EXPUNGE in 3).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineTableStatement;
struct RemoveTableStatement;

template <>
struct Stored<DefineTableStatement> {
  static constexpr uint16_t current_revision = 6;
  [[nodiscard]] static RevisionResult<void> write(const DefineTableStatement& t, Sink& out);
  [[nodiscard]] static RevisionResult<DefineTableStatement> read(Source& in);
};

template <>
struct Stored<RemoveTableStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const RemoveTableStatement& r, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveTableStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
