/*
 * Turns HTTP methods into text and back through two tables indexed by the enumerator's number:
 * writing is a lookup, and reading is a search whose hit position becomes the method.
 */
#include "engine/sql/text/render_method.h"

#include <array>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

namespace {
// Must stay in the enum's order, because plain casts link index and enumerator: Patch is 2, and
// kText[2] is "patch".
constexpr std::array<std::string_view, 6> kText = {"delete", "get", "patch", "post", "put", "trace"};
constexpr std::array<std::string_view, 6> kVariant = {"Delete", "Get", "Patch", "Post", "Put", "Trace"};
}  // namespace

std::string_view method_text(Method m) { return kText[static_cast<size_t>(m)]; }
std::string_view method_variant_name(Method m) { return kVariant[static_cast<size_t>(m)]; }

Result<Method, std::string> method_try_from_value(const Value& v) {
  if (v.kind() != ValueKind::Strand) return fail(std::string("method does not match"));
  std::string lower(v.as_text());
  for (char& c : lower) {
    // Only A to Z change, whatever the locale, so "GeT" finds "get".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (size_t i = 0; i < kText.size(); ++i) {
    if (lower == kText[i]) return static_cast<Method>(i);
  }
  return fail(std::string("method does not match"));
}

std::string method_list_text(std::span<const Method> methods) {
  std::string out;
  for (size_t i = 0; i < methods.size(); ++i) {
    if (i) out += ", ";
    out += method_text(methods[i]);
  }
  return out;
}

}  // namespace qlr::engine::sql
