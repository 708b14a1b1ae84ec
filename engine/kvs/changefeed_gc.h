// Change-feed garbage collection: deletes, in every database, the entries
// stamped below the versionstamp that was current at the start of the
// database's retention window. The window is one value per database, the
// longest expiry among the database's and its tables' settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::kvs {

class KvTransaction;
class Versionstamp;

[[nodiscard]] EngineResult<void> gc_all_at(KvTransaction& tx, uint64_t ts);
[[nodiscard]] EngineResult<void> gc_ns(KvTransaction& tx, uint64_t ts, std::string_view ns);
[[nodiscard]] EngineResult<void> gc_range(KvTransaction& tx, std::string_view ns, std::string_view db,
                                          const Versionstamp& watermark);

}  // namespace qlr::engine::kvs
