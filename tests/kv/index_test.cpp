// The versioned index against a plain ordered map: random inserts and
// removals, batches edited in place, and clones that must never change.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "kv/index.h"

namespace qlr::kv {
namespace {

using Model = std::map<std::string, std::vector<uint64_t>>;  // key -> versions

IndexValue value_of(uint64_t v) {
  IndexValue iv;
  iv.value = std::to_string(v);
  return iv;
}

void expect_same(const IndexTree& tree, const Model& model) {
  std::vector<std::string> keys;
  for (auto c = tree.range("", std::nullopt); c.valid(); c.next()) {
    const IndexEntry& e = c.entry();
    keys.push_back(e.key);
    auto it = model.find(e.key);
    ASSERT_NE(it, model.end()) << e.key;
    ASSERT_EQ(e.versions.size(), it->second.size()) << e.key;
    for (size_t i = 0; i < e.versions.size(); ++i) EXPECT_EQ(e.versions[i].version, it->second[i]);
  }
  std::vector<std::string> expected;
  for (const auto& [k, v] : model) expected.push_back(k);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(tree.size(), model.size());
}

TEST(IndexTreeTest, MatchesAnOrderedMapAndClonesStayFrozen) {
  std::mt19937_64 rng(1);
  IndexTree tree;
  Model model;
  std::vector<std::pair<IndexTree, Model>> frozen;
  uint64_t version = 0;
  for (int batch = 0; batch < 60; ++batch) {
    if (batch % 2) tree.begin_batch();
    for (int op = 0; op < 50; ++op) {
      // Short keys, bytes above 0x7f and shared 8-byte prefixes all occur.
      std::string key(1 + rng() % 10, '\0');
      for (auto& ch : key) ch = static_cast<char>("a\x00\xff\x80z"[rng() % 5]);
      if (rng() % 4 == 0) {
        tree.remove(key, rng() % 2 ? ++version : 0);
        model.erase(key);
      } else {
        const bool replace = rng() % 2;
        ++version;
        ASSERT_TRUE(tree.insert(key, value_of(version), version, version, true, replace));
        auto& vs = model[key];
        if (replace) vs.clear();
        vs.push_back(version);
      }
      if (op == 25) frozen.emplace_back(tree, model);  // a clone taken mid-batch
    }
    tree.end_batch();
    frozen.emplace_back(tree, model);
  }
  expect_same(tree, model);
  for (const auto& [t, m] : frozen) expect_same(t, m);
}

// Enough keys for several levels of nodes, with long shared prefixes (the
// engine's keys), bounded walks from arbitrary points, and a tree emptied
// again by removals.
TEST(IndexTreeTest, DeepTreesMatchTheMapOnLookupsAndBoundedWalks) {
  std::mt19937_64 rng(7);
  auto random_key = [&] {
    std::string key = rng() % 2 ? "/*ns\0*db\0*tb\0" : "";
    const size_t n = 1 + rng() % 4;
    for (size_t i = 0; i < n; ++i) key.push_back(static_cast<char>("ab\x00\xff"[rng() % 4]));
    key += std::to_string(rng() % 3000);
    return key;
  };
  IndexTree tree;
  Model model;
  std::vector<std::pair<IndexTree, Model>> frozen;
  uint64_t version = 0;
  for (int batch = 0; batch < 24; ++batch) {
    if (batch % 3) tree.begin_batch();
    for (int op = 0; op < 1000; ++op) {
      const std::string key = random_key();
      if (batch >= 18 && rng() % 2) {
        tree.remove(key, rng() % 2 ? ++version : 0);
        model.erase(key);
      } else {
        ++version;
        ASSERT_TRUE(tree.insert(key, value_of(version), version, version, true, true));
        model[key] = {version};
      }
    }
    tree.end_batch();
    if (batch % 6 == 0) frozen.emplace_back(tree, model);
  }
  for (int i = 0; i < 300; ++i) {
    const std::string a = random_key(), b = random_key();
    const std::string& lo = std::min(a, b);
    const std::string& hi = std::max(a, b);
    std::vector<std::string> got, want;
    for (auto c = tree.range(lo, hi); c.valid(); c.next()) got.push_back(c.entry().key);
    for (auto it = model.lower_bound(lo); it != model.end() && it->first < hi; ++it) want.push_back(it->first);
    ASSERT_EQ(got, want) << lo << " .. " << hi;
    const IndexEntry* e = tree.find(a);
    EXPECT_EQ(e && !e->versions.empty(), model.count(a) == 1) << a;
    if (e && !e->versions.empty()) EXPECT_EQ(e->newest()->version, model[a].back()) << a;
  }
  // A bounded walk keeps reading the tree it started on while the tree is
  // written in place around it, above its end bound too.
  for (int i = 0; i < 40; ++i) {
    const std::string a = random_key(), b = random_key();
    const std::string& lo = std::min(a, b);
    const std::string& hi = std::max(a, b);
    std::vector<std::string> got, want;
    for (auto it = model.lower_bound(lo); it != model.end() && it->first < hi; ++it) want.push_back(it->first);
    auto c = tree.range(lo, hi);
    for (size_t n = 0; c.valid() && n < want.size() / 2; c.next(), ++n) got.push_back(c.entry().key);
    tree.begin_batch();
    for (int op = 0; op < 200; ++op) {
      std::string key = op % 2 ? hi + random_key() : lo + random_key();
      ++version;
      ASSERT_TRUE(tree.insert(key, value_of(version), version, version, true, true));
      model[key] = {version};
    }
    tree.end_batch();
    for (; c.valid(); c.next()) got.push_back(c.entry().key);
    ASSERT_EQ(got, want) << lo << " .. " << hi;
  }
  expect_same(tree, model);
  for (const auto& [t, m] : frozen) expect_same(t, m);
  tree.begin_batch();
  for (const auto& [k, v] : model) tree.remove(k);
  tree.end_batch();
  EXPECT_EQ(tree.size(), 0u);
  EXPECT_TRUE(tree.empty() || !tree.range("", std::nullopt).valid());
}

// Bounded walks whose ends fall anywhere in runs of keys that extend one
// another under one long shared prefix: at, just before and just after each
// key, at each of its leading parts, and on leaf edges, with empty ranges and
// removed keys among them.
TEST(IndexTreeTest, BoundedWalksEndExactlyInRunsOfKeysThatExtendOneAnother) {
  const std::string table("/*ns\0*db\0*tb\0*", 14);
  std::vector<std::string> keys;
  for (size_t n = 1; n <= 40; ++n) {
    keys.push_back(table + std::string(n, 'k'));
    keys.push_back(table + std::string(n, 'k') + '\0');
    keys.push_back(table + std::string(n, 'k') + "\xff");
    keys.push_back(table + std::string(n, '\xff'));
    keys.push_back(table.substr(0, n % table.size()) + std::to_string(n));
  }
  for (int i = 0; i < 400; ++i) keys.push_back(table + "r" + std::to_string(1000 + i));
  IndexTree tree;
  Model model;
  std::mt19937_64 rng(11);
  uint64_t version = 0;
  for (const auto& k : keys) {
    ++version;
    ASSERT_TRUE(tree.insert(k, value_of(version), version, version, true, true));
    model[k] = {version};
  }
  for (const auto& k : keys)
    if (rng() % 6 == 0) {  // removed keys stay in the leaves without versions, or leave them
      tree.remove(k, rng() % 2 ? ++version : 0);
      model.erase(k);
    }
  std::vector<std::string> bounds = {"", table, "\xff\xff"};
  for (const auto& k : keys) {
    for (size_t n = 0; n <= k.size(); ++n) bounds.push_back(k.substr(0, n));
    bounds.push_back(k + '\0');
    std::string up = k;
    up.back() = static_cast<char>(static_cast<unsigned char>(up.back()) + 1);
    bounds.push_back(up);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  auto walk = [&](const std::string& lo, const std::string& hi) {
    std::vector<std::string> got, want;
    for (auto c = tree.range(lo, hi); c.valid(); c.next()) got.push_back(c.entry().key);
    for (auto it = model.lower_bound(lo); it != model.end() && it->first < hi; ++it) want.push_back(it->first);
    ASSERT_EQ(got, want) << lo << " .. " << hi;
  };
  for (size_t i = 0; i < bounds.size(); ++i) {
    walk("", bounds[i]);
    walk(bounds[i], bounds[i]);  // empty
    if (i > 0) walk(bounds[i], bounds[i - 1]);  // start past the end: empty too
    if (i + 1 < bounds.size()) walk(bounds[i], bounds[i + 1]);
    walk(bounds[i], bounds[rng() % bounds.size()]);
  }
  // Start and end sharing a leading part of every length.
  for (const auto& k : keys)
    for (size_t n = 0; n < k.size(); ++n) {
      walk(k.substr(0, n) + '\0', k);
      walk(k.substr(0, n + 1), k + '\0');
    }
}

TEST(IndexTreeTest, VersionQueriesAndTheVersionCheck) {
  IndexTree tree;
  ASSERT_TRUE(tree.insert("k", value_of(1), 1, 100, true, false));
  ASSERT_TRUE(tree.insert("k", value_of(3), 3, 50, true, false));
  ASSERT_TRUE(tree.insert("k", value_of(3), 3, 70, true, false));  // same number: the later is newer
  const IndexEntry* e = tree.find("k");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->by_version(2)->ts, 100u);
  EXPECT_EQ(e->by_version(3)->ts, 70u);
  EXPECT_EQ(e->by_ts(60)->ts, 50u);
  EXPECT_EQ(e->by_ts(99)->ts, 70u);
  EXPECT_EQ(e->by_ts(10), nullptr);
  auto refused = tree.insert("j", value_of(2), 2, 1, true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Given version is older than root's current version");
  EXPECT_TRUE(tree.insert("j", value_of(2), 2, 1, false, false));
  tree.remove("k", 9);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.find("k")->removed_at, 9u);
  EXPECT_FALSE(tree.range("k", "l").valid());  // a removal leaves nothing to read
}

}  // namespace
}  // namespace qlr::kv
