// The mapping from wall-clock seconds to versionstamps that every database
// keeps under "!ts", so that readers and the change-feed clean-up can turn
// a point in time into a position in the change feed. Within a database
// both the seconds and the stamps of the mapping only ever increase.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::kvs {

class KvTransactor;
class Versionstamp;

// Issues the database's next stamp and records it for `ts`, or for one
// second past the greatest second already recorded when that is not below
// `ts` (a clock that went back, or two runs in one second). The caller
// holds the transactor lock of an open write transaction.
[[nodiscard]] EngineResult<Versionstamp> record_database_timestamp(KvTransactor& tr, uint64_t ts,
                                                                   std::string_view ns, std::string_view db);

}  // namespace qlr::engine::kvs
