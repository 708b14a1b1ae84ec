/*
 * Compares the SST files' total size with a configured limit and tells the caller whether to stop
 * accepting ordinary writes. The file manager placed in the options does the measuring; the
 * decision and the warnings are made here.
 */
#include "engine/kvs/disk_space_monitor.h"

#include <rocksdb/env.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_manager.h>

#include <string>

#include "engine/kvs/api_trace.h"
#include "engine/kvs/rocksdb_transaction.h"

namespace qlr::engine::kvs {

using platform::trace::Level;

// A limit of 1000 gives a warning threshold of 800; any fraction is cut off.
DiskSpaceMonitor::DiskSpaceMonitor(uint64_t limit)
    : warned_(std::make_shared<std::atomic<bool>>(false)),
      space_limit_(limit),
      warn_threshold_(static_cast<uint64_t>(static_cast<double>(limit) * 0.8)) {}

EngineResult<DiskSpaceMonitor> DiskSpaceMonitor::create(uint64_t limit, rocksdb::Options& options) {
  rocksdb::Env* env = rocksdb::Env::Default();
  if (!env) return fail(EngineError::make(ErrorCode::Tx, "could not create the storage environment"));
  rocksdb::Status status;
  std::shared_ptr<rocksdb::SstFileManager> manager(
      rocksdb::NewSstFileManager(env, nullptr, "", 0, true, &status));
  if (!status.ok() || !manager) return fail(EngineError::make(ErrorCode::Tx, rocksdb_text(status)));
  // Zero means no limit to RocksDB, so the manager only tracks sizes.
  manager->SetMaxAllowedSpaceUsage(0);
  options.sst_file_manager = manager;
  DiskSpaceMonitor monitor(limit);
  monitor.manager_ = std::move(manager);
  return monitor;
}

bool DiskSpaceMonitor::check() const {
  uint64_t usage = manager_ ? manager_->GetTotalSize() : 0;
  return check_usage(usage);
}

bool DiskSpaceMonitor::check_usage(uint64_t usage) const {
  if (usage < warn_threshold_) {
    // Re-arms the warning once usage falls below the threshold.
    warned_->store(false);
    return false;
  }
  bool expected = false;
  // Of several threads crossing together, only the one that flips the flag logs.
  if (warned_->compare_exchange_strong(expected, true)) {
    QLR_EVENT(Level::warn, kTraceRocksdb,
              "SST file space usage is at 80% of the limit (" + std::to_string(usage) + ")");
  }
  // With a limit of 1000, usage of 850 warns but returns false; 1000 returns true.
  if (usage < space_limit_) return false;
  QLR_EVENT(Level::warn, kTraceRocksdb,
            "Transitioning to read-and-deletion-only mode due to primary limit (" + std::to_string(usage) +
                ") being reached");
  return true;
}

}  // namespace qlr::engine::kvs
