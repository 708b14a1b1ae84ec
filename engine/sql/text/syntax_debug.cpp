/*
 * Adapts dir_name and the appending fmt_debug to functions that return their text directly.
 */
#include "engine/sql/text/render_debug.h"
#include "engine/sql/syntax/syntax_nodes.h"

namespace qlr::engine::sql {

std::string_view dir_debug(Dir d) { return dir_name(d); }

std::string subquery_debug(const Subquery& s) {
  std::string out;
  fmt_debug(out, s);
  return out;
}

}  // namespace qlr::engine::sql
