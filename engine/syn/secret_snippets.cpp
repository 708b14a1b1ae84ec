#include "engine/syn/secret_snippets.h"

#include <algorithm>
#include <string>

namespace qlr::engine::syn {

SyntaxError without_location(const SyntaxError& e) {
  return SyntaxError(e.message()).with_end_of_input(e.end_of_input());
}

bool labels_a_password_line(Parser& p, const SyntaxError& e) {
  const std::string_view src = p.lexer().source();
  for (Span span : e.label_spans()) {
    const size_t at = std::min<size_t>(span.offset, src.size());
    const size_t before = at == 0 ? std::string_view::npos : src.rfind('\n', at - 1);
    const size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const size_t end = std::min(src.find('\n', at), src.size());
    std::string line(src.substr(begin, end - begin));
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (line.find("password") != std::string::npos) return true;
  }
  return false;
}

SyntaxError hide_password_lines(Parser& p, SyntaxError e) {
  if (labels_a_password_line(p, e)) return without_location(e);
  return e;
}

}  // namespace qlr::engine::syn
