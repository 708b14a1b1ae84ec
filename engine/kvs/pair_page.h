// One page of a range read held as a single byte buffer: every key and
// value of the page sits back to back in `bytes`, so reading a page costs
// two growing buffers rather than two allocations per pair. A reader that
// drops most pairs looks at them in place and copies only those it keeps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qlr::engine::kvs {

struct PairPage {
  struct Slot {
    uint32_t key_at, key_len, val_len;  // the value follows its key
  };
  std::vector<uint8_t> bytes;
  std::vector<Slot> slots;

  void clear() {
    bytes.clear();
    slots.clear();
  }
  void push(std::string_view key, std::string_view val) {
    slots.push_back({static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(key.size()),
                     static_cast<uint32_t>(val.size())});
    append(key);
    append(val);
  }
  // As bytes of the buffer's own type, so that the copy is one memmove.
  void append(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    bytes.insert(bytes.end(), p, p + s.size());
  }
  [[nodiscard]] size_t size() const { return slots.size(); }
  [[nodiscard]] std::span<const uint8_t> key(size_t i) const {
    return {bytes.data() + slots[i].key_at, slots[i].key_len};
  }
  [[nodiscard]] std::span<const uint8_t> val(size_t i) const {
    return {bytes.data() + slots[i].key_at + slots[i].key_len, slots[i].val_len};
  }
};

}  // namespace qlr::engine::kvs
