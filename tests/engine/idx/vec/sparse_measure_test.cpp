#include "engine/idx/vec/sparse_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/idx/vec/hnsw.h"
#include "engine/sql/value/number.h"
#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace sparse_measure_test {

using DK = sql::Distance::Kind;
using test_vectors::f64;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The whole-row kernel's distances, which measure_exact must give.
std::vector<double> reference(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs) {
  std::vector<double> out(vs.size());
  compute_distances(d, q, vs, out.data());
  return out;
}

// Values whose products and squares round, underflow, overflow, cancel or
// turn NaN, with both zeros among them.
const double kPool[] = {1.0,     0.5,       -0.25,   3.0 / 7.0, -1e-3,   1e-160,  -1e-170, 5e-324,
                        1e155,   -1e160,    1e300,   0.1,       -0.1,    -0.0,    0.0,     kInf,
                        -kInf,   kNaN,      2.5e-8,  -7.75,     1.0 / 3, 1e-300,  -2e-310, 123456.789};

enum class Values { Gentle, Plain, Wild };

// A vector of `len` elements, `set` of them at random places, the rest +0
// or -0: Gentle ones in [-2, 2), Plain ones from the pool too but finite and
// non-zero, Wild ones anything.
Vector drawn(std::mt19937& rng, size_t len, size_t set, Values values) {
  std::vector<double> e(len, 0.0);
  std::uniform_int_distribution<size_t> at(0, len - 1);
  std::uniform_real_distribution<double> u(-2, 2);
  for (size_t i = 0; i < len; ++i)
    if (rng() % 3 == 0) e[i] = -0.0;
  for (size_t k = 0; k < set; ++k) {
    double x = values == Values::Gentle || rng() % 2 ? u(rng) : kPool[rng() % std::size(kPool)];
    if (values == Values::Plain && (!std::isfinite(x) || x == 0)) x = u(rng);
    e[at(rng)] = x;
  }
  return f64(std::move(e));
}

void expect_kernel_bits(const Vector& q, const std::vector<Vector>& targets, const std::string& what) {
  std::vector<const Vector*> ptrs;
  for (const auto& t : targets) ptrs.push_back(&t);
  for (DK kind : {DK::Cosine, DK::Euclidean, DK::Manhattan}) {
    sql::Distance d;
    d.kind = kind;
    const auto want = reference(d, q, ptrs);
    std::vector<double> got(ptrs.size());
    measure_exact(d, q, ptrs, got.data());
    // With the positions found beforehand, every third target left to scan.
    std::vector<SetPositions> positions;
    for (const Vector* t : ptrs) positions.push_back(set_positions(*t));
    std::vector<const SetPositions*> known;
    for (size_t i = 0; i < ptrs.size(); ++i) known.push_back(i % 3 == 2 ? nullptr : &positions[i]);
    std::vector<double> kept(ptrs.size());
    measure_exact(d, q, set_positions(q), ptrs, known.data(), kept.data());
    for (size_t i = 0; i < ptrs.size(); ++i) {
      EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i]))
          << what << " kind " << int(kind) << " target " << i << ": " << got[i] << " vs " << want[i];
      EXPECT_EQ(std::bit_cast<uint64_t>(kept[i]), std::bit_cast<uint64_t>(want[i]))
          << what << " kind " << int(kind) << " target " << i << " with positions: " << kept[i] << " vs " << want[i];
    }
  }
}

