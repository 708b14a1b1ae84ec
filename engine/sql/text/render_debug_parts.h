// The small writers that the diagnostic forms of the statement records
// share: booleans, identifiers, lists, optionals. Included only by the
// render_debug_* files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql::debug_parts {

void flag(std::string& out, bool b);
void ident(std::string& out, std::string_view name);
void opt_ident(std::string& out, const std::optional<std::string>& name);
void opt_fetchs(std::string& out, const std::optional<Fetchs>& f);
void idioms(std::string& out, const std::vector<Idiom>& is);
void values(std::string& out, const std::vector<Value>& vs);

// The separator goes before each item but the first, so two items give [a, b] and an empty vector
// gives []. `each` writes one item and must not add a separator itself.
template <class T, class F>
void list_of(std::string& out, const std::vector<T>& items, F each) {
  out += "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    each(items[i]);
  }
  out += "]";
}

// `each` runs only when a value is present and writes the inner form alone; the Some( ) belongs
// here. A present but empty string still shows as Some.
template <class T, class F>
void opt_of(std::string& out, const std::optional<T>& v, F each) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  each(*v);
  out += ")";
}

// The call depends on T, so overloads declared after this header, such as those for clause
// records, are still found through T's namespace when the template is instantiated.
template <class T>
void opt(std::string& out, const std::optional<T>& v) {
  opt_of(out, v, [&](const T& x) { fmt_debug(out, x); });
}

}  // namespace qlr::engine::sql::debug_parts
