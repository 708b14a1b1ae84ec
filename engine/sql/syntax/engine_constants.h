// Process-wide constants built on first use and shared read-only: fixed
// regular expressions of the built-in functions, single-step paths into
// documents and sessions, and the default role policy.
#pragma once

#include <string_view>
#include <vector>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/regex.h"

namespace qlr::engine::sql {

// The characters string::slug replaces, and the hyphen runs it collapses.
[[nodiscard]] const Regex& slug_chars_regex();
[[nodiscard]] const Regex& hyphen_runs_regex();
// What string::is::latitude and string::is::longitude accept.
[[nodiscard]] const Regex& latitude_regex();
[[nodiscard]] const Regex& longitude_regex();

// One-field paths: "id", "in", "out", "__" and the session fields.
enum class FixedPath : uint8_t { Id, In, Out, Meta, Ns, Db, Ac, Rd, Tk, Ip, Or };
[[nodiscard]] const Idiom& fixed_path(FixedPath p);

// The default role policy: every role may view, editors may edit the
// non-IAM resource types, owners may edit everything, in each case only at
// the principal's level or below (`within_level`). What no rule permits is
// refused.
enum class Action : uint8_t { View, Edit };
[[nodiscard]] bool default_policy_allows(const std::vector<std::string_view>& roles, Action action,
                                         std::string_view resource_type, bool within_level);

}  // namespace qlr::engine::sql
