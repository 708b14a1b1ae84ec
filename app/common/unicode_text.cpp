/*
 * Walks UTF-8 text one sequence at a time through a single strict decoder, on which trimming,
 * splitting, validation and path display all rest. A decoded length of 0 marks bytes that form no
 * valid sequence, and each caller answers it its own way: the white-space walks step over one byte
 * as non-white, validation fails, display substitutes U+FFFD. Trimmed and split results are views
 * into the caller's text, which must outlive them.
 */
#include "app/common/unicode_text.h"

#include <cstdint>

#include "model/lib.h"

namespace qlr::app {

namespace {

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, or 0
// when the bytes there are not a valid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: C0 AF decodes to 0x2F, below the
  // two-byte minimum 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t cp = 0;
  len = decode(s, i, cp);
  if (len == 0) {
    // A length of 1 keeps the callers' loops advancing past a bad byte.
    len = 1;
    return false;
  }
  return model::is_unicode_white_space(cp);
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < text.size() && white_at(text, begin, len)) begin += len;
  // Walk forward to find the end of the last non-white character, so that
  // multi-byte sequences are never split.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    bool white = white_at(text, i, len);
    i += len;
    // White space inside the text stays, since a later non-white character moves the end past it:
    // "a b " ends at 3.
    if (!white) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_white(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  std::size_t start = 0;
  std::size_t len = 0;
  while (i < text.size()) {
    if (white_at(text, i, len)) {
      // Adjacent white characters leave i equal to start, so no empty piece is added.
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_valid_utf8(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = decode(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  char32_t cp = 0;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = decode(raw, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Resuming at the next byte gives a truncated E2 82 two replacement characters.
      i += 1;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

Result<std::string> path_json_text(std::string_view path) {
  if (!is_valid_utf8(path)) return fail(ErrorText("path contains invalid UTF-8 characters"));
  return std::string(path);
}

}  // namespace qlr::app
