/*
 * Appends booleans, identifiers, optionals and lists to the caller's string; the optional and list
 * writers hand a lambda to `opt_of` and `list_of`, which write the None/Some text and the brackets
 * around each inner form.
 */
#include "engine/sql/text/render_debug_parts.h"

#include "engine/sql/text/render_debug_statements.h"

namespace qlr::engine::sql::debug_parts {

void flag(std::string& out, bool b) { out += b ? "true" : "false"; }

// `debug_text` adds the quotes and escapes, so the name a"b gives Ident("a\"b").
void ident(std::string& out, std::string_view name) {
  out += "Ident(";
  debug_text(out, name);
  out += ")";
}

void opt_ident(std::string& out, const std::optional<std::string>& name) {
  opt_of(out, name, [&](const std::string& x) { ident(out, x); });
}

void opt_fetchs(std::string& out, const std::optional<Fetchs>& f) {
  opt_of(out, f, [&](const Fetchs& x) { fmt_debug_fetchs(out, x); });
}

void idioms(std::string& out, const std::vector<Idiom>& is) {
  list_of(out, is, [&](const Idiom& i) { fmt_debug(out, i); });
}

void values(std::string& out, const std::vector<Value>& vs) {
  list_of(out, vs, [&](const Value& v) { fmt_debug(out, v); });
}

}  // namespace qlr::engine::sql::debug_parts
