// Stored form of CONTINUE: its revision alone. Only read here: stored
// statement lists and blocks hold it.
#pragma once

#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<ContinueStatement> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<ContinueStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
