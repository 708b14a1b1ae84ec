// Number readers of the content tree: every width, the 128-bit refusal,
// range refusals, shape errors, and the bounded list reservation.
#include "platform/content_numbers.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace qlr::platform {
namespace {

using C = Content;

// Turns a read of any width into one text, so that all rows fit a single table. A refusal becomes
// its message behind "error: ", which keeps it distinct from a number.
template <class T>
std::string outcome(const NumberRead<T>& r) {
  if (!r) return "error: " + r.error();
  // std::to_string has no 128-bit overload, so these widths go through u128_text, with the sign
  // handled apart.
  if constexpr (sizeof(T) == 16) {
    const bool neg = static_cast<__int128>(*r) < 0;
    // The magnitude is taken in unsigned arithmetic, because negating the lowest signed value
    // would overflow. For -2^100 this gives 2^100, printed behind the minus sign.
    const auto mag = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(*r)
                         : static_cast<unsigned __int128>(*r);
    return (neg ? "-" : "") + u128_text(mag);
  } else if constexpr (std::is_floating_point_v<T>) {
    // std::to_string writes six decimals, hence texts such as "0.500000" in the table.
    return std::to_string(*r);
  } else {
    return std::to_string(static_cast<long long>(*r));
  }
}

TEST(ContentNumbers, EveryWidthWithItsTexts) {
  // got is a callable returning text, since the readers under test return different types; what
  // names the row when a comparison fails.
  struct Case {
    const char* what;
    std::function<std::string()> got;
    const char* want;
  };
  // 2^100 lies far outside 64 bits, so its row passes only if the whole 128-bit value is carried
  // through.
  const __int128 big = static_cast<__int128>(1) << 100;
  // Three kinds of refusal appear. A narrow reader rejects a 128-bit node by its width, even for a
  // 5 that would fit ("invalid type"). A node of an accepted width whose value is out of range,
  // such as 300 for u8, gives "invalid value". A node that is no number of the right sort gives
  // "failed to deserialize". Integers are accepted where a float is wanted, but a float is refused
  // where an integer is wanted, even when it is whole.
  const Case cases[] = {
      {"u8 from a 64-bit node", [] { return outcome(read_u8(C::i64(5))); }, "5"},
      {"u8 from a 128-bit node", [] { return outcome(read_u8(C::i128(5))); },
       "error: invalid type: integer `5` as i128, expected u8"},
      {"u8 from an unsigned 128-bit node", [] { return outcome(read_u8(C::u128(5))); },
       "error: invalid type: integer `5` as u128, expected u8"},
      {"u8 out of range", [] { return outcome(read_u8(C::u16(300))); },
       "error: invalid value: integer `300`, expected u8"},
      {"u8 negative", [] { return outcome(read_u8(C::i8(-1))); }, "error: invalid value: integer `-1`, expected u8"},
      {"u8 from a text", [] { return outcome(read_u8(C::text("5"))); },
       "error: failed to deserialize; expected an 8-bit unsigned integer, found string \"5\""},
      {"u8 from a float", [] { return outcome(read_u8(C::f64(5))); },
       "error: failed to deserialize; expected an 8-bit unsigned integer, found floating point `5.0`"},
      {"u8 through a newtype", [] { return outcome(read_u8(C::newtype_struct("Ref", C::u8(255)))); }, "255"},
      {"i8 lowest", [] { return outcome(read_i8(C::i64(-128))); }, "-128"},
      {"i8 past the top", [] { return outcome(read_i8(C::u64(128))); },
       "error: invalid value: integer `128`, expected i8"},
      {"i8 from a boolean", [] { return outcome(read_i8(C::boolean(true))); },
       "error: failed to deserialize; expected an 8-bit signed integer, found boolean `true`"},
      {"u16 top", [] { return outcome(read_u16(C::u64(65535))); }, "65535"},
      {"u16 past the top", [] { return outcome(read_u16(C::i32(65536))); },
       "error: invalid value: integer `65536`, expected u16"},
      {"i16 from a map", [] { return outcome(read_i16(C::map({}))); },
       "error: failed to deserialize; expected a 16-bit signed integer, found map"},
      {"i32 lowest", [] { return outcome(read_i32(C::i64(-2147483648LL))); }, "-2147483648"},
      {"i32 from a 128-bit node", [] { return outcome(read_i32(C::i128(-7))); },
       "error: invalid type: integer `-7` as i128, expected i32"},
      {"i128 from a 128-bit node", [big] { return outcome(read_i128(C::i128(-big))); },
       "-1267650600228229401496703205376"},
      {"i128 from u64", [] { return outcome(read_i128(C::u64(UINT64_MAX))); }, "18446744073709551615"},
      {"i128 from a u128 past its top", [] { return outcome(read_i128(C::u128(~static_cast<unsigned __int128>(0)))); },
       "error: invalid value: integer `340282366920938463463374607431768211455`, expected i128"},
      {"u128 from a negative", [] { return outcome(read_u128(C::i128(-1))); },
       "error: invalid value: integer `-1`, expected u128"},
      {"u128 from a unit", [] { return outcome(read_u128(C::unit())); },
       "error: failed to deserialize; expected a 128-bit unsigned integer, found unit value"},
      {"f32 from f64", [] { return outcome(read_f32(C::f64(0.5))); }, "0.500000"},
      {"f32 from an integer", [] { return outcome(read_f32(C::i64(3))); }, "3.000000"},
      {"f32 from a 128-bit node", [] { return outcome(read_f32(C::u128(3))); },
       "error: invalid type: integer `3` as u128, expected f32"},
      {"f32 from a text", [] { return outcome(read_f32(C::text("x"))); },
       "error: failed to deserialize; expected a 32-bit floating point, found string \"x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
}

TEST(ContentNumbers, ListReservationStopsAtOneMebibyte) {
  // The cap counts bytes, not elements: 1048576 / 56 is 18724 with the remainder dropped, and
  // 1048576 / 16 is 65536.
  EXPECT_EQ(list_reservation(4'000'000'000ull, 56), 18724u);
  EXPECT_EQ(list_reservation(4'000'000'000ull, 16), 65536u);
  EXPECT_EQ(list_reservation(4'000'000'000ull, 1), 1048576u);
  // 12 elements of 56 bytes take 672 bytes, under the cap, so the requested count comes back
  // unchanged.
  EXPECT_EQ(list_reservation(12, 56), 12u);
  EXPECT_EQ(list_reservation(0, 8), 0u);
}

}  // namespace
}  // namespace qlr::platform
