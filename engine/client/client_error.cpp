/*
 * Builds the client layer's error texts and parses semantic versions. An ApiError stores its kind
 * and its already rendered arguments; message() picks the template for the kind and fills the
 * arguments in. Names that go into messages first pass through quoted_name, which decodes UTF-8
 * and escapes what cannot be printed. ClientError holds either an engine error or an ApiError and
 * gives that error's message unchanged.
 */
#include "engine/client/client_error.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "engine/client/command.h"
#include "platform/utf8.h"

namespace qlr::engine::client {

namespace {

// Built from the same list as ApiErrorKind and in the same order, so a kind's number is its index
// here. An entry beyond the array size fails to compile, while a missing one would leave an empty
// template at the end.
constexpr std::array<std::string_view, 56> kTemplates = {
#define QLR_API_ERROR(name, message) message,
#include "engine/client/api_error.def"
#undef QLR_API_ERROR
};

// Accepts "0" and "10" but not "", "01" or "1a".
bool numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return s.size() == 1 || s[0] != '0';
}

// Checks a dot-separated list in which each part must be non-empty and made of ASCII letters,
// digits or hyphens. A trailing dot leaves an empty last part, so "rc." fails just as "a..b" does.
bool identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // Pre-release numbers carry no leading zero; build metadata may.
    if (numeric_rule && all_digits && !numeric_identifier(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The digits are checked first, so from_chars can fail only on overflow: 18446744073709551615 is
// read, one more gives nullopt.
std::optional<uint64_t> number(std::string_view s) {
  if (!numeric_identifier(s)) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may contain hyphens. In "1.2.3-rc.1+b-7" this
  // leaves "1.2.3-rc.1"; searching for the hyphen first would go wrong on "1.2.3+b-7".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The first hyphen starts the pre-release and later ones belong to it, so "1.0.0-a-b" has the
  // pre-release "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto ma = number(text.substr(0, d1));
  auto mi = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto pa = number(text.substr(d2 + 1));
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

ApiError::ApiError(ApiErrorKind kind, std::vector<std::string> args) : kind_(kind), args_(std::move(args)) {}

ApiError ApiError::value_conversion(sql::Value value, std::string error) {
  // The SQL text is made before the value is moved into the error on the next line; the other
  // order would render a moved-from value.
  ApiError e(ApiErrorKind::ValueConversion, {value.to_sql(), std::move(error)});
  e.value_ = std::move(value);
  return e;
}

ApiError ApiError::invalid_namespace_name(std::string_view name) {
  return {ApiErrorKind::InvalidNamespaceName, {quoted_name(name)}};
}

ApiError ApiError::invalid_database_name(std::string_view name) {
  return {ApiErrorKind::InvalidDatabaseName, {quoted_name(name)}};
}

ApiError ApiError::not_live_query(size_t index) { return {ApiErrorKind::NotLiveQuery, {std::to_string(index)}}; }

ApiError ApiError::duplicate_request_id(int64_t id) {
  return {ApiErrorKind::DuplicateRequestId, {std::to_string(id)}};
}

ApiError ApiError::file_open(std::string path, std::string io_error) {
  return {ApiErrorKind::FileOpen, {std::move(path), std::move(io_error)}};
}

ApiError ApiError::file_read(std::string path, std::string io_error) {
  return {ApiErrorKind::FileRead, {std::move(path), std::move(io_error)}};
}

ApiError ApiError::multiple_results(std::shared_ptr<QueryResponse> response) {
  ApiError e(ApiErrorKind::MultipleResultsForSingle);
  e.response_ = std::move(response);
  return e;
}

ApiError ApiError::invalid_function_target(bool wildcard) {
  return {ApiErrorKind::InvalidFunctionTarget,
          {wildcard ? "invalid function target wildcard family, only first part of function can be wildcarded"
                    : "invalid function target name"}};
}

std::string ApiError::message() const {
  std::string_view t = kTemplates[static_cast<size_t>(kind_)];
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    // A placeholder is one digit in braces, so a template can address arguments 0 to 9. Other
    // braces are copied as they stand.
    if (t[i] == '{' && i + 2 < t.size() && t[i + 2] == '}' && t[i + 1] >= '0' && t[i + 1] <= '9') {
      size_t n = static_cast<size_t>(t[i + 1] - '0');
      // A placeholder without an argument vanishes from the text. Inserted arguments are not
      // scanned again, so a "{0}" inside a name stays literal.
      if (n < args_.size()) out += args_[n];
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

namespace {
// The scalar at `i` and its length; a byte that starts no valid sequence
// stands for itself.
std::pair<char32_t, size_t> scalar_at(std::string_view s, size_t i, bool& valid) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  valid = true;
  if (b < 0x80) return {b, 1};
  // The lead byte gives the length; 0 marks a continuation byte, which cannot start a sequence.
  size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    valid = false;
    return {b, 1};
  }
  // Keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask 1F leaves 3, and
  // the next byte adds 29 hex, giving E9.
  char32_t c = b & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xc0) != 0x80) {
      valid = false;
      return {b, 1};
    }
    c = (c << 6) | (n & 0x3f);
  }
  return {c, len};
}
}  // namespace

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  size_t i = 0;
  while (i < name.size()) {
    bool valid = true;
    auto [c, len] = scalar_at(name, i, valid);
    // An invalid byte comes back with its own value and length 1, so decoding resumes at the next
    // byte. It is at least 0x80 and so matches none of the escape cases below.
    const bool ch = valid;
    i += len;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || !ch) {
          // A decoded scalar has at most 21 bits, so six hex digits with the braces, prefix and
          // terminator fit.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          platform::append_utf8(out, c);
        }
    }
  }
  return out + "\"";
}

// The variant has two alternatives, so api() is not null once engine() is.
std::string ClientError::message() const {
  if (const auto* e = engine()) return e->message();
  return api()->message();
}

}  // namespace qlr::engine::client
