// Semantic versions (SemVer 2.0.0), parsed strictly: three numeric parts
// without leading zeros, an optional pre-release and build metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::engine::fnc::semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] std::optional<Version> parse(std::string_view text);
// Precedence, then the build metadata identifier by identifier: -1, 0, 1.
[[nodiscard]] int compare(const Version& a, const Version& b);

}  // namespace qlr::engine::fnc::semver
