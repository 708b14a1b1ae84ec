/*
 * Turns a start string into a path and a versioning flag, opens a persistent key-value store in
 * that directory and begins transactions on it. The datastore owns the store, and its options
 * shape each transaction before the caller receives it. Failures to parse or open come back as Ds
 * errors, while a failed close is only logged.
 */
#include "engine/kvs/veldrinkv_datastore.h"

#include "engine/cnf/settings.h"
#include "engine/kvs/api_trace.h"
#include "kv/store.h"

namespace qlr::engine::kvs {

using platform::trace::Level;

EngineResult<std::pair<std::string, bool>> parse_start_string(std::string_view s) {
  std::string_view scheme;
  std::string_view path;
  if (auto at = s.find("://"); at != std::string_view::npos) {
    scheme = s.substr(0, at);
    path = s.substr(at + 3);
  } else if (auto colon = s.find(':'); colon != std::string_view::npos) {
    scheme = s.substr(0, colon);
    path = s.substr(colon + 1);
  } else {
    return fail(EngineError::make(ErrorCode::Ds, "Invalid start string"));
  }
  if (scheme == "veldrinkv+versioned") return std::pair(std::string(path), true);
  if (scheme == "veldrinkv") return std::pair(std::string(path), false);
  return fail(EngineError::make(ErrorCode::Ds, "Invalid start string"));
}

EngineResult<std::unique_ptr<VeldrinkvDatastore>> VeldrinkvDatastore::open(const std::string& path, bool versioned,
                                                                           VeldrinkvOptions options) {
  kv::Options opts;
  opts.keep_versions = versioned;
  opts.persistent = true;
  opts.dir = path;
  opts.max_segment_size = cnf::veldrinkv_max_segment_size();
  QLR_EVENT(Level::info, kTraceVeldrinkv, "Setting maximum segment size: " + std::to_string(opts.max_segment_size));
  opts.max_value_threshold = cnf::veldrinkv_max_value_threshold();
  QLR_EVENT(Level::info, kTraceVeldrinkv,
            "Setting maximum value threshold: " + std::to_string(opts.max_value_threshold));
  opts.max_value_cache_size = cnf::veldrinkv_max_value_cache_size();
  QLR_EVENT(Level::info, kTraceVeldrinkv,
            "Setting maximum value cache size: " + std::to_string(opts.max_value_cache_size));
  QLR_EVENT(Level::info, kTraceVeldrinkv,
            std::string("Wait for disk sync acknowledgement: ") + (cnf::veldrinkv_sync_data() ? "true" : "false"));
  // The options are moved away here, so the events that print them have to come earlier.
  auto store = kv::Store::open(std::move(opts));
  if (!store) return fail(EngineError::make(ErrorCode::Ds, store.error().display()));
  std::unique_ptr<VeldrinkvDatastore> ds(new VeldrinkvDatastore());
  ds->db_ = std::make_unique<kv::Store>(std::move(*store));
  ds->options_ = options;
  return ds;
}

VeldrinkvDatastore::~VeldrinkvDatastore() = default;

// The lock argument has no effect here. An absent sync is passed on as absent, leaving the choice
// to begin.
EngineResult<std::unique_ptr<VeldrinkvTransaction>> VeldrinkvDatastore::transaction(bool write, bool /*lock*/,
                                                                                  std::optional<bool> sync) {
  auto tx = QLR_TRY(VeldrinkvTransaction::begin(*db_, write, sync));
  if (!options_.named_read_states) tx->name_no_read_state();
  return tx;
}

// The caller gets no result, so the error event is the one sign of a failed close.
void VeldrinkvDatastore::shutdown() {
  auto closed = db_->close();
  if (!closed)
    QLR_EVENT(Level::error, kTraceVeldrinkvModule, "An error occured closing the database: " + closed.error().display());
}

}  // namespace qlr::engine::kvs
