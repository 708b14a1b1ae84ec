// The compaction queue's upkeep under the IndexCompaction lease: each pass
// reads the whole queue, folds the count entries of every queued Count
// index into one entry holding the total, and deletes the queue, all in
// one write transaction.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/cnf/settings.h"
#include "engine/key/index_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_leases.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_index.h"

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;


EngineResult<sql::DefineIndexStatement> index_definition(KvTransaction& tx, const key::IndexCompactionKey& entry) {
  std::optional<Val> stored = QLR_TRY((tx.get(key::IndexDefKey{entry.ns, entry.db, entry.tb, entry.ix})));
  if (!stored) return fail(EngineError::make(ErrorCode::IxNotFound, entry.ix));
  auto def = sql::decode_stored_record<sql::DefineIndexStatement>(*stored);
  if (!def) return fail(sql::to_engine(def.error()));
  return std::move(*def);
}

EngineResult<int64_t> sum_count_entries(KvTransaction& tx, KeyRange range) {
  // A total that leaves the signed 64-bit range is an error, raised before
  // the caller deletes anything: a wrapped total would replace the entries
  // with a wrong count.
  __int128 total = 0;
  constexpr __int128 kMax = INT64_MAX;
  constexpr __int128 kMin = INT64_MIN;
  std::optional<KeyRange> cursor = std::move(range);
  while (cursor) {
    Batch<Key> batch = QLR_TRY(tx.batch_keys(std::move(*cursor), cnf::count_batch_size()));
    cursor = std::move(batch.next);
    for (const Key& k : batch.result) {
      const key::IndexCountKey entry = QLR_TRY(key::IndexCountKey::decode(k));
      const auto m = static_cast<__int128>(entry.magnitude);
      total = entry.positive ? total + m : total - m;
    }
  }
  if (total > kMax || total < kMin) {
    return fail(EngineError::make(ErrorCode::ArithmeticOverflow, "count index total"));
  }
  return static_cast<int64_t>(total);
}

EngineResult<void> compact_count_index(KvTransaction& tx, const key::IndexCompactionKey& entry) {
  key::KeyRange r = QLR_TRY(key::IndexCountKey::range(entry.ns, entry.db, entry.tb, entry.ix));
  KeyRange range{std::move(r.start), std::move(r.end)};
  const int64_t total = QLR_TRY(sum_count_entries(tx, range));
  QLR_TRY_VOID(tx.delr(std::move(range)));
  key::IndexCountKey folded;
  folded.ns = entry.ns;
  folded.db = entry.db;
  folded.tb = entry.tb;
  folded.ix = entry.ix;
  folded.positive = total > 0;
  folded.magnitude = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
  return tx.put(folded, Val{});
}

// One pass over the compaction queue inside `tx`: folds every queued Count
// index and deletes the queue. False when the queue was empty.
EngineResult<bool> compact_queue(KvTransaction& tx, const LeaseHandler& lease) {
  key::KeyRange queue = key::IndexCompactionKey::range();
  std::vector<KeyVal> entries = QLR_TRY(tx.getr({queue.start, queue.end}));
  std::optional<key::IndexCompactionKey> previous;
  for (const KeyVal& kv : entries) {
    QLR_TRY_VOID(lease.try_maintain_lease());
    key::IndexCompactionKey entry = QLR_TRY(key::IndexCompactionKey::decode(kv.first));
    if (previous && previous->eq(entry)) continue;
    EngineResult<sql::DefineIndexStatement> def = index_definition(tx, entry);
    if (!def) {
      QLR_EVENT(Level::trace, kTraceDs, "Index compaction error: " + def.error().message() + " - Index " + entry.ix);
    } else if (def->index.kind == sql::Index::Kind::Count) {
      QLR_TRY_VOID(compact_count_index(tx, entry));
    } else {
      QLR_EVENT(Level::trace, kTraceDs, "Index compaction: Index " + entry.ix + " does not support compaction, skipping");
    }
    previous = std::move(entry);
  }
  if (entries.empty()) return false;
  QLR_TRY_VOID(tx.delr({std::move(queue.start), std::move(queue.end)}));
  return true;
}

}  // namespace

EngineResult<void> KvDatastore::index_compaction(sql::Duration interval) const {
  KVS_SPAN(span, kTraceDs, "index_compaction", {"interval", interval.to_string()});
  std::optional<sql::Duration> term = interval.checked_mul(2);
  if (!term) return fail(EngineError::make(ErrorCode::Internal, "Source duration value is out of range for the target type"));
  const LeaseHandler lease =
      QLR_TRY(LeaseHandler::make(node_id_, backend_, clock_, TaskLeaseType::IndexCompaction, *term));
  for (;;) {
    if (!QLR_TRY(lease.has_lease())) return {};
    std::shared_ptr<KvTransaction> tx = QLR_TRY(transaction(TransactionMode::Write, LockMode::Optimistic));
    // Every way out of a pass that does not commit cancels the transaction.
    EngineResult<bool> pass = compact_queue(*tx, lease);
    if (!pass) {
      (void)tx->cancel();
      return fail(std::move(pass).error());
    }
    if (!*pass) return tx->cancel();
    QLR_TRY_VOID(tx->commit());
  }
}

}  // namespace qlr::engine::kvs
