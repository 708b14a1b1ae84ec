// Stored forms of DEFINE FUNCTION (revision 5; revision 1 had no flags,
// revision 2 no OVERWRITE, revisions 1 to 3 no return type, and revisions 1
// to 4 carry the highest authority limit) and of REMOVE FUNCTION (revision
// 2; revision 1 had no IF EXISTS).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineFunctionStatement;
struct RemoveFunctionStatement;

template <>
struct Stored<DefineFunctionStatement> {
  static constexpr uint16_t current_revision = 5;
  [[nodiscard]] static RevisionResult<void> write(const DefineFunctionStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineFunctionStatement> read(Source& in);
};

template <>
struct Stored<RemoveFunctionStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveFunctionStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveFunctionStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
