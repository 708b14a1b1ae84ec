// Kinds: `int`, `option<string>`, `array<number, 3>`, `record<a | b>`,
// literal kinds and unions of members.
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/syn/parser.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
namespace {

// Kind parameters open with kLess and close with kGreater. Each method below keeps the span of the
// opening token and hands it to expect_closing_delimiter, so the closing check knows which `<` it
// belongs to.
constexpr TokenKind kLess{TokenTag::LeftChefron};
constexpr TokenKind kGreater{TokenTag::RightChefron};

// Expects at least one member. A single member comes back unwrapped, so `int` is a plain Int kind
// and not a union of one. With more members, the kind that discriminate_either returns, if there
// is one, replaces the either.
sql::Kind finish_union(std::vector<sql::Kind> members) {
  if (members.size() == 1) return std::move(members.front());
  sql::Kind either = sql::Kind::either(std::move(members));
  if (auto d = either.discriminate_either()) return std::move(*d);
  return either;
}

// Looks at one token without consuming it, so parse_kind_member can choose between a literal and a
// kind name. Keep it in step with the branches of parse_literal_kind: a token accepted here that
// has no branch there ends up being read as a string.
bool starts_literal(TokenKind k) {
  switch (k.tag) {
    case TokenTag::Keyword:
      return k.is_keyword(Keyword::True) || k.is_keyword(Keyword::False);
    case TokenTag::Operator:
      return k.is_operator(TokenOperator::Add) || k.is_operator(TokenOperator::Subtract);
    case TokenTag::OpenDelim:
      return k.as_delim() == Delim::Bracket || k.as_delim() == Delim::Brace;
    case TokenTag::Qoute:
      return k.as_quote() == QuoteKind::Plain || k.as_quote() == QuoteKind::PlainDouble;
    case TokenTag::Glued:
      return k.as_glued() == Glued::Number || k.as_glued() == Glued::Duration ||
             k.as_glued() == Glued::Strand;
    case TokenTag::Digits:
      return true;
    default:
      return false;
  }
}

// Gives the lower-case name stored for a geometry parameter. The tag is tested before as_keyword
// is called, and a token that names no geometry yields nullopt, which the caller turns into a
// syntax error.
std::optional<std::string> geometry_name(TokenKind k) {
  if (!k.is(TokenTag::Keyword)) return std::nullopt;
  switch (k.as_keyword()) {
    case Keyword::Feature: return "feature";
    case Keyword::Point: return "point";
    case Keyword::Line: return "line";
    case Keyword::Polygon: return "polygon";
    case Keyword::MultiPoint: return "multipoint";
    case Keyword::MultiLine: return "multiline";
    case Keyword::MultiPolygon: return "multipolygon";
    case Keyword::Collection: return "collection";
    default: return std::nullopt;
  }
}

}  // namespace

// Kinds nest without a counter of their own; their nesting draws on the
// object budget so that no input can exhaust the thread's stack.
Parser::Res<Parser::DepthGuard> Parser::enter_kind_depth() { return enter_object_depth(); }

// `any` and `option<...>` are complete kinds and take no further members. After `option<int> |
// string` the `|` is therefore left unread for the caller, while `int | string` goes on into the
// union loop.
Parser::Res<sql::Kind> Parser::parse_kind() {
  auto first = QLR_TRY(parse_single_kind());
  if (first.tag == sql::Kind::Tag::Any || first.tag == sql::Kind::Tag::Option) return first;
  return parse_kind_union(std::move(first));
}

// Takes a member that has already been parsed and adds one more for each `|`, in source order. The
// later members come from parse_kind_member, which has no case for `any` or `option`, so `int |
// any` is an error.
Parser::Res<sql::Kind> Parser::parse_kind_union(sql::Kind first) {
  std::vector<sql::Kind> members;
  members.push_back(std::move(first));
  while (eat_token(kVert)) members.push_back(QLR_TRY(parse_kind_member()));
  return finish_union(std::move(members));
}

