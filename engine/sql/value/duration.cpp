/*
 * Does checked arithmetic on spans of time and prints them in units. Results carry or borrow so
 * that nanoseconds stay below 10^9. The member-wise comparison, which checked_sub uses, orders
 * spans correctly only while that holds.
 */
#include "engine/sql/value/duration.h"

namespace qlr::engine::sql {

std::optional<Duration> Duration::from_parts(uint64_t secs, uint64_t nanos) {
  uint64_t total = 0;
  if (__builtin_add_overflow(secs, nanos / kNanosPerSec, &total)) return std::nullopt;
  return Duration(total, static_cast<uint32_t>(nanos % kNanosPerSec));
}

std::optional<Duration> Duration::checked_add(const Duration& o) const {
  uint64_t s = 0;
  if (__builtin_add_overflow(secs_, o.secs_, &s)) return std::nullopt;
  uint32_t n = nanos_ + o.nanos_;  // < 2 * 10^9: fits u32
  if (n >= kNanosPerSec) {
    n -= kNanosPerSec;
    if (__builtin_add_overflow(s, uint64_t{1}, &s)) return std::nullopt;
  }
  return Duration(s, n);
}

std::optional<Duration> Duration::checked_sub(const Duration& o) const {
  if (*this < o) return std::nullopt;
  uint64_t s = secs_ - o.secs_;
  uint32_t n = 0;
  if (nanos_ >= o.nanos_) {
    n = nanos_ - o.nanos_;
  } else {
    // Borrows a second: 3s 200ns minus 1s 500ns gives n = 999999700 and s = 1.
    n = nanos_ + kNanosPerSec - o.nanos_;
    --s;  // *this >= o guarantees s > 0 here
  }
  return Duration(s, n);
}

std::optional<Duration> Duration::checked_mul(uint64_t factor) const {
  unsigned __int128 total = (static_cast<unsigned __int128>(secs_) * kNanosPerSec + nanos_) * factor;
  unsigned __int128 s = total / kNanosPerSec;
  if (s > UINT64_MAX) return std::nullopt;
  // The product can wrap even 128 bits and leave a small s, so dividing it back must restore the
  // original total. A zero factor skips the division.
  if (factor != 0 && total / factor != static_cast<unsigned __int128>(secs_) * kNanosPerSec + nanos_)
    return std::nullopt;
  return Duration(static_cast<uint64_t>(s), static_cast<uint32_t>(total % kNanosPerSec));
}

std::string Duration::to_string() const {
  if (is_zero()) return "0ns";
  std::string out;
  auto put = [&](uint64_t count, const char* unit) {
    if (count == 0) return;
    out += std::to_string(count);
    out += unit;
  };
  // Each unit takes what the larger ones left: 5400 seconds put 1h, leave 1800 and put 30m. A year
  // counts as 365 days.
  uint64_t s = secs_;
  put(s / 31536000, "y");
  s %= 31536000;
  put(s / 604800, "w");
  s %= 604800;
  put(s / 86400, "d");
  s %= 86400;
  put(s / 3600, "h");
  s %= 3600;
  put(s / 60, "m");
  put(s % 60, "s");
  put(nanos_ / 1000000, "ms");
  put((nanos_ % 1000000) / 1000, "\u00B5s");
  put(nanos_ % 1000, "ns");
  return out;
}

}  // namespace qlr::engine::sql
