// The words of the roles a user holds.
#pragma once

#include <string_view>

#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

using Role = AuthLimit::Role;
inline constexpr unsigned kRoleCount = 3;

// "Viewer", "Editor", "Owner".
[[nodiscard]] std::string_view role_text(Role r);

}  // namespace qlr::engine::sql
