#include "engine/sql/value/shared_vector.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

TEST(SharedVector, DebugNamesTheElementKind) {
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

}  // namespace
}  // namespace qlr::engine::sql
