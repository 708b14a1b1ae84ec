/*
 * Checks the stored form of a closure, in the order arguments, optional return kind and body, both
 * filled in and default built, and also as value index 29.
 */
#include "engine/sql/stored/stored_closure.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

TEST(StoredClosure, BytesRoundTripAndErrors) {
  Closure with;
  with.args = {{"x", Kind(Kind::Tag::Int)}};
  with.returns = Kind(Kind::Tag::Bool);
  with.body = Value::param("x");
  // After the closure revision come one argument (its name, then kind 2, 8), a present return kind
  // (1, then 2, 2) and the body, a parameter at value index 13.
  const B with_bytes{1, 1, 1, 1, 'x', 2, 8, 1, 2, 2, 2, 13, 1, 1, 1, 'x'};
  Closure bare;
  // No arguments, no return kind, and the default body, which still takes two bytes.
  const B bare_bytes{1, 0, 0, 2, 0};
  for (const auto& [c, bytes] : {std::pair{with, with_bytes}, std::pair{bare, bare_bytes}}) {
    EXPECT_EQ(encode_stored_record(c).value(), bytes);
    EXPECT_TRUE(node_eq(decode_stored_record<Closure>(bytes).value(), c));
    B as_value{2, 29};
    as_value.insert(as_value.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(encode_stored_record(Value(c)).value(), as_value);
    EXPECT_TRUE(decode_stored_record<Value>(as_value)->eq(Value(c)));
    for (size_t n = 0; n < bytes.size(); ++n) {
      auto cut = decode_stored_record<Closure>(B(bytes.begin(), bytes.begin() + n));
      ASSERT_FALSE(cut) << "cut at " << n;
      EXPECT_EQ(cut.error(), RevisionError::eof());
    }
  }
  EXPECT_EQ(decode_stored_record<Closure>(B{2}).error().text(),
            "A deserialization error occured: Invalid revision `2` for type `Closure`");
  // The 0 is an empty argument list, so the 2 lands where the option tag of the return kind is
  // read.
  EXPECT_EQ(decode_stored_record<Closure>(B{1, 0, 2}).error().text(),
            "A deserialization error occured: Invalid option value 2");
}

}  // namespace
}  // namespace qlr::engine::sql
