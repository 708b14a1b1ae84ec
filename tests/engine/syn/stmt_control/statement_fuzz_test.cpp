// Mutations of whole statements through every entry point: no input may
// crash a parser or leave it looping.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/syn/fuzz_entries.h"

namespace qlr::engine::syn {
namespace {

// The length travels with the pointer, so a zero byte put in by a mutation does not cut the input
// short.
int run(std::string_view s) {
  return fuzz_entries(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(StatementFuzz, SurvivesMutatedStatements) {
  const std::string seeds[] = {
      "BEGIN TRANSACTION; LET $actual = (SELECT VALUE sequence FROM ONLY $head_id) ?? 0; IF "
      "$actual != $old_head { THROW 'concurrent stream head change'; }; FOR $row IN $rows { "
      "CREATE type::thing('qn_journal', $row.position) CONTENT $row; }; COMMIT TRANSACTION;",
      "IF a THEN b ELSE IF c THEN d ELSE e END; IF a { b } ELSE IF c { d } ELSE { e };",
      "INFO FOR TABLE t VERSION d'2024-01-01T00:00:00Z' STRUCTURE; INFO FOR INDEX i ON TABLE t;",
      "SHOW CHANGES FOR TABLE t SINCE 0 LIMIT 10; KILL u'0189d6e0-0000-7000-8000-000000000000';",
      "LIVE SELECT * FROM $tb WHERE age > 18 FETCH friend; USE NS a DB b; OPTION IMPORT = false;",
      "{ LET $a = 1; RETURN <future> { $a } }; (|$x| -> int { $x + 1 })(2); REBUILD INDEX i ON t;",
      "DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS;",
  };
  // The fixed seed lets a failing run be repeated with the same build.
  std::mt19937 rng(20261216);
  for (const auto& seed : seeds) {
    // Each seed goes in unchanged first; 200 mutated copies follow, each starting again from the
    // seed so that damage does not pile up between rounds.
    EXPECT_EQ(run(seed), 0);
    for (int round = 0; round < 200; ++round) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // An erase can empty the string, and `rng() % s.size()` would then divide by zero, hence the
      // check before each further edit.
      for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
          case 0: s[at] = static_cast<char>(rng() % 256); break;
          case 1: s.erase(at, 1 + rng() % 5); break;
          // The literal holds 14 characters, so the modulus reaches each of them but not the
          // terminating zero.
          case 2: s.insert(at, 1, "{}();$<>|:=,'\""[rng() % 14]); break;
          // Copies up to 23 bytes of the text into itself, which repeats or splits keywords and
          // brackets.
          default: s.insert(at, s.substr(rng() % s.size(), rng() % 24)); break;
        }
      }
      EXPECT_EQ(run(s), 0);
    }
  }
}

}  // namespace
}  // namespace qlr::engine::syn
