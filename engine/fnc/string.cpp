// The string family: inspection, case, slicing, joining, splitting,
// replacement, slugs, HTML escaping and the string::is tests. Lengths and
// positions count Unicode scalar values. The functions that build text
// check their output size against the generation limit before building.
#include <arpa/inet.h>

#include <algorithm>
#include <regex>
#include <time.h>

#include "engine/cnf/settings.h"
#include "engine/fnc/body_util.h"
#include "engine/fnc/semver.h"
#include "engine/fnc/string_text.h"
#include "engine/fnc/url.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/engine_constants.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"
#include "platform/ulid.h"
#include "platform/uuid.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

// Passes an estimate equal to the limit and fails above it. Callers must run it before they
// reserve or fill the output, since it only compares numbers and cannot undo an allocation.
Result<void, EngineError> check_output(std::string_view name, uint64_t estimate) {
  const uint64_t limit = cnf::generation_allocation_limit();
  if (estimate <= limit) return {};
  return fail(body_error(name, "Output must not exceed " + std::to_string(limit) + " bytes."));
}

// Both helpers stick at the largest value, so an overflowing estimate stays huge and is not
// mistaken for a small one by check_output.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Encodes up to count characters starting at from. The test uses i - from, not from + count,
// because the sum could overflow for a very large count. A count past the end is clipped, and a
// start past the end gives an empty text.
std::string from_points(const std::vector<char32_t>& cps, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < cps.size() && i - from < count; ++i) text::append_utf8(out, cps[i]);
  return out;
}

// Stops at the first character that fails. A text with no characters has none that can fail, so
// the tests built on this answer true for it.
template <class Pred>
EngineResult<Value> every_char(Call& c, Pred&& pred) {
  const std::string s = QLR_FNC_ARG1(arg::Str);
  for (char32_t cp : text::code_points(s))
    if (!pred(cp)) return Value(false);
  return Value(true);
}

// For tests that judge the text as a whole. The view handed to the callback points into the local
// s, so the callback must not keep it.
template <class Pred>
EngineResult<Value> text_test(Call& c, Pred&& pred) {
  const std::string s = QLR_FNC_ARG1(arg::Str);
  return Value(static_cast<bool>(pred(std::string_view(s))));
}

// The matcher's breadth-first mode keeps long texts and nested repetitions
// bounded; only patterns with back-references need the recursive one.
std::regex compile_for_replace(const std::string& pattern) {
  // libstdc++ throws regex_error when a back-reference meets the __polynomial flag, and the empty
  // catch lets control fall through to the plain compile. That second compile is not guarded, so a
  // pattern that is itself malformed still throws out of this function.
  try {
    return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error&) {
  }
  return std::regex(pattern, std::regex::ECMAScript);
}

// Lowers letters, turns every other character outside a-z, 0-9, dash and underscore into a dash,
// and folds runs of dashes into one. "Hello,  World!" becomes "hello-world-" and, after trimming,
// "hello-world". A text with nothing to keep ends up empty.
std::string slug(std::string_view s) {
  std::string ascii = text::to_ascii(s);
  std::string out;
  for (char ch : ascii) {
    char l = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const bool keep = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_';
    if (!keep) l = '-';
    // Applies to dashes from the input as well as to replaced characters. Underscores are not
    // folded, so "a__b" stays as it is.
    if (l == '-' && !out.empty() && out.back() == '-') continue;
    out.push_back(l);
  }
  size_t b = 0, e = out.size();
  while (b < e && out[b] == '-') ++b;
  while (e > b && out[e - 1] == '-') --e;
  return out.substr(b, e - b);
}

