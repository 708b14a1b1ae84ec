/*
 * Builds the model's error values and checks or quotes text at the level of UTF-8 code points. The
 * white-space tests and quote_text share one strict decoder, decode_at, which reports a bad byte
 * as kInvalid with length 1, so a loop over broken text still advances. validate_kebab_key first
 * runs validate_bounded_text and relies on its success, then quotes a refused value in its
 * message. Nothing here keeps state between calls; failures travel back as a ModelError inside a
 * Result.
 */
#include "model/lib.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace qlr::model {

ModelError ModelError::invariant(std::string_view message) {
  return ModelError(Invariant{std::string(message)});
}

ModelError ModelError::invariant_string(std::string message) {
  return ModelError(Invariant{std::move(message)});
}

// The error stores a view of `field`, not a copy, so that text must outlive the error.
ModelError ModelError::bound_exceeded(std::string_view field, uint64_t limit, uint64_t actual) {
  return ModelError(BoundExceeded{field, limit, actual});
}

std::string ModelError::to_string() const {
  // An invariant is shown unchanged. For field "title", limit 256 and actual 300 the lines below
  // build "title dépasse la borne de 256 octets (300)".
  if (const auto* inv = std::get_if<Invariant>(&v_)) return inv->message;
  const auto& b = std::get<BoundExceeded>(v_);
  std::string out(b.field);
  out += " dépasse la borne de ";
  out += std::to_string(b.limit);
  out += " octets (";
  out += std::to_string(b.actual);
  out += ")";
  return out;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // The range stops before 0x200B, the zero width space, which lacks the White_Space property.
    // kInvalid also lands here and gives false.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Lies above 0x10FFFF, so it can't collide with a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at `pos`; returns kInvalid and length 1 for a
// byte that does not start a well-formed sequence.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t pos) {
  // Needs pos < s.size(). The cast matters where char is signed: a byte over 0x7F would turn
  // negative and pass the ASCII test.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  char32_t cp = 0;
  // Smallest code point that needs this many bytes. It exposes overlong forms: C0 AF decodes to
  // 0x2F, below 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else
    return {kInvalid, 1};
  // A sequence cut off by the end of the text costs one byte, not the rest. E2 82 at the end gives
  // two invalid results, one for each byte.
  if (pos + len > s.size()) return {kInvalid, 1};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {kInvalid, 1};
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalid, 1};
  return {cp, len};
}

// The last code point ending at `end` (exclusive), with its length.
std::pair<char32_t, size_t> decode_before(std::string_view s, size_t end) {
  // Needs end > 0. The loop steps back over at most three continuation bytes, the most a sequence
  // can have.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  auto [cp, len] = decode_at(s, start);
  // The sequence must finish exactly at `end`. For 'a' followed by a stray 0x80, the walk reaches
  // 'a', whose length 1 stops short, so the last byte is invalid.
  if (cp == kInvalid || start + len != end) return {kInvalid, 1};
  return {cp, len};
}

bool has_white_space_edge(std::string_view v) {
  if (v.empty()) return false;
  if (is_unicode_white_space(decode_at(v, 0).first)) return true;
  return is_unicode_white_space(decode_before(v, v.size()).first);
}

bool only_white_space(std::string_view v) {
  for (size_t pos = 0; pos < v.size();) {
    auto [cp, len] = decode_at(v, pos);
    if (!is_unicode_white_space(cp)) return false;
    pos += len;
  }
  return true;
}

// Both ends are inclusive. Tables of ranges must stay sorted by `lo` and free of overlaps, because
// in_ranges searches them by bisection.
struct Range {
  char32_t lo, hi;
};

// Combining marks (Grapheme_Extend), the blocks that matter in practice.
constexpr std::array<Range, 33> kGraphemeExtend{{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},   {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},   {0x06EA, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x074A}, {0x0900, 0x0902}, {0x093C, 0x093C},   {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0957}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200C, 0x200C}, {0x20D0, 0x20F0},   {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
}};

// Not printable: controls, format characters, separators other than the
// space, private use, surrogates and noncharacters.
constexpr std::array<Range, 22> kUnprintable{{
    {0x0000, 0x001F},   {0x007F, 0x009F},     {0x00A0, 0x00A0}, {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},     {0x06DD, 0x06DD}, {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},     {0x2000, 0x200B}, {0x200D, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},     {0x3000, 0x3000}, {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},     {0xFFFE, 0xFFFF}, {0xE0000, 0xE007F},
    {0xF0000, 0xFFFFF}, {0x100000, 0x10FFFF},
}};

template <size_t N>
bool in_ranges(const std::array<Range, N>& ranges, char32_t c) {
  // Finds the first range that starts after c; the one before it is the sole candidate. In
  // kGraphemeExtend, 0x05C0 lands on 0x05C1, steps back to 0x05BF..0x05BF and is rejected by `hi`.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const Range& r) { return v < r.lo; });
  if (it == ranges.begin()) return false;
  --it;
  return c >= it->lo && c <= it->hi;
}

// Expects a real code point; quote_text handles kInvalid before it gets here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_unicode_escape(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string quote_text(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (size_t pos = 0; pos < value.size();) {
    auto [cp, len] = decode_at(value, pos);
    // Advances before the switch, since its `continue` statements go straight to the next round of
    // the loop.
    pos += len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // One escape is written per bad byte. A genuine U+FFFD in the input is in neither table and is
    // copied as it stands.
    if (cp == kInvalid) {
      append_unicode_escape(out, 0xFFFD);
    } else if (in_ranges(kUnprintable, cp) || in_ranges(kGraphemeExtend, cp)) {
      append_unicode_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

Result<void> validate_bounded_text(std::string_view field, std::string_view value, uint64_t max) {
  if (value.empty() || only_white_space(value) || has_white_space_edge(value)) {
    std::string message(field);
    message += " doit être non vide, sans espace aux extrémités";
    return fail(ModelError::invariant_string(std::move(message)));
  }
  // Counts bytes, not characters, so "é" uses two. A value of exactly `max` bytes passes.
  if (value.size() > max) return fail(ModelError::bound_exceeded(field, max, value.size()));
  return {};
}

Result<void> validate_kebab_key(std::string_view field, std::string_view value) {
  QLR_TRY_VOID(validate_bounded_text(field, value, 128));
  const bool chars_ok = std::all_of(value.begin(), value.end(), [](char c) {
    // Bytes of multi-byte characters match none of these ranges, so non-ASCII text is refused
    // whatever the locale.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
  // The value is known to be non-empty here, which front() and back() require. Only '-' is barred
  // from the ends: "_a" passes, "-a" doesn't.
  if (!chars_ok || value.front() == '-' || value.back() == '-') {
    std::string message(field);
    message += " doit être en kebab-case ascii (";
    message += quote_text(value);
    message += ")";
    return fail(ModelError::invariant_string(std::move(message)));
  }
  return {};
}

}  // namespace qlr::model
