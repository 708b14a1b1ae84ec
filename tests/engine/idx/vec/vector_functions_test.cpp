/*
 * Checks the query language's vector functions through tables of inputs and expected results. Most
 * results are compared as query-language text, so a case fixes the number's type along with its
 * value. Further tests cover the error messages, which must name the built-in that was called, and
 * compute_numbers, which picks the calculation from a distance kind.
 */
#include "engine/idx/vec/vector_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "engine/sql/value/distance.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::vec {
namespace {

using sql::Number;
using V = std::vector<Number>;
using Scalar = std::function<EngineResult<Number>(Numbers, Numbers)>;

// As text, the integer 7 and the float 7f differ, and NaN can be matched, which a comparison of
// numbers would never allow.
std::string show(const Number& n) { return sql::Value(n).to_sql(); }
std::string show(const V& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + show(v[i]);
  return s + "]";
}

TEST(VectorFunctions, ScalarResults) {
  struct Case {
    const char* name;
    Scalar f;
    V a, b;
    const char* want;  // query-language text of the result
  };
  const double pi_2 = std::numbers::pi / 2;
  // Integer inputs keep hamming, dot and manhattan integers, while one float operand turns 7 into
  // 6.5f. Hamming counts 2 and 2.0 as equal. Jaccard divides shared values by distinct ones, 2 / 4
  // = 0.5 for the first pair, and accepts vectors of different lengths. Where a length or a
  // deviation is zero, the result is NaN and not an error.
  const Case cases[] = {
      {"dot", vector_dot, {1, 2, 3}, {4, 5, 6}, "32"},
      {"dot empty", vector_dot, {}, {}, "0"},
      {"hamming", vector_hamming_distance, {1, 2, 3}, {1, 2.0, 4}, "1"},
      {"manhattan ints", vector_manhattan_distance, {1, 2}, {4, 6}, "7"},
      {"manhattan float", vector_manhattan_distance, {1, 2.5}, {4, 6}, "6.5f"},
      {"euclidean", vector_euclidean_distance, {0, 0}, {3, 4}, "5f"},
      {"chebyshev", vector_chebyshev_distance, {0, 0}, {3, 4}, "4f"},
      {"cosine similarity", vector_cosine_similarity, {1, 0}, {0, 1}, "0f"},
      {"cosine similarity zero", vector_cosine_similarity, {0, 0}, {1, 1}, "NaN"},
      {"cosine distance", vector_cosine_distance, {1, 0}, {2, 0}, "0f"},
      {"cosine distance zeros", vector_cosine_distance, {0, 0}, {0, 0}, "NaN"},
      {"jaccard", vector_jaccard_similarity, {1, 2, 3}, {2, 3, 4}, "0.5f"},
      {"jaccard lengths differ", vector_jaccard_similarity, {1, 2}, {3, 4, 5}, "0f"},
      {"pearson", vector_pearson_similarity, {1, 2, 3}, {2, 4, 6}, "1f"},
      {"pearson single", vector_pearson_similarity, {1}, {2}, "NaN"},
      {"angle zero", vector_angle, {0, 0}, {1, 1}, "NaN"},
  };
  for (const auto& c : cases) {
    auto r = c.f(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(show(*r), c.want) << c.name;
  }
  // Kept out of the table because a right angle has no short exact text to compare with.
  auto angle = vector_angle(V{1, 0}, V{0, 1});
  ASSERT_TRUE(angle.has_value());
  EXPECT_DOUBLE_EQ(angle->to_f64(), pi_2);
  auto empty = vector_chebyshev_distance(V{}, V{});
  // This is the value a running maximum has when it starts at the lowest double and meets no
  // elements.
  EXPECT_EQ(empty->to_f64(), std::numeric_limits<double>::lowest());  // not 0
  // The order changes the result for the same pair: 3 + 4 = 7 for order 1, and the square root of
  // 9 + 16, which is 5, for order 2.
  auto m1 = vector_minkowski_distance(V{0, 0}, V{3, 4}, Number(1));
  auto m2 = vector_minkowski_distance(V{0, 0}, V{3, 4}, Number(2));
  EXPECT_DOUBLE_EQ(m1->to_f64(), 7.0);
  EXPECT_DOUBLE_EQ(m2->to_f64(), 5.0);
}

TEST(VectorFunctions, VectorResults) {
  using Fn = std::function<EngineResult<V>(Numbers, Numbers)>;
  struct Case {
    const char* name;
    Fn f;
    V a, b;
    const char* want;
  };
  // Integer division truncates, so 7 / 2 gives 3, and a zero divisor of either type gives NaN for
  // that element alone. Projecting onto a zero vector divides by its squared length of 0, which
  // makes every element NaN.
  const Case cases[] = {
      {"divide", vector_divide, {7, 1}, {2, 0}, "[3, NaN]"},
      {"divide by float zero", vector_divide, {1.5}, {0.0}, "[NaN]"},
      {"divide by minus zero", vector_divide, {1}, {-0.0}, "[NaN]"},
      {"project onto zero", vector_project, {3, 4}, {0, 0}, "[NaN, NaN]"},
      {"project", vector_project, {3, 4}, {1, 0}, "[3f, 0f]"},
      {"cross", vector_cross, {1, 0, 0}, {0, 1, 0}, "[0, 0, 1]"},
      {"subtract", vector_subtract, {5}, {7}, "[-2]"},
      {"multiply", vector_multiply, {2}, {0.5}, "[1f]"},
      {"add", vector_add, {1, 2}, {3, 4.5}, "[4, 6.5f]"},
  };
  for (const auto& c : cases) {
    auto r = c.f(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(show(*r), c.want) << c.name;
  }
  EXPECT_EQ(show(*vector_normalize(V{3, 4})), "[0.6f, 0.8f]");
  // A zero vector has no direction: 0 / 0 gives NaN for each element, not an error or an unchanged
  // vector.
  EXPECT_EQ(show(*vector_normalize(V{0, 0})), "[NaN, NaN]");
  EXPECT_EQ(show(*vector_scale(V{1, 2}, Number(2))), "[2, 4]");
  // The factor's type decides the result's: an integer factor leaves integers, while 0.5 makes 2
  // come out as 1f.
  EXPECT_EQ(show(*vector_scale(V{1, 2}, Number(0.5))), "[0.5f, 1f]");
  EXPECT_EQ(vector_magnitude(V{3, 4}).to_f64(), 5.0);
  EXPECT_EQ(vector_magnitude(V{}).to_f64(), 0.0);
}

TEST(VectorFunctions, ErrorsNameTheBuiltIn) {
  const V two{1, 2}, three{1, 2, 3};
  // Jaccard is left out, since it takes vectors of different lengths. The names are the full paths
  // that users write, and they go into the message unchanged.
  const std::pair<const char*, Scalar> scalar[] = {
      {"vector::dot", vector_dot},
      {"vector::angle", vector_angle},
      {"vector::distance::cosine", vector_cosine_distance},
      {"vector::distance::chebyshev", vector_chebyshev_distance},
      {"vector::distance::euclidean", vector_euclidean_distance},
      {"vector::distance::hamming", vector_hamming_distance},
      {"vector::distance::manhattan", vector_manhattan_distance},
      {"vector::similarity::cosine", vector_cosine_similarity},
      {"vector::similarity::pearson", vector_pearson_similarity},
  };
  for (const auto& [name, f] : scalar) {
    auto r = f(two, three);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(),
              std::string("Incorrect arguments for function ") + name + "(). The two vectors must be of the same dimension.");
  }
  auto add = vector_add(two, three);
  ASSERT_FALSE(add.has_value());
  EXPECT_NE(add.error().message().find("vector::add()"), std::string::npos);
  // Both vectors have 2 elements, so this fails on the rule of three dimensions and not on a
  // mismatch of lengths.
  auto cross = vector_cross(two, two);
  ASSERT_FALSE(cross.has_value());
  EXPECT_EQ(cross.error().message(), "Incorrect arguments for function vector::cross(). Both vectors must have a dimension of 3.");
  // Integer overflow is an error, not a wrong number.
  auto big = vector_multiply(V{Number(int64_t{1} << 62)}, V{Number(4)});
  ASSERT_FALSE(big.has_value());
  // (1 << 62) * 4 is 1 << 64, beyond the largest 64-bit signed integer.
  EXPECT_TRUE(big.error().is(ErrorCode::TryMul));
  // This function takes no vectors and returns the error itself, so there is no result to unwrap
  // first.
  EXPECT_EQ(vector_spearman_similarity().message(), "Feature not yet implemented: vector::similarity::spearman() function");
}

}  // namespace
}  // namespace qlr::engine::idx::vec

