/*
 * Pins down the small value types that the lexer hands to the parser: token kinds with their
 * printed names, the keyword lookup and source spans. A kind is a tag with an optional payload,
 * and both take part in printing and in equality. The lookup maps a word to such a kind, which may
 * be a keyword, a language, an algorithm, a distance or a vector type, so one table decides
 * between them all.
 */
#include "engine/syn/token.h"

#include <gtest/gtest.h>

#include "engine/syn/keyword_table.h"

namespace qlr::engine::syn {
namespace {

TEST(TokenKind, PrintsCanonicalTexts) {
  struct Case {
    TokenKind kind;
    std::string_view text;
  };
  // These texts end up in error messages, so they are a contract. Glued numbers and plain digits
  // both print "a number", and two different keywords print "fn": a text does not always lead back
  // to one kind.
  const Case cases[] = {
      {TokenKind::keyword(Keyword::Select), "SELECT"},
      {TokenKind::keyword(Keyword::False), "false"},
      {TokenKind::keyword(Keyword::Fn), "fn"},
      {TokenKind::keyword(Keyword::FN), "fn"},
      {TokenKind::keyword(Keyword::ML), "ml"},
      {TokenKind::keyword(Keyword::Trace), "TRACE"},
      {TokenKind::quote(QuoteKind::UuidDouble), "a uuid"},
      {TokenKind::quote(QuoteKind::RecordId), "a record-id strand"},
      {TokenKind::quote(QuoteKind::Plain), "a strand"},
      {TokenKind::glued(Glued::Number), "a number"},
      {TokenKind(TokenTag::Digits), "a number"},
      {TokenKind::glued(Glued::Duration), "a duration"},
      {TokenKind::op(TokenOperator::Ext), "+?="},
      {TokenKind::op(TokenOperator::ContainsAll), "⊇"},
      {TokenKind::op(TokenOperator::KnnClose), "|>"},
      {TokenKind::close(Delim::Bracket), "]"},
      {TokenKind::algorithm(Algorithm::EdDSA), "EDDSA"},
      {TokenKind::language(Language::Norwegian), "NORWEGIAN"},
      {TokenKind::distance(DistanceKind::Pearson), "PEARSON"},
      {TokenKind::vector_type(VectorType::I16), "I16"},
      {TokenKind(TokenTag::PathSeperator), "::"},
      {TokenKind(TokenTag::Eof), "Eof"},
      {TokenKind(TokenTag::NaN), "NaN"},
      {TokenKind(TokenTag::Identifier), "an identifier"},
      {TokenKind(TokenTag::Parameter), "a parameter"},
      {TokenKind(TokenTag::WhiteSpace), "whitespace"},
      {TokenKind(TokenTag::Invalid), "Invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind.as_str(), c.text) << c.text;
}

TEST(TokenKind, EqualityComparesPayloads) {
  EXPECT_EQ(TokenKind::open(Delim::Paren), TokenKind::open(Delim::Paren));
  EXPECT_NE(TokenKind::open(Delim::Paren), TokenKind::close(Delim::Paren));
  // Same tag, different payload: comparing the tags alone would call these two equal.
  EXPECT_NE(TokenKind::open(Delim::Paren), TokenKind::open(Delim::Brace));
  // Holds the token to 12 bytes. A new field or a wider payload shows up here first.
  EXPECT_EQ(sizeof(Token), 12u);
}

TEST(KeywordTable, MatchesWordsWithoutCase) {
  struct Case {
    std::string_view word;
    TokenKind kind;
  };
  // Several words may lead to one kind, as ASC and Ascending do. Words sharing a beginning must
  // stay apart: "no" is a keyword and "nor" a language, "es" a language and "es256" an algorithm.
  const Case cases[] = {
      {"ASC", TokenKind::keyword(Keyword::Ascending)},
      {"asc", TokenKind::keyword(Keyword::Ascending)},
      {"Ascending", TokenKind::keyword(Keyword::Ascending)},
      {"SeLeCt", TokenKind::keyword(Keyword::Select)},
      {"doc_ids_cache", TokenKind::keyword(Keyword::DocIdsCache)},
      {"TRUE", TokenKind::keyword(Keyword::True)},
      {"fn", TokenKind::keyword(Keyword::Fn)},
      {"ML", TokenKind::keyword(Keyword::ML)},
      {"kv", TokenKind::keyword(Keyword::Root)},
      {"schemaful", TokenKind::keyword(Keyword::Schemafull)},
      {"no", TokenKind::keyword(Keyword::No)},
      {"nor", TokenKind::language(Language::Norwegian)},
      {"en", TokenKind::language(Language::English)},
      {"Es256", TokenKind::algorithm(Algorithm::Es256)},
      {"es", TokenKind::language(Language::Spanish)},
      {"cosine", TokenKind::distance(DistanceKind::Cosine)},
      {"f32", TokenKind::vector_type(VectorType::F32)},
  };
  for (const auto& c : cases) {
    auto k = lookup_keyword(c.word);
    ASSERT_TRUE(k.has_value()) << c.word;
    EXPECT_EQ(*k, c.kind) << c.word;
  }
  // A match must take the whole word, so "selects" and "select_" miss although they begin with a
  // keyword. "nan" misses too, its token having a tag of its own outside this table.
  for (std::string_view miss : {"selects", "nan", "", "FN2", "select_", "ÉN"})
    EXPECT_FALSE(lookup_keyword(miss).has_value()) << miss;
}

TEST(KeywordTable, EveryKeywordButTheSecondFnHasItsWord) {
  // The cast relies on keywords being numbered from 0 to kKeywordCount - 1 without gaps.
  for (unsigned i = 0; i < kKeywordCount; ++i) {
    auto k = static_cast<Keyword>(i);
    // Its text leads to the other fn, so looking it up cannot return it.
    if (k == Keyword::FN) continue;
    auto found = lookup_keyword(as_str(k));
    ASSERT_TRUE(found.has_value()) << as_str(k);
    // 225 and 242 share the text "fn"; the word leads to 225.
    EXPECT_EQ(*found, TokenKind::keyword(k)) << as_str(k);
  }
}

TEST(Span, Covering) {
  // The result runs from the smaller start to the larger end, gap included: 10..12 and 4..7 give
  // 4..12, which is offset 4 and length 8.
  EXPECT_EQ((Span{10, 2}.covering(Span{4, 3})), (Span{4, 8}));
  EXPECT_EQ((Span{4, 3}.covering(Span{4, 3})), (Span{4, 3}));
  // Following means touching: 0 + 3 is exactly where the next span starts. One byte further, as in
  // the line below, is no longer enough.
  EXPECT_TRUE((Span{0, 3}.is_followed_by(Span{3, 1})));
  EXPECT_FALSE((Span{0, 3}.is_followed_by(Span{4, 1})));
}

}  // namespace
}  // namespace qlr::engine::syn
