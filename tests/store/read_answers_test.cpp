// Kept read answers: served only under the generation they were read at,
// refused when older than what is kept, emptied by a newer one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/read_answers.h"

namespace qlr::store::test {
namespace {

std::vector<ports::Hit> some_hits(std::size_t n) {
  std::vector<ports::Hit> hits;
  for (std::size_t i = 0; i < n; ++i) hits.push_back({model::NodeId::create(), static_cast<float>(i)});
  return hits;
}

TEST(ReadAnswers, ServedOnlyUnderTheGenerationTheyWereReadAt) {
  struct Step {
    const char* what;
    bool write;                        // note_write before the step
    std::optional<std::uint64_t> keep;  // keep "t" = 7 and rows = 7 under generation - *keep
    std::optional<std::uint64_t> seen;  // what the current generation serves for "t" and rows
  };
  const Step steps[] = {
      {"nothing kept yet", false, std::nullopt, std::nullopt},
      {"kept now, served now", false, 0, 7},
      {"a write stops it", true, std::nullopt, std::nullopt},
      {"read before the write: not kept", false, 1, std::nullopt},
      {"read after it: kept", false, 0, 7},
      {"two writes", true, std::nullopt, std::nullopt},
      {"", true, std::nullopt, std::nullopt},
      {"kept again", false, 0, 7},
  };
  ReadAnswers answers;
  const std::vector<ports::Hit> hits = some_hits(2);
  for (const Step& s : steps) {
    if (s.write) answers.note_write();
    const std::uint64_t now = answers.generation();
    if (s.keep) {
      ASSERT_LE(*s.keep, now) << s.what;
      answers.keep_term_count(now - *s.keep, "t", 7);
      answers.keep_row_count(now - *s.keep, 7);
      answers.keep_terms(now - *s.keep, "q", {"t"});
      answers.keep_node_live(now - *s.keep, "n", false);
      answers.keep_hits(now - *s.keep, "z", hits);
    }
    EXPECT_EQ(answers.term_count(now, "t"), s.seen) << s.what;
    EXPECT_EQ(answers.row_count(now), s.seen) << s.what;
    EXPECT_EQ(answers.terms(now, "q").has_value(), s.seen.has_value()) << s.what;
    EXPECT_EQ(answers.term_count(now, "u"), std::nullopt) << s.what;
    EXPECT_EQ(answers.node_live(now, "n"), s.seen ? std::optional(false) : std::nullopt) << s.what;
    EXPECT_EQ(answers.node_live(now, "m"), std::nullopt) << s.what;
    EXPECT_EQ(answers.hits(now, "z"), s.seen ? std::optional(hits) : std::nullopt) << s.what;
    EXPECT_EQ(answers.hits(now, "y"), std::nullopt) << s.what;
  }
}

TEST(ReadAnswers, ANewerGenerationEmptiesWhatAnOlderOneKept) {
  ReadAnswers answers;
  answers.keep_term_count(0, "a", 1);
  answers.keep_terms(0, "q a", {"q", "a"});
  answers.keep_node_live(0, "n", true);
  answers.keep_hits(0, "z", some_hits(1));
  answers.note_write();
  // A search that read generation 0 still finds its answers until a newer
  // one keeps something.
  EXPECT_EQ(answers.term_count(0, "a"), 1u);
  answers.keep_term_count(1, "b", 2);
  EXPECT_EQ(answers.term_count(0, "a"), std::nullopt);
  EXPECT_EQ(answers.term_count(1, "a"), std::nullopt);
  EXPECT_EQ(answers.terms(1, "q a"), std::nullopt);
  EXPECT_EQ(answers.node_live(0, "n"), std::nullopt);
  EXPECT_EQ(answers.node_live(1, "n"), std::nullopt);
  EXPECT_EQ(answers.hits(0, "z"), std::nullopt);
  EXPECT_EQ(answers.hits(1, "z"), std::nullopt);
  EXPECT_EQ(answers.term_count(1, "b"), 2u);
  // The older search's late answer is not kept beside the newer ones.
  answers.keep_term_count(0, "c", 3);
  EXPECT_EQ(answers.term_count(0, "c"), std::nullopt);
  EXPECT_EQ(answers.term_count(1, "c"), std::nullopt);
}

TEST(ReadAnswers, TheTableStartsAgainRatherThanGrowWithoutBound) {
  ReadAnswers answers;
  for (std::size_t i = 0; i <= ReadAnswers::kMaxEntries; ++i) {
    answers.keep_term_count(0, "t" + std::to_string(i), i);
    answers.keep_terms(0, "q" + std::to_string(i), {});
    ASSERT_EQ(answers.term_count(0, "t" + std::to_string(i)), i);
  }
  EXPECT_EQ(answers.term_count(0, "t0"), std::nullopt);
}

// Hits are bounded in entries and in total: past either bound the table
// starts again; a rewritten key counts its new hits only.
TEST(ReadAnswers, KeptHitsStartAgainPastEitherBound) {
  ReadAnswers answers;
  for (std::size_t i = 0; i <= ReadAnswers::kMaxEntries; ++i) answers.keep_hits(0, "z" + std::to_string(i), {});
  EXPECT_EQ(answers.hits(0, "z0"), std::nullopt);
  EXPECT_EQ(answers.hits(0, "z" + std::to_string(ReadAnswers::kMaxEntries)), std::vector<ports::Hit>{});

  ReadAnswers wide;
  const std::size_t half = ReadAnswers::kMaxHits / 2;
  const std::vector<ports::Hit> many = some_hits(half);
  wide.keep_hits(0, "a", many);
  for (int i = 0; i < 4; ++i) wide.keep_hits(0, "b", many);
  EXPECT_EQ(wide.hits(0, "a"), many);
  EXPECT_EQ(wide.hits(0, "b"), many);
  wide.keep_hits(0, "c", some_hits(1));
  EXPECT_EQ(wide.hits(0, "a"), std::nullopt);
  EXPECT_EQ(wide.hits(0, "c")->size(), 1u);
  wide.keep_hits(0, "d", some_hits(ReadAnswers::kMaxHits + 1));
  EXPECT_EQ(wide.hits(0, "d"), std::nullopt);
  EXPECT_EQ(wide.hits(0, "c")->size(), 1u);
}

}  // namespace
}  // namespace qlr::store::test
