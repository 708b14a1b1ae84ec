// The SST disk-space monitor: when the SST files of a RocksDB datastore
// reach the configured limit, transactions may only read and delete.
// Copies share the file manager and the warned flag, so the 80% warning is
// written once per crossing for the whole datastore.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/err/engine_error.h"

namespace rocksdb {
struct Options;
class SstFileManager;
}  // namespace rocksdb

namespace qlr::engine::kvs {

class DiskSpaceMonitor {
 public:
  // Attaches an SST file manager (which itself enforces no limit) to `options`.
  static EngineResult<DiskSpaceMonitor> create(uint64_t limit, rocksdb::Options& options);

  // True when SST usage is at or above the limit; writes the warnings.
  [[nodiscard]] bool check() const;
  // The decision for a measured usage (check() with the manager's total).
  [[nodiscard]] bool check_usage(uint64_t usage) const;

  [[nodiscard]] uint64_t space_limit() const { return space_limit_; }
  [[nodiscard]] uint64_t warn_threshold() const { return warn_threshold_; }

  // Without a file manager; for deciding on given usages.
  explicit DiskSpaceMonitor(uint64_t limit);

 private:
  std::shared_ptr<rocksdb::SstFileManager> manager_;
  std::shared_ptr<std::atomic<bool>> warned_;
  uint64_t space_limit_ = 0;
  uint64_t warn_threshold_ = 0;
};

}  // namespace qlr::engine::kvs
