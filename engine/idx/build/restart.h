// Start-up of the datastore's index builder: the builds of DEFER indexes
// that an earlier process left, and every build it left unfinished, are
// taken up again from the store.
#pragma once

#include <functional>
#include <string>

#include "engine/err/engine_error.h"

namespace qlr::engine::kvs {
class KvDatastore;
class KvTransaction;
}  // namespace qlr::engine::kvs

namespace qlr::engine::sql {
struct DefineIndexStatement;
}

namespace qlr::engine::idx::build {

// Walks every index definition once, in one read transaction; the first
// error ends the walk (builds registered before it keep running).
[[nodiscard]] EngineResult<void> restart_deferred_indexes(const kvs::KvDatastore& ds);

// Calls `visit` with the namespace, the database and the definition of
// every index the catalog of `tx` holds; a listing error or the first
// error of `visit` ends the walk and is returned.
using IndexVisitor =
    std::function<EngineResult<void>(const std::string& ns, const std::string& db, const sql::DefineIndexStatement&)>;
[[nodiscard]] EngineResult<void> for_each_index(kvs::KvTransaction& tx, const IndexVisitor& visit);

}  // namespace qlr::engine::idx::build
