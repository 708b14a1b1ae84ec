// The store core: the state every transaction of an open store works on
// (options, logs, timestamp oracle, versioned index, value cache, commit
// lock), and the immutable index snapshots transactions read through.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv/aol.h"
#include "kv/error.h"
#include "kv/index.h"
#include "kv/options.h"
#include "kv/repair.h"

namespace qlr::kv {

class StoreTransaction;

struct Oracle {
  IsolationLevel kind = IsolationLevel::SnapshotIsolation;
  // The next commit timestamp; one above the newest published commit.
  std::atomic<uint64_t> counter{1};

  uint64_t read_ts() const { return counter.load() - 1; }
};

// Values read back from the log, keyed by their log position.
class ValueCache {
 public:
  explicit ValueCache(uint64_t capacity) : capacity_(capacity) {}
  void set_capacity(uint64_t capacity) { capacity_ = capacity; }
  std::optional<std::string> get(uint64_t segment_id, uint64_t offset);
  void insert(uint64_t segment_id, uint64_t offset, std::string value);
  size_t size();

 private:
  struct Pos {
    uint64_t segment_id, offset;
    bool operator==(const Pos&) const = default;
  };
  struct PosHash {
    size_t operator()(const Pos& p) const { return std::hash<uint64_t>()(p.segment_id * 0x9E3779B97F4A7C15ull ^ p.offset); }
  };
  std::mutex mu_;
  uint64_t capacity_;
  std::unordered_map<Pos, std::string, PosHash> map_;
  std::deque<Pos> order_;
};

class StoreCore;

// A tree read as of a timestamp, without holding it.
struct IndexView {
  const IndexTree& tree;
  uint64_t ts = 0;

  // The newest version with version <= ts, if live.
  const Version* get(std::string_view key) const;
  // The version of the newest change to a key, deletions and removals
  // included (0: none): a write must not silently override a concurrent
  // delete any more than a concurrent write.
  uint64_t last_change(std::string_view key) const {
    const IndexEntry* e = tree.find(key);
    if (!e) return 0;
    const Version* newest = e->by_version(ts);
    return newest && newest->version > e->removed_at ? newest->version : e->removed_at;
  }
};

struct IndexSnapshot {
  IndexTree tree;
  uint64_t ts = 0;

  // Reads the counter and the tree together under the index's read lock.
  static KvResult<IndexSnapshot> take(StoreCore& core);
  const Version* get(std::string_view key) const { return IndexView{tree, ts}.get(key); }
};

// Reads the values of one scan: keeps the segment it last read from, and
// hands out the mapped bytes themselves where the mapping holds them. A view
// it returns holds until the next read.
class ValueReader {
 public:
  ValueReader() = default;
  explicit ValueReader(StoreCore& core) : core_(&core) {}
  [[nodiscard]] bool attached() const { return core_ != nullptr; }
  // What StoreCore::resolve_value gives without the cache, by reference.
  // A value the index holds needs no call.
  KvResult<std::string_view> read(const IndexValue& value) {
    if (const std::string* held = in_index(value)) {
      in_place_ = true;
      return std::string_view(*held);
    }
    return read_logged(value, true);
  }
  // The value where the index itself holds it, or null.
  static const std::string* in_index(const IndexValue& value) {
    return !value.logged || value.has_inline ? &value.value : nullptr;
  }
  // As read(), but a logged value is copied from the file into this
  // reader's buffer even where the mapping holds it: point reads scattered
  // over the log land mostly on pages the mapping has not touched yet, and
  // faulting those in costs more than the copy.
  KvResult<std::string_view> read_unmapped(const IndexValue& value);
  // Where a logged value lies in the mapping this reader holds, or null.
  const char* peek(const IndexValue& value) const;
  // From now on, the reader keeps each segment it moves off, so that views
  // into its mapping outlive its next read; take_kept hands them over.
  void keep_segments() { keep_ = true; }
  [[nodiscard]] std::vector<std::shared_ptr<Segment>> take_kept() { return std::move(kept_); }
  // Whether the last view read() gave lies in the index or in a segment's
  // mapping (false: in this reader's buffer, good until its next read).
  [[nodiscard]] bool last_in_place() const { return in_place_; }
  [[nodiscard]] const std::shared_ptr<Segment>& segment() const { return segment_; }

 private:
  KvResult<std::string_view> read_logged(const IndexValue& value, bool mapped);
  StoreCore* core_ = nullptr;
  std::shared_ptr<Segment> segment_;
  std::string buf_;
  std::vector<std::shared_ptr<Segment>> kept_;
  bool keep_ = false;
  bool in_place_ = false;
};

class StoreCore {
 public:
  // Opens the store directory: manifest, repair-file and compaction
  // restore, commit log, replay (with repair of a damaged tail).
  static KvResult<std::shared_ptr<StoreCore>> open(Options opts);
  ~StoreCore();

  KvResult<void> close();
  // Range scans pass use_cache = false and read the log directly: one scan
  // would otherwise push every value it passes through the cache, evicting
  // what point reads reuse, and the log's mapped segments cost no more.
  KvResult<std::string> resolve_value(const IndexValue& value, bool use_cache = true);
  KvResult<void> commit_pipeline(StoreTransaction& txn);

  Options opts;
  std::unique_ptr<Aol> manifest;
  std::shared_mutex manifest_lock;
  std::shared_ptr<Aol> clog;
  Oracle oracle;
  std::shared_mutex index_lock;
  IndexTree index;
  ValueCache value_cache{0};
  std::mutex commit_lock;
  std::atomic<bool> closed{false};
  // What the open's repair removed, when it repaired.
  std::optional<RepairReport> repair;
  // Set when the log and the published index may disagree (an index
  // failure after the records were appended); later commits are refused.
  std::optional<StoreError> refused;  // guarded by commit_lock
  // The records of one commit before they reach the log, kept from one
  // commit to the next (guarded by commit_lock): a commit writes them onto
  // pages earlier commits already touched instead of fresh ones.
  std::string commit_records;
  static constexpr size_t kKeptCommitRecords = size_t{256} << 20;  // larger ones are let go

 private:
  StoreCore() = default;
  friend struct StoreOpener;
};

}  // namespace qlr::kv
