/*
 * Checks how patterns are built, shared, limited in size and matched. Regex::from_str turns an
 * escaped slash into a plain one, and equal sources then share one compiled pattern, also when
 * several threads ask for it first. The size limit works on an estimate taken from the pattern's
 * length, so its boundary can be tested with exact numbers.
 */
#include "engine/sql/value/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
namespace {

TEST(Regex, EscapedSlashesAreUnescapedAndCompiledPatternsShared) {
  auto a = Regex::from_str("a\\/b");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->source, "a/b");
  EXPECT_TRUE(a->is_match("xa/by"));
  auto b = Regex::from_str("a/b");
  ASSERT_TRUE(b);
  // This compares pointers: both spellings reduce to the source a/b and must yield the same
  // compiled object, not just an equivalent one.
  EXPECT_EQ(a->compiled, b->compiled);
  // Only the two-character "\/" is replaced; other escapes stay.
  EXPECT_EQ(Regex::from_str("\\d+\\.x").value().source, "\\d+\\.x");
}

// A backslash escapes the character after it: an escaped backslash before
// a slash stays, and the slash after it is a plain one.
TEST(Regex, AnEscapedBackslashIsOneUnit) {
  // In the third row, a\\\/b, the first two backslashes pair up and stay, and the third belongs to
  // the slash and is dropped. That leaves a\\/b, which needs a real backslash in the text, so a/b
  // must miss.
  struct Case {
    const char* text;
    const char* source;
    const char* matches;
    const char* misses;
  };
  const Case cases[] = {
      {R"(a\\/b)", R"(a\\/b)", R"(a\/b)", "a/b"},
      {R"(\\/)", R"(\\/)", R"(\/)", "/"},
      {R"(a\\\/b)", R"(a\\/b)", R"(a\/b)", "a/b"},
      {R"(x\\\\/y)", R"(x\\\\/y)", R"(x\\/y)", R"(x\/y)"},
      {R"([\\/]+)", R"([\\/]+)", R"(\)", "a"},
      {R"(^\\/$)", R"(^\\/$)", R"(\/)", "/"},
      {R"(a\/b)", "a/b", "a/b", R"(a\/b)"},
      {R"(\d\/)", R"(\d/)", "1/", R"(\d/)"},
  };
  for (const Case& c : cases) {
    auto r = Regex::from_str(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->source, c.source) << c.text;
    EXPECT_TRUE(r->is_match(c.matches)) << c.text;
    EXPECT_FALSE(r->is_match(c.misses)) << c.text;
  }
}

TEST(Regex, Refusals) {
  // The explicit length 3 keeps the NUL and the b in the view; without it the view would stop
  // after the a.
  EXPECT_EQ(Regex::from_str(std::string_view("a\0b", 3)).error(), "regex contained NUL byte");
  EXPECT_EQ(Regex::from_source(std::string_view("a\0b", 3)).error(), "regex contained NUL byte");
  // A failed pattern is not cached: it fails again, the same way.
  auto first = Regex::from_str("(ab");
  ASSERT_FALSE(first);
  EXPECT_FALSE(first.error().empty());
  auto again = Regex::from_str("(ab");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  // Above the default limit of 10 MiB.
  // Above the default limit of 10 MiB, at 1 KiB per pattern byte; the
  // longest admitted pattern compiles.
  EXPECT_EQ(Regex::from_str(std::string(10241, 'a')).error(), "Compiled regex exceeds size limit of 10485760 bytes.");
  // 10240 bytes at 1024 each is 10485760, exactly the limit, so the limit itself is still allowed.
  EXPECT_TRUE(Regex::from_str(std::string(10240, 'a')));
}

TEST(Regex, SizeLimitBoundary) {
  EXPECT_EQ(regex_compiled_size(""), 0u);
  EXPECT_EQ(regex_compiled_size("abc"), 3072u);
  // 10 bytes count as 10240 and fit; 11 count as 11264 and do not. A limit of 0 still admits the
  // empty pattern, whose size is 0.
  EXPECT_TRUE(check_regex_size(std::string(10, 'a'), 10240));
  EXPECT_EQ(check_regex_size(std::string(11, 'a'), 10240).error(), "Compiled regex exceeds size limit of 10240 bytes.");
  EXPECT_EQ(check_regex_size("a", 0).error(), "Compiled regex exceeds size limit of 0 bytes.");
  EXPECT_TRUE(check_regex_size("", 0));
}

TEST(Regex, MatchingLongTextsAndNestedRepetitionsStaysBounded) {
  const std::string long_text(1 << 20, 'a');
  // The star runs over 1048576 characters, so a matcher that recursed once per character could
  // exhaust the stack here.
  EXPECT_TRUE(Regex::from_str("a*$").value().is_match(long_text));
  // The closing b rules out a match, and 40 letters can be split among the nested repeats in 2^39
  // ways. Plain backtracking would try them all.
  EXPECT_FALSE(Regex::from_str("^(a+)+$").value().is_match(std::string(40, 'a') + "b"));
  EXPECT_TRUE(Regex::from_str("^(a+)+$").value().is_match(std::string(40, 'a')));
  // Back-references are kept.
  auto backref = Regex::from_str("^(ab)\\1$");
  ASSERT_TRUE(backref) << backref.error();
  EXPECT_TRUE(backref->is_match("abab"));
  EXPECT_FALSE(backref->is_match("abba"));
  EXPECT_TRUE(Regex::from_str("(?=a)a\\b").value().is_match("xa"));
}

TEST(Regex, CompileFailureBecomesInvalidRegex) {
  // The detail is wrapped in quotes, and quotes inside it are escaped.
  const EngineError e = invalid_regex("Unexpected \"end\"");
  EXPECT_TRUE(e.is(ErrorCode::InvalidRegex));
  EXPECT_EQ(e.message(), "Invalid regular expression: \"Unexpected \\\"end\\\"\"");
}

TEST(Regex, ConcurrentFirstUsersShareOneCompilation) {
  // No other test here uses this pattern. Had one cached it earlier, the threads would test only
  // the lookup.
  const std::string pattern = "^concurrent-[0-9]{3}$";
  std::vector<std::shared_ptr<const CompiledRegex>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own slot and the vector is never resized, so no lock is needed.
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { got[i] = Regex::from_str(pattern).value().compiled; });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // Equal pointers would also be seen if all eight were null, so a real match is checked too.
  EXPECT_TRUE((Regex{pattern, got[0]}.is_match("concurrent-123")));
}

}  // namespace
}  // namespace qlr::engine::sql
