// The five forms in which query text writes names and texts, and the one
// escaping writer they share. The parser reads every form back, so these
// rules are what makes rendered text parse to the same value.
#pragma once

#include <string>
#include <string_view>

namespace qlr::engine::sql {

class Number;

// Appends text between `quote` characters, escaping NUL, backspace, tab,
// line feed, form feed, carriage return, backslash and the quote itself. A
// backspace is `\b` between backticks, the escape a quoted name reads, and
// `\u{8}` between quotes.
void append_quoted(std::string& out, std::string_view text, char quote);

// While one lives on the thread, the words that read as keywords where a
// name stands are quoted (see append_ident): the export's text holds one of
// these while it writes. Scopes nest.
class ReadableNames {
 public:
  ReadableNames();
  ~ReadableNames();
  ReadableNames(const ReadableNames&) = delete;
  ReadableNames& operator=(const ReadableNames&) = delete;

 private:
  bool outer_;
};

// A number in a text written without a SqlWriter (a literal kind, a
// distance's order, an index's parameters): while a readable writer writes
// (SqlWriter::readable_active) as the literal that reads back as it (an
// infinity has no digits), else as its display text. The float form is the
// 32-bit factors', without a suffix.
std::string number_text(const Number& n);
std::string number_text(float f);

// Record key (text id of a record): backticks when empty, holding a
// non-identifier character, made only of digits and underscores, or exactly
// "NaN" or "Infinity".
void append_record_key(std::string& out, std::string_view text);
// Identifier (table and definition names): backticks for a reserved word in
// any case, else as a bare identifier. Under ReadableNames the words that
// read as keywords where a name stands (OVERWRITE, FN, FUNCTION) are quoted
// too.
void append_ident(std::string& out, std::string_view text);
// Bare identifier (after "$" and other prefixes): backticks when empty,
// starting with a digit, holding a non-identifier character, or exactly "NaN"
// or "Infinity".
void append_bare_ident(std::string& out, std::string_view text);
// Object key: double quotes under the bare-identifier rule.
void append_object_key(std::string& out, std::string_view text);
// Quoted text: single quotes, or double quotes when the text holds one.
void append_quoted_text(std::string& out, std::string_view text);

[[nodiscard]] bool is_reserved_word(std::string_view text);

[[nodiscard]] std::string escape_record_key(std::string_view text);
[[nodiscard]] std::string escape_ident(std::string_view text);
[[nodiscard]] std::string escape_bare_ident(std::string_view text);
// A `::` path with each segment escaped on its own ("a::b-c" as a::`b-c`).
[[nodiscard]] std::string escape_path(std::string_view path,
                                      std::string (*escape_segment)(std::string_view) = escape_bare_ident);
[[nodiscard]] std::string escape_object_key(std::string_view text);
[[nodiscard]] std::string quote_str(std::string_view text);

}  // namespace qlr::engine::sql
