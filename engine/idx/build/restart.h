// Start-up of the datastore's index builder: the builds of DEFER indexes
// that an earlier process left, and every build it left unfinished, are
// taken up again from the store.
#pragma once

#include "engine/err/engine_error.h"

namespace qlr::engine::kvs {
class KvDatastore;
}

namespace qlr::engine::idx::build {

// Walks every index definition once, in one read transaction; the first
// error ends the walk (builds registered before it keep running).
[[nodiscard]] EngineResult<void> restart_deferred_indexes(const kvs::KvDatastore& ds);

}  // namespace qlr::engine::idx::build
