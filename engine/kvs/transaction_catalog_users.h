// Catalog reads of users at the three levels, through the transaction's
// catalog cache like the other getters. They are free functions so that
// the transaction handle's header stays as it is.
#pragma once

#include <memory>
#include <string_view>

#include "engine/kvs/transaction.h"

namespace qlr::engine::sql {
struct DefineUserStatement;
}

namespace qlr::engine::kvs {

// Missing: UserRootNotFound, UserNsNotFound, UserDbNotFound.
EngineResult<std::shared_ptr<const sql::DefineUserStatement>> get_root_user(KvTransaction& tr, std::string_view us);
EngineResult<std::shared_ptr<const sql::DefineUserStatement>> get_ns_user(KvTransaction& tr, std::string_view ns,
                                                                          std::string_view us);
EngineResult<std::shared_ptr<const sql::DefineUserStatement>> get_db_user(KvTransaction& tr, std::string_view ns,
                                                                          std::string_view db, std::string_view us);

// Every user of the level in key (name) order; empty when there is none.
EngineResult<SharedList<sql::DefineUserStatement>> all_root_users(KvTransaction& tr);
EngineResult<SharedList<sql::DefineUserStatement>> all_ns_users(KvTransaction& tr, std::string_view ns);
EngineResult<SharedList<sql::DefineUserStatement>> all_db_users(KvTransaction& tr, std::string_view ns,
                                                                std::string_view db);

}  // namespace qlr::engine::kvs
