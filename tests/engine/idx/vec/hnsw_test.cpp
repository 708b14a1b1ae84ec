#include "engine/idx/vec/hnsw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <unordered_map>

#include "engine/sql/value/number.h"
#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace {

using DK = sql::Distance::Kind;

sql::HnswParams params(DK kind, size_t dim, uint8_t m = 12, uint8_t m0 = 24, uint16_t efc = 150) {
  sql::HnswParams p;
  p.dimension = uint16_t(dim);
  p.distance.kind = kind;
  p.vector_type = sql::VectorType::F64;
  p.m = m;
  p.m0 = m0;
  p.ef_construction = efc;
  p.ml = sql::Number(1.0 / std::log(double(std::max<uint8_t>(m, 2))));
  return p;
}

using test_vectors::f64;

std::vector<Vector> random_vectors(size_t n, size_t dim, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Vector> out;
  for (size_t i = 0; i < n; ++i) {
    std::vector<double> e(dim);
    for (auto& x : e) x = u(rng);
    out.push_back(f64(std::move(e)));
  }
  return out;
}

// Brute force over the live elements that pass `keep`.
std::vector<ElementId> exact(const sql::Distance& d, const std::vector<Vector>& vs, const std::set<ElementId>& live,
                             const Vector& q, size_t k, const std::function<bool(ElementId)>& keep) {
  std::vector<Neighbour> all;
  for (ElementId e : live)
    if (keep(e)) all.emplace_back(compute_distance(d, q, vs[e]), e);
  std::sort(all.begin(), all.end());
  std::vector<ElementId> out;
  for (size_t i = 0; i < std::min(k, all.size()); ++i) out.push_back(all[i].second);
  return out;
}

struct RecallRun {
  std::unique_ptr<Hnsw> g;
  std::vector<Vector> vs;
  std::set<ElementId> live;
  sql::Distance d;

  double recall(size_t queries, size_t k, size_t ef, const std::function<bool(ElementId)>& keep = nullptr) {
    auto qs = random_vectors(queries, vs[0].f64.size(), 99);
    size_t hit = 0, want = 0;
    for (const auto& q : qs) {
      auto truth = exact(d, vs, live, q, k, keep ? keep : [](ElementId) { return true; });
      EngineResult<std::vector<Neighbour>> got =
          keep ? g->knn_search_checked(q, k, ef, [&](ElementId e) -> EngineResult<bool> { return keep(e); })
               : g->knn_search(q, k, ef);
      EXPECT_TRUE(got.has_value());
      if (!got) return 0;
      std::set<ElementId> found;
      for (const auto& [dd, e] : *got) found.insert(e);
      for (ElementId e : truth) hit += found.contains(e);
      want += truth.size();
    }
    return double(hit) / double(want);
  }
};

RecallRun build(DK kind, size_t n, size_t dim, uint64_t seed) {
  RecallRun r;
  auto p = params(kind, dim);
  r.d = p.distance;
  r.g = std::move(*Hnsw::create(p, seed));
  r.vs = random_vectors(n, dim, uint32_t(seed));
  for (const auto& v : r.vs) {
    auto e = r.g->insert(v);
    EXPECT_TRUE(e.has_value());
    r.live.insert(*e);
  }
  return r;
}

TEST(HnswRecall, AgainstBruteForceAfterInsertsAndRemovals) {
  for (DK kind : {DK::Euclidean, DK::Cosine}) {
    auto r = build(kind, 2000, 32, 7);
    EXPECT_GE(r.recall(50, 10, 64), 0.95) << sql::distance_variant(kind);
    // Take out a fifth, entry point included.
    std::vector<ElementId> gone;
    for (ElementId e = 0; e < 2000; e += 5) gone.push_back(e);
    gone.push_back(*r.g->entry_point());
    for (ElementId e : gone) {
      ASSERT_TRUE(r.g->remove(e).has_value());
      r.live.erase(e);
    }
    EXPECT_EQ(r.g->len(), r.live.size());
    EXPECT_GE(r.recall(50, 10, 64), 0.95) << sql::distance_variant(kind) << " after removals";
    for (const auto& q : random_vectors(5, 32, 3)) {
      auto got = r.g->knn_search(q, 10, 64);
      ASSERT_TRUE(got.has_value());
      for (const auto& [d, e] : *got) EXPECT_TRUE(r.live.contains(e));
    }
  }
}

TEST(HnswRecall, SelectiveConditionKeepsSearchingUntilEfAccepted) {
  // One model in ten: refused elements must not end the walk early.
  auto r = build(DK::Euclidean, 2000, 32, 11);
  auto keep = [](ElementId e) { return e % 10 == 3; };
  EXPECT_GE(r.recall(50, 10, 64, keep), 0.95);
  auto got = r.g->knn_search_checked(r.vs[0], 10, 64, [&](ElementId e) -> EngineResult<bool> { return keep(e); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 10u);
  for (const auto& [d, e] : *got) EXPECT_TRUE(keep(e));
  // Nothing accepted: the walk runs out of candidates and returns nothing.
  auto none = r.g->knn_search_checked(r.vs[0], 10, 64, [](ElementId) -> EngineResult<bool> { return false; });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(HnswRecall, ConditionErrorsEndTheSearch) {
  auto r = build(DK::Euclidean, 50, 4, 1);
  auto got = r.g->knn_search_checked(r.vs[0], 5, 10, [](ElementId) -> EngineResult<bool> {
    return std::unexpected(EngineError::make(ErrorCode::Thrown, std::string("boom")));
  });
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(ErrorCode::Thrown));
}

// Elements not reached by a walk along the links of `level` from the entry
// point (every element of the layer when the entry point is not on it).
size_t cut_off(const Hnsw& g, size_t level) {
  const auto& nodes = g.layer(level).nodes;
  std::set<ElementId> seen;
  std::vector<ElementId> todo;
  if (g.entry_point() && nodes.contains(*g.entry_point())) todo.push_back(*g.entry_point());
  while (!todo.empty()) {
    ElementId e = todo.back();
    todo.pop_back();
    if (!seen.insert(e).second) continue;
    auto set = nodes.get(e);
    if (!set) continue;
    for (ElementId n : *set)
      if (nodes.contains(n)) todo.push_back(n);
  }
  size_t out = 0;
  for (const auto& [e, set] : nodes) out += !seen.contains(e);
  return out;
}

// The counts of the sets holding each element of a layer match the sets
// (links left to removed elements aside).
bool counts_hold(const Hnsw& g) {
  for (size_t lv = 0; lv <= g.upper_layers(); ++lv) {
    const auto& l = g.layer(lv);
    std::unordered_map<ElementId, uint32_t> in;
    for (const auto& [e, set] : l.nodes)
      for (ElementId n : set) ++in[n];
    for (const auto& [e, set] : l.nodes) {
      auto a = in.find(e);
      if ((a == in.end() ? 0 : a->second) != l.in.of(e)) return false;
    }
  }
  return true;
}

// Rounds of removals and insertions, as the memory store's deletions and
// re-embeddings make them. A removal used to relink only the removed
// element's own neighbours' links, so an element whose only way in ran
// through it was cut off for good; small neighbour limits and low
// dimensions, where the heuristic keeps few links, showed it at once.
TEST(HnswChurn, EveryElementStaysReachable) {
  struct Case {
    const char* name;
    size_t dim;
    uint8_t m, m0;
    bool extend, keep_pruned;
  };
  const Case cases[] = {
      {"defaults, 2-d", 2, 12, 24, false, false},
      {"defaults, 8-d", 8, 12, 24, false, false},
      {"M 2, 2-d", 2, 2, 4, false, false},
      {"M 4, 8-d, extended candidates", 8, 4, 8, true, false},
      {"M 4, 8-d, pruned connections kept", 8, 4, 8, false, true},
  };
  for (const auto& c : cases) {
    for (uint64_t seed : {1, 2, 3}) {
      auto p = params(DK::Euclidean, c.dim, c.m, c.m0, 40);
      p.extend_candidates = c.extend;
      p.keep_pruned_connections = c.keep_pruned;
      auto g = std::move(*Hnsw::create(p, seed));
      auto vs = random_vectors(2000, c.dim, uint32_t(seed));
      std::mt19937_64 rng(seed);
      std::vector<ElementId> live;
      std::unordered_map<ElementId, size_t> vector_of;
      size_t next = 0;
      auto add = [&] {
        ElementId e = *g->insert(vs[next]);
        vector_of[e] = next++;
        live.push_back(e);
      };
      for (int i = 0; i < 400; ++i) add();
      for (int round = 0; round < 4; ++round) {
        std::shuffle(live.begin(), live.end(), rng);
        for (int i = 0; i < 150; ++i) {
          ASSERT_TRUE(*g->remove(live.back())) << c.name;
          live.pop_back();
        }
        for (int i = 0; i < 150; ++i) add();
        ASSERT_TRUE(counts_hold(*g)) << c.name << ", seed " << seed << ", round " << round;
        EXPECT_EQ(cut_off(*g, 0), 0u) << c.name << ", seed " << seed << ", round " << round;
      }
      size_t missed = 0;
      for (ElementId e : live) {
        auto got = g->knn_search(vs[vector_of[e]], 1, 64);
        missed += !got || got->empty() || (*got)[0].second != e;
      }
      EXPECT_EQ(missed, 0u) << c.name << ", seed " << seed;
    }
  }
}

// A reselection of a set measures again only the pairs its last selection
// did not pass together, so those it calls verified must pass: for two of
// them, the one further from the owner is no nearer to the other than to
// the owner. Small integer coordinates make every sum exact (so the test's
// arithmetic is the graph's) and give ties and duplicates; removals reshape
// sets through every kind of change.
TEST(HnswGraph, VerifiedLinksPassTogether) {
  for (uint64_t seed : {1, 2, 3}) {
    auto g = std::move(*Hnsw::create(params(DK::Euclidean, 6, 3, 6, 20), seed));
    std::mt19937_64 rng(seed);
    std::vector<std::vector<double>> coords;
    std::vector<ElementId> live;
    auto add = [&] {
      std::vector<double> c(6);
      for (auto& x : c) x = double(int(rng() % 7) - 3);
      ElementId e = *g->insert(f64(c));
      if (coords.size() <= e) coords.resize(e + 1);
      coords[e] = c;
      live.push_back(e);
    };
    auto sq = [&](ElementId a, ElementId b) {
      double s = 0;
      for (size_t i = 0; i < 6; ++i) s += (coords[a][i] - coords[b][i]) * (coords[a][i] - coords[b][i]);
      return s;
    };
    size_t checked = 0;
    for (int round = 0; round < 6; ++round) {
      for (int i = 0; i < 150; ++i) add();
      std::shuffle(live.begin(), live.end(), rng);
      for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(*g->remove(live.back()));
        live.pop_back();
      }
      const auto& nodes = g->layer(0).nodes;
      for (const auto& [n, set] : nodes) {
        const size_t v = nodes.verified(n);
        for (size_t i = 0; i < v; ++i)
          for (size_t j = 0; j < v; ++j) {
            if (i == j || sq(n, set[i]) > sq(n, set[j])) continue;
            EXPECT_GE(sq(set[i], set[j]), sq(n, set[j])) << "seed " << seed << ", element " << n;
            ++checked;
          }
      }
    }
    EXPECT_GT(checked, 0u);
  }
}

