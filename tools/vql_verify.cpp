#include "tools/vql_verify.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/value.h"
#include "engine/syn/big_stack.h"
#include "engine/syn/stmt_control_stream.h"

namespace qlr::tools {

namespace {

using namespace qlr::engine;

// The export's text is the printer's text that must read back: the display
// text (INFO, messages) leaves some names as they are and writes the values
// that have no literal by their display, as the display rules say. It is
// read in both layouts, since a line break may part what a blank joins.
// Where the export writes a regex as a cast (a pattern ending in a
// backslash, which an older lexer read as escaping the closing slash), the
// cast reads back as another tree that gives the same regex: the trees are
// compared with each such cast standing as its regex, and the statement is
// read in the display's layout as well.
enum class Form { Compact, Pretty, Display };

constexpr std::string_view form_name(Form f) {
  switch (f) {
    case Form::Compact: return "compact";
    case Form::Pretty: return "pretty";
    case Form::Display: return "display";
  }
  return "";
}

std::string print(const sql::Statement& s, Form form) {
  const sql::ReadableNames names;
  std::string out;
  sql::SqlWriter w(out, form == Form::Pretty);
  if (form != Form::Display) w.set_readable();
  sql::node_fmt(s, w);
  return out;
}

// A query text read as the engine reads a query (read_query), or as the
// import reads an export (read_export): records nest two levels deeper
// there than they are stored, and a stored value may nest deeper than a
// query may write it.
using Reader = std::function<Result<sql::Query, std::string>(std::string_view)>;

Result<sql::Query, std::string> read_query(std::string_view text, syn::ExperimentalCapabilities caps) {
  std::optional<EngineResult<sql::Query>> parsed;
  syn::run_on_big_stack([&] { parsed.emplace(syn::parse_with_capabilities(text, caps)); });
  if (!*parsed) return fail(parsed->error().message());
  return std::move(**parsed);
}

Result<sql::Query, std::string> read_export(std::string_view text, syn::ExperimentalCapabilities caps) {
  syn::ParserSettings settings;
  settings.object_depth = sql::Source::kMaxDepth + 2;
  settings.record_references_enabled = caps.record_references;
  settings.bearer_access_enabled = caps.bearer_access;
  settings.define_api_enabled = caps.define_api;
  syn::StatementStream stream(settings);
  // As in an export, each statement ends with its `;`.
  std::string buffer = std::string(text) + ";\n";
  sql::Query q;
  std::optional<std::string> error;
  syn::run_on_big_stack([&] {
    // The whole text is there: each statement is read as the last input.
    while (true) {
      auto next = stream.parse_complete(buffer);
      if (!next) error = next.error().to_string();
      if (!next || !*next) return;
      q.statements.push_back(std::move(**next));
    }
  });
  if (error) return fail(*error);
  return q;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

std::string debug(const sql::Statement& s) {
  std::string out;
  sql::fmt_debug(out, s);
  return out;
}

// The tree's parts that no text holds: a SELECT's TEMPFILES, which the
// printer leaves out, and the values the parser makes afresh at each read
// (a user's code, a bearer access's keys), which the diagnostic form
// already shows as redacted.
std::string unprinted_parts(std::string debug_form) {
  constexpr std::string_view kTempfiles = "tempfiles: true";
  for (size_t at = debug_form.find(kTempfiles); at != std::string::npos; at = debug_form.find(kTempfiles, at))
    debug_form.replace(at, kTempfiles.size(), "tempfiles: false");
  return debug_form;
}

// The end of the quoted pattern that opens at `open` in a diagnostic form,
// and whether the export writes that regex as a cast: its pattern is empty
// or ends in a backslash. npos when the quote does not close.
std::pair<size_t, bool> quoted_pattern(std::string_view form, size_t open) {
  size_t close = open + 1;
  bool ends_in_backslash = false;
  while (close < form.size() && form[close] != '"') {
    const bool escape = form[close] == '\\';
    ends_in_backslash = escape && close + 1 < form.size() && form[close + 1] == '\\';
    close += escape ? 2 : 1;
  }
  if (close >= form.size()) return {std::string_view::npos, false};
  return {close, close == open + 1 || ends_in_backslash};
}

// Each `head` + quoted pattern + `tail` in `form` whose regex the export
// writes as a cast, replaced by what `make` gives for its quoted pattern.
template <class Make>
std::string replace_written_as_casts(std::string_view form, std::string_view head, std::string_view tail,
                                     Make make) {
  std::string out;
  size_t from = 0;
  for (size_t at = form.find(head); at != std::string_view::npos; at = form.find(head, from)) {
    const size_t open = at + head.size() - 1;
    const auto [close, as_cast] = quoted_pattern(form, open);
    if (close == std::string_view::npos || !as_cast || !form.substr(close + 1).starts_with(tail)) {
      out.append(form.substr(from, open - from));
      from = open;
      continue;
    }
    out.append(form.substr(from, at - from));
    out += make(form.substr(open, close + 1 - open));
    from = close + 1 + tail.size();
  }
  out.append(form.substr(from));
  return out;
}

// The diagnostic form of a tree with each cast of a pattern to a regex
// written as the regex it gives, where the export writes that regex as a
// cast, and each such regex taken out of brackets: the printer brackets a
// cast where what follows would join it, which a regex literal never needs,
// and the source may have bracketed the regex itself. The rest of the tree
// stays as it is, the regex's place in it included.
std::string casts_as_regexes(std::string_view form) {
  const auto regex = [](std::string_view quoted) { return "Regex(Regex(" + std::string(quoted) + "))"; };
  const std::string regexes = replace_written_as_casts(form, "Cast(Cast(Regex, Strand(Strand(\"", "))))", regex);
  std::string out = regexes, before;
  // A bracket in a bracket comes out one layer a pass.
  do {
    before = std::move(out);
    out = replace_written_as_casts(before, "Subquery(Value(Regex(Regex(\"", "))))", regex);
  } while (out != before);
  return out;
}

// The form two trees are compared in.
std::string compared(const sql::Statement& s) { return casts_as_regexes(unprinted_parts(debug(s))); }

// What is wrong with `printed` as the text of `s`; nothing when it reads
// back as `s`.
std::optional<std::string> read_back_fault(const sql::Statement& s, const std::string& printed,
                                           const Reader& read) {
  auto again = read(printed);
  if (!again) return "does not parse: " + one_line(again.error());
  if (again->statements.size() != 1)
    return "reads as " + std::to_string(again->statements.size()) + " statements";
  const sql::Statement& back = again->statements.front();
  if (!sql::node_eq(s, back) && compared(s) != compared(back))
    return "reads as another tree: " + debug(s) + " against " + debug(back);
  return std::nullopt;
}

// How many regexes a text writes as casts.
size_t casts(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find("<regex> "); at != std::string_view::npos; at = text.find("<regex> ", at + 1)) ++n;
  return n;
}

// An HNSW index given M 1 holds the LM the parser derives from it, 1/ln 1,
// an infinity no literal spells; the engine refuses such an index, so only
// a statement holds one, never a definition.
bool derived_without_literal(const sql::Statement& s) {
  const auto* def = s.get<sql::DefineStatement>();
  const auto* index = def ? def->get<sql::DefineIndexStatement>() : nullptr;
  return index && index->index.kind == sql::Index::Kind::Hnsw && !std::isfinite(index->index.hnsw.ml.to_f64());
}

std::vector<std::string> verify_with(const sql::Query& query, const Reader& read) {
  std::vector<std::string> faults;
  for (size_t i = 0; i < query.statements.size(); ++i) {
    const sql::Statement& s = query.statements[i];
    if (derived_without_literal(s)) continue;
    const bool regex_cast = casts(print(s, Form::Compact)) > casts(print(s, Form::Display));
    for (Form form : {Form::Compact, Form::Pretty, Form::Display}) {
      if (form == Form::Display && !regex_cast) continue;
      const std::string printed = print(s, form);
      if (auto fault = read_back_fault(s, printed, read))
        faults.push_back("statement " + std::to_string(i + 1) + " (" + std::string(form_name(form)) +
                         "): " + one_line(printed) + ": " + *fault);
    }
  }
  return faults;
}

}  // namespace

std::vector<std::string> verify_statements(const sql::Query& query, syn::ExperimentalCapabilities caps) {
  return verify_with(query, [&](std::string_view text) { return read_query(text, caps); });
}

std::vector<std::string> verify_export_text(std::string_view text, syn::ExperimentalCapabilities caps,
                                            std::set<std::string>& seen) {
  auto parsed = read_export(text, caps);
  if (!parsed) return {"the export does not parse: " + one_line(parsed.error())};
  sql::Query fresh;
  for (auto& s : parsed->statements)
    if (seen.insert(print(s, Form::Compact)).second) fresh.statements.push_back(std::move(s));
  std::vector<std::string> faults;
  for (auto& f : verify_with(fresh, [&](std::string_view t) { return read_export(t, caps); }))
    faults.push_back("export: " + f);
  return faults;
}

}  // namespace qlr::tools
