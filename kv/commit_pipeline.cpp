// The commit pipeline: conflict checks, one log append, then publication.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "kv/bytes.h"
#include "kv/core.h"
#include "kv/record.h"
#include "kv/transaction.h"

namespace qlr::kv {

namespace {

using K = StoreError::Kind;

uint64_t now_nanos() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ns > 0 ? static_cast<uint64_t>(ns) : 1;
}

bool in_bounds(std::string_view key, const ReadRangeEntry& r) {
  switch (r.start.kind) {
    case Bound::Kind::Included: if (key < r.start.key) return false; break;
    case Bound::Kind::Excluded: if (key <= r.start.key) return false; break;
    case Bound::Kind::Unbounded: break;
  }
  switch (r.end.kind) {
    case Bound::Kind::Included: return key <= r.end.key;
    case Bound::Kind::Excluded: return key < r.end.key;
    case Bound::Kind::Unbounded: return true;
  }
  return true;
}

KvResult<void> check_conflicts(const StoreTransaction& txn, const IndexView& snap, IsolationLevel kind) {
  // Nothing was published since the transaction's snapshot: what it read and
  // what it overwrites are unchanged, so only the range check's own test of
  // deleted keys can still fail.
  const bool unchanged = snap.ts - 1 <= txn.read_ts();
  auto write_write = [&]() -> KvResult<void> {
    if (unchanged) return {};
    for (const auto& [key, list] : txn.write_set())
      if (snap.last_change(key) > list.back().read_ts) return fail(StoreError(K::TransactionWriteConflict));
    return {};
  };
  if (kind != IsolationLevel::SerializableSnapshotIsolation) return write_write();
  if (!unchanged)
    for (const auto& r : txn.read_set()) {
      const Version* v = snap.get(r.key);
      if ((v && v->version != r.version) || (!v && r.version != 0))
        return fail(StoreError(K::TransactionReadConflict));
    }
  QLR_TRY_VOID(write_write());
  for (const auto& range : txn.read_ranges()) {
    std::string_view start = range.start.kind == Bound::Kind::Unbounded ? std::string_view() : range.start.key;
    std::optional<std::string_view> end;
    if (range.end.kind != Bound::Kind::Unbounded) end = range.end.key;
    for (auto c = snap.tree.range(start, end); !unchanged && c.valid(); c.next()) {
      const IndexEntry& e = c.entry();
      if (!in_bounds(e.key, range)) continue;
      const Version* v = e.by_version(snap.ts);
      if (v && v->value.live() && v->version > txn.read_ts()) return fail(StoreError(K::TransactionReadConflict));
    }
    for (const auto& [key, list] : txn.write_set())
      if (in_bounds(key, range) && is_deleted_or_cleared(list.back().entry.metadata) && !snap.get(key))
        return fail(StoreError(K::TransactionWriteConflict));
  }
  return {};
}

// Every write takes a fresh number, so within one write set the numbers
// differ and lie in [1, last]: each write goes to the slot of its number and
// the filled slots, read in order, are the writes in write order. False,
// `list` left empty, when the numbers are sparse (many overwrites) or one
// comes twice (the counter wrapped); the caller sorts then.
bool place_by_seqno(WriteSet& set, size_t writes, uint32_t last, std::vector<WriteSetEntry*>& list) {
  if (last > 4 * writes + 64) return false;
  list.assign(size_t(last) + 1, nullptr);
  for (auto& [key, entries] : set)
    for (auto& w : entries) {
      if (w.seqno > last || list[w.seqno]) {
        list.clear();
        return false;
      }
      list[w.seqno] = &w;
    }
  std::erase(list, nullptr);
  return true;
}

}  // namespace

