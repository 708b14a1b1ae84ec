/*
 * Checks the debug text and the hash of a vector of numbers. The kind selects which of the element
 * lists counts, and each sample fills only the list that belongs to its kind.
 */
#include "engine/sql/value/shared_vector.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

TEST(SharedVector, DebugNamesTheElementKind) {
  // After the kind, the lists come in the order F64, F32, I64, I32, I16.
  SharedVector f64{SharedVector::Kind::F64, {1.0, 2.5}, {}, {}, {}, {}};
  SharedVector f32{SharedVector::Kind::F32, {}, {0.7f}, {}, {}, {}};
  SharedVector i16{SharedVector::Kind::I16, {}, {}, {}, {}, {-1, 2}};
  SharedVector empty{SharedVector::Kind::I64, {}, {}, {}, {}, {}};
  EXPECT_EQ(vector_debug(f64), "F64([1.0, 2.5])");
  EXPECT_EQ(vector_debug(f32), "F32([0.7])");
  EXPECT_EQ(vector_debug(i16), "I16([-1, 2])");
  EXPECT_EQ(vector_debug(empty), "I64([])");
  EXPECT_EQ(vector_kind_name(SharedVector::Kind::I32), "I32");
}

// The XOR of the elements' bits, worked out by hand.
TEST(SharedVector, HashIsTheXorOfTheElementBits) {
  // Equal elements cancel out, so {1.0f, 1.0f} hashes to 0 just like an empty vector. Narrow
  // integers are not sign-extended to 64 bits: for I32, -1 and 5 give 0xFFFFFFFF ^ 5 = 0xFFFFFFFA
  // with the upper half zero.
  const std::pair<SharedVector, uint64_t> cases[] = {
      {{SharedVector::Kind::F32, {}, {1.0f, 1.0f}, {}, {}, {}}, 0},
      {{SharedVector::Kind::F32, {}, {1.0f}, {}, {}, {}}, 0x3F800000},
      {{SharedVector::Kind::F64, {-0.0}, {}, {}, {}, {}}, 0x8000000000000000},
      {{SharedVector::Kind::F64, {1.0, 2.0}, {}, {}, {}, {}}, 0x3FF0000000000000 ^ 0x4000000000000000},
      {{SharedVector::Kind::I64, {}, {}, {-1}, {}, {}}, 0xFFFFFFFFFFFFFFFF},
      {{SharedVector::Kind::I32, {}, {}, {}, {-1, 5}, {}}, 0xFFFFFFFA},
      {{SharedVector::Kind::I16, {}, {}, {}, {}, {-1}}, 0xFFFF},
      {{SharedVector::Kind::I16, {}, {}, {}, {}, {}}, 0},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(vector_hash(v), want) << vector_debug(v);
}

}  // namespace
}  // namespace qlr::engine::sql
