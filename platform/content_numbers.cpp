/*
 * Reads a Content number node as a requested C++ type, or fails with a message saying what was
 * expected. The integer readers share cn_integer, the narrower ones through cn_narrow, which
 * supplies the type's limits; read_f32 has its own path. Kind is checked first, then 128-bit
 * width, then for integers the range, so the message reports the first check that fails.
 */
#include "platform/content_numbers.h"

#include <limits>
#include <string_view>

#include "platform/content_reader.h"

namespace qlr::platform {

namespace {

std::string cn_integer_text(const ContentNumber& n) {
  if (n.is_unsigned()) return u128_text(n.u);
  if (n.i >= 0) return u128_text(static_cast<unsigned __int128>(n.i));
  return "-" + u128_text(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n.i));
}

bool cn_is_wide(const ContentNumber& n) { return n.width == ContentWidth::I128 || n.width == ContentWidth::U128; }

// An I128 node holding 5 read as u8 gives: invalid type: integer `5` as i128, expected u8.
std::string cn_wide_refusal(const ContentNumber& n, std::string_view target) {
  return "invalid type: integer `" + cn_integer_text(n) + "` as " + (n.is_unsigned() ? "u128" : "i128") +
         ", expected " + std::string(target);
}

// The integer of a number node within [lo, hi]. A 128-bit node is refused
// for every narrower target, even when its value would fit. (The bounds
// are passed in: the limits of the 128-bit types are not specialised in
// strict mode.)
template <class T>
NumberRead<T> cn_integer(const Content& c, __int128 lo, unsigned __int128 hi, std::string_view width_text,
                         std::string_view target) {
  const Content& n = newtype_inner(c);
  if (n.kind() != Content::Kind::Number || n.as_number().is_float()) return fail(shape_error_message(n, width_text));
  const ContentNumber& num = n.as_number();
  // The target text steers the check as well as the message: if read_i128 or read_u128 passed
  // another spelling, they would refuse 128-bit nodes.
  const bool wide_target = target == "i128" || target == "u128";
  if (cn_is_wide(num) && !wide_target) return fail(cn_wide_refusal(num, target));
  // A negative value is compared with lo alone, since cast to unsigned it would become huge: -1
  // turns into 2^128 - 1. Unsigned nodes skip lo because no reader passes one above zero. For u8,
  // 200 passes while 300 and -1 fail.
  const bool fits = num.is_unsigned() ? num.u <= hi
                                      : num.i >= lo && (num.i < 0 || static_cast<unsigned __int128>(num.i) <= hi);
  if (!fits) return fail("invalid value: integer `" + cn_integer_text(num) + "`, expected " + std::string(target));
  return num.is_unsigned() ? static_cast<T>(num.u) : static_cast<T>(num.i);
}

constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);
constexpr unsigned __int128 kI128Max = kU128Max >> 1;
// Built as -(2^127 - 1) - 1 because 2^127 itself does not fit the signed type.
constexpr __int128 kI128Min = -static_cast<__int128>(kI128Max) - 1;

template <class T>
NumberRead<T> cn_narrow(const Content& c, std::string_view width_text, std::string_view target) {
  return cn_integer<T>(c, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), width_text, target);
}

}  // namespace

NumberRead<int8_t> read_i8(const Content& c) { return cn_narrow<int8_t>(c, "an 8-bit signed integer", "i8"); }
NumberRead<uint8_t> read_u8(const Content& c) { return cn_narrow<uint8_t>(c, "an 8-bit unsigned integer", "u8"); }
NumberRead<int16_t> read_i16(const Content& c) { return cn_narrow<int16_t>(c, "a 16-bit signed integer", "i16"); }
NumberRead<uint16_t> read_u16(const Content& c) {
  return cn_narrow<uint16_t>(c, "a 16-bit unsigned integer", "u16");
}
NumberRead<int32_t> read_i32(const Content& c) { return cn_narrow<int32_t>(c, "a 32-bit signed integer", "i32"); }
NumberRead<__int128> read_i128(const Content& c) {
  return cn_integer<__int128>(c, kI128Min, kI128Max, "a 128-bit signed integer", "i128");
}
NumberRead<unsigned __int128> read_u128(const Content& c) {
  return cn_integer<unsigned __int128>(c, 0, kU128Max, "a 128-bit unsigned integer", "u128");
}

// Takes floats and integers of up to 64 bits, and rounds instead of refusing: 16777217 becomes
// 16777216. A 128-bit node is refused even when its value is small.
NumberRead<float> read_f32(const Content& c) {
  const Content& n = newtype_inner(c);
  if (n.kind() != Content::Kind::Number) return fail(shape_error_message(n, "a 32-bit floating point"));
  if (cn_is_wide(n.as_number())) return fail(cn_wide_refusal(n.as_number(), "f32"));
  return static_cast<float>(n.as_number().to_f64());
}

}  // namespace qlr::platform
