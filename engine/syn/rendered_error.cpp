/*
 * Converts byte spans into 1-based line and column positions and builds from them one-line
 * excerpts, printed with a caret marker or written as JSON. Location::of_span yields a start and
 * end pair of the form Snippet::from_source_location_range takes; that picks the start's line, has
 * truncate_line trim and shorten it, and stores the marker's place within the shortened text.
 * RenderedError prints its messages before its snippets, and offset_location has to run before
 * to_string for shifted positions to show.
 */
#include "engine/syn/rendered_error.h"

#include <ostream>

#include "engine/syn/utf8.h"
#include "platform/json.h"

namespace qlr::engine::syn {
namespace {

// Byte ranges of the '\n'-separated lines; a text ending in '\n' has an
// empty last line.
struct Line {
  size_t start;
  size_t end;  // index of the '\n', or the source size
};

// The result has at least one line, even for an empty source, so callers may use back() and size()
// - 1 unchecked. "ab\n" gives {0, 2} and {3, 3}.
std::vector<Line> split_lines(std::string_view source) {
  std::vector<Line> lines;
  size_t start = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n') {
      lines.push_back({start, i});
      start = i + 1;
    }
  }
  lines.push_back({start, source.size()});
  return lines;
}

size_t digits_of(size_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

std::pair<Location, Location> Location::of_source_end(std::string_view source) {
  auto lines = split_lines(source);
  const Line& last = lines.back();
  size_t chars = count_chars(source.substr(last.start, last.end - last.start));
  // An empty last line still gets a one-character range, column 1 to 2. Otherwise the range covers
  // the last character: "abc" gives 1:3 to 1:4.
  if (chars == 0) chars = 1;
  return {Location{lines.size(), chars}, Location{lines.size(), chars + 1}};
}

std::pair<Location, Location> Location::of_span(std::string_view source, Span span) {
  size_t o = span.offset;
  if (o >= source.size()) return of_source_end(source);
  auto lines = split_lines(source);
  // A '\n' belongs to the line it ends, hence the strict comparison with the line's end. In
  // "ab\ncd", offset 2 is 1:3 and offset 3 is 2:1. The search for the span's end resumes from this
  // index, as the end is never before the start.
  size_t i = 0;
  while (i + 1 < lines.size() && o > lines[i].end) ++i;
  Location start{i + 1, 1 + count_chars(source.substr(lines[i].start, o - lines[i].start))};
  uint64_t e = span.end();
  if (e >= source.size()) return {start, of_source_end(source).second};
  while (i + 1 < lines.size() && e > lines[i].end) ++i;
  Location end{i + 1, 1 + count_chars(source.substr(lines[i].start, e - lines[i].start))};
  return {start, end};
}

std::ostream& operator<<(std::ostream& os, const Location& location) {
  return os << location.line << ":" << location.column;
}

std::string_view as_str(Truncation t) {
  switch (t) {
    case Truncation::None: return "none";
    case Truncation::Start: return "start";
    case Truncation::End: return "end";
    case Truncation::Both: return "both";
  }
  return "none";
}

Snippet::Truncated Snippet::truncate_line(std::string_view line, size_t column) {
  // Byte offsets of each character, so cuts fall on character boundaries.
  std::vector<size_t> starts;
  std::vector<char32_t> chars;
  for (size_t pos = 0; pos < line.size();) {
    starts.push_back(pos);
    chars.push_back(decode_at(line, pos));
  }
  // The extra entry lets starts[last] be read when last equals the character count.
  starts.push_back(line.size());
  // Leading whitespace is dropped only up to the marked column, so subtracting first from column
  // cannot wrap below zero.
  size_t first = 0;
  size_t last = chars.size();
  while (first < last && first < column && is_unicode_whitespace(chars[first])) ++first;
  column -= first;
  while (last > first && is_unicode_whitespace(chars[last - 1])) --last;
  bool cut_start = false;
  bool cut_end = false;
  // A far marker moves the window so that ten characters stay before it. Column 60 in an
  // unindented line of 200 characters gives first 50, column 10 and, after the end cut, last 124.
  if (column > 50) {
    first += column - 10;
    if (first > last) first = last;
    column = 10;
    cut_start = true;
  }
  // With the three dots to_string adds at each cut, a line cut at its end comes to 80 characters:
  // 77 + 3, or 3 + 74 + 3.
  size_t keep = cut_start ? 74 : 77;
  if (last - first > 80) {
    last = first + keep;
    cut_end = true;
  }
  Truncation t = cut_start ? (cut_end ? Truncation::Both : Truncation::Start)
                           : (cut_end ? Truncation::End : Truncation::None);
  return {std::string(line.substr(starts[first], starts[last] - starts[first])), t, column};
}

Snippet Snippet::from_source_location_range(std::string_view source, Location start,
                                            Location end, std::optional<std::string> label,
                                            MessageKind kind) {
  auto lines = split_lines(source);
  size_t index = start.line == 0 ? 0 : start.line - 1;
  if (index >= lines.size()) index = lines.size() - 1;
  const Line& line = lines[index];
  auto cut = truncate_line(source.substr(line.start, line.end - line.start),
                           start.column == 0 ? 0 : start.column - 1);
  Snippet s;
  s.source = std::move(cut.text);
  s.truncation = cut.truncation;
  s.location = start;
  s.offset = cut.column;
  // The end column is exclusive, so 1:3 to 1:6 gives 3. A range over several lines, or one that
  // runs backwards, is marked with one caret, which also avoids an unsigned wrap.
  s.length = (start.line == end.line && end.column >= start.column) ? end.column - start.column : 1;
  s.label = std::move(label);
  s.kind = kind;
  return s;
}

std::string Snippet::to_string() const {
  bool cut_start = truncation == Truncation::Start || truncation == Truncation::Both;
  bool cut_end = truncation == Truncation::End || truncation == Truncation::Both;
  // Padding as wide as the line number keeps the bars of all rows aligned.
  std::string pad(digits_of(location.line), ' ');
  std::string out;
  out += pad + "--> [" + std::to_string(location.line) + ":" + std::to_string(location.column) +
         "]\n";
  out += pad + " |\n";
  out += std::to_string(location.line) + " | " + (cut_start ? "..." : "") + source +
         (cut_end ? "..." : "") + "\n";
  // The marker moves three places right when the line is printed with leading dots, which offset
  // doesn't count.
  out += pad + " | " + std::string(offset + (cut_start ? 3 : 0), ' ') +
         std::string(length, '^') + " " + label.value_or("");
  return out;
}

json::Value Snippet::to_json() const {
  json::Value obj = json::Value::object();
  obj.insert("source", json::Value(source));
  obj.insert("truncation", json::Value(std::string(as_str(truncation))));
  obj.insert("line", json::Value(static_cast<unsigned long long>(location.line)));
  obj.insert("column", json::Value(static_cast<unsigned long long>(location.column)));
  obj.insert("length", json::Value(static_cast<unsigned long long>(length)));
  if (label) obj.insert("label", json::Value(*label));
  obj.insert("kind", json::Value(std::string(kind == MessageKind::Error ? "error" : "suggestion")));
  return obj;
}

void RenderedError::offset_location(size_t line_offset, size_t column_offset) {
  for (auto& s : snippets) {
    // Only the window's first line shares its row with earlier text, so the column moves there
    // alone, and the test must precede the line change. With offsets 4 and 6, 1:3 becomes 5:9 and
    // 2:3 becomes 6:3.
    if (s.location.line == 1) s.location.column += column_offset;
    s.location.line += line_offset;
  }
}

std::string RenderedError::to_string() const {
  std::string out;
  if (errors.size() == 1) {
    out += errors[0] + "\n";
  } else if (errors.size() > 1) {
    out += "- " + errors[0] + "\n";
    out += "caused by:\n";
    for (size_t i = 1; i < errors.size(); ++i) out += "    - " + errors[i] + "\n";
  }
  for (const auto& s : snippets) out += s.to_string() + "\n";
  return out;
}

}  // namespace qlr::engine::syn
