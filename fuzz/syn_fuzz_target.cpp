// libFuzzer target over the query-language front end: the lexer and glue
// step, then every entry point. Build with a compiler that has libFuzzer
// and std::expected (see fuzz/README.md).
//
// A query that parses must print to a text that parses again to the same
// tree and prints to the same text, compact and pretty alike; so must an
// inert value read by the JSON entry. The printed text is what export
// writes and import reads back, so a text that reads back as another tree
// is a changed record. A mismatch prints the three texts and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/sql/statements/query.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "engine/syn/fuzz_entries.h"
#include "engine/syn/fuzz_tokens.h"

namespace {

using namespace qlr::engine;

// The export's text: the one that must read back.
template <class Node>
std::string printed(const Node& q, bool pretty) {
  const sql::ReadableNames names;
  std::string out;
  sql::SqlWriter w(out, pretty);
  w.set_readable();
  sql::node_fmt(q, w);
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `word` stands alone somewhere in `text`.
bool has_word(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool start = at == 0 || !word_char(text[at - 1]);
    const bool end = at + word.size() == text.size() || !word_char(text[at + word.size()]);
    if (start && end) return true;
  }
  return false;
}

// A geometry holding a NaN coordinate never equals itself, so a text
// holding a NaN cannot be compared with its tree.
bool prints_nan(std::string_view text) { return has_word(text, "NaN"); }

// Parts of a tree no text carries: TEMPFILES is an execution hint the
// printer leaves out, and DEFINE USER draws a random code at each parse. The
// text must still read back to the same text.
bool tree_holds_what_no_text_does(std::string_view input, const sql::Query& printed_tree, std::string_view text) {
  std::string lower(input);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (has_word(lower, "tempfiles")) return true;
  auto third = syn::parse(text);
  return third && !sql::node_eq(printed_tree, *third);
}

[[noreturn]] void mismatch(const char* what, std::string_view input, const std::string& first,
                           const std::string& second) {
  std::fprintf(stderr, "syn round trip: %s\n--- input\n%.*s\n--- printed\n%s\n--- printed again\n%s\n", what,
               static_cast<int>(input.size()), input.data(), first.c_str(), second.c_str());
  std::abort();
}

void check_query(std::string_view input) {
  auto q = syn::parse(input);
  if (!q) return;
  for (bool pretty : {false, true}) {
    const std::string text = printed(*q, pretty);
    auto again = syn::parse(text);
    if (prints_nan(text)) return;
    if (!again) {
      for (const auto& st : q->statements) {
        const std::string one = printed(st, pretty);
        if (auto alone = syn::parse(one); !alone)
          mismatch(pretty ? "a statement's pretty text does not parse" : "a statement's text does not parse", input, one,
                   alone.error().message());
      }
      mismatch(pretty ? "pretty text does not parse" : "text does not parse", input, text, again.error().message());
    }
    const std::string text_again = printed(*again, pretty);
    if (!sql::node_eq(*q, *again) && !tree_holds_what_no_text_does(input, *again, text)) {
      // The first statement that reads back otherwise, on its own.
      const size_t n = std::min(q->statements.size(), again->statements.size());
      for (size_t i = 0; i < n; ++i)
        if (!sql::node_eq(q->statements[i], again->statements[i]))
          mismatch("a statement's text reads back as another tree", input, printed(q->statements[i], pretty),
                   printed(again->statements[i], pretty));
      mismatch("text reads back as another number of statements", input, text, text_again);
    }
    if (text_again != text) mismatch("tree read back prints another text", input, text, text_again);
  }
}

void check_value(std::string_view input) {
  auto v = syn::json(input);
  if (!v) return;
  const std::string text = v->to_computed_sql();
  if (prints_nan(text)) return;
  auto again = syn::json(text);
  if (!again) mismatch("value text does not read back", input, text, again.error().message());
  const std::string text_again = again->to_computed_sql();
  if (!v->eq(*again)) mismatch("value text reads back as another value", input, text, text_again);
  if (text_again != text) mismatch("value read back prints another text", input, text, text_again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qlr::engine::syn::fuzz_tokens(data, size);
  qlr::engine::syn::fuzz_entries(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_query(text);
  check_value(text);
  return 0;
}
