// The neighbour sets of one HNSW layer by element id: the part of a map a
// layer uses. Every set is a value of the layer's set kind S (an ArraySet of
// the flavour's capacity, or the hashed set), created for the layer's room.
// On layer 0, which holds every element, ids below kNodeDenseIds keep their
// set in blocks of sets indexed by id (element ids are handed out in
// sequence), so that a walk reaches a set with no hashing; every id of the
// sparse upper layers, and any larger id, goes to a hash map of sets. A
// list longer than the room, as a damaged store may give, is kept as read
// in a map of its own (spilled). A set read stays valid while other
// elements are added (blocks never move) but not across a change of its
// own element; iteration runs by ascending id, the hashed ids last.
//
// Sets in blocks are also copied in 32-bit ids, each copy in whole cache lines
// apart from everything else: what a walk reads of a set, in half the bytes
// and lines. Only the walk reads the copies; every change of a set renews
// its copy.
//
// Sets in blocks may also keep, beside each link, the navigation distance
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

#include "engine/idx/tree/dynamic_set.h"
#include "engine/idx/vec/hnsw_in_counts.h"

namespace qlr::engine::idx::vec {

template <class S>
class HnswNodesOf {
 public:
  using Id = uint64_t;
  using Set = std::span<const Id>;
  static constexpr Id kNodeDenseIds = HnswInCounts::kDenseIds;

  // An element and its set, as iteration hands them out.
  struct Entry {
    Id first = 0;
    Set second;
  };

  class const_iterator {
   public:
    using Far = typename std::unordered_map<Id, S>::const_iterator;
    const_iterator(const HnswNodesOf* o, Id i, Far f) : o_(o), i_(i), f_(f) { skip(); }
    Entry operator*() const {
      if (i_ < o_->dense_end_) return Entry{i_, *o_->dense_set(i_)};
      return Entry{f_->first, o_->far_set(f_)};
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
      while (i_ < o_->dense_end_ && o_->head(i_) == kAbsent) ++i_;
    }
    const HnswNodesOf* o_;
    Id i_;
    Far f_;
  };
  using iterator = const_iterator;

  HnswNodesOf() : HnswNodesOf(false, kRoom) {}  // everything hashed
  // `by_id`: small ids in blocks by id; `slot` links fit each set (within
  // the kind's capacity) before it spills.
  HnswNodesOf(bool by_id, size_t slot)
      : dense_limit_(by_id ? kNodeDenseIds : 0),
        slot_(std::clamp<size_t>(slot, 1, kRoom)),
        copy_words_((slot_ + 1 + kLineWords - 1) / kLineWords * kLineWords) {}
  HnswNodesOf(HnswNodesOf&&) = default;
  HnswNodesOf& operator=(HnswNodesOf&&) = default;

  static constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

