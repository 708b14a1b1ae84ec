#include "engine/sql/value/text_diff.h"

#include <gtest/gtest.h>

#include "engine/sql/text/patch_text.h"

namespace qlr::engine::sql {
namespace {

constexpr DiffOp D = DiffOp::Delete;
constexpr DiffOp E = DiffOp::Equal;
constexpr DiffOp I = DiffOp::Insert;

using Diffs = std::vector<TextDiff>;

std::string show(const Diffs& ds) {
  std::string out;
  for (const auto& d : ds) out += (d.op == D ? "-" : d.op == I ? "+" : "=") + chars_to_utf8(d.text) + "|";
  return out;
}

TEST(TextDiff, CharacterDiffs) {
  struct Case {
    std::u32string a, b;
    Diffs want;
  };
  const Case cases[] = {
      {U"", U"", {}},
      {U"abc", U"abc", {{E, U"abc"}}},
      {U"abc", U"ab123c", {{E, U"ab"}, {I, U"123"}, {E, U"c"}}},
      {U"a123b456c", U"abc", {{E, U"a"}, {D, U"123"}, {E, U"b"}, {D, U"456"}, {E, U"c"}}},
      {U"a", U"b", {{D, U"a"}, {I, U"b"}}},
      {U"Apples are a fruit.", U"Bananas are also fruit.",
       {{D, U"Apple"}, {I, U"Banana"}, {E, U"s are a"}, {I, U"lso"}, {E, U" fruit."}}},
      {U"ax\t", std::u32string(U"\u0680x") + char32_t{0},
       {{D, U"a"}, {I, U"\u0680"}, {E, U"x"}, {D, U"\t"}, {I, std::u32string(1, 0)}}},
      {U"1ayb2", U"abxab", {{D, U"1"}, {E, U"a"}, {D, U"y"}, {E, U"b"}, {D, U"2"}, {I, U"xab"}}},
      {U"abcy", U"xaxcxabc", {{I, U"xaxcx"}, {E, U"abc"}, {D, U"y"}}},
      {U"ABCDa=bcd=efghijklmnopqrsEFGHIJKLMNOefg", U"a-bcd-efghijklmnopqrs",
       {{D, U"ABCD"}, {E, U"a"}, {D, U"="}, {I, U"-"}, {E, U"bcd"}, {D, U"="}, {I, U"-"}, {E, U"efghijklmnopqrs"},
        {D, U"EFGHIJKLMNOefg"}}},
      {U"a [[Pennsylvania]] and [[New", U" and [[Pennsylvania]]",
       {{I, U" "}, {E, U"a"}, {I, U"nd"}, {E, U" [[Pennsylvania]]"}, {D, U" and [[New"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(chars_to_utf8(c.a) + " -> " + chars_to_utf8(c.b));
    EXPECT_EQ(show(diff_texts(c.a, c.b, false)), show(c.want));
  }
}

TEST(TextDiff, SemanticCleanup) {
  struct Case {
    Diffs in, want;
  };
  const Case cases[] = {
      // Nothing to fold.
      {{{D, U"ab"}, {I, U"cd"}, {E, U"12"}, {D, U"e"}}, {{D, U"ab"}, {I, U"cd"}, {E, U"12"}, {D, U"e"}}},
      {{{D, U"a"}, {E, U"b"}, {D, U"c"}}, {{D, U"abc"}, {I, U"b"}}},
      // Folding one equality exposes the one before it.
      {{{D, U"ab"}, {E, U"cd"}, {D, U"e"}, {E, U"f"}, {I, U"g"}}, {{D, U"abcdef"}, {I, U"cdfg"}}},
      // Edits slide to word boundaries.
      {{{E, U"The c"}, {D, U"ow and the c"}, {E, U"at."}}, {{E, U"The "}, {D, U"cow and the "}, {E, U"cat."}}},
      // Overlaps in both directions become equalities.
      {{{D, U"abcxxx"}, {I, U"xxxdef"}}, {{D, U"abc"}, {E, U"xxx"}, {I, U"def"}}},
      {{{D, U"xxxabc"}, {I, U"defxxx"}}, {{I, U"def"}, {E, U"xxx"}, {D, U"abc"}}},
      {{{D, U"abcd1212"}, {I, U"1212efghi"}, {E, U"----"}, {D, U"A3"}, {I, U"3BC"}},
       {{D, U"abcd"}, {E, U"1212"}, {I, U"efghi"}, {E, U"----"}, {D, U"A"}, {E, U"3"}, {I, U"BC"}}},
  };
  for (const auto& c : cases) {
    Diffs ds = c.in;
    cleanup_semantic(ds);
    EXPECT_EQ(show(ds), show(c.want)) << show(c.in);
  }
}

TEST(TextDiff, PatchTexts) {
  struct Case {
    std::string a, b, want;
  };
  const Case cases[] = {
      {"abc", "abc", ""},
      {"abc", "abd", "@@ -1,3 +1,3 @@\n ab\n-c\n+d\n"},
      {"", "abc", "@@ -0,0 +1,3 @@\n+abc\n"},
      {"abc", "", "@@ -1,3 +0,0 @@\n-abc\n"},
      // Positions and lengths count characters; the bytes are escaped.
      {"caf\xC3\xA9", "cafe", "@@ -1,4 +1,4 @@\n caf\n-%C3%A9\n+e\n"},
      {"`1234567890-=[]\\;',./", "~!@#$%^&*()_+{}|:\"<>?",
       "@@ -1,21 +1,21 @@\n-%601234567890-=%5B%5D%5C;',./\n+~!@#$%25%5E&*()_+%7B%7D%7C:%22%3C%3E?\n"},
      {"a b\nc", "a b\nd", "@@ -1,5 +1,5 @@\n a b%0A\n-c\n+d\n"},
      // "c" alone is not unique, so the context grows until the hunk is.
      {"abcabcabc", "abcabXabc", "@@ -1,9 +1,9 @@\n abcab\n-c\n+X\n abc\n"},
      // In a text that repeats itself the context grows up to 24 characters
      // of pattern, then takes one more margin: 16 on each side.
      {std::string(60, 'x'), std::string(30, 'x') + "y" + std::string(29, 'x'),
       "@@ -15,33 +15,33 @@\n " + std::string(16, 'x') + "\n-x\n+y\n " + std::string(16, 'x') + "\n"},
      // An equality of eight characters or more separates hunks; the second
      // is placed in the text as the first left it.
      {"abcdefghijklmnopqrstuvwxyz", "abcDefghijklmnopqrstuvwXyz",
       "@@ -1,8 +1,8 @@\n abc\n-d\n+D\n efgh\n@@ -20,7 +20,7 @@\n tuvw\n-x\n+X\n yz\n"},
      {"The quick brown fox jumps over the lazy dog.", "That quick brown fox jumped over a lazy dog.",
       "@@ -1,11 +1,12 @@\n Th\n-e\n+at\n  quick b\n@@ -22,18 +22,17 @@\n jump\n-s\n+ed\n  over \n-the\n+a\n  laz\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " -> " + c.b);
    const std::string patch = make_text_patch(c.a, c.b);
    EXPECT_EQ(patch, c.want);
    auto applied = apply_text_patch(c.a, patch);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, c.b);
  }
}

// Where every line differs, the line-level pass must end where the
// character diff does.
TEST(TextDiff, LineModeAgreesWithCharacterMode) {
  std::u32string digits, letters, digit_lines, letter_lines;
  for (int i = 0; i < 13; ++i) {
    digits += U"1234567890";
    letters += U"abcdefghij";
    digit_lines += U"1234567890\n";
    letter_lines += U"abcdefghij\n";
  }
  EXPECT_EQ(show(diff_texts(digit_lines, letter_lines, true)), show(diff_texts(digit_lines, letter_lines, false)));
  EXPECT_EQ(show(diff_texts(digits, letters, true)), show(diff_texts(digits, letters, false)));
}

// Long texts go through the line-level pass first; whatever the route, the
// patch must turn the old text into the new one.
TEST(TextDiff, LongTextsRoundTrip) {
  std::string lines_a, lines_b;
  for (int i = 0; i < 60; ++i) {
    lines_a += "line " + std::to_string(i) + " of the first text\n";
    lines_b += (i % 7 == 3 ? "changed " : "line ") + std::to_string(i) + (i % 11 == 5 ? " extra" : "") +
               " of the first text\n";
  }
  std::string rep_a(300, 'x'), rep_b(300, 'x');
  rep_b[150] = 'y';
  rep_b.insert(10, "zz");
  const std::pair<std::string, std::string> cases[] = {
      {lines_a, lines_b},
      {lines_a, lines_a.substr(0, 700) + "inserted\n\n" + lines_a.substr(700)},
      {lines_a, ""},
      {rep_a, rep_b},
      {"\xC3\xA9t\xC3\xA9 " + lines_a, "\xC3\xA9t\xC3\xA0 " + lines_b},
  };
  for (const auto& [a, b] : cases) {
    const std::string patch = make_text_patch(a, b);
    auto applied = apply_text_patch(a, patch);
    ASSERT_TRUE(applied) << patch;
    EXPECT_EQ(*applied, b) << patch;
  }
}

}  // namespace
}  // namespace qlr::engine::sql
