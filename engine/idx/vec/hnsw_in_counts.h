// How many neighbour sets of an HNSW layer hold each element: what tells a
// removal which elements it left without a way in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qlr::engine::idx::vec {

// How many sets of a layer hold each element; absent (zero) for none.
class HnswInCounts {
 public:
  using Id = uint64_t;
  static constexpr Id kDenseIds = Id(1) << 24;
  [[nodiscard]] uint32_t of(Id e) const {
    if (e < dense_.size()) return dense_[e];
    if (e < kDenseIds) return 0;
    auto it = far_.find(e);
    return it == far_.end() ? 0 : it->second;
  }
  [[nodiscard]] bool contains(Id e) const { return of(e) != 0; }
  // Inline for the counted ids at hand: one call per link written.
  void add(Id e) {
    if (e < dense_.size()) ++dense_[e];
    else add_slow(e);
  }
  // One fewer; false when e was held by none.
  bool take(Id e) {
    if (e < kDenseIds) {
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
  [[gnu::noinline]] void add_slow(Id e) {
    if (e < kDenseIds) {
      dense_.resize(std::max<size_t>(size_t(e) + 1, dense_.size() * 2), 0);
      ++dense_[e];
    } else {
      ++far_[e];
    }
  }

  std::vector<uint32_t> dense_;
  std::unordered_map<Id, uint32_t> far_;
};

}  // namespace qlr::engine::idx::vec
