/*
 * Checks the text forms and the overflow handling of Duration and Datetime. Arithmetic that would
 * leave the range gives a result that tests false instead of wrapping, so a case either
 * dereferences the result or expects it to be false. The expected strings also fix the units:
 * 31536000 seconds is one year of 365 days.
 */
#include <gtest/gtest.h>

#include "engine/sql/value/datetime.h"
#include "engine/sql/value/duration.h"

namespace qlr::engine::sql {
namespace {

TEST(Duration, TextAndCheckedArithmetic) {
  EXPECT_EQ(Duration().to_string(), "0ns");
  EXPECT_EQ(Duration::from_secs(90061).to_string(), "1d1h1m1s");
  EXPECT_EQ(Duration::from_nanos(1500000000).to_string(), "1s500ms");
  EXPECT_EQ(Duration::from_secs(31536000 + 604800).to_string(), "1y1w");
  EXPECT_EQ(Duration::max().to_string(), "584942417355y3w5d7h15s999ms999\u00B5s999ns");
  // Nanoseconds beyond one second carry into the seconds: 2500000000 adds 2, so 1 becomes 3 with
  // 500ms left. The next case fails because the same carry overflows UINT64_MAX.
  EXPECT_EQ(Duration::from_parts(1, 2500000000)->to_string(), "3s500ms");
  EXPECT_FALSE(Duration::from_parts(UINT64_MAX, 1000000000));
  EXPECT_FALSE(Duration::max().checked_add(Duration::from_nanos(1)));
  EXPECT_EQ(Duration::from_nanos(999999999).checked_add(Duration::from_nanos(1))->to_string(), "1s");
  EXPECT_FALSE(Duration::from_secs(1).checked_sub(Duration::from_secs(2)));
  EXPECT_EQ(Duration::from_secs(2).checked_sub(Duration::from_nanos(1))->to_string(), "1s999ms999\u00B5s999ns");
  EXPECT_FALSE(Duration::from_secs(UINT64_MAX / 2 + 1).checked_mul(2));
  EXPECT_EQ(Duration::from_nanos(500000000).checked_mul(3)->to_string(), "1s500ms");
}

TEST(Datetime, ExtremesAndArithmetic) {
  EXPECT_EQ(Datetime::min().to_rfc3339(), "-262143-01-01T00:00:00Z");
  EXPECT_EQ(Datetime::max().to_rfc3339(), "+262142-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Datetime::from_parts(0, 120000000)->to_rfc3339(), "1970-01-01T00:00:00.120Z");
  EXPECT_FALSE(Datetime::max().checked_add(Duration::from_nanos(1)));
  EXPECT_FALSE(Datetime::min().checked_sub(Duration::from_nanos(1)));
  EXPECT_FALSE(Datetime().checked_add(Duration::max()));
  EXPECT_EQ(Datetime().checked_add(Duration::from_secs(86400))->to_rfc3339(), "1970-01-02T00:00:00Z");
  EXPECT_EQ(Datetime::max().since(Datetime::min())->secs(), 16544868105599u);
  EXPECT_FALSE(Datetime::min().since(Datetime::max()));
  // Nanoseconds count forward even before 1970, so -1 s plus 999999999 ns is one nanosecond before
  // the epoch.
  EXPECT_EQ(Datetime::from_parts(-1, 999999999)->to_display(), "1969-12-31 23:59:59.999999999 UTC");
}

}  // namespace
}  // namespace qlr::engine::sql
