// Data values written in a query: literals, record ids, arrays and objects
// (with the geometry objects among them).
#include <limits>

#include "engine/sql/value/constant.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/parser.h"
#include "engine/syn/legacy_strand.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
namespace {


// A string without a prefix, whether still an opening quote or already joined into one token.
// Record id, uuid and datetime quotes do not count, so they cannot serve as object keys or as the
// type name of a geometry.
bool is_plain_quote(TokenKind k) {
  return k == TokenKind::quote(QuoteKind::Plain) || k == TokenKind::quote(QuoteKind::PlainDouble) ||
         k == TokenKind::glued(Glued::Strand);
}

sql::Value numeric_value(Numeric n) {
  if (auto* d = std::get_if<sql::Duration>(&n)) return sql::Value(*d);
  return sql::Value(std::get<sql::Number>(n));
}

// Builds the geometry called `type` from its coordinates. The result is empty both for an unknown
// name and for coordinates of the wrong form. It reads `c` without changing it, so the caller can
// still move the same value into a plain object afterwards.
std::optional<sql::Geometry> shaped(std::string_view type, const sql::Value& c) {
  using G = sql::Geometry;
  if (type == "Point") {
    if (auto p = sql::point_from_value(c)) return G::make_point(p->x, p->y);
  } else if (type == "LineString") {
    if (auto l = sql::line_from_value(c)) return G::make_line(std::move(*l));
  } else if (type == "Polygon") {
    if (auto p = sql::polygon_from_value(c)) return G::make_polygon(std::move(*p));
  } else if (type == "MultiPoint") {
    if (auto p = sql::multipoint_from_value(c)) return G::make_multi_point(std::move(*p));
  } else if (type == "MultiLineString") {
    if (auto l = sql::multiline_from_value(c)) return G::make_multi_line(std::move(*l));
  } else if (type == "MultiPolygon") {
    if (auto p = sql::multipolygon_from_value(c)) return G::make_multi_polygon(std::move(*p));
  }
  return std::nullopt;
}

// Keep these names in step with shaped(): the parser asks here first, so a name known only to
// shaped() would not reach it.
bool is_shape_name(std::string_view t) {
  return t == "Point" || t == "LineString" || t == "Polygon" || t == "MultiPoint" ||
         t == "MultiLineString" || t == "MultiPolygon";
}

// The members must already be geometry values; a single one of another kind makes the result
// empty. An empty array gives an empty collection.
std::optional<sql::Geometry> collection(const sql::Value& g) {
  if (!g.is_array()) return std::nullopt;
  std::vector<sql::Geometry> members;
  for (const auto& v : g.as_array()) {
    if (!v.is(sql::ValueKind::Geometry)) return std::nullopt;
    members.push_back(v.as_geometry());
  }
  return sql::Geometry::make_collection(std::move(members));
}

sql::Object entries(std::string k1, sql::Value v1) {
  sql::Object o;
  o.insert(std::move(k1), std::move(v1));
  return o;
}

sql::Object entries(std::string k1, sql::Value v1, std::string k2, sql::Value v2) {
  sql::Object o = entries(std::move(k1), std::move(v1));
  o.insert(std::move(k2), std::move(v2));
  return o;
}

// Folds the ASCII letters only; other bytes must match exactly. The size check comes first because
// the loop indexes both texts by the length of `a`.
bool value_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Tries the constants in order and returns the first whose text matches, letter case aside. The
// cast relies on the enum being numbered from 0 to kConstantCount - 1 without gaps.
std::optional<sql::Constant> constant_named(std::string_view path) {
  for (unsigned i = 0; i < sql::kConstantCount; ++i) {
    auto c = static_cast<sql::Constant>(i);
    if (value_iequal(sql::constant_text(c), path)) return c;
  }
  return std::nullopt;
}


// Reads one value by looking at the next token without consuming it. A case of the switch that
// breaks out leaves the token unread for the name check below, and what that check refuses is
// reported as unexpected, with `expected` in the message.
Parser::Res<sql::Value> Parser::parse_data_value(std::string_view expected) {
  Token t = peek_token();
  switch (t.kind.tag) {
    case TokenTag::Keyword:
      switch (t.kind.as_keyword()) {
        case Keyword::True: pop_peeked_token(); return sql::Value(true);
        case Keyword::False: pop_peeked_token(); return sql::Value(false);
        case Keyword::Null: pop_peeked_token(); return sql::Value::null();
        case Keyword::None: pop_peeked_token(); return sql::Value::none();
        // Another keyword may still be a table name, which the check after the switch decides.
        default: break;
      }
      break;
    case TokenTag::Operator:
      // Of the operators, only the two signs can begin a number; they share the digits path below.
      if (!t.kind.is_operator(TokenOperator::Add) && !t.kind.is_operator(TokenOperator::Subtract))
        break;
      [[fallthrough]];
    case TokenTag::Digits:
      pop_peeked_token();
      // lex_compound carries on in the text right after `t`, so the token has to be popped before
      // this call.
      return numeric_value(QLR_TRY(lex_compound(t, &Lexer::lex_numeric)).value);
    case TokenTag::NaN:
      pop_peeked_token();
      return sql::Value(std::numeric_limits<double>::quiet_NaN());
    case TokenTag::Glued:
      switch (t.kind.as_glued()) {
        // These functions take the peeked token themselves, so nothing is popped here, unlike in
        // the record string case below.
        case Glued::Number: return sql::Value(QLR_TRY(parse_number_token()));
        case Glued::Duration: return sql::Value(QLR_TRY(parse_duration_token()));
        case Glued::Strand: return sql::Value::strand(QLR_TRY(parse_strand_token()));
        case Glued::Datetime: return sql::Value(QLR_TRY(parse_datetime_token()));
        case Glued::Uuid: return sql::Value(QLR_TRY(parse_uuid_token()));
      }
      break;
    case TokenTag::Qoute:
      switch (t.kind.as_quote()) {
        case QuoteKind::Plain:
        case QuoteKind::PlainDouble: {
          auto text = QLR_TRY(parse_strand_token());
          if (settings_.legacy_strands) {
            // A text that does not re-read as another kind of value stays the strand it was.
            if (auto v = reparse_legacy_strand(text)) return std::move(*v);
          }
          return sql::Value::strand(std::move(text));
        }
        case QuoteKind::Uuid:
        case QuoteKind::UuidDouble:
          return sql::Value(QLR_TRY(parse_uuid_token()));
        case QuoteKind::DateTime:
        case QuoteKind::DateTimeDouble:
          return sql::Value(QLR_TRY(parse_datetime_token()));
        case QuoteKind::RecordId:
        case QuoteKind::RecordIdDouble:
          pop_peeked_token();
          return sql::Value(
              QLR_TRY(parse_record_string(t.kind.as_quote() == QuoteKind::RecordIdDouble)));
      }
      break;
    case TokenTag::OpenDelim:
      if (t.kind.as_delim() == Delim::Bracket) {
        pop_peeked_token();
        return parse_array(t.span);
      }
      if (t.kind.as_delim() == Delim::Brace) {
        pop_peeked_token();
        return parse_object_like(t.span);
      }
      break;
    default:
      break;
  }
  if (t.is(TokenTag::Identifier) || t.kind.is_reserved_word()) {
    auto name = QLR_TRY(parse_ident_token());
    // The colon must touch the name: peek_whitespace sees blanks as well, so `person:1` is a
    // record id while `person :1` ends in the error below.
    if (peek_whitespace().kind == kColon)
      return sql::Value(QLR_TRY(parse_record_id_or_range(std::move(name))));
    if (peek_token().is(TokenTag::PathSeperator)) {
      // Built-in paths: the constants are data; function calls wait for
      // the expression parser.
      std::string path = std::move(name);
      Span span = t.span;
      // For `a::b` the loop turns path from `a` into `a::b` and widens the span to match, so an
      // unknown path is underlined as a whole and not just at its first part.
      while (eat_token(TokenKind(TokenTag::PathSeperator))) {
        path += "::";
        path += QLR_TRY(parse_ident_token());
        span = span.covering(last_span_);
      }
      if (auto c = constant_named(path)) return sql::Value(*c);
      return fail(SyntaxError("Unexpected path `" + path +
                              "`, expected a data value (function calls are not supported here yet)")
                      .with_span(span));
    }
    return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                            "`, expected a data value (expressions are not supported here yet)")
                    .with_span(t.span));
  }
  return fail(unexpected(t, expected));
}

