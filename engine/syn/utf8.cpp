/*
 * Encodes and decodes UTF-8, counts characters and classifies whitespace, with no state between
 * calls. utf8_lossy validates the bytes it reads, while count_chars and decode_at take valid UTF-8
 * for granted, so raw bytes need the lossy pass first.
 */
#include "engine/syn/utf8.h"
#include "platform/utf8.h"

namespace qlr::engine::syn {

void append_utf8(std::string& out, char32_t ch) { platform::append_utf8(out, ch); }

std::string utf8_of(char32_t ch) {
  std::string out;
  append_utf8(out, ch);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t ch = 0;
    char32_t min = 0;
    // The lead byte fixes the number of continuation bytes and the smallest code point that length
    // may encode. 80 to C1 and F5 to FF match no branch, so need stays 0 and the byte is replaced
    // alone.
    if (b >= 0xC2 && b <= 0xDF) { need = 1; ch = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; ch = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; ch = b & 0x07; min = 0x10000; }
    size_t j = i + 1;
    bool ok = need > 0;
    for (size_t k = 0; ok && k < need; ++k, ++j) {
      if (j >= bytes.size() || (static_cast<unsigned char>(bytes[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      ch = (ch << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
    }
    // min refuses overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives the surrogate
    // D800 and is refused too. Each becomes one U+FFFD for its three bytes.
    if (ok && ch >= min && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF)) {
      out.append(bytes.substr(i, j - i));
      i = j;
    } else {
      out.append("\xEF\xBF\xBD");
      // One replacement for the lead and the continuation bytes read before
      // the fault; the offending byte starts the next round.
      i = j;
    }
  }
  return out;
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

char32_t decode_at(std::string_view text, size_t& pos) {
  auto b = static_cast<unsigned char>(text[pos++]);
  if (b < 0x80) return b;
  size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  // The mask drops the length bits, leaving 1F, 0F or 07 for one, two or three extra bytes. E2 82
  // AC goes 2, 82, 20AC in hex.
  char32_t ch = b & (0x3F >> extra);
  for (size_t k = 0; k < extra && pos < text.size(); ++k)
    ch = (ch << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  return ch;
}

bool is_token_whitespace(char32_t ch) {
  return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0xA0 || ch == 0x1680 ||
         (ch >= 0x2000 && ch <= 0x200A) || ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

bool is_unicode_whitespace(char32_t ch) {
  return is_token_whitespace(ch) || ch == 0x85 || ch == 0x2028 || ch == 0x2029;
}

}  // namespace qlr::engine::syn
