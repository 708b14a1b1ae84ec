// Array built-ins that reshape or combine arrays: pushing and removing,
// slices and integer ranges, extremes, de-duplication and flattening, the
// set-like combinations of two arrays, element tests, windows, chunks and
// transposition. Every body consumes its arrays.
#include <unordered_set>

#include "engine/fnc/array_set.h"
#include "engine/fnc/body_util.h"

namespace qlr::engine::fnc {

namespace array {

using sql::Array;
using sql::Value;

// Works in two passes: the first marks repeats, the second moves the kept elements out. [1, 2, 1]
// marks position 2 and gives [1, 2]. Values that are equal under eq must also hash alike, or a
// repeat goes unnoticed.
Array distinct(Array a) {
  struct Hash {
    size_t operator()(const Value* v) const { return static_cast<size_t>(v->hash()); }
  };
  struct Eq {
    bool operator()(const Value* a, const Value* b) const { return a->eq(*b); }
  };
  // Holds pointers into a, so a must not be resized, nor its elements moved from, while the first
  // loop is still looking values up.
  std::unordered_set<const Value*, Hash, Eq> seen;
  std::vector<bool> repeated(a.size(), false);
  bool any = false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!seen.insert(&a[i]).second) repeated[i] = any = true;
  // Without a repeat the input goes back as it is, and no second array is built.
  if (!any) return a;
  Array out;
  out.reserve(seen.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (!repeated[i]) out.push_back(std::move(a[i]));
  return out;
}

// [[1, [2]], 3] becomes [1, [2], 3], and an empty nested array leaves nothing behind.
Array flatten(Array a) {
  Array out;
  out.reserve(a.size());
  for (auto& v : a) {
    if (v.is_array()) {
      for (auto& e : v.as_array_mut()) out.push_back(std::move(e));
    } else {
      out.push_back(std::move(v));
    }
  }
  return out;
}

// The elements of a come first, and repeats within either input go too: [1, 1, 2] with [2, 3]
// gives [1, 2, 3].
Array union_of(Array a, Array b) {
  for (auto& v : b) a.push_back(std::move(v));
  return distinct(std::move(a));
}

// b varies fastest: [1, 2] with [3, 4] gives [1, 3], [1, 4], [2, 3], [2, 4]. Elements are copied
// because one element can take part in several pairs. If either input is empty, so is the result.
Array combine(const Array& a, const Array& b) {
  Array out;
  out.reserve(a.size() * b.size());
  for (const auto& x : a)
    for (const auto& y : b) out.emplace_back(Array{x, y});
  return out;
}

Array intersect(Array a, Array b) {
  Array out;
  for (auto& x : a) {
    for (size_t j = 0; j < b.size(); ++j) {
      if (b[j].eq(x)) {
        // Erasing the partner keeps it from matching again, so [1, 1, 2] with [1, 2, 2] gives [1,
        // 2]. The loop has to stop after this, because x is moved from and j no longer names the
        // matched element.
        b.erase(b.begin() + static_cast<ptrdiff_t>(j));
        out.push_back(std::move(x));
        break;
      }
    }
  }
  return out;
}

// One element of b removes all its equals from a: [1, 1, 2] against [1] leaves [2], where
// difference would keep the second 1.
Array complement(Array a, const Array& b) {
  Array out;
  for (auto& x : a) {
    bool found = false;
    for (const auto& y : b)
      if (y.eq(x)) {
        found = true;
        break;
      }
    if (!found) out.push_back(std::move(x));
  }
  return out;
}

// Pairs elements one to one, like intersect, but keeps those left over. For [1, 1, 2] and [1, 3],
// the first 1 uses up the 1 in b, the second 1 and the 2 stay, and 3 follows, giving [1, 2, 3].
Array difference(Array a, Array b) {
  Array out;
  for (auto& x : a) {
    bool paired = false;
    for (size_t j = 0; j < b.size(); ++j) {
      if (b[j].eq(x)) {
        b.erase(b.begin() + static_cast<ptrdiff_t>(j));
        paired = true;
        break;
      }
    }
    if (!paired) out.push_back(std::move(x));
  }
  // b now holds only elements that found no partner; they go after those of a, in their own order.
  for (auto& y : b) out.push_back(std::move(y));
  return out;
}

// Gives one bool per element in the same order, so the result is as long as a.
Array matches(const Array& a, const Value& v) {
  Array out;
  out.reserve(a.size());
  for (const auto& e : a) out.emplace_back(e.eq(v));
  return out;
}

// Each element of a is a column, and a non-array counts as a column of one. [[1, 2], 3] has two
// rows and becomes [[1, 3], [2, NONE]].
Array transpose(Array a) {
  if (a.empty()) return a;
  size_t rows = 0;
  // The longest column sets the number of rows. If all columns are empty arrays, there are no rows
  // and the result is empty.
  for (const auto& col : a) rows = std::max(rows, col.is_array() ? col.as_array().size() : size_t{1});
  Array out;
  out.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    Array row;
    row.reserve(a.size());
    for (const auto& col : a) {
      if (col.is_array()) row.push_back(r < col.as_array().size() ? col.as_array()[r] : Value::none());
      else row.push_back(r == 0 ? col : Value::none());
    }
    out.emplace_back(std::move(row));
  }
  return out;
}

}  // namespace array

