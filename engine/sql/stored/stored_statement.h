// Stored form of a statement: revision 5, the statement kind's index, then
// the kind's own record. Revisions 1 to 4 are read with the kinds they had
// (27, 28, 29 and 30: later revisions only appended kinds), so an index
// means the same kind in every revision that has it.
//
// A statement list (what a stored query holds) is revision 1, the count,
// then each statement.
#pragma once

#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Statement;

template <>
struct Stored<Statement> {
  static constexpr uint16_t current_revision = 5;
  [[nodiscard]] static RevisionResult<void> write(const Statement& s, Sink& out);
  [[nodiscard]] static RevisionResult<Statement> read(Source& in);
};

[[nodiscard]] RevisionResult<void> write_statements(const std::vector<Statement>& list, Sink& out);
[[nodiscard]] RevisionResult<std::vector<Statement>> read_statements(Source& in);

}  // namespace qlr::engine::sql
