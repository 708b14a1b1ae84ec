// Catalog reads of the grants of access methods at the three levels,
// through the transaction's catalog cache.
#pragma once

#include <memory>
#include <string_view>

#include "engine/kvs/transaction.h"

namespace qlr::engine::sql {
struct AccessGrant;
}

namespace qlr::engine::kvs {

// Missing: AccessGrantRootNotFound, AccessGrantNsNotFound, AccessGrantDbNotFound.
EngineResult<std::shared_ptr<const sql::AccessGrant>> get_root_access_grant(KvTransaction& tr, std::string_view ac,
                                                                            std::string_view gr);
EngineResult<std::shared_ptr<const sql::AccessGrant>> get_ns_access_grant(KvTransaction& tr, std::string_view ns,
                                                                          std::string_view ac, std::string_view gr);
EngineResult<std::shared_ptr<const sql::AccessGrant>> get_db_access_grant(KvTransaction& tr, std::string_view ns,
                                                                          std::string_view db, std::string_view ac,
                                                                          std::string_view gr);

// Every grant of one access method, by grant id; empty when there is none.
EngineResult<SharedList<sql::AccessGrant>> all_root_access_grants(KvTransaction& tr, std::string_view ac);
EngineResult<SharedList<sql::AccessGrant>> all_ns_access_grants(KvTransaction& tr, std::string_view ns,
                                                               std::string_view ac);
EngineResult<SharedList<sql::AccessGrant>> all_db_access_grants(KvTransaction& tr, std::string_view ns,
                                                               std::string_view db, std::string_view ac);

}  // namespace qlr::engine::kvs
