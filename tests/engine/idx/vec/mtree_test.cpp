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

// F32 trees (measured several pairs at once) answer as a brute-force
// search measuring one pair at a time: held elements at their distance bits
// (0 from an equal vector), nearest first, the nearest ones (Euclidean),
// and an error where a distance is not finite (a zero vector's Cosine, a
// NaN element), through splits and removals.
TEST(MTreeSearch, F32TreesAnswerAsBruteForce) {
  struct Case {
    DK kind;
    uint16_t capacity;
    uint16_t dim;
  };
  const Case cases[] = {{DK::Euclidean, 3, 3}, {DK::Euclidean, 40, 19}, {DK::Cosine, 3, 3}, {DK::Cosine, 40, 19}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(int(c.kind)) + " capacity " + std::to_string(c.capacity) + " dim " +
                             std::to_string(c.dim);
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
    auto distance = [&](const Vector& a, const Vector& b) {
      return vector_identical(a, b) || vector_eq(a, b) ? 0.0 : compute_distance(p.distance, a, b);
    };
    // The elements the tree holds: those it took, less those it let go.
    std::map<ElementId, Vector> live;
    std::vector<Vector> stored;
    for (ElementId e = 0; e < 300; ++e) {
      stored.push_back(rnd());
      if (t->insert(stored.back(), e).has_value()) live.emplace(e, stored.back());
    }
    for (ElementId e = 0; e < 300; e += 3)
      if (t->remove(e).has_value()) live.erase(e);
    std::vector<Vector> queries;
    for (int i = 0; i < 40; ++i) queries.push_back(rnd());
    queries.push_back(stored[7]);
    queries.push_back(stored[9]);  // removed
    Vector zero = rnd(), nan = rnd();
    std::fill(zero.f32.begin(), zero.f32.end(), 0.0f);
    nan.f32[c.dim - 1] = std::nanf("");
    queries.push_back(zero);
    queries.push_back(nan);
    size_t answered = 0;
    for (const auto& q : queries) {
      std::vector<double> truth;
      bool no_number = false;
      for (const auto& [e, v] : live) {
        const double d = distance(q, v);
        no_number |= !std::isfinite(d);
        truth.push_back(d);
      }
      std::sort(truth.begin(), truth.end());
      auto got = t->knn_search(q, 9, nullptr);
      if (no_number) {
        EXPECT_FALSE(got.has_value()) << name;
        continue;
      }
      ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message();
      ASSERT_EQ(got->size(), std::min<size_t>(9, truth.size())) << name;
      for (size_t j = 0; j < got->size(); ++j) {
        const auto& [d, e] = (*got)[j];
        ASSERT_TRUE(live.contains(e)) << name << " #" << j;
        EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(distance(q, live.at(e))))
            << name << " #" << j;
        // Cosine is no metric: the tree's pruning may pass a nearer one by.
        if (c.kind == DK::Euclidean)
          EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(truth[j])) << name << " #" << j;
        if (j > 0) EXPECT_GE(d, (*got)[j - 1].first) << name << " #" << j;
      }
      ++answered;
    }
    EXPECT_GT(answered, 30u) << name;
  }
}

}  // namespace
}  // namespace qlr::engine::idx::vec
