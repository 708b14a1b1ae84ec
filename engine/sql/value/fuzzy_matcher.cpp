#include "engine/sql/value/fuzzy_matcher.h"

#include <limits>
#include <vector>

namespace qlr::engine::sql {

namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::min() / 4;

// Code points; a byte that does not start a well-formed sequence stands for
// itself, offset past the Unicode range so it equals no real character.
// Overlong forms, surrogates and values past U+10FFFF are not well formed:
// decoded, they would pass for other characters (C0 AF for "/").
std::vector<char32_t> chars_of(std::string_view s) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    char32_t c = 0;
    if (ok) {
      c = n == 1 ? b : b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      ok = c >= kLeast[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    }
    if (!ok) {
      out.push_back(0x110000 + b);
      ++i;
      continue;
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

// Simple lower-casing of the scripts users write here: ASCII, the Latin-1
// and Latin Extended-A letters, basic Greek and Cyrillic. Other characters
// compare as they are.
char32_t fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}
bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_separator(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '_': case '-': case '.': case '/': case '\\': case ':': case ',':
    case ';': case '(': case ')': case '[': case ']': case '{': case '}': case '\'': case '"':
      return true;
    default: return false;
  }
}

}  // namespace

std::optional<int64_t> FuzzyMatcher::score(std::string_view text_in, std::string_view pattern_in) const {
  const auto text = chars_of(text_in);
  const auto pattern = chars_of(pattern_in);
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return std::nullopt;

  std::vector<int64_t> bonus(text.size(), 0);
  for (size_t j = 0; j < text.size(); ++j) {
    if (j == 0 || is_separator(text[j - 1])) bonus[j] = word_start;
    else if ((is_lower(text[j - 1]) && is_upper(text[j])) || (!is_digit(text[j - 1]) && is_digit(text[j])))
      bonus[j] = camel;
  }

  // prev[j]: the best score of the pattern so far with its last character
  // matched at text position j; kNone where that is impossible.
  std::vector<int64_t> prev(text.size(), kNone), cur(text.size(), kNone);
  for (size_t j = 0; j < text.size(); ++j)
    if (fold(text[j]) == fold(pattern[0])) prev[j] = match + bonus[j] * first_multiplier;
  for (size_t i = 1; i < pattern.size(); ++i) {
    const char32_t p = fold(pattern[i]);
    int64_t gapped = kNone;  // best prev[k] for k < j - 1, with its gap paid
    for (size_t j = 0; j < text.size(); ++j) {
      if (j >= 2) {
        gapped = gapped == kNone ? kNone : gapped + gap_extension;
        if (prev[j - 2] != kNone) gapped = std::max(gapped, prev[j - 2] + gap_start);
      }
      cur[j] = kNone;
      if (j == 0 || fold(text[j]) != p) continue;
      int64_t best = gapped;
      if (prev[j - 1] != kNone) best = std::max(best, prev[j - 1] + consecutive);
      if (best != kNone) cur[j] = best + match + bonus[j];
    }
    std::swap(prev, cur);
  }
  int64_t best = kNone;
  for (int64_t s : prev) best = std::max(best, s);
  if (best == kNone) return std::nullopt;
  return best;
}

const FuzzyMatcher& fuzzy_matcher() {
  static const FuzzyMatcher m;
  return m;
}

}  // namespace qlr::engine::sql
