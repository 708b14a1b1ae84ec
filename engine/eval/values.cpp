/*
 * Orders, compares and converts values for statements. Ordering follows a path into both values at
 * once, descends into arrays element by element, and ends in either a text comparison or the
 * values' own partial order; a list of order items is tried until one decides. Version clauses are
 * first computed to signed nanoseconds and then turned into a store version by separate rules for
 * reading and writing. Byte sizes and time arithmetic are checked for overflow rather than left to
 * wrap.
 */
#include "engine/eval/values.h"

#include <cctype>
#include <limits>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::eval {

using sql::Part;
using sql::Value;
using PK = sql::Part::Kind;
using Ord = std::optional<std::strong_ordering>;

namespace {

// Turns the sign of compare into an ordering. The library compares chars as unsigned, so bytes
// above 127 sort after ASCII.
std::strong_ordering bytes_order(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The cast to unsigned char is required, since tolower is undefined for negative values. Folding
// works on single bytes, not on whole UTF-8 characters.
char fold(char c, bool collate) {
  return collate ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

// Natural order: digit runs compare by value (leading zeros ignored,
// shorter run first), everything else character by character.
std::strong_ordering text_order(std::string_view a, std::string_view b, bool collate, bool numeric) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (numeric && da && db) {
      // Both runs are consumed in full before they are compared, so the two positions may drift
      // apart: after "007" and "7" the walk goes on behind each run.
      size_t si = i, sj = j;
      while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
      while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
      std::string_view ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
      while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
      // Without leading zeros the longer run is the larger number, so "a9" sorts before "a10" with
      // no conversion that could overflow. Runs of equal length compare as bytes.
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? std::strong_ordering::less : std::strong_ordering::greater;
      if (auto c = bytes_order(ra, rb); c != 0) return c;
      continue;
    }
    char ca = fold(a[i], collate), cb = fold(b[j], collate);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? std::strong_ordering::less
                                                                                         : std::strong_ordering::greater;
    ++i;
    ++j;
  }
  // One text has run out while the other has not, and the one that ended sorts first.
  if (i < a.size()) return std::strong_ordering::greater;
  if (j < b.size()) return std::strong_ordering::less;
  // Texts that differ only by case are told apart by their bytes, which keeps the order definite.
  // Without `collate` a tie stands, so "a01" and "a1" are equal under `numeric`.
  return collate ? bytes_order(a, b) : std::strong_ordering::equal;
}

// Meant for the case where at least one side is absent: the absent side sorts first, and two
// absent sides are equal. With both present it would answer greater, so callers check that first.
Ord presence(bool left, bool right) {
  if (!left) return right ? std::strong_ordering::less : std::strong_ordering::equal;
  return std::strong_ordering::greater;
}

// The first pair that differs decides. Pairs that do not compare are passed over like equal ones,
// and after that the shorter array sorts first.
Ord elementwise(const sql::Array& a, const sql::Array& b, std::span<const Part> path, bool collate, bool numeric) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    Ord c = compare_at(a[i], b[i], path, collate, numeric);
    if (c && *c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

// Moves both sides down the path together. A step that meets neither two arrays nor two objects
// leaves both where they are, so values of different shapes end up compared whole by their own
// order.
Ord compare_at(const Value& a, const Value& b, std::span<const Part> path, bool collate, bool numeric) {
  const Value* l = &a;
  const Value* r = &b;
  for (size_t i = 0; i < path.size(); ++i) {
    const Part& p = path[i];
    auto rest = path.subspan(i + 1);
    if (l->is_array() && r->is_array()) {
      const auto& la = l->as_array();
      const auto& ra = r->as_array();
      switch (p.kind) {
        case PK::All:
          return elementwise(la, ra, rest, collate, numeric);
        case PK::First:
        case PK::Last:
          if (la.empty() || ra.empty()) return presence(!la.empty(), !ra.empty());
          l = p.kind == PK::First ? &la.front() : &la.back();
          r = p.kind == PK::First ? &ra.front() : &ra.back();
          continue;
        case PK::Index: {
          uint64_t n = p.index.as_usize();
          if (n >= la.size() || n >= ra.size()) return presence(n < la.size(), n < ra.size());
          l = &la[n];
          r = &ra[n];
          continue;
        }
        default:
          // Any other step, such as a field, is not used up by the arrays: it is kept in the path
          // and applied to each pair of elements.
          return elementwise(la, ra, path.subspan(i), collate, numeric);
      }
    }
    if (l->is_object() && r->is_object()) {
      // Only a field name can be followed into two objects, so other steps leave them without an
      // order.
      if (p.kind != PK::Field) return std::nullopt;
      const Value* lv = l->as_object().get(p.name);
      const Value* rv = r->as_object().get(p.name);
      if (!lv || !rv) return presence(lv != nullptr, rv != nullptr);
      l = lv;
      r = rv;
      continue;
    }
  }
  if (l->is_strand() && r->is_strand() && (collate || numeric))
    return text_order(l->as_text(), r->as_text(), collate, numeric);
  return l->partial_cmp(*r);
}

std::strong_ordering order_compare(std::span<const sql::Order> items, const Value& a, const Value& b) {
  for (const auto& o : items) {
    Ord c = o.direction ? compare_at(a, b, o.value.parts, o.collate, o.numeric)
                        : compare_at(b, a, o.value.parts, o.collate, o.numeric);
    if (c && *c != 0) return *c;
  }
  return std::strong_ordering::equal;
}

Value changed(const Value& old_v, const Value& new_v) {
  if (!old_v.is_object() || !new_v.is_object()) return new_v;
  const auto& o = old_v.as_object();
  const auto& n = new_v.as_object();
  sql::Object out;
  for (const auto& [k, v] : o)
    if (!n.contains(k)) out.insert(k, Value());
  for (const auto& [k, v] : n) {
    const Value* before = o.get(k);
    if (!before)
      out.insert(k, v);
    else if (!before->eq(v))
      out.insert(k, changed(*before, v));
  }
  return Value(std::move(out));
}

namespace {

// The text names no place in the source: the instant is the user's.
EngineError timestamp_out_of_range() {
  return EngineError::make(ErrorCode::Unreachable, "Failed to convert datetime to timestamp");
}

}  // namespace

EngineResult<int64_t> compute_version(const Value& v, Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const CursorDoc* doc) {
  Value d = QLR_TRY(compute(v, stk, ctx, opt, doc));
  if (!d.is(sql::ValueKind::Datetime)) return fail(EngineError::make(ErrorCode::InvalidVersion, sql::error_object(d)));
  int64_t ns = 0;
  // Signed 64-bit nanoseconds reach about 292 years either side of the epoch, so both the
  // multiplication and the addition are checked.
  if (__builtin_mul_overflow(d.as_datetime().unix_secs(), int64_t{1000000000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(d.as_datetime().nanos()), &ns))
    return fail(timestamp_out_of_range());
  return ns;
}

// Without the clamp a negative instant would wrap to a huge version and read the newest state
// instead of the oldest.
uint64_t read_version(int64_t instant) { return instant < 0 ? 0 : static_cast<uint64_t>(instant); }

EngineResult<uint64_t> write_version(int64_t instant) {
  if (instant <= 0) return fail(timestamp_out_of_range());
  return static_cast<uint64_t>(instant);
}

EngineResult<uint64_t> bytesize_from_str(std::string_view text) {
  const EngineError invalid(ErrorCode::InvalidBytesize);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string s(text);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.empty()) return fail(invalid);
  uint64_t total = 0;
  size_t i = 0;
  while (i < s.size()) {
    uint64_t count = 0;
    size_t start = i;
    // Sums up segments of digits and a unit: "1gb512mb" is 1073741824 + 536870912 = 1610612736.
    // Digits are gathered with overflow checks.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (__builtin_mul_overflow(count, uint64_t{10}, &count) ||
          __builtin_add_overflow(count, static_cast<uint64_t>(s[i] - '0'), &count))
        return fail(invalid);
      ++i;
    }
    // Each segment needs at least one digit and a unit, so "mb", "512" and a space between
    // segments are refused.
    if (i == start || i >= s.size()) return fail(invalid);
    uint64_t mult = 1;
    if (s[i] == 'b') {
      ++i;
    } else {
      const std::string_view units = "kmgtp";
      size_t u = units.find(s[i]);
      if (u == std::string_view::npos || i + 1 >= s.size() || s[i + 1] != 'b') return fail(invalid);
      // The position in `units` gives the power of 1024: k is at 0 and multiplies once, g is at 2
      // and multiplies three times.
      for (size_t k = 0; k <= u; ++k) mult *= 1024;
      i += 2;
    }
    // A single segment too large for 64 bits is refused like any other
    // unreadable size; only the running sum reports an overflow.
    uint64_t product = 0;
    if (__builtin_mul_overflow(count, mult, &product)) return fail(invalid);
    uint64_t sum = 0;
    if (__builtin_add_overflow(total, product, &sum))
      return fail(EngineError::make(ErrorCode::ArithmeticOverflow,
                                    std::to_string(total) + " + " + std::to_string(product)));
    total = sum;
  }
  // A total of zero, as from "0kb", is refused as well.
  if (total == 0) return fail(invalid);
  return total;
}

EngineResult<void> attach_variables(dbs::Context& ctx, std::optional<std::map<std::string, Value>> vars) {
  if (!vars) return {};
  for (auto& [name, value] : *vars) {
    // The check runs before the value is bound, so a protected name never reaches the context.
    if (dbs::is_protected_name(name)) return fail(EngineError::make(ErrorCode::InvalidParam, name));
    ctx.add_value(name, std::make_shared<const Value>(std::move(value)));
  }
  return {};
}

}  // namespace qlr::engine::eval
