// The store handle: open a store directory (recovering it), begin
// transactions on it, close it.
//
//   auto store = QLR_TRY(Store::open(opts));
//   auto txn = QLR_TRY(store.begin(TransactionMode::ReadWrite));
//   QLR_TRY_VOID(txn.set("k", "v"));
//   QLR_TRY_VOID(txn.commit());
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "kv/core.h"
#include "kv/error.h"
#include "kv/options.h"
#include "kv/repair.h"
#include "kv/transaction.h"

namespace qlr::kv {

// Opening a store with Options::hold_freed_pages (the default) makes the
// process allocator keep freed pages this long before handing them back to
// the system (once per process, unless the environment sets
// MIMALLOC_DECOMMIT_DELAY); opens without it leave the allocator's default.
// holds_freed_pages() tells whether the longer hold is in force (none: the
// allocator the build links has no such setting).
inline constexpr long kFreedPageHoldMs = 1000;
[[nodiscard]] std::optional<bool> holds_freed_pages();

class Store {
 public:
  // Opens (creating when missing) the store in opts.dir. Damage at the end of
  // the last commit-log segment is repaired; repair_report() says what was cut.
  static KvResult<Store> open(Options opts);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;

  // Flushes and closes the logs; closing twice does nothing the second time.
  KvResult<void> close();
  KvResult<StoreTransaction> begin(TransactionMode mode);

  // Present when this open repaired the commit log.
  const std::optional<RepairReport>& repair_report() const { return core_->repair; }
  const Options& options() const { return core_->opts; }
  const std::shared_ptr<StoreCore>& core() const { return core_; }

 private:
  Store() = default;
  std::shared_ptr<StoreCore> core_;
  std::unique_ptr<std::atomic<bool>> is_closed_;
};

struct ReplayOutcome {
  std::optional<RepairReport> repair;  // present when the tail was repaired
  // Highest transaction id among the replayed records, removals included:
  // the next commit must take a larger one.
  uint64_t highest_id = 0;
};

// Replays the commit log in dir/clog into `tree`, repairing a damaged tail.
// A commit is applied only once its last record has been read, so the head
// of a commit whose tail the repair removed never reaches the index.
KvResult<ReplayOutcome> replay_commit_log(const Options& opts, Aol& clog, IndexTree& tree);

}  // namespace qlr::kv
