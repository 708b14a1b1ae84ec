// The restricted field paths: local idioms (DEFINE FIELD and INDEX) and
// basic idioms (ORDER, SPLIT, GROUP), read straight through the parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"
#include "engine/syn/parser.h"
#include "define_test_util.h"

namespace qlr::engine::syn {
namespace {

// The idiom's text followed by " | " and what is left, or "!" and the
// error's first message.
std::string read(std::string_view text, bool local) {
  // One parser serves both steps: it reads the path, then is peeked for whatever the path left
  // behind. Stopping early is not an error here, so trailing text becomes part of the result
  // instead of failing the read.
  Parser p(text, ParserSettings{});
  auto r = local ? p.parse_local_idiom() : p.parse_basic_idiom();
  if (!r) return "!" + r.error().message();
  // The path is wrapped in a Value and rendered, so the tables check the canonical spelling and
  // not the input: "a[+2]" comes back as "a[2]" and "a.*.b" as "a[*].b".
  std::string out = sql::Value(*r).to_sql();
  Token rest = p.peek_token();
  // The rest starts at the next token's own offset, so white space before it drops out. In "a ON
  // t" the token ON sits at offset 2, which gives "a | ON t".
  if (!rest.is(TokenTag::Eof)) out += " | " + std::string(text.substr(rest.span.offset));
  return out;
}

// The last two members are the strings read() must return for the local and the basic reader.
// Failures fills in the local one and leaves the other null, so its loop must not read it.
struct Case {
  const char* text;
  const char* local;
  const char* basic;
};

TEST(LocalIdioms, PathsBothReadersShare) {
  const Case cases[] = {
      {"a", "a", "a"},
      {"a.b.c", "a.b.c", "a.b.c"},
      {"a[0]", "a[0]", "a[0]"},
      {"a[*]", "a[*]", "a[*]"},
      {"a[$]", "a[$]", "a[$]"},
      {"a[+2]", "a[2]", "a[2]"},
      {"a[1.5]", "a[1.5f]", "a[1.5f]"},
      {"a.*.b", "a[*].b", "a[*].b"},
      {"a.select", "a.`select`", "a.`select`"},
      {"a.len()", "a.len()", "a.len()"},
      {"a.{b, c.*}", "a.{ b, c.* }", "a.{ b, c.* }"},
      {"a.{1..3}", "a.{1..3}", "a.{1..3}"},
      {"a.{..}.b", "a.{..}.b", "a.{..}.b"},
      {"a.@", "a.@", "a.@"},
      // The reader stops at what does not continue the path.
      {"a->b", "a | ->b", "a | ->b"},
      {"a(1)", "a | (1)", "a | (1)"},
      {"a ON t", "a | ON t", "a | ON t"},
      // Flatten ends a local idiom only (and is written as one character).
      {"a...", "a…", "a | ..."},
      {"a[*]...", "a[*]…", "a[*] | ..."},
      {"a...b", "a… | b", "a | ...b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.text, true), c.local) << c.text;
    EXPECT_EQ(read(c.text, false), c.basic) << c.text;
  }
}

TEST(LocalIdioms, Failures) {
  // Messages are compared whole, punctuation included. A minus joined to its digits ("a[-1]") and
  // one standing apart ("a[- 1]") take different wordings, so the two rows are not duplicates.
  const Case cases[] = {
      {"a[-1]", "!Unexpected token `-` expected $, *, or a number", nullptr},
      {"a[- 1]", "!Unexpected token `-`, expected $, * or a number", nullptr},
      {"a[b]", "!Unexpected token `an identifier`, expected $, * or a number", nullptr},
      {"a[$x]", "!Unexpected token `a parameter`, expected $, * or a number", nullptr},
      {"a['k']", "!Unexpected token `a strand`, expected $, * or a number", nullptr},
      {"a[WHERE x]", "!Unexpected token `WHERE`, expected $, * or a number", nullptr},
      {"a[", "!Unexpected end of file, expected $, * or a number", nullptr},
      {"a[0", "!Unexpected token `Eof` expected delimiter `]`", nullptr},
      {"a.[0]", "!Unexpected token `[`, expected an identifier", nullptr},
      {"a.{b.c}", "!Unexpected token `an identifier` expected a `*` or a destructuring", nullptr},
      {"a.{*}", "!Unexpected token `*` expected an integer or ..", nullptr},
      {"a... .b", "!Unexpected token `...` expected a local idiom to end.", nullptr},
      {"a...[0]", "!Unexpected token `...` expected a local idiom to end.", nullptr},
      {"1", "!Unexpected token `a number`, expected an identifier", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text, true), c.local) << c.text;
  // Where the error lies.
  const struct {
    const char* text;
    const char* labelled;
  } labels[] = {
      {"a[-12]", "-12"},
      {"a... .b", "."},
      {"a...[0]", "["},
      {"a[0 ON", "["},
  };
  for (const auto& l : labels) {
    Parser p(l.text, ParserSettings{});
    auto r = p.parse_local_idiom();
    ASSERT_FALSE(r) << l.text;
    std::vector<std::string> labelled;
    for (Span s : r.error().label_spans()) labelled.emplace_back(p.span_str(s));
    // One matching label is enough, since an error may carry several spans. For "a[0 ON" the label
    // looked for is the bracket left open, not the ON that stopped the reader.
    EXPECT_NE(std::find(labelled.begin(), labelled.end(), l.labelled), labelled.end()) << l.text;
  }
}

TEST(LocalIdioms, DefineFieldAndIndexReadThemAndWriteThemBack) {
  for (const char* text : {
           "DEFINE FIELD a.{1..3} ON t",
           "DEFINE FIELD tags[*]... ON t",
           "DEFINE FIELD a.b[0].c ON t",
           "DEFINE INDEX i ON t FIELDS a.{b, c}, d[$], e...",
       }) {
    auto first = test::parse_def(text);
    ASSERT_TRUE(first.tree) << text << ": " << first.error;
    // The written text may differ from the input, as with a flatten typed as three dots and
    // written as one character. The second parse therefore also proves that the writer's own
    // spelling can be read.
    std::string written = test::text_of(*first.tree);
    auto again = test::parse_def(written);
    ASSERT_TRUE(again.tree) << written << ": " << again.error;
    // Trees are compared, not texts, so a change of spelling passes while a lost or altered path
    // part fails.
    EXPECT_TRUE(sql::node_eq(*first.tree, *again.tree)) << written;
  }
  // The same message as in the table of failures, without the "!" that read() adds: the statement
  // parser passes the path's error on unchanged.
  auto bad = test::parse_def("DEFINE FIELD a[$x] ON t");
  EXPECT_EQ(bad.error, "Unexpected token `a parameter`, expected $, * or a number");
}

}  // namespace
}  // namespace qlr::engine::syn
