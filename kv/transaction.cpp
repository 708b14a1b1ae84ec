#include "kv/transaction.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace qlr::kv {

using K = StoreError::Kind;

namespace {

// A scan whose limit is at most this many pairs reads too few for its
// queue to pay off, and walks the tree alone.
constexpr uint64_t kQueuedScanLimit = 16;
constexpr uint32_t kQueueNear = 10;  // queued keys and values fetched this many ahead

// Inlined by force: the compiler counts a prefetch as no effect, so a
// function that only reads and prefetches looks like one without effects,
// and its calls were deleted (the key and value fetches never ran). At most the
// first four lines: past those a sequential read is the hardware's to fetch.
[[gnu::always_inline]] inline void prefetch_lines(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  const size_t end = n < 256 ? n : 256;
  for (size_t at = 0; at < end; at += 64) __builtin_prefetch(c + at);
}

// The lines of n bytes at p (which need not start a line): the first, the
// last and those 64 and 128 bytes on, enough for n <= 193.
[[gnu::always_inline]] inline void prefetch_object(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  __builtin_prefetch(c);
  __builtin_prefetch(c + 64);
  __builtin_prefetch(c + 128);
  __builtin_prefetch(c + n - 1);
}
// The first line of n bytes at p and, when they run into the next, that one.
// Empty values are common: no address before p is ever formed.
[[gnu::always_inline]] inline void prefetch_start(const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  __builtin_prefetch(c);
  if (n > 1) __builtin_prefetch(c + std::min<size_t>(n, 64) - 1);
}

}  // namespace

void WriteList::push_back(WriteSetEntry&& w) {
  if (empty()) {
    new (&one_) WriteSetEntry(std::move(w));
    has_one_ = true;
    return;
  }
  if (has_one_) {
    heap_.reserve(2);
    heap_.push_back(std::move(one_));
    drop_one();
  }
  heap_.push_back(std::move(w));
}