namespace qlr::engine::idx::vec {
namespace {

// Jaccard and Pearson answer similarities: two equal vectors give 1, not 0.
TEST(VectorFunctions, ComputeNumbersByDistanceKind) {
  using K = sql::Distance::Kind;
  struct Case {
    sql::Distance d;
    V a, b;
    const char* want;
  };
  const V same{1, 2, 3};
  // Manhattan and Minkowski of order 1 both add 3 + 4, but the first stays an integer and the
  // second is a float. Cosine is a distance here, so parallel vectors give 0f, where Jaccard and
  // Pearson give 1f for equal ones. A caller that sorts by these values has to know which way the
  // kind runs.
  const Case cases[] = {
      {{K::Chebyshev, {}}, {0, 0}, {3, 4}, "4f"},
      {{K::Cosine, {}}, {1, 0}, {2, 0}, "0f"},
      {{K::Euclidean, {}}, {0, 0}, {3, 4}, "5f"},
      {{K::Hamming, {}}, {1, 2, 3}, {1, 2, 4}, "1"},
      {{K::Jaccard, {}}, same, same, "1f"},
      {{K::Manhattan, {}}, {1, 2}, {4, 6}, "7"},
      {{K::Minkowski, Number(1)}, {1, 2}, {4, 6}, "7f"},
      {{K::Pearson, {}}, same, same, "1f"},
  };
  for (const auto& c : cases) {
    auto r = compute_numbers(c.d, c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.d.to_string() << ": " << r.error().message();
    EXPECT_EQ(show(*r), c.want) << c.d.to_string();
  }
  // The length check also holds when the function is chosen by kind: the mismatch comes back as an
  // error and no partial sum is returned.
  auto mismatch = compute_numbers({K::Euclidean, {}}, V{1}, V{1, 2});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_NE(mismatch.error().message().find("The two vectors must be of the same dimension."), std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::idx::vec
