// Store transactions: an immutable index snapshot taken at begin, a write
// set buffered until commit, read recording for serializable isolation,
// nested savepoints, and the reads and scans that merge pending writes with
// the snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/core.h"
#include "kv/error.h"
#include "kv/index.h"
#include "kv/options.h"

namespace qlr::kv {

enum class TransactionMode : uint8_t { ReadWrite = 0, ReadOnly = 1, WriteOnly = 2 };

struct StoreEntry {
  std::string key;
  std::string value;
  std::optional<EntryMetadata> metadata;
  uint64_t ts = 0;  // 0: the commit stamps its own wall-clock time
  bool replace = false;
};

struct WriteSetEntry {
  uint64_t read_ts = 0;
  StoreEntry entry;
  uint32_t savepoint_no = 0;
  uint32_t seqno = 0;
};

// The writes of one key in a transaction, in write order. Most keys are
// written once: that write lies in the list itself, so a new key costs no allocation of its own; a second write moves
// them all to the heap. Contiguous either way, so positions are pointers.
class WriteList {
 public:
  WriteList() {}
  WriteList(const WriteList&) = delete;
  WriteList& operator=(const WriteList&) = delete;
  ~WriteList() { drop_one(); }

  size_t size() const { return has_one_ ? 1 : heap_.size(); }
  bool empty() const { return !has_one_ && heap_.empty(); }
  WriteSetEntry* begin() { return has_one_ ? &one_ : heap_.data(); }
  WriteSetEntry* end() { return begin() + size(); }
  const WriteSetEntry* begin() const { return has_one_ ? &one_ : heap_.data(); }
  const WriteSetEntry* end() const { return begin() + size(); }
  WriteSetEntry& back() { return end()[-1]; }
  const WriteSetEntry& back() const { return end()[-1]; }
  WriteSetEntry& operator[](size_t i) { return begin()[i]; }
  const WriteSetEntry& operator[](size_t i) const { return begin()[i]; }
  void push_back(WriteSetEntry&& w);
  void erase(size_t at);
  template <class Pred>
  void erase_if(Pred pred) {
    if (!has_one_) {
      std::erase_if(heap_, pred);
    } else if (pred(one_)) {
      drop_one();
    }
  }

 private:
  void drop_one() {
    if (has_one_) one_.~WriteSetEntry();
    has_one_ = false;
  }
  // The list's own fields come first, so that making an empty list writes
  // only the cache line after the key; the lone write follows them.
  std::vector<WriteSetEntry> heap_;
  bool has_one_ = false;
  union {
    WriteSetEntry one_;  // the only write, while has_one_
  };
};

using WriteSet = std::map<std::string, WriteList, std::less<>>;

struct ReadSetEntry {
  std::string key;
  uint64_t version = 0;  // 0: the key was absent
  uint32_t savepoint_no = 0;
};

struct Bound {
  enum class Kind : uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string key;
};

struct ReadRangeEntry {
  Bound start;
  Bound end;
  uint32_t savepoint_no = 0;
};

struct ScanItem {
  std::string key;
  KvResult<std::string> value;
  uint64_t ts = 0;
};

// A scanned pair by reference: the views hold until the iterator moves on.
struct ScanRef {
  std::string_view key;
  KvResult<std::string_view> value;
  uint64_t ts = 0;
};

struct VersionedItem {
  std::string key;
  std::string value;
  uint64_t ts = 0;
  bool deleted = false;
};

class StoreTransaction;

struct LentPair {
  std::string_view key, value;
};

// Takes a scan's pairs in order: lend() those whose views stay good as long
// as the scan's ScanHold lives, copy() those good only for the call.
// lend_run() takes a run of lasting pairs at once, as lend() would each.
class PairSink {
 public:
  virtual void lend(std::string_view key, std::string_view value) = 0;
  virtual void copy(std::string_view key, std::string_view value) = 0;
  virtual void lend_run(std::span<const LentPair> run) = 0;

