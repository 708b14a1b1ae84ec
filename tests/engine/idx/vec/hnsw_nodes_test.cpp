#include "engine/idx/vec/hnsw_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace qlr::engine::idx::vec {
namespace {

using Id = HnswNodes::Id;

// Random changes to a layer's sets against a map of vectors: small slots so
// that sets spill and come back inline, ids on both sides of the inline
// range, both layouts, the set kinds at both ends. Every set, the count,
// membership and the iteration order (ascending inline ids, then the
// hashed ones) must match.
template <class HnswNodes>
void behaves_as_a_map_of_sets() {
  for (bool by_id : {true, false}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      HnswNodes nodes(by_id, 3);
      if (!by_id) nodes = HnswNodes();
      std::map<Id, std::vector<Id>> model;
      std::mt19937_64 rng(seed);
      const Id far = HnswNodes::kNodeDenseIds;
      auto pick = [&] {
        const Id x = rng() % 40;
        return x < 30 ? x * 37 : far + x;  // some beyond the first block
      };
      for (int step = 0; step < 4000; ++step) {
        const Id e = pick();
        const bool held = model.contains(e);
        switch (rng() % 6) {
          case 0: {
            std::vector<Id> s(rng() % 6);
            for (auto& x : s) x = pick();
            nodes.put(e, s, rng() % 4);
            model[e] = s;
            break;
          }
          case 1:
            if (!held) break;
            nodes.push(e, pick());
            model[e].push_back(nodes.get(e)->back());
            break;
          case 2:
            if (!held || model[e].empty()) break;
            {
              const size_t i = rng() % model[e].size();
              const Id x = pick();
              nodes.replace(e, i, x);
              model[e][i] = x;
            }
            break;
          case 3:
            if (!held || model[e].empty()) break;
            {
              const Id x = model[e][rng() % model[e].size()];
              EXPECT_EQ(nodes.erase_link(e, x), size_t(std::erase(model[e], x)));
            }
            break;
          case 4:
            EXPECT_EQ(nodes.try_emplace(e), !held);
            model.try_emplace(e);
            break;
          case 5:
            nodes.erase(e);
            model.erase(e);
            break;
        }
        ASSERT_EQ(nodes.size(), model.size()) << "step " << step;
        ASSERT_EQ(nodes.contains(e), model.contains(e)) << "step " << step;
        if (auto s = nodes.get(e)) {
          ASSERT_EQ(std::vector<Id>(s->begin(), s->end()), model[e]) << "step " << step;
          ASSERT_LE(nodes.verified(e), s->size());
        }
        // The walk's 32-bit copy, wherever there is one, is the set.
        size_t n = 0;
        if (const uint32_t* c = nodes.links32(e, n)) {
          ASSERT_TRUE(model.contains(e)) << "step " << step;
          ASSERT_EQ(std::vector<Id>(c, c + n), model[e]) << "step " << step;
        } else if (by_id && e < far && model.contains(e) && model[e].size() <= 3) {
          ADD_FAILURE() << "an inline set without a copy, step " << step;
        }
      }
      std::vector<Id> order, near, hashed;
      for (const auto& [e, s] : nodes) {
        order.push_back(e);
        EXPECT_EQ(std::vector<Id>(s.begin(), s.end()), model[e]);
      }
      for (const auto& [e, s] : model) (by_id && e < far ? near : hashed).push_back(e);
      ASSERT_EQ(order.size(), model.size());
      EXPECT_EQ(std::vector<Id>(order.begin(), order.begin() + ptrdiff_t(near.size())), near);
      std::sort(order.begin() + ptrdiff_t(near.size()), order.end());
      EXPECT_EQ(std::vector<Id>(order.begin() + ptrdiff_t(near.size()), order.end()), hashed);
    }
  }
}

TEST(HnswNodesTest, BehavesAsAMapOfSets) {
  behaves_as_a_map_of_sets<HnswNodes>();
  behaves_as_a_map_of_sets<HnswNodesOf<tree::ArraySet<5>>>();
  behaves_as_a_map_of_sets<HnswNodesOf<tree::AHashSet>>();
}

// A set keeps its 32-bit copy exactly while it is inline and every link
// fits in 32 bits; after each change the copy is the set or there is none.
TEST(HnswNodesTest, WalkCopiesAreTheSetsOrAbsent) {
  const Id big = Id(1) << 33;
  struct Step {
    const char* name;
    void (*run)(HnswNodes&, Id big);
    bool copied;
  };
  const Step steps[] = {
      {"put inline", [](HnswNodes& n, Id) { n.put(7, std::vector<Id>{1, 2, 3}); }, true},
      {"push a link past 32 bits", [](HnswNodes& n, Id b) { n.push(7, b); }, false},
      {"that link replaced", [](HnswNodes& n, Id) { n.replace(7, 3, 4); }, true},
      {"spilled", [](HnswNodes& n, Id) { n.push(7, 5); n.push(7, 6); }, false},
      {"back inline", [](HnswNodes& n, Id) { n.erase_link(7, 5); }, true},
      {"replaced past 32 bits", [](HnswNodes& n, Id b) { n.replace(7, 0, b + 1); }, false},
      {"that link taken out", [](HnswNodes& n, Id b) { n.erase_link(7, b + 1); }, true},
      {"emptied", [](HnswNodes& n, Id) { n.put(7, std::vector<Id>{}); }, true},
      {"erased", [](HnswNodes& n, Id) { n.erase(7); }, false},
      {"added again", [](HnswNodes& n, Id) { n.try_emplace(7); n.push(7, 9); }, true},
  };
  HnswNodes nodes(true, 5);
  nodes.put(2000, std::vector<Id>{7});  // a second block
  for (const Step& st : steps) {
    st.run(nodes, big);
    size_t n = 0;
    const uint32_t* c = nodes.links32(7, n);
    ASSERT_EQ(c != nullptr, st.copied) << st.name;
    if (c) {
      ASSERT_TRUE(nodes.get(7)) << st.name;
      EXPECT_EQ(std::vector<Id>(c, c + n), std::vector<Id>(nodes.get(7)->begin(), nodes.get(7)->end())) << st.name;
    }
  }
  size_t n = 0;
  EXPECT_EQ(nodes.links32(3000, n), nullptr) << "beyond the slots";
  EXPECT_EQ(HnswNodes().links32(0, n), nullptr) << "hashed layout";
  nodes.assign({{4, {1, 2}}});
  EXPECT_EQ(nodes.links32(7, n), nullptr) << "assigned away";
  ASSERT_NE(nodes.links32(4, n), nullptr) << "assigned";
  EXPECT_EQ(n, 2u);
}

