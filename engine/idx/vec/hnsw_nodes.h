// The neighbour sets of one HNSW layer by element id: the part of a map a
// layer uses. On layer 0, which holds every element, ids below
// kNodeDenseIds keep their set inline in blocks of fixed-size slots indexed
// by id (element ids are handed out in sequence), so that a walk reaches a
// set with one memory access and no hashing; a set longer than the slot,
// any larger id, as a damaged store may give, and every id of the sparse
// upper layers go to hash maps. A set read stays valid while other
// elements are added (blocks never move) but not across a change of its
// own element; iteration runs by ascending id, the hashed ids last.
//
// Inline sets are also copied in 32-bit ids, each copy in whole cache lines
// apart from everything else: what a walk reads of a set, in half the bytes
// and lines. Only the walk reads the copies; every change of a set renews
// its copy.
//
// Inline sets may also keep, beside each link, the navigation distance
// between the element and that link's target, so that a set selected again
// is not measured again. Unknown (NaN) unless the writer gave it; any change
// the writer gives no distance for leaves that link's unknown.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qlr::engine::idx::vec {

class HnswNodes {
 public:
  using Id = uint64_t;
  using Set = std::span<const Id>;
  static constexpr Id kNodeDenseIds = Id(1) << 24;

  // An element and its set, as iteration hands them out.
  struct Entry {
    Id first = 0;
    Set second;
  };

  class const_iterator {
   public:
    const_iterator(const HnswNodes* o, Id i, std::unordered_map<Id, std::vector<Id>>::const_iterator f)
        : o_(o), i_(i), f_(f) {
      skip();
    }
    Entry operator*() const {
      if (i_ < o_->dense_end_) return Entry{i_, *o_->dense_set(i_)};
      return Entry{f_->first, Set(f_->second)};
    }
    const_iterator& operator++() {
      if (i_ < o_->dense_end_) ++i_;
      else ++f_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& b) const { return i_ == b.i_ && f_ == b.f_; }

   private:
    void skip() {
      while (i_ < o_->dense_end_ && !o_->dense_set(i_)) ++i_;
    }
    const HnswNodes* o_;
    Id i_;
    std::unordered_map<Id, std::vector<Id>>::const_iterator f_;
  };
  using iterator = const_iterator;

  HnswNodes() = default;  // everything hashed
  // `by_id`: small ids inline, `slot` links each before a set goes to the map.
  HnswNodes(bool by_id, size_t slot)
      : dense_limit_(by_id ? kNodeDenseIds : 0),
        slot_(std::max<size_t>(slot, 1)),
        copy_words_((slot_ + 1 + kLineWords - 1) / kLineWords * kLineWords) {}
  HnswNodes(HnswNodes&&) = default;
  HnswNodes& operator=(HnswNodes&&) = default;

  static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

  // Replaces every set, keeping the layout.
  void assign(std::unordered_map<Id, std::vector<Id>> m) {
    blocks_.clear();
    dists_.clear();
    copies_.clear();
    dense_end_ = 0;
    far_.clear();
    spilled_.clear();
    count_ = 0;
    for (auto& [e, s] : m) put(e, s);
  }

  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  const_iterator begin() const { return const_iterator(this, 0, far_.begin()); }
  const_iterator end() const { return const_iterator(this, dense_end_, far_.end()); }

  // The set of e, if e is on the layer: the walk's lookup.
  [[nodiscard]] std::optional<Set> get(Id e) const {
    if (e < dense_end_) return dense_set(e);
    if (e < dense_limit_) return std::nullopt;
    auto it = far_.find(e);
    if (it == far_.end()) return std::nullopt;
    return Set(it->second);
  }
  [[nodiscard]] bool contains(Id e) const {
    if (e < dense_end_) return slot_head(e)[0] != kAbsent;
    if (e < dense_limit_) return false;
    return far_.contains(e);
  }
  // How many of the first links of e passed a selection together (kept
  // for inline sets only; 0 when unknown).
  [[nodiscard]] size_t verified(Id e) const {
    if (e >= dense_end_) return 0;
    const Id h = slot_head(e)[0];
    return h == kAbsent || h == kSpilled ? 0 : size_t(h >> 32);
  }
  // The distances beside e's links, as many as its set holds (NaN:
  // unknown); null when e keeps none (hashed or spilled sets).
  [[nodiscard]] const double* link_dists(Id e) const {
    if (e >= dense_end_) return nullptr;
    const Id h = slot_head(e)[0];
    return h == kAbsent || h == kSpilled ? nullptr : slot_dists(e);
  }
  // e's set in 32-bit ids, its length in `n`; null when it has no copy
  // (absent, hashed, spilled, or holding an id past 32 bits): get() gives it.
  [[nodiscard]] const uint32_t* links32(Id e, size_t& n) const {
    if (e >= dense_end_) return nullptr;
    const uint32_t* c = copy_of(e);
    if (c[0] == kNoCopy) return nullptr;
    n = c[0];
    return c + 1;
  }