KvResult<void> StoreCore::commit_pipeline(StoreTransaction& txn) {
  if (txn.closed_) return fail(StoreError(K::TransactionClosed));
  if (txn.mode_ == TransactionMode::ReadOnly) return fail(StoreError(K::TransactionReadOnly));
  if (txn.write_set_.empty()) return {};
  txn.snapshot_.reset();

  std::lock_guard commit(commit_lock);
  if (refused) return fail(*refused);
  // Only commits change the index, and they hold the commit lock: this one
  // reads the published tree without a copy, so that the edits below find
  // its nodes unshared unless a snapshot still holds them.
  const uint64_t commit_ts = oracle.counter.load();
  if (commit_ts < index.version())
    return fail(StoreError::with_numbers(StoreError::Kind::SnapshotVersionIsOld, commit_ts, index.version()));
  QLR_TRY_VOID(check_conflicts(txn, IndexView{index, commit_ts}, oracle.kind));
  const uint64_t wall = now_nanos();

  // The writes in write order. The write set is emptied whatever the outcome.
  struct ClearWrites {
    StoreTransaction& t;
    ~ClearWrites() { t.clear_writes(); }
  } clear_writes{txn};
  size_t writes = 0;
  for (const auto& [key, entries] : txn.write_set_) writes += entries.size();
  std::vector<WriteSetEntry*> list;
  list.reserve(writes + 1);  // placed by number, slot 0 stays empty
  if (!place_by_seqno(txn.write_set_, writes, txn.write_seqno_, list)) {
    // Ordered through pointers: the entries stay where the write set holds
    // them, and ties keep the set's order.
    struct Ordered {
      uint32_t seqno;
      uint32_t at;
      WriteSetEntry* w;
    };
    std::vector<Ordered> ordered;
    ordered.reserve(writes);
    uint32_t at = 0;
    for (auto& [key, entries] : txn.write_set_)
      for (auto& w : entries) ordered.push_back({w.seqno, at++, &w});
    std::sort(ordered.begin(), ordered.end(),
              [](const Ordered& a, const Ordered& b) { return a.seqno != b.seqno ? a.seqno < b.seqno : a.at < b.at; });
    for (const Ordered& o : ordered) list.push_back(o.w);
  }
  for (WriteSetEntry* w : list)
    if (w->entry.ts == 0) w->entry.ts = wall;

  // The counter moves only when the index holds the commit, under the
  // index lock: a transaction beginning in between must not read at a
  // timestamp whose commit its snapshot lacks.
  auto spend_timestamp = [&] {
    std::unique_lock lock(index_lock);
    oracle.counter.store(commit_ts + 1);
  };

  std::vector<std::pair<uint64_t, uint64_t>> positions(list.size());  // (segment, offset)
  if (opts.persistent) {
    std::string& buf = commit_records;
    buf.clear();
    // Let go once a huge commit has passed, whatever the outcome.
    struct Trim {
      std::string& b;
      ~Trim() {
        if (b.capacity() > kKeptCommitRecords) std::string().swap(b);
      }
    } trim{buf};
    size_t bytes = 0;
    for (const WriteSetEntry* w : list) bytes += kRecordFixedSize + 4 + w->entry.key.size() + w->entry.value.size();
    buf.reserve(bytes);
    std::vector<size_t> value_at(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const StoreEntry& e = list[i]->entry;
      value_at[i] = append_record(buf, commit_ts, e.ts, e.metadata, e.key, e.value);
    }
    auto appended = clog->append(buf);
    if (!appended) {
      spend_timestamp();
      return fail(StoreError(appended.error()));
    }
    if (txn.sync_on_commit_)
      if (auto s = clog->sync(); !s) {
        spend_timestamp();
        return fail(StoreError(s.error()));
      }
    for (size_t i = 0; i < list.size(); ++i) positions[i] = {appended->segment_id, appended->offset + value_at[i]};
  }

  // Edited in place under the write lock, which keeps transactions from
  // beginning (copying the tree) meanwhile; running transactions hold their
  // own snapshots and go on. Nothing below fails once an edit is made: every
  // insert carries commit_ts, which the check above put at or past the tree's
  // version, so the version check cannot refuse one.
  std::unique_lock lock(index_lock);
  index.begin_batch();
  struct EndBatch {
    IndexTree& t;
    ~EndBatch() { t.end_batch(); }
  } end_batch{index};
  for (size_t i = 0; i < list.size(); ++i) {
    StoreEntry& e = list[i]->entry;
    const bool cleared = e.metadata && e.metadata->contains(EntryMetadata::kCleared);
    if (cleared || (e.metadata && e.metadata->is_deleted() && e.replace)) {
      index.remove(e.key, commit_ts);
      continue;
    }
    IndexValue v;
    v.metadata = e.metadata;
    if (opts.persistent) {
      v.logged = true;
      v.segment_id = positions[i].first;
      v.offset = positions[i].second;
      v.length = e.value.size();
      if (e.value.size() <= opts.max_value_threshold) {
        v.has_inline = true;
        v.value = std::move(e.value);
      }
    } else {
      v.value = std::move(e.value);
    }
    // The write set goes once the commit ends: its key can become the entry's.
    auto r = index.insert_taking_key(e.key, std::move(v), commit_ts, e.ts, true, e.replace);
    if (!r) {
      StoreError err = StoreError::index(r.error());
      // The records are in the log but not in the index: what this store
      // serves and what the next open replays would differ.
      if (opts.persistent) refused = err;
      oracle.counter.store(commit_ts + 1);
      return fail(err);
    }
  }
  oracle.counter.store(commit_ts + 1);
  lock.unlock();
  txn.closed_ = true;
  txn.committed_stamp_ = std::pair{commit_ts, wall};
  return {};
}

}  // namespace qlr::kv
