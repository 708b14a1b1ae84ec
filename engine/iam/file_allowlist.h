// The directories whose files definitions may make the engine read, from
// VELDRIN_FILE_ALLOWLIST (";"-separated). Unset, or only empty pieces,
// allows every path; a list whose entries all fail to resolve allows none.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::iam {

struct FileAllowlist {
  bool restricted = false;
  std::vector<std::filesystem::path> entries;  // canonical

  // Entries that cannot be made canonical are dropped.
  [[nodiscard]] static FileAllowlist from_setting(std::optional<std::string_view> setting);
  // The canonical path when it may be read: Io when it cannot be resolved,
  // FileAccessDenied (naming the path as given) when it lies outside.
  [[nodiscard]] EngineResult<std::filesystem::path> check(const std::filesystem::path& path) const;
};

// The process-wide list, read from the environment on first use.
[[nodiscard]] EngineResult<std::filesystem::path> is_path_allowed(const std::filesystem::path& path);

}  // namespace qlr::engine::iam
