// Mock record sets: |table:count| and |table:from..to|.
#pragma once

#include <cstdint>
#include <string>

namespace qlr::engine::sql {

struct Mock {
  enum class Kind : uint8_t { Count, Range };
  Kind kind = Kind::Count;
  std::string table;
  uint64_t from = 0;  // Count: the count
  uint64_t to = 0;
};

}  // namespace qlr::engine::sql
