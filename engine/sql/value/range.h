// Value ranges (1..5, 'a'..='z', ..10): two bounds, each unbounded,
// included or excluded.
#pragma once

#include <compare>
#include <optional>
#include <utility>

#include "engine/err/engine_error.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Range {
  BoundKind beg_kind = BoundKind::Unbounded;
  Value beg;
  BoundKind end_kind = BoundKind::Unbounded;
  Value end;

  // Whether v lies within the bounds by the value order; a value that does
  // not compare with a bound lies outside.
  [[nodiscard]] bool contains(const Value& v) const;

  // The positions [first, second) that the range selects in a list of n
  // elements; nullopt when a bound is no number or lies outside the list.
  // Numbers become positions as Number::as_usize does (a negative Int is a
  // huge position, a decimal beyond 64 bits the largest one).
  [[nodiscard]] std::optional<std::pair<size_t, size_t>> slice_bounds(size_t n) const;
  [[nodiscard]] std::optional<Array> slice(const Array& list) const;
};

// An Int bound as an integer; other values fail with InvalidRangeValue.
[[nodiscard]] Result<int64_t, EngineError> bound_to_int(const Value& v);

[[nodiscard]] bool node_eq(const Range& a, const Range& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Range& a, const Range& b);
void node_hash(const Range& r, NodeHasher& h);
// Start: the value, then ">" when excluded; end: ".." alone, "..=" v or ".." v.
void node_fmt(const Range& r, SqlWriter& w);

}  // namespace qlr::engine::sql
