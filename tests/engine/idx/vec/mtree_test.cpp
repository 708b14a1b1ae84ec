#include "engine/idx/vec/mtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <map>
#include <set>

#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace {

using DK = sql::Distance::Kind;

using test_vectors::f64;

sql::MTreeParams mtree_params(DK kind, uint16_t capacity) {
  sql::MTreeParams p;
  p.dimension = 3;
  p.distance.kind = kind;
  p.distance.order = sql::Number(3.0);
  p.capacity = capacity;
  return p;
}

std::vector<Neighbour> brute(const sql::Distance& d, const std::map<ElementId, Vector>& live, const Vector& q,
                             size_t k) {
  std::vector<Neighbour> all;
  for (const auto& [e, v] : live) all.emplace_back(compute_distance(d, q, v), e);
  std::sort(all.begin(), all.end());
  all.resize(std::min(k, all.size()));
  return all;
}

TEST(MTreeSearch, ExactAgainstBruteForceThroughInsertsAndDeletes) {
  for (DK kind : {DK::Euclidean, DK::Manhattan, DK::Chebyshev, DK::Minkowski}) {
    for (uint16_t capacity : {2, 3, 40}) {
      auto p = mtree_params(kind, capacity);
      auto t = std::move(*MTree::create(p));
      std::mt19937 rng(capacity);
      // Small integers so that equal vectors and equal distances occur.
      std::uniform_int_distribution<int> u(0, 6);
      std::map<ElementId, Vector> live;
      auto check = [&](const char* stage) {
        ASSERT_TRUE(t->check_invariants()) << stage << " capacity " << capacity;
        for (int i = 0; i < 10; ++i) {
          Vector q = f64({double(u(rng)), double(u(rng)), double(u(rng))});
          auto got = t->knn_search(q, 7, nullptr);
          ASSERT_TRUE(got.has_value());
          auto want = brute(p.distance, live, q, 7);
          ASSERT_EQ(got->size(), want.size()) << stage;
          // Ties may pick other elements: compare distances.
          for (size_t j = 0; j < want.size(); ++j) EXPECT_DOUBLE_EQ((*got)[j].first, want[j].first) << stage;
        }
      };
      for (ElementId e = 0; e < 300; ++e) {
        Vector v = f64({double(u(rng)), double(u(rng)), double(u(rng))});
        ASSERT_TRUE(t->insert(v, e).has_value());
        live.emplace(e, v);
      }
      check("after inserts");
      for (ElementId e = 0; e < 300; e += 2) {
        ASSERT_TRUE(t->remove(e).has_value());
        live.erase(e);
      }
      EXPECT_EQ(t->len(), live.size());
      check("after deletes");
      for (ElementId e = 1; e < 300; e += 2) ASSERT_TRUE(t->remove(e).has_value());
      EXPECT_EQ(t->len(), 0u);
      EXPECT_TRUE(t->check_invariants());
      ASSERT_TRUE(t->insert(f64({1, 1, 1}), 500).has_value());
      auto one = t->knn_search(f64({0, 0, 0}), 3, nullptr);
      ASSERT_TRUE(one.has_value());
      ASSERT_EQ(one->size(), 1u);
      EXPECT_EQ((*one)[0].second, 500u);
    }
  }
}

TEST(MTreeSearch, EqualRoutingObjectsKeepTheirSubtrees) {
  // Many copies of few vectors force splits promoting equal objects; every
  // element must stay reachable.
  auto t = std::move(*MTree::create(mtree_params(DK::Euclidean, 2)));
  for (ElementId e = 0; e < 64; ++e) ASSERT_TRUE(t->insert(f64({double(e % 2), 0, 0}), e).has_value());
  ASSERT_TRUE(t->check_invariants());
  auto all = t->knn_search(f64({0, 0, 0}), 64, nullptr);
  ASSERT_TRUE(all.has_value());
  std::set<ElementId> ids;
  for (const auto& [d, e] : *all) ids.insert(e);
  EXPECT_EQ(ids.size(), 64u);
}

TEST(MTreeSearch, ConditionAndErrors) {
  auto t = std::move(*MTree::create(mtree_params(DK::Euclidean, 3)));
  for (ElementId e = 0; e < 20; ++e) ASSERT_TRUE(t->insert(f64({double(e), 0, 0}), e).has_value());
  Hnsw::Accept odd = [](ElementId e) -> EngineResult<bool> { return e % 2 == 1; };
  auto got = t->knn_search(f64({0, 0, 0}), 3, &odd);
  ASSERT_TRUE(got.has_value());
  std::vector<ElementId> ids;
  for (const auto& [d, e] : *got) ids.push_back(e);
  EXPECT_EQ(ids, (std::vector<ElementId>{1, 3, 5}));
  // A distance that is not a number fails the search.
  auto nan = t->knn_search(f64({std::nan(""), 0, 0}), 3, nullptr);
  ASSERT_FALSE(nan.has_value());
  EXPECT_TRUE(nan.error().is(ErrorCode::InvalidVectorDistance));
  // Unknown elements are ignored; a capacity below 2 is refused.
  EXPECT_TRUE(t->remove(999).has_value());
  EXPECT_EQ(t->len(), 20u);
  EXPECT_FALSE(MTree::create(mtree_params(DK::Euclidean, 1)).has_value());
}

}  // namespace
}  // namespace qlr::engine::idx::vec