  // Forgets every distance kept (the vectors they were measured on changed).
  void forget_dists() {
    for (auto& b : dists_) std::fill(b.get(), b.get() + kBlockIds * slot_, kUnknown);
  }

  // Asks for e's set ahead of its reading.
  void prefetch(Id e) const {
    if (e < dense_end_) __builtin_prefetch(slot_head(e));
  }
  // Asks for the whole of e's inline slot (head and every link): a walk
  // reads all of it, and it spans several lines. `copy`: its 32-bit copy.
  void prefetch_set(Id e, bool copy = false) const {
    if (e >= dense_end_) return;
    if (copy) {
      const char* c = reinterpret_cast<const char*>(copy_of(e));
      for (size_t at = 0; at < copy_words_ * sizeof(uint32_t); at += 64) __builtin_prefetch(c + at);
      return;
    }
    const uintptr_t from = reinterpret_cast<uintptr_t>(slot_head(e));
    const uintptr_t to = from + (slot_ + 1) * sizeof(Id);
    for (uintptr_t at = from & ~uintptr_t(63); at < to; at += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(at));
  }

  // Adds e with an empty set; false when it is already there.
  bool try_emplace(Id e) {
    if (contains(e)) return false;
    put(e, {});
    return true;
  }
  // Gives e (added when absent) the set `s`, which may be e's own, whose
  // first `verified` links passed a selection together; `d`, when given,
  // holds the distance to each.
  void put(Id e, std::span<const Id> s, size_t verified = 0, const double* d = nullptr) {
    if (e >= dense_limit_) {
      std::vector<Id> v(s.begin(), s.end());
      auto [it, fresh] = far_.try_emplace(e);
      count_ += fresh;
      it->second = std::move(v);
      return;
    }
    Id* h = dense_slot(e);
    count_ += h[0] == kAbsent;
    if (s.size() <= slot_) {
      const bool was_spilled = h[0] == kSpilled;
      std::copy(s.begin(), s.end(), h + 1);
      double* hd = slot_dists(e);
      if (d) std::copy(d, d + s.size(), hd);
      else std::fill(hd, hd + s.size(), kUnknown);
      h[0] = head(s.size(), std::min(verified, s.size()));
      if (was_spilled) spilled_.erase(e);
    } else {
      std::vector<Id> v(s.begin(), s.end());
      h[0] = kSpilled;
      spilled_[e] = std::move(v);
    }
    copy(e);
  }
  // Adds x (at distance d) to the end of e's set; e must be on the layer.
  void push(Id e, Id x, double d = kUnknown) {
    if (e >= dense_limit_) {
      far_[e].push_back(x);
      return;
    }
    Id* h = dense_slot(e);
    if (h[0] == kSpilled) {
      spilled_[e].push_back(x);
    } else if (count(h[0]) < slot_) {
      slot_dists(e)[count(h[0])] = d;
      h[1 + count(h[0])] = x;
      ++h[0];
    } else {
      std::vector<Id>& v = spilled_[e];
      v.assign(h + 1, h + 1 + count(h[0]));
      v.push_back(x);
      h[0] = kSpilled;
    }
    copy(e);
  }
  // Puts x in place of the i-th link of e.
  void replace(Id e, size_t i, Id x) {
    if (e >= dense_limit_) {
      far_[e][i] = x;
      return;
    }
    Id* h = dense_slot(e);
    if (h[0] == kSpilled) {
      spilled_[e][i] = x;
    } else {
      h[1 + i] = x;
      slot_dists(e)[i] = kUnknown;
      h[0] = head(count(h[0]), std::min<size_t>(h[0] >> 32, i));
    }
    copy(e);
  }
  // Takes every link to x out of e's set, the others keeping their order;
  // gives how many went.
  size_t erase_link(Id e, Id x) {
    auto s = get(e);
    if (!s) return 0;
    const size_t n = size_t(std::count(s->begin(), s->end(), x));
    if (n == 0) return 0;
    // What is left of the verified links stays verified and first.
    size_t v = verified(e);
    v -= size_t(std::count(s->begin(), s->begin() + v, x));
    const double* ds = link_dists(e);
    std::vector<Id> kept;
    std::vector<double> kept_d;
    kept.reserve(s->size() - n);
    for (size_t i = 0; i < s->size(); ++i) {
      if ((*s)[i] == x) continue;
      kept.push_back((*s)[i]);
      if (ds) kept_d.push_back(ds[i]);
    }
    put(e, kept, v, ds ? kept_d.data() : nullptr);
    return n;
  }

  void erase(Id e) {
    if (!contains(e)) return;
    --count_;
    if (e >= dense_limit_) {
      far_.erase(e);
      return;
    }
    Id* h = dense_slot(e);
    if (h[0] == kSpilled) spilled_.erase(e);
    h[0] = kAbsent;
    copy(e);
  }

 private:
  static constexpr Id kAbsent = ~Id(0);
  static constexpr Id kSpilled = ~Id(0) - 1;
  static constexpr size_t kBlockIds = 1024;
  static constexpr uint32_t kNoCopy = ~uint32_t(0);
  static constexpr size_t kLineWords = 64 / sizeof(uint32_t);
  struct LineFree {
    void operator()(uint32_t* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };

  // A slot: its head (the count in the low half, the verified count in the
  // high half; or kAbsent, kSpilled), then up to slot_ links.
  static Id head(size_t n, size_t verified) { return Id(n) | (Id(verified) << 32); }
  static size_t count(Id h) { return size_t(h & 0xffffffffu); }
  [[nodiscard]] const Id* slot_head(Id e) const {
    return blocks_[e / kBlockIds].get() + (e % kBlockIds) * (slot_ + 1);
  }
  [[nodiscard]] std::optional<Set> dense_set(Id e) const {
    const Id* h = slot_head(e);
    if (h[0] == kAbsent) return std::nullopt;
    if (h[0] == kSpilled) return Set(spilled_.at(e));
    return Set(h + 1, count(h[0]));
  }
  // Apart from the links: a walk reads links only.
  [[nodiscard]] double* slot_dists(Id e) const { return dists_[e / kBlockIds].get() + (e % kBlockIds) * slot_; }
  [[nodiscard]] const uint32_t* copy_of(Id e) const {
    return copies_[e / kBlockIds].get() + (e % kBlockIds) * copy_words_;
  }
  // Renews the 32-bit copy of dense e's set from the set.
  void copy(Id e) {
    uint32_t* c = const_cast<uint32_t*>(copy_of(e));
    const Id* h = slot_head(e);
    c[0] = kNoCopy;
    if (h[0] == kAbsent || h[0] == kSpilled) return;
    const size_t n = count(h[0]);
    for (size_t i = 0; i < n; ++i) {
      if (h[1 + i] > std::numeric_limits<uint32_t>::max()) return;
      c[1 + i] = uint32_t(h[1 + i]);
    }
    c[0] = uint32_t(n);
  }
  Id* dense_slot(Id e) {
    while (e >= blocks_.size() * kBlockIds) {
      const size_t words = kBlockIds * copy_words_;
      std::unique_ptr<uint32_t[], LineFree> c(
          static_cast<uint32_t*>(::operator new[](words * sizeof(uint32_t), std::align_val_t(64))));
      for (size_t i = 0; i < kBlockIds; ++i) c[i * copy_words_] = kNoCopy;
      copies_.push_back(std::move(c));
      auto b = std::make_unique_for_overwrite<Id[]>(kBlockIds * (slot_ + 1));
      for (size_t i = 0; i < kBlockIds; ++i) b[i * (slot_ + 1)] = kAbsent;
      blocks_.push_back(std::move(b));
      auto d = std::make_unique_for_overwrite<double[]>(kBlockIds * slot_);
      std::fill(d.get(), d.get() + kBlockIds * slot_, kUnknown);
      dists_.push_back(std::move(d));
    }
    dense_end_ = std::max(dense_end_, e + 1);
    return const_cast<Id*>(slot_head(e));
  }

  std::vector<std::unique_ptr<Id[]>> blocks_;
  std::vector<std::unique_ptr<double[]>> dists_;  // by block, slot_ per id
  std::vector<std::unique_ptr<uint32_t[], LineFree>> copies_;  // by block, copy_words_ per id
  Id dense_end_ = 0;  // one past the highest dense id ever given a slot
  std::unordered_map<Id, std::vector<Id>> far_;
  std::unordered_map<Id, std::vector<Id>> spilled_;
  size_t count_ = 0;
  Id dense_limit_ = 0;
  size_t slot_ = 1;
  size_t copy_words_ = kLineWords;  // a copy's head and links, in whole lines
};

// How many sets of a layer hold each element; absent (zero) for none.
class HnswInCounts {
 public:
  using Id = uint64_t;
  [[nodiscard]] uint32_t of(Id e) const {
    if (e < dense_.size()) return dense_[e];
    if (e < HnswNodes::kNodeDenseIds) return 0;
    auto it = far_.find(e);
    return it == far_.end() ? 0 : it->second;
  }
  [[nodiscard]] bool contains(Id e) const { return of(e) != 0; }
  void add(Id e) {
    if (e < HnswNodes::kNodeDenseIds) {
      if (e >= dense_.size()) dense_.resize(std::max<size_t>(size_t(e) + 1, dense_.size() * 2), 0);
      ++dense_[e];
    } else {
      ++far_[e];
    }
  }
  // One fewer; false when e was held by none.
  bool take(Id e) {
    if (e < HnswNodes::kNodeDenseIds) {
      if (e >= dense_.size() || dense_[e] == 0) return false;
      --dense_[e];
      return true;
    }
    auto it = far_.find(e);
    if (it == far_.end()) return false;
    if (--it->second == 0) far_.erase(it);
    return true;
  }
  void erase(Id e) {
    if (e < dense_.size()) dense_[e] = 0;
    else far_.erase(e);
  }
  void clear() {
    dense_.clear();
    far_.clear();
  }

 private:
  std::vector<uint32_t> dense_;
  std::unordered_map<Id, uint32_t> far_;
};

}  // namespace qlr::engine::idx::vec
