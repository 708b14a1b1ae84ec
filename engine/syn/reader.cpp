#include "engine/syn/reader.h"

#include <cstdio>
#include <cstdlib>

namespace qlr::engine::syn {

std::string_view as_str(CharError e) {
  return e == CharError::Eof ? "found eof inside multi byte character"
                             : "string is not valid utf-8";
}

void Reader::backup(uint64_t offset) {
  if (offset > cursor_) {
    std::fputs("assertion failed: offset <= self.offset()\n", stderr);
    std::abort();
  }
  cursor_ = offset;
}

Result<char32_t, CharError> Reader::complete_char(uint8_t lead) {
  unsigned extra;
  char32_t ch;
  if (lead >= 0xC0 && lead <= 0xDF) {
    extra = 1;
    ch = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    ch = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    extra = 3;
    ch = lead & 0x07;
  } else {
    return fail(CharError::Invalid);
  }
  for (unsigned i = 0; i < extra; ++i) {
    auto b = next_byte();
    if (!b) return fail(CharError::Eof);
    if ((*b & 0xC0) != 0x80) return fail(CharError::Invalid);
    ch = (ch << 6) | (*b & 0x3F);
  }
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return fail(CharError::Invalid);
  return ch;
}

}  // namespace qlr::engine::syn
