#include "engine/syn/statement_parsers.h"

#include "engine/sql/block.h"
#include "engine/sql/statement.h"

namespace qlr::engine::syn {

SyntaxError statement_not_supported(std::string_view what, Span span) {
  return SyntaxError(std::string(what) + " are not supported here yet").with_span(span);
}

ParseResult<sql::Statement> parse_statement(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Entry> parse_block_entry(Parser& p) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

ParseResult<sql::Block> parse_block(Parser& p, Span open) {
  return fail(statement_not_supported("Statements", p.recent_span()));
}

}  // namespace qlr::engine::syn
