/*
 * Gives token kinds their display text and answers two grammar questions about them.
 * TokenKind::as_str switches on the tag, then uses the payload as an index into that tag's texts,
 * or the tag itself for kinds without a payload; the stream operators print the result. Lookup is
 * by position, so each table must list its texts in the order of its enum in token.h.
 */
#include "engine/syn/token.h"

#include <array>
#include <ostream>

namespace qlr::engine::syn {
namespace {

// The Keyword enum expands the same keywords.def, so both lists share one order. More entries than
// kKeywordCount fail to compile; fewer leave empty texts at the end.
constexpr std::array<std::string_view, kKeywordCount> kKeywordTexts{{
#define QLR_KEYWORD(name, text) text,
#include "engine/syn/keywords.def"
#undef QLR_KEYWORD
}};

// Inc is number 32 and reads "+=" here. An operator inserted only in the enum shifts the later
// texts with no compile error.
constexpr std::array<std::string_view, 39> kOperatorTexts{{
    "!", "+", "-", "÷", "×", "%", "||", "&&", "<=", ">=", "*", "**", "=", "==",
    "!=", "*=", "?=", "~", "!~", "*~", "?~", "∋", "∌", "⊇", "⊃", "⊅", "∈", "∉",
    "⊆", "⊂", "⊄", "@@", "+=", "-=", "+?=", "?:", "??", "<|", "|>"}};

constexpr std::array<std::string_view, 13> kAlgorithmTexts{{
    "EDDSA", "ES256", "ES384", "ES512", "HS256", "HS384", "HS512", "PS256", "PS384",
    "PS512", "RS256", "RS384", "RS512"}};

constexpr std::array<std::string_view, 18> kLanguageTexts{{
    "ARABIC", "DANISH", "DUTCH", "ENGLISH", "FINNISH", "FRENCH", "GERMAN", "GREEK",
    "HUNGARIAN", "ITALIAN", "NORWEGIAN", "PORTUGUESE", "ROMANIAN", "RUSSIAN", "SPANISH",
    "SWEDISH", "TAMIL", "TURKISH"}};

constexpr std::array<std::string_view, 8> kDistanceTexts{{
    "CHEBYSHEV", "COSINE", "EUCLIDEAN", "HAMMING", "JACCARD", "MANHATTAN", "MINKOWSKI",
    "PEARSON"}};

constexpr std::array<std::string_view, 5> kVectorTexts{{"F64", "F32", "I64", "I32", "I16"}};

// Indexed by tag; the payload kinds are answered before this table is read.
constexpr std::array<std::string_view, 33> kTagTexts{{
    "whitespace", "", "", "", "", "", "", "", "", "",
    "a parameter", "an identifier", "<", ">", "*", "?", "$", "->", "/", ".", "..", "...",
    ";", "::", ":", ",", "|", "@", "Eof", "a number", "NaN", "", "Invalid"}};

template <size_t N>
std::string_view pick(const std::array<std::string_view, N>& texts, uint8_t index) {
  // A TokenKind can be built with any payload byte, so the bound is tested here: VectorType
  // payload 5 is past its five entries and gives "Invalid".
  return index < N ? texts[index] : std::string_view("Invalid");
}

}  // namespace

std::string_view as_str(Keyword k) { return pick(kKeywordTexts, uint8_t(k)); }
std::string_view as_str(TokenOperator o) { return pick(kOperatorTexts, uint8_t(o)); }
std::string_view as_str(Algorithm a) { return pick(kAlgorithmTexts, uint8_t(a)); }
std::string_view as_str(Language l) { return pick(kLanguageTexts, uint8_t(l)); }
std::string_view as_str(DistanceKind d) { return pick(kDistanceTexts, uint8_t(d)); }
std::string_view as_str(VectorType v) { return pick(kVectorTexts, uint8_t(v)); }

std::string_view TokenKind::as_str() const {
  switch (tag) {
    // The syn:: qualifier is needed: inside this member, plain as_str finds the member and hides
    // the free overloads.
    case TokenTag::Keyword: return syn::as_str(as_keyword());
    case TokenTag::Algorithm: return syn::as_str(as_algorithm());
    case TokenTag::Language: return syn::as_str(as_language());
    case TokenTag::Distance: return syn::as_str(as_distance());
    case TokenTag::VectorType: return syn::as_str(as_vector_type());
    case TokenTag::Operator: return syn::as_str(as_operator());
    // The array is a temporary, but the returned view points at a string literal, which lives as
    // long as the program. Payload 1 gives "[".
    case TokenTag::OpenDelim: return pick(std::array<std::string_view, 3>{"(", "[", "{"}, payload);
    case TokenTag::CloseDelim: return pick(std::array<std::string_view, 3>{")", "]", "}"}, payload);
    case TokenTag::Qoute:
      switch (as_quote()) {
        case QuoteKind::Plain:
        case QuoteKind::PlainDouble: return "a strand";
        case QuoteKind::RecordId:
        case QuoteKind::RecordIdDouble: return "a record-id strand";
        case QuoteKind::Uuid:
        case QuoteKind::UuidDouble: return "a uuid";
        case QuoteKind::DateTime:
        case QuoteKind::DateTimeDouble: return "a datetime";
      }
      // Reached only for a payload above 7, since the eight quote kinds have all returned by now.
      return "Invalid";
    case TokenTag::Glued:
      return pick(std::array<std::string_view, 5>{"a number", "a duration", "a strand",
                                                  "a datetime", "a uuid"},
                  payload);
    // The tag is the index here: Parameter is 10 and gives "a parameter".
    default: return pick(kTagTexts, uint8_t(tag));
  }
}

std::ostream& operator<<(std::ostream& os, TokenKind kind) { return os << kind.as_str(); }
std::ostream& operator<<(std::ostream& os, Span span) {
  return os << "[" << span.offset << "+" << span.len << "]";
}
// Kind and span are joined without a space, and the span shows offset and length, not an end: a
// semicolon at offset 7 prints ;[7+1].
std::ostream& operator<<(std::ostream& os, Token token) { return os << token.kind << token.span; }

bool TokenKind::starts_statement() const {
  // Other tags reuse the same payload numbers, so without this test an operator or delimiter would
  // be read as an unrelated keyword.
  if (tag != TokenTag::Keyword) return false;
  switch (as_keyword()) {
    case Keyword::Access: case Keyword::Alter: case Keyword::Analyze: case Keyword::Begin:
    case Keyword::Break: case Keyword::Cancel: case Keyword::Commit: case Keyword::Continue:
    case Keyword::Create: case Keyword::Define: case Keyword::Delete: case Keyword::For:
    case Keyword::Info: case Keyword::Insert: case Keyword::If: case Keyword::Kill:
    case Keyword::Let: case Keyword::Live: case Keyword::Option: case Keyword::Rebuild:
    case Keyword::Relate: case Keyword::Remove: case Keyword::Return: case Keyword::Select:
    case Keyword::Show: case Keyword::Sleep: case Keyword::Throw: case Keyword::Update:
    case Keyword::Upsert: case Keyword::Use:
      return true;
    default:
      return false;
  }
}

bool TokenKind::starts_range_operand() const {
  switch (tag) {
    case TokenTag::Keyword: case TokenTag::Algorithm: case TokenTag::Language:
    case TokenTag::Distance: case TokenTag::VectorType: case TokenTag::Qoute:
    case TokenTag::Parameter: case TokenTag::Identifier: case TokenTag::LeftChefron:
    case TokenTag::ArrowRight: case TokenTag::ForwardSlash: case TokenTag::DotDot:
    case TokenTag::Vert: case TokenTag::Digits: case TokenTag::NaN: case TokenTag::Glued:
      return true;
    case TokenTag::Operator:
      // Among the Operator kinds just "+", "-" and "||" begin an operand; "=" after ".." does not.
      return is_operator(TokenOperator::Add) || is_operator(TokenOperator::Subtract) ||
             is_operator(TokenOperator::Or);
    case TokenTag::OpenDelim:
      // "[" is left out, so "..(" and "..{" begin an operand but "..[" does not.
      return as_delim() == Delim::Paren || as_delim() == Delim::Brace;
    default:
      return false;
  }
}

}  // namespace qlr::engine::syn
