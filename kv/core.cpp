/*
 * Reads values and index versions for transactions. An IndexSnapshot pairs a copy of the tree with
 * a timestamp, IndexView picks the version visible at that timestamp, and its value then comes
 * from the index itself, the cache or the commit log. StoreCore::resolve_value returns an owned
 * string and can use the cache, while ValueReader returns views and keeps its current segment
 * between reads.
 */
#include "kv/core.h"
#include "kv/console.h"

#include <cstdio>

namespace qlr::kv {

std::optional<std::string> ValueCache::get(uint64_t segment_id, uint64_t offset) {
  std::lock_guard lock(mu_);
  auto it = map_.find({segment_id, offset});
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// Evicts in insertion order; a get does not renew an entry. With capacity 2, inserting A and B,
// reading A and inserting C drops A. Capacity 0 turns storing off.
void ValueCache::insert(uint64_t segment_id, uint64_t offset, std::string value) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mu_);
  Pos p{segment_id, offset};
  auto [it, added] = map_.insert_or_assign(p, std::move(value));
  // A replaced value keeps its place in order_, so each position is queued once and map_ and
  // order_ stay the same size.
  if (!added) return;
  order_.push_back(p);
  while (map_.size() > capacity_) {
    map_.erase(order_.front());
    order_.pop_front();
  }
}

size_t ValueCache::size() {
  std::lock_guard lock(mu_);
  return map_.size();
}

KvResult<IndexSnapshot> IndexSnapshot::take(StoreCore& core) {
  std::shared_lock lock(core.index_lock);
  uint64_t c = core.oracle.counter.load();
  // A counter below the tree's version would give a snapshot that misses changes already in its
  // tree.
  if (c < core.index.version())
    return fail(StoreError::with_numbers(StoreError::Kind::SnapshotVersionIsOld, c, core.index.version()));
  return IndexSnapshot{core.index, c};
}

const Version* IndexView::get(std::string_view key) const {
  const IndexEntry* e = tree.find(key);
  if (!e) return nullptr;
  // A timestamp of 0 means the newest state of the tree.
  const Version* v = e->by_version(ts == 0 ? tree.version() : ts);
  if (!v || !v->value.live()) return nullptr;
  return v;
}

KvResult<std::string> StoreCore::resolve_value(const IndexValue& v, bool use_cache) {
  if (const std::string* held = ValueReader::in_index(v)) return *held;
  if (use_cache)
    if (auto hit = value_cache.get(v.segment_id, v.offset)) return std::move(*hit);
  std::string buf(v.length, '\0');
  size_t done = 0;
  // Reads may be short: for 100 bytes at offset 40, a first read of 60 is followed by one of 40 at
  // offset 100. A read of 0 bytes means the log ends inside the value.
  while (done < buf.size()) {
    auto n = clog->read_at(buf.data() + done, buf.size() - done, v.segment_id, v.offset + done);
    if (!n) return fail(StoreError(n.error()));
    if (*n == 0) return fail(StoreError(LogError(LogError::Kind::Eof)));
    done += *n;
  }
  if (use_cache) value_cache.insert(v.segment_id, v.offset, buf);
  return buf;
}

KvResult<std::string_view> ValueReader::read_unmapped(const IndexValue& v) { return read_logged(v, false); }

KvResult<std::string_view> ValueReader::read_logged(const IndexValue& v, bool mapped) {
  in_place_ = true;
  if (const std::string* held = in_index(v)) return std::string_view(*held);
  if (v.length == 0) return std::string_view();
  in_place_ = false;
  Aol& log = *core_->clog;
  if (auto r = log.check_readable(); !r) return fail(StoreError(r.error()));
  const uint64_t end = v.offset + v.length;
  // The held segment is reused only for the same id and while grown_past_open reports nothing up
  // to the value's end.
  if (!segment_ || segment_->id() != v.segment_id || segment_->grown_past_open(end) > 0) {
    auto seg = log.reader(v.segment_id, end);
    if (!seg) return fail(StoreError(seg.error()));
    // Kept segments preserve views into their mapping, not views into buf_, which the next copied
    // read overwrites.
    if (keep_ && segment_) kept_.push_back(std::move(segment_));
    segment_ = std::move(*seg);
  }
  if (mapped)
    if (const char* p = segment_->mapped(v.offset, v.length)) {
      in_place_ = true;
      return std::string_view(p, v.length);
    }
  buf_.resize(v.length);
  size_t done = 0;
  while (done < buf_.size()) {
    auto n = mapped ? segment_->read_at(buf_.data() + done, buf_.size() - done, v.offset + done)
                    : segment_->read_file_at(buf_.data() + done, buf_.size() - done, v.offset + done);
    if (!n) return fail(StoreError(n.error()));
    if (*n == 0) return fail(StoreError(LogError(LogError::Kind::Eof)));
    done += *n;
  }
  return std::string_view(buf_);
}

const char* ValueReader::peek(const IndexValue& v) const {
  if (in_index(v) || !segment_ || segment_->id() != v.segment_id) return nullptr;
  return segment_->mapped(v.offset, v.length);
}

KvResult<void> StoreCore::close() {
  if (closed) return {};
  if (clog)
    if (auto r = clog->close(); !r) return fail(StoreError(r.error()));
  if (manifest) {
    std::unique_lock lock(manifest_lock);
    if (auto r = manifest->close(); !r) return fail(StoreError(r.error()));
  }
  // Set last, so after a failed close a later call, such as the destructor's, tries again.
  closed = true;
  return {};
}

StoreCore::~StoreCore() {
  if (auto r = close(); !r) console_line(ConsoleStream::Err, "Error closing store core: " + r.error().display());
}

}  // namespace qlr::kv