TEST(HnswExact, SmallGraphsAreSearchedExactly) {
  // Up to m0 + 1 vectors layer 0 is complete, so every search is exact.
  auto r = build(DK::Euclidean, 25, 8, 5);
  for (const auto& q : random_vectors(20, 8, 17)) {
    auto truth = exact(r.d, r.vs, r.live, q, 5, [](ElementId) { return true; });
    auto got = r.g->knn_search(q, 5, 5);
    ASSERT_TRUE(got.has_value());
    std::vector<ElementId> ids;
    for (const auto& [d, e] : *got) ids.push_back(e);
    EXPECT_EQ(ids, truth);
    EXPECT_TRUE(std::is_sorted(got->begin(), got->end()));
  }
}

// Removing an entry point that stood alone on the top layers leaves the new
// entry point lower down; later elements drawn to a level between the two
// must still insert (they used to meet the new entry point on a layer that
// does not hold it and fail as a broken graph).
TEST(HnswGraph, InsertsAfterTheEntryPointLeftTheTopLayers) {
  size_t lowered = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    auto g = std::move(*Hnsw::create(params(DK::Euclidean, 2), seed));
    auto vs = random_vectors(40, 2, uint32_t(seed));
    for (size_t i = 0; i < 20; ++i) ASSERT_TRUE(g->insert(vs[i]).has_value());
    const size_t top = g->upper_layers();
    ASSERT_TRUE(*g->remove(*g->entry_point()));
    lowered += g->upper_layers() == top && !g->layer(top).nodes.contains(*g->entry_point());
    for (size_t i = 20; i < vs.size(); ++i) {
      auto e = g->insert(vs[i]);
      ASSERT_TRUE(e.has_value()) << "seed " << seed << ": " << e.error().message();
    }
    ASSERT_TRUE(g->knn_search(vs[0], 5, 20).has_value());
  }
  EXPECT_GT(lowered, 0u);  // the situation did arise
}

TEST(HnswGraph, EdgeCasesOfSearch) {
  auto g = std::move(*Hnsw::create(params(DK::Euclidean, 2), 1));
  auto empty = g->knn_search(f64({0, 0}), 3, 10);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  for (double x : {1.0, 2.0, 3.0, 4.0}) ASSERT_TRUE(g->insert(f64({x, 0})).has_value());
  // ef below k keeps at most ef results.
  auto few = g->knn_search(f64({0, 0}), 4, 2);
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->size(), 2u);
  EXPECT_EQ((*few)[0].second, 0u);
  // Removing everything leaves an empty, usable graph.
  for (ElementId e = 0; e < 4; ++e) ASSERT_TRUE(*g->remove(e));
  EXPECT_FALSE(g->entry_point().has_value());
  EXPECT_FALSE(*g->remove(2));
  ASSERT_TRUE(g->insert(f64({9, 9})).has_value());
  auto one = g->knn_search(f64({0, 0}), 3, 10);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].second, 4u);
}

TEST(HnswGraph, ZeroVectorsUnderCosineSortLast) {
  // A zero vector has no cosine distance (NaN) to anything: it must neither
  // break the graph nor come before measurable neighbours.
  auto g = std::move(*Hnsw::create(params(DK::Cosine, 4), 2));
  auto vs = random_vectors(60, 4, 8);
  for (size_t i = 0; i < vs.size(); ++i) {
    if (i % 20 == 0) ASSERT_TRUE(g->insert(f64({0, 0, 0, 0})).has_value());
    ASSERT_TRUE(g->insert(vs[i]).has_value());
  }
  auto got = g->knn_search(vs[5], 10, 64);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 10u);
  for (const auto& [d, e] : *got) EXPECT_FALSE(std::isnan(d));
  auto zero = g->knn_search(f64({0, 0, 0, 0}), 3, 10);
  ASSERT_TRUE(zero.has_value());
  ASSERT_TRUE(g->remove(0).has_value());
}

TEST(HnswGraph, NeighbourHeuristicWorkedExample) {
  // One dimension, q = 0: a = 1, c = -1.5, b = 2, d = 3. With room for three,
  // b and d are nearer to a than to q and are pruned; keeping pruned
  // connections fills the room with b.
  for (bool keep_pruned : {false, true}) {
    auto p = params(DK::Euclidean, 1, 3, 3, 10);
    p.ml = sql::Number(0.0);
    p.keep_pruned_connections = keep_pruned;
    auto g = std::move(*Hnsw::create(p, 1));
    for (double x : {1.0, -1.5, 2.0, 3.0}) ASSERT_TRUE(g->insert(f64({x})).has_value());
    ElementId q = *g->insert(f64({0.0}));
    EXPECT_EQ(g->neighbours(0, q), keep_pruned ? (std::vector<ElementId>{0, 1, 2}) : (std::vector<ElementId>{0, 1}));
  }
}

TEST(HnswGraph, SeededGraphsAreReproducible) {
  auto a = build(DK::Euclidean, 300, 8, 42);
  auto b = build(DK::Euclidean, 300, 8, 42);
  EXPECT_EQ(a.g->upper_layers(), b.g->upper_layers());
  EXPECT_EQ(a.g->entry_point(), b.g->entry_point());
  for (ElementId e = 0; e < 300; ++e) EXPECT_EQ(a.g->neighbours(0, e), b.g->neighbours(0, e));
}