namespace {

using sql::Array;
using sql::Value;

// Shared by clump and windows, which test for a size below 1 before casting it to size_t. A size
// of 0 would keep the loop in clump from advancing, and a negative one would turn into a huge
// count.
EngineResult<Value> size_positive(std::string_view name) {
  return fail(body_error(name, "The second argument must be an integer greater than 0"));
}

// Each row ties a built-in's name to its body, and array_routes exposes the table. Longer
// algorithms live in the array namespace above, and the bodies here unpack the arguments and call
// them. The position rules differ between rows: remove returns the array unchanged for an index
// out of range, while slice clamps a negative start to 0. range checks its last value, start +
// count - 1, for overflow before it reserves memory.
const Route kRoutes[] = {
    QLR_FNC_ROUTE("array::append", {
      auto [a, v] = QLR_FNC_ARGS(arg::Arr, arg::Any);
      a.push_back(std::move(v));
      return Value(std::move(a));
    }),
    QLR_FNC_ROUTE("array::clump", {
      auto [a, size] = QLR_FNC_ARGS(arg::Arr, arg::I64);
      if (size < 1) return size_positive(c.builtin);
      const auto n = static_cast<size_t>(size);
      Array out;
      for (size_t i = 0; i < a.size(); i += n) {
        // The last chunk takes what remains and may be shorter: five elements with size 2 give
        // chunks of 2, 2 and 1.
        Array chunk;
        for (size_t j = i; j < std::min(a.size(), i + n); ++j) chunk.push_back(std::move(a[j]));
        out.emplace_back(std::move(chunk));
      }
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("array::combine", {
      auto [a, b] = QLR_FNC_ARGS(arg::Arr, arg::Arr);
      return Value(array::combine(a, b));
    }),
    QLR_FNC_ROUTE("array::complement", {
      auto [a, b] = QLR_FNC_ARGS(arg::Arr, arg::Arr);
      return Value(array::complement(std::move(a), b));
    }),
    QLR_FNC_ROUTE("array::difference", {
      auto [a, b] = QLR_FNC_ARGS(arg::Arr, arg::Arr);
      return Value(array::difference(std::move(a), std::move(b)));
    }),
    QLR_FNC_ROUTE("array::distinct", { return Value(array::distinct(QLR_FNC_ARG1(arg::Arr))); }),
    QLR_FNC_ROUTE("array::flatten", { return Value(array::flatten(QLR_FNC_ARG1(arg::Arr))); }),
    QLR_FNC_ROUTE("array::group", { return Value(array::distinct(array::flatten(QLR_FNC_ARG1(arg::Arr)))); }),
    QLR_FNC_ROUTE("array::intersect", {
      auto [a, b] = QLR_FNC_ARGS(arg::Arr, arg::Arr);
      return Value(array::intersect(std::move(a), std::move(b)));
    }),
    QLR_FNC_ROUTE("array::matches", {
      auto [a, v] = QLR_FNC_ARGS(arg::Arr, arg::Any);
      return Value(array::matches(a, v));
    }),
    QLR_FNC_ROUTE("array::max", {
      Array a = QLR_FNC_ARG1(arg::Arr);
      if (a.empty()) return Value::none();
      size_t best = 0;
      // Ties and incomparable pairs take the later element.
      for (size_t i = 1; i < a.size(); ++i) {
        auto o = a[best].partial_cmp(a[i]);
        if (!o || *o != std::strong_ordering::greater) best = i;
      }
      return std::move(a[best]);
    }),
    QLR_FNC_ROUTE("array::min", {
      Array a = QLR_FNC_ARG1(arg::Arr);
      if (a.empty()) return Value::none();
      size_t best = 0;
      for (size_t i = 1; i < a.size(); ++i) {
        auto o = a[best].partial_cmp(a[i]);
        // Moves on only when the current best is strictly greater, so ties and incomparable pairs
        // keep the earlier element, the reverse of max.
        if (o && *o == std::strong_ordering::greater) best = i;
      }
      return std::move(a[best]);
    }),
    QLR_FNC_ROUTE("array::prepend", {
      auto [a, v] = QLR_FNC_ARGS(arg::Arr, arg::Any);
      a.insert(a.begin(), std::move(v));
      return Value(std::move(a));
    }),
    QLR_FNC_ROUTE("array::push", {
      auto [a, v] = QLR_FNC_ARGS(arg::Arr, arg::Any);
      a.push_back(std::move(v));
      return Value(std::move(a));
    }),
    QLR_FNC_ROUTE("array::range", {
      auto [start, count] = QLR_FNC_ARGS(arg::I64, arg::I64);
      if (count < 0)
        return fail(body_error(c.builtin, "Argument 1 was the wrong type. Expected a positive number but found " +
                                           std::to_string(count)));
      int64_t last = 0;
      if (count > 0 && __builtin_add_overflow(start, count - 1, &last))
        return fail(body_error(c.builtin, "The range overflowed the maximum value for an integer"));
      Array out;
      out.reserve(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i) out.emplace_back(start + i);
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("array::remove", {
      auto [a, i] = QLR_FNC_ARGS(arg::Arr, arg::I64);
      const auto len = static_cast<int64_t>(a.size());
      if (i < 0) i += len;
      if (i >= 0 && i < len) a.erase(a.begin() + i);
      return Value(std::move(a));
    }),
    QLR_FNC_ROUTE("array::slice", {
      auto [a, start, length] = QLR_FNC_ARGS_OPT(1, arg::Arr, arg::I64, arg::I64);
      if (!start && !length) return Value(std::move(a));
      const auto len = static_cast<int64_t>(a.size());
      int64_t s = start.value_or(0);
      if (s < 0) s = std::max<int64_t>(len + s, 0);
      int64_t n = len;
      if (length) {
        n = *length;
        // A negative length leaves that many elements off the end. For five elements with start 1
        // and length -1, 4 remain from the start and n becomes 3, which selects positions 1 to 3.
        // The inner max covers a start past the end, the outer one a length that cuts off more
        // than remains.
        if (n < 0) n = std::max<int64_t>(std::max<int64_t>(len - s, 0) + n, 0);
      }
      Array out;
      for (int64_t k = s; k < len && k - s < n; ++k) out.push_back(std::move(a[static_cast<size_t>(k)]));
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("array::transpose", { return Value(array::transpose(QLR_FNC_ARG1(arg::Arr))); }),
    QLR_FNC_ROUTE("array::union", {
      auto [a, b] = QLR_FNC_ARGS(arg::Arr, arg::Arr);
      return Value(array::union_of(std::move(a), std::move(b)));
    }),
    QLR_FNC_ROUTE("array::windows", {
      auto [a, size] = QLR_FNC_ARGS(arg::Arr, arg::I64);
      if (size < 1) return size_positive(c.builtin);
      const auto n = static_cast<size_t>(size);
      Array out;
      for (size_t i = 0; n <= a.size() && i + n <= a.size(); ++i)
        out.emplace_back(Array(a.begin() + static_cast<ptrdiff_t>(i), a.begin() + static_cast<ptrdiff_t>(i + n)));
      return Value(std::move(out));
    }),
};

}  // namespace

// The span views a table with static storage, so callers may keep it without owning anything.
std::span<const Route> array_routes() { return kRoutes; }

}  // namespace qlr::engine::fnc
