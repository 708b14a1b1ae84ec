/*
 * Tests how names, object keys and strings are turned into query text. The four name writers
 * differ in when they quote; three of them quote with backticks, the object key writer with double
 * quotes. Control characters get tests of their own, one of which parses the escaped name again
 * with syn::thing and expects the same name back.
 */
#include "engine/sql/text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

TEST(Escape, FormsQuoteWhenTheyMust) {
  // Rows where the writers disagree matter most: `_` is quoted only as a record key, `select` only
  // by escape_ident, and `1abc` by all but the record key writer. Case counts for `NaN`, which is
  // quoted, while `nan` is not.
  struct Case {
    std::string in;
    const char *record_key, *ident, *bare, *object_key;
  } cases[] = {
      {"", "``", "``", "``", "\"\""},
      {"123", "`123`", "`123`", "`123`", "\"123\""},
      {"1_000", "`1_000`", "`1_000`", "`1_000`", "\"1_000\""},
      {"_", "`_`", "_", "_", "_"},
      {"1abc", "1abc", "`1abc`", "`1abc`", "\"1abc\""},
      {"NaN", "`NaN`", "`NaN`", "`NaN`", "\"NaN\""},
      {"Infinity", "`Infinity`", "`Infinity`", "`Infinity`", "\"Infinity\""},
      {"nan", "nan", "nan", "nan", "nan"},
      {"select", "select", "`select`", "select", "select"},
      {"SeLeCt", "SeLeCt", "`SeLeCt`", "SeLeCt", "SeLeCt"},
      {"a-b", "`a-b`", "`a-b`", "`a-b`", "\"a-b\""},
      {"a b", "`a b`", "`a b`", "`a b`", "\"a b\""},
      {"a.b", "`a.b`", "`a.b`", "`a.b`", "\"a.b\""},
      {"caf\xC3\xA9", "`caf\xC3\xA9`", "`caf\xC3\xA9`", "`caf\xC3\xA9`", "\"caf\xC3\xA9\""},
      {"a`b", "`a\\`b`", "`a\\`b`", "`a\\`b`", "\"a`b\""},
      {"a\\b", "`a\\\\b`", "`a\\\\b`", "`a\\\\b`", "\"a\\\\b\""},
      {"a\"b", "`a\"b`", "`a\"b`", "`a\"b`", "\"a\\\"b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_record_key(c.in), c.record_key) << c.in;
    EXPECT_EQ(escape_ident(c.in), c.ident) << c.in;
    EXPECT_EQ(escape_bare_ident(c.in), c.bare) << c.in;
    EXPECT_EQ(escape_object_key(c.in), c.object_key) << c.in;
  }
}

TEST(Escape, QuotedTexts) {
  // Single quotes are the default. Text that contains one switches to double quotes, and a double
  // quote inside is then escaped.
  EXPECT_EQ(quote_str("it's"), "\"it's\"");
  EXPECT_EQ(quote_str("a'b\"c"), "\"a'b\\\"c\"");
  EXPECT_EQ(quote_str("plain"), "'plain'");
  EXPECT_EQ(quote_str("l\nf"), "'l\\nf'");
  EXPECT_EQ(quote_str("\b"), "'\\u{8}'");
  EXPECT_EQ(quote_str("\a"), "'\a'");
  // The explicit length of 4 keeps the leading zero byte; from the literal alone the string would
  // end there and be empty.
  EXPECT_EQ(quote_str(std::string("\0\t\f\r", 4)), "'\\0\\t\\f\\r'");
  EXPECT_TRUE(is_reserved_word("tb"));
  EXPECT_FALSE(is_reserved_word("table_name"));
}

// A backspace between backticks is written `\b`, which a backticked name
// reads, in the display text as in the export's; between quotes `\u{8}`.
TEST(Escape, BackspaceBetweenBackticksReadsBack) {
  const std::string in = "a\bb";
  // Calls the five writers afresh each time, so each comparison reflects the ReadableNames objects
  // alive at that moment.
  auto forms = [&] {
    return std::vector<std::string>{escape_record_key(in), escape_ident(in), escape_bare_ident(in),
                                    escape_object_key(in), quote_str(in)};
  };
  const std::vector<std::string> shown{"`a\\bb`", "`a\\bb`", "`a\\bb`", "\"a\\u{8}b\"", "'a\\u{8}b'"};
  const std::vector<std::string> readable{"`a\\bb`", "`a\\bb`", "`a\\bb`", "\"a\\u{8}b\"", "'a\\u{8}b'"};
  EXPECT_EQ(forms(), shown);
  {
    const ReadableNames outer;
    EXPECT_EQ(forms(), readable);
    { const ReadableNames inner; }
    // The inner object is gone by now but the outer one still lives, and the forms must not have
    // changed.
    EXPECT_EQ(forms(), readable);
  }
  EXPECT_EQ(forms(), shown);
}

// The display text of a name or record key holding any control character
// the lexer admits reads back as that name: each is written as itself or
// as an escape a backticked name reads.
TEST(Escape, ControlCharactersInNamesReadBack) {
  for (int c = 1; c < 0x80; ++c) {
    // Leaves 1 to 31 and 127 to be tested.
    if (c >= 0x20 && c != 0x7f) continue;
    const std::string name = std::string("a") + static_cast<char>(c) + "b";
    SCOPED_TRACE(c);
    // The same name serves as table and as key, so one parse covers both writers.
    const std::string text = escape_ident(name) + ":" + escape_record_key(name);
    auto t = syn::thing(text);
    ASSERT_TRUE(t) << text << ": " << t.error().message();
    EXPECT_EQ(t->tb, name);
    EXPECT_EQ(t->id.as_string(), name);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
