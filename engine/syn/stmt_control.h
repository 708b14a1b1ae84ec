// The statement loop, the conversions of a value in statement position and
// the statements that stand where a value is expected.
#pragma once

#include <optional>

#include "engine/syn/statement_parsers.h"

namespace qlr::engine::sql {
struct Query;
struct Subquery;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

// The statements of a whole query, separated by any number of `;`; ends at
// the end of the input.
ParseResult<sql::Query> parse_query_loop(Parser& p);

// `$x = v` (with `=`, not `==`) is a LET; every other value stands as itself.
[[nodiscard]] sql::Statement statement_from_value(sql::Value v);
[[nodiscard]] sql::Entry entry_from_value(sql::Value v);

// Whether `k` starts a statement that may stand bare in value position.
[[nodiscard]] bool is_subquery_statement(TokenKind k);
// At one of those keywords (not yet consumed): consumes it and reads the
// statement. Spends no query depth; the caller holds that unit.
ParseResult<sql::Subquery> parse_subquery_statement(Parser& p);
// At `IF` (not yet consumed), in value position: spends one unit of query
// depth before anything is consumed.
ParseResult<sql::Subquery> parse_if_subquery(Parser& p);

}  // namespace qlr::engine::syn
