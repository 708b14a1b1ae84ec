/*
 * Looks up a role's word, using the role's value as the index.
 */
#include "engine/sql/syntax/role.h"

namespace qlr::engine::sql {

std::string_view role_text(Role r) {
  static constexpr std::string_view kWords[kRoleCount] = {"Viewer", "Editor", "Owner"};
  return kWords[static_cast<size_t>(r)];
}

}  // namespace qlr::engine::sql
