// The flat table of resolved terms against a hash map of strings.
#include "engine/idx/ft/resolved_terms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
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

// The hash of a text of up to 16 bytes written plainly: its bytes copied
// into two zeroed little-endian words, then mixed.
uint32_t copied_bytes_hash(std::string_view t) {
  const auto mix = [](uint64_t h) {
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return h;
  };
  uint64_t w[2] = {0, 0};
  for (size_t i = 0; i < t.size(); ++i) w[i / 8] |= uint64_t{static_cast<uint8_t>(t[i])} << (8 * (i % 8));
  return static_cast<uint32_t>(mix(w[0] * 0x9E3779B97F4A7C15ULL ^ mix(w[1] + 0xC2B2AE3D27D4EB4FULL) ^ t.size()) >> 32);
}

// Texts of every inline length, with zero, high and mixed bytes, lying at
// the very end of their buffer: hashed as their copied bytes hash, and
// found as a map of them finds them.
TEST(ResolvedTerms, InlineTextsHashAsCopiedBytesAndAnswerAsAMap) {
  std::mt19937_64 rng(7);
  std::vector<std::string> texts;
  for (size_t len = 0; len <= 20; ++len) {
    for (int k = 0; k < 40; ++k) {
      std::string t(len, '\0');
      for (char& c : t) c = static_cast<char>(k == 0 ? 0xFF : k == 1 ? 0x00 : k == 2 ? 0x80 : rng());
      texts.push_back(std::move(t));
    }
  }
  for (const std::string& t : texts) {
    if (t.size() > 16) continue;
    // A buffer of exactly the text's bytes: loads must stay inside it.
    std::unique_ptr<char[]> own(new char[t.size() + 1]);
    std::memcpy(own.get(), t.data(), t.size());
    const std::string_view v(own.get(), t.size());
    ASSERT_EQ(ResolvedTerms::hash_of(v), copied_bytes_hash(t)) << "length " << t.size();
  }
  ResolvedTerms flat;
  std::map<std::string, uint64_t> map;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    if (map.contains(t)) continue;
    if (i % 7 == 3) {
      // Erased again: its slot is left for a later text, over its bytes.
      flat.insert(t, i);
      flat.erase(t);
      continue;
    }
    flat.insert(t, i);
    map.emplace(t, i);
  }
  for (const std::string& t : texts) {
    auto it = map.find(t);
    ASSERT_EQ(flat.find(t), it == map.end() ? std::nullopt : std::optional<uint64_t>(it->second))
        << "length " << t.size();
    // Without its first byte it is another text.
    if (!t.empty() && !map.contains(t.substr(1))) ASSERT_EQ(flat.find(t.substr(1)), std::nullopt);
  }
}

}  // namespace
}  // namespace qlr::engine::idx::ft