void WriteList::erase(size_t at) {
  if (has_one_) {
    assert(at == 0);
    drop_one();
  } else {
    heap_.erase(heap_.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

KvResult<StoreTransaction> StoreTransaction::create(std::shared_ptr<StoreCore> core, TransactionMode mode) {
  StoreTransaction t;
  uint64_t counter = core->oracle.counter.load();
  if (mode != TransactionMode::WriteOnly) {
    t.snapshot_ = QLR_TRY(IndexSnapshot::take(*core));
    t.read_ts_ = t.snapshot_->ts - 1;
  } else {
    t.read_ts_ = counter - 1;
  }
  t.isolation_ = core->opts.isolation_level;
  t.mode_ = mode;
  t.core_ = std::move(core);
  return t;
}

KvResult<void> StoreTransaction::write_checks(std::string_view key) const {
  if (mode_ == TransactionMode::ReadOnly) return fail(StoreError(K::TransactionReadOnly));
  if (closed_) return fail(StoreError(K::TransactionClosed));
  if (key.empty()) return fail(StoreError(K::EmptyKey));
  return {};
}

KvResult<void> StoreTransaction::read_checks(std::string_view key, bool point) const {
  if (closed_) return fail(StoreError(K::TransactionClosed));
  if (point && key.empty()) return fail(StoreError(K::EmptyKey));
  if (mode_ == TransactionMode::WriteOnly) return fail(StoreError(K::TransactionWriteOnly));
  return {};
}

KvResult<void> StoreTransaction::write(StoreEntry entry, bool append_always) {
  QLR_TRY_VOID(write_checks(entry.key));
  ++write_seqno_;
  auto it = write_entry(entry.key);
  WriteSetEntry w{read_ts_, std::move(entry), savepoints_, write_seqno_};
  // A versioned write is history at its own time: a later write of the key
  // adds to it rather than taking its place.
  if (!append_always && !it->second.empty() && it->second.back().savepoint_no == w.savepoint_no &&
      it->second.back().entry.ts == 0) {
    it->second.back() = std::move(w);
    return {};
  }
  it->second.push_back(std::move(w));
  if (savepoints_ > 0) savepoint_keys_.back().push_back(it->first);
  return {};
}

WriteSet::iterator StoreTransaction::write_entry(const std::string& key) {
  auto make = [&](auto at) {
    return write_set_.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
  };
  if (last_write_) {
    auto last = *last_write_;
    const int c = last->first.compare(key);
    if (c == 0) return last;
    if (c < 0) {
      auto next = std::next(last);
      const int d = next == write_set_.end() ? 1 : next->first.compare(key);
      if (d >= 0) {
        last_write_ = d == 0 ? next : make(next);
        return *last_write_;
      }
    }
  }
  auto it = write_set_.lower_bound(key);
  if (it == write_set_.end() || it->first != key) it = make(it);
  last_write_ = it;
  return it;
}

KvResult<void> StoreTransaction::set(std::string_view key, std::string_view value) {
  return write({std::string(key), std::string(value), std::nullopt, 0, !core_->opts.keep_versions}, false);
}

KvResult<void> StoreTransaction::replace(std::string_view key, std::string_view value) {
  return write({std::string(key), std::string(value), std::nullopt, 0, true}, false);
}

KvResult<void> StoreTransaction::set_at_ts(std::string_view key, std::string_view value, uint64_t ts) {
  return write({std::string(key), std::string(value), std::nullopt, ts, !core_->opts.keep_versions}, true);
}

KvResult<void> StoreTransaction::del(std::string_view key) {
  EntryMetadata m;
  m.insert(EntryMetadata::kDeleted);
  return write({std::string(key), {}, m, 0, !core_->opts.keep_versions}, false);
}

KvResult<void> StoreTransaction::clear(std::string_view key) {
  EntryMetadata m;
  m.insert(EntryMetadata::kCleared);
  return write({std::string(key), {}, m, 0, false}, false);
}

KvResult<void> StoreTransaction::set_savepoint() {
  if (mode_ == TransactionMode::ReadOnly) return fail(StoreError(K::TransactionReadOnly));
  if (closed_) return fail(StoreError(K::TransactionClosed));
  ++savepoints_;
  savepoint_keys_.emplace_back();
  return {};
}

KvResult<void> StoreTransaction::rollback_to_savepoint() {
  if (mode_ == TransactionMode::ReadOnly) return fail(StoreError(K::TransactionReadOnly));
  if (closed_) return fail(StoreError(K::TransactionClosed));
  if (savepoints_ == 0) return fail(StoreError(K::TransactionWithoutSavepoint));
  const uint32_t n = savepoints_;
  for (const std::string& key : savepoint_keys_.back()) {
    auto it = write_set_.find(key);
    if (it == write_set_.end()) continue;  // a repeated key, already gone
    it->second.erase_if([n](const WriteSetEntry& w) { return w.savepoint_no == n; });
    if (it->second.empty()) {
      last_write_.reset();
      write_set_.erase(it);
    }
  }
  savepoint_keys_.pop_back();
  if (serializable()) {
    std::erase_if(read_set_, [n](const ReadSetEntry& r) { return r.savepoint_no == n; });
    std::erase_if(read_ranges_, [n](const ReadRangeEntry& r) { return r.savepoint_no == n; });
  }
  savepoints_ = n - 1;
  return {};
}

KvResult<void> StoreTransaction::release_savepoint() {
  if (mode_ == TransactionMode::ReadOnly) return fail(StoreError(K::TransactionReadOnly));
  if (closed_) return fail(StoreError(K::TransactionClosed));
  if (savepoints_ == 0) return fail(StoreError(K::TransactionWithoutSavepoint));
  const uint32_t n = savepoints_;
  // Savepoint numbers never decrease along a key's list, so the released
  // level is its tail. Its first write replaces a write of the enclosing
  // level, as a second write within one level would, unless either of the
  // two is a versioned write (history is never replaced).
  std::vector<std::string> keys = std::move(savepoint_keys_.back());
  savepoint_keys_.pop_back();
  for (const std::string& key : keys) {
    auto found = write_set_.find(key);
    if (found == write_set_.end()) continue;
    WriteList& list = found->second;
    size_t first = list.size();
    while (first > 0 && list[first - 1].savepoint_no == n) --first;
    if (first == list.size()) continue;
    for (size_t i = first; i < list.size(); ++i) list[i].savepoint_no = n - 1;
    if (first > 0 && list[first - 1].savepoint_no == n - 1 && list[first].entry.ts == 0 &&
        list[first - 1].entry.ts == 0) {
      list.erase(first - 1);
    }
  }
  // What was appended at the released level now lies at the enclosing one.
  if (!savepoint_keys_.empty()) {
    auto& outer = savepoint_keys_.back();
    outer.insert(outer.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  }
  if (serializable()) {
    for (auto& r : read_set_)
      if (r.savepoint_no == n) r.savepoint_no = n - 1;
    for (auto& r : read_ranges_)
      if (r.savepoint_no == n) r.savepoint_no = n - 1;
  }
  savepoints_ = n - 1;
  return {};
}

void StoreTransaction::rollback() {
  closed_ = true;
  clear_writes();
  read_set_.clear();
  snapshot_.reset();
  savepoint_keys_.clear();
  savepoints_ = 0;
}

std::optional<std::pair<std::optional<std::string>, uint64_t>> StoreTransaction::latest_write(
    std::string_view key) const {
  auto it = write_set_.find(key);
  if (it == write_set_.end() || it->second.empty()) return std::nullopt;
  const StoreEntry& e = it->second.back().entry;
  std::optional<std::string> value;
  if (!is_deleted_or_cleared(e.metadata)) value = e.value;
  return std::pair{std::move(value), e.ts};
}

KvResult<std::optional<std::string>> StoreTransaction::get(std::string_view key) {
  QLR_TRY_VOID(read_checks(key, true));
  if (auto w = latest_write(key)) return std::move(w->first);
  const bool record = serializable() && mode_ != TransactionMode::ReadOnly;
  const Version* v = snapshot_ ? snapshot_->get(key) : nullptr;
  if (record) read_set_.push_back({std::string(key), v ? v->version : 0, savepoints_});
  if (!v) return std::optional<std::string>();
  return std::optional<std::string>(QLR_TRY(core_->resolve_value(v->value)));
}

KvResult<bool> StoreTransaction::get_view(std::string_view key, const std::function<void(std::string_view)>& fn) {
  QLR_TRY_VOID(read_checks(key, true));
  if (auto w = latest_write(key)) {
    if (!w->first) return false;
    fn(*w->first);
    return true;
  }
  const bool record = serializable() && mode_ != TransactionMode::ReadOnly;
  const Version* v = snapshot_ ? snapshot_->get(key) : nullptr;
  if (record) read_set_.push_back({std::string(key), v ? v->version : 0, savepoints_});
  if (!v) return false;
  if (const std::string* held = ValueReader::in_index(v->value)) {
    fn(*held);
    return true;
  }
  if (!views_.attached()) views_ = ValueReader(*core_);
  if (auto view = views_.read_unmapped(v->value)) {
    fn(*view);
    return true;
  }
  // A log the reader cannot map or read answers as get() does, error included.
  auto copied = QLR_TRY(core_->resolve_value(v->value));
  fn(copied);
  return true;
}

KvResult<std::optional<std::string>> StoreTransaction::get_at_ts(std::string_view key, uint64_t t) {
  QLR_TRY_VOID(read_checks(key, true));
  auto w = latest_write(key);
  if (w && w->second > t) w.reset();
  const Version* s = nullptr;
  if (snapshot_ && !snapshot_->tree.empty())
    if (const IndexEntry* e = snapshot_->tree.find(key)) {
      s = e->by_ts(t);
      if (s && !s->value.live()) s = nullptr;
    }
  if (!s) return w ? std::move(w->first) : std::optional<std::string>();
  // A pending write stamped exactly at the committed version's ts cannot
  // overwrite history; the committed value answers.
  if (w && s->ts < w->second) return std::move(w->first);
  return std::optional<std::string>(QLR_TRY(core_->resolve_value(s->value)));
}

ScanIterator StoreTransaction::make_scan(std::string_view start, std::string_view end, std::optional<uint64_t> ts,
                                         std::optional<uint64_t> limit, bool keys_only, bool record) {
  ScanIterator it;
  it.txn_ = this;
  it.values_ = ValueReader(*core_);
  it.at_ts_ = ts;
  it.limit_ = limit;
  it.keys_only_ = keys_only;
  it.record_reads_ = record;
  if (start < end) {
    it.w_ = write_set_.lower_bound(start);
    it.w_end_ = write_set_.lower_bound(end);
    if (snapshot_) {
      it.snap_ = snapshot_->tree.range(start, end);
      it.has_snapshot_ = true;
      if (!keys_only && (!limit || *limit > kQueuedScanLimit)) it.start_queue();
    }
  } else {
    it.w_ = it.w_end_ = write_set_.end();
  }
  return it;
}

KvResult<KeyScanIterator> StoreTransaction::keys(std::string_view start, std::string_view end,
                                                 std::optional<uint64_t> limit) {
  QLR_TRY_VOID(read_checks(start, false));
  KeyScanIterator k;
  k.inner_ = make_scan(start, end, std::nullopt, limit, true, false);
  return k;
}

KvResult<KeyScanIterator> StoreTransaction::keys_at_ts(std::string_view start, std::string_view end, uint64_t ts,
                                                       std::optional<uint64_t> limit) {
  QLR_TRY_VOID(read_checks(start, false));
  KeyScanIterator k;
  k.inner_ = make_scan(start, end, ts, limit, true, false);
  return k;
}

KvResult<ScanIterator> StoreTransaction::scan(std::string_view start, std::string_view end,
                                              std::optional<uint64_t> limit) {
  QLR_TRY_VOID(read_checks(start, false));
  if (serializable())
    read_ranges_.push_back({{Bound::Kind::Included, std::string(start)}, {Bound::Kind::Excluded, std::string(end)},
                            savepoints_});
  return make_scan(start, end, std::nullopt, limit, false, serializable());
}

KvResult<ScanIterator> StoreTransaction::scan_at_ts(std::string_view start, std::string_view end, uint64_t ts,
                                                    std::optional<uint64_t> limit) {
  QLR_TRY_VOID(read_checks(start, false));
  return make_scan(start, end, ts, limit, false, false);
}

KvResult<VersionScanIterator> StoreTransaction::scan_all_versions(std::string_view start, std::string_view end,
                                                                  std::optional<uint64_t> limit) {
  QLR_TRY_VOID(read_checks(start, false));
  VersionScanIterator it;
  it.txn_ = this;
  it.limit_ = limit;
  if (snapshot_ && start < end) {
    it.cur_ = snapshot_->tree.range(start, end);
    it.has_snapshot_ = true;
  }
  return it;
}

KvResult<void> StoreTransaction::commit() { return core_->commit_pipeline(*this); }

KvResult<bool> StoreTransaction::changed_since_read(const std::vector<std::string_view>& keys) const {
  auto snap = QLR_TRY(IndexSnapshot::take(*core_));
  const IndexView view{snap.tree, snap.ts};
  for (std::string_view key : keys)
    if (view.last_change(key) > read_ts_) return true;
  return false;
}

inline const Version* ScanIterator::pick(const IndexEntry& e) const {
  const Version* v = at_ts_ ? e.by_ts(*at_ts_) : e.newest();
  return v && v->value.live() ? v : nullptr;
}


void ScanIterator::start_queue() {
  static_assert(kQueue / 2 > kQueueNear && (kQueue & (kQueue - 1)) == 0);
  queueing_ = true;
  fill_queue();
}

// The start of an entry's key and of its value, whether the value lies in
// the entry's own string or in the log's mapping.
[[gnu::always_inline]] inline void ScanIterator::fetch_queued(const IndexEntry& e) {
  prefetch_start(e.key.data(), e.key.size());
  const Version* v = e.newest();
  if (!v) return;
  if (const std::string* held = ValueReader::in_index(v->value)) {
    prefetch_start(held->data(), held->size());
  } else if (const char* p = values_.peek(v->value)) {
    prefetch_lines(p, v->value.length);
  }
}

// Fills the queue's free slots from snap_, taking each leaf's run of
// entries in one pass. A queued entry's lines are asked for now; its key's
// and value's once it is read kQueueNear entries ahead, when the entry
// itself has come in.
void ScanIterator::fill_queue() {
  static_assert(sizeof(IndexEntry) <= 193);
  while (queued_ < kQueue && snap_.valid()) {
    const uint32_t tail = (queue_at_ + queued_) & (kQueue - 1);
    const uint32_t got = snap_.take(queue_ + tail, std::min(kQueue - queued_, kQueue - tail));
    for (uint32_t k = 0; k < got; ++k) prefetch_object(queue_[tail + k], sizeof(IndexEntry));
    queued_ += got;
  }
}

// The queue's step, inlined by force into the lent runs' loop, where it is
// most of the work a pair.
[[gnu::always_inline]] inline void ScanIterator::step_queued() {
  queue_at_ = (queue_at_ + 1) & (kQueue - 1);
  --queued_;
  if (queued_ <= kQueue / 2 && snap_.valid()) fill_queue();
  if (queued_ > kQueueNear) fetch_queued(*queue_[(queue_at_ + kQueueNear) & (kQueue - 1)]);
}

// Moves the scan on by one entry: the queue, or snap_ itself.
void ScanIterator::step() {
  if (queueing_) step_queued();
  else snap_.next();
}

// The next pair to emit(key, value, ts); false, emit not called, at the
// end. from_write_ tells where the pair came from.
template <class Emit>
bool ScanIterator::advance(const Emit& emit) {
  for (;;) {
    if (limit_ && count_ >= *limit_) return false;
    const Version* sv = nullptr;
    const IndexEntry* se = nullptr;
    while (has_snapshot_ && (se = entry()) && !(sv = pick(*se))) step();
    const bool snap_has = has_snapshot_ && se;
    const bool write_has = w_ != w_end_;
    if (!snap_has && !write_has) return false;
    bool take_write = write_has;
    if (write_has && snap_has) {
      int c = std::string_view(w_->first).compare(se->key);
      if (c > 0) take_write = false;
      else if (c == 0) step();  // the pending write shadows the snapshot
    }
    from_write_ = take_write;
    if (take_write) {
      const StoreEntry& e = w_->second.back().entry;
      const std::string_view key = w_->first;
      ++w_;
      if (is_deleted_or_cleared(e.metadata)) continue;
      ++count_;
      emit(key, KvResult<std::string_view>(keys_only_ ? std::string_view() : std::string_view(e.value)), e.ts);
      return true;
    }
    const IndexEntry& e = *se;
    if (record_reads_) txn_->read_set_.push_back({e.key, sv->version, txn_->savepoints_});
    KvResult<std::string_view> value = keys_only_ ? KvResult<std::string_view>(std::string_view()) : values_.read(sv->value);
    step();
    ++count_;
    emit(std::string_view(e.key), std::move(value), sv->ts);
    return true;
  }
}

std::optional<ScanRef> ScanIterator::next_ref() {
  std::optional<ScanRef> out;
  advance([&](std::string_view key, KvResult<std::string_view>&& value, uint64_t ts) {
    out.emplace(ScanRef{key, std::move(value), ts});
  });
  return out;
}

void ScanIterator::start_lending() {
  if (lending_) return;
  lending_ = true;
  values_.keep_segments();
}

std::optional<ScanRef> ScanIterator::next_lent(bool& lasting) {
  start_lending();
  auto r = next_ref();
  lasting = r && lasting_view();
  return r;
}

KvResult<void> ScanIterator::lend_rest(PairSink& sink) {
  start_lending();
  KvResult<void> result;
  const auto give = [&](std::string_view key, KvResult<std::string_view>&& value, uint64_t) {
    if (!value) {
      result = fail(std::move(value).error());
    } else if (lasting_view()) {
      sink.lend(key, *value);
    } else {
      sink.copy(key, *value);
    }
  };
  if (queueing_) {
    // Pending writes ahead go through the merge; past the last one the
    // queue is all there is to read.
    while (w_ != w_end_)
      if (!advance(give) || !result) return result;
    return lend_queued(sink);
  }
  while (result && advance(give)) {
  }
  return result;
}

// What advance() and give would do over the queued snapshot entries alone
// (no pending write left to merge), with no merge checks a pair and the
// lasting pairs handed on a run at a time.
KvResult<void> ScanIterator::lend_queued(PairSink& sink) {
  from_write_ = false;
  LentPair run[kQueue];
  uint32_t held = 0;
  const auto hand_on = [&] {
    if (held != 0) sink.lend_run({run, held});
    held = 0;
  };
  const uint64_t limit = limit_.value_or(UINT64_MAX);
  while (queued_ != 0 && count_ < limit) {
    const IndexEntry& e = *queue_[queue_at_];
    const Version* v = pick(e);
    if (!v) {
      step_queued();
      continue;
    }
    if (record_reads_) txn_->read_set_.push_back({e.key, v->version, txn_->savepoints_});
    std::string_view value;
    bool lasting = true;
    if (const std::string* in_index = ValueReader::in_index(v->value)) {
      value = *in_index;  // no read to fail
      step_queued();
    } else {
      KvResult<std::string_view> read = values_.read(v->value);
      step_queued();
      if (!read) {
        ++count_;
        hand_on();
        return fail(std::move(read).error());
      }
      value = *read;
      lasting = values_.last_in_place();
    }
    ++count_;
    if (lasting) {
      run[held++] = {e.key, value};
      if (held == kQueue) hand_on();
    } else {
      hand_on();
      sink.copy(e.key, value);
    }
  }
  hand_on();
  return {};
}

void ScanIterator::hold(ScanHold& out) {
  if (txn_ && txn_->snapshot_) out.tree = txn_->snapshot_->tree;
  for (auto& s : values_.take_kept()) out.segments.push_back(std::move(s));
  if (values_.segment()) out.segments.push_back(values_.segment());
}

std::optional<ScanItem> ScanIterator::next() {
  auto r = next_ref();
  if (!r) return std::nullopt;
  ScanItem item{std::string(r->key), std::string(), r->ts};
  if (!r->value) item.value = fail(r->value.error());
  else item.value = std::string(*r->value);
  return item;
}

std::optional<std::string> KeyScanIterator::next() {
  auto item = inner_.next_ref();
  if (!item) return std::nullopt;
  return std::string(item->key);
}

std::optional<std::string_view> KeyScanIterator::next_ref() {
  auto item = inner_.next_ref();
  if (!item) return std::nullopt;
  return item->key;
}

std::optional<KvResult<VersionedItem>> VersionScanIterator::next() {
  for (;;) {
    if (!has_snapshot_ || !cur_.valid()) return std::nullopt;
    const IndexEntry& e = cur_.entry();
    if (version_pos_ >= e.versions.size()) {
      cur_.next();
      version_pos_ = 0;
      started_key_ = false;
      continue;
    }
    if (!started_key_) {
      ++keys_;
      if (limit_ && keys_ > *limit_) {
        has_snapshot_ = false;
        return std::nullopt;
      }
      started_key_ = true;
    }
    const Version& v = e.versions[version_pos_++];
    VersionedItem item{e.key, {}, v.ts, v.value.metadata && v.value.metadata->is_deleted()};
    if (v.value.live()) {
      auto value = txn_->core_->resolve_value(v.value);
      if (!value) return KvResult<VersionedItem>(fail(value.error()));
      item.value = std::move(*value);
    }
    return KvResult<VersionedItem>(std::move(item));
  }
}

}  // namespace qlr::kv
