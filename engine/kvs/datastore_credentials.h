// The initial root user made from the credentials a datastore is started
// with. Defining it is the DEFINE USER statement's work, which lives in the
// executor above this layer: the executor installs it here.
#pragma once

#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
struct DefineUserStatement;
}

namespace qlr::engine::kvs {

class KvDatastore;
class KvTransaction;

// A root-level owner named `user`, holding only the Argon2id hash of
// `password` (fresh salt), a fresh 128-character code, a one-hour token
// duration, no session duration and no comment.
[[nodiscard]] EngineResult<sql::DefineUserStatement> root_user_definition(std::string_view user,
                                                                          std::string_view password);

// Evaluates the definition in `tx` as the system actor, an owner at the
// root level; the caller commits or cancels.
using UserDefiner = EngineResult<void> (*)(const KvDatastore& ds, KvTransaction& tx,
                                           const sql::DefineUserStatement& definition);
void install_user_definer(UserDefiner definer);

}  // namespace qlr::engine::kvs
