// The vector family: thin routes over the vector computations of the index
// layer; the arguments arrive converted to numbers and the results leave as
// numbers or arrays of numbers. vector::distance::knn reads the statement's
// index executor and is routed with the planner.
#include "engine/fnc/body_util.h"
#include "engine/idx/vec/vector_functions.h"

namespace qlr::engine::fnc {

namespace {

using sql::Number;
using sql::Value;
namespace vec = idx::vec;

// Keeps order and length, so an empty list gives an empty array. The list is taken by value so
// that its numbers can be moved out.
Value numbers_value(std::vector<Number> numbers) {
  sql::Array out;
  out.reserve(numbers.size());
  for (Number& n : numbers) out.emplace_back(std::move(n));
  return Value(std::move(out));
}

// Turns the result of a vec function into a Value. An error is passed on unchanged, a Number
// becomes a number value, and what remains goes to numbers_value, so R must be Number or something
// that converts to a vector of them.
template <class R>
EngineResult<Value> wrap(EngineResult<R> r) {
  if (!r) return fail(std::move(r).error());
  // if constexpr is needed here: with a plain if both branches would have to compile for each R,
  // and a single Number does not fit numbers_value.
  if constexpr (std::is_same_v<R, Number>) {
    return Value(std::move(*r));
  } else {
    return numbers_value(std::move(*r));
  }
}

// FN is a bare name that is looked up in vec. R is deduced from its result type, so the same macro
// suits functions that give one number and those that give a list. Argument order is kept, which
// matters for subtract and divide.
#define QLR_VEC2(NAME, FN)                                 \
  QLR_FNC_ROUTE(NAME, {                                    \
    auto [a, b] = QLR_FNC_ARGS(arg::Numbers, arg::Numbers); \
    return wrap(vec::FN(a, b));                            \
  })

// vector::magnitude goes into a Value without wrap, as its result is used directly and carries no
// error to pass on.
const Route kVectorRoutes[] = {
    QLR_VEC2("vector::add", vector_add),
    QLR_VEC2("vector::angle", vector_angle),
    QLR_VEC2("vector::cross", vector_cross),
    QLR_VEC2("vector::divide", vector_divide),
    QLR_VEC2("vector::dot", vector_dot),
    QLR_FNC_ROUTE("vector::magnitude", { return Value(vec::vector_magnitude(QLR_FNC_ARG1(arg::Numbers))); }),
    QLR_VEC2("vector::multiply", vector_multiply),
    QLR_FNC_ROUTE("vector::normalize", { return wrap(vec::vector_normalize(QLR_FNC_ARG1(arg::Numbers))); }),
    QLR_VEC2("vector::project", vector_project),
    QLR_FNC_ROUTE("vector::scale", {
      auto [a, factor] = QLR_FNC_ARGS(arg::Numbers, arg::Num);
      return wrap(vec::vector_scale(a, factor));
    }),
    QLR_VEC2("vector::subtract", vector_subtract),
    QLR_VEC2("vector::distance::chebyshev", vector_chebyshev_distance),
    QLR_VEC2("vector::distance::euclidean", vector_euclidean_distance),
    QLR_VEC2("vector::distance::hamming", vector_hamming_distance),
    QLR_FNC_ROUTE("vector::distance::mahalanobis", {
      QLR_FNC_ARGS(arg::Numbers, arg::Numbers);
      return fail(vec::vector_mahalanobis_distance());
    }),
    QLR_VEC2("vector::distance::manhattan", vector_manhattan_distance),
    QLR_FNC_ROUTE("vector::distance::minkowski", {
      auto [a, b, order] = QLR_FNC_ARGS(arg::Numbers, arg::Numbers, arg::Num);
      return wrap(vec::vector_minkowski_distance(a, b, order));
    }),
    QLR_VEC2("vector::similarity::cosine", vector_cosine_similarity),
    QLR_VEC2("vector::similarity::jaccard", vector_jaccard_similarity),
    QLR_VEC2("vector::similarity::pearson", vector_pearson_similarity),
    QLR_FNC_ROUTE("vector::similarity::spearman", {
      QLR_FNC_ARGS(arg::Numbers, arg::Numbers);
      return fail(vec::vector_spearman_similarity());
    }),
};

#undef QLR_VEC2

}  // namespace

std::span<const Route> vector_routes() { return kVectorRoutes; }

}  // namespace qlr::engine::fnc
