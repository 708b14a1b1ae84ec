/*
 * Pins down the text forms and the range arithmetic of UtcTime. Texts go through parse_rfc3339
 * into an instant and back out through the format functions, so most expectations compare strings
 * and a fault on either side shows up. The parser is tested against tables of accepted and refused
 * texts, then against seeded random instants. The later tests build instants from counts or parts
 * and look at the ends of the range, where a failed step comes back as an empty result. The tests
 * share no state and can run in any order.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include "platform/random.h"

namespace qlr::platform {
namespace {

TEST(Rfc3339, ReadsAndWritesBackInUtc) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // The offset is subtracted to reach UTC, so 00:30 at +01:00 is 23:30 on the day before: 29
  // February in 2024, 28 February in 2023. The last two rows leave the four-digit years, and their
  // signed output is text for reading; the parser refuses a signed year, as the next test shows.
  const Case cases[] = {
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00Z"},
      {"2024-03-01t12:00:00z", "2024-03-01T12:00:00Z"},
      {"2024-03-01T14:00:00+02:00", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00-00:00", "2024-03-01T12:00:00Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"2023-03-01T00:30:00+01:00", "2023-02-28T23:30:00Z"},
      {"2024-12-31T23:00:00-01:30", "2025-01-01T00:30:00Z"},
      {"2024-06-30T23:59:59+23:59", "2024-06-30T00:00:59Z"},
      // Fractions: the fewest of 3, 6 or 9 digits that hold the value.
      {"2024-03-01T12:00:00.25Z", "2024-03-01T12:00:00.250Z"},
      {"2024-03-01T12:00:00.12Z", "2024-03-01T12:00:00.120Z"},
      {"2024-03-01T12:00:00.000001Z", "2024-03-01T12:00:00.000001Z"},
      {"2024-03-01T12:00:00.000000001Z", "2024-03-01T12:00:00.000000001Z"},
      {"2024-03-01T12:00:00.1234567Z", "2024-03-01T12:00:00.123456700Z"},
      {"2024-03-01T12:00:00.0Z", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00.999999999+02:00", "2024-03-01T10:00:00.999999999Z"},
      // Leap days and the ends of the four-digit years.
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"0000-01-01T00:00:00+00:01", "-0001-12-31T23:59:00Z"},
      {"9999-12-31T23:59:59-00:01", "+10000-01-01T00:00:59Z"},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message;
    EXPECT_EQ(format_rfc3339(*t), c.utc) << c.text;
  }
}

TEST(Rfc3339, RefusesEverythingElse) {
  const char* bad[] = {
      "",
      "2024-03-01",
      "2024-03-01 12:00:00Z",             // space separator
      "2024-03-01T12:00:60Z",             // leap second
      "2024-03-01T12:00Z",                // no seconds
      "2024-03-01T12:00:00",              // no offset
      "2024-03-01T12:00:00.Z",            // empty fraction
      "2024-03-01T12:00:00.1234567890Z",  // ten digits
      "2023-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-03-00T00:00:00Z",
      "2024-03-01T24:00:00Z",
      "2024-03-01T12:60:00Z",
      "2024-03-01T12:00:00+24:00",
      "2024-03-01T12:00:00+02:60",
      "2024-03-01T12:00:00+0200",
      "2024-03-01T12:00:00+02",
      "2024-03-01T12:00:00Z ",
      " 2024-03-01T12:00:00Z",
      "2024-03-01T12:00:00ZZ",
      "2024-3-01T12:00:00Z",
      "+02024-03-01T12:00:00Z",
      "-0001-03-01T12:00:00Z",
      "2024-03-01T12:00:00,5Z",
      "2024-03-01T12:00:00UTC",
  };
  for (const char* text : bad) {
    auto t = parse_rfc3339(text);
    EXPECT_FALSE(t.has_value()) << text;
    if (!t) {
      // The fixed prefix is part of the contract for every refused text; what follows it names the
      // particular reason.
      EXPECT_TRUE(t.error().message.starts_with("invalid RFC 3339 date-time: ")) << t.error().message;
    }
  }
  EXPECT_EQ(parse_rfc3339("2024-03-01T12:00:60Z").error().message,
            "invalid RFC 3339 date-time: leap second 60 is not supported");
}

TEST(Rfc3339, RandomInstantsRoundTrip) {
  FastRng rng(20261215);
  const int64_t lo = parse_rfc3339("0000-01-01T00:00:00Z")->unix_seconds();
  const int64_t hi = parse_rfc3339("9999-12-31T23:59:59Z")->unix_seconds();
  for (int i = 0; i < 2000; ++i) {
    // The +1 counts both end seconds, so the span passed to the generator covers lo through hi.
    const int64_t s = lo + static_cast<int64_t>(rng.below(static_cast<uint64_t>(hi - lo + 1)));
    // Mix whole seconds, millis, micros and nanos so every writer branch runs.
    uint32_t n = static_cast<uint32_t>(rng.below(1'000'000'000));
    static constexpr uint32_t kUnit[] = {1'000'000'000, 1'000'000, 1000, 1};
    // Rounds n down to the unit for this turn. With n = 123456789 the four turns give 0,
    // 123000000, 123456000 and 123456789, which need no fraction, 3, 6 and 9 digits.
    n -= n % kUnit[i % 4];
    const UtcTime t = *UtcTime::from_parts(s, n % 1'000'000'000);
    const std::string text = format_rfc3339(t);
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(*back, t) << text;
    for (auto digits : {FractionDigits::none, FractionDigits::millis, FractionDigits::micros, FractionDigits::nanos}) {
      // Checks only that the text parses. Equality would fail, because fewer digits than the
      // instant holds cut off the rest.
      ASSERT_TRUE(parse_rfc3339(format_rfc3339_fixed(t, digits)).has_value());
    }
  }
}

TEST(Rfc3339, FixedDigitsTruncate) {
  const UtcTime t = *parse_rfc3339("2024-03-01T12:00:00.123456789Z");
  EXPECT_EQ(format_rfc3339_fixed(t, FractionDigits::none), "2024-03-01T12:00:00Z");
  EXPECT_EQ(format_rfc3339_fixed(t, FractionDigits::millis), "2024-03-01T12:00:00.123Z");
  EXPECT_EQ(format_rfc3339_fixed(t, FractionDigits::micros), "2024-03-01T12:00:00.123456Z");
  EXPECT_EQ(format_rfc3339_fixed(t, FractionDigits::nanos), "2024-03-01T12:00:00.123456789Z");
  const UtcTime whole = *parse_rfc3339("2024-03-01T12:00:00Z");
  EXPECT_EQ(format_rfc3339_fixed(whole, FractionDigits::millis), "2024-03-01T12:00:00.000Z");
}

TEST(FolderStamp, CompactFormTruncatesToMillis) {
  EXPECT_EQ(format_folder_stamp(*parse_rfc3339("2026-12-15T17:40:12.345999Z")), "20261215T174012.345Z");
  EXPECT_EQ(format_folder_stamp(*parse_rfc3339("2026-01-02T03:04:05Z")), "20260102T030405.000Z");
  const std::string a = format_folder_stamp(*parse_rfc3339("2026-12-15T17:40:12.345Z"));
  const std::string b = format_folder_stamp(*parse_rfc3339("2026-12-15T17:40:12.346Z"));
  // Eight date digits, T, six time digits, a dot, three millisecond digits and Z make 20
  // characters. With the width fixed, comparing the names as strings also orders them by time.
  EXPECT_EQ(a.size(), 20u);
  EXPECT_LT(a, b);
}

TEST(UtcTime, RangeEnds) {
  EXPECT_EQ(UtcTime::min().unix_seconds(), -8334601228800);
  EXPECT_EQ(UtcTime::max().unix_seconds(), 8210266876799);
  EXPECT_EQ(format_rfc3339(UtcTime::min()), "-262143-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(UtcTime::max()), "+262142-12-31T23:59:59.999999999Z");
  // One nanosecond past either end must give an empty result, not wrap round or clamp to the end.
  EXPECT_FALSE(UtcTime::max().checked_add_nanos(1));
  EXPECT_FALSE(UtcTime::min().checked_add_nanos(-1));
  EXPECT_FALSE(UtcTime::from_unix_seconds(UtcTime::max().unix_seconds() + 1));
  EXPECT_FALSE(UtcTime::from_unix_seconds(UtcTime::min().unix_seconds() - 1));
  // Nanoseconds run from 0 to 999'999'999; a full second is refused and not carried into the
  // seconds.
  EXPECT_FALSE(UtcTime::from_parts(0, 1'000'000'000));
  EXPECT_FALSE(UtcTime::from_unix_millis(INT64_MAX));
  EXPECT_FALSE(UtcTime::min().checked_add_seconds(INT64_MIN));
  // The whole range is about 1.65e22 nanoseconds, far above the 9.22e18 that an int64_t holds.
  EXPECT_FALSE(nanos_between(UtcTime::min(), UtcTime::max()));
  // The lowest instant is about -8.33e18 microseconds, which still fits in 64 bits. In nanoseconds
  // it is a thousand times larger, so the next line expects no value.
  EXPECT_EQ(UtcTime::min().unix_micros(), -8334601228800'000'000);
  EXPECT_FALSE(UtcTime::min().unix_nanos());
  EXPECT_EQ(UtcTime::from_civil({UtcTime::kMaxYear, 12, 31, 23, 59, 59, 999'999'999}), UtcTime::max());
  EXPECT_FALSE(UtcTime::from_civil({UtcTime::kMaxYear + 1, 1, 1, 0, 0, 0, 0}));
}

TEST(UtcTime, NegativeCountsFloorAcrossTheEpoch) {
  // An instant is a floored second plus a fraction that is never negative: -1 ms is second -1 with
  // 999'000'000 nanoseconds. Rounding toward zero would put it in second 0 instead.
  const UtcTime before = *UtcTime::from_unix_millis(-1);
  EXPECT_EQ(format_rfc3339(before), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(before.unix_seconds(), -1);
  EXPECT_EQ(before.unix_millis(), -1);
  EXPECT_EQ(format_rfc3339(UtcTime::from_unix_nanos(-1)), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(UtcTime::from_unix_nanos(-1).unix_nanos(), -1);
  // -1.5 seconds floors to second -2 plus half a second, hence 58.500 and not 59.500.
  EXPECT_EQ(format_rfc3339(*UtcTime::from_unix_micros(-1'500'000)), "1969-12-31T23:59:58.500Z");
}

// The nanosecond count reaches every instant down to INT64_MIN nanoseconds,
// including the last second before 1677-09-21T00:12:44Z, whose whole
// seconds alone do not fit once scaled.
TEST(UtcTime, NanosecondCountAtItsLowerEnd) {
  // INT64_MIN splits into second -9'223'372'037 and 145'224'192 nanoseconds. Scaling the second
  // first overflows, although the sum with the fraction fits, so the conversion has to avoid that
  // intermediate value.
  EXPECT_EQ(UtcTime::from_unix_nanos(INT64_MIN).unix_nanos(), INT64_MIN);
  EXPECT_EQ(format_rfc3339(UtcTime::from_unix_nanos(INT64_MIN)), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(UtcTime::from_parts(-9'223'372'037, 999'999'999)->unix_nanos(), -9'223'372'036'000'000'001);
  // One nanosecond below INT64_MIN, the first instant on this side without a count.
  EXPECT_FALSE(UtcTime::from_parts(-9'223'372'037, 145'224'191)->unix_nanos());
  EXPECT_EQ(UtcTime::from_unix_nanos(INT64_MAX).unix_nanos(), INT64_MAX);
}

TEST(UtcTime, Arithmetic) {
  const UtcTime t = *UtcTime::from_unix_seconds(10);
  EXPECT_EQ(format_rfc3339(*t.checked_add_nanos(-1)), "1970-01-01T00:00:09.999999999Z");
  // The nanosecond argument may exceed one second: 10 - 20 + 1.5 is -8.5, stored as second -9 and
  // half a second.
  EXPECT_EQ(format_rfc3339(*t.checked_add(-20, 1'500'000'000)), "1969-12-31T23:59:51.500Z");
  EXPECT_EQ(format_rfc3339(*t.checked_add_millis(-10'001)), "1969-12-31T23:59:59.999Z");
  const UtcTime later = *t.checked_add(1, 500'000'000);
  EXPECT_EQ(nanos_between(t, later), 1'500'000'000);
  EXPECT_EQ(nanos_between(later, t), -1'500'000'000);
  EXPECT_LT(t, later);
  // Seconds decide the order before nanoseconds do; the large fraction must not lift second -1
  // above the default instant.
  EXPECT_LT(*UtcTime::from_parts(-1, 999'999'999), UtcTime());
}

TEST(UtcTime, NowIsCurrent) {
  const UtcTime a = now();
  EXPECT_GT(a, *parse_rfc3339("2024-01-01T00:00:00Z"));
  // Holds as long as the wall clock is not set back between the two readings.
  EXPECT_LE(a, now());
}

}  // namespace
}  // namespace qlr::platform