// The graph walks on navigation distances (lane-parallel sums, squared
// Euclidean, f32 for F32 indexes); whatever it reports must still be the
// bits of compute_distance, in ascending order, and the k nearest found as
// well as before.
TEST(HnswGraph, ReportedDistancesAreTheExactOnes) {
  struct Case {
    const char* name;
    sql::VectorType type;
    DK kind;
    size_t n, dim;
  };
  const Case cases[] = {
      {"F64 Euclidean", sql::VectorType::F64, DK::Euclidean, 1500, 20},
      {"F32 Euclidean", sql::VectorType::F32, DK::Euclidean, 1500, 20},
      {"F64 Cosine", sql::VectorType::F64, DK::Cosine, 1500, 20},
      {"F32 Cosine", sql::VectorType::F32, DK::Cosine, 1500, 37},
      {"F32 Euclidean, small", sql::VectorType::F32, DK::Euclidean, 20, 3},
      {"F64 Manhattan (no rows)", sql::VectorType::F64, DK::Manhattan, 600, 12},
  };
  auto as_type = [](const Vector& v, sql::VectorType t) {
    if (t == sql::VectorType::F64) return v;
    Vector out;
    out.kind = sql::SharedVector::Kind::F32;
    for (double x : v.f64) out.f32.push_back(float(x));
    return out;
  };
  for (const Case& c : cases) {
    auto p = params(c.kind, c.dim);
    p.vector_type = c.type;
    auto g = std::move(*Hnsw::create(p, 4));
    std::vector<Vector> vs;
    std::set<ElementId> live;
    for (const auto& v : random_vectors(c.n, c.dim, 21)) {
      vs.push_back(as_type(v, c.type));
      live.insert(*g->insert(vs.back()));
    }
    // Churn, so that rows are freed and taken again.
    for (ElementId e = 0; e < c.n; e += 7) {
      ASSERT_TRUE(*g->remove(e));
      live.erase(e);
    }
    for (ElementId e = 0; e < c.n; e += 7) {
      vs.push_back(vs[e]);
      live.insert(*g->insert(vs.back()));
    }
    size_t hit = 0, want = 0;
    for (const auto& q64 : random_vectors(30, c.dim, 22)) {
      const Vector q = as_type(q64, c.type);
      auto got = g->knn_search(q, 10, 64);
      ASSERT_TRUE(got.has_value()) << c.name;
      ASSERT_FALSE(got->empty()) << c.name;
      for (const auto& [d, e] : *got) {
        const double want_d = compute_distance(p.distance, q, vs[e]);
        EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(want_d)) << c.name << ", element " << e;
      }
      EXPECT_TRUE(std::is_sorted(got->begin(), got->end(), [](auto& a, auto& b) { return a.first < b.first; }))
          << c.name;
      auto truth = exact(p.distance, vs, live, q, 10, [](ElementId) { return true; });
      std::set<ElementId> found;
      for (const auto& [d, e] : *got) found.insert(e);
      for (ElementId e : truth) hit += found.contains(e);
      want += truth.size();
    }
    EXPECT_GE(double(hit) / double(want), c.n <= 25 ? 1.0 : 0.95) << c.name;
    // A query of another length or type is measured as reported: +inf.
    Vector odd = as_type(random_vectors(1, c.dim + 1, 23)[0], c.type);
    auto far = g->knn_search(odd, 3, 16);
    ASSERT_TRUE(far.has_value()) << c.name;
    for (const auto& [d, e] : *far)
      EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(compute_distance(p.distance, odd, vs[e])))
          << c.name;
  }
}

// Element ids come from a stored counter: ids beyond the ranges kept by id
// (vectors, layer-0 sets, visited marks) take the hashed paths, and a graph
// mixing both kinds must behave as one with small ids.
TEST(HnswGraph, LargeElementIdsBehaveAsSmallOnes) {
  auto vs = random_vectors(300, 6, 31);
  for (ElementId first : {ElementId(0), ElementId(5000), ElementId(1) << 40}) {
    auto g = std::move(*Hnsw::create(params(DK::Euclidean, 6), 9));
    g->set_next_id(first);
    std::set<ElementId> live;
    std::unordered_map<ElementId, size_t> at;
    for (size_t i = 0; i < vs.size(); ++i) {
      ElementId e = *g->insert(vs[i]);
      live.insert(e);
      at[e] = i;
    }
    for (size_t i = 0; i < vs.size(); i += 3) {
      ASSERT_TRUE(*g->remove(first + i));
      live.erase(first + i);
    }
    EXPECT_EQ(g->len(), live.size());
    EXPECT_EQ(cut_off(*g, 0), 0u) << first;
    for (ElementId e : live) {
      auto got = g->knn_search(vs[at[e]], 1, 64);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].second, e) << first;
      EXPECT_EQ((*got)[0].first, 0.0);
    }
  }
}

// Inserts `v` into both graphs, which must give it the same id, kept in `live`.
template <class Graph>
void insert_into_both(Graph& a, Graph& b, const Vector& v, std::vector<ElementId>& live, const std::string& label) {
  auto x = a.insert(v);
  auto y = b.insert(v);
  ASSERT_TRUE(x.has_value() && y.has_value()) << label;
  ASSERT_EQ(*x, *y) << label;
  live.push_back(*x);
}

// Two graphs built from the same inserts hold the same layers, entry point
// and links, and answer every query with the same ids and bit-equal distances.
template <class Graph>
void expect_same_graph(Graph& a, Graph& b, const std::vector<Vector>& queries, size_t k, size_t ef,
                       const std::string& label) {
  ASSERT_EQ(a.upper_layers(), b.upper_layers()) << label;
  ASSERT_EQ(a.entry_point(), b.entry_point()) << label;
  for (size_t lv = 0; lv <= a.upper_layers(); ++lv)
    for (ElementId e = 0; e < a.next_id(); ++e)
      ASSERT_EQ(a.neighbours(lv, e), b.neighbours(lv, e)) << label << ", level " << lv << ", element " << e;
  for (const Vector& q : queries) {
    auto x = a.knn_search(q, k, ef);
    auto y = b.knn_search(q, k, ef);
    ASSERT_TRUE(x.has_value() && y.has_value());
    ASSERT_EQ(x->size(), y->size()) << label;
    for (size_t j = 0; j < x->size(); ++j) {
      EXPECT_EQ((*x)[j].second, (*y)[j].second) << label;
      EXPECT_EQ(std::bit_cast<uint64_t>((*x)[j].first), std::bit_cast<uint64_t>((*y)[j].first)) << label;
    }
  }
}

std::vector<long double> values_of(const Vector& v) {
  if (v.kind == sql::SharedVector::Kind::F32) return {v.f32.begin(), v.f32.end()};
  return {v.f64.begin(), v.f64.end()};
}

// A row as laid out: the values as floats or doubles, then zeros up to
// `stride` elements.
std::vector<unsigned char> row_bytes_of(const std::vector<long double>& x, size_t stride, bool floats) {
  const size_t w = floats ? sizeof(float) : sizeof(double);
  std::vector<unsigned char> out(stride * w, 0);
  for (size_t k = 0; k < x.size(); ++k) {
    const float f = float(x[k]);
    const double d = double(x[k]);
    std::memcpy(out.data() + k * w, floats ? static_cast<const void*>(&f) : static_cast<const void*>(&d), w);
  }
  return out;
}

// The distance a graph compares for a pair, summed here element by element
// in long double: squared Euclidean, one less the cosine, plain Manhattan;
// NaN for vectors of different lengths.
long double plain_nav(DK kind, const Vector& a, const Vector& b) {
  const auto x = values_of(a), y = values_of(b);
  if (x.size() != y.size()) return std::numeric_limits<long double>::quiet_NaN();
  long double s = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (kind == DK::Euclidean) s += (x[i] - y[i]) * (x[i] - y[i]);
    if (kind == DK::Manhattan) s += std::fabs(x[i] - y[i]);
    if (kind == DK::Cosine) s += x[i] * y[i], xx += x[i] * x[i], yy += y[i] * y[i];
  }
  return kind == DK::Cosine ? 1 - s / std::sqrt(xx * yy) : s;
}

// How far the graph's sums (doubles, or floats for F32 rows) may lie from
// plain_nav.
double nav_tolerance(sql::VectorType t, long double d) {
  return (t == sql::VectorType::F32 ? 1e-4 : 1e-9) * (1.0 + double(std::fabs(d)));
}

