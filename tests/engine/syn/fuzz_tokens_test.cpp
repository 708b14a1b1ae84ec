#include "engine/syn/fuzz_tokens.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace qlr::engine::syn {
namespace {

int run_tokens(std::string_view s) {
  return fuzz_tokens(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Seeds that reach every compound reader and error path, then byte-level
// mutations of them; the lexer and the glue step must end on every input.
TEST(FuzzTokens, SurvivesMutatedLiterals) {
  const std::string seeds[] = {
      "SELECT * FROM person WHERE age >= 18 AND name ~ 'jo' LIMIT 10;",
      "-5 +3.5e-2f 1_000dec 1h30m5ms 1\u00B5s 9223372036854775808 18446744073709551616ns",
      "'a\\u{1F600}\\uD83D\\uDE00\\n' \"x\\\"y\" s'z'",
      "d'2024-01-01T00:00:00.123456789+01:00' u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b' r'a:b'",
      "`we\\`ird` \u27E8angle\u27E9 $p $`q` $\u27E8r\u27E9 /* c */ # l\n -- m\r\n",
      "\u2208\u2209\u220B\u00D7\u00F7\u2026 <|2,COSINE|> +?= ?? ?: **",
  };
  std::mt19937 rng(12345);
  for (const auto& seed : seeds) {
    EXPECT_EQ(run_tokens(seed), 0);
    for (int round = 0; round < 400; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        switch (rng() % 3) {
          case 0: s[at] = static_cast<char>(rng() % 256); break;
          case 1: s.erase(at, 1 + rng() % 3); break;
          default: s.insert(at, 1, static_cast<char>(rng() % 256)); break;
        }
      }
      EXPECT_EQ(run_tokens(s), 0);
      for (size_t cut = 0; cut < s.size(); cut += 7) EXPECT_EQ(run_tokens(std::string_view(s).substr(0, cut)), 0);
    }
  }
}

TEST(FuzzTokens, LongInputsStayFlat) {
  // No recursion on input size: deep nesting and long runs are single loops.
  EXPECT_EQ(run_tokens(std::string(1 << 20, '[')), 0);
  EXPECT_EQ(run_tokens("'" + std::string(1 << 20, 'a') + "'"), 0);
  EXPECT_EQ(run_tokens(std::string(1 << 20, '1')), 0);
  EXPECT_EQ(run_tokens("/*" + std::string(1 << 20, '*')), 0);
}

}  // namespace
}  // namespace qlr::engine::syn
