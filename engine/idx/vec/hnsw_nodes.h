// The neighbour sets of one HNSW layer by element id: the part of a map a
// layer uses. On layer 0, which holds every element, ids below
// kNodeDenseIds sit in a block array indexed by id (element ids are handed
// out in sequence), so that a walk reaches a set without hashing; any
// larger id, as a damaged store may give, and every id of the sparse upper
// layers go to a hash map. References to a set stay valid while others are
// added, as they do in a map; iteration runs by ascending id, the hashed
// ids last.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qlr::engine::idx::vec {

class HnswNodes {
 public:
  using Id = uint64_t;
  using Set = std::vector<Id>;
  static constexpr Id kNodeDenseIds = Id(1) << 24;

  struct Entry {
    Id first = 0;
    Set second;
  };

  template <bool C>
  class Iter {
    using Owner = std::conditional_t<C, const HnswNodes, HnswNodes>;
    using Far = std::conditional_t<C, std::unordered_map<Id, Entry>::const_iterator,
                                   std::unordered_map<Id, Entry>::iterator>;

   public:
    using Ref = std::conditional_t<C, const Entry&, Entry&>;
    using Ptr = std::conditional_t<C, const Entry*, Entry*>;
    Iter(Owner* o, size_t i, Far f) : o_(o), i_(i), f_(f) { skip(); }
    Ref operator*() const { return i_ < o_->dense_.size() ? o_->dense_[i_] : f_->second; }
    Ptr operator->() const { return &**this; }
    Iter& operator++() {
      if (i_ < o_->dense_.size()) ++i_;
      else ++f_;
      skip();
      return *this;
    }
    bool operator==(const Iter& b) const { return i_ == b.i_ && f_ == b.f_; }
    operator Iter<true>() const
      requires(!C)
    {
      return Iter<true>(o_, i_, f_);
    }

   private:
    friend class HnswNodes;
    void skip() {
      while (i_ < o_->dense_.size() && !o_->here_[i_]) ++i_;
    }
    Owner* o_;
    size_t i_;
    Far f_;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  HnswNodes() = default;  // everything hashed
  explicit HnswNodes(bool by_id) : dense_limit_(by_id ? kNodeDenseIds : 0) {}

  // Replaces every set, keeping the layout.
  void assign(std::unordered_map<Id, Set> m) {
    dense_.clear();
    here_.clear();
    far_.clear();
    count_ = 0;
    for (auto& [e, s] : m) (*this)[e] = std::move(s);
  }

  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  iterator begin() { return iterator(this, 0, far_.begin()); }
  iterator end() { return iterator(this, dense_.size(), far_.end()); }
  const_iterator begin() const { return const_iterator(this, 0, far_.begin()); }
  const_iterator end() const { return const_iterator(this, dense_.size(), far_.end()); }

  // The set of e, or null: the walk's lookup.
  [[nodiscard]] const Set* set_of(Id e) const {
    if (e < dense_.size()) return here_[e] ? &dense_[e].second : nullptr;
    if (e < dense_limit_) return nullptr;
    auto it = far_.find(e);
    return it == far_.end() ? nullptr : &it->second.second;
  }
  [[nodiscard]] bool contains(Id e) const { return set_of(e) != nullptr; }

  iterator find(Id e) {
    if (e < dense_.size()) return here_[e] ? iterator(this, e, far_.begin()) : end();
    if (e < dense_limit_) return end();
    auto it = far_.find(e);
    return it == far_.end() ? end() : iterator(this, dense_.size(), it);
  }
  const_iterator find(Id e) const { return const_cast<HnswNodes*>(this)->find(e); }

  std::pair<iterator, bool> try_emplace(Id e) {
    if (e >= dense_limit_) {
      auto [it, fresh] = far_.try_emplace(e, Entry{e, {}});
      count_ += fresh;
      return {iterator(this, dense_.size(), it), fresh};
    }
    if (e >= dense_.size()) {
      dense_.resize(size_t(e) + 1);
      here_.resize(size_t(e) + 1, 0);
    }
    const bool fresh = !here_[e];
    if (fresh) {
      here_[e] = 1;
      dense_[e].first = e;
      ++count_;
    }
    return {iterator(this, e, far_.begin()), fresh};
  }
  Set& operator[](Id e) { return try_emplace(e).first->second; }

  void erase(iterator it) {
    --count_;
    if (it.i_ < dense_.size()) {
      here_[it.i_] = 0;
      Set().swap(dense_[it.i_].second);
    } else {
      far_.erase(it.f_);
    }
  }
  void erase(Id e) {
    if (auto it = find(e); it != end()) erase(it);
  }

 private:
  std::deque<Entry> dense_;  // a deque: growing it moves no set
  std::vector<uint8_t> here_;
  std::unordered_map<Id, Entry> far_;
  size_t count_ = 0;
  Id dense_limit_ = 0;
};

}  // namespace qlr::engine::idx::vec