// What a graph must hold whatever steps built it, against answers computed
// here: every distance kept beside a link is the pair's distance; the
// verified links of each set pass the neighbour test together (the one
// further from the owner is no nearer to the other than to the owner;
// `verified`: only while no vector was replaced from outside, which a
// graph takes to be the one it was); the in-counts are true; searches,
// plain and conditional, report ascending the exact distances of elements
// no further than the brute-force k-th, on the whole at least `floor` of them.
void expect_sound_graph(const Hnsw& g, const sql::HnswParams& p, const std::unordered_map<ElementId, Vector>& vec,
                        const std::vector<Vector>& queries, size_t k, size_t ef, double floor,
                        const std::string& label, bool verified = true) {
  const DK kind = p.distance.kind;
  ASSERT_EQ(g.len(), vec.size()) << label;
  ASSERT_TRUE(counts_hold(g)) << label;
  const auto& nodes = g.layer(0).nodes;
  size_t kept = 0;
  for (const auto& [n, set] : nodes) {
    const auto own = vec.find(n);
    ASSERT_NE(own, vec.end()) << label << ", element " << n;
    auto nav = [&](ElementId a, ElementId b) { return plain_nav(kind, vec.at(a), vec.at(b)); };
    if (const double* kd = nodes.link_dists(n))
      for (size_t i = 0; i < set.size(); ++i) {
        // A link left to a removed element is stepped over (ids are not
        // handed out again).
        if (std::isnan(kd[i]) || !vec.contains(set[i])) continue;
        const long double want = nav(n, set[i]);
        ASSERT_NEAR(kd[i], double(want), nav_tolerance(p.vector_type, want))
            << label << ", kept distance " << n << "-" << set[i];
        ++kept;
      }
    const size_t v = verified ? nodes.verified(n) : 0;
    for (size_t i = 0; i < v; ++i)
      for (size_t j = 0; j < v; ++j) {
        if (i == j || !vec.contains(set[i]) || !vec.contains(set[j])) continue;
        const long double ni = nav(n, set[i]), nj = nav(n, set[j]), ij = nav(set[i], set[j]);
        if (std::isnan(ni) || std::isnan(nj) || std::isnan(ij) || ni > nj) continue;
        EXPECT_GE(double(ij), double(nj) - nav_tolerance(p.vector_type, nj))
            << label << ", verified links " << set[i] << ", " << set[j] << " of " << n;
      }
  }
  // Sets of ids past the dense range keep no distances.
  const bool dense = std::all_of(vec.begin(), vec.end(), [](const auto& ev) { return ev.first < (1u << 20); });
  if (kind != DK::Manhattan && dense) {
    EXPECT_GT(kept, 0u) << label;
  }
  // NaN (a zero vector under Cosine) after every number, as the graph orders.
  auto key = [](double d) { return std::isnan(d) ? std::numeric_limits<double>::infinity() : d; };
  size_t hit = 0, want = 0;
  for (size_t i = 0; i < queries.size(); ++i) {
    const Vector& q = queries[i];
    for (bool conditional : {false, true}) {
      auto accept = [&](ElementId e) { return !conditional || (e + i) % 3 == 0; };
      auto got = conditional
                     ? g.knn_search_checked(q, k, ef, [&](ElementId e) -> EngineResult<bool> { return accept(e); })
                     : g.knn_search(q, k, ef);
      ASSERT_TRUE(got.has_value()) << label;
      std::vector<double> all;
      for (const auto& [e, v] : vec)
        if (accept(e)) all.push_back(key(compute_distance(p.distance, q, v)));
      std::sort(all.begin(), all.end());
      const size_t n = std::min({k, ef, all.size()});
      ASSERT_LE(got->size(), std::min(k, all.size())) << label;
      for (size_t j = 0; j < got->size(); ++j) {
        const auto [d, e] = (*got)[j];
        ASSERT_TRUE(vec.contains(e) && accept(e)) << label << ", query " << i << " gave " << e;
        // Every NaN is one to the graph's queues (its sign is not kept).
        const double exact_d = compute_distance(p.distance, q, vec.at(e));
        if (std::isnan(exact_d)) {
          EXPECT_TRUE(std::isnan(d)) << label << ", query " << i << ", element " << e;
        } else {
          EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(exact_d))
              << label << ", query " << i << ", element " << e;
        }
        if (j > 0) {
          EXPECT_LE(key((*got)[j - 1].first), key(d)) << label << ", query " << i;
        }
        if (j < n) hit += key(d) <= all[n - 1];
      }
      want += n;
    }
  }
  EXPECT_GE(double(hit), floor * double(want)) << label;
}

// Graphs through every kind of change: inserts, rounds of removals, vectors
// without rows (another length), zero vectors (NaN under Cosine), lattice
// points with repeats (many equal distances), conditional searches, ids
// past 2^32 and ids not from 0, and vectors put from outside over links
// that kept distances to the old ones (as a reload of elements does).
TEST(HnswGraph, ChurnedGraphsStaySoundAgainstBruteForce) {
  struct Case {
    const char* name;
    sql::VectorType type;
    DK kind;
    size_t dim;
    uint8_t m, m0;
    uint16_t efc;
    // Of the brute-force k nearest, found on the whole (lattices repeat
    // points, which the neighbour test prunes; small sets stray).
    double floor;
    bool lattice = false;
    ElementId first = 0;
    bool extend = false, keep_pruned = false;
  };
  const Case cases[] = {
      {"F64 Euclidean 12", sql::VectorType::F64, DK::Euclidean, 12, 4, 8, 30, 0.9},
      {"F32 Euclidean 24", sql::VectorType::F32, DK::Euclidean, 24, 8, 16, 64, 0.9},
      {"F64 Cosine 9", sql::VectorType::F64, DK::Cosine, 9, 4, 8, 30, 0.7},
      {"F32 Cosine 16, narrow sets", sql::VectorType::F32, DK::Cosine, 16, 3, 4, 40, 0.8},
      {"F64 Euclidean 5, extended, pruned kept", sql::VectorType::F64, DK::Euclidean, 5, 4, 8, 30, 0.9, false, 0,
       true, true},
      {"F64 Euclidean 2, wide search", sql::VectorType::F64, DK::Euclidean, 2, 12, 24, 150, 0.9},
      {"F64 Euclidean 40 (full lanes and a tail)", sql::VectorType::F64, DK::Euclidean, 40, 4, 8, 40, 0.9},
      {"F64 Euclidean 6, lattice with repeats", sql::VectorType::F64, DK::Euclidean, 6, 4, 8, 40, 0.9, true},
      {"F64 Cosine 5, lattice with repeats", sql::VectorType::F64, DK::Cosine, 5, 4, 8, 40, 0.85, true},
      {"F64 Manhattan 4, lattice (no rows)", sql::VectorType::F64, DK::Manhattan, 4, 4, 8, 40, 0.6, true},
      {"F64 Euclidean 3, ids past 2^32", sql::VectorType::F64, DK::Euclidean, 3, 4, 8, 40, 0.45, true,
       ElementId(1) << 40},
      {"F64 Cosine 12, ids from 3", sql::VectorType::F64, DK::Cosine, 12, 4, 8, 40, 0.65, false, 3},
  };
  for (const Case& c : cases) {
    auto p = params(c.kind, c.dim, c.m, c.m0, c.efc);
    p.vector_type = c.type;
    p.extend_candidates = c.extend;
    p.keep_pruned_connections = c.keep_pruned;
    auto g = std::move(*Hnsw::create(p, 7));
    g->set_next_id(c.first);
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> cell(0, 2);
    auto pts = test_vectors::embedding_like(1200, c.dim, 5);
    size_t made = 0;
    auto point = [&] {
      std::vector<double> e(c.dim);
      if (c.lattice) {
        for (auto& x : e) x = double(cell(rng));
      } else {
        e = pts[made % pts.size()];
      }
      ++made;
      if (made % 97 == 0) e.push_back(0.5);                  // no row
      if (made % 89 == 0) std::fill(e.begin(), e.end(), 0);  // zero vector
      if (c.type == sql::VectorType::F64) return f64(std::move(e));
      Vector v;
      v.kind = sql::SharedVector::Kind::F32;
      for (double x : e) v.f32.push_back(float(x));
      return v;
    };
    std::unordered_map<ElementId, Vector> vec;
    std::vector<ElementId> live;
    auto add = [&] {
      Vector v = point();
      auto e = g->insert(v);
      ASSERT_TRUE(e.has_value()) << c.name;
      vec.emplace(*e, std::move(v));
      live.push_back(*e);
    };
    std::vector<Vector> queries;
    for (size_t i = 0; i < 16; ++i) queries.push_back(point());
    // Vectors replaced from outside leave links chosen for the old ones.
    auto sound = [&](const std::string& when, bool replaced = false) {
      expect_sound_graph(*g, p, vec, queries, 6, 32, replaced ? 0.8 * c.floor : c.floor, c.name + when, !replaced);
    };
    for (int i = 0; i < 500; ++i) add();
    sound(", built");
    std::mt19937_64 order(3);
    for (int round = 0; round < 2; ++round) {
      std::shuffle(live.begin(), live.end(), order);
      for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(*g->remove(live.back())) << c.name;
        vec.erase(live.back());
        live.pop_back();
      }
      for (int i = 0; i < 150; ++i) add();
      sound(", round " + std::to_string(round));
    }
    for (size_t i = 0; i < 60; ++i) {
      Vector v = point();
      g->put_element(live[i], v);
      vec[live[i]] = std::move(v);
    }
    for (int i = 0; i < 150; ++i) add();
    sound(", vectors replaced", true);
  }
}

