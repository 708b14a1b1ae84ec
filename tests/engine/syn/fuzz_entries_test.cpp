/*
 * Feeds hand-written value texts, and randomly damaged copies of them, to fuzz_entries and expects
 * 0 each time. run turns text into the byte pointer and length the entry takes. The test sends
 * each seed intact first, then 300 variants with one to four edits each.
 */
#include "engine/syn/fuzz_entries.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace qlr::engine::syn {
namespace {

int run(std::string_view s) {
  return fuzz_entries(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Seeds over every data-value form, then byte-level mutations and
// splices of them: every entry point must end on every input.
TEST(FuzzEntries, SurvivesMutatedValues) {
  const std::string seeds[] = {
      "{\"a\": [1, -2.5e3, 1.5dec, 1h30m, 'x'], b: person:zazaz, c: {d: null, e: true}}",
      "person:{ a: [1, { b: u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b' }] }..=person",
      "t:-9223372036854775808>..=+5",
      "r\"person:123abc\" t:rand() t:ulid( ) t:[1, 2,] t:1..",
      "option<array<set<record<a | b>, 3> | geometry<point | collection>>> | 'x' | [int, {a: 1s}]",
      "{ type: 'GeometryCollection', geometries: [{ coordinates: [[1, 2], [3, 4]], type: "
      "'LineString' }] }",
      "2024-01-02T03:04:05.123456789+01:00",
      "1y2w3d4h5m6s7ms8us9ns",
  };
  // A constant seed gives the same sequence on each run, so a failing input can be reproduced with
  // the same build.
  std::mt19937 rng(20261215);
  for (const auto& seed : seeds) {
    EXPECT_EQ(run(seed), 0);
    for (int round = 0; round < 300; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // An erase can empty the string; without the check, the next `rng() % s.size()` would divide
      // by zero.
      for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
          case 0: s[at] = static_cast<char>(rng() % 256); break;
          case 1: s.erase(at, 1 + rng() % 3); break;
          case 2: s.insert(at, 1, "[{<,:|.>}]'\"-+"[rng() % 14]); break;
          // substr returns its own copy, so the text may be spliced into itself; a drawn length of
          // 0 leaves it unchanged.
          default: s.insert(at, s.substr(rng() % s.size(), rng() % 16)); break;
        }
      }
      EXPECT_EQ(run(s), 0);
    }
  }
}

}  // namespace
}  // namespace qlr::engine::syn
