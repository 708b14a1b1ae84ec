// Readers of the retired token and scope definitions that stored DEFINE
// statements of revision 1 may hold (revisions 1 and 2 of each). Each is
// turned into the access method that replaced it as soon as it is read, so
// nothing above this layer sees a token or a scope.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineAccessStatement;

// A token: a JWT method verifying with the token's algorithm and key.
[[nodiscard]] RevisionResult<DefineAccessStatement> read_legacy_token(Source& in);
// A scope: a record method of the database, verifying and issuing HS512
// with the scope's key, with its SIGNUP, SIGNIN and session duration.
[[nodiscard]] RevisionResult<DefineAccessStatement> read_legacy_scope(Source& in);

}  // namespace qlr::engine::sql