// A Cosine query that is mostly zeros measures rows with every element
// finite over its set blocks only, with the bits of the whole rows and the
// distances a plain sum gives: narrow and wide rows, lengths ending in half
// a block, terms that underflow to -0 (a lane left at -0 is measured whole),
// and rows with an infinity or NaN (marked not finite) among them. A probe
// is the query padded with zeros to whole kernel vectors, followed by the
// blocks of 16 holding set elements where they are at most a quarter.
TEST(HnswRows, SparseProbesGiveTheWholeRowsBits) {
  struct Case {
    size_t dim;
    bool narrow;
  };
  const Case cases[] = {{1024, true}, {1024, false}, {136, true}, {136, false}, {40, true}};
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  auto nav_bits = [&](double x) { return bits(std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x); };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.dim) + (c.narrow ? " narrow" : " wide");
    sql::Distance d;
    d.kind = DK::Cosine;
    HnswRows rows(d, sql::VectorType::F64, c.dim);
    std::mt19937 rng(uint32_t(c.dim));
    std::uniform_real_distribution<float> u(-2, 2);
    // Floats, so that rows stay narrow where asked: tiny ones whose products
    // with the queries' tiny ones underflow.
    const float values[] = {1.0f, -0.5f, 1e-30f, -1e-30f, -0.0f, 3e38f, 1e-40f};
    auto sparse = [&](size_t set) {
      std::vector<double> e(c.dim, 0.0);
      for (size_t k = 0; k < set; ++k)
        e[rng() % c.dim] = rng() % 3 ? double(u(rng)) : double(values[rng() % std::size(values)]);
      return e;
    };
    std::vector<Vector> vs;
    std::vector<uint8_t> finite;
    for (size_t i = 0; i < 120; ++i) {
      std::vector<double> e = sparse(1 + rng() % 6);
      if (i % 10 == 9)
        for (auto& x : e) x = double(u(rng));  // dense
      if (i % 17 == 5) e[rng() % c.dim] = std::numeric_limits<double>::infinity();
      if (!c.narrow && i == 0) e[0] = 0.1;  // no float: the rows widen
      if (i % 23 == 7 && !c.narrow) e[rng() % c.dim] = std::nan("");
      finite.push_back(std::all_of(e.begin(), e.end(), [](double x) { return std::isfinite(x); }));
      vs.push_back(f64(std::move(e)));
      rows.put(i, vs.back());
    }
    ASSERT_EQ(rows.narrow(), c.narrow) << name;
    size_t sparse_probes = 0, plain_checked = 0;
    for (size_t i = 0; i < 60; ++i) {
      std::vector<double> e = sparse(1 + rng() % 4);
      if (i % 5 == 0) e[rng() % c.dim] = rng() % 2 ? 1e-300 : -1e-300;
      if (i % 9 == 0) e[rng() % c.dim] = std::numeric_limits<double>::infinity();
      // Set elements sharing places with rows, so that terms meet.
      if (i % 10 != 9)
        for (size_t at = 0; at < c.dim; ++at)
          if (vs[i].f64[at] != 0 && rng() % 2) e[at] = rng() % 2 ? 1e-300 : double(u(rng));
      // The probe as the kernels read it: padded to whole vectors of 8,
      // then the set blocks' indices where they are at most a quarter.
      std::vector<double> want_probe = e;
      want_probe.resize((c.dim + 7) / 8 * 8, 0.0);
      const size_t all_blocks = (want_probe.size() + 15) / 16;
      std::vector<double> set_blocks;
      for (size_t b = 0; b < all_blocks; ++b) {
        bool any = false;
        for (size_t at = b * 16; at < std::min(want_probe.size(), b * 16 + 16); ++at) any |= want_probe[at] != 0;
        if (any) set_blocks.push_back(double(b));
      }
      const bool want_sparse = !set_blocks.empty() && set_blocks.size() * 4 <= all_blocks;
      double norm = 0;
      for (double x : e) norm += x * x;
      norm = std::sqrt(norm);
      if (want_sparse) want_probe.insert(want_probe.end(), set_blocks.begin(), set_blocks.end());
      const Vector q = f64(std::move(e));
      const HnswProbe sp = rows.probe(q);
      ASSERT_EQ(sp.row, sp.own64.data());
      ASSERT_EQ(sp.own64.size(), want_probe.size()) << name << ", query " << i;
      ASSERT_EQ(std::memcmp(sp.own64.data(), want_probe.data(), want_probe.size() * sizeof(double)), 0)
          << name << ", query " << i;
      ASSERT_EQ(sp.sparse_blocks, want_sparse ? set_blocks.size() : 0u) << name << ", query " << i;
      if (std::isfinite(norm)) EXPECT_NEAR(sp.norm, norm, 1e-12 * norm) << name << ", query " << i;
      // The same probe measured over whole rows.
      HnswProbe whole = sp;
      whole.own64.resize(want_probe.size() - whole.sparse_blocks);
      whole.row = whole.own64.data();
      whole.sparse_blocks = 0;
      sparse_probes += sp.sparse_blocks > 0;
      std::vector<const void*> ptrs;
      std::vector<double> norms, want(vs.size(), -7.0), got(vs.size(), -7.0);
      for (size_t b = 0; b < vs.size(); ++b) {
        ptrs.push_back(b % 11 == 4 ? nullptr : rows.row(b));
        norms.push_back(rows.norm(b));
      }
      rows.between_all(whole, ptrs.data(), norms.data(), ptrs.size(), want.data());
      rows.between_all_sparse(sp, ptrs.data(), norms.data(), finite.data(), ptrs.size(), got.data());
      for (size_t b = 0; b < vs.size(); ++b) {
        // A NaN's sign may differ between kernels and processors (each
        // orders an add's operands its own way): the graph sees every NaN
        // as one (its queues' keys).
        ASSERT_EQ(nav_bits(got[b]), nav_bits(want[b])) << name << ", query " << i << " row " << b << ": " << got[b]
                                                       << " vs " << want[b];
        if (!ptrs[b]) {
          ASSERT_EQ(got[b], -7.0) << name << ", a null row written, query " << i << " row " << b;
          continue;
        }
        const long double plain = plain_nav(DK::Cosine, q, vs[b]);
        if (!std::isfinite(got[b]) || !std::isfinite(double(plain)) || !std::isfinite(norm) || norm < 1e-100) continue;
        ASSERT_NEAR(got[b], double(plain), nav_tolerance(sql::VectorType::F64, plain))
            << name << ", query " << i << " row " << b;
        ++plain_checked;
      }
    }
    // Most queries are sparse (a 40-d one holds 3 blocks: at most none is).
    if (c.dim >= 136) EXPECT_GT(sparse_probes, 10u) << name;
    EXPECT_GT(plain_checked, 100u) << name;
  }
}

