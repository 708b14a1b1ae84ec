// The braced idiom parts after a dot: recursion (`.{1..3+path}`) and
// destructuring (`.{a, b.*, c: expr}`).
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/parser.h"
#include "engine/syn/token_shorthands.h"
#include "platform/stack.h"

namespace qlr::engine::syn {
namespace {

// Folds ASCII letters only and does not depend on the locale. The size test comes first because
// the loop indexes both strings by the length of the first.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Parser::Res<sql::Part> Parser::parse_brace_part(Span open) {
  QLR_DEEPER_ON_FRESH_STACK(parse_brace_part(open));
  // Destructuring nests through dot parts, not through expressions; the
  // expression bound covers it too.
  if (expression_nesting_ >= 1000 || platform::stack_low())
    return fail(SyntaxError("Exceeded query recursion depth limit").with_span(last_span_));
  // Counted only after the limit check, so a refused call leaves the counter unchanged. The guard
  // below takes the level back on every way out, including the early returns of QLR_TRY.
  ++expression_nesting_;
  struct Leave {
    uint32_t* n;
    ~Leave() { --*n; }
  } leave{&expression_nesting_};
  // The token is only peeked, since the recursion parser reads its bounds from the same position.
  Token t = peek_token();
  if (t.is(TokenTag::DotDot) || t.is(TokenTag::Digits) || t.is(TokenTag::Star))
    return parse_recurse_part(open);

  std::vector<sql::DestructurePart> entries;
  while (!eat_token(kCloseBrace)) {
    sql::DestructurePart entry;
    entry.field = QLR_TRY(parse_ident_token());
    Token next = peek_token();
    if (next.is(TokenTag::Dot)) {
      pop_peeked_token();
      // Kept before parse_dot_part consumes it, so that the error below can name the token that
      // began the wrong part.
      Token after = peek_token();
      auto part = QLR_TRY(parse_dot_part());
      if (part.kind == sql::Part::Kind::All) {
        entry.kind = sql::DestructurePart::Kind::All;
      } else if (part.kind == sql::Part::Kind::Destructure) {
        entry.kind = sql::DestructurePart::Kind::Destructure;
        entry.entries = std::move(part.destructure);
      } else {
        return fail(SyntaxError("Unexpected token `" + std::string(after.kind.as_str()) +
                                "` expected a `*` or a destructuring")
                        .with_span(last_span_));
      }
    } else if (next.is(TokenTag::Colon)) {
      pop_peeked_token();
      auto v = QLR_TRY(parse_expression_entry());
      entry.kind = sql::DestructurePart::Kind::Aliased;
      // The path is an idiom in both cases: `c: a.b` keeps its parts, while `c: 1 + 2` becomes a
      // path of one start part. Later code can then walk either form the same way.
      if (v.is(sql::ValueKind::Idiom)) {
        entry.path = v.as_idiom();
      } else {
        entry.path.parts.push_back(sql::Part::start(std::move(v)));
      }
    } else {
      entry.kind = sql::DestructurePart::Kind::Field;
    }
    entries.push_back(std::move(entry));
    // A comma may be followed by the closing brace, which the loop test then eats. Empty braces
    // skip the loop and give a destructuring without entries.
    if (!eat_token(TokenKind(TokenTag::Comma))) {
      QLR_TRY_VOID(expect_closing_delimiter(kCloseBrace, open));
      break;
    }
  }
  return sql::Part::destructuring(std::move(entries));
}

// `3` gives a fixed depth of 3, `1..3` a range with min 1 and max 3, `2..` sets only min, `..3`
// only max, and `..` neither.
Parser::Res<sql::Recurse> Parser::parse_recurse_bounds() {
  sql::Recurse r;
  r.kind = sql::Recurse::Kind::Range;
  if (peek_token().is(TokenTag::Digits)) {
    uint32_t min = QLR_TRY(parse_unsigned_token());
    if (peek_whitespace().kind != kDotDot) {
      r.kind = sql::Recurse::Kind::Fixed;
      r.depth = min;
      return r;
    }
    pop_peeked_token();
    r.min = min;
  } else if (peek_whitespace().kind == kDotDot) {
    pop_peeked_token();
  } else {
    Token t = next_token();
    return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                            "` expected an integer or ..")
                    .with_span(t.span));
  }
  if (peek_whitespace().is(TokenTag::Digits)) r.max = QLR_TRY(parse_unsigned_token());
  return r;
}

