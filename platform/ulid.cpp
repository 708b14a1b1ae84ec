/*
 * Converts 128-bit ids between two 64-bit halves, 16 big-endian bytes and base32 text. generate
 * feeds ten random bytes and the clock into from_parts; encode and decode both work from one
 * alphabet, so what one writes the other reads back.
 */
#include "platform/ulid.h"

#include "platform/random.h"
#include "platform/time.h"

namespace qlr::platform {

namespace {

// In ascending ASCII order, so encoded ids sort as text the way their values compare.
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Value of each byte, or -1; lower case maps like upper case.
struct DecodeTable {
  int8_t value[256];
  constexpr DecodeTable() : value{} {
    // Bytes outside the alphabet keep -1, which decode takes as a refusal; 0 would not do, since
    // it is the value of '0'.
    for (auto& v : value) v = -1;
    for (int i = 0; i < 32; ++i) {
      const char c = kAlphabet[i];
      value[static_cast<unsigned char>(c)] = static_cast<int8_t>(i);
      if (c >= 'A' && c <= 'Z') value[static_cast<unsigned char>(c - 'A' + 'a')] = static_cast<int8_t>(i);
    }
  }
};

constexpr DecodeTable kDecode;

}  // namespace

Ulid Ulid::generate() {
  uint8_t rnd[10];
  thread_random_bytes(rnd);
  uint16_t rh = static_cast<uint16_t>(rnd[0] << 8 | rnd[1]);
  uint64_t rl = 0;
  for (int i = 2; i < 10; ++i) rl = rl << 8 | rnd[i];
  return from_parts(static_cast<uint64_t>(now().unix_millis()), rh, rl);
}

Ulid Ulid::from_parts(uint64_t millis, uint16_t random_high, uint64_t random_low) {
  // Time sits above the random bits, so ids compare by millisecond first: millis 1 with
  // random_high 2 gives a high half of 0x10002.
  return Ulid((millis & 0xFFFF'FFFF'FFFFULL) << 16 | random_high, random_low);
}

Ulid Ulid::from_bytes(const std::array<uint8_t, 16>& bytes) {
  uint64_t h = 0;
  uint64_t l = 0;
  for (int i = 0; i < 8; ++i) h = h << 8 | bytes[i];
  for (int i = 8; i < 16; ++i) l = l << 8 | bytes[i];
  return Ulid(h, l);
}

std::array<uint8_t, 16> Ulid::to_bytes() const {
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(high_ >> (56 - 8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(low_ >> (56 - 8 * i));
  return out;
}

std::optional<Ulid> Ulid::decode(std::string_view text) {
  if (text.size() != kTextLength) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : text) {
    const int8_t d = kDecode.value[static_cast<unsigned char>(c)];
    if (d < 0) return std::nullopt;
    // Shifting out of the top drops the two extra bits of a first character above 7.
    v = v << 5 | static_cast<unsigned>(d);
  }
  return Ulid(static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v));
}

std::string Ulid::encode() const {
  unsigned __int128 v = static_cast<unsigned __int128>(high_) << 64 | low_;
  std::string out(kTextLength, '0');
  for (size_t i = kTextLength; i-- > 0;) {
    // Digits come out lowest first, hence the backward fill. The first character gets what is left
    // after 25 * 5 = 125 bits, only 3 bits.
    out[i] = kAlphabet[static_cast<unsigned>(v & 31)];
    v >>= 5;
  }
  return out;
}

bool is_ulid_text(std::string_view text) { return Ulid::decode(text).has_value(); }

}  // namespace qlr::platform
