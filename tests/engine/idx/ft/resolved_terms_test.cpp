// The flat table of resolved terms against a hash map of strings.
#include "engine/idx/ft/resolved_terms.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace qlr::engine::idx::ft {
namespace {

// Random inserts, lookups and removals of texts around the inline length
// (empty, 1-16, 17 and long ones, texts that are prefixes of others, zero
// bytes), with churn that leaves many erased slots, answer as the map does.
TEST(ResolvedTerms, AnswerAsAHashMapOfTheirTexts) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::vector<std::string> texts = {"", "a", std::string(1, '\0'), std::string("a\0", 2), "ab", "abc",
                                      std::string(15, 'x'), std::string(16, 'x'), std::string(17, 'x'),
                                      std::string(16, 'x') + '\0', std::string(40, 'y')};
    // Texts whose hashes collide (found among many that share their first
    // eight bytes): only their bytes tell them apart.
    std::unordered_map<uint32_t, std::string> by_hash;
    size_t collisions = 0;
    for (uint64_t i = 0; i < 300000 && collisions < 4; ++i) {
      std::string t = "shared__" + std::to_string(seed * 1000003 + i);
      t.resize(seed == 2 ? 20 : 16, '#');
      auto [it, fresh] = by_hash.try_emplace(ResolvedTerms::hash_of(t), t);
      if (fresh || it->second.size() != t.size()) continue;
      texts.push_back(it->second);
      texts.push_back(t);
      ++collisions;
    }
    ASSERT_GT(collisions, 0u);
    for (int i = 0; i < 3000; ++i) {
      std::string t;
      const size_t len = rng() % 3 == 0 ? 17 + rng() % 30 : rng() % 17;
      for (size_t j = 0; j < len; ++j) t += static_cast<char>('a' + rng() % (seed == 3 ? 2 : 26));
      texts.push_back(std::move(t));
    }
    ResolvedTerms flat;
    std::unordered_map<std::string, uint64_t> map;
    for (int step = 0; step < 60000; ++step) {
      const std::string& t = texts[rng() % (step < 20000 ? texts.size() : 300)];
      const uint64_t pick = rng() % 10;
      if (pick < 4) {
        if (!map.contains(t)) {
          const uint64_t id = rng();
          flat.insert(t, id);
          map.emplace(t, id);
        }
      } else if (pick < 6) {
        flat.erase(t);
        map.erase(t);
      } else {
        auto it = map.find(t);
        ASSERT_EQ(flat.find(t), it == map.end() ? std::nullopt : std::optional<uint64_t>(it->second))
            << "step " << step << " text " << t;
      }
      ASSERT_EQ(flat.size(), map.size()) << "step " << step;
    }
    for (const std::string& t : texts) {
      auto it = map.find(t);
      EXPECT_EQ(flat.find(t), it == map.end() ? std::nullopt : std::optional<uint64_t>(it->second)) << t;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx::ft
