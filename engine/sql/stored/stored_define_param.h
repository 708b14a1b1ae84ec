// Stored forms of DEFINE PARAM (revision 3; revisions 1 and 2 lack the
// trailing flags) and of REMOVE PARAM (revision 2; revision 1 had no IF
// EXISTS).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineParamStatement;
struct RemoveParamStatement;

template <>
struct Stored<DefineParamStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const DefineParamStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineParamStatement> read(Source& in);
};

template <>
struct Stored<RemoveParamStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveParamStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveParamStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
