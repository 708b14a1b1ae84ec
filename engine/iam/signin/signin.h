// Sign-in, sign-up and token verification: who a session is, decided from
// credentials or a presented token. Each entry computes everything first and
// rewrites the session only when it succeeds as a whole; on failure the
// session is exactly as it was.
//
//   auto tokens = QLR_TRY(signin::signin(ds, session, credentials));  // session now signed in
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/engine_error.h"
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

// An access token and, for record access with refresh, a refresh key.
struct Tokens {
  std::string token;
  std::optional<std::string> refresh;
};

// System users (root, namespace, database by user and pass), record access
// (SIGNIN clause) and bearer or refresh keys, chosen by the credentials'
// NS/DB/AC keys (upper or lower case).
[[nodiscard]] EngineResult<Tokens> signin(const kvs::KvDatastore& ds, dbs::Session& session,
                                          const sql::Object& vars);
// The record-access sign-up flow: the access method's SIGNUP clause names
// the new record user.
[[nodiscard]] EngineResult<Tokens> signup(const kvs::KvDatastore& ds, dbs::Session& session,
                                          const sql::Object& vars);
// Checks a presented token and signs the session in as what it names.
[[nodiscard]] EngineResult<void> verify_token(const kvs::KvDatastore& ds, dbs::Session& session,
                                              std::string_view token);

// Refresh grants of a record access method: a new grant for `rid` (its key
// in clear, the only time it is seen), and the revocation of a used one.
// A failing grant operation is UnexpectedAuth; nothing of it is stored.
[[nodiscard]] EngineResult<std::string> create_refresh_token(const kvs::KvDatastore& ds, const std::string& ac,
                                                             const std::string& ns, const std::string& db,
                                                             const sql::Thing& rid);
[[nodiscard]] EngineResult<void> revoke_refresh_token(const kvs::KvDatastore& ds, const std::string& id,
                                                      const std::string& ac, const std::string& ns,
                                                      const std::string& db);

// Sign-out: anonymous Auth; no token, access method or record. The
// namespace, database, expiry, address and origin stay.
void clear_session(dbs::Session& session);

// The namespace and database of the session (NsEmpty, DbEmpty).
[[nodiscard]] EngineResult<std::pair<std::string, std::string>> check_ns_db(const dbs::Session& session);

}  // namespace qlr::engine::iam::signin
