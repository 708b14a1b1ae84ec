// Stored forms of the authority a definition carries: its Level (revision
// 1, variant index, then the level's texts), its Role (revision 1, variant
// index) and the AuthLimit pairing them (revision 1, level, optional role).
#pragma once

#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Level> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Level& l, Sink& out);
  [[nodiscard]] static RevisionResult<Level> read(Source& in);
};

template <>
struct Stored<AuthLimit::Role> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(AuthLimit::Role r, Sink& out);
  [[nodiscard]] static RevisionResult<AuthLimit::Role> read(Source& in);
};

template <>
struct Stored<AuthLimit> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const AuthLimit& a, Sink& out);
  [[nodiscard]] static RevisionResult<AuthLimit> read(Source& in);
};

}  // namespace qlr::engine::sql
