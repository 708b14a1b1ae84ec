#include "kv/bytes.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qlr::kv {

namespace {

template <class T>
void put_be(std::string& out, T v) {
  for (int i = sizeof(T) - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

template <class T>
void put_le(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

template <class T>
T get_be(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | b[i]);
  return v;
}

// Slicing-by-8 tables: replay checksums every byte of the log.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  return t;
}

constexpr auto kTables = make_tables();

}  // namespace

void put_be16(std::string& out, uint16_t v) { put_be(out, v); }
void put_be32(std::string& out, uint32_t v) { put_be(out, v); }
void put_be64(std::string& out, uint64_t v) { put_be(out, v); }
void put_le16(std::string& out, uint16_t v) { put_le(out, v); }
void put_le32(std::string& out, uint32_t v) { put_le(out, v); }
void put_le64(std::string& out, uint64_t v) { put_le(out, v); }
uint16_t get_be16(const void* p) { return get_be<uint16_t>(p); }
uint32_t get_be32(const void* p) { return get_be<uint32_t>(p); }
uint64_t get_be64(const void* p) { return get_be<uint64_t>(p); }

namespace {

// The register (neither complemented) over `len` bytes, by the tables.
uint32_t crc32_tables(uint32_t c, const unsigned char* p, size_t len) {
  while (len >= 8) {
    uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    c = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    len -= 8;
  }
  while (len--) c = kTables[0][(c ^ *p++) & 0xff] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
// Carry-less multiplication folds the register over 64 bytes a step, then
// down to 128 and 32 bits (a Barrett reduction), with the constants of the
// reflected polynomial: x^(4*128+64), x^(4*128) mod P for the 64-byte
// step, x^(128+64), x^128 for one block, x^64 for the last fold, and P with
// its quotient for the reduction. Every commit checksums each record it
// writes, node values of kilobytes among them. `len` is a multiple of 16,
// at least 64.
__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// x times the two halves of k, added to the next block.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold(uint32_t c, const unsigned char* p, size_t len) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  len -= 64;
  for (; len >= 64; p += 64, len -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; len >= 16; p += 16, len -= 16) x1 = fold(x1, k3k4, load(p));
  // 128 to 64 bits, then 64 to 32 (each appending 32 zero bits).
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool crc32_fold_available() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (len >= 64 && crc32_fold_available()) {
    const size_t folded = len & ~size_t{15};
    c = crc32_fold(c, p, folded);
    p += folded;
    len -= folded;
  }
#endif
  return ~crc32_tables(c, p, len);
}

uint32_t crc32_update_by_tables(uint32_t crc, const void* data, size_t len) {
  return ~crc32_tables(~crc, static_cast<const unsigned char*>(data), len);
}

}  // namespace qlr::kv
