/*
 * Turns the parameters met while walking a statement into "$name=value" texts for a log line. The
 * collector's overrides steer the walk: a parameter goes to capture_param_value, permissions are
 * passed over without being entered, and a crypto:: function raises a depth counter that marks all
 * parameters below it as secret. capture_param_value then applies the name lists, the context
 * lookup and the redaction, and appends to params. The remaining helpers judge names word by word
 * and squeeze a value's text onto one line.
 */
#include "engine/dbs/param_capture.h"

#include <algorithm>
#include <cstdint>

#include "engine/dbs/context.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::visit {

namespace {

bool listed(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point at `i` and its length in bytes; a byte that starts no
// valid sequence stands for itself, so it is never taken for white space.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length: 0xC3 gives 2, 0xE2 gives 3, and a continuation byte such as
  // 0x80 gives 0. A sequence cut off by the end of the text is refused before a byte past it is
  // read.
  const size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  // For three bytes the mask is 0xFF >> 4 = 0x0F, so E3 80 80 grows from 0x3 over 0xC0 to 0x3000,
  // which counts as white space.
  char32_t c = b0 & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool secret_word(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "pass",   "passwd",  "password", "passwords", "passphrase", "passhash",    "pwd",
      "secret", "secrets", "token",    "tokens",    "credential", "credentials", "apikey",
  };
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

}  // namespace

bool is_secret_param_name(std::string_view name) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      // Opens a new word only after a filled one, so "api__key" still gives the neighbours "api"
      // and "key" that the pair test needs.
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    // A run of capitals stays together: "userAPIKey" splits into "user" and "apikey".
    if (is_upper(c) && i > 0 && is_lower_or_digit(name[i - 1]) && !words.back().empty()) words.emplace_back();
    words.back().push_back(lower(c));
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (secret_word(words[i])) return true;
    if (i + 1 < words.size() && words[i + 1] == "key" && (words[i] == "api" || words[i] == "private")) return true;
  }
  return false;
}

bool ParamCollector::visit_function(const sql::Function& node) {
  const bool secret = node.kind == sql::Function::Kind::Normal && node.name.starts_with("crypto::");
  // A counter, not a flag: in crypto::a(crypto::b($x), $y) the depth goes 1, 2, 1, so $y is still
  // redacted after the inner call ends.
  if (secret) ++secret_depth_;
  const bool stop = walk_function(*this, node);
  if (secret) --secret_depth_;
  return stop;
}

bool ParamCollector::visit_param(std::string_view name) { return capture_param_value(*this, name); }
bool ParamCollector::visit_permission(const sql::Permission&) { return false; }
bool ParamCollector::visit_permissions(const sql::Permissions&) { return false; }

bool capture_param_value(ParamCollector& v, std::string_view name) {
  if (listed(v.denied(), name)) return false;
  if (!v.allowed().empty() && !listed(v.allowed(), name)) return false;
  const dbs::SharedValue value = v.context().lookup_value(name);
  if (!value || value->is_nullish()) return false;
  const bool secret = v.in_secret_arguments() || is_secret_param_name(name);
  v.params.push_back("$" + sql::escape_ident(name) + "=" +
                     (secret ? std::string(sql::kRedacted) : collapse_white_space(value->to_sql())));
  return false;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    const auto [c, len] = decode_at(text, i);
    if (is_white_space(c)) {
      gap = true;
    } else {
      // The blank is written only once a later character arrives, so "  a \n b  " becomes "a b"
      // with nothing at either end.
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace qlr::engine::visit
