#include "engine/sql/value/fuzzy_matcher.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

TEST(FuzzyMatcher, FindsThePatternInOrderIgnoringCase) {
  const auto& m = fuzzy_matcher();
  EXPECT_EQ(&m, &fuzzy_matcher());
  struct Case {
    const char* text;
    const char* pattern;
    bool found;
  };
  for (auto c : {Case{"hello world", "hlwd", true}, Case{"Hello World", "hw", true}, Case{"hello", "HELLO", true},
                 Case{"hello", "hello!", false}, Case{"abc", "acb", false}, Case{"", "a", false},
                 Case{"anything", "", true}, Case{"café", "fé", true}, Case{"CAFÉ", "é", true}, Case{"ŒUVRE", "œu", true}, Case{"ΑΘΗΝΑ", "θη", true}, Case{"МОСКВА", "мос", true},
                 Case{"Ÿ", "ÿ", true}, Case{"Ł", "ł", true}, Case{"×", "÷", false},
                 // "é" is C3 A9; "è" and "©" hold C3 and A9 in order, bytewise.
                 Case{"è©", "é", false}, Case{"a\xFF" "b", "\xFF", true},
                 // Overlong forms are stray bytes, not the characters they spell.
                 Case{"\xC0\xAF", "/", false}, Case{"\xE0\x80\xAF", "/", false}, Case{"\xC1\x81", "a", false},
                 Case{"x\xC0\xAFy", "\xC0\xAF", true}})
    EXPECT_EQ(m.score(c.text, c.pattern).has_value(), c.found) << c.text << " ~ " << c.pattern;
  EXPECT_EQ(m.score("anything", ""), 0);
}

TEST(FuzzyMatcher, ScoresRunsAndWordStartsAboveScatteredMatches) {
  const auto& m = fuzzy_matcher();
  auto s = [&](const char* text, const char* pattern) { return m.score(text, pattern).value(); };
  EXPECT_GT(s("foobar", "foo"), s("fxoxo", "foo"));        // a run beats gaps
  EXPECT_GT(s("foo bar", "fb"), s("afoobr", "fb"));        // word starts
  EXPECT_GT(s("fooBar", "fb"), s("foobar", "fb"));         // a camel hump
  EXPECT_GT(s("ab", "ab"), s("a_____b", "ab"));            // longer gaps cost more
  // The best placement wins, not the first one found.
  EXPECT_EQ(s("xab ab", "ab"), s("ab", "ab"));
}

}  // namespace
}  // namespace qlr::engine::sql
