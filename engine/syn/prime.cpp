// Primary values of expressions and the idiom parts that may follow them.
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/constant.h"
#include "engine/sql/syntax/edges.h"
#include <cmath>

#include "engine/sql/syntax/function.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/builtin_paths.h"
#include "engine/syn/legacy_strand.h"
#include "engine/syn/parser.h"
#include "engine/syn/stmt_control.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {
namespace {

constexpr TokenKind kPath{TokenTag::PathSeperator};

sql::Value idiom_value(std::vector<sql::Part> parts) {
  sql::Idiom i;
  i.parts = std::move(parts);
  return sql::Value(std::move(i));
}

// A touching `(` calls these values: `$f(1)`, `$f(1)(2)`, `(|$a| $a)(1)`.
bool calls_directly(const sql::Value& v) {
  return v.is(sql::ValueKind::Param) || v.is(sql::ValueKind::Subquery) || v.is_object() ||
         v.is(sql::ValueKind::Closure) || v.is(sql::ValueKind::Model) ||
         (v.is(sql::ValueKind::Function) && v.as_function().kind != sql::Function::Kind::Normal);
}

// Statement words without a statement parser of their own in operand
// position; read as a field name, they are most likely a mistake.
bool is_reserved_statement_word(TokenKind k) {
  if (!k.is(TokenTag::Keyword)) return false;
  switch (k.as_keyword()) {
    case Keyword::Analyze: case Keyword::Begin: case Keyword::Break: case Keyword::Cancel:
    case Keyword::Commit: case Keyword::Continue: case Keyword::For: case Keyword::Info:
    case Keyword::Kill: case Keyword::Let: case Keyword::Live: case Keyword::Option:
    case Keyword::Show: case Keyword::Sleep: case Keyword::Throw: case Keyword::Use:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Parser::token_starts_expression(TokenKind k) {
  switch (k.tag) {
    case TokenTag::Keyword: case TokenTag::Algorithm: case TokenTag::Language:
    case TokenTag::Distance: case TokenTag::VectorType: case TokenTag::OpenDelim:
    case TokenTag::Qoute: case TokenTag::Parameter: case TokenTag::Identifier:
    case TokenTag::LeftChefron: case TokenTag::ArrowRight: case TokenTag::ForwardSlash:
    case TokenTag::DotDot: case TokenTag::Vert: case TokenTag::At: case TokenTag::Digits:
    case TokenTag::NaN: case TokenTag::Glued:
      return true;
    case TokenTag::Operator:
      return k.is_operator(TokenOperator::Not) || k.is_operator(TokenOperator::Add) ||
             k.is_operator(TokenOperator::Subtract) || k.is_operator(TokenOperator::Or);
    default:
      return false;
  }
}

Parser::Res<sql::Value> Parser::parse_prime() {
  bool reread = false;
  sql::Value v = QLR_TRY(parse_prime_alone(&reread));
  // A string that reads as another value is that value, whole: `'a:b'.c`
  // leaves `.c` to the caller.
  if (reread || !continues_idiom()) return v;
  std::vector<sql::Part> parts;
  if (v.is(sql::ValueKind::Idiom)) {
    parts = v.as_idiom().parts;
  } else if (v.is(sql::ValueKind::Table)) {
    parts.push_back(sql::Part::field(v.as_text()));
  } else {
    parts.push_back(sql::Part::start(std::move(v)));
  }
  auto edges = QLR_TRY(parse_value_idiom_parts(parts));
  // A touching "(" after the path calls what the path gives: `$a[0](2)`.
  return parse_call_suffix(edges ? std::move(*edges) : idiom_value(std::move(parts)));
}

Parser::Res<sql::Value> Parser::parse_prime_alone(bool* reread) {
  Token t = peek_token();
  std::optional<sql::Value> read;
  switch (t.kind.tag) {
    case TokenTag::OpenDelim:
      if (t.kind.as_delim() == Delim::Paren) {
        pop_peeked_token();
        read = QLR_TRY(parse_paren_value(t.span));
      } else if (t.kind.as_delim() == Delim::Brace) {
        read = QLR_TRY(parse_brace_value());
      } else {
        read = QLR_TRY(parse_data_value());
      }
      break;
    case TokenTag::Parameter:
      read = sql::Value::param(QLR_TRY(parse_param_token()));
      break;
    case TokenTag::Qoute:
      if (settings_.legacy_strands && (t.kind == TokenKind::quote(QuoteKind::Plain) ||
                                       t.kind == TokenKind::quote(QuoteKind::PlainDouble))) {
        auto text = QLR_TRY(parse_strand_token());
        if (auto v = reparse_legacy_strand(text)) {
          if (reread) *reread = true;
          return std::move(*v);
        }
        read = sql::Value::strand(std::move(text));
      }
      break;
    case TokenTag::Keyword:
      switch (t.kind.as_keyword()) {
        case Keyword::True: case Keyword::False: case Keyword::Null: case Keyword::None:
          read = QLR_TRY(parse_data_value());
          break;
        case Keyword::Fn:
          read = QLR_TRY(parse_custom_function());
          break;
        case Keyword::ML:
          if (peek_second_token().is(TokenTag::PathSeperator)) {
            pop_peeked_token();
            read = QLR_TRY(parse_model());
          }
          break;
        case Keyword::Function:
          pop_peeked_token();
          read = QLR_TRY(parse_script_function());
          break;
        case Keyword::If:
          read = sql::Value(QLR_TRY(parse_if_subquery(*this)));
          break;
        default:
          if (is_subquery_statement(t.kind)) {
            // A bare statement in operand position holds its own depth unit.
            auto guard = QLR_TRY(enter_query_depth());
            read = sql::Value(QLR_TRY(parse_subquery_statement(*this)));
          }
          break;
      }
      break;
    case TokenTag::LeftChefron:
    case TokenTag::ArrowRight: {
      // `<-` and `<->` only when the two tokens touch: `< -x` is neither.
      if (t.is(TokenTag::LeftChefron) && !t.span.is_followed_by(peek_token_at(1).span)) {
        read = QLR_TRY(parse_future_value(t));
        break;
      }
      auto dir = eat_graph_arrow();
      if (!dir) {
        read = QLR_TRY(parse_future_value(t));
        break;
      }
      std::vector<sql::Part> parts;
      parts.push_back(sql::Part::graph_step(QLR_TRY(parse_graph(*dir))));
      read = idiom_value(std::move(parts));
      break;
    }
    case TokenTag::Vert:
      pop_peeked_token();
      read = QLR_TRY(parse_mock_or_closure(t.span));
      break;
    case TokenTag::Operator:
      if (t.kind.is_operator(TokenOperator::Or)) {  // `||`: a closure without parameters
        pop_peeked_token();
        read = QLR_TRY(parse_closure_body({}));
      }
      break;
    case TokenTag::ForwardSlash:
      read = sql::Value(QLR_TRY(parse_regex_token()));
      break;
    case TokenTag::At: {
      // The current document's record id; `@name` reads one part as if a
      // dot stood between them.
      pop_peeked_token();
      std::vector<sql::Part> parts;
      parts.push_back(sql::Part::simple(sql::Part::Kind::Doc));
      if (!continues_idiom()) parts.push_back(QLR_TRY(parse_dot_part()));
      read = idiom_value(std::move(parts));
      break;
    }
    default:
      break;
  }
  if (!read) {
    if (t.is(TokenTag::Identifier) || t.kind.is_reserved_word()) {
      Token second = peek_second_token();
      auto name = QLR_TRY(parse_ident_token());
      // A blank before "(" changes nothing: `count ()` is a call, and an
      // unknown name fails as a path.
      if (second.kind == kOpenParen || second.is(TokenTag::PathSeperator)) {
        read = QLR_TRY(parse_path_value(std::move(name), t.span));
      } else if (peek_whitespace().is(TokenTag::Colon)) {
        read = sql::Value(QLR_TRY(parse_record_id_or_range(std::move(name))));
      } else if (bare_idents_as_fields) {
        std::vector<sql::Part> parts;
        parts.push_back(sql::Part::field(std::move(name)));
        read = idiom_value(std::move(parts));
      } else {
        read = sql::Value::table(std::move(name));
      }
    } else {
      read = QLR_TRY(parse_data_value("an expression"));
    }
  }
  if (calls_directly(*read)) return parse_call_suffix(std::move(*read));
  return std::move(*read);
}

Parser::Res<sql::Value> Parser::parse_call_suffix(sql::Value v) {
  while (peek_whitespace().kind == kOpenParen) {
    sql::Function call;
    call.kind = sql::Function::Kind::Anonymous;
    call.args = QLR_TRY(parse_call_args());
    call.callee = std::move(v);
    v = sql::Value(std::move(call));
  }
  return v;
}

Parser::Res<sql::Value> Parser::parse_paren_value(Span open) {
  auto guard = QLR_TRY(enter_query_depth());
  Token first = peek_token();
  sql::Subquery s;
  if (is_subquery_statement(first.kind)) {
    s = QLR_TRY(parse_subquery_statement(*this));
    QLR_TRY_VOID(expect_closing_delimiter(kCloseParen, open));
    return sql::Value(std::move(s));
  }
  bool number_start = first.is(TokenTag::Digits) || first.kind.is_operator(TokenOperator::Add) ||
                      first.kind.is_operator(TokenOperator::Subtract) ||
                      first.kind == TokenKind::glued(Glued::Number);
  if (number_start) {
    Token behind = QLR_TRY(glue_and_peek_second());
    if (behind.kind == kComma && peek_token().kind == TokenKind::glued(Glued::Number)) {
      Span at = peek_token().span;
      auto x = QLR_TRY(parse_number_token());
      pop_peeked_token();  // ,
      if (x.is_decimal() || (x.is_float() && std::isnan(x.as_f64())))
        return fail(SyntaxError("Unexpected token, expected a non-decimal, non-NaN, number")
                        .with_labeled_span(at, MessageKind::Error,
                                           "Coordinate numbers can't be NaN or a decimal"));
      double y = QLR_TRY(parse_float_token());
      QLR_TRY_VOID(expect_closing_delimiter(kCloseParen, open));
      double xf = x.to_f64();
      return sql::Value(sql::Geometry::make_point(xf, y));
    }
  }
  s.kind = sql::Subquery::Kind::Value;
  s.value = QLR_TRY(parse_expression_entry());
  Token next = peek_token();
  if (next.kind != kCloseParen && is_reserved_statement_word(first.kind) &&
      s.value.is(sql::ValueKind::Idiom) && s.value.as_idiom().parts.size() == 1)
    return fail(SyntaxError("Unexpected token `" + std::string(next.kind.as_str()) +
                            "` expected `)`")
                    .with_span(next.span)
                    .with_labeled_span(first.span, MessageKind::Error,
                                       "This is a reserved keyword here and can't be an "
                                       "identifier"));
  QLR_TRY_VOID(expect_closing_delimiter(kCloseParen, open));
  return sql::Value(std::move(s));
}

Parser::Res<sql::Value> Parser::parse_brace_value() {
  Token open = pop_peeked_token();
  // One token after the key tells an object from a block: `{ a: 1 }`
  // against `{ a }`. `{}` is an empty object.
  if (peek_token().kind != kCloseBrace) {
    Token second = QLR_TRY(glue_and_peek_second());
    if (second.kind != TokenKind(TokenTag::Colon))
      return sql::Value(QLR_TRY(parse_block(*this, open.span)));
  }
  return parse_object_like(open.span);
}

Parser::Res<sql::Value> Parser::parse_future_value(Token open) {
  if (!peek_second_token().kind.is_keyword(Keyword::Future))
    return fail(SyntaxError("Unexpected token `<`, expected expected either a `<-` or a future")
                    .with_span(open.span));
  pop_peeked_token();  // <
  next_token();        // FUTURE
  QLR_TRY_VOID(expect_closing_delimiter(TokenKind(TokenTag::RightChefron), open.span));
  Token brace = next_token();
  if (brace.kind != TokenKind::open(Delim::Brace)) return fail(unexpected(brace, "{"));
  sql::Future f;
  f.block = QLR_TRY(parse_block(*this, brace.span));
  return sql::Value(std::move(f));
}

Parser::Res<std::vector<sql::Value>> Parser::parse_call_args() {
  Token open = QLR_TRY(expect_token(kOpenParen));
  std::vector<sql::Value> args;
  while (!eat_token(kCloseParen)) {
    args.push_back(QLR_TRY(parse_expression_entry()));
    if (!eat_token(kComma)) {
      QLR_TRY_VOID(expect_closing_delimiter(kCloseParen, open.span));
      break;
    }
  }
  return args;
}

Parser::Res<sql::Value> Parser::parse_path_value(std::string first, Span start) {
  (void)first;
  while (eat_token(kPath)) QLR_TRY(parse_ident_token());
  // The path is the text as written: spaces between segments stay in it and
  // make the lookup fail.
  Span span = start.covering(last_span_);
  std::string path(span_str(span));
  auto key = builtin_key(path);
  if (!key) {
    if (auto near = suggest_builtin_path(path))
      return fail(SyntaxError("Invalid function/constant path, did you maybe mean `" +
                              std::string(*near) + "`")
                      .with_span(span));
    return fail(SyntaxError("Invalid function/constant path").with_span(span));
  }
  if (auto c = constant_named(*key)) return sql::Value(*c);
  if (*key == "api::invoke" && !settings().define_api_enabled)
    return fail(SyntaxError("Cannot use the `api::invoke` method, as the experimental define api "
                            "capability is not enabled")
                    .with_span(span));
  sql::Function f;
  f.kind = sql::Function::Kind::Normal;
  f.name = std::string(*key);
  f.args = QLR_TRY(parse_call_args());
  return sql::Value(std::move(f));
}

Parser::Res<sql::Value> Parser::parse_script_function() {
  sql::Function f;
  f.kind = sql::Function::Kind::Script;
  f.args = QLR_TRY(parse_call_args());
  Token open = QLR_TRY(expect_token(TokenKind::open(Delim::Brace)));
  auto body = QLR_TRY(lex_compound(open, &Lexer::lex_js_body));
  // The source is the text between the braces, exactly as written.
  auto from = static_cast<uint32_t>(open.span.end());
  auto to = static_cast<uint32_t>(body.span.end()) - 1;
  f.name = std::string(span_str(Span{from, to - from}));
  return sql::Value(std::move(f));
}

Parser::Res<uint32_t> Parser::parse_version_number(bool touching) {
  Token t = touching ? next_whitespace() : next_token();
  if (!t.is(TokenTag::Digits)) return fail(unexpected(t, "an integer"));
  uint64_t n = 0;
  for (char c : span_str(t.span)) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX)
      return fail(SyntaxError("Failed to parse model version: number too large to fit in target "
                              "type")
                      .with_span(t.span));
  }
  return static_cast<uint32_t>(n);
}

Parser::Res<sql::Value> Parser::parse_model() {
  QLR_TRY(expect_token(kPath));
  sql::Model m;
  m.name = QLR_TRY(parse_ident_token());
  while (eat_token(kPath)) {
    m.name += "::";
    m.name += QLR_TRY(parse_ident_token());
  }
  Token open = QLR_TRY(expect_token(TokenKind(TokenTag::LeftChefron)));
  std::string version = std::to_string(QLR_TRY(parse_version_number(false)));
  for (int i = 0; i < 2; ++i) {
    // No whitespace inside the version.
    Token dot = next_whitespace();
    if (!dot.is(TokenTag::Dot)) return fail(unexpected(dot, "."));
    version += "." + std::to_string(QLR_TRY(parse_version_number(true)));
  }
  QLR_TRY_VOID(expect_closing_delimiter(TokenKind(TokenTag::RightChefron), open.span));
  m.version = std::move(version);
  m.args = QLR_TRY(parse_call_args());
  return sql::Value(std::move(m));
}

Parser::Res<sql::Value> Parser::parse_custom_function() {
  pop_peeked_token();  // fn
  std::string name;
  QLR_TRY(expect_token(kPath));
  name = QLR_TRY(parse_ident_token());
  while (eat_token(kPath)) {
    name += "::";
    name += QLR_TRY(parse_ident_token());
  }
  sql::Function f;
  f.kind = sql::Function::Kind::Custom;
  f.name = std::move(name);
  f.args = QLR_TRY(parse_call_args());
  return sql::Value(std::move(f));
}

Parser::Res<sql::Idiom> Parser::parse_plain_idiom() {
  std::vector<sql::Part> parts;
  Token t = peek_token();
  if (t.is(TokenTag::LeftChefron) || t.is(TokenTag::ArrowRight)) {
    auto dir = eat_graph_arrow();
    if (!dir)
      return fail(SyntaxError("Unexpected token `<`, expected either `<-` `<->` or `->`")
                      .with_span(t.span));
    parts.push_back(sql::Part::graph_step(QLR_TRY(parse_graph(*dir))));
  } else {
    parts.push_back(sql::Part::field(QLR_TRY(parse_ident_token())));
  }
  QLR_TRY_VOID(parse_idiom_parts(parts));
  sql::Idiom i;
  i.parts = std::move(parts);
  return i;
}

bool Parser::continues_idiom() {
  Token t = peek_token();
  if (t.is(TokenTag::Question) || t.is(TokenTag::ArrowRight) || t.is(TokenTag::Dot) ||
      t.is(TokenTag::DotDotDot) || t.kind == TokenKind::open(Delim::Bracket))
    return true;
  if (!t.is(TokenTag::LeftChefron)) return false;
  Token behind = peek_token_at(1);
  return behind.kind.is_operator(TokenOperator::Subtract) || behind.is(TokenTag::ArrowRight);
}

Parser::Res<Unit> Parser::parse_idiom_parts(std::vector<sql::Part>& parts) {
  QLR_TRY(parse_idiom_loop(parts, false));
  return Unit{};
}

Parser::Res<std::optional<sql::Value>> Parser::parse_value_idiom_parts(
    std::vector<sql::Part>& parts) {
  return parse_idiom_loop(parts, true);
}

Parser::Res<std::optional<sql::Value>> Parser::parse_idiom_loop(std::vector<sql::Part>& parts,
                                                               bool collapse_edges) {
  while (true) {
    Token t = peek_token();
    if (t.is(TokenTag::Dot)) {
      pop_peeked_token();
      parts.push_back(QLR_TRY(parse_dot_part()));
    } else if (t.kind == TokenKind::open(Delim::Bracket)) {
      pop_peeked_token();
      parts.push_back(QLR_TRY(parse_bracket_part(t.span)));
    } else if (t.is(TokenTag::Question)) {
      pop_peeked_token();
      parts.push_back(sql::Part::simple(sql::Part::Kind::Optional));
    } else if (t.is(TokenTag::DotDotDot)) {
      pop_peeked_token();
      parts.push_back(sql::Part::simple(sql::Part::Kind::Flatten));
    } else if (t.is(TokenTag::DotDot)) {
      return fail(SyntaxError("Unexpected token `..` expected and idiom")
                      .with_labeled_span(last_span_, MessageKind::Error,
                                         "Did you maybe intent to use the flatten operator `...`"));
    } else if (auto dir = eat_graph_arrow()) {
      auto graph = QLR_TRY(parse_graph(*dir));
      // A record id with a bare step is an edge lookup, not a path.
      bool bare = !graph.expr && !graph.cond && !graph.split && !graph.group && !graph.order &&
                  !graph.limit && !graph.start && !graph.alias;
      // A recursion path may start from no parts at all.
      if (collapse_edges && bare && parts.size() == 1 &&
          (parts.front().kind == sql::Part::Kind::Start || parts.front().kind == sql::Part::Kind::Value) &&
          parts.front().values.at(0).is_thing()) {
        const sql::Part& first = parts.front();
        sql::Edges edges;
        edges.dir = *dir;
        edges.from = first.values.at(0).as_thing();
        edges.what = std::move(graph.what);
        if (!continues_idiom()) return std::optional<sql::Value>(sql::Value(std::move(edges)));
        parts.front() = sql::Part::start(sql::Value(std::move(edges)));
      } else {
        parts.push_back(sql::Part::graph_step(std::move(graph)));
      }
    } else {
      return std::optional<sql::Value>();
    }
  }
}

Parser::Res<sql::Part> Parser::parse_dot_part() {
  Token t = peek_token();
  if (t.is(TokenTag::Star)) {
    pop_peeked_token();
    return sql::Part::simple(sql::Part::Kind::All);
  }
  if (t.is(TokenTag::At)) {
    pop_peeked_token();
    return sql::Part::simple(sql::Part::Kind::RepeatRecurse);
  }
  if (t.kind == TokenKind::open(Delim::Brace)) {
    pop_peeked_token();
    return parse_brace_part(t.span);
  }
  auto name = QLR_TRY(parse_ident_token());
  // A blank before "(" changes nothing: `a.len ()` is a call.
  if (peek_token().kind == kOpenParen) {
    auto args = QLR_TRY(parse_call_args());
    return sql::Part::method(std::move(name), std::move(args));
  }
  return sql::Part::field(std::move(name));
}

Parser::Res<sql::Part> Parser::parse_bracket_part(Span open) {
  Token t = peek_token();
  sql::Part part;
  if (t.is(TokenTag::Star) && peek_second_token().kind == kCloseBracket) {
    pop_peeked_token();
    part = sql::Part::simple(sql::Part::Kind::All);
  } else if (t.is(TokenTag::Dollar)) {
    pop_peeked_token();
    part = sql::Part::simple(sql::Part::Kind::Last);
  } else if (t.kind.is_keyword(Keyword::Where) || t.is(TokenTag::Question)) {
    pop_peeked_token();
    part = sql::Part::where(QLR_TRY(parse_expression_fields()));
  } else {
    auto v = QLR_TRY(parse_expression_entry());
    part = v.is_number() ? sql::Part::at(v.as_number()) : sql::Part::value(std::move(v));
  }
  QLR_TRY_VOID(expect_closing_delimiter(kCloseBracket, open));
  return part;
}

}  // namespace qlr::engine::syn
