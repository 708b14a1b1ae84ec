// The engine's one fuzzy text matcher, shared by the `~` operators and the
// fuzzy similarity built-ins: finds a pattern's characters in order inside
// a text, ignoring letter case, and scores how well they sit there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qlr::engine::sql {

class FuzzyMatcher {
 public:
  // Nothing when some pattern character cannot be found after the previous
  // one; otherwise a score, higher for matches that run together or start
  // words. The empty pattern matches every text with score 0. Texts are
  // taken as UTF-8 characters (a stray byte counts as one character), so a
  // character never matches half of another.
  [[nodiscard]] std::optional<int64_t> score(std::string_view text, std::string_view pattern) const;

  // Scoring weights.
  int64_t match = 16;             // every matched character
  int64_t gap_start = -3;         // the first skipped character between two matches
  int64_t gap_extension = -1;     // every further skipped character
  int64_t consecutive = 4;        // a match right after the previous one
  int64_t word_start = 8;         // a match at the text's start or after a separator
  int64_t camel = 7;              // a match at a lower-to-upper or letter-to-digit change
  int64_t first_multiplier = 2;   // applied to the position bonus of the first match
};

// Built on first use, then shared read-only.
[[nodiscard]] const FuzzyMatcher& fuzzy_matcher();

}  // namespace qlr::engine::sql
