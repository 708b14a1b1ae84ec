// Graph steps of idioms: `->likes`, `<-?`, `<->(likes, follows WHERE x)`,
// `->(SELECT count() AS n FROM likes GROUP ALL)`, `->likes:1..5`.
#include "engine/sql/syntax/graph.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/parser.h"
#include "engine/syn/stmt_data.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
namespace {

// Reserved words count as names here, so a table may be called after a keyword.
bool is_name(TokenKind k) { return k.is(TokenTag::Identifier) || k.is_reserved_word(); }

// Keeps the path of each entry, in order, and drops the rest; the list is consumed.
std::vector<sql::Idiom> paths_of(std::vector<sql::Split>&& list) {
  std::vector<sql::Idiom> out;
  out.reserve(list.size());
  for (auto& s : list) out.push_back(std::move(s.value));
  return out;
}

std::vector<sql::Idiom> paths_of(std::vector<sql::Group>&& list) {
  std::vector<sql::Idiom> out;
  out.reserve(list.size());
  for (auto& g : list) out.push_back(std::move(g.value));
  return out;
}

}  // namespace

// Consumes tokens only once a whole arrow is recognised. `<-` arrives as `<` and `-`, and `<->` as
// `<` and `->`, so the second token is peeked first; a plain `<` stays in place for the caller to
// read as something else.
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

// Reads a table name, or a table with a key range. For `likes:1..5` the start is 1 and Included,
// `likes:1>..5` makes it Excluded, and `likes:..5` leaves it Unbounded with an empty id.
Parser::Res<sql::GraphSubject> Parser::parse_edge_target() {
  auto table = QLR_TRY(parse_ident_token());
  if (!peek_whitespace().is(TokenTag::Colon)) return sql::GraphSubject::of_table(std::move(table));
  pop_peeked_token();
  uint8_t beg_kind = uint8_t(sql::BoundKind::Unbounded);
  sql::Id beg;
  if (starts_record_id_key(peek_whitespace().kind)) {
    beg = QLR_TRY(parse_record_id_key());
    beg_kind = uint8_t(eat_whitespace(TokenKind(TokenTag::RightChefron)) ? sql::BoundKind::Excluded
                                                                          : sql::BoundKind::Included);
  }
  // Unlike a record-id range, a subject may have whitespace before the `..`.
  QLR_TRY(expect_token(kDotDot));
  // The table is passed without a move because the next line still needs it.
  auto thing = QLR_TRY(parse_range_end(table, beg_kind, std::move(beg)));
  return sql::GraphSubject::of_range(std::move(table), thing.id.as_range());
}

// Expects the arrow to be consumed already. A `?`, bare or in parentheses, leaves `what` empty, a
// bare name gives one subject, and the clauses below are read only inside parentheses.
Parser::Res<sql::Graph> Parser::parse_graph(sql::Dir dir) {
  sql::Graph g;
  g.dir = dir;
  Token t = peek_token();
  if (t.is(TokenTag::Question)) {
    pop_peeked_token();
    return g;
  }
  if (is_name(t.kind)) {
    g.what.push_back(QLR_TRY(parse_edge_target()));
    return g;
  }
  if (t.kind != TokenKind::open(Delim::Paren))
    return fail(unexpected(t, "`?`, `(` or an identifier"));
  pop_peeked_token();
  Span open = t.span;

  Span fields_span;
  if (eat_token(TokenKind::keyword(Keyword::Select))) {
    // The span runs from the first token of the projection to the last one consumed. It has to be
    // closed before FROM is eaten, or it would cover that keyword too.
    Span from = peek_token().span;
    g.expr = QLR_TRY(parse_fields(*this));
    fields_span = from.covering(last_span());
    QLR_TRY(expect_token(TokenKind::keyword(Keyword::From)));
  }

  Token first = peek_token();
  if (first.is(TokenTag::Question)) {
    pop_peeked_token();
  } else if (is_name(first.kind)) {
    do {
      g.what.push_back(QLR_TRY(parse_edge_target()));
    } while (eat_token(TokenKind(TokenTag::Comma)));
  } else {
    return fail(unexpected(first, "`?`, an identifier or a range"));
  }

  if (auto cond = QLR_TRY(try_parse_condition(*this))) g.cond = std::move(cond->value);
  // SPLIT, GROUP and ORDER name fields of the projection, so a step without
  // one does not know them and fails at the closing parenthesis.
  if (g.expr) {
    // These three are tried in a fixed order, so a GROUP written before SPLIT leaves the SPLIT
    // unread and the closing parenthesis check fails.
    if (auto split = QLR_TRY(try_parse_split(*this, *g.expr, fields_span)))
      g.split = paths_of(std::move(split->list));
    if (auto group = QLR_TRY(try_parse_group(*this, *g.expr, fields_span)))
      g.group = paths_of(std::move(group->list));
    g.order = QLR_TRY(try_parse_orders(*this, *g.expr, fields_span));
  }
  // START and LIMIT may come in either order, each at most once. Without a START in front, LIMIT
  // is tried first and both may be absent.
  if (peek_token().kind.is_keyword(Keyword::Start)) {
    if (auto start = QLR_TRY(try_parse_start(*this))) g.start = std::move(start->value);
    if (auto limit = QLR_TRY(try_parse_limit(*this))) g.limit = std::move(limit->value);
  } else {
    if (auto limit = QLR_TRY(try_parse_limit(*this))) g.limit = std::move(limit->value);
    if (auto start = QLR_TRY(try_parse_start(*this))) g.start = std::move(start->value);
  }
  if (eat_token(TokenKind::keyword(Keyword::As))) g.alias = QLR_TRY(parse_plain_idiom());
  // The opening span goes along so that a failure can be tied to the parenthesis left open.
  QLR_TRY_VOID(expect_closing_delimiter(TokenKind::close(Delim::Paren), open));
  return g;
}

}  // namespace qlr::engine::syn
