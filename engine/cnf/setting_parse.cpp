/*
 * Turns setting text into typed values; the environment is read elsewhere. The integer parsers
 * share one template that accumulates in 128 bits and then checks the target type's range, and
 * byte sizes use the same wide arithmetic with a unit factor. The path list alone depends on
 * outside state, since it resolves its pieces against the file system.
 */
#include "engine/cnf/setting_parse.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>

#include "platform/trace.h"

namespace qlr::engine::cnf {

namespace {

// Refusing empty text makes a lone sign fail too, once parse_int has removed it.
bool all_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

template <class T>
std::optional<T> parse_int(std::string_view t, bool allow_minus) {
  bool neg = false;
  // One sign at most is removed. When minus is not allowed it stays in place and fails the digit
  // check, as does the second sign of "+-5".
  if (!t.empty() && (t[0] == '+' || (allow_minus && t[0] == '-'))) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (!all_digits(t)) return std::nullopt;
  // Parse the magnitude wide, then check the range, so that "-2147483648"
  // is accepted and one past the limit is refused.
  unsigned __int128 v = 0;
  for (char c : t) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Stopping just above 2^64 keeps v from overflowing 128 bits on very long input; the exact
    // limit is checked below.
    if (v > static_cast<unsigned __int128>(std::numeric_limits<uint64_t>::max()) + 1) return std::nullopt;
  }
  if (neg) {
    // Negated in 128 bits because the magnitude of the int32_t minimum, 2147483648, does not fit
    // in int32_t itself.
    auto limit = static_cast<unsigned __int128>(-static_cast<__int128>(std::numeric_limits<T>::min()));
    if (v > limit) return std::nullopt;
    return static_cast<T>(-static_cast<__int128>(v));
  }
  // For uint32_t, "4294967296" is refused here instead of wrapping to 0.
  if (v > static_cast<unsigned __int128>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(v);
}

std::string_view trim(std::string_view t) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && ws(t.front())) t.remove_prefix(1);
  while (!t.empty() && ws(t.back())) t.remove_suffix(1);
  return t;
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view t) { return parse_int<uint64_t>(t, false); }
std::optional<uint32_t> parse_u32(std::string_view t) { return parse_int<uint32_t>(t, false); }
std::optional<int32_t> parse_i32(std::string_view t) { return parse_int<int32_t>(t, true); }

std::optional<double> parse_f64(std::string_view t) {
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // from_chars would accept "inf" and "nan", so the first character after the sign must be a digit
  // or a point.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) return std::nullopt;
  double v = 0;
  const char* first = t.data();
  if (*first == '+') ++first;  // from_chars refuses a leading '+'
  auto [p, ec] = std::from_chars(first, t.data() + t.size(), v, std::chars_format::general);
  // The whole text must be consumed: "0.5x" fails, and so does "1e999", which is out of range.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// For "64 MiB" the digits give 64 and the unit "mib" gives 1048576, so the result is 67108864.
Result<uint64_t, std::string> parse_byte_size(std::string_view text) {
  std::string_view t = trim(text);
  size_t split = 0;
  while (split < t.size() && t[split] >= '0' && t[split] <= '9') ++split;
  std::string_view num = t.substr(0, split);
  if (num.empty()) return fail(std::string("Invalid number"));
  unsigned __int128 n = 0;
  for (char c : num) {
    // Tested before the step, so that n * 10 + 9 still fits in 128 bits.
    if (n > (~static_cast<unsigned __int128>(0) - 9) / 10) return fail(std::string("Invalid number"));
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  std::string unit(trim(t.substr(split)));
  for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned __int128 factor;
  if (unit.empty() || unit == "b") factor = 1;
  else if (unit == "k" || unit == "kb" || unit == "kib") factor = 1024;
  else if (unit == "m" || unit == "mb" || unit == "mib") factor = 1024 * 1024;
  else if (unit == "g" || unit == "gb" || unit == "gib") factor = 1024 * 1024 * 1024;
  else return fail(std::string("Unknown suffix"));
  // Dividing the maximum by n detects overflow before multiplying; n = 0 is excluded to avoid
  // dividing by zero.
  if (n != 0 && factor > ~static_cast<unsigned __int128>(0) / n) return fail(std::string("Overflow during multiplication"));
  unsigned __int128 total = n * factor;
  // "17179869184g" is 2^34 x 2^30 = 2^64, which fits the wide type but not the result.
  if (total > std::numeric_limits<uint64_t>::max()) return fail(std::string("Failed to convert to target type"));
  return static_cast<uint64_t>(total);
}

// The two flags differ on all other text: "1" or "TRUE" is false by the strict rule and true by
// the parsed one.
bool strict_flag(std::string_view t) { return t == "true"; }
bool parsed_flag(std::string_view t) { return t != "false"; }

std::vector<std::string> parse_path_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t semi = text.find(';');
    std::string_view piece = trim(text.substr(0, semi));
    if (!piece.empty()) {
      std::error_code ec;
      // The error_code overload reports a path that does not resolve through ec instead of
      // throwing.
      auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(piece)), ec);
      if (!ec) {
        out.push_back(canonical.string());
        const std::string line = "Allowed file path: " + out.back();
        QLR_EVENT(platform::trace::Level::debug, "veldrindb::core::cnf", line);
      }
    }
    // Must leave before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // loop for ever.
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

uint64_t memory_share_default(uint64_t memory) {
  constexpr uint64_t k16MiB = 16ull << 20, k1GiB = 1ull << 30, k2GiB = 2ull << 30;
  // Below 2 GiB, memory / 2 - 1 GiB would wrap around. At 2 GiB the share is 0 and the 16 MiB
  // floor applies; at 16 GiB it is 7 GiB.
  if (memory < k2GiB) return k16MiB;
  uint64_t share = memory / 2 - k1GiB;
  return share > k16MiB ? share : k16MiB;
}

}  // namespace qlr::engine::cnf
