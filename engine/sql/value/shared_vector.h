// Vectors of one numeric element kind, as vector indexes hold them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::engine::sql {

struct SharedVector {
  // The element kinds in their declared order.
  enum class Kind : uint8_t { F64, F32, I64, I32, I16 };
  Kind kind = Kind::F64;
  std::vector<double> f64;
  std::vector<float> f32;
  std::vector<int64_t> i64;
  std::vector<int32_t> i32;
  std::vector<int16_t> i16;
  // vector_hash of the elements, set where the vector is made: equality
  // compares it first, and a map keyed by vectors hashes it alone.
  uint64_t hash = 0;
};

// The XOR of the elements' bit patterns (8, 4 or 2 bytes each, widened to
// 64 bits); 0 for no elements. Equal vectors hash equally; 0.0 and -0.0 do
// not, and elements that cancel pairwise hash to 0.
[[nodiscard]] uint64_t vector_hash(const SharedVector& v);

[[nodiscard]] std::string_view vector_kind_name(SharedVector::Kind k);
// The element kind's name with the elements in parentheses:
// "F64([1.0, 2.5])", "I16([-1, 2])".
[[nodiscard]] std::string vector_debug(const SharedVector& v);

}  // namespace qlr::engine::sql