Parser::Res<Unit> Parser::parse_recurse_options(bool& inclusive) {
  // Zero or more options are accepted, and repeating `+inclusive` changes nothing. The flag is
  // only ever set here, so the caller's initial value stands when no option is given.
  while (eat_token(TokenKind::op(TokenOperator::Add))) {
    auto name = QLR_TRY(parse_ident_token());
    if (!iequal(name, "inclusive"))
      return fail(SyntaxError("Unexpected option `" + name + "` expected `inclusive`")
                      .with_span(last_span_));
    inclusive = true;
  }
  return Unit{};
}

// Reads in fixed order: bounds, an optional instruction with its options, the closing brace, then
// an optional path in parentheses, as in `.{1..3+path+inclusive}(->knows->person)`. Options are
// tried only after an instruction, so `+inclusive` straight after the bounds is reported as an
// unexpected instruction.
Parser::Res<sql::Part> Parser::parse_recurse_part(Span open) {
  auto bounds = QLR_TRY(parse_recurse_bounds());
  std::optional<sql::RecurseInstruction> instruction;
  if (eat_token(TokenKind::op(TokenOperator::Add))) {
    auto name = QLR_TRY(parse_ident_token());
    // Saved at once, because last_span_ moves on as more tokens are read and the error must point
    // at the instruction name.
    Span at = last_span_;
    sql::RecurseInstruction ins;
    if (iequal(name, "path") || iequal(name, "collect")) {
      ins.kind = iequal(name, "path") ? sql::RecurseInstruction::Kind::Path
                                      : sql::RecurseInstruction::Kind::Collect;
    } else if (iequal(name, "shortest")) {
      ins.kind = sql::RecurseInstruction::Kind::Shortest;
      QLR_TRY(expect_token(TokenKind::op(TokenOperator::Equal)));
      Token t = peek_token();
      // Reserved words are let through as well, because a record id may begin with a table name
      // that is also a keyword.
      if (t.is(TokenTag::Identifier) || t.kind.is_reserved_word()) {
        ins.expects.push_back(sql::Value(QLR_TRY(parse_record_id())));
      } else if (t.is(TokenTag::Parameter)) {
        ins.expects.push_back(sql::Value::param(QLR_TRY(parse_param_token())));
      } else {
        return fail(unexpected(t, "a param or thing"));
      }
    } else {
      return fail(SyntaxError("Unexpected instruction `" + name +
                              "` expected `path`, `collect` or `shortest`")
                      .with_span(at));
    }
    QLR_TRY_VOID(parse_recurse_options(ins.inclusive));
    instruction = std::move(ins);
  }
  QLR_TRY_VOID(expect_closing_delimiter(kCloseBrace, open));
  std::optional<sql::Idiom> path;
  // The path stands after the brace that ends the bounds. Without parentheses nothing is consumed,
  // and what follows is left to the caller.
  Token paren = peek_token();
  if (paren.kind == TokenKind::open(Delim::Paren)) {
    pop_peeked_token();
    sql::Idiom p;
    QLR_TRY_VOID(parse_idiom_parts(p.parts));
    QLR_TRY_VOID(expect_closing_delimiter(TokenKind::close(Delim::Paren), paren.span));
    path = std::move(p);
  }
  return sql::Part::recursion(bounds, std::move(path), std::move(instruction));
}

}  // namespace qlr::engine::syn