// The first token is only peeked at, because parse_kind_member has to read it itself when it is
// neither `any` nor `option`.
Parser::Res<sql::Kind> Parser::parse_single_kind() {
  Token t = peek_token();
  if (t.kind.is_keyword(Keyword::Any)) {
    pop_peeked_token();
    return sql::Kind(sql::Kind::Tag::Any);
  }
  if (!t.kind.is_keyword(Keyword::Option)) return parse_kind_member();
  pop_peeked_token();
  Token open = next_token();
  if (open.kind != kLess) return fail(unexpected(open, "<"));
  // Starting from parse_kind_member instead of parse_kind keeps `any` and `option` from standing
  // directly inside an option: `option<option<int>>` fails, whereas `option<int | string>` and
  // `option<array<any>>` parse.
  auto inner = QLR_TRY(parse_kind_union(QLR_TRY(parse_kind_member())));
  QLR_TRY(expect_closing_delimiter(kGreater, open.span));
  return sql::Kind::option(std::move(inner));
}

// For callers that have already consumed the `<`; open is the span of that token.
Parser::Res<sql::Kind> Parser::parse_inner_kind(Span open) {
  auto kind = QLR_TRY(parse_kind());
  QLR_TRY(expect_closing_delimiter(kGreater, open));
  return kind;
}

Parser::Res<sql::Kind> Parser::parse_kind_member() {
  // The guard lives until this method returns, so the parameters and literal contents parsed below
  // count as deeper levels. `array<array<int>>` holds three guards at its innermost point.
  // Recursion between the kind methods passes through here, which is what bounds it.
  auto guard = QLR_TRY(enter_kind_depth());
  Token t = peek_token();
  // This test must come before next_token, since parse_literal_kind peeks at the same token again
  // to pick its branch.
  if (starts_literal(t.kind)) return parse_literal_kind();
  t = next_token();
  if (!t.is(TokenTag::Keyword)) return fail(unexpected(t, "a kind name"));
  using Tag = sql::Kind::Tag;
  switch (t.kind.as_keyword()) {
    case Keyword::Null: return sql::Kind(Tag::Null);
    case Keyword::Bool: return sql::Kind(Tag::Bool);
    case Keyword::Bytes: return sql::Kind(Tag::Bytes);
    case Keyword::Datetime: return sql::Kind(Tag::Datetime);
    case Keyword::Decimal: return sql::Kind(Tag::Decimal);
    case Keyword::Duration: return sql::Kind(Tag::Duration);
    case Keyword::Float: return sql::Kind(Tag::Float);
    case Keyword::Int: return sql::Kind(Tag::Int);
    case Keyword::Number: return sql::Kind(Tag::Number);
    case Keyword::Object: return sql::Kind(Tag::Object);
    case Keyword::Point: return sql::Kind(Tag::Point);
    case Keyword::String: return sql::Kind(Tag::String);
    case Keyword::Uuid: return sql::Kind(Tag::Uuid);
    case Keyword::Regex: return sql::Kind(Tag::Regex);
    case Keyword::Range: return sql::Kind(Tag::Range);
    case Keyword::Function: return sql::Kind(Tag::Function);
    case Keyword::Set:
    case Keyword::Array: {
      bool is_set = t.kind.is_keyword(Keyword::Set);
      // Peeked before eat_token consumes it, so that the span of the `<` is still at hand for the
      // closing check.
      Token open = peek_token();
      // Without parameters the element kind is Any, so a bare `array` equals `array<any>` with no
      // size.
      if (!eat_token(kLess))
        return is_set ? sql::Kind::set(sql::Kind(Tag::Any)) : sql::Kind::array(sql::Kind(Tag::Any));
      auto inner = QLR_TRY(parse_kind());
      std::optional<uint64_t> size;
      // The size can only follow an element kind: `array<number, 3>` gives size 3, and
      // `array<number>` leaves it unset.
      if (eat_token(kComma)) size = QLR_TRY(parse_u64_token());
      QLR_TRY(expect_closing_delimiter(kGreater, open.span));
      return is_set ? sql::Kind::set(std::move(inner), size)
                    : sql::Kind::array(std::move(inner), size);
    }
    case Keyword::Record: {
      Token open = peek_token();
      std::vector<std::string> tables;
      if (eat_token(kLess)) {
        // The do-while demands a name once `<` has been read. The list stays empty only for a bare
        // `record`; `record<a | b>` gives the tables a and b.
        do {
          tables.push_back(QLR_TRY(parse_ident_token()));
        } while (eat_token(kVert));
        QLR_TRY(expect_closing_delimiter(kGreater, open.span));
      }
      return sql::Kind::record(std::move(tables));
    }
    case Keyword::Geometry: {
      Token open = peek_token();
      std::vector<std::string> names;
      // A bare `geometry` leaves the names empty. `geometry<point | polygon>` stores "point" and
      // "polygon" in that order, and a repeated name is kept twice.
      if (eat_token(kLess)) {
        do {
          Token n = next_token();
          auto name = geometry_name(n.kind);
          if (!name) return fail(unexpected(n, "a geometry kind name"));
          names.push_back(std::move(*name));
        } while (eat_token(kVert));
        QLR_TRY(expect_closing_delimiter(kGreater, open.span));
      }
      return sql::Kind::geometry(std::move(names));
    }
    case Keyword::References: {
      // Refused before any parameter is read, so the error points at the keyword itself.
      if (!settings_.record_references_enabled)
        return fail(SyntaxError("Experimental capability `record_references` is not enabled")
                        .with_labeled_span(t.span, MessageKind::Error,
                                           "Use of `REFERENCES` keyword is still experimental"));
      Token open = peek_token();
      sql::Kind kind(Tag::References);
      if (eat_token(kLess)) {
        // One table name at most, optionally followed by a comma and a local idiom. The path
        // cannot be given without the table.
        kind.names.push_back(QLR_TRY(parse_ident_token()));
        if (eat_token(kComma))
          kind.ref_path = std::make_shared<const sql::Idiom>(QLR_TRY(parse_local_idiom()));
        QLR_TRY(expect_closing_delimiter(kGreater, open.span));
      }
      return kind;
    }
    default:
      return fail(unexpected(t, "a kind name"));
  }
}

