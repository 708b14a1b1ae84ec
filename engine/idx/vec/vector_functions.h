// The numeric bodies of the `vector::*` built-ins, over vectors of engine
// numbers (the function layer converts the arguments and wraps results).
// Two-vector bodies check the lengths first and fail with InvalidArguments
// naming the built-in: "The two vectors must be of the same dimension."
// Distances are distances and similarities similarities (1 is alike).
#pragma once

#include <span>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/number.h"

namespace qlr::engine::sql {
struct Distance;
}  // namespace qlr::engine::sql

namespace qlr::engine::idx::vec {

using Numbers = std::span<const sql::Number>;

[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_add(Numbers a, Numbers b);
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_subtract(Numbers a, Numbers b);
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_multiply(Numbers a, Numbers b);
// A zero or NaN divisor, or a NaN dividend, gives the Float NaN.
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_divide(Numbers a, Numbers b);
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_cross(Numbers a, Numbers b);
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_project(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_dot(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_angle(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_cosine_distance(Numbers a, Numbers b);
[[nodiscard]] sql::Number vector_magnitude(Numbers a);
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_normalize(Numbers a);
[[nodiscard]] EngineResult<std::vector<sql::Number>> vector_scale(Numbers a, const sql::Number& factor);

[[nodiscard]] EngineResult<sql::Number> vector_chebyshev_distance(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_euclidean_distance(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_hamming_distance(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_manhattan_distance(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_minkowski_distance(Numbers a, Numbers b, const sql::Number& order);
[[nodiscard]] EngineResult<sql::Number> vector_cosine_similarity(Numbers a, Numbers b);
// No dimension check.
[[nodiscard]] EngineResult<sql::Number> vector_jaccard_similarity(Numbers a, Numbers b);
[[nodiscard]] EngineResult<sql::Number> vector_pearson_similarity(Numbers a, Numbers b);
// FeatureNotYetImplemented.
[[nodiscard]] EngineError vector_mahalanobis_distance();
[[nodiscard]] EngineError vector_spearman_similarity();

// Distance::compute_numbers: the vector function of the distance kind.
// Jaccard and Pearson answer their similarity as it is; ranking neighbours
// is done with the index's own distances (compute_distance), never this.
[[nodiscard]] EngineResult<sql::Number> compute_numbers(const sql::Distance& d, Numbers a, Numbers b);

}  // namespace qlr::engine::idx::vec