// Rows hold each vector's elements (as floats while every element of an F64
// graph is one, as doubles once one is not) padded with zeros to whole
// kernel vectors, found by id whether rows sit in their ids' slots or not;
// every kernel gives the distance a plain sum gives, one pair or many rows
// at once (null rows left alone) bit for bit as one pair, for kept elements
// against each other and outside queries; and narrow rows give the very
// bits of wide ones.
TEST(HnswRows, RowsHoldTheirVectorsAndMeasureAsPlainSums) {
  struct Case {
    const char* name;
    sql::VectorType type;
    DK kind;
    size_t dim;
  };
  const Case cases[] = {
      {"F64 Euclidean 128", sql::VectorType::F64, DK::Euclidean, 128},
      {"F64 Cosine 128", sql::VectorType::F64, DK::Cosine, 128},
      {"F64 Euclidean 5 (rows off the lines)", sql::VectorType::F64, DK::Euclidean, 5},
      {"F64 Cosine 13", sql::VectorType::F64, DK::Cosine, 13},
      {"F64 Euclidean 1", sql::VectorType::F64, DK::Euclidean, 1},
      {"F64 Euclidean 24 (an odd count of lanes)", sql::VectorType::F64, DK::Euclidean, 24},
      {"F32 Euclidean 33", sql::VectorType::F32, DK::Euclidean, 33},
      {"F32 Cosine 16", sql::VectorType::F32, DK::Cosine, 16},
  };
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  for (const Case& c : cases) {
    const bool f32 = c.type == sql::VectorType::F32;
    const size_t stride = f32 ? (c.dim + 15) / 16 * 16 : (c.dim + 7) / 8 * 8;
    sql::Distance d;
    d.kind = c.kind;
    // wide: its first row, at an id far from the others, holds no float, so
    // its rows are wide and found through their ids' slots.
    HnswRows rows(d, c.type, c.dim), wide(d, c.type, c.dim);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-2, 2);
    // Floats of every kind a row may hold: ordinary, -0, subnormal, huge.
    const float specials[] = {-0.0f, 1e-40f, -3e38f, 3e38f, 1.0f, 0.0f};
    auto make = [&](size_t i, bool exact) {
      std::vector<double> e(c.dim);
      for (size_t k = 0; k < c.dim; ++k) e[k] = double(u(rng));
      if (i % 7 == 3) e[i % c.dim] = double(specials[i % std::size(specials)]);
      if (!exact) e[i % c.dim] += 1e-12;  // between two floats
      if (!f32) return f64(std::move(e));
      Vector v;
      v.kind = sql::SharedVector::Kind::F32;
      for (double x : e) v.f32.push_back(float(x));
      return v;
    };
    const ElementId kWideId = 5000;
    const Vector widening = make(kWideId, false);
    wide.put(kWideId, widening);
    std::vector<Vector> vs;
    std::vector<bool> held;
    auto put = [&](const Vector& v) {
      vs.push_back(v);
      held.push_back(true);
      rows.put(vs.size() - 1, vs.back());
      wide.put(vs.size() - 1, vs.back());
    };
    // Vectors whose float sums cannot overflow (squares past 3.4e38 give
    // +inf, and a Cosine of them NaN).
    auto tame = [&](const Vector& v) {
      const auto x = values_of(v);
      return !f32 || std::all_of(x.begin(), x.end(), [](long double y) { return std::fabs(y) < 1e18; });
    };
    // The row's bytes as laid out, and its norm, from the vector alone.
    auto expect_row = [&](const HnswRows& r, ElementId e, const Vector& v, const std::string& when) {
      const void* got = r.row(e);
      ASSERT_NE(got, nullptr) << c.name << when << ", row " << e;
      const auto x = values_of(v);
      const std::vector<unsigned char> want = row_bytes_of(x, stride, f32 || r.narrow());
      ASSERT_EQ(r.row_bytes(), want.size()) << c.name << when;
      ASSERT_EQ(std::memcmp(got, want.data(), want.size()), 0) << c.name << when << ", row " << e;
      double n = -1;
      ASSERT_EQ(r.row_norm(e, n), got) << c.name << when << ", row " << e;
      ASSERT_EQ(bits(n), bits(r.norm(e))) << c.name << when << ", norm " << e;
      long double s = 0;
      for (long double y : x) s += y * y;
      if (c.kind == DK::Cosine && tame(v)) {
        EXPECT_NEAR(n, double(std::sqrt(s)), nav_tolerance(c.type, std::sqrt(s))) << c.name << when << ", norm " << e;
      }
    };
    auto same_rows = [&](const std::string& when) {
      for (size_t b = 0; b < vs.size() + 3; ++b) {
        if (b >= vs.size() || !held[b]) {
          EXPECT_EQ(rows.row(b), nullptr) << c.name << when << ", row " << b;
          EXPECT_EQ(wide.row(b), nullptr) << c.name << when << ", row " << b;
          continue;
        }
        expect_row(rows, b, vs[b], when);
        expect_row(wide, b, vs[b], when);
      }
      expect_row(wide, kWideId, widening, when);
    };
    auto check = [&](const std::string& when) {
      same_rows(when);
      std::vector<Vector> outside;
      for (size_t i = 0; i < 6; ++i) outside.push_back(make(1000 + i, i % 2 == 0));
      for (size_t a = 0; a < vs.size() + outside.size(); ++a) {
        const bool kept = a < vs.size();
        const Vector& av = kept ? vs[a] : outside[a - vs.size()];
        const HnswProbe pf = kept ? rows.probe_of(a, av) : rows.probe(av);
        const HnswProbe pw = kept ? wide.probe_of(a, av) : wide.probe(av);
        const HnswProbe pv = kept ? rows.probe_wide(a, av) : rows.probe(av);
        ASSERT_TRUE(pf.row && pw.row && pv.row) << c.name;
        std::vector<const void*> ptrs;
        std::vector<double> norms, out(vs.size(), -7.0);
        for (size_t b = 0; b < vs.size(); ++b) {
          const double one = rows.between(pf, rows.row(b), rows.norm(b));
          const long double plain = plain_nav(c.kind, av, vs[b]);
          if (tame(av) && tame(vs[b]) && std::isfinite(double(plain)))
            ASSERT_NEAR(one, double(plain), nav_tolerance(c.type, plain))
                << c.name << when << ", pair " << a << "-" << b;
          ASSERT_EQ(bits(one), bits(wide.between(pw, wide.row(b), wide.norm(b))))
              << c.name << when << ", narrow and wide rows, pair " << a << "-" << b;
          ASSERT_EQ(bits(one), bits(rows.between(pv, rows.row(b), rows.norm(b))))
              << c.name << when << ", a widened probe, pair " << a << "-" << b;
          // Every third row left out of the batch.
          ptrs.push_back(b % 3 == 1 ? nullptr : rows.row(b));
          norms.push_back(rows.norm(b));
        }
        rows.between_all(pf, ptrs.data(), norms.data(), ptrs.size(), out.data());
        for (size_t b = 0; b < vs.size(); ++b) {
          const double want = b % 3 == 1 ? -7.0 : rows.between(pf, rows.row(b), rows.norm(b));
          ASSERT_EQ(bits(out[b]), bits(want)) << c.name << when << ", batch " << a << "-" << b;
        }
      }
    };
    for (size_t i = 0; i < 40; ++i) put(make(i, true));
    EXPECT_EQ(rows.narrow(), !f32) << c.name;
    EXPECT_FALSE(wide.narrow()) << c.name;
    check(", narrow, rows by id");
    for (HnswRows* r : {&rows, &wide}) r->drop(4);
    held[4] = false;
    same_rows(", a row dropped");
    for (HnswRows* r : {&rows, &wide}) r->put(4, vs[4]);  // a freed row taken again
    held[4] = true;
    put(make(40, false));
    EXPECT_FALSE(rows.narrow()) << c.name;
    for (size_t i = 41; i < 50; ++i) put(make(i, i % 2 == 0));
    check(", widened");
  }
  // What narrows: a float exactly, nothing else.
  struct Narrows {
    double x;
    bool narrow;
  };
  const Narrows values[] = {
      {0.5, true},
      {-0.0, true},
      {double(1e-40f), true},
      {double(std::numeric_limits<float>::max()), true},
      {std::numeric_limits<double>::infinity(), true},
      {0.1, false},
      {1e300, false},
      {1e-310, false},
      {std::nan(""), false},
      {double(std::numeric_limits<float>::max()) * (1 + 0x1p-40), false},
  };
  sql::Distance d;
  d.kind = DK::Euclidean;
  for (const Narrows& n : values) {
    HnswRows r(d, sql::VectorType::F64, 3);
    r.put(0, f64({0.25, 1.0, -2.0}));
    r.put(1, f64({1.0, n.x, 0.0}));
    EXPECT_EQ(r.narrow(), n.narrow) << n.x;
    r.clear();
    EXPECT_TRUE(r.narrow()) << "cleared rows narrow again, " << n.x;
  }
  // Rows judged and narrowed four elements a step hold, byte for byte, the
  // floats (or, once one value does not narrow, the doubles) of the
  // vectors, with each value at every place of a step and of the tail.
  for (const size_t dim : {3, 4, 9, 16}) {
    const size_t stride = (dim + 7) / 8 * 8;
    for (const Narrows& n : values) {
      for (size_t at = 0; at < dim; ++at) {
        HnswRows r(d, sql::VectorType::F64, dim);
        std::vector<double> plain(dim), odd(dim);
        for (size_t k = 0; k < dim; ++k) plain[k] = odd[k] = 0.5 * double(k) - 1.0;
        odd[at] = n.x;
        const std::vector<double>* put[] = {&plain, &odd, &plain};
        for (uint64_t e = 0; e < 3; ++e) r.put(e, f64(*put[e]));
        const std::string what = std::to_string(dim) + "-d, " + std::to_string(n.x) + " at " + std::to_string(at);
        ASSERT_EQ(r.narrow(), n.narrow) << what;
        for (uint64_t e = 0; e < 3; ++e) {
          const auto want = row_bytes_of({put[e]->begin(), put[e]->end()}, stride, n.narrow);
          ASSERT_EQ(r.row_bytes(), want.size()) << what;
          EXPECT_EQ(std::memcmp(r.row(e), want.data(), want.size()), 0) << what << ", row " << e;
        }
      }
    }
  }
}

