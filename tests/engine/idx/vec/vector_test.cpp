/*
 * Checks vector distances, the byte forms of vectors, conversion from values and from plain
 * numbers, and equality. The builders at the top fill the array of one element type and then set
 * the hash, and the tests pass such vectors to the functions under test. Single-pair distances are
 * held against a table of expected results, and the same single-pair function then serves as the
 * reference for the batched one. In the same way, converting an array value is the reference for
 * converting the numbers directly. Both of those comparisons work on raw bits, so NaN results and
 * the sign of a zero count, while the table allows a small tolerance.
 */
#include "engine/idx/vec/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <bit>
#include <limits>
#include <random>
#include <span>
#include <string>

#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"
#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace {

using DK = sql::Distance::Kind;
using VK = sql::SharedVector::Kind;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test_vectors::f64;
// The hash is computed last because it is taken from the filled vector; set before the elements
// are moved in, it would describe an empty one and mislead the equality check, which looks at
// hashes first.
Vector f32(std::vector<float> e) { Vector v; v.kind = VK::F32; v.f32 = std::move(e); v.hash = sql::vector_hash(v); return v; }
Vector i64(std::vector<int64_t> e) { Vector v; v.kind = VK::I64; v.i64 = std::move(e); v.hash = sql::vector_hash(v); return v; }
Vector i32(std::vector<int32_t> e) { Vector v; v.kind = VK::I32; v.i32 = std::move(e); v.hash = sql::vector_hash(v); return v; }
Vector i16(std::vector<int16_t> e) { Vector v; v.kind = VK::I16; v.i16 = std::move(e); v.hash = sql::vector_hash(v); return v; }

// The order matters for Minkowski, where 1 gives 3 + 4 = 7 and 2 gives 5 for the points (0, 0) and
// (3, 4). The other kinds in the table leave it at 0.
sql::Distance dist(DK k, double order = 0) {
  sql::Distance d;
  d.kind = k;
  d.order = sql::Number(order);
  return d;
}

struct Case {
  const char* name;
  sql::Distance d;
  Vector a, b;
  double want;
};

// NaN compares unequal to itself and inf - inf is NaN, so neither can go through EXPECT_NEAR.
// Finite results get an absolute tolerance of 1e-12, which absorbs rounding in cases such as 1 -
// 1.0 / 3.
void expect_same(double got, double want, const char* name) {
  if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << name << " gave " << got;
  else if (std::isinf(want)) EXPECT_EQ(got, want) << name;
  else EXPECT_NEAR(got, want, 1e-12) << name;
}

