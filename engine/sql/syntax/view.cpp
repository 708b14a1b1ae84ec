/*
 * Turns views and index hints back into query text, compares two views, and writes the key of an
 * index hint. Names pass through escape_ident on their way to text but go into the key raw, which
 * is why the key path has its own checks.
 */
#include "engine/sql/syntax/view.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

std::string View::to_string() const {
  std::string out;
  SqlWriter w(out, false);
  w.write("AS SELECT ");
  node_fmt(expr, w);
  w.write(" FROM ");
  for (size_t i = 0; i < what.size(); ++i) w.write((i ? ", " : "") + escape_ident(what[i]));
  if (cond) w.write(" WHERE " + cond->to_sql());
  if (group) {
    // An empty list is not the same as no list: it gives GROUP ALL, and the loop below then adds
    // nothing.
    if (group->empty()) w.write(" GROUP ALL");
    for (size_t i = 0; i < group->size(); ++i) {
      w.write(i ? ", " : " GROUP BY ");
      node_fmt((*group)[i], w);
    }
  }
  return out;
}

std::string With::to_string() const {
  if (kind == Kind::NoIndex) return "WITH NOINDEX";
  std::string out = "WITH INDEX ";
  for (size_t i = 0; i < indexes.size(); ++i) out += (i ? ", " : "") + escape_ident(indexes[i]);
  return out;
}

Result<void, std::string> With::serialize_key(std::vector<uint8_t>& out) const {
  key_be32(out, static_cast<uint32_t>(kind));
  if (kind != Kind::Index) return {};
  for (const auto& i : indexes) {
    // Taken before the write, because key_element_end inspects the element's first byte.
    const size_t at = out.size();
    QLR_TRY_VOID(key_str(out, i, true));
    QLR_TRY_VOID(key_element_end(out, at));
  }
  // One index "a" gives 00 00 00 01, then 61 00, then this 01.
  out.push_back(0x01);  // the end of the list
  return {};
}

bool node_eq(const View& a, const View& b) {
  if (!node_eq(a.expr, b.expr) || a.what != b.what) return false;
  // Presence is compared first, so both conditions exist when they are dereferenced.
  if (a.cond.has_value() != b.cond.has_value() || (a.cond && !a.cond->eq(*b.cond))) return false;
  if (a.group.has_value() != b.group.has_value()) return false;
  if (!a.group) return true;
  if (a.group->size() != b.group->size()) return false;
  for (size_t i = 0; i < a.group->size(); ++i)
    if (!node_eq((*a.group)[i], (*b.group)[i])) return false;
  return true;
}

}  // namespace qlr::engine::sql