// Narrowing F64 rows changes no distance, so no link, entry point or
// answer: a graph of narrow rows is the graph whose rows were widened
// before its first element (by a vector put and dropped from outside),
// through removals, rows of another length, zero vectors, and the row that
// widens them all in the middle of the build; both sound against brute force.
TEST(HnswGraph, NarrowRowsBuildTheGraphOfWideRows) {
  struct Case {
    const char* name;
    DK kind;
    size_t dim;
    bool embedding;
    double floor;
  };
  const Case cases[] = {
      {"Euclidean 24", DK::Euclidean, 24, false, 0.95},
      {"Cosine 16, embedding-like", DK::Cosine, 16, true, 0.4},
      {"Euclidean 5", DK::Euclidean, 5, true, 0.95},
  };
  for (const Case& c : cases) {
    auto p = params(c.kind, c.dim, 8, 16, 64);
    auto narrow = std::move(*Hnsw::create(p, 23));
    auto wide = std::move(*Hnsw::create(p, 23));
    std::vector<double> no_float(c.dim, 0.1);
    wide->put_element(5000, f64(no_float));
    wide->drop_element(5000);
    auto pts = c.embedding ? test_vectors::embedding_like(900, c.dim, 3) : test_vectors::random_points(900, c.dim, 3);
    for (auto& e : pts)
      for (auto& x : e) x = double(float(x));
    size_t next = 0;
    std::vector<ElementId> live;
    std::unordered_map<ElementId, Vector> vec;
    auto add = [&](bool exact = true) {
      std::vector<double> e = pts[next++ % pts.size()];
      if (next % 61 == 0) e.push_back(0.5);                  // no row
      if (next % 67 == 0) std::fill(e.begin(), e.end(), 0);  // zero vector
      if (!exact) e[0] += 1e-9;
      Vector v = f64(std::move(e));
      insert_into_both(*narrow, *wide, v, live, c.name);
      vec.emplace(live.back(), std::move(v));
    };
    std::vector<Vector> queries;
    for (size_t i = 0; i < 12; ++i) {
      std::vector<double> q = pts[(i * 43 + 5) % pts.size()];
      if (i % 2) q[0] += 0.001;  // a query that does not narrow
      queries.push_back(f64(std::move(q)));
    }
    auto same = [&](const std::string& when) {
      expect_same_graph(*narrow, *wide, queries, 8, 32, c.name + when);
      expect_sound_graph(*narrow, p, vec, queries, 8, 32, c.floor, c.name + when);
    };
    std::mt19937_64 rng(9);
    auto churn = [&] {
      std::shuffle(live.begin(), live.end(), rng);
      for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(*narrow->remove(live.back()), *wide->remove(live.back())) << c.name;
        vec.erase(live.back());
        live.pop_back();
      }
    };
    for (int i = 0; i < 600; ++i) add();
    EXPECT_TRUE(narrow->rows_narrow()) << c.name;
    EXPECT_FALSE(wide->rows_narrow()) << c.name;
    same(", narrow");
    churn();
    for (int i = 0; i < 100; ++i) add();
    same(", narrow after removals");
    add(false);
    EXPECT_FALSE(narrow->rows_narrow()) << c.name;
    for (int i = 0; i < 150; ++i) add(i % 3 == 0);
    churn();
    same(", widened");
  }
}

TEST(HnswParams, ImpossibleParametersAreRefusedAndLevelsCapped) {
  struct Bad {
    const char* name;
    uint8_t m, m0;
    uint16_t efc;
    double ml;
  };
  const Bad bad[] = {
      {"M 1 with its default level factor", 1, 2, 150, 1.0 / std::log(1.0)},
      {"M 0", 0, 24, 150, 0.4},
      {"M0 0", 12, 0, 150, 0.4},
      {"EFC 0", 12, 24, 0, 0.4},
      {"negative LM", 12, 24, 150, -1},
      {"NaN LM", 12, 24, 150, std::nan("")},
  };
  for (const auto& c : bad) {
    auto p = params(DK::Euclidean, 2, c.m, c.m0, c.efc);
    p.ml = sql::Number(c.ml);
    auto g = Hnsw::create(p);
    ASSERT_FALSE(g.has_value()) << c.name;
    EXPECT_TRUE(g.error().is(ErrorCode::Thrown)) << c.name;
  }
  // M 1 with an explicit factor works; a huge factor stays within the cap.
  auto p = params(DK::Euclidean, 2, 1, 2, 10);
  p.ml = sql::Number(1e300);
  auto g = std::move(*Hnsw::create(p, 3));
  for (int i = 0; i < 100; ++i) EXPECT_LE(g->draw_level(), kMaxLevel);
  for (double x : {1.0, 2.0, 3.0}) ASSERT_TRUE(g->insert(f64({x, x})).has_value());
  EXPECT_LE(g->upper_layers(), kMaxLevel);
  auto got = g->knn_search(f64({2.1, 2.1}), 1, 4);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].second, 1u);
}

// M picks the upper layers' kind of set, M0 layer 0's within M's row
// group; an array kind always has room for its layer's limit plus one, and
// past the table every set is hashed. A graph holds its layers in the
// kinds of its flavour.
TEST(HnswFlavour, MAndM0PickTheSetKinds) {
  using K = HnswSetKind;
  struct Case {
    uint8_t m, m0, flavour;
    K upper, layer0;
  };
  const Case cases[] = {
      {1, 1, 0, K::Array5, K::Array9},     {4, 8, 0, K::Array5, K::Array9},
      {4, 9, 1, K::Array5, K::Array17},    {4, 16, 1, K::Array5, K::Array17},
      {4, 17, 2, K::Array5, K::Array25},   {4, 24, 2, K::Array5, K::Array25},
      {4, 25, 3, K::Array5, K::Hashed},    {4, 0, 3, K::Array5, K::Hashed},
      {5, 1, 4, K::Array9, K::Array17},    {8, 16, 4, K::Array9, K::Array17},
      {8, 17, 5, K::Array9, K::Array25},   {5, 24, 5, K::Array9, K::Array25},
      {8, 25, 6, K::Array9, K::Hashed},    {8, 0, 6, K::Array9, K::Hashed},
      {12, 17, 7, K::Array13, K::Array25}, {9, 24, 7, K::Array13, K::Array25},
      {12, 16, 8, K::Array13, K::Hashed},  {12, 10, 8, K::Array13, K::Hashed},
      {12, 25, 8, K::Array13, K::Hashed},  {13, 20, 9, K::Array17, K::Hashed},
      {16, 1, 9, K::Array17, K::Hashed},   {17, 24, 10, K::Array21, K::Hashed},
      {20, 40, 10, K::Array21, K::Hashed}, {21, 42, 11, K::Array25, K::Hashed},
      {24, 8, 11, K::Array25, K::Hashed},  {25, 50, 12, K::Array29, K::Hashed},
      {28, 56, 12, K::Array29, K::Hashed}, {29, 58, 13, K::Hashed, K::Hashed},
      {255, 255, 13, K::Hashed, K::Hashed}, {0, 24, 13, K::Hashed, K::Hashed},
  };
  for (const Case& c : cases) {
    const HnswFlavour f = hnsw_flavour(c.m, c.m0);
    EXPECT_EQ(f, (HnswFlavour{c.flavour, c.upper, c.layer0})) << int(c.m) << "/" << int(c.m0);
    if (c.m == 0 || c.m0 == 0) continue;  // refused by the graph
    auto p = params(DK::Euclidean, 2, c.m, c.m0, 20);
    p.ml = sql::Number(2.0);  // upper layers at once
    auto g = std::move(*Hnsw::create(p, 1));
    EXPECT_EQ(g->flavour(), f);
    EXPECT_EQ(g->set_kind(0), c.layer0) << int(c.m) << "/" << int(c.m0);
    for (int i = 0; i < 40 && g->upper_layers() == 0; ++i) ASSERT_TRUE(g->insert(f64({double(i), 1.0})));
    ASSERT_GT(g->upper_layers(), 0u);
    for (size_t lv = 1; lv <= g->upper_layers(); ++lv)
      EXPECT_EQ(g->set_kind(lv), c.upper) << int(c.m) << "/" << int(c.m0) << ", level " << lv;
  }
  auto room = [](HnswSetKind k, size_t limit) { return k == K::Hashed || set_kind_capacity(k) >= limit + 1; };
  for (size_t m = 0; m <= 40; ++m)
    for (size_t m0 = 0; m0 <= 60; ++m0) {
      const HnswFlavour f = hnsw_flavour(m, m0);
      EXPECT_TRUE(room(f.upper, m) && room(f.layer0, m0)) << m << "/" << m0;
    }
}