// Reads the items after the opening bracket, which the caller has popped; `open` is kept for the
// error about a missing bracket. The guard holds one nesting level until the array is complete, so
// items that nest are counted one level deeper.
Parser::Res<sql::Value> Parser::parse_array(Span open) {
  auto guard = QLR_TRY(enter_object_depth());
  sql::Array items;
  while (true) {
    // The check comes before each item, which accepts both `[]` and a trailing comma: `[1,]` is an
    // array of one item.
    if (eat_token(kCloseBracket)) return sql::Value(std::move(items));
    items.push_back(QLR_TRY(parse_member_value()));
    if (!eat_token(kComma)) {
      QLR_TRY(expect_closing_delimiter(kCloseBracket, open));
      return sql::Value(std::move(items));
    }
  }
}

// Decides what an already popped brace begins. It is an object when it closes at once or when a
// colon follows the first token; otherwise it would be a block, which is refused here.
Parser::Res<sql::Value> Parser::parse_object_like(Span open) {
  if (eat_token(kCloseBrace)) {
    // An empty object takes no level but still needs one to be left.
    if (settings_.object_depth == 0)
      return fail(SyntaxError("Exceeded query recursion depth limit").with_span(last_span_));
    return sql::Value(sql::Object());
  }
  // A key such as a quoted string or a number can span several raw tokens. They are joined first,
  // so that the second token is what follows the whole key.
  Token second = QLR_TRY(glue_and_peek_second());
  if (second.kind != kColon)
    return fail(SyntaxError("Unexpected token `{`, expected a data value (blocks are not supported here yet)")
                    .with_span(open));
  // Taken only once this is known to be an object with entries. It lives until the body has been
  // read, which keeps the level in use for the nested values.
  auto guard = QLR_TRY(enter_object_depth());
  return parse_object_body(open);
}

