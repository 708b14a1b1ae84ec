// The vertical-bar forms in operand position: mocks and closures.
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/mock.h"
#include "engine/syn/parser.h"
#include "engine/syn/statement_parsers.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
// One token decides the form: a parameter starts a closure, and everything else is read as a mock.
// `bar` is the span of the opening bar, kept so that the closing check can refer to it.
Parser::Res<sql::Value> Parser::parse_mock_or_closure(Span bar) {
  if (peek_token().is(TokenTag::Parameter)) {
    std::vector<std::pair<std::string, sql::Kind>> params;
    // Testing for the bar at the top of each round accepts a trailing comma: in `|$a, $b,|` the
    // comma is eaten and the next round ends the list.
    while (!eat_token(kVert)) {
      auto name = QLR_TRY(parse_param_token());
      sql::Kind kind;  // untyped parameters take any
      if (eat_token(TokenKind(TokenTag::Colon))) {
        Token t = peek_token();
        if (t.is(TokenTag::LeftChefron)) {
          pop_peeked_token();
          kind = QLR_TRY(parse_inner_kind(t.span));
        } else {
          // A single kind: a `|` after it closes the list.
          kind = QLR_TRY(parse_single_kind());
        }
      }
      params.emplace_back(std::move(name), std::move(kind));
      if (!eat_token(TokenKind(TokenTag::Comma))) {
        QLR_TRY_VOID(expect_closing_delimiter(kVert, bar));
        break;
      }
    }
    return parse_closure_body(std::move(params));
  }
  sql::Mock mock;
  mock.table = QLR_TRY(parse_ident_token());
  QLR_TRY(expect_token(TokenKind(TokenTag::Colon)));
  mock.from = QLR_TRY(parse_u64_token());
  // `|person:5|` sets only from and leaves the kind at its default, while `|person:1..10|` becomes
  // a range with from 1 and to 10.
  if (eat_token(TokenKind(TokenTag::DotDot))) {
    mock.kind = sql::Mock::Kind::Range;
    mock.to = QLR_TRY(parse_u64_token());
  }
  QLR_TRY_VOID(expect_closing_delimiter(kVert, bar));
  return sql::Value(std::move(mock));
}

Parser::Res<sql::Value> Parser::parse_closure_body(
    std::vector<std::pair<std::string, sql::Kind>> params) {
  sql::Closure closure;
  closure.args = std::move(params);
  // A declared return type makes the braces mandatory: `|$a| -> int { $a }` is accepted, but `->
  // int $a` fails. Without one, any expression may follow.
  if (eat_token(TokenKind(TokenTag::ArrowRight))) {
    closure.returns = QLR_TRY(parse_kind());
    Token t = next_token();
    if (t.kind != TokenKind::open(Delim::Brace)) return fail(unexpected(t, "{"));
    closure.body = sql::Value(QLR_TRY(parse_block(*this, t.span)));
    return sql::Value(std::move(closure));
  }
  closure.body = QLR_TRY(parse_expression_entry());
  return sql::Value(std::move(closure));
}

}  // namespace qlr::engine::syn
