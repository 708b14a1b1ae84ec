// Term text -> id for a write index's resolved terms.
#include "engine/idx/ft/resolved_terms.h"

#include <bit>
#include <cstring>
#include <functional>

namespace qlr::engine::idx::ft {

namespace {
uint64_t mix(uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return h;
}

// The 32 bits a text of up to kInline bytes, as two zero-padded words, is
// placed and first compared by.
uint32_t hash_words(const uint64_t w[2], size_t n) {
  return static_cast<uint32_t>(mix(w[0] * 0x9E3779B97F4A7C15ULL ^ mix(w[1] + 0xC2B2AE3D27D4EB4FULL) ^ n) >> 32);
}

template <class U>
U load(const char* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr bool kLittle = std::endian::native == std::endian::little;

// The `n` <= 16 bytes at `p` as two little-endian words, zeros after them
// (what copying them into zeroed words gives), from loads that stay
// within the bytes: a text's end can be the end of what is readable.
[[gnu::always_inline]] inline void load_words(const char* p, size_t n, uint64_t w[2]) {
  if (n >= 8) {
    w[0] = load<uint64_t>(p);
    w[1] = n > 8 ? load<uint64_t>(p + n - 8) >> (8 * (16 - n)) : 0;
  } else if (n >= 4) {
    const uint64_t hi = load<uint32_t>(p + n - 4);
    w[0] = load<uint32_t>(p) | (hi >> (8 * (8 - n))) << 32;
    w[1] = 0;
  } else {
    uint64_t x = 0;
    for (size_t i = 0; i < n; ++i) x |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    w[0] = x;
    w[1] = 0;
  }
}

}  // namespace

uint32_t ResolvedTerms::hash_of(std::string_view term) {
  if (term.size() <= kInline) {
    uint64_t w[2] = {0, 0};
    if constexpr (kLittle) load_words(term.data(), term.size(), w);
    else std::memcpy(w, term.data(), term.size());
    return hash_words(w, term.size());
  }
  return static_cast<uint32_t>(mix(std::hash<std::string_view>{}(term)) >> 32);
}

bool ResolvedTerms::holds(const Slot& s, uint32_t hash, std::string_view term) const {
  if (s.hash != hash || s.len != term.size()) return false;
  if (term.size() <= kInline) return std::memcmp(s.text, term.data(), term.size()) == 0;
  uint64_t off;
  std::memcpy(&off, s.text, sizeof off);
  return std::memcmp(arena_.data() + off, term.data(), term.size()) == 0;
}

const ResolvedTerms::Slot* ResolvedTerms::probe(uint32_t hash, std::string_view term) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.len == kEmpty || holds(s, hash, term)) return &s;
  }
}

std::optional<uint64_t> ResolvedTerms::find(std::string_view term) const {
  if (kLittle && term.size() <= kInline) {
    // Inline texts lie zero-padded in their slots: two words tell them.
    uint64_t w[2];
    load_words(term.data(), term.size(), w);
    const uint32_t hash = hash_words(w, term.size());
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.len == kEmpty) return std::nullopt;
      if (s.hash == hash && s.len == term.size() && load<uint64_t>(s.text) == w[0] && load<uint64_t>(s.text + 8) == w[1])
        return s.id;
    }
  }
  const Slot* s = probe(hash_of(term), term);
  if (!s || s->len == kEmpty) return std::nullopt;
  return s->id;
}

void ResolvedTerms::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  // Twice the slots unless erased ones made most of the use: then the same
  // number, without them, so that churn does not grow the table.
  const bool crowded = 4 * (live_ + 1) > old.size();
  slots_.assign(old.empty() ? 64 : crowded ? old.size() * 2 : old.size(), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.len == kEmpty || s.len == kGone) continue;
    size_t i = s.hash & mask;
    while (slots_[i].len != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
  used_ = live_;
}

void ResolvedTerms::insert(std::string_view term, uint64_t id) {
  // At most half the slots used (erased ones count), so probes stay short
  // and always meet an empty slot.
  if (2 * (used_ + 1) > slots_.size()) grow();
  const uint32_t hash = hash_of(term);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].len != kEmpty && slots_[i].len != kGone) i = (i + 1) & mask;
  Slot& s = slots_[i];
  if (s.len == kEmpty) ++used_;
  s.hash = hash;
  s.len = static_cast<uint32_t>(term.size());
  s.id = id;
  if (term.size() <= kInline) {
    std::memset(s.text, 0, kInline);
    std::memcpy(s.text, term.data(), term.size());
  } else {
    const uint64_t off = arena_.size();
    arena_.append(term);
    std::memcpy(s.text, &off, sizeof off);
  }
  ++live_;
}

void ResolvedTerms::erase(std::string_view term) {
  auto* s = const_cast<Slot*>(probe(hash_of(term), term));
  if (!s || s->len == kEmpty) return;
  s->len = kGone;  // a longer text's arena bytes stay until the table goes
  --live_;
}

}  // namespace qlr::engine::idx::ft