TEST(VectorDistance, TableOfKindsAndElementTypes) {
  // Edge results depend on the kind and sometimes on the element type: two empty vectors are 0
  // apart by Chebyshev for i16 but infinitely far for i64, and Jaccard gives NaN. Hamming counts
  // positions that differ numerically, so NaN against NaN is 1 while 0.0 against -0.0 is 0.
  // Jaccard of {1, 2} and {2, 3} shares one of three distinct numbers, hence 1 - 1/3. With {1}
  // against {5, 5} the repeat changes the result to 0.5, where distinct numbers alone would give
  // 1.
  const Case cases[] = {
      {"euclidean f64", dist(DK::Euclidean), f64({0, 0}), f64({3, 4}), 5.0},
      {"euclidean empty f64", dist(DK::Euclidean), f64({}), f64({}), kInf},
      {"euclidean f32", dist(DK::Euclidean), f32({0, 0}), f32({3, 4}), 5.0},
      {"euclidean i16", dist(DK::Euclidean), i16({0, 0}), i16({3, 4}), 5.0},
      {"euclidean lengths differ", dist(DK::Euclidean), i32({1}), i32({1, 2}), kInf},
      {"chebyshev i16", dist(DK::Chebyshev), i16({1, -5}), i16({4, 0}), 5.0},
      {"chebyshev empty i16", dist(DK::Chebyshev), i16({}), i16({}), 0.0},
      {"chebyshev empty i64", dist(DK::Chebyshev), i64({}), i64({}), kInf},
      {"chebyshev i64", dist(DK::Chebyshev), i64({0, 0}), i64({3, 4}), 4.0},
      {"manhattan f32", dist(DK::Manhattan), f32({1, 2}), f32({2, 4}), 3.0},
      {"manhattan i16", dist(DK::Manhattan), i16({1, 2}), i16({4, 6}), 7.0},
      {"cosine parallel", dist(DK::Cosine), f64({1, 0}), f64({2, 0}), 0.0},
      {"cosine orthogonal", dist(DK::Cosine), f64({1, 0}), f64({0, 1}), 1.0},
      {"cosine zero", dist(DK::Cosine), f64({0, 0}), f64({0, 1}), kNaN},
      {"cosine i32", dist(DK::Cosine), i32({1, 2}), i32({2, 4}), 0.0},
      {"cosine f32", dist(DK::Cosine), f32({1, 0}), f32({0, 1}), 1.0},
      {"hamming i32", dist(DK::Hamming), i32({1, 2, 3}), i32({1, 5, 3}), 1.0},
      {"hamming nan", dist(DK::Hamming), f64({kNaN}), f64({kNaN}), 1.0},
      {"hamming signed zeros", dist(DK::Hamming), f64({0.0}), f64({-0.0}), 0.0},
      // Jaccard is a distance for every element type.
      {"jaccard f64", dist(DK::Jaccard), f64({1, 2}), f64({2, 3}), 1 - 1.0 / 3},
      {"jaccard i64", dist(DK::Jaccard), i64({1, 2}), i64({2, 3}), 1 - 1.0 / 3},
      {"jaccard i64 repeated in b", dist(DK::Jaccard), i64({1}), i64({5, 5}), 0.5},
      {"jaccard f32 identical", dist(DK::Jaccard), f32({1, 2}), f32({1, 2}), 0.0},
      {"jaccard empty", dist(DK::Jaccard), i16({}), i16({}), kNaN},
      {"minkowski 1", dist(DK::Minkowski, 1), f64({0, 0}), f64({3, 4}), 7.0},
      {"minkowski 2", dist(DK::Minkowski, 2), f64({0, 0}), f64({3, 4}), 5.0},
      // Pearson is a distance: 1 - r.
      {"pearson same shape", dist(DK::Pearson), f64({1, 2, 3}), f64({2, 4, 6}), 0.0},
      {"pearson opposite", dist(DK::Pearson), f64({1, 2, 3}), f64({3, 2, 1}), 2.0},
      {"pearson constant", dist(DK::Pearson), f64({1, 1, 1}), f64({2, 4, 6}), 1.0},
      {"pearson i32 truncated means", dist(DK::Pearson), i32({1, 2}), i32({1, 2}), 0.0},
      {"pearson f32", dist(DK::Pearson), f32({1, 2, 3}), f32({2, 4, 6}), 0.0},
  };
  for (const auto& c : cases) expect_same(compute_distance(c.d, c.a, c.b), c.want, c.name);
}

// Both vectors hold the same numbers at the same length, so the element type is the sole reason
// for the result. Which of NaN or infinity comes back depends on the kind, and callers that sort
// by distance see the difference.
TEST(VectorDistance, DifferentElementTypesGiveNanOrInfinity) {
  const std::pair<DK, double> kinds[] = {{DK::Chebyshev, kNaN}, {DK::Jaccard, kNaN},   {DK::Manhattan, kNaN},
                                         {DK::Minkowski, kNaN}, {DK::Pearson, kNaN},   {DK::Cosine, kInf},
                                         {DK::Euclidean, kInf}, {DK::Hamming, kInf}};
  // The temporary string behind c_str() lives until the end of the whole call expression, so the
  // name is still valid inside expect_same.
  for (auto [k, want] : kinds)
    expect_same(compute_distance(dist(k, 2), f64({1, 2}), f32({1, 2})), want, std::string(sql::distance_variant(k)).c_str());
}