 protected:
  ~PairSink() = default;
};

// What keeps the pairs a scan lent in place alive after it moves on: the
// snapshot tree their keys and index-held values lie in, and the log
// segments whose mappings hold the other values.
struct ScanHold {
  IndexTree tree;
  std::vector<std::shared_ptr<Segment>> segments;
};

// Merges the transaction's pending writes in [start, end) with the snapshot
// (newest version per key, or the version by timestamp for *_at_ts). Pending
// writes win on equal keys; deletions are skipped without counting. Both
// sources are strictly ascending, so no key is returned twice.
class ScanIterator {
 public:
  std::optional<ScanItem> next();
  // The same item without copying its key or value.
  std::optional<ScanRef> next_ref();
  // next_ref(), telling in `lasting` whether the views stay good after the
  // next step as long as a ScanHold filled by hold() lives: a snapshot pair
  // whose value lies in the index or in a log mapping. A pending write, or
  // a value read into the reader's buffer, lasts until the next step only.
  std::optional<ScanRef> next_lent(bool& lasting);
  // Moves what keeps the lasting views alive into `out`; call once the
  // last pair wanted has been read.
  void hold(ScanHold& out);
  // The pairs next_lent would give from here on, into `sink` in one pass,
  // lasting ones lent; the first value that cannot be read ends the pass
  // with its error (the pairs before it given). Once no pending write is
  // left ahead, the queued entries are read in a loop of their own and the
  // lasting pairs handed on in runs.
  KvResult<void> lend_rest(PairSink& sink);

 private:
  friend class StoreTransaction;
  using WriteIt = WriteSet::const_iterator;
  StoreTransaction* txn_ = nullptr;
  WriteIt w_, w_end_;
  IndexTree::Cursor snap_;
  std::optional<uint64_t> at_ts_;
  std::optional<uint64_t> limit_;
  uint64_t count_ = 0;
  bool keys_only_ = false;
  bool record_reads_ = false;
  bool has_snapshot_ = false;
  ValueReader values_;
  bool lending_ = false;
  bool from_write_ = false;  // the last item came from the write set
  // A value scan's snap_ walks up to kQueue entries ahead of where it
  // reads, and the entries it passed wait here, the scan's own first:
  // queue_[queue_at_], queued_ of them. Entries and their values lie
  // scattered in memory and in the log; fetching each entry when queued and
  // its key and value a few entries ahead overlaps the waits. The queue is
  // filled a leaf's run at a time once half empty.
  static constexpr uint32_t kQueue = 32;
  const IndexEntry* queue_[kQueue];
  uint32_t queue_at_ = 0;
  uint32_t queued_ = 0;
  bool queueing_ = false;
  // The snapshot entry the scan stands at, or null past the last.
  const IndexEntry* entry() const {
    if (queueing_) return queued_ != 0 ? queue_[queue_at_] : nullptr;
    return snap_.valid() ? &snap_.entry() : nullptr;
  }
  const Version* pick(const IndexEntry& e) const;
  void start_queue();
  void fetch_queued(const IndexEntry& e);
  void fill_queue();
  void step_queued();
  void step();
  template <class Emit>
  bool advance(const Emit& emit);
  KvResult<void> lend_queued(PairSink& sink);
  void start_lending();
  // Whether the pair just read stays good while a ScanHold lives.
  bool lasting_view() const { return !from_write_ && (keys_only_ || values_.last_in_place()); }
};

class KeyScanIterator {
 public:
  std::optional<std::string> next();
  std::optional<std::string_view> next_ref();

 private:
  friend class StoreTransaction;
  ScanIterator inner_;
};

// Every version of every key in the range from the snapshot alone; the
// limit counts distinct keys.
class VersionScanIterator {
 public:
  std::optional<KvResult<VersionedItem>> next();

 private:
  friend class StoreTransaction;
  StoreTransaction* txn_ = nullptr;
  IndexTree::Cursor cur_;
  bool has_snapshot_ = false;
  std::optional<uint64_t> limit_;
  uint64_t keys_ = 0;
  size_t version_pos_ = 0;
  bool started_key_ = false;
};

class StoreTransaction {
 public:
  static KvResult<StoreTransaction> create(std::shared_ptr<StoreCore> core, TransactionMode mode);

  StoreTransaction(StoreTransaction&&) noexcept = default;
  StoreTransaction& operator=(StoreTransaction&&) noexcept = default;

  KvResult<void> set(std::string_view key, std::string_view value);
  KvResult<void> replace(std::string_view key, std::string_view value);
  KvResult<void> set_at_ts(std::string_view key, std::string_view value, uint64_t ts);
  KvResult<void> del(std::string_view key);  // soft delete (Deleted mark)
  KvResult<void> clear(std::string_view key);  // hard delete (Cleared mark)
  KvResult<void> set_savepoint();
  KvResult<void> rollback_to_savepoint();
  // Closes the last savepoint keeping its writes: they belong to the
  // enclosing savepoint from now on, so that its rollback undoes them too.
  KvResult<void> release_savepoint();
  void rollback();
  // The pending write of a key: (value or none for a deletion, entry ts).
  std::optional<std::pair<std::optional<std::string>, uint64_t>> latest_write(std::string_view key) const;

