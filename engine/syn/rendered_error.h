// A parse error rendered against its source: the messages as text and, for
// every label, a snippet of the labelled line with a caret marker.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syn/span.h"
#include "engine/syn/syntax_error.h"

namespace qlr::json {
class Value;
}

namespace qlr::engine::syn {

// 1-based; lines split on '\n' only, columns count Unicode scalar values.
struct Location {
  size_t line = 1;
  size_t column = 1;

  // Start and end of a span; spans at or past the end use of_source_end.
  [[nodiscard]] static std::pair<Location, Location> of_span(std::string_view source, Span span);
  [[nodiscard]] static std::pair<Location, Location> of_source_end(std::string_view source);

  friend bool operator==(const Location&, const Location&) = default;
};
std::ostream& operator<<(std::ostream& os, const Location& location);

enum class Truncation : uint8_t { None, Start, End, Both };
[[nodiscard]] std::string_view as_str(Truncation t);  // "none", "start", "end", "both"

struct Snippet {
  std::string source;  // the shown text of the line, after trimming and cutting
  Truncation truncation = Truncation::None;
  Location location;   // of the label's start in the whole source
  size_t offset = 0;   // character position of the marker within `source`
  size_t length = 0;   // marker characters
  std::optional<std::string> label;
  MessageKind kind = MessageKind::Error;

  [[nodiscard]] static Snippet from_source_location_range(std::string_view source,
                                                          Location start, Location end,
                                                          std::optional<std::string> label,
                                                          MessageKind kind);
  struct Truncated {
    std::string text;
    Truncation truncation;
    size_t column;
  };
  // `column` is 0-based, in characters.
  [[nodiscard]] static Truncated truncate_line(std::string_view line, size_t column);

  // Four lines, without a final line break.
  [[nodiscard]] std::string to_string() const;
  // "source", "truncation", "line", "column", "length", ["label"], "kind".
  [[nodiscard]] json::Value to_json() const;

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct RenderedError {
  std::vector<std::string> errors;
  std::vector<Snippet> snippets;

  // Moves every snippet to its place in a larger text whose window began at
  // line `line_offset` + 1, column `column_offset` + 1.
  void offset_location(size_t line_offset, size_t column_offset);
  [[nodiscard]] std::string to_string() const;
};

}  // namespace qlr::engine::syn
