#include "engine/sql/syntax_nodes.h"

namespace qlr::engine::sql {

std::string_view dir_debug(Edges::Dir d) {
  switch (d) {
    case Edges::Dir::In: return "In";
    case Edges::Dir::Out: return "Out";
    case Edges::Dir::Both: return "Both";
  }
  return "";
}

std::string subquery_debug(const Subquery& s) {
  static constexpr const char* kNames[] = {"Value",  "Ifelse", "Output", "Select", "Create",
                                           "Update", "Delete", "Relate", "Insert", "Define",
                                           "Remove", "Rebuild", "Upsert", "Alter"};
  std::string out = kNames[static_cast<unsigned>(s.kind)];
  out.push_back('(');
  out.append(s.value.to_sql());
  out.push_back(')');
  return out;
}

}  // namespace qlr::engine::sql