  KvResult<std::optional<std::string>> get(std::string_view key);
  KvResult<std::optional<std::string>> get_at_ts(std::string_view key, uint64_t ts);
  // get() that hands the value to `fn` instead of returning a copy: the
  // view lasts for the call (a buffer the transaction reuses, or the value
  // where the index holds it). False, `fn` not called, when there is no
  // value; the same errors as get().
  KvResult<bool> get_view(std::string_view key, const std::function<void(std::string_view)>& fn);
  KvResult<KeyScanIterator> keys(std::string_view start, std::string_view end, std::optional<uint64_t> limit = {});
  KvResult<KeyScanIterator> keys_at_ts(std::string_view start, std::string_view end, uint64_t ts,
                                       std::optional<uint64_t> limit = {});
  KvResult<ScanIterator> scan(std::string_view start, std::string_view end, std::optional<uint64_t> limit = {});
  KvResult<ScanIterator> scan_at_ts(std::string_view start, std::string_view end, uint64_t ts,
                                    std::optional<uint64_t> limit = {});
  KvResult<VersionScanIterator> scan_all_versions(std::string_view start, std::string_view end,
                                                  std::optional<uint64_t> limit = {});

  // Conflict checks, one log append (and a flush when sync_on_commit is
  // set), then publication in the index. An empty write set commits
  // without taking a timestamp and leaves the transaction open.
  KvResult<void> commit();
  // Whether a transaction that committed after this one's snapshot changed
  // one of `keys` (deletions included), as the commit's conflict check
  // finds it; it may be asked once the commit has failed.
  KvResult<bool> changed_since_read(const std::vector<std::string_view>& keys) const;

  void set_sync_on_commit(bool on) { sync_on_commit_ = on; }
  bool closed() const { return closed_; }
  TransactionMode mode() const { return mode_; }
  uint64_t read_ts() const { return read_ts_; }
  uint32_t savepoints() const { return savepoints_; }
  uint32_t write_seqno() const { return write_seqno_; }
  bool has_snapshot() const { return snapshot_.has_value(); }
  const std::optional<std::pair<uint64_t, uint64_t>>& committed_stamp() const { return committed_stamp_; }
  const WriteSet& write_set() const { return write_set_; }
  const std::vector<ReadSetEntry>& read_set() const { return read_set_; }
  const std::vector<ReadRangeEntry>& read_ranges() const { return read_ranges_; }

 private:
  StoreTransaction() = default;
  friend class StoreCore;
  friend class ScanIterator;
  friend class VersionScanIterator;

  KvResult<void> write_checks(std::string_view key) const;
  KvResult<void> read_checks(std::string_view key, bool point) const;
  KvResult<void> write(StoreEntry entry, bool append_always);
  // The write set's entry of `key`, made empty when there is none.
  WriteSet::iterator write_entry(const std::string& key);
  void clear_writes() {
    write_set_.clear();
    last_write_.reset();
  }
  bool serializable() const { return isolation_ == IsolationLevel::SerializableSnapshotIsolation; }
  ScanIterator make_scan(std::string_view start, std::string_view end, std::optional<uint64_t> ts,
                         std::optional<uint64_t> limit, bool keys_only, bool record);

  std::optional<IndexSnapshot> snapshot_;
  std::optional<std::pair<uint64_t, uint64_t>> committed_stamp_;
  std::vector<ReadSetEntry> read_set_;
  std::vector<ReadRangeEntry> read_ranges_;
  std::shared_ptr<StoreCore> core_;
  ValueReader views_;  // get_view's reader: keeps the segment it last read
  uint64_t read_ts_ = 0;
  WriteSet write_set_;
  // The entry the last write landed on, while it is in the set: a write
  // whose key sorts right after it (index writes come in ascending runs) is
  // placed without a search from the root. Dropped whenever entries leave.
  std::optional<WriteSet::iterator> last_write_;
  // Per open savepoint, the keys whose lists gained an element at its
  // level (a key may repeat): a rollback or release visits only those,
  // not the whole write set.
  std::vector<std::vector<std::string>> savepoint_keys_;
  uint32_t savepoints_ = 0;
  uint32_t write_seqno_ = 0;
  IsolationLevel isolation_ = IsolationLevel::SnapshotIsolation;
  bool sync_on_commit_ = false;
  bool closed_ = false;
  TransactionMode mode_ = TransactionMode::ReadWrite;
};

}  // namespace qlr::kv
