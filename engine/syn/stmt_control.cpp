#include "engine/syn/statement_parsers.h"

#include "engine/sql/stmt_control.h"

namespace qlr::engine::syn {

ParseResult<sql::BeginStatement> parse_begin(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::CancelStatement> parse_cancel(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::CommitStatement> parse_commit(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::SetStatement> parse_let(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::OutputStatement> parse_return(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::ThrowStatement> parse_throw(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::SleepStatement> parse_sleep(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::ForeachStatement> parse_for(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::IfelseStatement> parse_if(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::UseStatement> parse_use(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::InfoStatement> parse_info(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::OptionStatement> parse_option(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::KillStatement> parse_kill(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::LiveStatement> parse_live(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::ShowStatement> parse_show(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::RebuildStatement> parse_rebuild(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::AnalyzeStatement> parse_analyze(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

}  // namespace qlr::engine::syn