// Every pair comes out with the bits of the whole-row kernel: sparse and
// dense queries and targets of lengths around the sparse limit, special
// values on either side, shared and disjoint set elements, zero vectors,
// other lengths and element types among the targets, batches of any size.
TEST(SparseMeasure, GivesTheBitsOfTheWholeRowKernel) {
  struct Shape {
    size_t len;
    size_t q_set;
    size_t x_set;  // the largest target draw; targets take 1..x_set
    Values values;
  };
  const Shape shapes[] = {
      {1024, 2, 2, Values::Gentle},  {1024, 64, 64, Values::Gentle}, {1024, 40, 64, Values::Plain},
      {1024, 64, 70, Values::Gentle}, {1024, 90, 10, Values::Gentle}, {1024, 2, 3, Values::Wild},
      {100, 6, 6, Values::Gentle},   {100, 3, 6, Values::Wild},      {31, 1, 1, Values::Gentle},
      {15, 1, 1, Values::Gentle},    {16, 1, 1, Values::Plain},      {2048, 8, 200, Values::Plain},
      {64, 2, 3, Values::Gentle},    {143, 3, 8, Values::Wild},      {1040, 60, 70, Values::Plain},
  };
  {
    std::mt19937 rng(11);
    for (const Shape& s : shapes) {
      for (int round = 0; round < 60; ++round) {
        const Vector q = drawn(rng, s.len, 1 + rng() % s.q_set, s.values);
        std::vector<Vector> targets;
        // Most rounds hold only vectors of the query's length and type.
        const bool odd = round % 4 == 0;
        const size_t count = 1 + rng() % (round % 3 == 0 ? 21 : 9);
        for (size_t t = 0; t < count; ++t) {
          switch (odd ? rng() % 10 : 4 + rng() % 6) {
            case 0: targets.push_back(q); break;
            case 1: targets.push_back(f64(std::vector<double>(s.len, 0.0))); break;
            case 2: targets.push_back(drawn(rng, s.len + 1, 2, Values::Gentle)); break;
            case 3: {
              Vector narrow;
              narrow.kind = sql::SharedVector::Kind::F32;
              narrow.f32.assign(s.len, 0.0f);
              narrow.f32[0] = 1.0f;
              targets.push_back(std::move(narrow));
              break;
            }
            default: targets.push_back(drawn(rng, s.len, 1 + rng() % s.x_set, s.values));
          }
        }
        // Targets sharing set places with the query.
        for (size_t t = 0; t < targets.size(); t += 3) {
          if (targets[t].f64.size() != s.len) continue;
          for (size_t i = 0; i < s.len; ++i)
            if (q.f64[i] != 0 && rng() % 2) targets[t].f64[i] = drawn(rng, 1, 1, s.values).f64[0];
        }
        expect_kernel_bits(q, targets, "len " + std::to_string(s.len));
      }
    }
  }
}

// Set elements on either side of the edges of the zero runs the scan
// passes over (16 and 64 elements), and just past the most it takes.
TEST(SparseMeasure, SetElementsAtTheEdgesOfZeroRuns) {
  struct Case {
    size_t len;
    std::vector<size_t> set;
  };
  std::vector<size_t> many;
  for (size_t i = 0; i < 65; ++i) many.push_back(i * 16 + 15);
  const Case cases[] = {
      {64, {0}},          {64, {63}},           {128, {63, 64}},      {128, {15, 16, 127}},
      {80, {64}},         {80, {79}},           {1024, {1023}},       {1040, {1024, 1039}},
      {1040, {63, 1030}}, {1024, {0, 64, 128}}, {1040, many},         {1040, {5, 70, 700, 1035}},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    auto place = [&](double scale) {
      std::vector<double> e(c.len, 0.0);
      for (size_t at : c.set) e[at] = scale * (1 + double(rng() % 7));
      return f64(std::move(e));
    };
    const Vector q = place(1.0);
    std::vector<Vector> targets = {place(0.5), place(-2.0), drawn(rng, c.len, 3, Values::Gentle)};
    targets[2].f64[c.set.back()] = 0.25;
    expect_kernel_bits(q, targets, "len " + std::to_string(c.len));
  }
}

