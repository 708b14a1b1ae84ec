// The state of one parse and the token-level operations every parse step
// uses: peeks over the token ring, consumption, the glue step for compound
// literals, the depth counters, and the readers of single token values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <variant>
#include <vector>

#include "engine/sql/value/datetime.h"
#include "engine/syn/lexer.h"
#include "engine/syn/token_buffer.h"
#include "platform/uuid.h"

namespace qlr::engine::sql {
class Value;
class Object;
class Id;
struct Thing;
struct Kind;
struct Operator;
enum class Constant : uint8_t;
struct Idiom;
struct Part;
struct Recurse;
struct Graph;
struct GraphSubject;
enum class Dir : uint8_t;
struct Function;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

struct ParserSettings {
  uint64_t object_depth = 100;  // remaining nesting of objects and arrays
  uint64_t query_depth = 20;    // remaining nesting of statements and subqueries
  bool legacy_strands = false;
  bool flexible_record_ids = true;
  bool record_references_enabled = false;
  bool bearer_access_enabled = false;
  bool define_api_enabled = false;
};

// The value of the glued token in the buffer; the alternatives follow the
// `Glued` payload order after `Empty`.
using GluedValue = std::variant<std::monostate, NumberKind, sql::Duration, std::string,
                                sql::Datetime, platform::Uuid>;

// Binding levels of infix operators; a higher level binds tighter.
enum class Precedence : uint8_t {
  Lowest, Or, And, Equality, Comparison, Additive, Multiplicative, Power, Cast, Range, Coalesce,
  Prefix
};

// Whether a raw token can begin a record-id key (also the start of a range
// bound after a graph step's table).
[[nodiscard]] bool starts_record_id_key(TokenKind kind);

// The constant that a built-in path names, case-insensitively.
[[nodiscard]] std::optional<sql::Constant> constant_named(std::string_view path);

class Parser {
 public:
  template <class T>
  using Res = Result<T, SyntaxError>;

  Parser(std::string_view source, ParserSettings settings);

  [[nodiscard]] Lexer& lexer() { return lexer_; }
  [[nodiscard]] const ParserSettings& settings() const { return settings_; }
  [[nodiscard]] Span last_span() const { return last_span_; }
  // The token being looked at, or the last one consumed when none waits.
  [[nodiscard]] Span recent_span() const;
  [[nodiscard]] std::string_view span_str(Span span) const { return lexer_.span_str(span); }
  [[nodiscard]] const GluedValue& glued_value() const { return glued_value_; }

  bool bare_idents_as_fields = true;

  // Significant-token operations skip whitespace; the *_whitespace ones and
  // peek_token_at see it.
  Token peek_token();
  Token peek_whitespace();
  Token peek_token_at(uint8_t n);
  Token peek_second_token();
  Token pop_peeked_token();
  Token next_token();
  Token next_whitespace();
  bool eat_token(TokenKind kind);
  bool eat_whitespace(TokenKind kind);
  Res<Unit> expect_closing_delimiter(TokenKind close, Span open);

  // The failure for finding `found` where `expected` was due; for an Invalid
  // token, the lexer's pending error.
  SyntaxError unexpected(Token found, std::string_view expected);
  // Consumes the next token, which must be of `kind` (named by its text).
  Res<Token> expect_token(TokenKind kind);

  // Runs a compound lexer on a start token that has just been consumed;
  // tokens peeked beyond it are discarded and re-lexed afterwards.
  template <class T>
  Res<CompoundToken<T>> lex_compound(Token start, Lexer::CompoundLexer<T> compound) {
    rewind_after(start);
    return lexer_.lex_compound(start, compound);
  }

  // Glues the next token when it begins a compound literal (a number or
  // duration, with a touching sign; a plain, uuid or datetime strand) and
  // returns the significant token behind it.
  Res<Token> glue_and_peek_second();

  // Depth counters: a failure at 0, else one unit held until the guard dies.
  class DepthGuard {
   public:
    explicit DepthGuard(uint64_t* counter) : counter_(counter) {}
    DepthGuard(DepthGuard&& o) noexcept : counter_(std::exchange(o.counter_, nullptr)) {}
    DepthGuard& operator=(DepthGuard&&) = delete;
    ~DepthGuard() {
      if (counter_) ++*counter_;
    }

