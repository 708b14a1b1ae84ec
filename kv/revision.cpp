/*
 * Encodes values by appending to one growing string and decodes them by moving a cursor over a
 * view of bytes that the caller keeps alive. Text rests on the integer coding in both directions,
 * since its length is written and read with uint. Nothing marks a field's type, so a reader has to
 * ask for fields in the order they were written. A failed read does not put the cursor back.
 */
#include "kv/revision.h"

namespace qlr::kv {

namespace {

const char* kOverflow = "Encountered integer which doesn't fit the target integer type during deserialization.";

// Position of the first invalid UTF-8 byte, or npos.
size_t utf8_error_at(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xE2 >> 4 is 14, so three bytes. A stray
    // continuation byte such as 0x80 matches no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return i;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    // 0xC0 and 0xC1 would spell an ASCII character in two bytes.
    if (n == 2 && c < 0xC2) return i;
    if (n == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // The first test refuses overlong forms, the second the surrogates U+D800 to U+DFFF.
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return i;
    }
    if (n == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // Refuses overlong forms and code points above U+10FFFF.
      if ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)) return i;
    }
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace

void RevWriter::uint(uint64_t v) {
  auto le = [&](uint64_t x, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
  };
  // The shortest form is chosen: 250 is one byte, 300 becomes 251, 0x2C, 0x01.
  if (v <= 250) {
    out_.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    out_.push_back(static_cast<char>(251));
    le(v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    out_.push_back(static_cast<char>(252));
    le(v, 4);
  } else {
    out_.push_back(static_cast<char>(253));
    le(v, 8);
  }
}

void RevWriter::text(std::string_view s) {
  uint(s.size());
  out_ += s;
}

Result<void, std::string> RevReader::need(size_t n) {
  // Subtracting avoids the overflow that pos_ + n could have with a huge announced length.
  if (data_.size() - pos_ < n) return fail(std::string("An IO error occured: failed to fill whole buffer"));
  return {};
}

Result<uint64_t, std::string> RevReader::uint(uint64_t max) {
  QLR_TRY_VOID(need(1));
  auto tag = static_cast<unsigned char>(data_[pos_++]);
  uint64_t v = 0;
  int width = 0;
  if (tag <= 250) v = tag;
  else if (tag == 251) width = 2;
  else if (tag == 252) width = 4;
  else if (tag == 253) width = 8;
  else if (tag == 254) return fail(std::string(kOverflow));
  else return fail(std::string("Encountered invalid integer encoding."));
  if (width) {
    QLR_TRY_VOID(need(width));
    for (int i = 0; i < width; ++i) v |= uint64_t(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    pos_ += width;
  }
  // Reading 300 with a max of 255 fails here, after the cursor has moved past it.
  if (v > max) return fail(std::string(kOverflow));
  return v;
}

Result<bool, std::string> RevReader::boolean() {
  QLR_TRY_VOID(need(1));
  auto b = static_cast<unsigned char>(data_[pos_++]);
  if (b > 1) return fail(std::string("Tried to deserialize a boolean value with an invalid byte value."));
  return b == 1;
}

Result<std::string, std::string> RevReader::text() {
  uint64_t len = QLR_TRY(uint());
  // Checked before the copy, so a damaged length fails without a large allocation.
  QLR_TRY_VOID(need(len));
  std::string s(data_.substr(pos_, len));
  pos_ += len;
  if (size_t at = utf8_error_at(s); at != std::string_view::npos)
    return fail("Invalid UTF-8 characters in string: invalid utf-8 sequence from index " + std::to_string(at));
  return s;
}

std::string invalid_revision_text(uint64_t revision, const char* type) {
  return "A deserialization error occured: Invalid revision `" + std::to_string(revision) + "` for type `" + type +
         "`";
}

std::string invalid_discriminant_text(uint64_t index, const char* type, uint64_t revision) {
  return "A deserialization error occured: Invalid discriminant `" + std::to_string(index) + "` for enum `" + type +
         "` revision `" + std::to_string(revision) + "`";
}

}  // namespace qlr::kv