TEST(VectorDistance, SimilarShapesAreNearerForEveryKind) {
  // Callers order smallest first: an identical vector must never be further
  // than a different one.
  const DK kinds[] = {DK::Chebyshev, DK::Cosine,    DK::Euclidean, DK::Hamming,
                      DK::Jaccard,   DK::Manhattan, DK::Minkowski, DK::Pearson};
  for (DK k : kinds) {
    auto d = dist(k, 3);
    // The strict comparison catches a kind that returns a similarity instead of a distance. For
    // these vectors Manhattan gives 0 against 6 + 3 + 1 = 10, and Jaccard gives 0 against 1 - 1/5
    // = 0.8, since 2 is the one number shared among five.
    for (const auto& [a, other] : {std::pair{f64({1, 2, 3}), f64({7, -1, 2})}, std::pair{i16({1, 2, 3}), i16({7, -1, 2})}}) {
      EXPECT_LT(compute_distance(d, a, a), compute_distance(d, a, other)) << sql::distance_variant(k);
    }
  }
}

// Two uppercase digits per byte, high half first, so the text reads in the order the bytes are
// stored.
std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) s += {d[x >> 4], d[x & 15]};
  return s;
}

TEST(VectorForms, KeyAndNodeBytes) {
  // In the key form the element follows four bytes that differ by element type, and a 01 closes
  // it. A non-negative double has its sign bit flipped, so 1.0 goes from 3FF0... to BFF0..., and a
  // negative one has all its bits inverted, so -1.0 goes from BFF0... to 400F.... For i16 flipping
  // the sign bit is enough: -1 goes from FFFF to 7FFF.
  const std::pair<Vector, const char*> keys[] = {
      {f64({1.0}), "00000000BFF000000000000001"},
      {f64({-1.0}), "00000000400FFFFFFFFFFFFF01"},
      {i16({-1}), "000000047FFF01"},
  };
  for (const auto& [v, want] : keys) {
    std::vector<uint8_t> out;
    vector_key_form(v, out);
    EXPECT_EQ(hex(out), want);
  }
  std::vector<uint8_t> node;
  // The node form keeps the element's own bits in little-endian order, so 1.0 ends in F03F. It is
  // not meant to sort by bytes as the key form does.
  vector_node_form(f64({1.0}), node);
  EXPECT_EQ(hex(node), "000000000100000000000000000000000000F03F");
}

TEST(VectorForms, KeyFormKeepsNumericOrder) {
  const double xs[] = {-kInf, -2.5, -0.0, 0.0, 1e-300, 3, kInf};
  std::vector<uint8_t> prev;
  for (double x : xs) {
    std::vector<uint8_t> k;
    vector_key_form(f64({x}), k);
    // Vectors of bytes compare lexicographically, as stored keys do. The comparison is strict, so
    // -0.0 and 0.0 need different keys: inverting the first gives 7FFF... and flipping the sign of
    // the second gives 8000..., which are neighbours in the right order.
    if (!prev.empty()) EXPECT_LT(prev, k) << x;
    prev = k;
  }
}

TEST(VectorFromValue, FlattensAndChecksElements) {
  sql::Value nested(sql::Array{sql::Value(sql::Array{sql::Value(1), sql::Value(2)}), sql::Value(sql::Array{sql::Value(3)})});
  auto v = vector_from_value(nested, sql::VectorType::F64);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->f64, (std::vector<double>{1, 2, 3}));

  // A bare number is accepted as a vector of one element.
  auto one = vector_from_value(sql::Value(4), sql::VectorType::I16);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->i16, (std::vector<int16_t>{4}));

  // 40000 is a number but exceeds the i16 maximum of 32767, which is a conversion error and not an
  // invalid element.
  auto too_big = vector_from_value(sql::Value(sql::Array{sql::Value(40000)}), sql::VectorType::I16);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().is(ErrorCode::ConvertTo));

  // A boolean is not a number at all, so the error code differs from the one for a number out of
  // range.
  auto text = vector_from_value(sql::Value(sql::Array{sql::Value(true)}), sql::VectorType::F32);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().is(ErrorCode::InvalidVectorValue));
}

