// Lookup of built-in function and constant paths.
#pragma once

#include <optional>
#include <string_view>

namespace qlr::engine::syn {

// The table key that `path` names, letter case aside.
[[nodiscard]] std::optional<std::string_view> builtin_key(std::string_view path);
// The nearest key within three edits, the first of equally near ones.
[[nodiscard]] std::optional<std::string_view> suggest_builtin_path(std::string_view path);

}  // namespace qlr::engine::syn
