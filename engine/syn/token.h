// The token vocabulary of VeldrinQL. A token is a kind and a span; it never
// carries text or a value: names wait in the lexer's name slot, errors in its
// error slot, and compound literals are read once the parser knows what it
// expects. Tag and payload orders are fixed: kinds are compared, printed and
// indexed by them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "engine/syn/span.h"

namespace qlr::engine::syn {

enum class Keyword : uint8_t {
#define QLR_KEYWORD(name, text) name,
#include "engine/syn/keywords.def"
#undef QLR_KEYWORD
};
inline constexpr unsigned kKeywordCount = 248;

enum class Algorithm : uint8_t {
  EdDSA, Es256, Es384, Es512, Hs256, Hs384, Hs512, Ps256, Ps384, Ps512, Rs256, Rs384, Rs512
};

enum class Language : uint8_t {
  Arabic, Danish, Dutch, English, Finnish, French, German, Greek, Hungarian,
  Italian, Norwegian, Portuguese, Romanian, Russian, Spanish, Swedish, Tamil, Turkish
};

enum class DistanceKind : uint8_t {
  Chebyshev, Cosine, Euclidean, Hamming, Jaccard, Manhattan, Minkowski, Pearson
};

enum class VectorType : uint8_t { F64, F32, I64, I32, I16 };

enum class TokenOperator : uint8_t {
  Not, Add, Subtract, Divide, Mult, Modulo, Or, And, LessEqual, GreaterEqual,
  Star, Power, Equal, Exact, NotEqual, AllEqual, AnyEqual, Like, NotLike, AllLike,
  AnyLike, Contains, NotContains, ContainsAll, ContainsAny, ContainsNone, Inside,
  NotInside, AllInside, AnyInside, NoneInside, Matches, Inc, Dec, Ext, Tco, Nco,
  KnnOpen, KnnClose
};

enum class Delim : uint8_t { Paren, Bracket, Brace };

enum class QuoteKind : uint8_t {
  Plain, PlainDouble, RecordId, RecordIdDouble, Uuid, UuidDouble, DateTime, DateTimeDouble
};

enum class Glued : uint8_t { Number, Duration, Strand, Datetime, Uuid };

enum class TokenTag : uint8_t {
  WhiteSpace, Keyword, Algorithm, Language, Distance, VectorType, Operator,
  OpenDelim, CloseDelim, Qoute, Parameter, Identifier, LeftChefron, RightChefron,
  Star, Question, Dollar, ArrowRight, ForwardSlash, Dot, DotDot, DotDotDot,
  SemiColon, PathSeperator, Colon, Comma, Vert, At, Eof, Digits, NaN, Glued, Invalid
};

// Two bytes: the tag and, for the tags that carry one, the payload. Kinds
// without a payload always hold 0 there, so plain equality is the kind
// equality (tag, and payload where there is one).
struct TokenKind {
  TokenTag tag = TokenTag::Invalid;
  uint8_t payload = 0;

  constexpr TokenKind() = default;
  constexpr TokenKind(TokenTag t) : tag(t) {}  // NOLINT: the payload-free kinds
  constexpr TokenKind(TokenTag t, uint8_t p) : tag(t), payload(p) {}

  static constexpr TokenKind keyword(Keyword k) { return {TokenTag::Keyword, uint8_t(k)}; }
  static constexpr TokenKind algorithm(Algorithm a) { return {TokenTag::Algorithm, uint8_t(a)}; }
  static constexpr TokenKind language(Language l) { return {TokenTag::Language, uint8_t(l)}; }
  static constexpr TokenKind distance(DistanceKind d) { return {TokenTag::Distance, uint8_t(d)}; }
  static constexpr TokenKind vector_type(VectorType v) { return {TokenTag::VectorType, uint8_t(v)}; }
  static constexpr TokenKind op(TokenOperator o) { return {TokenTag::Operator, uint8_t(o)}; }
  static constexpr TokenKind open(Delim d) { return {TokenTag::OpenDelim, uint8_t(d)}; }
  static constexpr TokenKind close(Delim d) { return {TokenTag::CloseDelim, uint8_t(d)}; }
  static constexpr TokenKind quote(QuoteKind q) { return {TokenTag::Qoute, uint8_t(q)}; }
  static constexpr TokenKind glued(Glued g) { return {TokenTag::Glued, uint8_t(g)}; }

  [[nodiscard]] constexpr Keyword as_keyword() const { return Keyword(payload); }
  [[nodiscard]] constexpr Algorithm as_algorithm() const { return Algorithm(payload); }
  [[nodiscard]] constexpr Language as_language() const { return Language(payload); }
  [[nodiscard]] constexpr DistanceKind as_distance() const { return DistanceKind(payload); }
  [[nodiscard]] constexpr VectorType as_vector_type() const { return VectorType(payload); }
  [[nodiscard]] constexpr TokenOperator as_operator() const { return TokenOperator(payload); }
  [[nodiscard]] constexpr Delim as_delim() const { return Delim(payload); }
  [[nodiscard]] constexpr QuoteKind as_quote() const { return QuoteKind(payload); }
  [[nodiscard]] constexpr Glued as_glued() const { return Glued(payload); }

  [[nodiscard]] constexpr bool is(TokenTag t) const { return tag == t; }
  [[nodiscard]] constexpr bool is_keyword(Keyword k) const { return *this == keyword(k); }
  [[nodiscard]] constexpr bool is_operator(TokenOperator o) const { return *this == op(o); }
  // Keyword, Algorithm, Language, Distance, VectorType: the reserved words,
  // which identifier positions accept with their source text as the name.
  [[nodiscard]] constexpr bool is_reserved_word() const {
    return tag >= TokenTag::Keyword && tag <= TokenTag::VectorType;
  }

  // The fixed text that error messages print between backticks.
  [[nodiscard]] std::string_view as_str() const;
  // The 30 keywords that begin a statement.
  [[nodiscard]] bool starts_statement() const;
  // Whether a token touching `..` begins the range's operand.
  [[nodiscard]] bool starts_range_operand() const;

  friend constexpr bool operator==(TokenKind, TokenKind) = default;
};

struct Token {
  TokenKind kind;
  Span span;

  [[nodiscard]] constexpr bool is(TokenTag t) const { return kind.tag == t; }
  friend constexpr bool operator==(Token, Token) = default;
};

// Display writes the kind's text; tokens add their span.
std::ostream& operator<<(std::ostream& os, TokenKind kind);
std::ostream& operator<<(std::ostream& os, Span span);
std::ostream& operator<<(std::ostream& os, Token token);

[[nodiscard]] std::string_view as_str(Keyword k);
[[nodiscard]] std::string_view as_str(TokenOperator o);
[[nodiscard]] std::string_view as_str(Algorithm a);
[[nodiscard]] std::string_view as_str(Language l);
[[nodiscard]] std::string_view as_str(DistanceKind d);
[[nodiscard]] std::string_view as_str(VectorType v);

}  // namespace qlr::engine::syn
