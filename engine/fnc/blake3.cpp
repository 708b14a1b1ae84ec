// BLAKE3: 1 KiB chunks of 64-byte blocks compressed with the 7-round
// function, chunk chaining values merged into a binary tree through a stack
// (one merge per trailing zero bit of the chunk count), the root compressed
// once more with the ROOT flag.
#include "engine/fnc/blake3.h"

#include <cstring>
#include <vector>

namespace qlr::engine::fnc {

namespace {

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr unsigned kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
constexpr uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr size_t kBlockLen = 64, kChunkLen = 1024;

using Words8 = std::array<uint32_t, 8>;
using Words16 = std::array<uint32_t, 16>;

constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

void g(Words16& s, unsigned a, unsigned b, unsigned c, unsigned d, uint32_t mx, uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

Words16 compress(const Words8& cv, const Words16& block, uint64_t counter, uint32_t block_len, uint32_t flags) {
  Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7], kIv[0], kIv[1], kIv[2], kIv[3],
               static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32), block_len, flags};
  Words16 m = block;
  for (int round = 0; round < 7; ++round) {
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    if (round < 6) {
      Words16 p;
      for (unsigned i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
      m = p;
    }
  }
  for (unsigned i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

Words8 first8(const Words16& w) { return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}; }

Words16 block_words(const uint8_t* bytes, size_t len) {
  uint8_t buf[kBlockLen] = {};
  if (len > 0) std::memcpy(buf, bytes, len);  // empty input may come with no buffer at all
  Words16 w;
  for (unsigned i = 0; i < 16; ++i)
    w[i] = uint32_t{buf[4 * i]} | (uint32_t{buf[4 * i + 1]} << 8) | (uint32_t{buf[4 * i + 2]} << 16) |
           (uint32_t{buf[4 * i + 3]} << 24);
  return w;
}

struct Output {
  Words8 cv;
  Words16 block;
  uint64_t counter;
  uint32_t block_len;
  uint32_t flags;
  [[nodiscard]] Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
};

Output parent_output(const Words8& left, const Words8& right) {
  Words16 block;
  for (unsigned i = 0; i < 8; ++i) {
    block[i] = left[i];
    block[i + 8] = right[i];
  }
  return Output{Words8{kIv[0], kIv[1], kIv[2], kIv[3], kIv[4], kIv[5], kIv[6], kIv[7]}, block, 0, kBlockLen,
                kParent};
}

// The output of one chunk (at most 1024 bytes) with its counter.
Output chunk_output(const uint8_t* data, size_t len, uint64_t counter) {
  Words8 cv{kIv[0], kIv[1], kIv[2], kIv[3], kIv[4], kIv[5], kIv[6], kIv[7]};
  size_t blocks = 0;
  // Every block but the last is compressed into the chaining value; the
  // last one (possibly empty) stays for the output.
  while (len > kBlockLen) {
    const uint32_t flags = blocks == 0 ? kChunkStart : 0;
    cv = first8(compress(cv, block_words(data, kBlockLen), counter, kBlockLen, flags));
    data += kBlockLen;
    len -= kBlockLen;
    ++blocks;
  }
  const uint32_t flags = (blocks == 0 ? kChunkStart : 0) | kChunkEnd;
  return Output{cv, block_words(data, len), counter, static_cast<uint32_t>(len), flags};
}

}  // namespace

std::array<uint8_t, 32> blake3(std::span<const uint8_t> input) {
  std::vector<Words8> stack;
  uint64_t chunk = 0;
  const uint8_t* p = input.data();
  size_t left = input.size();
  // Every full chunk followed by more input joins the tree; the last chunk
  // (possibly empty or partial) ends it.
  while (left > kChunkLen) {
    Words8 cv = chunk_output(p, kChunkLen, chunk).chaining_value();
    ++chunk;
    uint64_t total = chunk;
    while ((total & 1) == 0) {
      cv = parent_output(stack.back(), cv).chaining_value();
      stack.pop_back();
      total >>= 1;
    }
    stack.push_back(cv);
    p += kChunkLen;
    left -= kChunkLen;
  }
  Output out = chunk_output(p, left, chunk);
  while (!stack.empty()) {
    out = parent_output(stack.back(), out.chaining_value());
    stack.pop_back();
  }
  const Words16 root = compress(out.cv, out.block, 0, out.block_len, out.flags | kRoot);
  std::array<uint8_t, 32> digest;
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(root[i] >> (8 * b));
  return digest;
}

}  // namespace qlr::engine::fnc
