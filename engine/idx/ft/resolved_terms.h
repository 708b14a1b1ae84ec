// The term texts a write index has resolved, with their ids: looked up for
// every distinct term of every document, so one lookup should touch one
// cache line. Open addressing with linear probing over 32-byte slots; a
// text of up to 16 bytes (most words) lies in its slot, a longer one in an
// arena the slot points into.
//
//   ResolvedTerms r;
//   r.insert("hello", 7);
//   std::optional<uint64_t> id = r.find("hello");  // 7
//   r.erase("hello");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::engine::idx::ft {

class ResolvedTerms {
 public:
  [[nodiscard]] std::optional<uint64_t> find(std::string_view term) const;
  // Adds a term it does not hold.
  void insert(std::string_view term, uint64_t id);
  // Forgets a term; one it does not hold changes nothing.
  void erase(std::string_view term);
  [[nodiscard]] size_t size() const { return live_; }
  // Bytes held (slots and arena).
  [[nodiscard]] size_t memory() const { return slots_.capacity() * sizeof(Slot) + arena_.capacity(); }
  // The 32 bits a text is placed and first compared by: a text of up to
  // 16 bytes hashed from two words loaded from its bytes.
  [[nodiscard]] static uint32_t hash_of(std::string_view term);

 private:
  static constexpr size_t kInline = 16;
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static constexpr uint32_t kGone = UINT32_MAX - 1;  // erased: probes go on past it
  struct Slot {
    uint32_t hash = 0;
    uint32_t len = kEmpty;
    uint64_t id = 0;
    char text[kInline];  // the text, zeros after it, or its arena offset when longer
  };
  static_assert(sizeof(Slot) == 32);

  [[nodiscard]] bool holds(const Slot& s, uint32_t hash, std::string_view term) const;
  // The slot holding `term`, else the first free one on its probe path
  // (null when the table has no slots).
  [[nodiscard]] const Slot* probe(uint32_t hash, std::string_view term) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, or none
  std::string arena_;        // texts longer than kInline
  size_t live_ = 0;
  size_t used_ = 0;  // live and erased slots
};

}  // namespace qlr::engine::idx::ft