// The distances kept beside inline links follow their links through every
// change; a change given no distance, and a set that spills, leave them
// unknown (NaN), never another link's.
TEST(HnswNodesTest, LinkDistancesFollowTheirLinks) {
  HnswNodes nodes(true, 4);
  std::map<Id, std::vector<std::pair<Id, double>>> model;  // NaN: unknown
  const double unknown = HnswNodes::kUnknown;
  std::mt19937_64 rng(5);
  for (int step = 0; step < 3000; ++step) {
    const Id e = rng() % 12;
    const bool held = model.contains(e);
    auto& m = model[e];
    if (!held) m.clear();
    switch (rng() % 5) {
      case 0: {
        std::vector<Id> s(rng() % 5);
        std::vector<double> d(s.size());
        const bool given = rng() % 2;
        m.clear();
        for (size_t i = 0; i < s.size(); ++i) {
          s[i] = rng() % 12;
          d[i] = double(rng() % 100);
          m.emplace_back(s[i], given ? d[i] : unknown);
        }
        nodes.put(e, s, 0, given ? d.data() : nullptr);
        break;
      }
      case 1:
        if (!held) nodes.try_emplace(e);
        {
          const Id x = rng() % 12;
          const double d = double(rng() % 100);
          nodes.push(e, x, d);
          m.emplace_back(x, m.size() < 4 ? d : unknown);
          if (m.size() > 4)
            for (auto& [y, dy] : m) dy = unknown;  // spilled: none kept
        }
        break;
      case 2:
        if (!held || m.empty()) break;
        {
          const size_t i = rng() % m.size();
          const Id x = rng() % 12;
          nodes.replace(e, i, x);
          m[i] = {x, unknown};
        }
        break;
      case 3:
        if (!held || m.empty()) break;
        {
          const Id x = m[rng() % m.size()].first;
          nodes.erase_link(e, x);
          std::erase_if(m, [&](const auto& l) { return l.first == x; });
        }
        break;
      case 4:
        nodes.erase(e);
        model.erase(e);
        continue;
    }
    if (!nodes.contains(e)) {
      model.erase(e);
      continue;
    }
    const auto s = *nodes.get(e);
    ASSERT_EQ(s.size(), m.size()) << "step " << step;
    const double* d = nodes.link_dists(e);
    ASSERT_EQ(d == nullptr, s.size() > 4) << "step " << step;
    for (size_t i = 0; i < s.size(); ++i) {
      ASSERT_EQ(s[i], m[i].first) << "step " << step;
      if (!d) continue;
      if (std::isnan(m[i].second)) EXPECT_TRUE(std::isnan(d[i])) << "step " << step << ", link " << i;
      else EXPECT_EQ(d[i], m[i].second) << "step " << step << ", link " << i;
    }
  }
  nodes.forget_dists();
  for (const auto& [e, s] : nodes)
    if (const double* d = nodes.link_dists(e))
      for (size_t i = 0; i < s.size(); ++i) EXPECT_TRUE(std::isnan(d[i]));
}

// The verified links stay the first ones: a link replaced cuts them there,
// a link taken out leaves the others verified, a push adds none.
TEST(HnswNodesTest, VerifiedLinksStayFirst) {
  HnswNodes nodes(true, 8);
  nodes.put(5, std::vector<Id>{1, 2, 3, 4}, 3);
  EXPECT_EQ(nodes.verified(5), 3u);
  nodes.push(5, 9);
  EXPECT_EQ(nodes.verified(5), 3u);
  EXPECT_EQ(nodes.erase_link(5, 2), 1u);
  auto s = *nodes.get(5);
  EXPECT_EQ(std::vector<Id>(s.begin(), s.end()), (std::vector<Id>{1, 3, 4, 9}));
  EXPECT_EQ(nodes.verified(5), 2u);
  nodes.replace(5, 1, 7);
  EXPECT_EQ(nodes.verified(5), 1u);
  nodes.put(5, std::vector<Id>{1, 2}, 5);  // never more than the set holds
  EXPECT_EQ(nodes.verified(5), 2u);
  nodes.put(5, std::vector<Id>(12, 1), 12);  // spilled: unknown
  EXPECT_EQ(nodes.verified(5), 0u);
  EXPECT_EQ(nodes.get(5)->size(), 12u);
}

}  // namespace
}  // namespace qlr::engine::idx::vec
