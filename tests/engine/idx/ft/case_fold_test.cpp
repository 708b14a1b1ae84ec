// The direct ASCII case folding of the lowercase, uppercase and snowball
// filters, and the tokenizer's ASCII class table, against the ICU answers
// they stand in for.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/idx/ft/analyzer.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::idx::ft {
namespace {

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
    out.push_back(' ');
  }
  return out;
}

void expect_same_as_icu(std::string_view w) {
  EXPECT_EQ(lower_text(w), lower_icu(w)) << hex(w);
  EXPECT_EQ(upper_text(w), upper_icu(w)) << hex(w);
}

TEST(CaseFold, EveryAsciiByteAndPair) {
  for (int a = 0; a < 128; ++a) {
    expect_same_as_icu(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 128; ++b) expect_same_as_icu(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
}

// Words where one non-ASCII byte must send the whole word through ICU.
TEST(CaseFold, MixedWordsTable) {
  const char* cases[] = {
      "",
      "Hello",
      "HELLO world",
      "A\xC3\x89"
      "B",                                   // AÉB
      "Stra\xC3\x9F"
      "e",                                   // Straße: upper grows to SS
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",    // ΟΔΟΣ: final sigma by context
      "\xCE\xA3"
      "A",                                   // ΣA
      "I\xCC\x87",                           // I + combining dot above
      "\xC4\xB0stanbul",                     // İstanbul: lower adds a combining dot
      "\xC4\xB1"
      "I",                                   // ıI
      "e\xCC\x81"
      "E",                                   // e + combining acute
      "\xEF\xAC\x81"
      "x",                                   // ﬁ ligature: upper splits it
      "\xC7\x85"
      "a",                                   // ǅ titlecase digraph
      "\xC5\xBF",                            // long s
      "K\xE2\x84\xAA",                       // K + Kelvin sign
      "AB\xFF"
      "CD",                                  // invalid byte
      "AB\xC3",                              // truncated sequence
      "\x80"
      "A",                                   // lone continuation byte
      "\xF0\x9F\x98\x80"
      "Ok",                                  // emoji
  };
  for (const char* c : cases) expect_same_as_icu(c);
  // A non-ASCII word the ASCII rule would get wrong: it really is ICU's answer.
  EXPECT_EQ(lower_text("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(upper_text("Stra\xC3\x9F"
                       "e"),
            "STRASSE");
}

TEST(CaseFold, RandomStrings) {
  const std::vector<std::string> pieces = {
      "A", "Z", "a", "z", "M", "q", "@", "[", "`", "{", "0", "9", " ", "\t", std::string(1, '\0'), "\x7F",
      "\xC3\xA9", "\xC3\x89", "\xC3\x9F", "\xCE\xA3", "\xCF\x82", "\xCF\x83", "\xC4\xB0", "\xC4\xB1", "\xCC\x81",
      "\xCC\x87", "\xEF\xAC\x81", "\xC7\x85", "\xD0\x96", "\xE2\x84\xAA", "\xFF", "\xC3", "\x80", "\xE2\x82",
  };
  std::mt19937 rng(20261217);
  for (int round = 0; round < 20000; ++round) {
    std::string w;
    size_t n = rng() % 12;
    bool ascii_only = round % 2 == 0;  // half the words stay on the fast path
    for (size_t i = 0; i < n; ++i) {
      if (ascii_only) w.push_back(static_cast<char>(rng() % 128));
      else w += pieces[rng() % pieces.size()];
    }
    expect_same_as_icu(w);
  }
}

// Through the filters: the terms, which ones are new, their lengths in
// characters and their spans, against terms mapped by ICU.
TEST(CaseFold, FiltersAgreeWithIcu) {
  using K = sql::Filter::Kind;
  struct Case {
    K kind;
    std::string (*oracle)(std::string_view);
  } kinds[] = {{K::Lowercase, lower_icu}, {K::Uppercase, upper_icu}};
  const std::string text =
      "Hello HELLO hello h3LLo Stra\xC3\x9F"
      "e \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xC4\xB0stanbul caf\xC3\xA9 CAF\xC3\x89 \xEF\xAC\x81x 42 a-B";
  auto chars = [](std::string_view s) {
    uint32_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const auto& k : kinds) {
    auto def = std::make_shared<sql::DefineAnalyzerStatement>();
    def->name = "a";
    def->tokenizers = std::vector<sql::Tokenizer>{sql::Tokenizer::Blank};
    def->filters = std::vector<sql::Filter>{sql::Filter::simple(k.kind)};
    auto az = Analyzer::make(def, {});
    ASSERT_TRUE(az.has_value());
    Tokens in = tokenize({sql::Tokenizer::Blank}, text);
    auto out = (*az)->apply_filters(in, FilteringStage::Indexing);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->tokens.size(), in.tokens.size());
    for (size_t i = 0; i < in.tokens.size(); ++i) {
      std::string w(*in.term(in.tokens[i]));
      std::string want = k.oracle(w);
      const Token& t = out->tokens[i];
      EXPECT_EQ(*out->term(t), want) << w;
      EXPECT_EQ(t.has_owned(), want != w) << w;
      EXPECT_EQ(t.len, chars(want)) << w;
      const Token& o = in.tokens[i];
      EXPECT_EQ(std::tie(t.byte_start, t.byte_end, t.char_start, t.char_end, t.gen_start),
                std::tie(o.byte_start, o.byte_end, o.char_start, o.char_end, o.gen_start))
          << w;
    }
  }
}

TEST(CaseFold, CharClassTableAgreesWithIcu) {
  for (char32_t c = 0; c < 0x300; ++c) EXPECT_EQ(char_class(c), char_class_icu(c)) << static_cast<uint32_t>(c);
}

}  // namespace
}  // namespace qlr::engine::idx::ft
