#include "engine/fnc/math_stats.h"

#include <cmath>
#include <limits>

namespace qlr::engine::fnc::math {

double median(std::span<const sql::Number> sorted) {
  const size_t n = sorted.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  if (n % 2 == 1) return sorted[n / 2].to_f64();
  // Averaged directly, so it may differ from percentile 50 in the last bit.
  return (sorted[n / 2].to_f64() + sorted[n / 2 - 1].to_f64()) * 0.5;
}

double percentile(std::span<const sql::Number> sorted, const sql::Number& p) {
  const size_t n = sorted.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (n == 0) return nan;
  const double q = p.to_f64();
  if (!(q >= 0.0 && q <= 100.0)) return nan;
  // q × (n − 1) first, then × 0.01: the order fixes the rounding.
  const double r = (q * static_cast<double>(n - 1)) * 0.01;
  const double v = sorted[static_cast<size_t>(std::floor(r))].to_f64();
  const double f = r - std::trunc(r);
  if (std::fabs(f) <= 2.220446049250313e-16) return v;
  return v + f * (sorted[static_cast<size_t>(std::ceil(r))].to_f64() - v);
}

}  // namespace qlr::engine::fnc::math
