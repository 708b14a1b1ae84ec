// Builders of engine vectors for the vector index tests.
#pragma once

#include <utility>
#include <vector>

#include "engine/idx/vec/vector.h"

namespace qlr::engine::idx::vec::test_vectors {

inline Vector f64(std::vector<double> e) {
  Vector v;
  v.kind = sql::SharedVector::Kind::F64;
  v.f64 = std::move(e);
  return v;
}

}  // namespace qlr::engine::idx::vec::test_vectors
