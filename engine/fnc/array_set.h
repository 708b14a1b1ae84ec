// Bodies of the array built-ins that combine arrays as sets or reshape
// them, shared with the array methods. Each consumes its arrays; equality
// is Value::eq.
#pragma once

#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::array {

// First occurrences kept, in order.
[[nodiscard]] sql::Array distinct(sql::Array a);
// Nested arrays spliced in one level.
[[nodiscard]] sql::Array flatten(sql::Array a);
[[nodiscard]] sql::Array union_of(sql::Array a, sql::Array b);
// Every pair [x, y], x from a, y from b.
[[nodiscard]] sql::Array combine(const sql::Array& a, const sql::Array& b);
// Multiset intersection: each element of b pairs with one of a at most.
[[nodiscard]] sql::Array intersect(sql::Array a, sql::Array b);
// Elements of a equal to no element of b.
[[nodiscard]] sql::Array complement(sql::Array a, const sql::Array& b);
// Elements of either without a partner in the other.
[[nodiscard]] sql::Array difference(sql::Array a, sql::Array b);
[[nodiscard]] sql::Array matches(const sql::Array& a, const sql::Value& v);
// Columns to rows, short columns padded with NONE.
[[nodiscard]] sql::Array transpose(sql::Array a);

}  // namespace qlr::engine::fnc::array
