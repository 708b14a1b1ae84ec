#include "engine/sql/value/range.h"

#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {
using Ord = std::optional<std::strong_ordering>;

// Begins order unbounded, included, excluded; ends the other way round
// (excluded, included, unbounded): a range that reaches further orders later.
Ord bound_cmp(BoundKind ka, const Value& a, BoundKind kb, const Value& b, bool end) {
  if (ka != kb) return end ? kb <=> ka : ka <=> kb;
  if (ka == BoundKind::Unbounded) return std::strong_ordering::equal;
  return a.partial_cmp(b);
}
}  // namespace

bool Range::contains(const Value& v) const {
  if (beg_kind != BoundKind::Unbounded) {
    Ord c = beg.partial_cmp(v);
    if (!c) return false;
    if (beg_kind == BoundKind::Included ? *c > 0 : *c >= 0) return false;
  }
  if (end_kind != BoundKind::Unbounded) {
    Ord c = end.partial_cmp(v);
    if (!c) return false;
    if (end_kind == BoundKind::Included ? *c < 0 : *c <= 0) return false;
  }
  return true;
}

std::optional<std::pair<size_t, size_t>> Range::slice_bounds(size_t n) const {
  auto index = [](const Value& v) -> std::optional<uint64_t> {
    if (!v.is_number()) return std::nullopt;
    return v.as_number().as_usize();
  };
  uint64_t m = n;
  if (end_kind != BoundKind::Unbounded) {
    auto k = index(end);
    if (!k) return std::nullopt;
    if (end_kind == BoundKind::Included) {
      if (*k >= n) return std::nullopt;
      m = *k + 1;
    } else {
      if (*k > n) return std::nullopt;
      m = *k;
    }
  }
  uint64_t start = 0;
  if (beg_kind != BoundKind::Unbounded) {
    auto k = index(beg);
    if (!k) return std::nullopt;
    start = *k;
    if (beg_kind == BoundKind::Excluded) start = start == UINT64_MAX ? start : start + 1;
    if (start > m) return std::nullopt;
  }
  return std::pair<size_t, size_t>{start, m};
}

std::optional<Array> Range::slice(const Array& list) const {
  auto b = slice_bounds(list.size());
  if (!b) return std::nullopt;
  return Array(list.begin() + static_cast<std::ptrdiff_t>(b->first), list.begin() + static_cast<std::ptrdiff_t>(b->second));
}

Result<int64_t, EngineError> bound_to_int(const Value& v) {
  if (v.is_number() && v.as_number().is_int()) return v.as_number().as_i64();
  return fail(EngineError::make(ErrorCode::InvalidRangeValue, "int", v.kind_name()));
}

bool node_eq(const Range& a, const Range& b) {
  return a.beg_kind == b.beg_kind && a.end_kind == b.end_kind &&
         (a.beg_kind == BoundKind::Unbounded || a.beg.eq(b.beg)) &&
         (a.end_kind == BoundKind::Unbounded || a.end.eq(b.end));
}

std::optional<std::strong_ordering> node_cmp(const Range& a, const Range& b) {
  // Bounds whose values do not compare are passed over, as ordering passes
  // over pairs without an order: the other bound may still decide.
  Ord beg = bound_cmp(a.beg_kind, a.beg, b.beg_kind, b.beg, false);
  if (beg && *beg != 0) return beg;
  Ord end = bound_cmp(a.end_kind, a.end, b.end_kind, b.end, true);
  if (end && *end != 0) return end;
  if (beg && end) return std::strong_ordering::equal;
  return std::nullopt;
}

void node_hash(const Range& r, NodeHasher& h) {
  h.add(static_cast<uint64_t>(r.beg_kind));
  if (r.beg_kind != BoundKind::Unbounded) hash_value(r.beg, h);
  h.add(static_cast<uint64_t>(r.end_kind));
  if (r.end_kind != BoundKind::Unbounded) hash_value(r.end, h);
}

void node_fmt(const Range& r, SqlWriter& w) {
  if (r.beg_kind != BoundKind::Unbounded) {
    fmt_value(r.beg, w);
    if (r.beg_kind == BoundKind::Excluded) w.write(">");
  }
  w.write(r.end_kind == BoundKind::Included ? "..=" : "..");
  if (r.end_kind != BoundKind::Unbounded) fmt_value(r.end, w);
}

}  // namespace qlr::engine::sql