// Works byte by byte, which leaves UTF-8 intact: every escaped character is ASCII, and the bytes
// of a multi-byte sequence are all 0x80 or above.
std::string html_encode(std::string_view s) {
  std::string out;
  // A lower bound only, since each escape is longer than the character it replaces.
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
      // HTML has no way to write a NUL, so the Unicode replacement character U+FFFD stands in for
      // it.
      case '\0': out += "&#65533;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\f': out += "&#12;"; break;
      case '\r': out += "&#13;"; break;
      // Blanks and the equals sign are escaped along with the usual markup characters because they
      // would end or split an attribute value written without quotes.
      case ' ': out += "&#32;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '/': out += "&#47;"; break;
      case '<': out += "&lt;"; break;
      case '=': out += "&#61;"; break;
      case '>': out += "&gt;"; break;
      case '`': out += "&grave;"; break;
      default: out.push_back(ch);
    }
  }
  return out;
}

// A small allow-list sanitiser: text is kept, allowed tags are kept
// without attributes (links keep an http, https or mailto href), and
// everything else, scripts and styles with their content, is dropped.
std::string html_sanitize(std::string_view s) {
  static constexpr std::string_view kAllowed[] = {
      "a", "abbr", "b", "blockquote", "br", "code", "dd", "del", "div", "dl", "dt", "em", "h1", "h2", "h3",
      "h4", "h5", "h6", "hr", "i", "li", "ol", "p", "pre", "q", "s", "small", "span", "strong", "sub", "sup",
      "table", "tbody", "td", "th", "thead", "tr", "u", "ul"};
  std::string out;
  size_t i = 0;
  std::string skip_until;  // the closing tag that ends dropped content
  while (i < s.size()) {
    // Plain text. An ampersand is copied unchanged, so entities already present in the input are
    // not escaped a second time.
    if (s[i] != '<') {
      // While content is being dropped nothing is written, but the position must still move on or
      // the loop would never end.
      if (skip_until.empty()) {
        const char ch = s[i];
        if (ch == '>') out += "&gt;";
        else if (ch == '"') out += "&quot;";
        else out.push_back(ch);
      }
      ++i;
      continue;
    }
    const size_t end = s.find('>', i);
    // With no closing bracket left, this is a literal less-than sign and not a tag. Only that one
    // character is consumed, so the text after it is kept: "a < b" becomes "a &lt; b".
    if (end == std::string_view::npos) {
      if (skip_until.empty()) out += "&lt;";
      ++i;
      continue;
    }
    std::string_view tag = s.substr(i + 1, end - i - 1);
    // Moves past the tag before any of the checks below, so each of them can simply continue.
    i = end + 1;
    if (tag.starts_with("!--")) continue;
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    // The name is the leading run of letters and digits, so "br/" gives "br". A tag with no name,
    // such as one starting with a blank, gives an empty name, which is not on the list and is
    // dropped.
    size_t n = 0;
    while (n < tag.size() && std::isalnum(static_cast<unsigned char>(tag[n]))) ++n;
    std::string name(tag.substr(0, n));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Inside dropped content only the matching closing tag counts: a closing style tag within a
    // script does not end the skipping. This check must precede the allow-list, or tags inside a
    // script would be written out.
    if (!skip_until.empty()) {
      if (closing && name == skip_until) skip_until.clear();
      continue;
    }
    // Closing tags are excluded so that a stray closing script tag does not start skipping. It
    // falls through to the allow-list instead and is dropped there.
    if (!closing && (name == "script" || name == "style")) {
      skip_until = name;
      continue;
    }
    if (std::find(std::begin(kAllowed), std::end(kAllowed), name) == std::end(kAllowed)) continue;
    if (closing) {
      out += "</" + name + ">";
      continue;
    }
    // The tag is rebuilt from its lowered name and not copied, which is how attributes disappear.
    out += "<" + name;
    if (name == "a") {
      const std::string lower = text::to_lower(tag);
      const size_t h = lower.find("href=");
      if (h != std::string::npos && h + 5 < tag.size()) {
        const char q = tag[h + 5];
        std::string_view rest = tag.substr(h + 5);
        std::string_view value;
        if (q == '"' || q == '\'') {
          // The closing quote is counted from the opening one, so the value is one shorter than
          // its position: for "abc" in quotes close is 4 and the length 3. Without a closing quote
          // the value runs to the end of the tag.
          const size_t close = rest.find(q, 1);
          value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        } else {
          value = rest.substr(0, rest.find(' '));
        }
        auto u = url::parse(value);
        // A value that does not parse, or has another scheme, loses its href, while the link tag
        // itself is still written.
        if (u && (u->scheme == "http" || u->scheme == "https" || u->scheme == "mailto"))
          out += " href=\"" + html_encode(std::string(value)).replace(0, 0, "") + "\"";
      }
      // Added to every opening link tag, with or without an href.
      out += " rel=\"noopener noreferrer\"";
    }
    out += ">";
  }
  return out;
}

