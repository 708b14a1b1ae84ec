/*
 * Helpers that test, print or reshape an idiom's list of parts, plus an in-place array filter;
 * they keep no state and can be called in any order.
 */
#include "engine/eval/idiom_ops.h"

#include "engine/sql/syntax/idiom.h"
#include "platform/hash.h"

namespace qlr::engine::eval {

bool is_reserved_field(const sql::Idiom& i) {
  if (i.parts.size() != 1 || i.parts[0].kind != sql::Part::Kind::Field) return false;
  const std::string& n = i.parts[0].name;
  return n == "id" || n == "in" || n == "out" || n == "__";
}

std::string text_digest(const sql::Idiom& i) {
  return platform::digest_hex(platform::HashAlgorithm::md5, sql::Value(i).to_sql());
}

void drop_trailing_all(sql::Idiom& i) {
  if (!i.parts.empty() && i.parts.back().kind == sql::Part::Kind::All) i.parts.pop_back();
}

sql::Idiom with_part(sql::Idiom i, sql::Part p) {
  i.parts.push_back(std::move(p));
  return i;
}

// Compacts in one pass: `i` stays the original position that `pred` expects, while `out` is the
// next free slot. Dropping position 1 of four moves 2 to 1 and 3 to 2, then trims to three.
void remove_where_index(sql::Array& list, const std::function<bool(size_t)>& pred) {
  size_t out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (pred(i)) continue;
    if (out != i) list[out] = std::move(list[i]);
    ++out;
  }
  list.resize(out);
}

}  // namespace qlr::engine::eval
