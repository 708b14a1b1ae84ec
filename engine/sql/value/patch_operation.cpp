/*
 * Turns an object into one patch operation, or into an InvalidPatch failure at the first problem
 * met. from_object looks up the keys, sends path and from through json_path, and checks last
 * whether the named op has the keys it needs. json_path cuts a text into segments and asks
 * segment_index whether each is an index or a field name.
 */
#include "engine/sql/value/patch_operation.h"

#include <charconv>

#include "engine/sql/value/convert.h"

namespace qlr::engine::sql {

namespace {

EngineError invalid_patch(std::string text) { return EngineError::make(ErrorCode::InvalidPatch, std::move(text)); }

// A number outside the int64_t range gives nullopt like any other text, so json_path keeps it as a
// field name. Leading zeros are lost: "007" becomes index 7.
std::optional<int64_t> segment_index(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars accepts a leading minus but no plus, so the plus is cut off first.
  std::string t(s[0] == '+' ? s.substr(1) : s);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

Idiom json_path(const Value& v) {
  std::string text = to_plain_text(v);
  std::string_view t = text;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  Idiom out;
  // The body runs at least once, so a text of slashes alone gives one field part with an empty
  // name, not an empty path. Likewise "a/" gives a and an empty field.
  for (;;) {
    size_t slash = t.find_first_of("/.");
    std::string_view seg = t.substr(0, slash);
    if (auto i = segment_index(seg)) out.parts.push_back(Part::at(Number(*i)));
    else out.parts.push_back(Part::field(std::string(seg)));
    if (slash == std::string_view::npos) break;
    t.remove_prefix(slash + 1);
  }
  return out;
}

Result<Operation, EngineError> Operation::from_object(const Object& o) {
  const Value* op = o.get("op");
  if (!op) return fail(invalid_patch("'op' key missing"));
  const Value* path = o.get("path");
  if (!path) return fail(invalid_patch("'path' key missing"));
  Operation out;
  out.path = json_path(*path);
  const Value* from = o.get("from");
  if (from) out.from = json_path(*from);
  const Value* value = o.get("value");
  if (value) out.value = *value;
  const std::string text = to_plain_text(*op);
  static constexpr std::pair<std::string_view, Kind> kOps[] = {
      {"add", Kind::Add},   {"remove", Kind::Remove}, {"replace", Kind::Replace}, {"change", Kind::Change},
      {"copy", Kind::Copy}, {"move", Kind::Move},     {"test", Kind::Test}};
  for (const auto& [name, kind] : kOps) {
    if (text != name) continue;
    out.kind = kind;
    bool needs_value = kind == Kind::Add || kind == Kind::Replace || kind == Kind::Change || kind == Kind::Test;
    bool needs_from = kind == Kind::Copy || kind == Kind::Move;
    // Only presence is checked: a value that is present but null passes.
    if (needs_value && !value) return fail(invalid_patch("'value' key missing"));
    if (needs_from && !from) return fail(invalid_patch("'from' key missing"));
    return out;
  }
  return fail(invalid_patch("unknown op '" + text + "'"));
}

}  // namespace qlr::engine::sql
