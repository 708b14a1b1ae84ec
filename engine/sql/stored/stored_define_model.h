// Stored forms of DEFINE MODEL (revision 3; revisions 1 and 2 lack the
// trailing flags) and of REMOVE MODEL (revision 2; revision 1 had no IF
// EXISTS). The hash comes first, ahead of the name.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineModelStatement;
struct RemoveModelStatement;

template <>
struct Stored<DefineModelStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const DefineModelStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineModelStatement> read(Source& in);
};

template <>
struct Stored<RemoveModelStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveModelStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveModelStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