  // Replaces every set, keeping the layout.
  void assign(std::unordered_map<Id, std::vector<Id>> m) {
    blocks_.clear();
    heads_.clear();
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
    return far_set(it);
  }
  [[nodiscard]] bool contains(Id e) const {
    if (e < dense_end_) return head(e) != kAbsent;
    if (e < dense_limit_) return false;
    return far_.contains(e);
  }
  // How many of the first links of e passed a selection together (kept
  // for sets in blocks only; 0 when unknown).
  [[nodiscard]] size_t verified(Id e) const {
    if (e >= dense_end_) return 0;
    const uint32_t h = head(e);
    return h == kAbsent || h == kSpilled ? 0 : h;
  }
  // The distances beside e's links, as many as its set holds (NaN:
  // unknown); null when e keeps none (hashed or spilled sets).
  [[nodiscard]] const double* link_dists(Id e) const {
    if (e >= dense_end_) return nullptr;
    const uint32_t h = head(e);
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
    if (e < dense_end_) __builtin_prefetch(&dense_at(e));
  }
  // Asks for the whole of e's set in its block (a walk reads all of it, and
  // it may span several lines). `copy`: its 32-bit copy.
  void prefetch_set(Id e, bool copy = false) const {
    if (e >= dense_end_) return;
    if (copy) {
      const char* c = reinterpret_cast<const char*>(copy_of(e));
      for (size_t at = 0; at < copy_words_ * sizeof(uint32_t); at += 64) __builtin_prefetch(c + at);
      return;
    }
    const uintptr_t from = reinterpret_cast<uintptr_t>(&dense_at(e));
    const uintptr_t to = from + sizeof(S);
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
    std::vector<Id> own;
    if (auto cur = get(e); cur && !cur->empty() && s.data() >= cur->data() && s.data() < cur->data() + cur->size()) {
      own.assign(s.begin(), s.end());
      s = own;
    }
    if (e >= dense_limit_) {
      auto it = far_.find(e);
      if (it == far_.end()) it = far_.emplace(e, make_set()).first, ++count_;
      if (s.size() <= slot_) {
        fill(it->second, s);
        spilled_.erase(e);
      } else {
        it->second.clear();
        spilled_[e].assign(s.begin(), s.end());
      }
      return;
    }
    dense_slot(e);
    uint32_t& h = head_ref(e);
    count_ += h == kAbsent;
    if (s.size() <= slot_) {
      if (h == kSpilled) spilled_.erase(e);
      fill(dense_ref(e), s);
      double* hd = slot_dists(e);
      if (d) std::copy(d, d + s.size(), hd);
      else std::fill(hd, hd + s.size(), kUnknown);
      h = uint32_t(std::min(verified, s.size()));
    } else {
      dense_ref(e).clear();
      h = kSpilled;
      spilled_[e].assign(s.begin(), s.end());
    }
    copy(e);
  }
  // Adds x (at distance d) to the end of e's set; e must be on the layer.
  void push(Id e, Id x, double d = kUnknown) {
    if (e >= dense_limit_) {
      auto it = far_.find(e);
      if (it == far_.end()) it = far_.emplace(e, make_set()).first;
      S& set = it->second;
      if (auto sp = spilled_.find(e); sp != spilled_.end()) {
        sp->second.push_back(x);
      } else if (set.size() < slot_) {
        set.append(x);
      } else {
        spill(e, set, x);
      }
      return;
    }
    uint32_t& h = head_ref(e);
    S& set = dense_ref(e);
    if (h == kSpilled) {
      spilled_[e].push_back(x);
    } else if (set.size() < slot_) {
      slot_dists(e)[set.size()] = d;
      set.append(x);
    } else {
      spill(e, set, x);
      h = kSpilled;
    }
    copy(e);
  }
  // Puts x in place of the i-th link of e.
  void replace(Id e, size_t i, Id x) {
    if (auto sp = spilled_.find(e); sp != spilled_.end()) {
      sp->second[i] = x;
      if (e < dense_limit_) copy(e);
      return;
    }
    std::vector<Id> s(get(e)->begin(), get(e)->end());
    s[i] = x;
    if (e >= dense_limit_) {
      fill(far_.find(e)->second, s);
      return;
    }
    // The links before i stay as they were: their distances and verdicts too.
    const uint32_t v = uint32_t(std::min<size_t>(head(e), i));
    fill(dense_ref(e), s);
    slot_dists(e)[i] = kUnknown;
    head_ref(e) = v;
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
    spilled_.erase(e);
    if (e >= dense_limit_) {
      far_.erase(e);
      return;
    }
    dense_ref(e).clear();
    head_ref(e) = kAbsent;
    copy(e);
  }

 private:
  // What a set of the kind holds at most (the hashed kind: no bound, but a
  // set in a block keeps its distances and copy in a fixed stride).
  static constexpr size_t kRoom = [] {
    if constexpr (requires { S::capacity(); }) return S::capacity();
    else return size_t(1) << 16;
  }();
  static constexpr uint32_t kAbsent = ~uint32_t(0);
  static constexpr uint32_t kSpilled = ~uint32_t(0) - 1;
  static constexpr size_t kBlockIds = 1024;
  static constexpr uint32_t kNoCopy = ~uint32_t(0);
  static constexpr size_t kLineWords = 64 / sizeof(uint32_t);
  struct LineFree {
    void operator()(uint32_t* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };

  // A new set for the room the layer was made with (checked then).
  [[nodiscard]] S make_set() const { return std::move(*S::with_capacity(slot_)); }
  // A full set and the link x past it become e's spilled list.
  void spill(Id e, S& set, Id x) {
    std::vector<Id>& v = spilled_[e];
    v.assign(set.members().begin(), set.members().end());
    v.push_back(x);
    set.clear();
  }
  // The graph's links are distinct; a damaged store's repeats are kept as read.
  static void fill(S& set, std::span<const Id> s) {
    set.clear();
    for (Id x : s) set.append(x);
  }