// Call it only when starts_literal accepts the next token, because the last branch treats whatever
// remains as a string.
Parser::Res<sql::Kind> Parser::parse_literal_kind() {
  Token t = peek_token();
  sql::Literal lit;
  using LTag = sql::Literal::Tag;
  if (t.kind.is_keyword(Keyword::True) || t.kind.is_keyword(Keyword::False)) {
    pop_peeked_token();
    lit.tag = LTag::Bool;
    // t is a copy made by the peek, so its kind can still be read after the token has been popped.
    lit.flag = t.kind.is_keyword(Keyword::True);
  } else if (t.kind.is(TokenTag::Operator) || t.kind == TokenKind::glued(Glued::Number)) {
    lit.tag = LTag::Number;
    // The sign or glued number has not been popped: parse_number_token reads it from the start,
    // sign included.
    lit.number = QLR_TRY(parse_number_token());
  } else if (t.is(TokenTag::Digits)) {
    pop_peeked_token();
    // Plain digits may begin a number or a duration, and only the characters after them decide.
    // lex_numeric settles it, so `1` becomes a Number literal and `1h` a Duration literal.
    auto n = QLR_TRY(lex_compound(t, &Lexer::lex_numeric)).value;
    if (auto* d = std::get_if<sql::Duration>(&n)) {
      lit.tag = LTag::Duration;
      lit.duration = *d;
    } else {
      lit.tag = LTag::Number;
      lit.number = std::get<sql::Number>(std::move(n));
    }
  } else if (t.kind == TokenKind::glued(Glued::Duration)) {
    lit.tag = LTag::Duration;
    lit.duration = QLR_TRY(parse_duration_token());
  } else if (t.kind == TokenKind::open(Delim::Bracket)) {
    pop_peeked_token();
    lit.tag = LTag::Array;
    while (!eat_token(TokenKind::close(Delim::Bracket))) {
      // Elements are full kinds, so `[int | string, bool]` has two items. The loop ends only at
      // the closing bracket, which lets a comma stand right before it.
      lit.items.push_back(QLR_TRY(parse_kind()));
      eat_token(kComma);
    }
  } else if (t.kind == TokenKind::open(Delim::Brace)) {
    pop_peeked_token();
    lit.tag = LTag::Object;
    while (!eat_token(TokenKind::close(Delim::Brace))) {
      auto key = QLR_TRY(parse_object_key());
      QLR_TRY(expect_token(kColon));
      // A repeated key keeps its last kind: `{ a: int, a: string }` holds a single field a of kind
      // string.
      lit.fields.insert_or_assign(std::move(key), QLR_TRY(parse_kind()));
      eat_token(kComma);
    }
  } else {
    lit.tag = LTag::String;
    lit.text = QLR_TRY(parse_strand_token());
  }
  return sql::Kind::of_literal(std::move(lit));
}

}  // namespace qlr::engine::syn
