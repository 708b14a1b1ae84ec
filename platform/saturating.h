// Float-to-integer conversion defined for every input. A plain cast of a
// NaN or of a value beyond the target's range is undefined behaviour (and
// on x86 yields the integer minimum), so every such conversion goes
// through here: truncation toward zero, NaN gives 0, a value beyond the
// range the nearest bound. In-range values convert exactly as a cast does.
//
//   int64_t i = platform::saturating_cast<int64_t>(1e30);    // INT64_MAX
//   uint32_t u = platform::saturating_cast<uint32_t>(-2.5);  // 0
#pragma once

#include <limits>
#include <optional>
#include <type_traits>

namespace qlr::platform {

// Digits and Signed describe To; they default from numeric_limits, which a
// 128-bit integer lacks in strict mode (pass 127, true for it).
template <class To, int Digits = std::numeric_limits<To>::digits, bool Signed = std::numeric_limits<To>::is_signed,
          class From>
  requires std::is_floating_point_v<From>
[[nodiscard]] constexpr To saturating_cast(From x) noexcept {
  // 2^Digits, one past the largest value, and the smallest value: both are
  // powers of two (or 0), exact in every floating type used here.
  From above = 1;
  for (int i = 0; i < Digits; ++i) above *= 2;
  const To half = To(1) << (Digits - 1);
  const To max = half - 1 + half;
  const To min = Signed ? To(-max - 1) : To(0);
  if (x != x) return To(0);
  if (x >= above) return max;
  if (x <= (Signed ? -above : From(0))) return min;
  return static_cast<To>(x);
}

// The To equal to x, if x is a whole number within To's range (none for
// NaN, a fraction or a value beyond the range).
template <class To, class From>
  requires std::is_floating_point_v<From>
[[nodiscard]] constexpr std::optional<To> exact_cast(From x) noexcept {
  From above = 1;
  for (int i = 0; i < std::numeric_limits<To>::digits; ++i) above *= 2;
  if (x != x || x >= above) return std::nullopt;
  const To t = saturating_cast<To>(x);
  // A fraction, or a value below the range, which gives the bound.
  if (static_cast<From>(t) != x) return std::nullopt;
  return t;
}

}  // namespace qlr::platform
