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
#include <unordered_set>
#include <utility>
#include <vector>

namespace qlr::engine::idx::tree {

// min(capacity, processors * 4 / 3), at least 1.
[[nodiscard]] size_t lru_shard_count(size_t capacity, size_t processors);

// Whether `p` is the only holder of its object; the other holders' reads
// of it come before their release of it.
template <class T>
[[nodiscard]] bool sole(const std::shared_ptr<T>& p) {
  if (p.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// A shard of few slots finds its keys by looking through them, keeping a
// map of positions only once it grows past kScannedSlots; copying a small
// shard is then a copy of its slots, in their order.
template <class V>
class LruShard {
 public:
  static constexpr size_t kScannedSlots = 8;

  std::optional<V> get(uint64_t key) {
    size_t p = find(key);
    if (p == kNone) return std::nullopt;
    V v = slots_[p]->second;
    if (p > 0) promote(key, p);
    return v;
  }
  // Without moving the entry: for a shard others read too.
  [[nodiscard]] std::optional<V> peek(uint64_t key) const {
    size_t p = find(key);
    if (p == kNone) return std::nullopt;
    return slots_[p]->second;
  }
  [[nodiscard]] bool contains(uint64_t key) const { return find(key) != kNone; }

  // Returns the live-entry count.
  size_t insert(uint64_t key, V value, bool full) {
    if (size_t p = find(key); p != kNone) {
      slots_[p]->second = std::move(value);
      return len();
    }
    if (full) {
      while (!slots_.empty()) {
        const bool live = slots_.back().has_value();
        if (live) unplace(slots_.back()->first);
        slots_.pop_back();
        if (live) break;
      }
    }
    slots_.emplace_back(std::in_place, key, std::move(value));
    size_t i = slots_.size() - 1;
    place(key, i);
    if (i > 0) promote(key, i);
    return len();
  }

  size_t remove(uint64_t key) {
    size_t p = find(key);
    if (p == kNone) return len();
    unplace(key);
    if (p + 1 == slots_.size()) {
      slots_.pop_back();
    } else {
      slots_[p].reset();
    }
    return len();
  }

  // The copy keeps the slots' order and leaves the empty ones out.
  [[nodiscard]] LruShard duplicate(const std::function<bool(uint64_t)>& keep) const {
    LruShard copy;
    copy.slots_.reserve(len());
    for (const auto& slot : slots_)
      if (slot && keep(slot->first)) copy.slots_.push_back(slot);
    copy.live_ = copy.slots_.size();
    if (copy.slots_.size() > kScannedSlots) copy.index();
    return copy;
  }

  [[nodiscard]] size_t len() const { return indexed_ ? positions_.size() : live_; }
  // Slot keys front to back, empty slots as nullopt (for tests).
  [[nodiscard]] std::vector<std::optional<uint64_t>> order() const {
    std::vector<std::optional<uint64_t>> out;
    for (const auto& s : slots_) out.push_back(s ? std::optional<uint64_t>(s->first) : std::nullopt);
    return out;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  [[nodiscard]] size_t find(uint64_t key) const {
    if (indexed_) {
      auto it = positions_.find(key);
      return it == positions_.end() ? kNone : it->second;
    }
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] && slots_[i]->first == key) return i;
    return kNone;
  }
  void place(uint64_t key, size_t i) {
    if (indexed_) {
      positions_[key] = i;
      return;
    }
    ++live_;
    if (slots_.size() > kScannedSlots) index();
  }
  void unplace(uint64_t key) {
    if (indexed_) positions_.erase(key);
    else --live_;
  }
  // From here on the shard keeps its map.
  void index() {
    indexed_ = true;
    positions_.reserve(live_);
    for (size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i]) positions_[slots_[i]->first] = i;
  }
  void promote(uint64_t key, size_t p) {
    size_t q = p - 1;
    std::swap(slots_[p], slots_[q]);
    if (indexed_) {
      positions_[key] = q;
      if (slots_[p]) positions_[slots_[p]->first] = p;
    }
    if (!slots_[p] && p + 1 == slots_.size()) slots_.pop_back();
  }

  std::vector<std::optional<std::pair<uint64_t, V>>> slots_;
  std::unordered_map<uint64_t, size_t> positions_;  // indexed shards
  size_t live_ = 0;                                 // the entries of a scanned shard
  bool indexed_ = false;                            // past kScannedSlots
};

// A shard is created on its first entry. A shard shared with a copy is
// only read (a hit does not move it) and is copied by the first side that
// changes it, so a copy costs the shards written after it rather than the
// entries held; a shared shard still holds its values for every side, so
// a value's use count tells whether some cache may serve it. Duplicates
// and hand-ons pass over the shards their length says are empty without
// taking their locks: an entry racing in is missed as it would be by a
// copy made a moment earlier, and is loaded again.
template <class V>
class ShardedLru {
 public:
  explicit ShardedLru(size_t capacity,
                      size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency()))
      : capacity_(capacity), shards_(lru_shard_count(capacity, processors)), lengths_(shards_.size()) {}

