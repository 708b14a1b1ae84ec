// The catalog listings the change-feed upkeep walks: namespaces, the
// databases of a namespace and the tables of a database, each decoded from
// its stored definition in key order.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::kvs {

class KvTransaction;

[[nodiscard]] EngineResult<std::vector<sql::DefineNamespaceStatement>> list_namespaces(KvTransaction& tx);
[[nodiscard]] EngineResult<std::vector<sql::DefineDatabaseStatement>> list_databases(KvTransaction& tx,
                                                                                   std::string_view ns);
[[nodiscard]] EngineResult<std::vector<sql::DefineTableStatement>> list_tables(KvTransaction& tx, std::string_view ns,
                                                                             std::string_view db);

}  // namespace qlr::engine::kvs
