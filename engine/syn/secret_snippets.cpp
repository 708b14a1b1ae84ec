#include "engine/syn/secret_snippets.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qlr::engine::syn {

namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `word` (lower case) stands at `at` as a whole word, in any case.
bool word_at(std::string_view src, size_t at, std::string_view word) {
  if (at + word.size() > src.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(src[at + i]) != word[i]) return false;
  if (at > 0 && ident_char(src[at - 1])) return false;
  return at + word.size() == src.size() || !ident_char(src[at + word.size()]);
}

// The end of the quoted text opening at `at` (past its closing quote), or
// the end of the source when it is never closed.
size_t quoted_end(std::string_view src, size_t at) {
  const char quote = src[at];
  for (size_t i = at + 1; i < src.size(); ++i) {
    if (src[i] == '\\') ++i;
    else if (src[i] == quote) return i + 1;
  }
  return src.size();
}

// The end of the argument list opening at `at` (past its closing
// parenthesis), quoted texts skipped; the end of the source when unclosed.
size_t arguments_end(std::string_view src, size_t at) {
  int depth = 0;
  for (size_t i = at; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '\'' || c == '"') {
      i = quoted_end(src, i) - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return src.size();
}

size_t skip_space(std::string_view src, size_t at) {
  while (at < src.size() && (src[at] == ' ' || src[at] == '\t' || src[at] == '\n' || src[at] == '\r')) ++at;
  return at;
}

// Byte ranges where a password stands in the source: the text value of a
// PASSWORD or PASSHASH clause (from the keyword on), and the arguments of
// the crypto:: functions that hash or compare one.
std::vector<std::pair<size_t, size_t>> password_ranges(std::string_view src) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < src.size(); ++i) {
    if (word_at(src, i, "password") || word_at(src, i, "passhash")) {
      const size_t value = skip_space(src, i + 8);
      if (value < src.size() && (src[value] == '\'' || src[value] == '"'))
        out.emplace_back(i, quoted_end(src, value));
      continue;
    }
    if (!word_at(src, i, "crypto") || src.substr(i + 6, 2) != "::") continue;
    size_t name_end = i + 6;
    while (name_end < src.size() && (ident_char(src[name_end]) || src[name_end] == ':')) ++name_end;
    std::string name(src.substr(i, name_end - i));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    const size_t open = skip_space(src, name_end);
    if (open < src.size() && src[open] == '(' && (name.ends_with("::generate") || name.ends_with("::compare")))
      out.emplace_back(i, arguments_end(src, open));
  }
  return out;
}

}  // namespace

SyntaxError without_location(const SyntaxError& e) {
  return SyntaxError(e.message()).with_end_of_input(e.end_of_input());
}

bool labels_a_password_line(Parser& p, const SyntaxError& e) {
  const std::string_view src = p.lexer().source();
  if (e.label_spans().empty()) return false;
  const auto ranges = password_ranges(src);
  for (Span span : e.label_spans()) {
    const size_t at = std::min<size_t>(span.offset, src.size());
    const size_t before = at == 0 ? std::string_view::npos : src.rfind('\n', at - 1);
    const size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const size_t end = std::min(src.find('\n', at), src.size());
    for (const auto& [from, to] : ranges)
      if (from < end && to > begin) return true;
  }
  return false;
}

SyntaxError hide_password_lines(Parser& p, SyntaxError e) {
  if (labels_a_password_line(p, e)) return without_location(e);
  return e;
}

}  // namespace qlr::engine::syn
