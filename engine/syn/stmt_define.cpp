#include "engine/syn/statement_parsers.h"

#include "engine/sql/stmt_define.h"
#include "engine/sql/base.h"
#include "engine/sql/permission.h"
#include "engine/sql/view.h"

namespace qlr::engine::syn {

ParseResult<sql::DefineStatement> parse_define(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Base> parse_base(Parser& p, bool scope_allowed) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Permissions> parse_permission(Parser& p, bool field) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Permission> parse_permission_value(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::ChangeFeed> parse_changefeed(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::View> parse_view(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Reference> parse_reference(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<std::string> parse_custom_function_name(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

}  // namespace qlr::engine::syn
