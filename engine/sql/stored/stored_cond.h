// Stored form of a WHERE condition: revision 1, then its value.
#pragma once

#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Cond> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Cond& c, Sink& out);
  [[nodiscard]] static RevisionResult<Cond> read(Source& in);
};

}  // namespace qlr::engine::sql
