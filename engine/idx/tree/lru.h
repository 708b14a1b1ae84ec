// A size-bounded cache of shared tree nodes, split into shards with a lock
// each. Recency is approximate: a hit moves an entry one slot towards the
// front, a new entry lands one slot above the back, and a full cache evicts
// the back of the shard it inserts into. Fullness is judged on the sum of
// all shards, read without locks, so the total may pass the capacity by a
// few entries under racing inserts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qlr::engine::idx::tree {

// min(capacity, processors * 4 / 3), at least 1.
[[nodiscard]] size_t lru_shard_count(size_t capacity, size_t processors);

template <class V>
class LruShard {
 public:
  std::optional<V> get(uint64_t key) {
    auto it = positions_.find(key);
    if (it == positions_.end()) return std::nullopt;
    size_t p = it->second;
    V v = slots_[p]->second;
    if (p > 0) promote(key, p);
    return v;
  }

  // Returns the live-entry count.
  size_t insert(uint64_t key, V value, bool full) {
    auto it = positions_.find(key);
    if (it != positions_.end()) {
      slots_[it->second]->second = std::move(value);
      return positions_.size();
    }
    if (full) {
      while (!slots_.empty()) {
        auto back = std::move(slots_.back());
        slots_.pop_back();
        if (back) {
          positions_.erase(back->first);
          break;
        }
      }
    }
    slots_.emplace_back(std::in_place, key, std::move(value));
    size_t i = slots_.size() - 1;
    positions_[key] = i;
    if (i > 0) promote(key, i);
    return positions_.size();
  }

  size_t remove(uint64_t key) {
    auto it = positions_.find(key);
    if (it == positions_.end()) return positions_.size();
    size_t p = it->second;
    positions_.erase(it);
    if (p + 1 == slots_.size()) {
      slots_.pop_back();
    } else {
      slots_[p].reset();
    }
    return positions_.size();
  }

  [[nodiscard]] LruShard duplicate(const std::function<bool(uint64_t)>& keep) const {
    LruShard copy;
    copy.slots_.reserve(slots_.size());
    for (const auto& [k, p] : positions_) {
      if (!keep(k)) continue;
      copy.positions_[k] = copy.slots_.size();
      copy.slots_.push_back(slots_[p]);
    }
    return copy;
  }

  [[nodiscard]] size_t len() const { return positions_.size(); }
  // Slot keys front to back, empty slots as nullopt (for tests).
  [[nodiscard]] std::vector<std::optional<uint64_t>> order() const {
    std::vector<std::optional<uint64_t>> out;
    for (const auto& s : slots_) out.push_back(s ? std::optional<uint64_t>(s->first) : std::nullopt);
    return out;
  }

 private:
  void promote(uint64_t key, size_t p) {
    size_t q = p - 1;
    std::swap(slots_[p], slots_[q]);
    positions_[key] = q;
    if (slots_[p]) {
      positions_[slots_[p]->first] = p;
    } else if (p + 1 == slots_.size()) {
      slots_.pop_back();
    }
  }

  std::vector<std::optional<std::pair<uint64_t, V>>> slots_;
  std::unordered_map<uint64_t, size_t> positions_;
};

