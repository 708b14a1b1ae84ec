#include "engine/sql/value/range.h"

#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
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

namespace {

// Whether the text of `v` ends with a record id, whose parse would take a
// range operator that touches it as a range of its own key.
bool ends_in_record_id(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Thing: return true;
    case ValueKind::Range: {
      const Range& r = v.as_range();
      return r.end_kind != BoundKind::Unbounded && ends_in_record_id(r.end);
    }
    case ValueKind::Expression: {
      const Expression& e = v.as_expression();
      return ends_in_record_id(e.is_binary() ? e.r : e.operand());
    }
    case ValueKind::Cast: return ends_in_record_id(v.as_cast().value);
    default: return false;
  }
}

// Whether the text of `v` ends with `@.name` or `@.name(...)`. The parser
// reads `@name..` as a range from that path, but `@.name..`, the path's
// usual text, as a path that goes on, which `..` cannot.
bool ends_in_doc_part(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Idiom: {
      const auto& parts = v.as_idiom().parts;
      return parts.size() == 2 && parts[0].kind == Part::Kind::Doc &&
             (parts[1].kind == Part::Kind::Field || parts[1].kind == Part::Kind::Method);
    }
    case ValueKind::Range: {
      const Range& r = v.as_range();
      return r.end_kind != BoundKind::Unbounded && ends_in_doc_part(r.end);
    }
    case ValueKind::Expression: {
      const Expression& e = v.as_expression();
      return ends_in_doc_part(e.is_binary() ? e.r : e.operand());
    }
    case ValueKind::Cast: return ends_in_doc_part(v.as_cast().value);
    default: return false;
  }
}

// A range bound that is itself a range reads back bare only where the
// parser builds that shape: a start when the outer range has no end
// (`a..b..`, and `a.. ..` with a blank), and an end without a start after a
// start and `..=` (`a..=..b`). Anywhere else the ranges would chain, which
// the parser refuses, or lex or group otherwise (`a....b`); in parentheses
// the bound reads back as a subquery, another tree.
bool start_needs_parens(const Range& r) {
  return r.beg.is(ValueKind::Range) && r.end_kind != BoundKind::Unbounded;
}

bool end_needs_parens(const Range& r) {
  if (!r.end.is(ValueKind::Range)) return false;
  return r.beg_kind == BoundKind::Unbounded || r.end_kind != BoundKind::Included ||
         r.end.as_range().beg_kind != BoundKind::Unbounded;
}

void fmt_bound(const Value& v, bool parens, SqlWriter& w) {
  if (parens) w.write("(");
  fmt_value(v, w);
  if (parens) w.write(")");
}

// A closure's body or a cast would take the range as its own.
void fmt_start(const Value& v, bool parens, SqlWriter& w) {
  if (parens) fmt_bound(v, parens, w);
  else fmt_followed_by(v, Trailer::Range, w);
}

}  // namespace

void node_fmt(const Range& r, SqlWriter& w) {
  if (r.beg_kind != BoundKind::Unbounded) {
    const bool parens = start_needs_parens(r);
    const size_t beg = w.mark();
    fmt_start(r.beg, parens, w);
    // A blank keeps the operator out of the record id's key, as it did
    // when the parser read it, and apart from the `..` of an open range
    // the start ends with (`1.. ..`, `-.. ..`).
    if (!parens && (ends_in_record_id(r.beg) || w.since(beg).ends_with(".."))) w.write(" ");
    if (!parens && r.beg_kind != BoundKind::Excluded && ends_in_doc_part(r.beg)) {
      if (auto dot = w.doc_dot_ending_here(); dot && *dot > beg) w.erase(*dot, 1);
    }
    if (r.beg_kind == BoundKind::Excluded) w.write(">");
  }
  w.write(r.end_kind == BoundKind::Included ? "..=" : "..");
  if (r.end_kind != BoundKind::Unbounded) fmt_bound(r.end, end_needs_parens(r), w);
}

}  // namespace qlr::engine::sql