   private:
    uint64_t* counter_;
  };
  Res<DepthGuard> enter_query_depth();
  Res<DepthGuard> enter_object_depth();

  // Token readers.
  Res<std::string> parse_ident_token();
  Res<std::string> parse_param_token();
  Res<sql::Regex> parse_regex_token();
  Res<sql::Datetime> parse_datetime_token();
  Res<sql::Duration> parse_duration_token();
  Res<Language> parse_language_token();
  Res<std::string> parse_strand_token();
  Res<sql::Number> parse_number_token();
  Res<uint8_t> parse_u8_token();
  Res<uint16_t> parse_u16_token();
  Res<uint32_t> parse_unsigned_token();
  Res<uint64_t> parse_u64_token();
  Res<float> parse_f32_token();
  Res<double> parse_float_token();
  Res<platform::Uuid> parse_uuid_token();
  Res<std::string> parse_flexible_ident();

  // Inert data: JSON-like values, without parameters, calls or expressions.
  // Nesting is unbounded and costs heap only: the parse keeps its own stack.
  Res<sql::Value> parse_json();

  // Record ids and their keys.
  Res<sql::Thing> parse_record_id();
  Res<sql::Thing> parse_record_id_from_table(std::string table);
  // The key may be a range (`tb:1..5`, `tb:..=5`, `tb:1>..`).
  Res<sql::Thing> parse_record_id_or_range(std::string table);
  Res<sql::Id> parse_record_id_key();
  // After the opening quote of an r-prefixed string.
  Res<sql::Thing> parse_record_string(bool double_quoted);

  // Data values: literals, record ids, arrays and objects. Inside an
  // expression, array and object members are expressions themselves.
  // `expected` names what a token that starts no data value fails against.
  Res<sql::Value> parse_data_value(std::string_view expected = "a value");
  // After `[` / `{` was consumed; `open` is its span.
  Res<sql::Value> parse_array(Span open);
  Res<sql::Value> parse_object_like(Span open);
  Res<std::string> parse_object_key();

  // Kinds.
  Res<sql::Kind> parse_kind();
  Res<sql::Kind> parse_single_kind();
  Res<sql::Kind> parse_kind_member();
  Res<sql::Kind> parse_inner_kind(Span open);

  // Expressions. The operand of every infix operator binds tighter than
  // `min`; all infix operators are left-associative.
  Res<sql::Value> parse_expression(Precedence min);
  // Parses a whole expression with bare identifiers read as fields (or, for
  // _tables, as table names); the previous reading is restored either way.
  Res<sql::Value> parse_expression_fields();
  Res<sql::Value> parse_expression_tables();
  Res<sql::Value> parse_expression_entry();
  Res<sql::Operator> parse_assign_operator();
  std::optional<Precedence> infix_precedence(Token t);
  // After `..` (or `>..`) following `start`.
  Res<sql::Value> parse_range_tail(sql::Value start, bool excluded);
  // After `<|`, whose span is `open`.
  Res<sql::Operator> parse_nearest_operator(Span open);

  // Primary values: literals, parameters, idioms, calls, parentheses.
  Res<sql::Value> parse_prime();
  // Whether a raw token can begin an expression.
  [[nodiscard]] static bool token_starts_expression(TokenKind kind);
  // The idiom parts that follow a value (`.a`, `[0]`, `[WHERE ..]`, ...).
  Res<Unit> parse_idiom_parts(std::vector<sql::Part>& parts);
  // Whether the next tokens continue an idiom (`.`, `[`, `?`, `...`, arrows).
  bool continues_idiom();
  // As parse_idiom_parts, but a record id followed by a bare graph step
  // becomes an edge lookup; a finished edge value is returned.
  Res<std::optional<sql::Value>> parse_value_idiom_parts(std::vector<sql::Part>& parts);
  // A whole idiom: a field name and its parts.
  Res<sql::Idiom> parse_plain_idiom();
  // The one part after a `.` that was just consumed: a name, a method call,
  // `*`, `@`, or a braced recursion or destructuring.
  Res<sql::Part> parse_dot_part();
  // Restricted field paths: a name, dot parts and `[*]`, `[$]`, `[n]`. A
  // basic idiom names a field of a selection (ORDER, SPLIT, GROUP); a local
  // idiom names a field of a table's records and may end with `...`.
  Res<sql::Idiom> parse_basic_idiom();
  Res<sql::Idiom> parse_local_idiom();
  // After the name (and `::` path) of a call, at the `(`.
  Res<std::vector<sql::Value>> parse_call_args();
  // parse_prime without the idiom continuation, for the readers that
  // decide it themselves (statement targets); `reread` is set when a legacy
  // string read back as another value.
  Res<sql::Value> parse_prime_alone(bool* reread = nullptr);
  // Touching argument lists after a value call it, each call the callee of
  // the next: `$f(1)(2)`.
  Res<sql::Value> parse_call_suffix(sql::Value v);