template <class V>
class ShardedLru {
 public:
  explicit ShardedLru(size_t capacity,
                      size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency()))
      : capacity_(capacity), shards_(lru_shard_count(capacity, processors)), lengths_(shards_.size()) {}

  std::optional<V> get(uint64_t key) {
    Shard& s = shard(key);
    std::lock_guard<std::mutex> g(s.mutex);
    return s.lru.get(key);
  }

  void insert(uint64_t key, V value) {
    size_t i = key % shards_.size();
    size_t n;
    {
      std::lock_guard<std::mutex> g(shards_[i].mutex);
      n = shards_[i].lru.insert(key, std::move(value), full_.load(std::memory_order_relaxed));
    }
    set_len(i, n);
  }

  void remove(uint64_t key) {
    size_t i = key % shards_.size();
    size_t n;
    {
      std::lock_guard<std::mutex> g(shards_[i].mutex);
      n = shards_[i].lru.remove(key);
    }
    set_len(i, n);
  }

  [[nodiscard]] std::unique_ptr<ShardedLru> duplicate(const std::function<bool(uint64_t)>& keep) {
    auto copy = std::unique_ptr<ShardedLru>(new ShardedLru(capacity_, shards_.size(), 0));
    size_t total = 0;
    for (size_t i = 0; i < shards_.size(); ++i) {
      std::lock_guard<std::mutex> g(shards_[i].mutex);
      copy->shards_[i].lru = shards_[i].lru.duplicate(keep);
      size_t n = copy->shards_[i].lru.len();
      copy->lengths_[i].store(n, std::memory_order_relaxed);
      total += n;
    }
    copy->full_.store(total >= capacity_, std::memory_order_relaxed);
    return copy;
  }

  [[nodiscard]] size_t shard_count() const { return shards_.size(); }
  [[nodiscard]] bool full() const { return full_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t total() const {
    size_t t = 0;
    for (const auto& l : lengths_) t += l.load(std::memory_order_relaxed);
    return t;
  }
  [[nodiscard]] std::vector<std::optional<uint64_t>> shard_order(size_t i) {
    std::lock_guard<std::mutex> g(shards_[i].mutex);
    return shards_[i].lru.order();
  }

 private:
  struct Shard {
    std::mutex mutex;
    LruShard<V> lru;
  };
  ShardedLru(size_t capacity, size_t shard_count, int)
      : capacity_(capacity), shards_(shard_count), lengths_(shard_count) {}
  Shard& shard(uint64_t key) { return shards_[key % shards_.size()]; }
  void set_len(size_t i, size_t n) {
    lengths_[i].store(n, std::memory_order_relaxed);
    full_.store(total() >= capacity_, std::memory_order_relaxed);
  }

  size_t capacity_;
  std::vector<Shard> shards_;
  std::vector<std::atomic<size_t>> lengths_;
  std::atomic<bool> full_{false};
};

// A cache of shared values bounded by the sum of their weights (bytes),
// with exact recency: a hit moves an entry to the front, a full cache drops
// from the back. One lock: it is asked only when the counted cache missed.
template <class V>
class WeighedLru {
 public:
  explicit WeighedLru(size_t budget) : budget_(budget) {}

  std::optional<V> get(uint64_t key) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = at_.find(key);
    if (it == at_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  // A value weighing more than the whole budget is not kept.
  void insert(uint64_t key, V value, size_t weight) {
    std::lock_guard<std::mutex> g(mutex_);
    drop(key);
    if (weight > budget_) return;
    order_.push_front(Entry{key, std::move(value), weight});
    at_[key] = order_.begin();
    used_ += weight;
    while (used_ > budget_) drop(order_.back().key);
  }

  void remove(uint64_t key) {
    std::lock_guard<std::mutex> g(mutex_);
    drop(key);
  }

  // The entries `keep` accepts, in the same order, sharing their values.
  [[nodiscard]] std::unique_ptr<WeighedLru> duplicate(const std::function<bool(uint64_t)>& keep) {
    auto copy = std::make_unique<WeighedLru>(budget_);
    std::lock_guard<std::mutex> g(mutex_);
    for (const Entry& e : order_) {
      if (!keep(e.key)) continue;
      copy->order_.push_back(e);
      copy->at_[e.key] = std::prev(copy->order_.end());
      copy->used_ += e.weight;
    }
    return copy;
  }

  [[nodiscard]] size_t used() {
    std::lock_guard<std::mutex> g(mutex_);
    return used_;
  }
  [[nodiscard]] size_t len() {
    std::lock_guard<std::mutex> g(mutex_);
    return at_.size();
  }

 private:
  struct Entry {
    uint64_t key;
    V value;
    size_t weight;
  };
  void drop(uint64_t key) {
    auto it = at_.find(key);
    if (it == at_.end()) return;
    used_ -= it->second->weight;
    order_.erase(it->second);
    at_.erase(it);
  }

  size_t budget_;
  size_t used_ = 0;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<uint64_t, typename std::list<Entry>::iterator> at_;
};

}  // namespace qlr::engine::idx::tree