// Accepts the bare form, the urn:uuid: prefix or a pair of braces. Only one wrapper is removed, so
// braces after the prefix are handed on to the parser.
bool is_uuid_text(std::string_view s) {
  // The 9 is the length of the prefix. In the brace case the size test has to come first, since
  // front() and back() are undefined on an empty view.
  if (s.starts_with("urn:uuid:")) s.remove_prefix(9);
  else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  return platform::Uuid::parse(s).has_value();
}

bool is_datetime_with_format(std::string_view s, std::string_view format) {
  // A complete date and time: the format must name the year, month, day,
  // hour and minute (directly or through a composite directive).
  const std::string f(format);
  const auto has = [&](std::string_view d) { return f.find(d) != std::string::npos; };
  const bool date = (has("%Y") || has("%y") || has("%G")) && (has("%m") || has("%b") || has("%B") || has("%h")) &&
                    (has("%d") || has("%e"));
  // Some directives cover date and time at once and are enough alone. Otherwise a date, named by
  // parts or by a composite, must be joined by a time: "%F %R" qualifies, "%F" alone does not.
  const bool full = has("%c") || has("%s") || has("%+") ||
                    ((date || has("%F") || has("%D") || has("%x")) &&
                     (((has("%H") || has("%I") || has("%k") || has("%l")) && has("%M")) || has("%T") || has("%R") ||
                      has("%X") || has("%r")));
  // An incomplete format answers false without looking at the text, even if the text would match
  // it.
  if (!full) return false;
  std::tm tm{};
  const std::string text(s);
  const char* end = strptime(text.c_str(), f.c_str(), &tm);
  // strptime stops at the first character it did not use, so requiring the terminator there
  // refuses trailing text. The parsed fields are discarded; only success counts.
  return end != nullptr && *end == '\0';
}

// Replaces each match of a plain text or a regular expression. The replacement is inserted as it
// stands in both cases, so a "$1" in it is not expanded to a captured group.
EngineResult<Value> replace(Call& c) {
  auto [s, pat, with] = QLR_FNC_ARGS(arg::Str, arg::Any, arg::Str);
  if (pat.is_strand()) {
    const std::string& p = pat.as_text();
    // Output can only outgrow the input when the replacement is longer than the pattern, so only
    // then is it worth counting the matches first.
    if (with.size() > p.size()) {
      uint64_t count = 0;
      if (p.empty()) {
        // One match before each character and one at the end. Replacing the empty pattern in "ab"
        // with "-" has 3 matches and gives "-a-b-", which is 2 + 1 * 3 = 5 bytes.
        count = text::code_points(s).size() + 1;
      } else {
        // Must step over matches exactly as the replacing loop below does, or the estimate would
        // be off. Matches do not overlap: "aa" occurs once in "aaa".
        for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, at + p.size())) ++count;
      }
      QLR_TRY_VOID(check_output(c.builtin, sat_add(s.size(), sat_mul(with.size() - p.size(), count))));
    }
    std::string out;
    if (p.empty()) {
      // The empty pattern matches at every character boundary.
      out += with;
      for (char32_t cp : text::code_points(s)) {
        text::append_utf8(out, cp);
        out += with;
      }
      return Value::strand(std::move(out));
    }
    size_t from = 0;
    // The search resumes in the input after the match, never in the output, so a replacement that
    // contains the pattern is not replaced again.
    for (size_t at = s.find(p); at != std::string::npos; at = s.find(p, from)) {
      out.append(s, from, at - from);
      out += with;
      from = at + p.size();
    }
    out.append(s, from);
    return Value::strand(std::move(out));
  }
  if (pat.is(sql::ValueKind::Regex)) {
    // The pattern compiled once already (from_str), so it compiles here.
    const std::regex re = compile_for_replace(pat.as_regex().source);
    std::string out;
    auto it = std::sregex_iterator(s.begin(), s.end(), re);
    size_t last = 0;
    for (; it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      // position() counts from the start of s, not from the previous match, so the gap to copy is
      // found by subtracting last.
      out.append(s, last, static_cast<size_t>(m.position()) - last);
      out += with;
      // The number of matches is not known beforehand, so the size is tested after each one. This
      // ends the loop soon after the limit is passed.
      QLR_TRY_VOID(check_output(c.builtin, out.size()));
      last = static_cast<size_t>(m.position() + m.length());
    }
    out.append(s, last);
    // The text after the last match has not been counted yet and could still exceed the limit.
    QLR_TRY_VOID(check_output(c.builtin, out.size()));
    return Value::strand(std::move(out));
  }
  return fail(body_error(c.builtin, "Argument 2 was the wrong type. Expected a string but found " + pat.to_sql()));
}