// Graphs whose limits sit at the edge of each array kind, and past them
// (hashed), hold no set beyond their limit and, searched with ef over the
// whole graph, answer as brute force, before and after removals.
TEST(HnswFlavour, GraphsAtEachCapacityEdgeAnswerAsBruteForce) {
  struct Case {
    uint8_t m, m0;
  };
  const Case cases[] = {{4, 8}, {8, 16}, {12, 24}, {4, 24}, {28, 28}, {29, 30}, {2, 30}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.m) + "/" + std::to_string(c.m0);
    auto p = params(DK::Euclidean, 4, c.m, c.m0, 60);
    auto g = std::move(*Hnsw::create(p, c.m0));
    auto vs = random_vectors(300, 4, c.m);
    std::set<ElementId> live;
    for (const auto& v : vs) live.insert(*g->insert(v));
    for (int round = 0; round < 2; ++round) {
      for (size_t lv = 0; lv <= g->upper_layers(); ++lv) {
        const auto l = g->layer(lv);
        for (const auto& [e, set] : l.nodes) ASSERT_LE(set.size(), l.m_max) << label << ", level " << lv;
      }
      for (const auto& q : random_vectors(15, 4, 7)) {
        auto truth = exact(p.distance, vs, live, q, 10, [](ElementId) { return true; });
        auto got = g->knn_search(q, 10, vs.size());
        ASSERT_TRUE(got.has_value()) << label;
        std::vector<ElementId> ids;
        for (const auto& [d, e] : *got) ids.push_back(e);
        EXPECT_EQ(ids, truth) << label << ", round " << round;
      }
      for (ElementId e = round; e < vs.size(); e += 3) {
        ASSERT_TRUE(*g->remove(e)) << label;
        live.erase(e);
      }
    }
  }
}

// A visited set answers as a plain set of ids: through the growth of its
// stamp buffer in the middle of a search, ids beyond the stamped range,
// nested sets taking buffers of their own, and buffers handed on to later
// sets (whose earlier marks must not count).
TEST(VisitedSet, AnswersAsAPlainSet) {
  struct Case {
    const char* name;
    std::vector<ElementId> ids;
  };
  std::vector<ElementId> growing, mixed;
  for (ElementId e = 0; e < 5000; e += 7) growing.push_back(e), growing.push_back(e / 2);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 4000; ++i) {
    const uint64_t r = rng();
    mixed.push_back(r % 3 == 0 ? (ElementId(1) << 24) + r % 50 : r % 3 == 1 ? r % 300 : r % 70000);
  }
  const Case cases[] = {
      {"ascending ids re-met as the buffer grows", growing},
      {"small, large and stamped ids mixed", mixed},
      {"the last stamped id and the first beyond", {(ElementId(1) << 24) - 1, ElementId(1) << 24,
                                                    (ElementId(1) << 24) - 1, ElementId(1) << 24, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {  // later rounds reuse the buffers
      Visited outer;
      std::set<ElementId> seen_outer;
      for (size_t i = 0; i < c.ids.size(); ++i) {
        const ElementId e = c.ids[i];
        ASSERT_EQ(outer.insert(e), seen_outer.insert(e).second) << c.name << ", id " << e << ", round " << round;
        if (i % 500 == 0) {
          // A search nested in a condition check, meeting the same ids.
          Visited inner;
          std::set<ElementId> seen_inner;
          for (size_t j = i; j < std::min(c.ids.size(), i + 300); ++j)
            ASSERT_EQ(inner.insert(c.ids[j]), seen_inner.insert(c.ids[j]).second) << c.name << ", nested";
        }
      }
    }
  }
}

// A batch of ids answers as the same ids inserted one at a time: ids met
// twice in one batch, batches that grow the stamp buffer midway, ids beyond
// the stamped range, and buffers handed on from earlier sets.
TEST(VisitedSet, BatchesAnswerAsOneIdAtATime) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 4; ++round) {
    Visited batched, single;
    for (int b = 0; b < 300; ++b) {
      std::vector<ElementId> es(rng() % 40);
      for (auto& e : es) {
        const uint64_t r = rng();
        e = r % 4 == 0 ? (ElementId(1) << 24) + r % 30 : r % 4 == 1 ? r % 64 : r % (2000 * uint64_t(b + 1));
      }
      if (b % 7 == 0 && !es.empty()) es.push_back(es[0]);
      std::vector<ElementId> want, out(es.size(), ~ElementId(0));
      for (ElementId e : es)
        if (single.insert(e)) want.push_back(e);
      const size_t m = batched.insert_all(es, out.data());
      ASSERT_EQ(std::vector<ElementId>(out.begin(), out.begin() + ptrdiff_t(m)), want)
          << "round " << round << ", batch " << b;
    }
  }
}

// Sets follow one another on a thread's buffer by a counter that wraps;
// marks of sets long gone must never count for a later one, before, at and
// after every wrap.
TEST(VisitedSet, MarksOfEarlierSetsNeverCountAcrossWraps) {
  // Set i marks ids of its own, one for each set about a counter's span
  // (16 bits) after it, which alone looks at it again: a stale mark would
  // meet the same count there. A wider counter never comes round here.
  const uint64_t backs[] = {65534, 65535, 65536};
  auto own = [](size_t k, uint64_t i) { return ElementId(100 + (uint64_t(k) << 18) + i); };
  for (uint64_t i = 0; i < (uint64_t(1) << 17) + 8; ++i) {
    Visited v;
    for (size_t k = 0; k < 3; ++k) {
      ASSERT_TRUE(v.insert(own(k, i))) << "set " << i;
      if (i >= backs[k]) ASSERT_TRUE(v.insert(own(k, i - backs[k]))) << "set " << i << ", " << backs[k] << " back";
    }
    ASSERT_FALSE(v.insert(own(0, i))) << "set " << i;
  }
}

TEST(DistanceQueueTest, OrdersByDistanceThenPushOrder) {
  DistanceQueue q;
  q.push(2.0, 1);
  q.push(std::nan(""), 9);
  q.push(1.0, 2);
  q.push(2.0, 3);
  q.push(-1.0, 4);
  q.push(-std::nan(""), 10);  // negative NaN too sorts last
  auto v = q.to_vec();
  std::vector<ElementId> ids;
  for (const auto& [d, e] : v) ids.push_back(e);
  EXPECT_EQ(ids, (std::vector<ElementId>{4, 2, 1, 3, 9, 10}));
  EXPECT_EQ(q.pop_last().second, 10u);
  EXPECT_EQ(q.pop_first().second, 4u);
  EXPECT_EQ(q.first().first, 1.0);
}

// push_capped is push then one pop_last when over the cap: ties, NaNs and
// queues already over the cap included.
TEST(DistanceQueueTest, CappedPushIsPushThenPopLast) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 9);
  for (size_t cap : {0u, 1u, 3u, 8u}) {
    DistanceQueue capped, plain;
    for (int i = 0; i < 300; ++i) {
      const int r = pick(rng);
      const double d = r == 9 ? std::nan("") : double(r % 5);  // many ties
      const ElementId e = ElementId(i);
      if (i % 50 == 49) {  // now and then over the cap, as a search may start
        capped.push(d, e);
        plain.push(d, e);
        continue;
      }
      capped.push_capped(d, e, cap);
      plain.push(d, e);
      if (plain.size() > cap) plain.pop_last();
      auto a = capped.to_vec(), b = plain.to_vec();
      ASSERT_EQ(a.size(), b.size()) << "cap " << cap << " step " << i;
      for (size_t j = 0; j < a.size(); ++j) ASSERT_EQ(a[j].second, b[j].second) << "cap " << cap << " step " << i;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx::vec
