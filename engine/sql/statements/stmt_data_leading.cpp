#include "engine/sql/statements/stmt_data_leading.h"

#include <cctype>
#include <string>

#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

bool same_word(std::string_view name, std::string_view word) {
  if (name.size() != word.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != word[i]) return false;
  return true;
}

// The identifier that a value's text begins with, when it begins with one:
// a table, the table of a record id or of edges, a call's name, or the
// first field of an idiom, also as the left operand of an expression.
const std::string* leading_name(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Table: return &v.as_text();
    case ValueKind::Thing: return &v.as_thing().tb;
    case ValueKind::Edges: return &v.as_edges().from.tb;
    case ValueKind::Function:
      return v.as_function().kind == Function::Kind::Normal ? &v.as_function().name : nullptr;
    case ValueKind::Expression:
      return v.as_expression().is_binary() ? leading_name(v.as_expression().l) : nullptr;
    case ValueKind::Idiom: {
      const Idiom& i = v.as_idiom();
      if (i.parts.empty()) return nullptr;
      const Part& first = i.parts.front();
      if (first.kind == Part::Kind::Field) return &first.name;
      if (first.kind == Part::Kind::Start && !first.values.empty()) return leading_name(first.values[0]);
      return nullptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace

bool leads_with_word(const Value& v, std::initializer_list<std::string_view> words) {
  const std::string* name = leading_name(v);
  if (!name) return false;
  for (std::string_view word : words)
    if (same_word(*name, word)) return true;
  return false;
}

void fmt_after_words(const Value& v, SqlWriter& w, std::initializer_list<std::string_view> words) {
  if (!leads_with_word(v, words)) {
    fmt_value(v, w);
    return;
  }
  std::string text;
  SqlWriter inner(text, w.pretty());
  fmt_value(v, inner);
  const std::string& name = *leading_name(v);
  if (text.compare(0, name.size(), name) == 0) {
    w.write("`" + name + "`");
    w.write(std::string_view(text).substr(name.size()));
  } else {
    w.write(text);  // the renderer quoted it already
  }
}

}  // namespace qlr::engine::sql
