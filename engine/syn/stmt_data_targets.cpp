// Statement targets and the basic idioms of ORDER, SPLIT and GROUP.
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/stmt_data.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

bool is_target_name(TokenKind k) { return k.is(TokenTag::Identifier) || k.is_reserved_word(); }

// The statements that stand as targets without parentheses.
bool is_target_statement(Keyword k) {
  switch (k) {
    case Keyword::Create: case Keyword::Define: case Keyword::Delete: case Keyword::Insert:
    case Keyword::Rebuild: case Keyword::Relate: case Keyword::Remove: case Keyword::Return:
    case Keyword::Select: case Keyword::Update: case Keyword::Upsert:
      return true;
    default:
      return false;
  }
}

// What the primary-value parser reads exactly as a target wants it:
// parameters, parenthesised values, statements, calls, closures, mocks,
// regexes, and the record-id, uuid and datetime strings.
bool prime_reads_target(Parser& p, Token t) {
  switch (t.kind.tag) {
    case TokenTag::Parameter: case TokenTag::Vert: case TokenTag::ForwardSlash:
      return true;
    case TokenTag::OpenDelim:
      return t.kind.as_delim() == Delim::Paren;
    case TokenTag::Operator:
      return t.kind.is_operator(TokenOperator::Or);
    case TokenTag::Qoute:
      return t.kind.as_quote() != QuoteKind::Plain && t.kind.as_quote() != QuoteKind::PlainDouble;
    case TokenTag::Glued:
      return t.kind.as_glued() == Glued::Datetime || t.kind.as_glued() == Glued::Uuid;
    case TokenTag::Keyword: {
      Keyword k = t.kind.as_keyword();
      if (is_target_statement(k) || k == Keyword::If || k == Keyword::Function || k == Keyword::Fn)
        return true;
      return k == Keyword::ML && p.peek_second_token().is(TokenTag::PathSeperator);
    }
    default:
      return false;
  }
}

// After `<`: only a future, `<future> { ... }`, names records here.
ParseResult<sql::Value> parse_future_target(Parser& p) {
  QLR_TRY(p.expect_token(TokenKind::keyword(Keyword::Future)));
  QLR_TRY(p.expect_token(TokenKind(TokenTag::RightChefron)));
  Token open = QLR_TRY(p.expect_token(TokenKind::open(Delim::Brace)));
  sql::Future f;
  f.block = QLR_TRY(parse_block(p, open.span));
  return sql::Value(std::move(f));
}

// Futures, closures, mocks, regexes and script functions stand alone as
// targets: `|person:3|.id` leaves `.id` to the caller.
bool target_takes_parts(const sql::Value& v) {
  switch (v.kind()) {
    case sql::ValueKind::Number: case sql::ValueKind::Duration: case sql::ValueKind::Datetime:
    case sql::ValueKind::Uuid: case sql::ValueKind::Array: case sql::ValueKind::Object:
    case sql::ValueKind::Thing: case sql::ValueKind::Param: case sql::ValueKind::Table:
    case sql::ValueKind::Edges: case sql::ValueKind::Constant: case sql::ValueKind::Subquery:
    case sql::ValueKind::Model:
      return true;
    case sql::ValueKind::Function:
      return v.as_function().kind != sql::Function::Kind::Script;
    default:
      return false;
  }
}

// The idiom that a value starts when parts follow it.
ParseResult<sql::Value> continue_as_idiom(Parser& p, sql::Value v) {
  if (!target_takes_parts(v) || !p.continues_idiom()) return v;
  std::vector<sql::Part> parts;
  parts.push_back(sql::Part::start(std::move(v)));
  auto edges = QLR_TRY(p.parse_value_idiom_parts(parts));
  if (edges) return std::move(*edges);
  sql::Idiom i;
  i.parts = std::move(parts);
  return sql::Value(std::move(i));
}

// A bare name is a table, whatever the identifier reading of the parser.
ParseResult<sql::Value> parse_name_target(Parser& p) {
  Token second = p.peek_second_token();
  // A built-in path or call, with or without blanks before its `(`.
  if (second.is(TokenTag::PathSeperator) || second.kind == TokenKind::open(Delim::Paren))
    return continue_as_idiom(p, QLR_TRY(p.parse_prime_alone()));
  std::string name = QLR_TRY(p.parse_ident_token());
  if (second.is(TokenTag::Colon))
    return continue_as_idiom(p, sql::Value(QLR_TRY(p.parse_record_id_or_range(std::move(name)))));
  if (!p.continues_idiom()) return sql::Value::table(std::move(name));
  std::vector<sql::Part> parts;
  parts.push_back(sql::Part::field(std::move(name)));
  auto edges = QLR_TRY(p.parse_value_idiom_parts(parts));
  if (edges) return std::move(*edges);
  sql::Idiom i;
  i.parts = std::move(parts);
  return sql::Value(std::move(i));
}

}  // namespace

ParseResult<sql::Idiom> parse_basic_idiom(Parser& p) { return p.parse_basic_idiom(); }

ParseResult<sql::Value> parse_what_value(Parser& p) {
  Token t = p.peek_token();
  if (prime_reads_target(p, t)) return continue_as_idiom(p, QLR_TRY(p.parse_prime_alone()));
  if (t.is(TokenTag::LeftChefron)) {
    p.pop_peeked_token();
    return parse_future_target(p);
  }
  if (is_target_name(t.kind)) return parse_name_target(p);
  return fail(p.unexpected(t, "an expression"));
}

ParseResult<std::vector<sql::Value>> parse_what_list(Parser& p) {
  std::vector<sql::Value> out;
  do {
    out.push_back(QLR_TRY(parse_what_value(p)));
  } while (p.eat_token(kComma));
  return out;
}

}  // namespace qlr::engine::syn