  std::optional<V> get(uint64_t key) {
    Shard& s = shard(key);
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.lru) return std::nullopt;
    return sole(s.lru) ? s.lru->get(key) : s.lru->peek(key);
  }

  void insert(uint64_t key, V value) {
    size_t i = key % shards_.size();
    std::lock_guard<std::mutex> g(shards_[i].mutex);
    set_len(i, own(shards_[i]).insert(key, std::move(value), full_.load(std::memory_order_relaxed)));
  }

  void remove(uint64_t key) {
    size_t i = key % shards_.size();
    std::lock_guard<std::mutex> g(shards_[i].mutex);
    auto& lru = shards_[i].lru;
    if (!lru || !lru->contains(key)) return;
    set_len(i, own(shards_[i]).remove(key));
  }

  // The entries `keep` accepts. With `share` the copy shares the shards
  // (see above) and `dropped` must list every key `keep` refuses that may
  // be held; without, the kept entries are copied.
  [[nodiscard]] std::unique_ptr<ShardedLru> duplicate(const std::function<bool(uint64_t)>& keep,
                                                      const std::vector<uint64_t>& dropped = {}, bool share = false) {
    return derive(keep, dropped, share ? How::share : How::copy);
  }
  // The same as a shared duplicate, but this cache gives its shards up
  // and is left empty: for a cache about to be let go, whose shards the
  // copy may then change in place rather than rebuild.
  [[nodiscard]] std::unique_ptr<ShardedLru> hand_on(const std::vector<uint64_t>& dropped) {
    return derive({}, dropped, How::move);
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
    return shards_[i].lru ? shards_[i].lru->order() : std::vector<std::optional<uint64_t>>{};
  }

 private:
  enum class How { copy, share, move };
  // `keep` filters a copy only; shared or moved shards drop `dropped`.
  std::unique_ptr<ShardedLru> derive(const std::function<bool(uint64_t)>& keep, const std::vector<uint64_t>& dropped,
                                     How how) {
    auto copy = std::unique_ptr<ShardedLru>(new ShardedLru(capacity_, shards_.size(), 0));
    for (size_t i = 0; i < shards_.size(); ++i) {
      if (lengths_[i].load(std::memory_order_relaxed) == 0) continue;
      std::lock_guard<std::mutex> g(shards_[i].mutex);
      auto& from = shards_[i].lru;
      if (!from) continue;
      if (how == How::move) {
        copy->shards_[i].lru = std::move(from);
        lengths_[i].store(0, std::memory_order_relaxed);
      } else if (how == How::share) {
        copy->shards_[i].lru = from;
      } else if (auto kept = from->duplicate(keep); kept.len() > 0) {
        copy->shards_[i].lru = std::make_shared<LruShard<V>>(std::move(kept));
      }
    }
    if (how == How::move) full_.store(false, std::memory_order_relaxed);
    if (how != How::copy)
      for (uint64_t k : dropped) {
        auto& s = copy->shard(k);
        if (s.lru && s.lru->contains(k)) copy->own(s).remove(k);
      }
    size_t total = 0;
    for (size_t i = 0; i < shards_.size(); ++i) {
      const auto& lru = copy->shards_[i].lru;
      size_t n = lru ? lru->len() : 0;
      copy->lengths_[i].store(n, std::memory_order_relaxed);
      total += n;
    }
    copy->full_.store(total >= capacity_, std::memory_order_relaxed);
    return copy;
  }

  struct Shard {
    std::mutex mutex;
    std::shared_ptr<LruShard<V>> lru;  // null while empty
  };
  // The shard of this cache alone, to be changed; under its lock. A copy
  // is rebuilt compact: a shard's slots and buckets only grow in place.
  static LruShard<V>& own(Shard& s) {
    if (!s.lru) s.lru = std::make_shared<LruShard<V>>();
    else if (!sole(s.lru)) s.lru = std::make_shared<LruShard<V>>(s.lru->duplicate([](uint64_t) { return true; }));
    return *s.lru;
  }
  ShardedLru(size_t capacity, size_t shard_count, int)
      : capacity_(capacity), shards_(shard_count), lengths_(shard_count) {}
  Shard& shard(uint64_t key) { return shards_[key % shards_.size()]; }
  // Under shard i's lock: set after the lock is let go, a slower thread's
  // older length could stand for a shard a copy then skips as empty.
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
//
// A shared duplicate does not copy: the original's entries are frozen into
// a layer both read through, each keeping the keys it changed since (or
// was told to drop) as hidden in the layers below. A freeze merges layers
// whose size comes near the one beneath, so a chain of duplicates costs
// what it changed rather than what it holds, and the layers stay few.
// Frozen layers keep their own recency; the budget bounds the layers one
// cache reads and its own entries together (the weight of a layer is
// fixed when it freezes, what it lets go of is counted until a merge).
template <class V>
class WeighedLru {
 public:
  explicit WeighedLru(size_t budget) : budget_(budget) {}

