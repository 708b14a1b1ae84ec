// Sets of element ids as the vector index keeps them, behind one interface
// (DynamicSet): ArraySet, of a fixed capacity held inline (no allocation),
// members in first-insertion order, one capacity per index flavour (5, 9,
// ..., 29); and AHashSet, a growable hashed set, members in first-insertion
// order too, so that a layer's stored sets read the same whichever kind
// holds them.
//
//   auto s = QLR_TRY(ArraySet<13>::with_capacity(m));  // m <= 13
//   s.insert(id);
//   for (uint64_t n : s.members()) ...
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::idx::tree {

// What every set of element ids offers. with_capacity makes an empty set
// for a requested capacity, which a fixed-capacity set checks against its
// own; insert is false only when a full set refuses a new id.
template <class S>
concept DynamicSet = requires(S s, const S& c, uint64_t id, size_t capacity) {
  { S::with_capacity(capacity) } -> std::same_as<EngineResult<S>>;
  { s.insert(id) } -> std::same_as<bool>;
  { s.remove(id) } -> std::same_as<bool>;
  { c.contains(id) } -> std::same_as<bool>;
  { c.size() } -> std::same_as<size_t>;
  { c.is_empty() } -> std::same_as<bool>;
  c.members().begin();
};

template <size_t N>
class ArraySet {
 public:
  // A request above N is a caller's fault, refused as unreachable.
  [[nodiscard]] static EngineResult<ArraySet> with_capacity(size_t capacity) {
    if (capacity > N)
      return std::unexpected(EngineError::make(ErrorCode::Unreachable, "assertion failed: _capacity <= N"));
    return ArraySet();
  }

  // Adds the id unless it is a member already. A full set refuses a new id
  // (false) rather than write past its last slot.
  bool insert(uint64_t id) {
    for (size_t i = 0; i < size_; ++i)
      if (array_[i] == id) return true;
    if (size_ == N) return false;
    array_[size_++] = id;
    return true;
  }
  // Removes a member, the later ones moving up so that the order stays.
  bool remove(uint64_t id) {
    for (size_t i = 0; i < size_; ++i) {
      if (array_[i] != id) continue;
      for (size_t j = i + 1; j < size_; ++j) array_[j - 1] = array_[j];
      --size_;
      return true;
    }
    return false;
  }
  [[nodiscard]] bool contains(uint64_t id) const {
    for (size_t i = 0; i < size_; ++i)
      if (array_[i] == id) return true;
    return false;
  }
  // Stores id after the last member without the scan, for an owner that
  // keeps the ids it is given as given (the graph's links are distinct by
  // construction); the owner checks size() < N first.
  void append(uint64_t id) { array_[size_++] = id; }
  void clear() { size_ = 0; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool is_empty() const { return size_ == 0; }
  [[nodiscard]] static constexpr size_t capacity() { return N; }
  [[nodiscard]] std::span<const uint64_t> members() const { return {array_.data(), size_}; }

 private:
  std::array<uint64_t, N> array_{};
  size_t size_ = 0;
};

class AHashSet {
 public:
  // Room for `capacity` ids before it grows; any capacity is accepted.
  [[nodiscard]] static EngineResult<AHashSet> with_capacity(size_t capacity) {
    AHashSet s;
    s.set_.reserve(capacity);
    s.order_.reserve(capacity);
    return s;
  }

  bool insert(uint64_t id) {
    insert_new(id);
    return true;
  }
  // Whether the id was new: the form a walk that marks ids as seen wants.
  bool insert_new(uint64_t id) {
    if (!set_.insert(id).second) return false;
    order_.push_back(id);
    return true;
  }
  // As ArraySet::append: the owner vouches that the id is new.
  void append(uint64_t id) {
    set_.insert(id);
    order_.push_back(id);
  }
  void clear() {
    set_.clear();
    order_.clear();
  }
  // Removes a member, the later ones moving up so that the order stays.
  bool remove(uint64_t id) {
    if (set_.erase(id) == 0) return false;
    std::erase(order_, id);
    return true;
  }
  [[nodiscard]] bool contains(uint64_t id) const { return set_.contains(id); }
  [[nodiscard]] size_t size() const { return order_.size(); }
  [[nodiscard]] bool is_empty() const { return order_.empty(); }
  [[nodiscard]] std::span<const uint64_t> members() const { return order_; }

 private:
  std::unordered_set<uint64_t> set_;
  std::vector<uint64_t> order_;
};

static_assert(DynamicSet<ArraySet<5>> && DynamicSet<ArraySet<29>> && DynamicSet<AHashSet>);

}  // namespace qlr::engine::idx::tree
