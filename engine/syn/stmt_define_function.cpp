// DEFINE FUNCTION and DEFINE PARAM.
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

// Parses the definitions of functions and of params, each filling a statement from the shared
// DEFINE prefix, then a name, then trailing clauses in any order. A function has a fixed middle
// part between its name and those clauses: typed arguments, an optional return kind and a body
// block. In both, the first token that starts no clause ends the statement unread.
ParseResult<sql::DefineFunctionStatement> parse_define_function(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineFunctionStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(parse_custom_function_name(p));
  Token open = QLR_TRY(p.expect_token(TokenKind::open(Delim::Paren)));
  const TokenKind close = TokenKind::close(Delim::Paren);
  // Testing for the close first admits both `()` and a trailing comma, as in `($a: int,)`. Without
  // a comma after an argument, the list must close at once.
  while (!p.eat_token(close)) {
    std::string name = QLR_TRY(p.parse_param_token());
    QLR_TRY(p.expect_token(TokenKind(TokenTag::Colon)));
    s.args.emplace_back(std::move(name), QLR_TRY(p.parse_kind()));
    if (!p.eat_token(TokenKind(TokenTag::Comma))) {
      QLR_TRY_VOID(p.expect_closing_delimiter(close, open.span));
      break;
    }
  }
  if (p.eat_token(TokenKind(TokenTag::ArrowRight))) s.returns = QLR_TRY(p.parse_kind());
  Token brace = QLR_TRY(p.expect_token(TokenKind::open(Delim::Brace)));
  // parse_block expects the opening brace to be consumed already and takes its span for the error
  // about a missing close.
  s.block = QLR_TRY(parse_block(p, brace.span));
  while (true) {
    if (p.eat_token(kw(Keyword::Comment))) {
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (p.eat_token(kw(Keyword::Permissions))) {
      s.permissions = QLR_TRY(parse_permission_value(p));
    } else {
      return s;
    }
  }
}

// VALUE is an ordinary clause here, so it may stand before or after COMMENT and PERMISSIONS.
ParseResult<sql::DefineParamStatement> parse_define_param(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineParamStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_param_token());
  while (true) {
    if (p.eat_token(kw(Keyword::Value))) {
      s.value = QLR_TRY(p.parse_expression_fields());
    } else if (p.eat_token(kw(Keyword::Comment))) {
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (p.eat_token(kw(Keyword::Permissions))) {
      s.permissions = QLR_TRY(parse_permission_value(p));
    } else {
      return s;
    }
  }
}

}  // namespace qlr::engine::syn