  // A set in a block has a head beside it: the verified count, or kAbsent,
  // kSpilled.
  [[nodiscard]] uint32_t head(Id e) const { return heads_[e / kBlockIds][e % kBlockIds]; }
  uint32_t& head_ref(Id e) { return heads_[e / kBlockIds][e % kBlockIds]; }
  [[nodiscard]] const S& dense_at(Id e) const { return blocks_[e / kBlockIds][e % kBlockIds]; }
  S& dense_ref(Id e) { return blocks_[e / kBlockIds][e % kBlockIds]; }
  [[nodiscard]] std::optional<Set> dense_set(Id e) const {
    const uint32_t h = head(e);
    if (h == kAbsent) return std::nullopt;
    if (h == kSpilled) return Set(spilled_.at(e));
    return dense_at(e).members();
  }
  [[nodiscard]] Set far_set(typename std::unordered_map<Id, S>::const_iterator it) const {
    if (it->second.is_empty())
      if (auto sp = spilled_.find(it->first); sp != spilled_.end()) return Set(sp->second);
    return it->second.members();
  }
  // Apart from the links: a walk reads links only.
  [[nodiscard]] double* slot_dists(Id e) const { return dists_[e / kBlockIds].get() + (e % kBlockIds) * slot_; }
  [[nodiscard]] const uint32_t* copy_of(Id e) const {
    return copies_[e / kBlockIds].get() + (e % kBlockIds) * copy_words_;
  }
  // Renews the 32-bit copy of dense e's set from the set.
  void copy(Id e) {
    uint32_t* c = const_cast<uint32_t*>(copy_of(e));
    c[0] = kNoCopy;
    const uint32_t h = head(e);
    if (h == kAbsent || h == kSpilled) return;
    const auto s = dense_at(e).members();
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] > std::numeric_limits<uint32_t>::max()) return;
      c[1 + i] = uint32_t(s[i]);
    }
    c[0] = uint32_t(s.size());
  }
  void dense_slot(Id e) {
    while (e >= blocks_.size() * kBlockIds) {
      const size_t words = kBlockIds * copy_words_;
      std::unique_ptr<uint32_t[], LineFree> c(
          static_cast<uint32_t*>(::operator new[](words * sizeof(uint32_t), std::align_val_t(64))));
      for (size_t i = 0; i < kBlockIds; ++i) c[i * copy_words_] = kNoCopy;
      copies_.push_back(std::move(c));
      blocks_.push_back(std::unique_ptr<S[]>(new S[kBlockIds]));
      auto h = std::make_unique_for_overwrite<uint32_t[]>(kBlockIds);
      std::fill(h.get(), h.get() + kBlockIds, kAbsent);
      heads_.push_back(std::move(h));
      auto d = std::make_unique_for_overwrite<double[]>(kBlockIds * slot_);
      std::fill(d.get(), d.get() + kBlockIds * slot_, kUnknown);
      dists_.push_back(std::move(d));
    }
    dense_end_ = std::max(dense_end_, e + 1);
  }

  std::vector<std::unique_ptr<S[]>> blocks_;
  std::vector<std::unique_ptr<uint32_t[]>> heads_;  // by block, one per id
  std::vector<std::unique_ptr<double[]>> dists_;  // by block, slot_ per id
  std::vector<std::unique_ptr<uint32_t[], LineFree>> copies_;  // by block, copy_words_ per id
  Id dense_end_ = 0;  // one past the highest dense id ever given a slot
  std::unordered_map<Id, S> far_;
  // Lists longer than the room; their set in a block or in far_ is empty.
  std::unordered_map<Id, std::vector<Id>> spilled_;
  size_t count_ = 0;
  Id dense_limit_ = 0;
  size_t slot_ = 1;
  size_t copy_words_ = kLineWords;  // a copy's head and links, in whole lines
};

// The node store of a layer whose sets are of the widest array kind (tests).
using HnswNodes = HnswNodesOf<tree::ArraySet<29>>;

}  // namespace qlr::engine::idx::vec
