// Stored forms of DEFINE ACCESS (revision 3; revision 1 had no
// AUTHENTICATE clause, which revision 2 stores between the method and the
// lifetimes, and revisions 1 and 2 no OVERWRITE) and of REMOVE ACCESS
// (revision 2; revision 1 had no IF EXISTS).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineAccessStatement;
struct RemoveAccessStatement;

template <>
struct Stored<DefineAccessStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const DefineAccessStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineAccessStatement> read(Source& in);
};

template <>
struct Stored<RemoveAccessStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveAccessStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveAccessStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