  std::optional<V> get(uint64_t key) {
    std::shared_ptr<WeighedLru> below;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto it = at_.find(key);
      if (it != at_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->value;
      }
      if (hidden_.contains(key)) return std::nullopt;
      below = below_;
    }
    return below ? below->get(key) : std::nullopt;
  }

  // A value weighing more than the whole budget is not kept. Without
  // `hide` the layers below keep serving what they hold for the key: for
  // a value loaded after get() missed, as no layer served it then, frozen
  // layers never gain entries and their hidden keys stay hidden.
  void insert(uint64_t key, V value, size_t weight, bool hide = true) {
    std::lock_guard<std::mutex> g(mutex_);
    drop(key);
    if (below_ && hide) hidden_.insert(key);
    if (weight > budget_) return;
    order_.push_front(Entry{key, std::move(value), weight});
    at_[key] = order_.begin();
    used_ += weight;
    const size_t room = below_ ? budget_ - below_used_ : budget_;
    while (used_ > room) drop(order_.back().key);
  }

  // With `release_below` the frozen layer serving the key lets go of it
  // too, so that a value taken out for a change is held by nothing else;
  // the other caches reading through that layer miss it and load it again.
  // `walked` is what another cache's walked_for(key) told: layers already
  // walked for the key, where it was served or hidden, so that nothing
  // below them is left to let go of.
  void remove(uint64_t key, bool release_below = true, const WeighedLru* walked = nullptr) {
    std::shared_ptr<WeighedLru> below;
    {
      std::lock_guard<std::mutex> g(mutex_);
      drop(key);
      if (!below_ || !hidden_.insert(key).second || !release_below) return;
      if (walked && walked == below_.get()) return;
      below = below_;
      last_walk_ = {key, below.get()};
    }
    for (WeighedLru* l = below.get(); l; l = l->below_.get()) {
      std::lock_guard<std::mutex> g(l->mutex_);
      // A layer holding the key serves it, though it also hides the key
      // below (it was put over them): it is looked at before the hiding.
      if (l->at_.contains(key)) {
        l->drop(key);
        return;
      }
      if (l->hidden_.contains(key)) return;
    }
  }

  // The entries `keep` accepts, in the same order, sharing their values;
  // `dropped` lists the keys `keep` refuses that may be held. With `share`
  // the copy reads through this cache's frozen entries (see above).
  [[nodiscard]] std::unique_ptr<WeighedLru> duplicate(const std::function<bool(uint64_t)>& keep,
                                                      const std::vector<uint64_t>& dropped, bool share) {
    auto copy = std::make_unique<WeighedLru>(budget_);
    std::lock_guard<std::mutex> g(mutex_);
    if (!share) {
      visit([&](const Entry& e) {
        if (keep(e.key)) copy->append(e);
      });
      return copy;
    }
    freeze();
    copy->below_ = below_;
    copy->below_used_ = below_used_;
    if (below_) copy->hidden_.insert(dropped.begin(), dropped.end());
    return copy;
  }

  // The layers below when this cache's last remove walked them for `key`
  // and still reads through them, else null. While this cache holds them
  // they are not merged in place, and frozen layers gain no entries.
  [[nodiscard]] const WeighedLru* walked_for(uint64_t key) {
    std::lock_guard<std::mutex> g(mutex_);
    return last_walk_.chain && last_walk_.key == key && last_walk_.chain == below_.get() ? last_walk_.chain : nullptr;
  }

  // The weight and count of the entries served (walks the layers).
  [[nodiscard]] size_t used() {
    std::lock_guard<std::mutex> g(mutex_);
    size_t n = 0;
    visit([&](const Entry& e) { n += e.weight; });
    return n;
  }
  [[nodiscard]] size_t len() {
    std::lock_guard<std::mutex> g(mutex_);
    size_t n = 0;
    visit([&](const Entry&) { ++n; });
    return n;
  }
  // The frozen layers read below this cache's own entries (for tests).
  [[nodiscard]] size_t depth() {
    std::lock_guard<std::mutex> g(mutex_);
    size_t d = 0;
    for (auto* l = below_.get(); l; l = l->below_.get()) ++d;
    return d;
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
  // At the back; no eviction. Callers fill a new cache through visit(),
  // which gives each key once.
  void append(const Entry& e) {
    order_.push_back(e);
    at_[e.key] = std::prev(order_.end());
    used_ += e.weight;
  }
  [[nodiscard]] size_t size_weight() {
    std::lock_guard<std::mutex> g(mutex_);
    return at_.size() + hidden_.size();
  }

  // The entries served, front to back, from this cache's own through every
  // layer below. The caller holds this cache's lock; a frozen layer's is
  // taken while it is read.
  template <class F>
  void visit(F&& f) {
    std::unordered_set<uint64_t> seen;
    std::unordered_set<uint64_t> hidden;
    auto walk = [&](WeighedLru& l) {
      for (const Entry& e : l.order_)
        if (!hidden.contains(e.key) && seen.insert(e.key).second) f(e);
      hidden.insert(l.hidden_.begin(), l.hidden_.end());
    };
    walk(*this);
    for (WeighedLru* l = below_.get(); l; l = l->below_.get()) {
      std::lock_guard<std::mutex> g(l->mutex_);
      walk(*l);
    }
  }

  // `upper` over the layer below it, as one layer; entries past `cap`
  // bytes (the least recent) are left out. The bottom layer hides nothing.
  // A layer below that only upper still reads is merged in place.
  [[nodiscard]] static std::shared_ptr<WeighedLru> merged(WeighedLru& upper, size_t cap) {
    if (cap == SIZE_MAX && sole(upper.below_)) return merged_in_place(upper);
    WeighedLru& lower = *upper.below_;
    auto m = std::make_shared<WeighedLru>(upper.budget_);
    {
      std::lock_guard<std::mutex> g(upper.mutex_);
      const auto take = [&](const Entry& e) {
        if (m->used_ + e.weight <= cap) m->append(e);
      };
      // Upper's keys stand for those seen: each layer holds a key once,
      // and an entry of upper left out past the cap still hides it below.
      std::lock_guard<std::mutex> gl(lower.mutex_);
      m->at_.reserve(upper.at_.size() + lower.at_.size());
      for (const Entry& e : upper.order_) take(e);
      for (const Entry& e : lower.order_)
        if (!upper.hidden_.contains(e.key) && !upper.at_.contains(e.key)) take(e);
    }
    m->below_ = lower.below_;
    if (m->below_) {
      m->hidden_ = upper.hidden_;
      std::lock_guard<std::mutex> g(lower.mutex_);
      m->hidden_.insert(lower.hidden_.begin(), lower.hidden_.end());
      m->below_used_ = lower.below_used_;
    }
    return m;
  }

  // merged(upper, SIZE_MAX) for a layer below that nothing else reads, so
  // no cache sees it change: what upper hides or holds leaves it, upper's
  // entries go in front. `upper` is the freeze's own and is let go after.
  [[nodiscard]] static std::shared_ptr<WeighedLru> merged_in_place(WeighedLru& upper) {
    std::shared_ptr<WeighedLru> m = upper.below_;
    std::scoped_lock g(upper.mutex_, m->mutex_);
    for (uint64_t k : upper.hidden_) m->drop(k);
    for (const Entry& e : upper.order_) m->drop(e.key);
    const auto stop = m->order_.begin();
    m->order_.splice(stop, upper.order_);
    for (auto it = m->order_.begin(); it != stop; ++it) m->at_[it->key] = it;
    m->used_ += upper.used_;
    upper.at_.clear();
    upper.used_ = 0;
    // The bottom layer hides nothing: upper's hidden keys have left it.
    if (m->below_) m->hidden_.insert(upper.hidden_.begin(), upper.hidden_.end());
    return m;
  }

  // Moves this cache's own entries and hidden keys into a new layer on top
  // of its chain, merging layers near in size, or all of them into one of
  // three quarters of the budget when the chain weighs more than seven
  // eighths (so that a cache's own entries get an eighth of it).
  void freeze() {
    if (order_.empty() && hidden_.empty()) return;
    auto top = std::make_shared<WeighedLru>(budget_);
    top->order_ = std::move(order_);
    top->at_ = std::move(at_);
    top->used_ = used_;
    top->hidden_ = std::move(hidden_);
    top->below_ = std::move(below_);
    top->below_used_ = below_used_;
    order_.clear();
    at_.clear();
    hidden_.clear();
    used_ = 0;
    last_walk_ = {};
    while (top->below_ && top->size_weight() * 2 >= top->below_->size_weight()) top = merged(*top, SIZE_MAX);
    if (top->used_ + top->below_used_ > budget_ / 8 * 7)
      while (top->below_ || top->used_ > budget_ / 4 * 3) top = merged_all(*top);
    below_ = std::move(top);
    below_used_ = below_->used_ + below_->below_used_;
  }
  [[nodiscard]] std::shared_ptr<WeighedLru> merged_all(WeighedLru& top) {
    if (top.below_) return merged(top, budget_ / 4 * 3);
    // A lone layer over the cap: trimmed by merging it with an empty one.
    auto wrap = std::make_shared<WeighedLru>(budget_);
    wrap->below_ = std::shared_ptr<WeighedLru>(std::shared_ptr<WeighedLru>{}, &top);
    return merged(*wrap, budget_ / 4 * 3);
  }

  size_t budget_;
  size_t used_ = 0;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<uint64_t, typename std::list<Entry>::iterator> at_;
  std::unordered_set<uint64_t> hidden_;  // keys not to be read in the layers below
  std::shared_ptr<WeighedLru> below_;    // frozen: read, reordered and let go of from here on
  size_t below_used_ = 0;                // the weight of the layers below, fixed once frozen
  struct Walk {
    uint64_t key = 0;
    const WeighedLru* chain = nullptr;
  } last_walk_;  // the last remove's walk below
};

}  // namespace qlr::engine::idx::tree
