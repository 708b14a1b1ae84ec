// The size of a test's large input: the full size, or a tenth of it when
// QLR_TEST_SMALL is set, as the ThreadSanitizer run sets it (its shadow
// memory and larger stack frames cannot hold every full-size input).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace qlr::test {

inline std::size_t test_size(std::size_t full) {
  const char* small = std::getenv("QLR_TEST_SMALL");
  return small != nullptr && *small != '\0' ? std::max<std::size_t>(1, full / 10) : full;
}

}  // namespace qlr::test