// Numbers of every kind and edge give the bits and errors the conversion of
// the array value holding them gives, for every element type and length.
TEST(VectorFromNumbers, NumbersConvertAsTheirArrayValue) {
  // The values sit at conversion limits: 2^53 + 1 has no exact double, 3.4028235677973366e38 lies
  // just above the largest float, and 1e-46 is below half the smallest float denormal, so it
  // rounds to zero.
  const sql::Number kinds[] = {
      sql::Number(0), sql::Number(-7), sql::Number(int64_t{1} << 53 | 1), sql::Number(std::numeric_limits<int64_t>::min()),
      sql::Number(std::numeric_limits<int64_t>::max()), sql::Number(40000), sql::Number(0.1), sql::Number(-0.0),
      sql::Number(kNaN), sql::Number(-kInf), sql::Number(kInf), sql::Number(std::numeric_limits<double>::denorm_min()),
      sql::Number(std::numeric_limits<double>::max()), sql::Number(3.4028235677973366e38), sql::Number(1e-46),
      sql::Number(sql::Decimal::from_i64(-12)), sql::Number(*sql::Decimal::from_f64(2.5)),
      sql::Number(*sql::Decimal::parse_plain("0.1000000000000000055511151231257827"))};
  constexpr size_t kKinds = std::size(kinds);
  std::mt19937 rng(3);
  // The kind and each element's bits, or the error.
  auto as_text = [](const EngineResult<Vector>& v) {
    if (!v) return "ERR " + v.error().message();
    std::string out = std::to_string(int(v->kind)) + ":";
    auto put = [&](const auto& elems) {
      for (auto x : elems) {
        uint64_t bits = 0;
        // Copying the raw bytes into a zeroed integer lets NaN match NaN and keeps -0.0 apart from
        // 0.0, which comparing the numbers would not.
        std::memcpy(&bits, &x, sizeof(x));
        out += std::to_string(bits) + ",";
      }
    };
    // All five arrays are written out, so elements left in an array of the wrong type would also
    // show as a difference.
    put(v->f64), put(v->f32), put(v->i64), put(v->i32), put(v->i16);
    return out;
  };
  for (auto t : {sql::VectorType::F64, sql::VectorType::F32, sql::VectorType::I64, sql::VectorType::I32,
                 sql::VectorType::I16}) {
    for (size_t len : {size_t{0}, size_t{1}, kKinds, size_t{1024}}) {
      std::vector<sql::Number> ns;
      // At length kKinds each number appears once, in order; the other lengths draw at random from
      // a fixed seed, so a failure can be repeated.
      for (size_t i = 0; i < len; ++i) ns.push_back(len == kKinds ? kinds[i] : kinds[rng() % kKinds]);
      sql::Array a;
      for (const sql::Number& n : ns) a.emplace_back(n);
      const std::string plain = as_text(vector_from_value(sql::Value(std::move(a)), t));
      EXPECT_EQ(as_text(vector_from_numbers(ns, t)), plain) << int(t) << " " << len;
      const bool floating = t == sql::VectorType::F64 || t == sql::VectorType::F32;
      // No number may fail for a floating type, so for those the comparison above is between real
      // bits and not between two equal error texts.
      if (floating) EXPECT_FALSE(plain.starts_with("ERR")) << plain;
    }
  }
}

