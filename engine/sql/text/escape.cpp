/*
 * Decides when a name can stand bare in query text and when it must be quoted, and writes the
 * quoted form. Each append function applies its own test and then either copies the text or hands
 * it to append_quoted, so the escapes live in one place. The escape functions and quote_str are
 * the same writers returning a new string. A flag kept per thread, set by ReadableNames, makes
 * append_ident quote a few more words, so its result depends on the scope it is called in.
 */
#include "engine/sql/text/escape.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/number.h"
#include "platform/float_text.h"

namespace qlr::engine::sql {

namespace {

bool is_ident_char(char c) {
  // Bytes of non-ASCII UTF-8 characters match none of these ranges, so a name holding one is
  // quoted.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_float_word(std::string_view t) { return t == "NaN" || t == "Infinity"; }

bool bare_ident_needs_quotes(std::string_view t) {
  if (t.empty()) return true;
  if (t[0] >= '0' && t[0] <= '9') return true;
  if (!std::all_of(t.begin(), t.end(), is_ident_char)) return true;
  return is_float_word(t);
}

// Sorted, upper case; looked up case-insensitively.
constexpr std::array<std::string_view, 43> kReserved = {
    "AFTER",  "ALL",    "ALTER",  "ANALYZE", "BEFORE", "BEGIN",   "BREAK",  "BY",     "CANCEL",
    "COMMIT", "CONTINUE", "CREATE", "DEFINE", "DELETE", "DIFF",  "FALSE",  "FOR",    "IF",
    "INFO",   "INSERT", "KILL",   "LET",     "LIVE",   "NONE",    "NULL",   "OPTION", "RAND",
    "REBUILD", "RELATE", "REMOVE", "RETURN", "SELECT", "SHOW",   "SLEEP",  "TABLE",  "TB",
    "THROW",  "TRUE",   "UPDATE", "UPSERT",  "USE",    "VALUE",   "WHERE"};

}  // namespace

bool is_reserved_word(std::string_view text) {
  // The longest reserved word, CONTINUE, has eight letters. A longer word added to the list needs
  // both this limit and the buffer raised, or it is never found.
  if (text.size() > 8) return false;
  char up[8];
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    up[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  // Binary search relies on kReserved staying sorted; a word put in the wrong place can be missed.
  return std::binary_search(kReserved.begin(), kReserved.end(), std::string_view(up, text.size()));
}

namespace {
thread_local bool readable_names = false;

// Words the display text leaves bare although the parser reads them as
// keywords where a name stands: OVERWRITE right after DEFINE and its kind,
// FN and FUNCTION where an expression or a record id starts. The export's
// text quotes them so that they read back as names.
bool is_keyword_in_name_position(std::string_view text) {
  constexpr std::array<std::string_view, 3> kWords = {"FN", "FUNCTION", "OVERWRITE"};
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) {
    return w.size() == text.size() && std::equal(w.begin(), w.end(), text.begin(), [](char a, char b) {
             return a == ((b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : b);
           });
  });
}
}  // namespace

// Saves the flag's former value, so the end of an inner scope leaves an outer one in force. Scopes
// must end on the thread that opened them, innermost first.
ReadableNames::ReadableNames() : outer_(readable_names) { readable_names = true; }
ReadableNames::~ReadableNames() { readable_names = outer_; }

std::string number_text(const Number& n) { return SqlWriter::readable_active() ? n.fmt_literal() : n.fmt(); }

std::string number_text(float f) {
  // 1e309 is beyond the range of a 64-bit float, so reading it as one overflows to infinity. NaN
  // takes the display path in either mode.
  if (SqlWriter::readable_active() && std::isinf(f)) return f > 0 ? "1e309" : "-1e309";
  return float_text_plain(f);
}

void append_quoted(std::string& out, std::string_view text, char quote) {
  // A backticked name reads no `\u{...}` escape, only `\b`; texts read both.
  const std::string_view backspace = quote == '`' ? "\\b" : "\\u{8}";
  out.push_back(quote);
  for (char c : text) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\b': out += backspace; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        // Only the quote in use gets a backslash; the other quote characters, like all remaining
        // bytes, are copied as they are.
        if (c == quote) out.push_back('\\');
        out.push_back(c);
    }
  }
  out.push_back(quote);
}

void append_record_key(std::string& out, std::string_view t) {
  // Looser than the identifier rule about a leading digit: "1a" stays bare here but is quoted as
  // an identifier. "12" and "1_2" are quoted, so they stay distinct from numbers.
  bool quote = t.empty() || !std::all_of(t.begin(), t.end(), is_ident_char) ||
               std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || c == '_'; }) ||
               is_float_word(t);
  if (quote) append_quoted(out, t, '`');
  else out.append(t);
}

void append_ident(std::string& out, std::string_view t) {
  // "select" is quoted in every mode, while "fn" is quoted only inside a ReadableNames scope.
  if (is_reserved_word(t) || bare_ident_needs_quotes(t) || (readable_names && is_keyword_in_name_position(t)))
    append_quoted(out, t, '`');
  else out.append(t);
}

void append_bare_ident(std::string& out, std::string_view t) {
  if (bare_ident_needs_quotes(t)) append_quoted(out, t, '`');
  else out.append(t);
}

void append_object_key(std::string& out, std::string_view t) {
  if (bare_ident_needs_quotes(t)) append_quoted(out, t, '"');
  else out.append(t);
}

void append_quoted_text(std::string& out, std::string_view t) {
  // A text with both kinds of quote takes double quotes, and append_quoted then escapes the double
  // ones inside: it's "x" becomes "it's \"x\"".
  append_quoted(out, t, t.find('\'') == std::string_view::npos ? '\'' : '"');
}

namespace {
template <void (*F)(std::string&, std::string_view)>
std::string render(std::string_view t) {
  std::string out;
  F(out, t);
  return out;
}
}  // namespace

std::string escape_record_key(std::string_view t) { return render<append_record_key>(t); }
std::string escape_ident(std::string_view t) { return render<append_ident>(t); }
std::string escape_bare_ident(std::string_view t) { return render<append_bare_ident>(t); }
std::string escape_object_key(std::string_view t) { return render<append_object_key>(t); }
std::string quote_str(std::string_view t) { return render<append_quoted_text>(t); }

std::string escape_path(std::string_view path, std::string (*escape_segment)(std::string_view)) {
  std::string out;
  while (true) {
    size_t sep = path.find("::");
    // Without a further separator sep is npos, and substr then takes the whole rest. A path ending
    // in "::" therefore has an empty last segment, which the default escaper writes as two
    // backticks.
    out += escape_segment(path.substr(0, sep));
    if (sep == std::string_view::npos) return out;
    out += "::";
    path.remove_prefix(sep + 2);
  }
}

}  // namespace qlr::engine::sql
