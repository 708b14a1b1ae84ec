/*
 * Builds debug text in one string: the kind's name, then the subquery's statement or value in
 * parentheses.
 */
#include "engine/sql/node_ops.h"
#include "engine/sql/syntax_nodes.h"

namespace qlr::engine::sql {

std::string_view dir_debug(Dir d) { return dir_name(d); }

std::string subquery_debug(const Subquery& s) {
  std::string out(subquery_name(s.kind));
  out.push_back('(');
  // A kind other than Value that has no statement shows its value instead.
  if (s.kind != Subquery::Kind::Value && s.statement) {
    SqlWriter w(out, false);
    node_fmt(*s.statement, w);
  } else {
    out.append(s.value.to_sql());
  }
  out.push_back(')');
  return out;
}

}  // namespace qlr::engine::sql
