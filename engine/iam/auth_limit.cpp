/*
 * Reads role names and carries authority between Auth and sql::AuthLimit. auth_limit_from_auth
 * condenses an actor into its level and strongest role, and limit_auth applies such a limit to a
 * caller by building a new Auth, leaving the one passed in unchanged.
 */
#include "engine/iam/auth_limit.h"


namespace qlr::engine::iam {

Result<sql::Role, Error> role_from_str(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "viewer") return sql::Role::Viewer;
  if (lower == "editor") return sql::Role::Editor;
  if (lower == "owner") return sql::Role::Owner;
  return fail(Error::invalid_role(std::string(text)));
}

sql::AuthLimit auth_limit_from_auth(const Auth& auth) {
  sql::AuthLimit l;
  l.level = auth.level();
  // Picking the highest role relies on the numeric order of sql::Role, as does the cap in
  // limit_auth.
  for (auto r : auth.roles())
    if (!l.role || static_cast<uint8_t>(r) > static_cast<uint8_t>(*l.role)) l.role = r;
  return l;
}

Auth limit_auth(const sql::AuthLimit& limit, const Auth& auth) {
  using K = sql::Level::Kind;
  const sql::Level& a = auth.level();
  if (a.kind() == K::No || a.kind() == K::Record) return auth;
  const sql::Level& l = limit.level;
  // A root caller under a limit at namespace app comes down to app; a caller at app under a root
  // limit stays at app.
  sql::Level level = (l.kind() == K::No || level_within(l, a)) ? l : a;
  std::vector<sql::Role> roles;
  if (limit.role) {
    for (auto r : auth.roles())
      if (static_cast<uint8_t>(r) <= static_cast<uint8_t>(*limit.role)) roles.push_back(r);
    // Roles that were all above the cap come down to it; a caller that
    // held none is not given one.
    if (roles.empty() && !auth.roles().empty()) roles.push_back(*limit.role);
  } else {
    roles = auth.roles();
    if (roles.empty()) roles.push_back(sql::Role::Viewer);
  }
  return Auth(Actor::make(auth.id(), std::move(roles), std::move(level)));
}

}  // namespace qlr::engine::iam
