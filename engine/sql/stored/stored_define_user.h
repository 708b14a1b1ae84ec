// Stored forms of a user definition (revision 4), its durations (revision
// 1) and REMOVE USER (revision 2). Older user records read with the
// defaults of their time: revision 1 and 2 lack the durations (one-hour
// token, no session), revision 1 lacks IF NOT EXISTS and revisions 1-3
// lack OVERWRITE. REMOVE USER revision 1 lacks IF EXISTS.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineUserStatement;
struct RemoveUserStatement;
struct UserDuration;

template <>
struct Stored<UserDuration> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const UserDuration& d, Sink& out);
  [[nodiscard]] static RevisionResult<UserDuration> read(Source& in);
};

template <>
struct Stored<DefineUserStatement> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const DefineUserStatement& d, Sink& out);
  [[nodiscard]] static RevisionResult<DefineUserStatement> read(Source& in);
};

template <>
struct Stored<RemoveUserStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveUserStatement& r, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveUserStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
