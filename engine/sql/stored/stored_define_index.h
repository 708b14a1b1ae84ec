// Stored forms of DEFINE INDEX (revision 5; each earlier revision lacks
// one more of the trailing flags, read as false) and of REMOVE INDEX
// (revision 2; revision 1 had no IF EXISTS).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineIndexStatement;
struct RemoveIndexStatement;

template <>
struct Stored<DefineIndexStatement> {
  static constexpr uint16_t current_revision = 5;
  [[nodiscard]] static RevisionResult<void> write(const DefineIndexStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineIndexStatement> read(Source& in);
};

template <>
struct Stored<RemoveIndexStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveIndexStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveIndexStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
