/*
 * Applies a textual patch of "@@ -a,b +c,d @@" hunks to a text. The patch is parsed whole into
 * hunks first, so a malformed one is refused before the text is touched. Each hunk is reduced to
 * the characters it expects and the characters that replace them. It is then looked up near its
 * stated position, and the distance found is carried over to later hunks. A hunk whose expected
 * characters occur nowhere is skipped and the call still succeeds.
 */
#include "engine/sql/text/patch_text.h"

#include <charconv>
#include <optional>
#include <vector>

#include "engine/sql/value/stored_utf8.h"
#include "platform/utf8.h"

namespace qlr::engine::sql {

namespace {

// Hunk positions count characters, not bytes, so the texts are handled as
// code points.
using Chars = std::u32string;

std::optional<Chars> to_chars(std::string_view s) {
  // A result here means the bytes are not valid UTF-8. The loop below depends on this check: it
  // reads continuation bytes without testing the end of the text.
  if (check_utf8(s)) return std::nullopt;
  Chars out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Keeps the lead byte's payload bits, then adds six bits per continuation byte: E2 82 AC gives
    // 2, then 82, then 20AC in hexadecimal.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string to_utf8(const Chars& cs) {
  std::string out;
  out.reserve(cs.size());
  for (char32_t c : cs) platform::append_utf8(out, c);
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<Chars, TextPatchFault> decode_line(std::string_view s) {
  // Escapes are gathered as bytes and decoded together, because one character can span several:
  // %C3%A9 is the single character U+00E9.
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      bytes.push_back(s[i]);
      continue;
    }
    // Both digits must be present, so a line ending in "%4" is refused.
    if (i + 2 >= s.size()) return fail(TextPatchFault::InvalidInput);
    const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return fail(TextPatchFault::InvalidInput);
    bytes.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  auto cs = to_chars(bytes);
  if (!cs) return fail(TextPatchFault::InvalidInput);
  return std::move(*cs);
}

struct Hunk {
  size_t start2 = 0;
  Chars before;  // context and deletions
  Chars after;   // context and insertions
};

// "start" or "start,len" as written in a header; positions are 1-based
// except that an empty range names the position before it.
std::optional<size_t> header_start(std::string_view s) {
  const size_t comma = s.find(',');
  std::string_view a = s.substr(0, comma);
  // A missing length means 1. "5" and "5,3" both give offset 4, "5,0" gives 5, "0,0" gives 0, and
  // "0,3" is refused.
  size_t start = 0, len = 1;
  auto r = std::from_chars(a.data(), a.data() + a.size(), start);
  if (r.ec != std::errc() || r.ptr != a.data() + a.size() || a.empty()) return std::nullopt;
  if (comma != std::string_view::npos) {
    std::string_view b = s.substr(comma + 1);
    auto r2 = std::from_chars(b.data(), b.data() + b.size(), len);
    if (r2.ec != std::errc() || r2.ptr != b.data() + b.size() || b.empty()) return std::nullopt;
  }
  if (len != 0) {
    if (start == 0) return std::nullopt;
    --start;
  }
  return start;
}

Result<std::vector<Hunk>, TextPatchFault> read_hunks(std::string_view text) {
  std::vector<Hunk> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Advanced before the line is examined, so the continue statements below cannot stall the
    // loop.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    if (line.starts_with("@@ -")) {
      const size_t plus = line.find(" +", 4);
      const size_t end = plus == std::string_view::npos ? plus : line.find(" @@", plus + 2);
      // Nothing may follow the closing marks. In "@@ -1,3 +1,4 @@" end is 12 and the size 15,
      // which passes.
      if (end == std::string_view::npos || end + 3 != line.size()) return fail(TextPatchFault::MalformedPatch);
      auto s1 = header_start(line.substr(4, plus - 4));
      auto s2 = header_start(line.substr(plus + 2, end - plus - 2));
      if (!s1 || !s2) return fail(TextPatchFault::MalformedPatch);
      // The first range is only checked for form; the hunk's position comes from the second, which
      // counts in the patched text.
      out.push_back(Hunk{*s2, {}, {}});
      continue;
    }
    // A body line needs a header before it.
    if (out.empty()) return fail(TextPatchFault::MalformedPatch);
    // Decoded before the marker is looked at, so a bad escape gives InvalidInput even on a line
    // with an unknown marker.
    const Chars body = QLR_TRY(decode_line(line.substr(1)));
    Hunk& h = out.back();
    switch (line[0]) {
      case ' ': h.before += body; h.after += body; break;
      case '-': h.before += body; break;
      case '+': h.after += body; break;
      default: return fail(TextPatchFault::MalformedPatch);
    }
  }
  return out;
}

// The occurrence of `needle` nearest to `expected`, if any.
std::optional<size_t> locate(const Chars& hay, const Chars& needle, size_t expected) {
  // compare throws when its start lies past the end, so a position beyond the text is pulled back
  // to it.
  if (expected > hay.size()) expected = hay.size();
  // An empty needle matches here at once, so a hunk that only inserts, without context, goes in at
  // the expected position.
  if (hay.compare(expected, needle.size(), needle) == 0) return expected;
  const size_t fwd = hay.find(needle, expected);
  // At 0 there is nothing before, and expected - 1 would wrap around to the largest size_t.
  const size_t back = expected == 0 ? Chars::npos : hay.rfind(needle, expected - 1);
  if (fwd == Chars::npos) return back == Chars::npos ? std::nullopt : std::optional<size_t>(back);
  if (back == Chars::npos) return fwd;
  // A tie goes to the later match: with 10 expected and matches at 8 and 12, the result is 12.
  return fwd - expected <= expected - back ? fwd : back;
}

}  // namespace

std::string_view text_patch_fault_name(TextPatchFault f) {
  switch (f) {
    case TextPatchFault::InvalidInput: return "InvalidInput";
    case TextPatchFault::MalformedPatch: return "MalformedPatch";
    case TextPatchFault::PatternTooLong: return "PatternTooLong";
  }
  return "InvalidInput";
}

Result<std::string, TextPatchFault> apply_text_patch(std::string_view text, std::string_view patch) {
  // Parsed before the text is decoded, so when both are bad the patch's fault is the one reported.
  const std::vector<Hunk> hunks = QLR_TRY(read_hunks(patch));
  auto chars = to_chars(text);
  if (!chars) return fail(TextPatchFault::InvalidInput);
  Chars cur = std::move(*chars);
  // Hunk positions refer to the text with the earlier hunks applied; a
  // skipped hunk shifts the later ones by what it would have changed.
  std::ptrdiff_t drift = 0;
  for (const Hunk& h : hunks) {
    const std::ptrdiff_t want = static_cast<std::ptrdiff_t>(h.start2) + drift;
    // A drift that would put the hunk before the start of the text is held at 0, which also avoids
    // converting a negative number to size_t.
    const size_t expected = want < 0 ? 0 : static_cast<size_t>(want);
    auto at = locate(cur, h.before, expected);
    if (!at) {
      // A skipped hunk that would have turned 3 characters into 5 moves later positions back by 2.
      drift -= static_cast<std::ptrdiff_t>(h.after.size()) - static_cast<std::ptrdiff_t>(h.before.size());
      continue;
    }
    // Measured against the position searched from, so a hunk found 4 characters late makes the
    // next one be sought 4 later too.
    drift += static_cast<std::ptrdiff_t>(*at) - static_cast<std::ptrdiff_t>(expected);
    cur.replace(*at, h.before.size(), h.after);
  }
  return to_utf8(cur);
}

}  // namespace qlr::engine::sql
