// A fixed-capacity set of element ids held inline (no allocation), members
// in first-insertion order. The vector index keeps neighbour lists in it,
// one capacity per index flavour (5, 9, ..., 29).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qlr::engine::fnc {

template <size_t N>
class ArraySet {
 public:
  // Adds the id unless it is a member already. A full set refuses a new id
  // (false) rather than write past its last slot.
  bool insert(uint64_t id) {
    for (size_t i = 0; i < size_; ++i)
      if (array_[i] == id) return true;
    if (size_ == N) return false;
    array_[size_++] = id;
    return true;
  }
  [[nodiscard]] bool contains(uint64_t id) const {
    for (size_t i = 0; i < size_; ++i)
      if (array_[i] == id) return true;
    return false;
  }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] static constexpr size_t capacity() { return N; }
  [[nodiscard]] std::span<const uint64_t> members() const { return {array_.data(), size_}; }

 private:
  std::array<uint64_t, N> array_{};
  size_t size_ = 0;
};

}  // namespace qlr::engine::fnc
