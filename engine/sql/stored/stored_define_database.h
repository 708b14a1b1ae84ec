// Stored forms of a database's catalog definition and of REMOVE DATABASE,
// both written at revision 3. DefineDatabaseStatement gained IF NOT EXISTS
// in revision 2 and OVERWRITE in 3; RemoveDatabaseStatement gained IF
// EXISTS in 2 and EXPUNGE in 3. A flag an older record lacks reads false.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineDatabaseStatement;
struct RemoveDatabaseStatement;

template <>
struct Stored<DefineDatabaseStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const DefineDatabaseStatement& d, Sink& out);
  [[nodiscard]] static RevisionResult<DefineDatabaseStatement> read(Source& in);
};

template <>
struct Stored<RemoveDatabaseStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const RemoveDatabaseStatement& r, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveDatabaseStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
