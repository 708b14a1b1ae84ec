// One page of a range read held as a single byte buffer: every key and
// value of the page sits back to back in `bytes`, so reading a page costs
// two growing buffers rather than two allocations per pair. A reader that
// drops most pairs looks at them in place and copies only those it keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qlr::engine::kvs {

struct PairPage {
  struct Slot {
    uint32_t key_at, key_len, val_len;  // the value follows its key
  };
  // Kept across clears: the next page's pairs are copied over what the
  // last one left, without the buffer zeroed first.
  std::vector<uint8_t> bytes;
  std::vector<Slot> slots;
  // The bytes of `bytes` the pairs take.
  size_t used = 0;

  void clear() {
    slots.clear();
    used = 0;
  }
  // The buffer grows by doubling, and both copies go straight into it (a
  // range insert per part cost more than the copies).
  void push(std::string_view key, std::string_view val) {
    const size_t at = used;
    used = at + key.size() + val.size();
    if (used > bytes.size()) bytes.resize(used > 2 * bytes.size() ? used : 2 * bytes.size());
    slots.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(key.size()), static_cast<uint32_t>(val.size())});
    if (!key.empty()) std::memcpy(bytes.data() + at, key.data(), key.size());
    if (!val.empty()) std::memcpy(bytes.data() + at + key.size(), val.data(), val.size());
  }
  [[nodiscard]] size_t size() const { return slots.size(); }
  [[nodiscard]] std::span<const uint8_t> key(size_t i) const {
    return {bytes.data() + slots[i].key_at, slots[i].key_len};
  }
  [[nodiscard]] std::span<const uint8_t> val(size_t i) const {
    return {bytes.data() + slots[i].key_at + slots[i].key_len, slots[i].val_len};
  }
};

// One page of a range read lent in place: each pair points at the bytes
// where the backend holds them, kept alive by `hold` until the page is
// cleared. Pairs the backend can lend only for a moment are copied into
// `copies`.
struct LentPage {
  static constexpr uint32_t kInPlace = UINT32_MAX;
  struct Slot {
    const uint8_t* key;
    const uint8_t* val;
    uint32_t key_len, val_len;
    uint32_t copy;  // its slot in `copies`, or kInPlace
  };
  std::vector<Slot> slots;
  PairPage copies;
  std::shared_ptr<const void> hold;

  void clear() {
    slots.clear();
    copies.clear();
    hold.reset();
  }
  void lend(std::string_view key, std::string_view val) {
    slots.push_back({reinterpret_cast<const uint8_t*>(key.data()), reinterpret_cast<const uint8_t*>(val.data()),
                     static_cast<uint32_t>(key.size()), static_cast<uint32_t>(val.size()), kInPlace});
  }
  void copy(std::string_view key, std::string_view val) {
    slots.push_back({nullptr, nullptr, 0, 0, static_cast<uint32_t>(copies.size())});
    copies.push(key, val);
  }
  [[nodiscard]] size_t size() const { return slots.size(); }
  [[nodiscard]] std::span<const uint8_t> key(size_t i) const {
    const Slot& s = slots[i];
    return s.copy == kInPlace ? std::span<const uint8_t>(s.key, s.key_len) : copies.key(s.copy);
  }
  [[nodiscard]] std::span<const uint8_t> val(size_t i) const {
    const Slot& s = slots[i];
    return s.copy == kInPlace ? std::span<const uint8_t>(s.val, s.val_len) : copies.val(s.copy);
  }
};

}  // namespace qlr::engine::kvs
