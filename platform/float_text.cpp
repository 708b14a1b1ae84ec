/*
 * Turns float and double values into decimal text in two stages: to_chars gives the shortest
 * digits that read back to the same value, then those digits are laid out again as positional or
 * exponent notation. The float_text pair picks the notation from the decimal exponent, while the
 * float_text_plain pair stays positional. Non-finite values are turned aside first, because the
 * digit parsing needs an exponent part to read.
 */
#include "platform/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qlr {
namespace {

// The shortest round-trip digits of a finite value and its decimal exponent:
// value = sign * d1.d2d3... * 10^exponent.
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Runs on the caller's own type, since widening a float first would give more digits. 1.5e+17
// splits into digits 15 and exponent 17.
template <class F>
Shortest shortest(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Shortest out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') out.digits.push_back(c);
  std::string_view exp = text.substr(e + 1);
  // The sign is taken off by hand because from_chars rejects a leading plus.
  bool exp_negative = exp.front() == '-';
  exp.remove_prefix(1);  // to_chars always writes the sign
  int magnitude = 0;
  std::from_chars(exp.data(), exp.data() + exp.size(), magnitude);
  out.exponent = exp_negative ? -magnitude : magnitude;
  return out;
}

std::string non_finite(bool nan, bool negative) {
  if (nan) return "NaN";
  return negative ? "-inf" : "inf";
}

// Positional notation of the digits; `force_fraction` adds ".0" to a whole
// value.
std::string positional(const Shortest& s, bool force_fraction) {
  std::string out;
  if (s.negative) out.push_back('-');
  const int n = static_cast<int>(s.digits.size());
  // Digits 15 with exponent -3 get two zeros after the point: 0.0015.
  if (s.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
    out += s.digits;
    return out;
  }
  const int whole = s.exponent + 1;
  // Digits 15 with exponent 3 fill four whole places, so two zeros follow: 1500.
  if (n <= whole) {
    out += s.digits;
    out.append(static_cast<std::size_t>(whole - n), '0');
    if (force_fraction) out += ".0";
  } else {
    out.append(s.digits, 0, static_cast<std::size_t>(whole));
    out.push_back('.');
    out.append(s.digits, static_cast<std::size_t>(whole));
  }
  return out;
}

std::string exponential(const Shortest& s) {
  std::string out;
  if (s.negative) out.push_back('-');
  out.push_back(s.digits.front());
  if (s.digits.size() > 1) {
    out.push_back('.');
    out.append(s.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(s.exponent);
  return out;
}

template <class F>
std::string layout(F value) {
  if (!std::isfinite(value)) return non_finite(std::isnan(value), std::signbit(value));
  Shortest s = shortest(value);
  // Zero comes out of to_chars with exponent 0, so it lands in the decimal
  // range as "0.0" / "-0.0".
  if (s.exponent >= -5 && s.exponent < 16) return positional(s, true);
  return exponential(s);
}

// With no limit on the exponent the text can grow long: 1e300 takes 301 characters.
template <class F>
std::string plain(F value) {
  if (!std::isfinite(value)) return non_finite(std::isnan(value), std::signbit(value));
  return positional(shortest(value), false);
}

}  // namespace

std::string float_text(double value) { return layout(value); }
std::string float_text(float value) { return layout(value); }
std::string float_text_plain(double value) { return plain(value); }
std::string float_text_plain(float value) { return plain(value); }

}  // namespace qlr
