/*
 * Sizes the sharded cache's array of shards.
 */
#include "engine/idx/tree/lru.h"

#include <algorithm>

namespace qlr::engine::idx::tree {

size_t lru_shard_count(size_t capacity, size_t processors) {
  size_t n = std::min(capacity, processors * 4 / 3);
  // Keys are taken modulo this count, so zero would break.
  return std::max<size_t>(n, 1);
}

}  // namespace qlr::engine::idx::tree
