// The sharded definition cache answers as an ordered map of its keys does,
// for keys that differ only in a late byte, a trailing NUL, where one text
// ends and the next begins, the uuid or the id, and never holds more
// entries than its capacity.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/kvs/cache_map.h"
#include "engine/kvs/cache_name_hash.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::kvs::cache_test {
namespace {

using namespace std::string_literals;

struct NamedKey {
  uint8_t variant = 0;
  std::vector<std::string> texts;
  std::optional<platform::Uuid> uuid;
  std::optional<std::string> id;

  auto tie() const { return std::tie(variant, texts, uuid, id); }
  bool operator<(const NamedKey& o) const { return tie() < o.tie(); }
};

// A view of `k`; `id` holds the viewed id and must outlive the view.
CacheLookupView view(const NamedKey& k, std::optional<sql::Id>& id) {
  CacheLookupView v;
  v.variant = k.variant;
  v.ntexts = static_cast<uint8_t>(k.texts.size());
  for (size_t i = 0; i < k.texts.size(); ++i) v.texts[i] = k.texts[i];
  v.uuid = k.uuid;
  id.reset();
  if (k.id) id = sql::Id::string(*k.id);
  v.id = id ? &*id : nullptr;
  return v;
}

std::vector<NamedKey> near_keys() {
  const std::vector<std::string> names{"",
                                       "q",
                                       "quorin",
                                       "quorin\0"s,
                                       "quorin\0\0"s,
                                       "cognitio",
                                       "cognition",
                                       "cognitioN",
                                       "qn_nodes",
                                       "qn_nodes_",
                                       "qn_node_keys",
                                       "a_rather_long_table_name_of_thirty_",
                                       "a_rather_long_table_name_of_thirty!",
                                       "b_rather_long_table_name_of_thirty_"};
  platform::Uuid::Bytes one{};
  one[15] = 1;
  platform::Uuid::Bytes other{};
  other[0] = 1;
  std::vector<NamedKey> keys;
  for (uint8_t variant : {0, 1, 7}) {
    for (const std::string& a : names) {
      keys.push_back(NamedKey{variant, {a}, std::nullopt, std::nullopt});
      for (const std::string& b : {"cognition"s, "cognitio"s, "ncognition"s, ""s}) {
        keys.push_back(NamedKey{variant, {a, b}, std::nullopt, std::nullopt});
        keys.push_back(NamedKey{variant, {a + b}, std::nullopt, std::nullopt});
      }
      keys.push_back(NamedKey{variant, {a, "db", "tb"}, platform::Uuid(one), std::nullopt});
      keys.push_back(NamedKey{variant, {a, "db", "tb"}, platform::Uuid(other), std::nullopt});
      keys.push_back(NamedKey{variant, {a, "db", "tb", "ix"}, std::nullopt, "rec"});
      keys.push_back(NamedKey{variant, {a, "db", "tb", "ix"}, std::nullopt, "reC"});
    }
  }
  return keys;
}

TEST(CacheMap, AnswersAsAMapOfItsKeys) {
  std::vector<NamedKey> keys = near_keys();
  std::mt19937 rng(43);
  for (uint64_t capacity : {uint64_t{1}, uint64_t{7}, uint64_t{100000}}) {
    CacheMap cache(capacity);
    std::map<NamedKey, uint8_t> model;
    std::optional<sql::Id> id;
    for (size_t step = 0; step < keys.size() * 3; ++step) {
      const NamedKey& k = keys[rng() % keys.size()];
      const auto tag = static_cast<uint8_t>(step % 200 + 1);
      if (rng() % 4 == 0) {
        cache.remove(view(k, id));
        model.erase(k);
      } else {
        cache.insert(view(k, id), CacheSlot{tag, nullptr, nullptr, platform::Uuid()});
        model[k] = tag;
      }
      ASSERT_LE(cache.size(), capacity);
    }
    // A big cache keeps everything; a small one may have evicted, but what
    // it answers is what was put last under exactly that key.
    for (const NamedKey& k : keys) {
      auto got = cache.get(view(k, id));
      auto it = model.find(k);
      if (capacity >= keys.size()) {
        ASSERT_EQ(got.has_value(), it != model.end());
      }
      if (got) {
        ASSERT_NE(it, model.end());
        EXPECT_EQ(got->variant, it->second);
      }
    }
    if (capacity >= keys.size()) {
      EXPECT_EQ(cache.size(), model.size());
    }
  }
}

// The tail loaded as words hashes as the tail taken byte by byte, for
// every length around the word edges and bytes of every value.
TEST(CacheNameHash, TheWordTailHashesAsTheBytewiseTail) {
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t length = 0; length <= 40; ++length) {
    std::vector<std::string> texts{std::string(length, '\0'), std::string(length, '\xff'),
                                   std::string(length, 'q')};
    for (int round = 0; round < 64; ++round) {
      std::string t(length, '\0');
      for (char& c : t) c = static_cast<char>(byte(rng));
      texts.push_back(std::move(t));
    }
    for (const std::string& t : texts) {
      EXPECT_EQ(cache_name_hash(t), cache_name_hash_bytewise(t)) << "length " << length;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::kvs::cache_test