// Pairs whose sums end in NaN (a zero target, squares that underflow to a
// zero length, lengths and products that overflow) or in infinities, at
// every place of a batch of sparse ones.
TEST(SparseMeasure, NaNAndInfiniteDistancesKeepTheKernelsBits) {
  auto sparse = [](std::initializer_list<std::pair<size_t, double>> set) {
    std::vector<double> e(256, 0.0);
    for (auto [at, x] : set) e[at] = x;
    return f64(std::move(e));
  };
  const Vector q = sparse({{3, 1.0}, {40, -0.5}, {200, 2.0}});
  const Vector huge_q = sparse({{3, 1e300}, {40, -1e300}});
  const Vector specials[] = {
      f64(std::vector<double>(256, 0.0)),
      sparse({{3, 1e-170}, {77, -1e-200}}),
      sparse({{3, 1e300}, {40, 1e300}}),
      sparse({{3, 1e300}, {40, -1e300}, {200, 1e-300}}),
      sparse({{9, 1e200}}),
      sparse({{3, -0.0}, {40, -0.0}}),
  };
  std::mt19937 rng(4);
  for (const Vector& special : specials) {
    for (size_t place = 0; place < 9; ++place) {
      std::vector<Vector> targets;
      for (size_t t = 0; t < 9; ++t) targets.push_back(t == place ? special : drawn(rng, 256, 3, Values::Gentle));
      expect_kernel_bits(q, targets, "place " + std::to_string(place));
      expect_kernel_bits(huge_q, targets, "huge, place " + std::to_string(place));
    }
  }
}

// A graph of sparse cosine vectors (two set elements of 256, as some
// embeddings are: most results tie at distance 1) answers every search
// with live elements at the distance bits one pair measured whole gives,
// nearest first, most of them among the brute-force nearest, also once
// vectors were put over others and dropped.
TEST(SparseMeasure, SearchesOfSparseVectorsAnswerAsWholeRowMeasures) {
  sql::HnswParams p;
  p.dimension = 256;
  p.distance.kind = DK::Cosine;
  p.vector_type = sql::VectorType::F64;
  p.m = 12;
  p.m0 = 24;
  p.ef_construction = 100;
  p.ml = sql::Number(1.0 / std::log(12.0));
  auto g = std::move(*Hnsw::create(p, 5));
  auto sparse = [](int i) {
    std::vector<double> e(256, 0.0);
    e[size_t(i) % 256] = 1.0;
    e[size_t(i * 7 + 3) % 256] += 0.5;
    if (i % 5 == 0) e[size_t(i * 13 + 1) % 256] -= 0.125;
    return f64(std::move(e));
  };
  for (int i = 0; i < 1500; ++i) ASSERT_TRUE(g->insert(sparse(i)).has_value());
  std::mt19937 rng(2);
  auto searches = [&](const char* stage) {
    size_t near = 0, wanted = 0;
    for (int i = 0; i < 120; ++i) {
      const Vector q = sparse(int(rng() % 3000));
      const size_t k = 1 + rng() % 20;
      const size_t ef = k + rng() % 128;
      std::vector<double> truth;
      for (ElementId e : g->element_ids()) truth.push_back(compute_distance(p.distance, q, *g->get_vector(e)));
      std::sort(truth.begin(), truth.end());
      auto got = g->knn_search(q, k, ef);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), std::min(k, truth.size())) << stage << " " << i;
      double last = -1;
      for (size_t j = 0; j < got->size(); ++j) {
        const auto [d, e] = (*got)[j];
        const Vector* v = g->get_vector(e);
        ASSERT_NE(v, nullptr) << stage << " " << i << " #" << j;
        EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(compute_distance(p.distance, q, *v)))
            << stage << " " << i << " #" << j;
        EXPECT_GE(d, last) << stage << " " << i << " #" << j;
        last = d;
        near += d <= truth[got->size() - 1];
      }
      wanted += got->size();
    }
    // Ties at distance 1 abound: a walk stops at many an equally near one.
    EXPECT_GE(double(near) / double(wanted), 0.6) << stage;
  };
  searches("built");
  // Other vectors put over kept ones (as a stored graph's reload does), some
  // of them dense; others dropped.
  for (int i = 0; i < 1500; i += 7) {
    Vector v = sparse(i + 1700);
    if (i % 3 == 0)
      for (size_t at = 0; at < 256; at += 2) v.f64[at] = 0.25;
    g->put_element(ElementId(i), std::move(v));
  }
  for (int i = 3; i < 1500; i += 11) g->drop_element(ElementId(i));
  searches("after puts and drops");
}

}  // namespace sparse_measure_test
}  // namespace qlr::engine::idx::vec
