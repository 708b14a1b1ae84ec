// Small operations on idioms that the document pipeline and the path
// listing apply without evaluating anything.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Idiom;
struct Part;
}  // namespace qlr::engine::sql

namespace qlr::engine::eval {

// Exactly one part, a field id, in, out or __.
[[nodiscard]] bool is_reserved_field(const sql::Idiom& i);
// MD5 of the idiom's text, 32 lowercase hex digits.
[[nodiscard]] std::string text_digest(const sql::Idiom& i);
// One trailing `*` removed.
void drop_trailing_all(sql::Idiom& i);
[[nodiscard]] sql::Idiom with_part(sql::Idiom i, sql::Part p);
// Removes the elements whose position (before the call) the predicate
// accepts, keeping the others in order.
void remove_where_index(sql::Array& list, const std::function<bool(size_t)>& pred);

}  // namespace qlr::engine::eval
