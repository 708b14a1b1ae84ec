/*
 * Turns bytes into base64 text three at a time and back through a bit accumulator, both directions
 * using one alphabet where a character's position is its 6-bit value.
 */
#include "engine/fnc/base64.h"

namespace qlr::engine::fnc {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(const sql::Bytes& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  // One leftover byte gives two characters and two give three: the byte 0x4D becomes "TQ".
  if (in.size() - i == 1) {
    const uint32_t n = uint32_t{in[i]} << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (in.size() - i == 2) {
    const uint32_t n = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::optional<sql::Bytes> base64_decode(std::string_view s) {
  if (s.size() % 4 == 1) return std::nullopt;
  sql::Bytes out;
  out.reserve(s.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  unsigned bits = 0;
  for (char ch : s) {
    const size_t v = kAlphabet.find(ch);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps only the bits not yet written, so acc ends as the leftover: "TQ" leaves four zero
      // bits and passes, "TR" leaves 0001 and is refused.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

}  // namespace qlr::engine::fnc
