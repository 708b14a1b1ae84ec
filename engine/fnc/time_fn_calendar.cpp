/*
 * Does the calendar arithmetic behind the datetime builtins and expands percent patterns into
 * text. Dates are reduced to day counts from 1970-01-01, from which weekday, day of year and ISO
 * week follow. The formatter reads the civil fields and weekday once, then walks the pattern and
 * appends to one string, calling itself for shorthand specifiers. All values are in UTC, and
 * patterns it cannot interpret are copied and not rejected.
 */
#include "engine/fnc/time_fn_calendar.h"

#include <array>
#include <cstdio>

namespace qlr::engine::fnc::time::calendar {

namespace {

// Plain division truncates toward zero, so one is taken off when the signs differ and a remainder
// is left: -1 by 86400 gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one month formula serve all years. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy
  // 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Result is 1 for Monday to 7 for Sunday. Adding 7 makes the remainder of a negative day count
// non-negative: day -1 gives 3, a Wednesday.
unsigned weekday_of_days(int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<unsigned>(((days % 7) + 7 + 3) % 7) + 1;
}

// A year has 53 ISO weeks when January 1 is a Thursday, or a Wednesday in a leap year, as in 2020.
unsigned iso_weeks_in_year(int64_t year) {
  const unsigned jan1 = weekday_of_days(days_from_civil(year, 1, 1));
  return (jan1 == 4 || (jan1 == 3 && is_leap_year(year))) ? 53 : 52;
}

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                  "July",    "August",   "September", "October", "November", "December"};
// Monday comes first to match the ISO weekday minus one. The formatter takes the first three
// letters of these names and of the months as abbreviations.
constexpr std::array<const char*, 7> kDays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};

// The minus sign is not counted in the width, so -5 at width 4 gives -0005. Longer numbers are not
// cut, and a fill of '\0' means no padding.
void pad(std::string& out, int64_t v, int width, char fill) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) {
    if (fill != '\0') out += fill;
  }
  out += digits;
}

void year_text(std::string& out, int64_t y) {
  // Years outside 0..9999 carry an explicit sign.
  if (y > 9999) out += '+';
  pad(out, y, 4, '0');
}

}  // namespace

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t days_since_epoch(platform::UtcTime t) { return floor_div(t.unix_seconds(), 86400); }

// Both counts are in whole days, and the 1 added makes January 1 day 1; March 1, 2024 is day 61.
unsigned day_of_year(platform::UtcTime t) {
  const auto c = t.to_civil();
  return static_cast<unsigned>(days_since_epoch(t) - days_from_civil(c.year, 1, 1)) + 1;
}

unsigned iso_weekday(platform::UtcTime t) { return weekday_of_days(days_since_epoch(t)); }

IsoWeek iso_week(platform::UtcTime t) {
  const auto c = t.to_civil();
  // The cast keeps the subtraction signed; day 1 minus weekday 5 would wrap as unsigned.
  // 2021-01-01 gives 0, so it belongs to the last week of 2020. 2024-12-30 gives 53 in a year of
  // 52 weeks, so it is week 1 of 2025.
  const int64_t w = (static_cast<int64_t>(day_of_year(t)) - iso_weekday(t) + 10) / 7;
  if (w < 1) return {c.year - 1, iso_weeks_in_year(c.year - 1)};
  if (w > iso_weeks_in_year(c.year)) return {c.year + 1, 1};
  return {c.year, static_cast<unsigned>(w)};
}

