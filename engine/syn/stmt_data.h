// The clause readers that live beside the data statement parsers and that
// graph steps, INFO, LIVE and table views share with them, beyond those
// declared in statement_parsers.h. Each try_ reader consumes nothing and
// returns absent when its keyword is not next.
#pragma once

#include <optional>
#include <vector>

#include "engine/syn/statement_parsers.h"

namespace qlr::engine::sql {
struct Idiom;
struct Ordering;
struct Order;
struct Splits;
struct Limit;
struct Start;
struct Version;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

// Which clause an idiom check serves; it only picks the message.
enum class MissingKind : uint8_t { Split, Order, Group };

// Fails unless the idiom is selected by the fields: an alias equal to it,
// or a field expression whose idiom form equals it. Consumes nothing.
ParseResult<Unit> check_idiom(MissingKind kind, const sql::Fields& fields, Span fields_span,
                              const sql::Idiom& idiom, Span idiom_span);

ParseResult<std::optional<sql::Splits>> try_parse_split(Parser& p, const sql::Fields& fields,
                                                        Span fields_span);
ParseResult<std::optional<sql::Ordering>> try_parse_orders(Parser& p, const sql::Fields& fields,
                                                           Span fields_span);
ParseResult<sql::Order> parse_order(Parser& p);
ParseResult<std::optional<sql::Limit>> try_parse_limit(Parser& p);
ParseResult<std::optional<sql::Start>> try_parse_start(Parser& p);
ParseResult<std::optional<sql::Version>> try_parse_version(Parser& p);

// A field name followed by `.name`, `.method(..)`, `.*`, `.@`, `[n]`, `[*]`
// and `[$]` parts: the paths that ORDER, SPLIT and GROUP name.
ParseResult<sql::Idiom> parse_basic_idiom(Parser& p);
// One or more plain idioms separated by `,` (OMIT).
ParseResult<std::vector<sql::Idiom>> parse_idiom_list(Parser& p);

// The targets of CREATE, UPDATE, UPSERT and DELETE: restricted primary
// values (tables, record ids, parameters, calls, subqueries, mocks ...),
// optionally continued as idioms. Plain literals are refused.
ParseResult<sql::Value> parse_what_value(Parser& p);
ParseResult<std::vector<sql::Value>> parse_what_list(Parser& p);

}  // namespace qlr::engine::syn
