// Parsing a query one statement at a time out of a growing byte buffer, so
// that input of any size runs without holding its whole syntax tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/statements/statement.h"
#include "engine/syn/parser.h"
#include "engine/syn/rendered_error.h"

namespace qlr::engine::syn {

using StreamResult = Result<std::optional<sql::Statement>, RenderedError>;

class StatementStream {
 public:
  explicit StatementStream(ParserSettings settings) : settings_(settings) {}

  // More input may follow. A statement comes back with its bytes (and the
  // `;` after it) removed from the front of `buffer`; none means the caller
  // must append input and call again, the buffer left as it was.
  StreamResult parse_partial(std::string& buffer);
  // The input has ended. None means only separators were left; the buffer
  // is then emptied.
  StreamResult parse_complete(std::string& buffer);

  // Where the unparsed rest of the input starts, for error locations.
  [[nodiscard]] size_t line_offset() const { return line_offset_; }
  [[nodiscard]] size_t column_offset() const { return column_offset_; }

 private:
  void advance_location(std::string_view consumed);
  RenderedError shifted(RenderedError e) const;

  size_t column_offset_ = 0;
  size_t line_offset_ = 0;
  ParserSettings settings_;
};

}  // namespace qlr::engine::syn
