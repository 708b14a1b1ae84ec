#include "engine/idx/vec/mtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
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

// F32 trees measured several pairs at once answer as trees measured one pair
// at a time: the same elements at the same distance bits, and the same
// errors (a zero vector's Cosine, a NaN element), through splits and removals.
TEST(MTreeSearch, F32LanesAnswerAsOnePairAtATime) {
  struct Case {
    DK kind;
    uint16_t capacity;
    uint16_t dim;
  };
  const Case cases[] = {{DK::Euclidean, 3, 3}, {DK::Euclidean, 40, 19}, {DK::Cosine, 3, 3}, {DK::Cosine, 40, 19}};
  for (const Case& c : cases) {
    auto run = [&](bool lanes) {
      set_f32_lanes(lanes);
      auto p = mtree_params(c.kind, c.capacity);
      p.dimension = c.dim;
      p.vector_type = sql::VectorType::F32;
      auto t = std::move(*MTree::create(p));
      std::mt19937 rng(c.capacity + c.dim);
      // Small integers (and a few fractions) so that equal vectors, zero
      // vectors and equal distances occur.
      std::uniform_int_distribution<int> u(-2, 2);
      auto rnd = [&] {
        Vector v;
        v.kind = sql::SharedVector::Kind::F32;
        for (uint16_t i = 0; i < c.dim; ++i) v.f32.push_back(float(u(rng)) / (i % 3 == 0 ? 3.0f : 1.0f));
        return v;
      };
      std::vector<std::string> out;
      auto note = [&](const auto& r) {
        if (!r) return out.push_back(r.error().message());
        if constexpr (!std::is_void_v<typename std::decay_t<decltype(r)>::value_type>) {
          std::string line;
          for (const auto& [d, e] : *r) line += std::to_string(e) + "@" + std::to_string(std::bit_cast<uint64_t>(d)) + " ";
          out.push_back(line);
        } else {
          out.push_back("ok");
        }
      };
      std::vector<Vector> stored;
      for (ElementId e = 0; e < 300; ++e) {
        stored.push_back(rnd());
        note(t->insert(stored.back(), e));
      }
      for (ElementId e = 0; e < 300; e += 3) note(t->remove(e));
      std::vector<Vector> queries;
      for (int i = 0; i < 40; ++i) queries.push_back(rnd());
      queries.push_back(stored[7]);
      queries.push_back(stored[9]);  // removed
      Vector zero = rnd(), nan = rnd();
      std::fill(zero.f32.begin(), zero.f32.end(), 0.0f);
      nan.f32[c.dim - 1] = std::nanf("");
      queries.push_back(zero);
      queries.push_back(nan);
      for (const auto& q : queries) note(t->knn_search(q, 9, nullptr));
      return out;
    };
    const auto one_pair = run(false);
    const auto lanes = run(true);
    EXPECT_EQ(lanes, one_pair) << int(c.kind) << " capacity " << c.capacity << " dim " << c.dim;
  }
}

}  // namespace
}  // namespace qlr::engine::idx::vec
