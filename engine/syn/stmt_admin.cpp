#include "engine/syn/statement_parsers.h"

#include "engine/sql/stmt_admin.h"

namespace qlr::engine::syn {

ParseResult<sql::DefineUserStatement> parse_define_user(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::DefineAccessStatement> parse_define_access(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::DefineAccessStatement> parse_define_scope(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::DefineAccessStatement> parse_define_token(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::DefineConfigStatement> parse_define_config(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::DefineApiStatement> parse_define_api(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::AccessStatement> parse_access(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::AlterStatement> parse_alter(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::RemoveStatement> parse_remove(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

}  // namespace qlr::engine::syn
