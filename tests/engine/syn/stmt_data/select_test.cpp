/*
 * Checks how SELECT text is read and printed back, using the helpers parse_data, text_of and
 * error_text. Accepted texts are printed, compared with a canonical form and parsed again, while
 * rejected texts are compared with an exact message and the source text under a label. Further
 * tests look into the parsed tree, at the text left unread after a statement, and at the second
 * label of a missing-idiom error. The tests share only constant tables, so their order does not
 * matter, and the table loops set a trace with the row's text so that a failure names its row.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/view.h"
#include "tests/engine/syn/stmt_data/data_test_util.h"

namespace qlr::engine::syn::test {
namespace {

// A null canonical means that printing must give back text byte for byte, so it fits only rows
// already written in the printed form.
struct SelectTextCase {
  const char* text;
  const char* canonical;  // nullptr: the text itself
};

// BY, ON and AT are optional on input, but the printer picks one spelling: `GROUP a, b` gains BY,
// and `LIMIT BY 5 START AT 2` loses both small words. An ORDER BY list prints a line feed after
// its last item, so `ORDER a LIMIT 1` gives `ORDER BY a\n LIMIT 1`, while RAND() adds none.
// Ascending order is the default and is not printed. With `*` in the selection, GROUP and SPLIT
// may name idioms that are not listed.
const SelectTextCase kSelects[] = {
    {"SELECT * FROM t", nullptr},
    {"select * from t", "SELECT * FROM t"},
    {"SELECT VALUE a FROM t", nullptr},
    {"SELECT VALUE a AS b FROM t", nullptr},
    {"SELECT *, a AS x, b FROM t", nullptr},
    {"SELECT * FROM ONLY t, u", nullptr},
    {"SELECT * OMIT a, b.c FROM t", nullptr},
    {"SELECT * FROM t LIMIT 5 START 2", nullptr},
    {"SELECT * FROM t START 2 LIMIT 5", "SELECT * FROM t LIMIT 5 START 2"},
    {"SELECT * FROM t LIMIT BY 5 START AT 2", "SELECT * FROM t LIMIT 5 START 2"},
    {"SELECT * FROM t WITH NOINDEX", nullptr},
    {"SELECT * FROM t WITH NO INDEX", "SELECT * FROM t WITH NOINDEX"},
    {"SELECT * FROM t WITH INDEX a, b", nullptr},
    {"SELECT a, count() FROM t GROUP BY a", nullptr},
    {"SELECT a, b FROM t GROUP a, b", "SELECT a, b FROM t GROUP BY a, b"},
    {"SELECT a AS b FROM t GROUP b", "SELECT a AS b FROM t GROUP BY b"},
    {"SELECT * FROM t GROUP BY b", nullptr},
    {"SELECT * FROM t GROUP ALL", nullptr},
    {"SELECT * FROM t SPLIT b", "SELECT * FROM t SPLIT ON b"},
    {"SELECT *, a FROM t SPLIT ON b, c", nullptr},
    {"SELECT a FROM t SPLIT a", "SELECT a FROM t SPLIT ON a"},
    {"SELECT * FROM t ORDER BY RAND()", nullptr},
    {"SELECT * FROM t ORDER RAND ( )", "SELECT * FROM t ORDER BY RAND()"},
    {"SELECT * FROM t ORDER BY a.{ x, y }.x", "SELECT * FROM t ORDER BY a.{ x, y }.x\n"},
    {"SELECT * FROM t ORDER a DESC, b", "SELECT * FROM t ORDER BY a DESC, b\n"},
    {"SELECT * FROM t ORDER BY a COLLATE NUMERIC ASCENDING, b DESCENDING",
     "SELECT * FROM t ORDER BY a COLLATE NUMERIC, b DESC\n"},
    {"SELECT * FROM t ORDER BY a[0], b.c[*], d[$]", "SELECT * FROM t ORDER BY a[0], b.c[*], d[$]\n"},
    {"SELECT * FROM t FETCH a, $p, b.c", nullptr},
    {"SELECT * FROM t FETCH type::fields($list), x", nullptr},
    {"SELECT * FROM t VERSION d'2024-01-01T00:00:00Z'", nullptr},
    {"SELECT * FROM t TIMEOUT 5s", nullptr},
    {"SELECT * FROM t PARALLEL", nullptr},
    {"SELECT * FROM t TEMPFILES", "SELECT * FROM t"},
    {"SELECT * FROM t EXPLAIN", nullptr},
    {"SELECT * FROM t EXPLAIN FULL", nullptr},
    {"SELECT a FROM t WHERE b > 1 SPLIT a GROUP a ORDER a LIMIT 1 START 2 FETCH a VERSION $v "
     "TIMEOUT 1s PARALLEL TEMPFILES EXPLAIN FULL",
     "SELECT a FROM t WHERE b > 1 SPLIT ON a GROUP BY a ORDER BY a\n LIMIT 1 START 2 FETCH a "
     "VERSION $v TIMEOUT 1s PARALLEL EXPLAIN FULL"},
    {"SELECT * FROM (SELECT * FROM t), $p, t:1", nullptr},
    {"SELECT * FROM t:1..5", nullptr},
    {"SELECT * FROM `only`", nullptr},
};

// The second parse starts from the printed text, which shows that the printer's output is itself
// valid input. For example, `START 2 LIMIT 5` prints as `LIMIT 5 START 2`, and both texts must
// give equal trees.
TEST(Select, CanonicalTextAndRoundTrip) {
  for (const SelectTextCase& c : kSelects) {
    SCOPED_TRACE(c.text);
    Parsed first = parse_data(c.text);
    ASSERT_TRUE(first.statement) << error_text(first);
    // A parse can succeed with text left over, so success alone would not show that the last
    // clause was read.
    EXPECT_EQ(first.rest, "");
    std::string text = text_of(*first.statement);
    EXPECT_EQ(text, c.canonical ? c.canonical : c.text);
    Parsed again = parse_data(text);
    ASSERT_TRUE(again.statement) << error_text(again);
    // TEMPFILES is not in the text, so only its absence survives a round trip.
    sql::SelectStatement before = *first.statement->get<sql::SelectStatement>();
    // For `SELECT * FROM t TEMPFILES` the first tree holds true and the second false. Clearing the
    // flag on a copy leaves the rest of the tree for node_eq to judge.
    before.tempfiles = false;
    EXPECT_TRUE(sql::node_eq(before, *again.statement->get<sql::SelectStatement>()));
  }
}

// The round trip cannot show that TEMPFILES was read, because the flag is never printed, so the
// tree is inspected directly.
TEST(Select, ClauseFieldsAndFlags) {
  Parsed p = parse_data("SELECT * FROM t TEMPFILES EXPLAIN");
  ASSERT_TRUE(p.statement);
  const auto& s = *p.statement->get<sql::SelectStatement>();
  EXPECT_TRUE(s.tempfiles);
  EXPECT_FALSE(s.parallel);
  // EXPLAIN is an optional part with its own full flag: a bare EXPLAIN must be present and hold
  // false.
  ASSERT_TRUE(s.explain);
  EXPECT_FALSE(s.explain->full);

  Parsed limits = parse_data("SELECT * FROM t START 2 LIMIT 5");
  ASSERT_TRUE(limits.statement);
  const auto& l = *limits.statement->get<sql::SelectStatement>();
  ASSERT_TRUE(l.limit && l.start);
  // START comes first in this text, so the differing numbers would expose a reader that fills the
  // two fields by position instead of by keyword.
  EXPECT_TRUE(l.limit->value.eq(sql::Value(5)));
  EXPECT_TRUE(l.start->value.eq(sql::Value(2)));

  Parsed order = parse_data("SELECT * FROM t ORDER a DESC, b");
  const auto& o = *order.statement->get<sql::SelectStatement>();
  ASSERT_TRUE(o.order);
  ASSERT_EQ(o.order->list.size(), 2u);
  // direction is false for descending and true for ascending, and an item without a keyword, such
  // as b, counts as ascending.
  EXPECT_FALSE(o.order->list[0].direction);
  EXPECT_TRUE(o.order->list[1].direction);

  // A type::fields call in FETCH takes the items after it as one field list.
  Parsed fetch = parse_data("SELECT * FROM t FETCH type::fields($list), x");
  ASSERT_TRUE(fetch.statement) << error_text(fetch);
  const auto& f = *fetch.statement->get<sql::SelectStatement>();
  ASSERT_TRUE(f.fetch);
  // The call and x stay two entries in source order, so the call is index 0 and x is index 1.
  ASSERT_EQ(f.fetch->size(), 2u);
  EXPECT_TRUE((*f.fetch)[0].value.is(sql::ValueKind::Function));
  EXPECT_TRUE((*f.fetch)[1].value.is(sql::ValueKind::Idiom));
}

// A clause out of order ends the statement; its keyword is left for the
// statement loop to report.
TEST(Select, ClauseOutOfOrderIsLeftOver) {
  // The second member is the unread tail, from the first word that does not fit to the end of the
  // text. LIMIT and START may swap places, but a second LIMIT is left over. RAND() takes no
  // further order items, so `, a` remains with its comma, and COLLATE has to come before NUMERIC.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM t LIMIT 5 WHERE x", "WHERE x"},
      {"SELECT * FROM t LIMIT 5 START 1 LIMIT 2", "LIMIT 2"},
      {"SELECT * FROM t TEMPFILES PARALLEL", "PARALLEL"},
      {"SELECT * FROM t ORDER BY a NUMERIC COLLATE", "COLLATE"},
      {"SELECT * FROM t ORDER BY RAND(), a", ", a"},
      {"SELECT * FROM t EXPLAIN PARALLEL", "PARALLEL"},
  };
  for (const auto& [text, rest] : cases) {
    SCOPED_TRACE(text);
    Parsed p = parse_data(text);
    // These parses succeed, so only the comparison of rest shows where reading stopped.
    ASSERT_TRUE(p.statement) << error_text(p);
    EXPECT_EQ(p.rest, rest);
  }
}

// The two expectations are independent, and a null pointer skips its check. The TIMEOUT row has
// null for both and so asks only that the parse fail.
struct SelectErrorCase {
  const char* text;
  const char* message;  // nullptr: a reader's own error
  const char* at;  // the text under the first label, or nullptr
};

// Without `*`, the idioms of SPLIT, GROUP and ORDER must occur in the selection. An order label
// covers the whole item: `, b` takes in the comma, and `b.c DESC` the direction. In `SELECT *,
// FROM t` the comma makes FROM count as a field, so the error falls on `t`. `a[-1]` is labelled
// with sign and digit, but the space in `a[- 1]` leaves only the sign, and the two messages differ
// by a comma.
const SelectErrorCase kSelectErrors[] = {
    {"SELECT VALUE a, b FROM t", "Unexpected token `,`, expected FROM", ","},
    {"SELECT a", "Unexpected end of file, expected FROM", nullptr},
    {"SELECT * AS x FROM t", "Unexpected token `AS`, expected FROM", "AS"},
    {"SELECT *, FROM t", "Unexpected token `an identifier`, expected FROM", "t"},
    {"SELECT a FROM t SPLIT b", "Missing split idiom `b` in statement selection", "b"},
    {"SELECT a FROM t SPLIT a, b", "Missing split idiom `b` in statement selection", "b"},
    {"SELECT a FROM t GROUP BY b", "Missing group idiom `b` in statement selection", "b"},
    {"SELECT a FROM t ORDER a, b", "Missing order idiom `b` in statement selection", ", b"},
    {"SELECT a FROM t ORDER BY b.c DESC", "Missing order idiom `b.c` in statement selection", "b.c DESC"},
    {"SELECT * FROM t ORDER RAND", "Unexpected end of file, expected (", nullptr},
    {"SELECT * FROM t ORDER BY rand", "Unexpected end of file, expected (", nullptr},
    {"SELECT * FROM t ORDER BY RAND(", "Unexpected token `Eof` expected delimiter `)`", nullptr},
    {"SELECT * FROM t WITH NO", "Unexpected end of file, expected INDEX", nullptr},
    {"SELECT * FROM t WITH FULL", "Unexpected token `FULL`, expected `NO`, `NOINDEX` or `INDEX`", "FULL"},
    {"SELECT * FROM t ORDER BY a[-1]", "Unexpected token `-` expected $, *, or a number", "-1"},
    {"SELECT * FROM t ORDER BY a[- 1]", "Unexpected token `-`, expected $, * or a number", "-"},
    {"SELECT * FROM t ORDER BY a[b]", "Unexpected token `an identifier`, expected $, * or a number", "b"},
    {"SELECT * FROM t ORDER BY a[0", "Unexpected token `Eof` expected delimiter `]`", nullptr},
    {"SELECT * FROM t TIMEOUT 5", nullptr, nullptr},  // the duration reader's own error
};

TEST(Select, Errors) {
  for (const SelectErrorCase& c : kSelectErrors) {
    SCOPED_TRACE(c.text);
    Parsed p = parse_data(c.text);
    // The streamed text is evaluated only when the assertion fails, that is, when a statement
    // exists to be printed.
    ASSERT_FALSE(p.statement) << text_of(*p.statement);
    if (c.message) {
      EXPECT_EQ(p.statement.error().message(), c.message);
    }
    if (c.at) {
      auto spans = p.statement.error().label_spans();
      ASSERT_FALSE(spans.empty());
      std::string_view text(c.text);
      // A span is an offset and a length into the input. In `SELECT VALUE a, b FROM t` the comma
      // sits at offset 14 with length 1.
      EXPECT_EQ(text.substr(spans.front().offset, spans.front().len), c.at);
    }
  }
}

// The second location of a missing-idiom error is the whole selection.
TEST(Select, MissingIdiomNamesTheSelection) {
  Parsed p = parse_data("SELECT VALUE a AS x FROM t GROUP BY b");
  ASSERT_FALSE(p.statement);
  auto spans = p.statement.error().label_spans();
  ASSERT_EQ(spans.size(), 2u);
  std::string_view text("SELECT VALUE a AS x FROM t GROUP BY b");
  // The selection starts after the SELECT keyword and ends before FROM, so it includes VALUE and
  // the alias: offset 7, length 12.
  EXPECT_EQ(text.substr(spans[1].offset, spans[1].len), "VALUE a AS x");
}

}  // namespace
}  // namespace qlr::engine::syn::test