// Reads the first key, which alone decides whether the object may be a geometry. The colon is
// still unread when parse_geometry_literal takes over, as that function expects it itself.
Parser::Res<sql::Value> Parser::parse_object_body(Span open) {
  auto key = QLR_TRY(parse_object_key());
  if (key == "type" || key == "coordinates" || key == "geometries")
    return parse_geometry_literal(std::move(key), open);
  QLR_TRY(expect_token(kColon));
  return parse_object_from_key(std::move(key), sql::Object(), open);
}

// Returns the key as text. Reserved words and numbers keep the spelling of the source, so `1.50`
// gives the key `1.50` and not `1.5`.
Parser::Res<std::string> Parser::parse_object_key() {
  Token t = peek_token();
  if (t.kind.is_reserved_word()) {
    pop_peeked_token();
    return std::string(span_str(t.span));
  }
  if (t.is(TokenTag::Identifier)) return parse_ident_token();
  if (is_plain_quote(t.kind)) return parse_strand_token();
  if (t.is(TokenTag::Digits)) {
    pop_peeked_token();
    auto n = QLR_TRY(lex_compound(t, &Lexer::lex_number_kind));
    return std::string(span_str(n.span));
  }
  if (t.kind == TokenKind::glued(Glued::Number)) {
    pop_peeked_token();
    // The joined number has to be taken out of the parser along with its token, though the key
    // uses only the source text.
    take_glued(Glued::Number);
    return std::string(span_str(t.span));
  }
  return fail(unexpected(t, "an object key"));
}

// Continues an object whose next key and colon have been read. `map` holds the entries found so
// far, which lets the geometry code hand over halfway when the object turns out to be a plain one.
Parser::Res<sql::Value> Parser::parse_object_from_key(std::string key, sql::Object map, Span open) {
  map.insert(std::move(key), QLR_TRY(parse_member_value()));
  if (!eat_token(kComma)) {
    QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
    return sql::Value(std::move(map));
  }
  return parse_object_from_map(std::move(map), open);
}

// Reads entries until the closing brace. It starts where a key or that brace may stand, so a
// trailing comma is accepted.
Parser::Res<sql::Value> Parser::parse_object_from_map(sql::Object map, Span open) {
  while (true) {
    if (eat_token(kCloseBrace)) return sql::Value(std::move(map));
    auto key = QLR_TRY(parse_object_key());
    QLR_TRY(expect_token(kColon));
    map.insert(std::move(key), QLR_TRY(parse_member_value()));
    if (!eat_token(kComma)) {
      QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
      return sql::Value(std::move(map));
    }
  }
}

