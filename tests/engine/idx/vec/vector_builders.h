// Builders of engine vectors and of seeded random points for the vector
// index tests.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/idx/vec/vector.h"

namespace qlr::engine::idx::vec::test_vectors {

inline Vector f64(std::vector<double> e) {
  Vector v;
  v.kind = sql::SharedVector::Kind::F64;
  v.f64 = std::move(e);
  v.hash = sql::vector_hash(v);
  return v;
}

// Points uniform in [-1, 1]^dim.
inline std::vector<std::vector<double>> random_points(size_t n, size_t dim, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<std::vector<double>> out(n, std::vector<double>(dim));
  for (auto& v : out)
    for (auto& x : v) x = u(rng);
  return out;
}

// Random vectors of low intrinsic dimension, as embeddings are: a fixed
// random projection of 16-d Gaussian points, with a little noise. (On
// uniform random vectors every HNSW stays far below 0.95 at ef 64.)
inline std::vector<std::vector<double>> embedding_like(size_t n, size_t dim, uint32_t seed,
                                                       uint32_t projection_seed = 1) {
  constexpr size_t kLatent = 16;
  std::mt19937 prng(projection_seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> proj(kLatent * dim);
  for (auto& x : proj) x = g(prng);
  std::mt19937 rng(seed);
  std::vector<std::vector<double>> out(n, std::vector<double>(dim));
  for (auto& v : out) {
    double z[kLatent];
    for (auto& x : z) x = g(rng);
    for (size_t k = 0; k < dim; ++k) {
      double s = 0;
      for (size_t l = 0; l < kLatent; ++l) s += z[l] * proj[l * dim + k];
      v[k] = s + 0.1 * g(rng);
    }
  }
  return out;
}

}  // namespace qlr::engine::idx::vec::test_vectors