std::string format(platform::UtcTime t, std::string_view p) {
  const auto c = t.to_civil();
  const unsigned wd = iso_weekday(t);
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%' || i + 1 >= p.size()) {
      out += p[i];
      continue;
    }
    // Remembers the percent sign so that an unknown sequence can be copied whole, modifier
    // included.
    const size_t start = i;
    ++i;
    // Padding modifiers: '-' none, '_' spaces, '0' zeros.
    char fill = 0;
    bool modified = false;
    if (p[i] == '-' || p[i] == '_' || p[i] == '0') {
      fill = p[i] == '-' ? '\0' : (p[i] == '_' ? ' ' : '0');
      modified = true;
      if (++i >= p.size()) {
        out.append(p.substr(start));
        break;
      }
    }
    // A modifier replaces the fill character but not the width.
    auto num = [&](int64_t v, int width, char dflt) { pad(out, v, width, modified ? fill : dflt); };
    // Hours 0 and 12 both show as 12.
    const unsigned h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (p[i]) {
      // With a modifier the year goes through plain padding and loses the plus sign above 9999.
      case 'Y': modified ? num(c.year, 4, '0') : year_text(out, c.year); break;
      case 'C': num(floor_div(c.year, 100), 2, '0'); break;
      // The second remainder keeps years before 0 in range: -1 gives 99.
      case 'y': num(((c.year % 100) + 100) % 100, 2, '0'); break;
      case 'm': num(c.month, 2, '0'); break;
      case 'b':
      case 'h': out.append(kMonths[c.month - 1], 3); break;
      case 'B': out += kMonths[c.month - 1]; break;
      case 'd': num(c.day, 2, '0'); break;
      case 'e': num(c.day, 2, ' '); break;
      case 'a': out.append(kDays[wd - 1], 3); break;
      case 'A': out += kDays[wd - 1]; break;
      case 'w': num(wd % 7, 1, '0'); break;
      case 'u': num(wd, 1, '0'); break;
      case 'j': num(day_of_year(t), 3, '0'); break;
      // Weeks start on Sunday here and on Monday for 'W'; days before the first such day are in
      // week 0. 2021-01-01, a Friday, gives (1 + 6 - 5) / 7 = 0.
      case 'U': num((day_of_year(t) + 6 - wd % 7) / 7, 2, '0'); break;
      case 'W': num((day_of_year(t) + 7 - wd) / 7, 2, '0'); break;
      case 'G': year_text(out, iso_week(t).year); break;
      case 'g': num(((iso_week(t).year % 100) + 100) % 100, 2, '0'); break;
      case 'V': num(iso_week(t).week, 2, '0'); break;
      case 'H': num(c.hour, 2, '0'); break;
      case 'k': num(c.hour, 2, ' '); break;
      case 'I': num(h12, 2, '0'); break;
      case 'l': num(h12, 2, ' '); break;
      case 'P': out += c.hour < 12 ? "am" : "pm"; break;
      case 'p': out += c.hour < 12 ? "AM" : "PM"; break;
      case 'M': num(c.minute, 2, '0'); break;
      case 'S': num(c.second, 2, '0'); break;
      case 'f': num(c.nanos, 9, '0'); break;
      case 's': num(t.unix_seconds(), 1, '0'); break;
      // The patterns used by the shorthands hold no shorthands themselves, so the recursion stops
      // after one level. A modifier on a shorthand has no effect.
      case 'D': out += format(t, "%m/%d/%y"); break;
      case 'x': out += format(t, "%m/%d/%y"); break;
      case 'F': out += format(t, "%Y-%m-%d"); break;
      case 'v': out += format(t, "%e-%b-%Y"); break;
      case 'R': out += format(t, "%H:%M"); break;
      case 'T':
      case 'X': out += format(t, "%H:%M:%S"); break;
      case 'r': out += format(t, "%I:%M:%S %p"); break;
      case 'c': out += format(t, "%a %b %e %H:%M:%S %Y"); break;
      case '+': out += format(t, "%Y-%m-%dT%H:%M:%S%.f+00:00"); break;
      case 'Z': out += "UTC"; break;
      case 'z': out += "+0000"; break;
      case ':':
        if (i + 1 < p.size() && p[i + 1] == 'z') {
          out += "+00:00";
          ++i;
        } else {
          out.append(p.substr(start, i - start + 1));
        }
        break;
      case '.': {
        // %.f: the fraction with the fewest of 3, 6 or 9 digits; %.3f etc.
        size_t j = i + 1;
        // 0 means that no digit count was given.
        int digits = 0;
        if (j < p.size() && (p[j] == '3' || p[j] == '6' || p[j] == '9')) digits = p[j++] - '0';
        if (j < p.size() && p[j] == 'f') {
          // Without a digit count a zero fraction writes nothing, not even the point; %.3f still
          // writes .000.
          if (digits == 0 && c.nanos == 0) {
          } else {
            // 1500000 ns is not whole milliseconds but is whole microseconds, so it prints as
            // .001500.
            if (digits == 0) digits = c.nanos % 1'000'000 == 0 ? 3 : (c.nanos % 1000 == 0 ? 6 : 9);
            int64_t v = c.nanos;
            // Surplus digits are cut, not rounded, so 999999999 ns at three digits stays 999 and
            // does not carry into the seconds.
            for (int k = digits; k < 9; ++k) v /= 10;
            out += '.';
            pad(out, v, digits, '0');
          }
          // Leaves i on the 'f', which the loop's increment then passes.
          i = j;
        } else {
          out.append(p.substr(start, i - start + 1));
        }
        break;
      }
      case '3':
      case '6':
      case '9':
        // The same fraction without the point: %3f for 12000000 ns gives 012.
        if (i + 1 < p.size() && p[i + 1] == 'f') {
          const int digits = p[i] - '0';
          int64_t v = c.nanos;
          for (int k = digits; k < 9; ++k) v /= 10;
          pad(out, v, digits, '0');
          ++i;
        } else {
          out.append(p.substr(start, i - start + 1));
        }
        break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case '%': out += '%'; break;
      default: out.append(p.substr(start, i - start + 1)); break;
    }
  }
  return out;
}

}  // namespace qlr::engine::fnc::time::calendar
