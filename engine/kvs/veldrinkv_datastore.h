// The log-structured storage backend: one VeldrinKV store directory, opened
// with the VELDRIN_VELDRINKV_* settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/err/engine_error.h"
#include "engine/kvs/veldrinkv_transaction.h"

namespace qlr::kv {
class Store;
}

namespace qlr::engine::kvs {

// "veldrinkv://path" or "veldrinkv+versioned://path" (or ":" when the text
// has no "://"): the path and whether versions are kept.
EngineResult<std::pair<std::string, bool>> parse_start_string(std::string_view s);

// How the datastore's transactions present the store to the engine.
struct VeldrinkvOptions {
  // A read-only transaction names its snapshot (read_state), so readers may
  // keep what they read under it across transactions; off, none is named
  // and nothing is kept.
  bool named_read_states = true;
};

class VeldrinkvDatastore {
 public:
  static EngineResult<std::unique_ptr<VeldrinkvDatastore>> open(const std::string& path, bool versioned,
                                                                VeldrinkvOptions options = {});
  ~VeldrinkvDatastore();
  VeldrinkvDatastore(const VeldrinkvDatastore&) = delete;
  VeldrinkvDatastore& operator=(const VeldrinkvDatastore&) = delete;

  // `lock` is accepted and unused. `sync` overrides VELDRIN_SYNC_DATA, which
  // is read once per process (benchmarks compare both in one run).
  EngineResult<std::unique_ptr<VeldrinkvTransaction>> transaction(bool write, bool lock,
                                                                  std::optional<bool> sync = std::nullopt);
  // Closes the store; a close failure is logged, never returned.
  void shutdown();

  [[nodiscard]] kv::Store& store() { return *db_; }
  [[nodiscard]] const VeldrinkvOptions& options() const { return options_; }
  // For transactions begun afterwards.
  void replace_options(VeldrinkvOptions options) { options_ = options; }

 private:
  VeldrinkvDatastore() = default;
  std::unique_ptr<kv::Store> db_;
  VeldrinkvOptions options_;
};

}  // namespace qlr::engine::kvs
