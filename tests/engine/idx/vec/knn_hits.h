// Record ids of table `t` and the ids of nearest-neighbour hits, for the
// index tests.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/idx/vec/vec_index.h"

namespace qlr::engine::idx::vec::test_hits {

inline sql::Thing rid(int64_t n) { return sql::Thing{"t", sql::Id(n)}; }

inline std::vector<int64_t> ids(const std::deque<KnnHit>& hits) {
  std::vector<int64_t> out;
  for (const auto& h : hits) out.push_back(h.rid.id.as_number());
  return out;
}

}  // namespace qlr::engine::idx::vec::test_hits