  // Takes the glued value of a `Glued` token just consumed; stops the process
  // when the slot does not hold `kind` (no input reaches that).
  GluedValue take_glued(Glued kind);

 private:
  Token lex_significant();
  void rewind_after(Token start);
  SyntaxError take_lexer_error();
  template <class T>
  Res<T> unsigned_token(Lexer::CompoundLexer<T> compound);
  Res<sql::Id> parse_plus_key();
  Res<sql::Id> parse_minus_key();
  Res<sql::Thing> parse_range_end(std::string table, uint8_t beg_kind, sql::Id beg);
  Res<sql::Value> parse_object_body(Span open);
  Res<sql::Value> parse_object_from_map(sql::Object map, Span open);
  Res<sql::Value> parse_object_from_key(std::string key, sql::Object map, Span open);
  Res<sql::Value> parse_geometry_literal(std::string first_key, Span open);
  Res<sql::Kind> parse_literal_kind();
  Res<sql::Kind> parse_kind_union(sql::Kind first);
  Res<DepthGuard> enter_kind_depth();

  Res<sql::Value> parse_prefix_sign(Token sign);
  Res<sql::Value> parse_prefix_range();
  Res<sql::Operator> parse_infix_operator(Token t);
  Res<sql::Value> parse_paren_value(Span open);
  // At `{`: an object, a geometry or a block.
  Res<sql::Value> parse_brace_value();
  // At a `<` that starts no graph step: `<future> { ... }`.
  Res<sql::Value> parse_future_value(Token open);
  Res<sql::Value> parse_path_value(std::string first, Span start);
  Res<sql::Value> parse_custom_function();
  // After ML: `::name<1.2.3>(args)`.
  Res<sql::Value> parse_model();
  Res<uint32_t> parse_version_number(bool touching);
  // After FUNCTION: `(args) { source }`.
  Res<sql::Value> parse_script_function();
  Res<sql::Value> parse_member_value();
  Res<sql::Part> parse_bracket_part(Span open);
  Res<std::optional<sql::Value>> parse_idiom_loop(std::vector<sql::Part>& parts,
                                                  bool collapse_edges);
  // After `.{`, whose span is `open`.
  Res<sql::Part> parse_brace_part(Span open);
  Res<sql::Part> parse_recurse_part(Span open);
  Res<sql::Recurse> parse_recurse_bounds();
  Res<Unit> parse_recurse_options(bool& inclusive);
  // Consumes `->`, `<-` or `<->` when one follows.
  std::optional<sql::Dir> eat_graph_arrow();
  Res<sql::Graph> parse_graph(sql::Dir dir);
  // A table, or a table with a record-id range: `likes`, `likes:1..5`.
  Res<sql::GraphSubject> parse_edge_target();
  // The path loop shared by basic and local idioms.
  Res<sql::Idiom> parse_field_path(bool flatten);
  // After a `[` of a basic or local idiom, whose span is `open`.
  Res<sql::Part> parse_path_bracket(Span open);
  // After a single `|`, whose span is `bar`.
  Res<sql::Value> parse_mock_or_closure(Span bar);
  Res<sql::Value> parse_closure_body(std::vector<std::pair<std::string, sql::Kind>> params);

  // Nesting of expression operands that no depth counter covers (prefix
  // operators and casts); it keeps hostile text from exhausting the stack.
  uint32_t expression_nesting_ = 0;
  // Inside a full expression, arrays and objects hold expressions rather
  // than inert data.
  bool members_are_expressions_ = false;

  Lexer lexer_;
  GluedValue glued_value_;
  ParserSettings settings_;
  Span last_span_;
  TokenBuffer token_buffer_;
};

}  // namespace qlr::engine::syn
