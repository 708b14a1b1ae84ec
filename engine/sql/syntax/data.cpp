#include "engine/sql/syntax/data.h"

#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {

namespace {

std::string path_text(const Idiom& i) {
  std::string out;
  SqlWriter w(out, false);
  node_fmt(i, w);
  return out;
}

std::string assignments_text(const std::vector<Assignment>& as) {
  std::string out;
  for (size_t i = 0; i < as.size(); ++i) {
    if (i) out += ", ";
    out += path_text(as[i].path) + " " + as[i].op.to_string() + " " + as[i].value.to_sql();
  }
  return out;
}

bool assignments_eq(const std::vector<Assignment>& a, const std::vector<Assignment>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!node_eq(a[i].path, b[i].path) || !(a[i].op == b[i].op) || !a[i].value.eq(b[i].value)) return false;
  return true;
}

}  // namespace

std::string Data::to_string() const {
  switch (kind) {
    case Kind::EmptyExpression: return "";
    case Kind::SetExpression: return "SET " + assignments_text(assignments);
    case Kind::UnsetExpression: {
      std::string out = "UNSET ";
      for (size_t i = 0; i < paths.size(); ++i) out += (i ? ", " : "") + path_text(paths[i]);
      return out;
    }
    case Kind::PatchExpression: return "PATCH " + value.to_sql();
    case Kind::MergeExpression: return "MERGE " + value.to_sql();
    case Kind::ReplaceExpression: return "REPLACE " + value.to_sql();
    case Kind::ContentExpression: return "CONTENT " + value.to_sql();
    case Kind::SingleExpression: return value.to_sql();
    case Kind::ValuesExpression: {
      // The field list is the first row's; rows share it.
      std::string out = "(";
      if (!rows.empty())
        for (size_t i = 0; i < rows[0].size(); ++i) out += (i ? ", " : "") + path_text(rows[0][i].first);
      out += ") VALUES ";
      for (size_t r = 0; r < rows.size(); ++r) {
        out += r ? ", (" : "(";
        for (size_t i = 0; i < rows[r].size(); ++i) out += (i ? ", " : "") + rows[r][i].second.to_sql();
        out += ")";
      }
      return out;
    }
    case Kind::UpdateExpression: return "ON DUPLICATE KEY UPDATE " + assignments_text(assignments);
  }
  return "";
}

bool node_eq(const Data& a, const Data& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Data::Kind::EmptyExpression: return true;
    case Data::Kind::SetExpression:
    case Data::Kind::UpdateExpression: return assignments_eq(a.assignments, b.assignments);
    case Data::Kind::UnsetExpression:
      if (a.paths.size() != b.paths.size()) return false;
      for (size_t i = 0; i < a.paths.size(); ++i)
        if (!node_eq(a.paths[i], b.paths[i])) return false;
      return true;
    case Data::Kind::ValuesExpression:
      if (a.rows.size() != b.rows.size()) return false;
      for (size_t r = 0; r < a.rows.size(); ++r) {
        if (a.rows[r].size() != b.rows[r].size()) return false;
        for (size_t i = 0; i < a.rows[r].size(); ++i)
          if (!node_eq(a.rows[r][i].first, b.rows[r][i].first) || !a.rows[r][i].second.eq(b.rows[r][i].second))
            return false;
      }
      return true;
    default: return a.value.eq(b.value);
  }
}

}  // namespace qlr::engine::sql
