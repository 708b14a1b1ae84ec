// Stored form of the SHOW form of ACCESS: revision 1, then `ac` as an
// Ident and the optional base, grant id and condition.
#pragma once

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<AccessStatementShow> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const AccessStatementShow& s, Sink& out);
  [[nodiscard]] static RevisionResult<AccessStatementShow> read(Source& in);
};

}  // namespace qlr::engine::sql
