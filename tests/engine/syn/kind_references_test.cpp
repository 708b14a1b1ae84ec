/*
 * Checks how the parser reads the `references` kind, with its optional table and field path, and
 * how to_string writes it. read turns a parse into one string, so a single table covers accepted
 * and rejected texts. The second half parses written text again and compares the two paths as
 * trees.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/syn/parser.h"

namespace qlr::engine::syn {
namespace {

// The kind's text, or "!" and the error's first message; the capability is on.
std::string read(std::string_view text) {
  ParserSettings settings;
  settings.record_references_enabled = true;
  Parser p(text, settings);
  auto r = p.parse_kind();
  if (!r) return "!" + r.error().message();
  // parse_kind may succeed before the end of the text. Looking for Eof keeps such a partial read
  // from passing as a match.
  if (!p.peek_token().is(TokenTag::Eof)) return "left over";
  return r->to_string();
}

TEST(ReferencesKind, TableAndFieldPath) {
  // The failing rows mark the limits of the path: a parameter cannot be an index, `->` is not part
  // of the path and so meets the missing `>`, and nothing may follow `...`.
  const struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"references", "references"},
      {"references<person>", "references<person>"},
      {"references<person, owner>", "references<person, owner>"},
      {"references<person, owners[*].id>", "references<person, owners[*].id>"},
      {"references<person, tags...>", "references<person, tags…>"},
      {"option<references<person, owner>>", "option<references<person, owner>>"},
      {"references<person, owner[$x]>",
       "!Unexpected token `a parameter`, expected $, * or a number"},
      {"references<person, owner->x>", "!Unexpected token `->` expected delimiter `>`"},
      {"references<person,>", "!Unexpected token `>`, expected an identifier"},
      {"references<person, a... .b>", "!Unexpected token `...` expected a local idiom to end."},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.out) << c.text;

  // The text reads back to the same kind, path included.
  for (const char* text : {"references<person, owners[*].id>", "references<person, tags...>"}) {
    ParserSettings settings;
    settings.record_references_enabled = true;
    Parser a(text, settings);
    auto first = a.parse_kind();
    ASSERT_TRUE(first) << text;
    ASSERT_TRUE(first->ref_path) << text;
    // `tags...` is written as `tags…`, so the second parser gets the one-character spelling and
    // must still build the same path.
    std::string written = first->to_string();
    Parser b(written, settings);
    auto again = b.parse_kind();
    ASSERT_TRUE(again) << written;
    ASSERT_TRUE(again->ref_path) << written;
    EXPECT_TRUE(sql::node_eq(*first->ref_path, *again->ref_path)) << written;
    EXPECT_EQ(again->to_string(), written);
  }
}

}  // namespace
}  // namespace qlr::engine::syn
