/*
 * Checks that an Algorithm is stored as revision 1 followed by its index, and that a bad index, a
 * bad revision and a missing index are refused.
 */
#include "engine/sql/stored/stored_algorithm.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/access_type.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

TEST(StoredAlgorithm, EveryVariantAndRefusals) {
  for (uint8_t i = 0; i <= 12; ++i) {
    const auto a = static_cast<Algorithm>(i);
    EXPECT_EQ(encode_stored_record(a).value(), (B{1, i}));
    EXPECT_EQ(decode_stored_record<Algorithm>(B{1, i}).value(), a);
  }
  // The loop casts numbers to the enum and would still pass if members swapped places; this line
  // ties one name to its stored index.
  EXPECT_EQ(encode_stored_record(Algorithm::Hs512).value(), (B{1, 6}));
  EXPECT_EQ(decode_stored_record<Algorithm>(B{1, 13}).error().text(),
            "A deserialization error occured: Invalid discriminant `13` for enum `Algorithm` revision `1`");
  EXPECT_EQ(decode_stored_record<Algorithm>(B{2, 0}).error().text(),
            "A deserialization error occured: Invalid revision `2` for type `Algorithm`");
  EXPECT_EQ(decode_stored_record<Algorithm>(B{1}).error().text(), "An IO error occured: failed to fill whole buffer");
}

}  // namespace
}  // namespace qlr::engine::sql
