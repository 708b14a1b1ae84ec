#include "engine/syn/route_path.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/sql/syntax/api_definition.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {

namespace {

using sql::Segment;

EngineError route_error(std::string reason) { return EngineError::make(ErrorCode::InvalidPath, std::move(reason)); }

// Unreserved and sub-delimiter marks, ':' and '@': what a URL path segment
// may hold unencoded. Everything else, non-ASCII included, ends a segment.
bool route_segment_char(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case ':': case ';': case '=': case '@': case '_': case '~':
      return true;
    default: return false;
  }
}

class RouteReader {
 public:
  explicit RouteReader(std::string_view text) : text_(text) {}

  // The next scalar value without taking it; nullopt at the end. Bytes that
  // do not decode read as U+FFFD, which no segment admits.
  [[nodiscard]] std::optional<char32_t> peek() const {
    if (at_ >= text_.size()) return std::nullopt;
    return decode().first;
  }
  std::optional<char32_t> take() {
    if (at_ >= text_.size()) return std::nullopt;
    auto [c, len] = decode();
    last_ = text_.substr(at_, len);
    at_ += len;
    return c;
  }
  // The bytes of the character last taken.
  [[nodiscard]] std::string_view last() const { return last_; }

 private:
  [[nodiscard]] std::pair<char32_t, size_t> decode() const {
    const auto b = static_cast<unsigned char>(text_[at_]);
    if (b < 0x80) return {b, 1};
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return {U'\uFFFD', std::min(len, text_.size() - at_)};
  }

  std::string_view text_;
  std::string_view last_;
  size_t at_ = 0;
};

// The type of a named segment, after its '<': up to the '>' that closes
// it, nested brackets kept.
EngineResult<sql::Kind> read_route_kind(RouteReader& r) {
  std::string text;
  size_t depth = 0;
  for (;;) {
    auto c = r.take();
    if (!c) return fail(route_error("Kind segment did not close"));
    if (*c == '>') {
      if (depth == 0) break;
      --depth;
    } else if (*c == '<') {
      ++depth;
    }
    text.append(r.last());
  }
  auto kind = syn::kind(text);
  if (!kind) return fail(route_error(kind.error().message()));
  return std::move(*kind);
}

enum class RouteNext : uint8_t { NextSegment, End };

// Turns a segment's text into its segment; an empty text adds nothing and
// requires the end, as a rest segment does.
EngineResult<RouteNext> close_segment(std::string& t, std::optional<sql::Kind>& k, sql::Path& path) {
  if (t.empty()) return RouteNext::End;
  const char first = t.front();
  if ((first == ':' || first == '*' || first == '\\') && t.size() == 1)
    return fail(route_error("Expected a name or content for this segment"));
  Segment s;
  RouteNext next = RouteNext::NextSegment;
  if (first == ':') {
    s.tag = Segment::Tag::Named;
    s.name = t.substr(1);
    s.kind = std::move(k);
  } else if (first == '*') {
    s.tag = Segment::Tag::Rest;
    s.name = t.substr(1);
    next = RouteNext::End;
  } else if (first == '\\') {
    s.name = t.substr(1);
  } else {
    s.name = t;
  }
  path.segments.push_back(std::move(s));
  t.clear();
  k.reset();
  return next;
}

}  // namespace

EngineResult<sql::Path> parse_route_path(std::string_view text) {
  if (text.empty()) return fail(route_error("Path cannot be empty"));
  RouteReader r(text);
  sql::Path path;
  for (;;) {
    auto start = r.take();
    if (!start) break;
    if (*start != '/') return fail(route_error("Segment should start with /"));
    std::string t;
    std::optional<sql::Kind> k;
    for (;;) {
      auto c = r.peek();
      if (!c) break;
      if (*c == '/') {
        if (!t.empty()) break;
        r.take();
        continue;
      }
      if (*c == '\\' && t.empty()) {
        r.take();
        auto next = r.take();
        if (!next || (*next != ':' && *next != '*'))
          return fail(route_error("Expected an instruction symbol `:` or `*` to follow after an escape character"));
        t.push_back('\\');
        t.push_back(static_cast<char>(*next));
        continue;
      }
      if (route_segment_char(*c)) {
        r.take();
        t.push_back(static_cast<char>(*c));
        continue;
      }
      if (*c == '<' && !t.empty() && t.front() == ':') {
        if (t.size() == 1)
          return fail(route_error("Encountered a type, but expected a name or content for this segment first"));
        r.take();
        k = QLR_TRY(read_route_kind(r));
      }
      break;
    }
    if (QLR_TRY(close_segment(t, k, path)) == RouteNext::End) {
      if (r.peek()) return fail(route_error("Path not finished"));
      break;
    }
  }
  if (path.segments.size() > kMaxRouteSegments)
    return fail(route_error("Path cannot have more than " + std::to_string(kMaxRouteSegments) + " segments"));
  return path;
}

}  // namespace qlr::engine::syn
