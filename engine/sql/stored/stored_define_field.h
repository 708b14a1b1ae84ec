// Stored forms of DEFINE FIELD (revision 7; revisions 1 to 6 are read, a
// revision 1 record lacking the READONLY flag that later sits after the
// kind) and of REMOVE FIELD (revision 2; revision 1 had no IF EXISTS).
// Definitions older than revision 7 carry the highest authority limit.
//
// The REFERENCE clause is written here in its own record layout: revision
// 1, then the ON DELETE strategy record (revision 1, variant index, and the
// THEN value of a custom strategy).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineFieldStatement;
struct RemoveFieldStatement;

template <>
struct Stored<DefineFieldStatement> {
  static constexpr uint16_t current_revision = 7;
  [[nodiscard]] static RevisionResult<void> write(const DefineFieldStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineFieldStatement> read(Source& in);
};

template <>
struct Stored<RemoveFieldStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveFieldStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveFieldStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
