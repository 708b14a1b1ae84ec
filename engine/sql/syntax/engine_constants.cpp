/*
 * Builds its regular expressions and paths in function-local statics, so each is made once, on the
 * first call, with the thread-safe initialisation C++ gives such statics, and callers share
 * references to them. The role check works from its arguments and a constant table of type names.
 */
#include "engine/sql/syntax/engine_constants.h"

#include <algorithm>
#include <array>

namespace qlr::engine::sql {

namespace {

bool has(const std::vector<std::string_view>& roles, std::string_view r) {
  return std::find(roles.begin(), roles.end(), r) != roles.end();
}

}  // namespace

// The patterns are fixed and valid: a failure to compile is a programming
// error, so the results are taken unchecked.
const Regex& slug_chars_regex() {
  static const Regex r = Regex::from_str("[^a-z0-9-_]").value();
  return r;
}
const Regex& hyphen_runs_regex() {
  static const Regex r = Regex::from_str("-+").value();
  return r;
}
const Regex& latitude_regex() {
  // After 90 only zeros may follow: `90.00` matches and `90.5` does not, while `89.5` passes
  // through the first branch.
  static const Regex r = Regex::from_str(R"(^[-+]?([1-8]?\d(\.\d+)?|90(\.0+)?)$)").value();
  return r;
}
const Regex& longitude_regex() {
  static const Regex r = Regex::from_str(R"(^[-+]?(180(\.0+)?|((1[0-7]\d)|([1-9]?\d))(\.\d+)?)$)").value();
  return r;
}

const Idiom& fixed_path(FixedPath p) {
  static const std::array<Idiom, 11> paths = [] {
    // The names stand in the order of the FixedPath enumerators, whose values index the array:
    // Meta is 3 and gives `__`.
    constexpr const char* kNames[] = {"id", "in", "out", "__", "ns", "db", "ac", "rd", "tk", "ip", "or"};
    std::array<Idiom, 11> out;
    for (size_t i = 0; i < out.size(); ++i) out[i].parts.push_back(Part::field(kNames[i]));
    return out;
  }();
  return paths[static_cast<size_t>(p)];
}

bool default_policy_allows(const std::vector<std::string_view>& roles, Action action, std::string_view type,
                           bool within_level) {
  // Tested ahead of the roles, so even an Owner is refused outside the level.
  if (!within_level) return false;
  if (action == Action::View) return has(roles, "Viewer") || has(roles, "Editor") || has(roles, "Owner");
  if (has(roles, "Owner")) return true;
  static constexpr std::array<std::string_view, 12> kEditable = {
      "Namespace", "Database", "Record", "Table", "Document", "Option",
      "Function",  "Analyzer", "Parameter", "Event", "Field",   "Index"};
  return has(roles, "Editor") && std::find(kEditable.begin(), kEditable.end(), type) != kEditable.end();
}

}  // namespace qlr::engine::sql
