#include "engine/sql/text/render_line_breaks.h"

namespace qlr::engine::sql {

namespace {

// The escape for a terminator starting at text[i], and its length in bytes.
std::string_view escape_at(std::string_view text, size_t i, size_t& length) {
  length = 1;
  switch (text[i]) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: break;
  }
  if (text.compare(i, 2, "\xC2\x85") == 0) {
    length = 2;
    return "\\u{0085}";
  }
  if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
    length = 3;
    return "\\u{2028}";
  }
  if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
    length = 3;
    return "\\u{2029}";
  }
  return {};
}

}  // namespace

FmtResult LineBreakEscaper::write_str(std::string_view text) {
  // Unescaped runs go out whole; only the terminators are replaced.
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    const std::string_view escape = escape_at(text, i, length);
    if (escape.empty()) {
      ++i;
      continue;
    }
    if (i > run) QLR_TRY_VOID(target_.write_str(text.substr(run, i - run)));
    QLR_TRY_VOID(target_.write_str(escape));
    i += length;
    run = i;
  }
  if (run < text.size()) return target_.write_str(text.substr(run));
  return {};
}

FmtResult LineBreakEscaper::write_char(char c) { return write_str(std::string_view(&c, 1)); }

}  // namespace qlr::engine::sql