// The second argument is examined only once the text has parsed. Text that is no record id
// therefore gives false, even when the second argument has a type that would otherwise be an
// error.
EngineResult<Value> is_record(Call& c) {
  auto [s, table] = QLR_FNC_ARGS_OPT_BARE(1, arg::Str, arg::Any);
  auto t = syn::thing_with_range(s);
  if (!t) return Value(false);
  if (!table) return Value(true);
  // The table name must match exactly, including case.
  if (table->is_strand() || table->is(sql::ValueKind::Table)) return Value(t->tb == table->as_text());
  return fail(body_error(c.builtin, "Expected an optional string or table type for the second argument"));
}

const Route kStringRoutes[] = {
    QLR_FNC_ROUTE("string::concat", {
      std::vector<std::string> parts;
      parts.reserve(c.args.size());
      uint64_t total = 0;
      for (auto& v : c.args) {
        // All arguments are converted first, so the total is known and checked before the result
        // is reserved.
        parts.push_back(sql::to_plain_text(v));
        total = sat_add(total, parts.back().size());
      }
      QLR_TRY_VOID(check_output(c.builtin, total));
      std::string out;
      out.reserve(total);
      for (auto& p : parts) out += p;
      return Value::strand(std::move(out));
    }),
    QLR_FNC_ROUTE("string::contains", {
      auto [a, b] = QLR_FNC_ARGS(arg::Str, arg::Str);
      return Value(a.find(b) != std::string::npos);
    }),
    QLR_FNC_ROUTE("string::ends_with", {
      auto [a, b] = QLR_FNC_ARGS(arg::Str, arg::Str);
      return Value(a.ends_with(b));
    }),
    QLR_FNC_ROUTE("string::join", {
      if (c.args.empty()) return fail(body_error(c.builtin, "Expected at least one argument"));
      const std::string sep = sql::to_plain_text(c.args[0]);
      std::vector<std::string> parts;
      uint64_t total = 0;
      for (size_t i = 1; i < c.args.size(); ++i) {
        // Argument 0 is the separator. Given nothing else, the result is an empty text and not an
        // error.
        parts.push_back(sql::to_plain_text(c.args[i]));
        total = sat_add(total, sat_add(parts.back().size(), sep.size()));
      }
      // The estimate counts one separator more than the join inserts.
      QLR_TRY_VOID(check_output(c.builtin, total));
      std::string out;
      for (size_t i = 0; i < parts.size(); ++i) {
        // Empty parts keep their separators: joining "a", "" and "b" with a comma gives "a,,b".
        if (i > 0) out += sep;
        out += parts[i];
      }
      return Value::strand(std::move(out));
    }),
    QLR_FNC_ROUTE("string::len", {
      const std::string s = QLR_FNC_ARG1(arg::Str);
      return Value(static_cast<int64_t>(text::code_points(s).size()));
    }),
    QLR_FNC_ROUTE("string::lowercase", { return Value::strand(text::to_lower(QLR_FNC_ARG1(arg::Str))); }),
    QLR_FNC_ROUTE("string::matches", {
      auto [s, rx] = QLR_FNC_ARGS(arg::Str, arg::Rx);
      return Value(rx.is_match(s));
    }),
    QLR_FNC_ROUTE("string::repeat", {
      auto [s, n] = QLR_FNC_ARGS(arg::Str, arg::U64);
      QLR_TRY_VOID(check_output(c.builtin, sat_mul(s.size(), n)));
      std::string out;
      out.reserve(s.size() * n);
      for (uint64_t i = 0; i < n; ++i) out += s;
      return Value::strand(std::move(out));
    }),
    QLR_FNC_ROUTE("string::replace", { return replace(c); }),
    QLR_FNC_ROUTE("string::reverse", {
      auto cps = text::code_points(QLR_FNC_ARG1(arg::Str));
      std::reverse(cps.begin(), cps.end());
      return Value::strand(from_points(cps, 0, cps.size()));
    }),
    QLR_FNC_ROUTE("string::slice", {
      auto [s, start, length] = QLR_FNC_ARGS_OPT(1, arg::Str, arg::I64, arg::I64);
      if (!start && !length) return Value::strand(std::move(s));
      const auto cps = text::code_points(s);
      const auto n = static_cast<int64_t>(cps.size());
      int64_t b = start.value_or(0);
      if (b < 0) b = std::max<int64_t>(n + b, 0);
      int64_t len = n;
      if (length) {
        // A negative length leaves that many characters off the end. For "hello" with start 1 and
        // length -1, 4 characters remain after the start and 4 - 1 = 3 are kept, giving "ell". The
        // outer maximum turns an excessive negative length into 0, so the later cast to size_t
        // cannot produce a huge count.
        len = *length;
        if (len < 0) len = std::max<int64_t>(std::max<int64_t>(n - b, 0) + len, 0);
      }
      if (b >= n) return Value::strand("");
      return Value::strand(from_points(cps, static_cast<size_t>(b), static_cast<size_t>(len)));
    }),
    QLR_FNC_ROUTE("string::slug", { return Value::strand(slug(QLR_FNC_ARG1(arg::Str))); }),
    QLR_FNC_ROUTE("string::split", {
      auto [s, sep] = QLR_FNC_ARGS(arg::Str, arg::Str);
      sql::Array out;
      if (sep.empty()) {
        // An empty separator matches at both ends as well as between characters, as the empty
        // pattern does in replace(): "ab" splits into "", "a", "b" and "".
        out.push_back(Value::strand(""));
        for (char32_t cp : text::code_points(s)) {
          std::string one;
          text::append_utf8(one, cp);
          out.push_back(Value::strand(std::move(one)));
        }
        out.push_back(Value::strand(""));
        return Value(std::move(out));
      }
      size_t from = 0;
      for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, from)) {
        // Neighbouring separators yield an empty piece, so "a,,b" gives three. The tail is added
        // after the loop, which means a text without the separator comes back as a single piece.
        out.push_back(Value::strand(s.substr(from, at - from)));
        from = at + sep.size();
      }
      out.push_back(Value::strand(s.substr(from)));
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("string::starts_with", {
      auto [a, b] = QLR_FNC_ARGS(arg::Str, arg::Str);
      return Value(a.starts_with(b));
    }),
    QLR_FNC_ROUTE("string::trim", {
      const auto cps = text::code_points(QLR_FNC_ARG1(arg::Str));
      size_t b = 0, e = cps.size();
      while (b < e && text::is_white_space(cps[b])) ++b;
      while (e > b && text::is_white_space(cps[e - 1])) --e;
      return Value::strand(from_points(cps, b, e - b));
    }),
    QLR_FNC_ROUTE("string::uppercase", { return Value::strand(text::to_upper(QLR_FNC_ARG1(arg::Str))); }),
    QLR_FNC_ROUTE("string::words", {
      sql::Array out;
      std::string cur;
      for (char32_t cp : text::code_points(QLR_FNC_ARG1(arg::Str))) {
        // Blanks only end a word, so runs of them and blanks at either end add no empty entries.
        // This differs from string::split.
        if (text::is_white_space(cp)) {
          if (!cur.empty()) out.push_back(Value::strand(std::move(cur)));
          // A moved-from string is valid but its content is unspecified, so it must be cleared
          // before the next word is collected.
          cur.clear();
        } else {
          text::append_utf8(cur, cp);
        }
      }
      if (!cur.empty()) out.push_back(Value::strand(std::move(cur)));
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("string::html::encode", { return Value::strand(html_encode(QLR_FNC_ARG1(arg::Str))); }),
    QLR_FNC_ROUTE("string::html::sanitize", { return Value::strand(html_sanitize(QLR_FNC_ARG1(arg::Str))); }),
    QLR_FNC_ROUTE("string::is::alphanum", {
      return every_char(c, [](char32_t x) { return text::is_alphabetic(x) || text::is_numeric(x); });
    }),
    QLR_FNC_ROUTE("string::is::alpha", { return every_char(c, [](char32_t x) { return text::is_alphabetic(x); }); }),
    QLR_FNC_ROUTE("string::is::ascii", { return every_char(c, [](char32_t x) { return x < 0x80; }); }),
    QLR_FNC_ROUTE("string::is::datetime", {
      auto [s, format] = QLR_FNC_ARGS_OPT_BARE(1, arg::Str, arg::Str);
      if (format) return Value(is_datetime_with_format(s, *format));
      return Value(syn::datetime(s).has_value());
    }),
    QLR_FNC_ROUTE("string::is::domain", { return text_test(c, [](std::string_view s) { return url::is_domain(s); }); }),
    QLR_FNC_ROUTE("string::is::email", {
      return text_test(c, [](std::string_view s) { return url::parse_email(s).has_value(); });
    }),
    QLR_FNC_ROUTE("string::is::hexadecimal", {
      return every_char(c, [](char32_t x) { return x < 0x80 && std::isxdigit(static_cast<int>(x)); });
    }),
    QLR_FNC_ROUTE("string::is::ip", {
      return text_test(c, [](std::string_view s) { return url::ipv4(s).has_value() || url::ipv6(s).has_value(); });
    }),
    QLR_FNC_ROUTE("string::is::ipv4", { return text_test(c, [](std::string_view s) { return url::ipv4(s).has_value(); }); }),
    QLR_FNC_ROUTE("string::is::ipv6", { return text_test(c, [](std::string_view s) { return url::ipv6(s).has_value(); }); }),
    QLR_FNC_ROUTE("string::is::latitude", {
      return text_test(c, [](std::string_view s) { return sql::latitude_regex().is_match(s); });
    }),
    QLR_FNC_ROUTE("string::is::longitude", {
      return text_test(c, [](std::string_view s) { return sql::longitude_regex().is_match(s); });
    }),
    QLR_FNC_ROUTE("string::is::numeric", { return every_char(c, [](char32_t x) { return text::is_numeric(x); }); }),
    QLR_FNC_ROUTE("string::is::semver", {
      return text_test(c, [](std::string_view s) { return semver::parse(s).has_value(); });
    }),
    QLR_FNC_ROUTE("string::is::url", { return text_test(c, [](std::string_view s) { return url::parse(s).has_value(); }); }),
    QLR_FNC_ROUTE("string::is::ulid", { return text_test(c, [](std::string_view s) { return platform::is_ulid_text(s); }); }),
    QLR_FNC_ROUTE("string::is::uuid", { return text_test(c, [](std::string_view s) { return is_uuid_text(s); }); }),
    QLR_FNC_ROUTE("string::is::record", { return is_record(c); }),
};

}  // namespace

// Hands out a view of the static table; nothing is copied.
std::span<const Route> string_routes() { return kStringRoutes; }

}  // namespace qlr::engine::fnc
