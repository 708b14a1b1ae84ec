// A UTC instant with nanosecond precision over the years -262143..+262142.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/time.h"

namespace qlr::engine::sql {

class Duration;

class Datetime {
 public:
  constexpr Datetime() = default;  // the Unix epoch
  constexpr explicit Datetime(platform::UtcTime time) : time_(time) {}

  [[nodiscard]] static std::optional<Datetime> from_parts(int64_t unix_secs, uint32_t nanos);
  [[nodiscard]] static Datetime min() { return Datetime(platform::UtcTime::min()); }
  [[nodiscard]] static Datetime max() { return Datetime(platform::UtcTime::max()); }

  [[nodiscard]] constexpr platform::UtcTime time() const { return time_; }
  [[nodiscard]] constexpr int64_t unix_secs() const { return time_.unix_seconds(); }
  [[nodiscard]] constexpr uint32_t nanos() const { return time_.subsec_nanos(); }

  [[nodiscard]] std::optional<Datetime> checked_add(const Duration& d) const;
  [[nodiscard]] std::optional<Datetime> checked_sub(const Duration& d) const;
  // The span between two instants when `other` is not later than this one.
  [[nodiscard]] std::optional<Duration> since(const Datetime& other) const;

  // RFC 3339 in UTC: "Z", a fraction of 3, 6 or 9 digits only when not zero,
  // an explicit sign for years outside 0000..9999.
  [[nodiscard]] std::string to_rfc3339() const;
  // The reverse, signed expanded years and a space for the 'T' included;
  // fails with the parser's message.
  [[nodiscard]] static Result<Datetime, std::string> from_rfc3339(std::string_view text);
  // "2024-01-02 03:04:05.120 UTC": the display text used as a field name.
  [[nodiscard]] std::string to_display() const;

  friend constexpr auto operator<=>(const Datetime&, const Datetime&) = default;
  friend constexpr bool operator==(const Datetime&, const Datetime&) = default;

 private:
  platform::UtcTime time_{};
};

}  // namespace qlr::engine::sql
