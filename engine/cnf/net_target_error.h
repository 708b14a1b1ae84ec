// The refusal of a capability network target that does not parse.
#pragma once

#include <string_view>

namespace qlr::engine::cnf {

struct ParseNetTargetError {
  [[nodiscard]] static constexpr std::string_view text() {
    return "The provided network target is not a valid host name, IP address or CIDR block";
  }
  friend constexpr bool operator==(const ParseNetTargetError&, const ParseNetTargetError&) = default;
};

}  // namespace qlr::engine::cnf