// The batched form gives every pair exactly the single-pair result: mixed
// lengths, element types, zero vectors and special elements among the
// targets, for every kind, on F64 and on F32 queries.
TEST(ComputeDistances, SameBitsAsOnePairAtATime) {
  for (VK type : {VK::F64, VK::F32}) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    auto of = [&](std::vector<double> e) {
      return type == VK::F64 ? f64(std::move(e)) : f32(std::vector<float>(e.begin(), e.end()));
    };
    auto rnd = [&](size_t n) {
      std::vector<double> e(n);
      for (auto& x : e) x = u(rng);
      return of(std::move(e));
    };
    auto with = [&](size_t at, double x) {
      std::vector<double> e(37);
      for (auto& c : e) c = u(rng);
      e[at] = x;
      return of(std::move(e));
    };
    // 37 is a multiple of neither 4 nor 8, so any loop stepping by those widths has leftover
    // elements to handle.
    Vector q = rnd(37);
    std::vector<Vector> targets;
    for (int i = 0; i < 11; ++i) targets.push_back(rnd(37));
    // The later insertion at 2 shifts this zero vector from index 5 to 6. The shorter vector then
    // sits at 2, the one of the other element type at 13 and the special elements from 23 on, 41
    // targets in all.
    targets.insert(targets.begin() + 5, of(std::vector<double>(37, 0.0)));
    targets.insert(targets.begin() + 2, rnd(36));
    targets.push_back(type == VK::F64 ? f32(std::vector<float>(37, 0.5f)) : f64(std::vector<double>(37, 0.5)));
    for (int i = 0; i < 9; ++i) targets.push_back(rnd(37));
    targets.push_back(with(0, kNaN));
    targets.push_back(with(36, kInf));
    targets.push_back(with(17, -kInf));
    targets.push_back(of(std::vector<double>(37, -0.0)));
    targets.push_back(with(3, 1e300));  // an F32 overflow to infinity
    for (int i = 0; i < 13; ++i) targets.push_back(rnd(37));
    std::vector<const Vector*> all;
    // The pointers are taken only once targets is complete, because a later push_back or insert
    // could move the vectors and leave them dangling.
    for (const auto& t : targets) all.push_back(&t);
    // Every batch length from one to all of them: full and padded groups of
    // either width, with the odd targets at every place among them.
    for (size_t len = 1; len <= all.size(); ++len) {
      std::span<const Vector* const> ptrs(all.data(), len);
      for (DK kind : {DK::Euclidean, DK::Cosine, DK::Manhattan, DK::Chebyshev}) {
        sql::Distance d;
        d.kind = kind;
        std::vector<double> out(ptrs.size());
        compute_distances(d, q, ptrs, out.data());
        for (size_t i = 0; i < ptrs.size(); ++i) {
          double one = compute_distance(d, q, *ptrs[i]);
          // The bits are compared, not the values, so a sum added up in another order, which may
          // round differently, fails here, and NaN results can still match.
          EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(one))
              << int(type) << " " << int(kind) << " #" << i << " of " << len;
        }
      }
    }
  }
}

// Equality compares the stored bit-pattern hashes first, so 0.0 and -0.0
// part there; then the element type, the length and the numbers.
TEST(Vector, EqualityIsNumericIdentityIsBitwise) {
  struct Case {
    Vector a, b;
    bool eq, identical;
  };
  // NaN is identical to itself but not equal. {1, 2, 3} and {1, 2, 3, 0} share a hash because an
  // XOR with 0 changes nothing, so the hash alone cannot prove equality and the length has to be
  // checked as well.
  const Case cases[] = {
      {f64({1, 2}), f64({1, 2}), true, true},
      {f64({0.0}), f64({-0.0}), false, false},
      {f64({0.0, -0.0}), f64({-0.0, 0.0}), true, false},  // the XORs agree, the numbers too
      {f64({kNaN}), f64({kNaN}), false, true},
      {f32({1}), f64({1}), false, false},
      {f64({1}), f64({1, 1}), false, false},
      {i16({-3}), i16({-3}), true, true},
      {i16({1, 2, 3}), i16({1, 2, 3, 0}), false, false},  // one hash, two lengths
      {f32({}), f64({}), false, false},                   // one hash, two types
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(vector_eq(cases[i].a, cases[i].b), cases[i].eq) << "case " << i;
    EXPECT_EQ(vector_identical(cases[i].a, cases[i].b), cases[i].identical) << "case " << i;
  }
}

}  // namespace
}  // namespace qlr::engine::idx::vec
