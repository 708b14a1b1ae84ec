// Stored forms of DEFINE EVENT (revision 4; revisions 1 to 3 lack the
// trailing flags and carry the highest authority limit) and of REMOVE EVENT
// (revision 2; revision 1 had no IF EXISTS). The THEN list is stored as a
// Values record: revision 1, the count, then each value.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineEventStatement;
struct RemoveEventStatement;

template <>
struct Stored<DefineEventStatement> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const DefineEventStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineEventStatement> read(Source& in);
};

template <>
struct Stored<RemoveEventStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveEventStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveEventStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
