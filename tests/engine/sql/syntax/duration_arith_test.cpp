// Checked duration sums and differences: carries, borrows, and the operand
// texts of the overflow errors.
#include <gtest/gtest.h>

#include "engine/sql/syntax/duration_arith.h"

namespace qlr::engine::sql {
namespace {

// Unwraps the parts directly, so it is meant for parts that form a valid duration.
Duration d(uint64_t secs, uint64_t nanos) { return Duration::from_parts(secs, nanos).value(); }

TEST(DurationArith, SumsAndDifferences) {
  struct Case {
    const char* what;
    EngineResult<Duration> got;
    Duration want;
  };
  // The operations run while the table is built. The carry row adds 1.5 s and 0.5 s to get exactly
  // 2 s with no nanoseconds left. The borrow row takes 1.9 s from 2.1 s: the nanoseconds alone
  // would go below zero, so one second is borrowed and 0.2 s remains.
  const Case cases[] = {
      {"nanos carry into a whole second", try_add(d(1, 500'000'000), d(0, 500'000'000)), d(2, 0)},
      {"plain sum", try_add(d(3, 1), d(4, 2)), d(7, 3)},
      {"equal operands give zero", try_sub(d(2, 0), d(2, 0)), d(0, 0)},
      {"borrow a second", try_sub(d(2, 100'000'000), d(1, 900'000'000)), d(0, 200'000'000)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.what << ": " << c.got.error().message();
    EXPECT_EQ(*c.got, c.want) << c.what;
  }
}

TEST(DurationArith, OverflowsNameBothOperands) {
  const Duration one_ns = d(0, 1);
  // One nanosecond past the longest duration; the message must show both operands.
  auto sum = try_add(Duration::max(), one_ns);
  ASSERT_FALSE(sum);
  EXPECT_TRUE(sum.error().is(ErrorCode::ArithmeticOverflow));
  EXPECT_EQ(sum.error().message(), "Failed to compute: \"" + Duration::max().to_string() +
                                       " + 1ns\", as the operation results in an arithmetic overflow.");

  // Here the seconds overflow by themselves, with no carry from the nanoseconds.
  auto secs = try_add(d(UINT64_MAX, 0), d(1, 0));
  ASSERT_FALSE(secs);
  EXPECT_TRUE(secs.error().is(ErrorCode::ArithmeticOverflow));

  auto diff = try_sub(d(1, 0), d(2, 0));
  ASSERT_FALSE(diff);
  EXPECT_TRUE(diff.error().is(ErrorCode::ArithmeticNegativeOverflow));
  EXPECT_EQ(diff.error().message(), "Failed to compute: \"1s - 2s\", as the operation results in a negative value.");

  // The seconds are equal and the result is short by one nanosecond, so comparing the seconds
  // alone would miss it.
  auto nanos_only = try_sub(d(1, 0), d(1, 1));
  ASSERT_FALSE(nanos_only);
  EXPECT_TRUE(nanos_only.error().is(ErrorCode::ArithmeticNegativeOverflow));
}

}  // namespace
}  // namespace qlr::engine::sql
