/*
 * Splits UTF-8 text into code points, encodes them back, and classifies and maps them through ICU.
 * Case mapping works on whole strings by way of a UTF-16 ICU string, while the ASCII reduction
 * walks the output of code_points one character at a time. The functions share no state and report
 * no errors.
 */
#include "engine/fnc/string_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qlr::engine::fnc::text {

// The lead byte gives the length and the top bits, and following bytes add six bits apiece: E2 82
// AC goes 0x2, 0x82, 0x20AC. Continuation bytes are not checked, so the input must already be
// valid; the bound on i + k stops a sequence cut off at the end from reading past the view.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    size_t n = 1;
    if (b >= 0xF0) {
      c = b & 0x07;
      n = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      n = 2;
    }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// U+00E9 falls in the two-byte range and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// The category decides, so U+00BD (one half) counts as numeric while the ideograph U+4E00 (one), a
// letter by category, does not.
bool is_numeric(char32_t c) {
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

namespace {

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

// The result may be longer than the input: U+00DF becomes SS.
std::string to_upper(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string to_ascii(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string out;
  out.reserve(s.size());
  for (char32_t c : code_points(s)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Status is tested here and not up front, so ASCII characters pass through even when the
    // normalizer could not be loaded.
    if (U_FAILURE(status) || nfkd == nullptr) continue;
    icu::UnicodeString d;
    // Without a decomposition d stays empty and the character is dropped. U+00E9 gives e plus a
    // combining accent, of which e is kept; the ligature U+FB01 gives both f and i.
    nfkd->getDecomposition(static_cast<UChar32>(c), d);
    for (int32_t i = 0; i < d.length(); ++i) {
      const char16_t u = d.charAt(i);
      if (u < 0x80) out.push_back(static_cast<char>(u));
    }
  }
  return out;
}

}  // namespace qlr::engine::fnc::text
