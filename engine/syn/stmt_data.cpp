#include "engine/syn/statement_parsers.h"

#include "engine/sql/stmt_data.h"
#include "engine/sql/data.h"
#include "engine/sql/view.h"

namespace qlr::engine::syn {

ParseResult<sql::SelectStatement> parse_select(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::CreateStatement> parse_create(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::UpdateStatement> parse_update(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::UpsertStatement> parse_upsert(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::DeleteStatement> parse_delete(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::RelateStatement> parse_relate(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::InsertStatement> parse_insert(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Fields> parse_fields(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::optional<sql::Data>> try_parse_data(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::optional<sql::Output>> try_parse_output(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::optional<sql::Cond>> try_parse_condition(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::optional<sql::Fetchs>> try_parse_fetch(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::optional<sql::Groups>> try_parse_group(Parser& p, const sql::Fields& fields, Span fields_span) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::optional<sql::With>> try_parse_with(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

std::optional<sql::Explain> try_parse_explain(Parser&) { return std::nullopt; }

ParseResult<std::optional<sql::Timeout>> try_parse_timeout(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

}  // namespace qlr::engine::syn
