// The versioned index against a plain ordered map: random inserts and
// removals, batches edited in place, and clones that must never change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// A tree, the map it should equal, and clones of both taken on the way.
struct Written {
  IndexTree tree;
  Model model;
  std::vector<std::pair<IndexTree, Model>> frozen;
  uint64_t version = 0;

  // One random write of key: a removal, kept visible to conflict checks or
  // not, or a new version, replacing the earlier ones or not.
  void write(std::mt19937_64& rng, const std::string& key, bool remove) {
    if (remove) {
      tree.remove(key, rng() % 2 ? ++version : 0);
      model.erase(key);
      return;
    }
    const bool replace = rng() % 2;
    ++version;
    ASSERT_TRUE(tree.insert(key, value_of(version), version, version, true, replace));
    auto& vs = model[key];
    if (replace) vs.clear();
    vs.push_back(version);
  }
  void freeze() { frozen.emplace_back(tree, model); }
};

TEST(IndexTreeTest, MatchesAnOrderedMapAndClonesStayFrozen) {
  std::mt19937_64 rng(1);
  Written w;
  for (int batch = 0; batch < 60; ++batch) {
    if (batch % 2) w.tree.begin_batch();
    for (int op = 0; op < 50; ++op) {
      // Short keys, bytes above 0x7f and shared 8-byte prefixes all occur.
      std::string key(1 + rng() % 10, '\0');
      for (auto& ch : key) ch = static_cast<char>("a\x00\xff\x80z"[rng() % 5]);
      w.write(rng, key, rng() % 4 == 0);
      if (op == 25) w.freeze();  // a clone taken mid-batch
    }
    w.tree.end_batch();
    w.freeze();
  }
  expect_same(w.tree, w.model);
  for (const auto& [t, m] : w.frozen) expect_same(t, m);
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

// Searches by the bytes after each node's shared start answer as the map
// does, on trees whose nodes share starts of every length: lookups of every
// key, its leading parts and neighbours, and walks from each of them. Per
// case a key shape that moves the shared start.
TEST(IndexTreeTest, HeadsPastTheSharedStartAnswerAsTheMap) {
  const std::string table("/*ns\0*db\0*tb\0*", 14);
  struct Case {
    const char* name;
    std::function<std::string(std::mt19937_64&)> key;
  };
  auto pick = [](std::mt19937_64& rng, std::string_view from, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(from[rng() % from.size()]);
    return s;
  };
  const std::string bytes("a\0\xff\x01", 4);
  const std::vector<Case> cases = {
      {"one long shared start", [&](auto& rng) { return table + std::to_string(rng() % 5000); }},
      {"keys extending one another", [&](auto& rng) { return table + std::string(rng() % 40, 'k'); }},
      {"NUL, 0xFF and 0x01 tails",
       [&](auto& rng) { return table + pick(rng, bytes, 1 + rng() % 12); }},
      {"ends inside a head",  // lengths around every offset of a head after the table start
       [&](auto& rng) { return table + std::string(rng() % 10, '\xff') + pick(rng, bytes, rng() % 10); }},
      {"several tables and short keys",
       [&](auto& rng) {
         std::string k = table.substr(0, rng() % (table.size() + 1));
         if (rng() % 2) k += pick(rng, "tu", 1) + '\0';
         return k + pick(rng, bytes, rng() % 6) + std::to_string(rng() % 300);
       }},
      {"no shared start", [&](auto& rng) { return pick(rng, bytes, 1 + rng() % 9); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(17);
    Written w;
    for (int batch = 0; batch < 12; ++batch) {
      if (batch % 2) w.tree.begin_batch();
      for (int op = 0; op < 400; ++op) {
        const std::string key = c.key(rng);
        // Removals empty leaves and narrow inner nodes.
        w.write(rng, key, batch >= 6 && rng() % 3 == 0);
      }
      w.tree.end_batch();
      if (batch % 4 == 1) w.freeze();
    }
    w.freeze();
    for (const auto& [t, m] : w.frozen) {
      // Every key, its leading parts, its neighbours just above and below.
      std::vector<std::string> bounds = {""};
      for (const auto& [k, v] : m) {
        for (size_t n = 0; n < k.size(); n += 1 + n / 8) bounds.push_back(k.substr(0, n));
        bounds.push_back(k);
        bounds.push_back(k + '\0');
        bounds.push_back(k + "\xff");
      }
      std::sort(bounds.begin(), bounds.end());
      bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
      // Per bound: the lookup, then walks to the end, to the next bound and
      // to one further on (at most 40 entries, and the first).
      auto answers = [&](bool by_map) {
        std::vector<std::string> out;
        for (size_t i = 0; i < bounds.size(); ++i) {
          size_t versions = 0;
          if (by_map) {
            auto it = m.find(bounds[i]);
            if (it != m.end()) versions = it->second.size();
          } else if (const IndexEntry* e = t.find(bounds[i])) {
            versions = e->versions.size();  // none: removed, kept for conflict checks
          }
          out.push_back(versions ? "found " + std::to_string(versions) : "missing");
          for (std::optional<std::string_view> end :
               {std::optional<std::string_view>(), std::optional<std::string_view>(bounds[std::min(i + 1, bounds.size() - 1)]),
                std::optional<std::string_view>(bounds[std::min(i + 5, bounds.size() - 1)])}) {
            size_t n = 0;
            std::string first;
            if (by_map) {
              for (auto it = m.lower_bound(bounds[i]); it != m.end() && (!end || it->first < *end) && n < 40; ++it, ++n)
                if (n == 0) first = it->first;
            } else {
              for (auto cur = t.range(bounds[i], end); cur.valid() && n < 40; cur.next(), ++n)
                if (n == 0) first = cur.entry().key;
            }
            out.push_back(std::to_string(n) + " from " + first);
          }
        }
        return out;
      };
      ASSERT_EQ(answers(false), answers(true));
      expect_same(t, m);
      for (size_t i = 0; i + 1 < bounds.size(); i += 7) {
        std::vector<std::string> got, want;
        for (auto cur = t.range(bounds[i], bounds[i + 1]); cur.valid(); cur.next()) got.push_back(cur.entry().key);
        for (auto it = m.lower_bound(bounds[i]); it != m.end() && it->first < bounds[i + 1]; ++it)
          want.push_back(it->first);
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Walks that find each leaf's stop slot once, stepping or taking runs of
// entries, answer as the map walked with the same bounds: trees of several
// key shapes with removed keys (kept as empty slots or gone) at leaf edges,
// walks from every bound to the end, to the next bound and to ones further
// on, and walks whose tree is written in place around and past their end
// half way through (they go on reading the tree they started on).
TEST(IndexTreeTest, WalksStoppingAtEachLeafsStopAnswerAsTheMap) {
  const std::string table("/*ns\0*db\0*tb\0*", 14);
  struct Case {
    const char* name;
    std::function<std::string(std::mt19937_64&)> key;
    int remove_one_in;
  };
  const std::vector<Case> cases = {
      {"one long shared start", [&](auto& rng) { return table + std::to_string(rng() % 3000); }, 4},
      {"keys extending one another",
       [&](auto& rng) { return table + std::string(rng() % 40, 'k') + (rng() % 2 ? std::string(1, '\0') : ""); }, 5},
      {"most keys removed", [&](auto& rng) { return table + std::to_string(1000 + rng() % 900); }, 1},
      {"no shared start", [&](auto& rng) { return std::string(1 + rng() % 3, "a\xff\0"[rng() % 3]) + std::to_string(rng() % 50); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(23);
    Written w;
    for (int batch = 0; batch < 8; ++batch) {
      if (batch % 2) w.tree.begin_batch();
      for (int op = 0; op < 500; ++op) {
        const std::string key = c.key(rng);
        w.write(rng, key, batch >= 4 && rng() % c.remove_one_in == 0);
      }
      w.tree.end_batch();
    }
    std::vector<std::string> bounds = {""};
    for (const auto& [k, v] : w.model) {
      bounds.push_back(k);
      bounds.push_back(k + '\0');
      bounds.push_back(k.substr(0, k.size() - 1));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    // The map's answers: per walk, its keys.
    auto map_walk = [&](const std::string& from, std::optional<std::string_view> end, size_t most) {
      std::string line;
      size_t n = 0;
      for (auto it = w.model.lower_bound(from); it != w.model.end() && (!end || it->first < *end) && n < most; ++it, ++n)
        line += it->first + "|";
      return line;
    };
    std::vector<std::string> reference;
    for (size_t i = 0; i < bounds.size(); i += 3) {
      for (size_t ahead : {size_t{0}, size_t{1}, size_t{7}, size_t{60}}) {
        std::optional<std::string_view> end;
        if (ahead > 0) end = bounds[std::min(i + ahead, bounds.size() - 1)];
        reference.push_back(map_walk(bounds[i], end, 80));
      }
    }
    for (size_t i = 0; i + 40 < bounds.size(); i += 97)
      reference.push_back(map_walk(bounds[i], bounds[i + 40], SIZE_MAX));
    // `take` > 0: the walk takes up to that many entries a step.
    auto walks = [&](uint32_t take) {
      std::vector<std::string> out;
      // Up to `most` entries from cur, one by one or taken in runs.
      auto walk = [&](IndexTree::Cursor& cur, size_t most, std::string& line) {
        for (size_t n = 0; cur.valid() && n < most;) {
          if (take == 0) {
            line += cur.entry().key + "|";
            cur.next();
            ++n;
            continue;
          }
          const IndexEntry* got[32];
          const uint32_t k = cur.take(got, static_cast<uint32_t>(std::min<size_t>(take, most - n)));
          ASSERT_GT(k, 0u);
          for (uint32_t j = 0; j < k; ++j) line += got[j]->key + "|";
          n += k;
        }
      };
      for (size_t i = 0; i < bounds.size(); i += 3) {
        for (size_t ahead : {size_t{0}, size_t{1}, size_t{7}, size_t{60}}) {
          std::optional<std::string_view> end;
          if (ahead > 0) end = bounds[std::min(i + ahead, bounds.size() - 1)];
          std::string line;
          auto cur = w.tree.range(bounds[i], end);
          walk(cur, 80, line);
          out.push_back(std::move(line));
        }
      }
      // Half a walk, the tree written in place around it, the rest.
      for (size_t i = 0; i + 40 < bounds.size(); i += 97) {
        IndexTree t = w.tree;
        uint64_t version = w.version;
        auto cur = t.range(bounds[i], std::string_view(bounds[i + 40]));
        std::string line;
        walk(cur, 10, line);
        t.begin_batch();
        for (int op = 0; op < 60; ++op) {
          ++version;
          (void)t.insert(bounds[i + op % 41] + "+", value_of(version), version, version, true, true);
          if (op % 3 == 0) t.remove(bounds[i + 40 - op % 41]);
        }
        t.end_batch();
        walk(cur, SIZE_MAX, line);
        out.push_back(std::move(line));
      }
      return out;
    };
    for (uint32_t take : {0u, 1u, 3u, 5u, 32u}) ASSERT_EQ(walks(take), reference) << "take " << take;
    expect_same(w.tree, w.model);
  }
}

// Inserts placed in the leaf the batch's last insert reached build the tree
// the map describes: ascending runs from random starts
// (most land by the hint), keys equal to the separators beside a leaf, keys
// extending one another, descending and random keys, a key written again,
// removals between inserts, clones taken within a batch that must stay
// frozen while the batch goes on, and writes outside batches. Every key is
// then found by a descent, and walks match the map.
TEST(IndexTreeTest, InsertsPlacedInTheLastLeafAnswerAsTheMap) {
  const std::string table("/*ns\0*db\0*tb\0*", 14);
  struct Case {
    const char* name;
    std::function<std::string(std::mt19937_64&, int)> key;  // (rng, op number)
  };
  auto number = [](uint64_t n) {
    std::string s = std::to_string(n);
    return std::string(8 - std::min<size_t>(8, s.size()), '0') + s;
  };
  uint64_t run_at = 0;
  const std::vector<Case> cases = {
      {"ascending runs", [&](auto& rng, int op) {
         if (op % 50 == 0) run_at = rng() % 100000;
         return table + number(run_at++);
       }},
      {"runs over the separators",  // short keys that a split cuts to, and their extensions
       [&](auto& rng, int op) {
         if (op % 20 == 0) run_at = rng() % 4000;
         const std::string k = table + number(run_at++);
         return k.substr(0, k.size() - rng() % 3);
       }},
      {"keys extending one another", [&](auto& rng, int) { return table + std::string(rng() % 60, 'k'); }},
      {"descending", [&](auto& rng, int op) {
         if (op % 50 == 0) run_at = 100000 + rng() % 100000;
         return table + number(run_at--);
       }},
      {"random with NUL and 0xFF",
       [&](auto& rng, int) {
         return table + std::string(rng() % 3, '\xff') + std::string(rng() % 2, '\0') + number(rng() % 3000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 keys(23), hinted_rng(5);
    Written hinted;
    for (int batch = 0; batch < 10; ++batch) {
      if (batch % 3 != 2) hinted.tree.begin_batch();
      for (int op = 0; op < 600; ++op) {
        const std::string key = c.key(keys, op);
        const bool remove = batch >= 4 && keys() % 5 == 0;
        hinted.write(hinted_rng, key, remove);
        if (op == 310 && batch % 2 == 0) hinted.freeze();  // a clone within a batch and a run; both go on
        if (op % 150 == 0 && keys() % 2) {
          ASSERT_TRUE(hinted.tree.insert(key, value_of(0), hinted.version, 0, true, false));
          hinted.model[key].push_back(hinted.version);
        }
      }
      hinted.tree.end_batch();
    }
    hinted.freeze();
    for (size_t f = 0; f < hinted.frozen.size(); ++f) {
      const auto& [t, m] = hinted.frozen[f];
      expect_same(t, m);
      for (const auto& [k, versions] : m) {
        const IndexEntry* e = t.find(k);
        ASSERT_TRUE(e) << f << " " << k;
        EXPECT_EQ(e->versions.size(), versions.size());
        EXPECT_FALSE(t.find(k + '\0') && !m.count(k + '\0')) << k;
        size_t n = 0;
        for (auto cur = t.range(k, std::nullopt); cur.valid() && n < 3; cur.next(), ++n) {
          auto want = m.lower_bound(k);
          std::advance(want, n);
          ASSERT_NE(want, m.end());
          EXPECT_EQ(cur.entry().key, want->first);
        }
      }
    }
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
