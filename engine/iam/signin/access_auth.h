// AUTHENTICATE clauses of access methods, the forwarding setting for clause
// errors, and the object form of token claims: the pieces of sign-in that
// evaluate queries.
#pragma once

#include <optional>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/iam/claims.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::kvs {
class KvDatastore;
}
namespace qlr::engine::dbs {
struct Session;
}
namespace qlr::engine::sql {
struct Thing;
}

namespace qlr::engine::iam::signin {

// VELDRIN_INSECURE_FORWARD_ACCESS_ERRORS, read once: on only for "true".
[[nodiscard]] bool forward_access_errors();

// The clause must name a record (a record id, an object's "id", or the one
// element of an array); that record is the answer.
[[nodiscard]] EngineResult<sql::Thing> authenticate_record(const kvs::KvDatastore& ds, const dbs::Session& session,
                                                           const sql::Value& clause);
// The clause must give NONE.
[[nodiscard]] EngineResult<void> authenticate_generic(const kvs::KvDatastore& ds, const dbs::Session& session,
                                                      const sql::Value& clause);

// The claims as the object a session's token holds; custom claims go
// through the query language's JSON reader, and one it refuses is left out.
[[nodiscard]] sql::Value claims_to_value(const Claims& claims);

}  // namespace qlr::engine::iam::signin