// Reads an object whose first key may make it a geometry; a literal that
// only looks like one stays the plain object it spells.
Parser::Res<sql::Value> Parser::parse_geometry_literal(std::string first, Span open) {
  QLR_TRY(expect_token(kColon));
  if (first == "type") {
    // A type that is not a plain string, as in `{ type: 3 }`, cannot name a geometry. The value is
    // still unread and is parsed as an ordinary entry.
    if (!is_plain_quote(peek_token().kind))
      return parse_object_from_key("type", sql::Object(), open);
    auto type = QLR_TRY(parse_strand_token());
    sql::Value type_value = sql::Value::strand(type);
    if (is_shape_name(type)) {
      if (!eat_token(kComma)) {
        QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
        return sql::Value(entries("type", std::move(type_value)));
      }
      auto key = QLR_TRY(parse_object_key());
      QLR_TRY(expect_token(kColon));
      // A shape needs `coordinates` right after its type. With another key in between the object
      // stays plain, even if `coordinates` comes later.
      if (key != "coordinates")
        return parse_object_from_key(std::move(key), entries("type", std::move(type_value)), open);
      auto coords = QLR_TRY(parse_member_value());
      // The comma is remembered because a brace may follow it or not. A brace ends the literal in
      // both cases; without a brace, a comma means a third entry, which makes this a plain object,
      // and no comma is an error.
      bool comma = eat_token(kComma);
      if (eat_token(kCloseBrace)) {
        // Coordinates that do not fit the shape are no error: the two entries are kept as an
        // object.
        if (auto g = shaped(type, coords)) return sql::Value(std::move(*g));
        return sql::Value(entries("type", std::move(type_value), "coordinates", std::move(coords)));
      }
      if (comma)
        return parse_object_from_map(
            entries("type", std::move(type_value), "coordinates", std::move(coords)), open);
      return fail(SyntaxError("Unexpected token, expected delimiter `}`")
                      .with_span(peek_token().span)
                      .with_labeled_span(open, MessageKind::Error, "expected this delimiter to close"));
    }
    if (type == "GeometryCollection") {
      if (!eat_token(kComma)) return parse_object_from_map(entries("type", std::move(type_value)), open);
      auto key = QLR_TRY(parse_object_key());
      QLR_TRY(expect_token(kColon));
      if (key != "geometries")
        return parse_object_from_key(std::move(key), entries("type", std::move(type_value)), open);
      auto geoms = QLR_TRY(parse_member_value());
      // A missing comma demands the brace, a comma before the brace is allowed, and a comma before
      // anything else leads into the plain object.
      if (!eat_token(kComma)) {
        QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
      } else if (!eat_token(kCloseBrace)) {
        return parse_object_from_map(
            entries("type", std::move(type_value), "geometries", std::move(geoms)), open);
      }
      if (auto g = collection(geoms)) return sql::Value(std::move(*g));
      return sql::Value(entries("type", std::move(type_value), "geometries", std::move(geoms)));
    }
    if (eat_token(kComma)) return parse_object_from_map(entries("type", std::move(type_value)), open);
    QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
    return sql::Value(entries("type", std::move(type_value)));
  }

  // First key "coordinates" or "geometries": the type comes second.
  auto body = QLR_TRY(parse_member_value());
  if (!eat_token(kComma)) {
    QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
    return sql::Value(entries(first, std::move(body)));
  }
  if (eat_token(kCloseBrace)) return sql::Value(entries(first, std::move(body)));
  auto key = QLR_TRY(parse_object_key());
  QLR_TRY(expect_token(kColon));
  if (key != "type") return parse_object_from_key(std::move(key), entries(first, std::move(body)), open);
  if (!is_plain_quote(peek_token().kind))
    return parse_object_from_key("type", entries(first, std::move(body)), open);
  auto type = QLR_TRY(parse_strand_token());
  bool comma = eat_token(kComma);
  // `coordinates` goes with the shape names and `geometries` with GeometryCollection. A mixed
  // pair, such as `coordinates` with GeometryCollection, stays an object.
  bool known = first == "coordinates" ? is_shape_name(type) : type == "GeometryCollection";
  // The order of the test matters: for an unknown type the brace must stay unread, because the
  // code below still has to consume it.
  if (known && eat_token(kCloseBrace)) {
    auto g = first == "coordinates" ? shaped(type, body) : collection(body);
    if (g) return sql::Value(std::move(*g));
    return sql::Value(entries(first, std::move(body), "type", sql::Value::strand(std::move(type))));
  }
  auto map = entries(first, std::move(body), "type", sql::Value::strand(std::move(type)));
  if (comma) return parse_object_from_map(std::move(map), open);
  QLR_TRY(expect_closing_delimiter(kCloseBrace, open));
  return sql::Value(std::move(map));
}

}  // namespace qlr::engine::syn

namespace qlr::engine::syn {

// Reads an array item or an object value. While parse_expression is running the flag is set and
// members may be full expressions; otherwise they are inert data. This lets one set of array and
// object functions serve both.
Parser::Res<sql::Value> Parser::parse_member_value() {
  if (members_are_expressions_) return parse_expression_entry();
  return parse_data_value();
}

}  // namespace qlr::engine::syn
