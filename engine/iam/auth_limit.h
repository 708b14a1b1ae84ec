// The authority a stored definition carries, and how a caller's authority
// is cut down to it when the definition runs. A limit only narrows: it
// lowers a level or caps roles, and never hands out a role the caller did
// not hold.
#pragma once

#include <string_view>

#include "engine/iam/auth.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::iam {

// ASCII case-insensitive "viewer", "editor", "owner"; InvalidRole with the
// text as given otherwise.
[[nodiscard]] Result<sql::Role, Error> role_from_str(std::string_view text);

// The actor's level and its highest role (none without a role).
[[nodiscard]] sql::AuthLimit auth_limit_from_auth(const Auth& auth);

// The caller's Auth within `limit`. Anonymous and record actors pass
// unchanged. The level becomes the limit's when that is No or lies within
// the caller's. Roles above the limit's role are dropped; when all were
// above it they become that role. A caller without roles gains none under a
// limit with a role; under a limit without one, an empty list is Viewer.
[[nodiscard]] Auth limit_auth(const sql::AuthLimit& limit, const Auth& auth);

}  // namespace qlr::engine::iam
