// Parsed statements of the query language. The variant order is the index
// every serialised form writes.
//
// The statement records themselves come with the statement parsers; until
// then a statement is its kind and the one value or duration that the
// simplest statements carry, so queries, subqueries and blocks can already
// hold statements and keep their shape when the records arrive.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

enum class StatementKind : uint8_t {
  Value, Analyze, Begin, Break, Continue, Cancel, Commit, Create, Define, Delete, Foreach,
  Ifelse, Info, Insert, Kill, Live, Option, Output, Relate, Remove, Select, Set, Show,
  Sleep, Update, Throw, Use, Rebuild, Upsert, Alter, Access,
};
inline constexpr unsigned kStatementKindCount = 31;

struct Statement {
  StatementKind kind = StatementKind::Value;
  Value value;        // Value, Output, Throw: the carried value; Set: its `what`
  Duration duration;  // Sleep
};

[[nodiscard]] std::string_view statement_name(StatementKind k);

[[nodiscard]] bool node_eq(const Statement& a, const Statement& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Statement& a, const Statement& b);
void node_hash(const Statement& s, NodeHasher& h);
void node_fmt(const Statement& s, SqlWriter& w);

}  // namespace qlr::engine::sql
