// Graph steps of idioms: `->likes`, `<-?`, `<->(likes, follows WHERE x)`.
#include "engine/sql/graph.h"
#include "engine/syn/parser.h"

namespace qlr::engine::syn {
namespace {

bool is_name(TokenKind k) { return k.is(TokenTag::Identifier) || k.is_reserved_word(); }

}  // namespace

std::optional<sql::Dir> Parser::eat_graph_arrow() {
  Token t = peek_token();
  if (t.is(TokenTag::ArrowRight)) {
    pop_peeked_token();
    return sql::Dir::Out;
  }
  if (!t.is(TokenTag::LeftChefron)) return std::nullopt;
  Token behind = peek_token_at(1);
  if (behind.kind.is_operator(TokenOperator::Subtract)) {
    pop_peeked_token();
    pop_peeked_token();
    return sql::Dir::In;
  }
  if (behind.is(TokenTag::ArrowRight)) {
    pop_peeked_token();
    pop_peeked_token();
    return sql::Dir::Both;
  }
  return std::nullopt;
}

Parser::Res<sql::Value> Parser::parse_edge_subject_list(std::vector<sql::GraphSubject>& what) {
  while (true) {
    auto table = QLR_TRY(parse_ident_token());
    if (peek_whitespace().is(TokenTag::Colon))
      return fail(SyntaxError("Record-id ranges in graph steps are not supported here yet")
                      .with_span(recent_span()));
    what.push_back(sql::GraphSubject::of_table(std::move(table)));
    if (!eat_token(TokenKind(TokenTag::Comma))) return sql::Value();
  }
}

Parser::Res<sql::Graph> Parser::parse_graph(sql::Dir dir) {
  sql::Graph g;
  g.dir = dir;
  Token t = peek_token();
  if (t.is(TokenTag::Question)) {
    pop_peeked_token();
    return g;
  }
  if (is_name(t.kind)) {
    auto table = QLR_TRY(parse_ident_token());
    if (peek_whitespace().is(TokenTag::Colon))
      return fail(SyntaxError("Record-id ranges in graph steps are not supported here yet")
                      .with_span(recent_span()));
    g.what.push_back(sql::GraphSubject::of_table(std::move(table)));
    return g;
  }
  if (t.kind != TokenKind::open(Delim::Paren)) return fail(unexpected(t, "a table name"));
  pop_peeked_token();
  Span open = t.span;
  Token first = peek_token();
  if (first.kind.is_keyword(Keyword::Select))
    return fail(SyntaxError("Graph projections are not supported here yet").with_span(first.span));
  if (first.is(TokenTag::Question)) {
    pop_peeked_token();
  } else if (is_name(first.kind)) {
    QLR_TRY(parse_edge_subject_list(g.what));
  } else {
    return fail(unexpected(first, "`?` or a table name"));
  }
  if (eat_token(TokenKind::keyword(Keyword::Where))) g.cond = QLR_TRY(parse_expression_fields());
  bool limit = false;
  bool start = false;
  for (int i = 0; i < 2; ++i) {
    if (!limit && eat_token(TokenKind::keyword(Keyword::Limit))) {
      eat_token(TokenKind::keyword(Keyword::By));
      g.limit = QLR_TRY(parse_expression_entry());
      limit = true;
    } else if (!start && eat_token(TokenKind::keyword(Keyword::Start))) {
      eat_token(TokenKind::keyword(Keyword::At));
      g.start = QLR_TRY(parse_expression_entry());
      start = true;
    }
  }
  if (eat_token(TokenKind::keyword(Keyword::As))) g.alias = QLR_TRY(parse_plain_idiom());
  QLR_TRY_VOID(expect_closing_delimiter(TokenKind::close(Delim::Paren), open));
  return g;
}

}  // namespace qlr::engine::syn
