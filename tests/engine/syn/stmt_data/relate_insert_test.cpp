/*
 * Feeds RELATE and INSERT texts through `parse_data` and checks what comes back: the printed form,
 * the fields of the tree, the text left unread, or the error with its spans. Tables of cases drive
 * the broad checks, and hand-written cases look into single records. A text is normally parsed,
 * printed and parsed again, so parser and writer are held to each other. The tests share only
 * constant tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/subquery.h"
#include "tests/engine/syn/stmt_data/data_test_util.h"

namespace qlr::engine::syn::test {
namespace {

// One accepted text and the form the writer gives it. A null `canonical` suits input that is
// already in printed form, so the text need not be written twice.
struct RelateInsertCase {
  const char* text;
  const char* canonical;  // nullptr: the text itself
};

// Both columns must parse to the same tree. `RELATE $b<-likes<-$a` prints as `RELATE $a -> likes
// -> $b`, because the tree keeps the ends by role and not the direction they were written in. The
// trailing comma in `[$a, $b,]` is dropped the same way.
const RelateInsertCase kTexts[] = {
    {"RELATE $a->likes->$b", "RELATE $a -> likes -> $b"},
    {"RELATE $b<-likes<-$a", "RELATE $a -> likes -> $b"},
    {"RELATE p:1->likes:7->q:2", "RELATE p:1 -> likes:7 -> q:2"},
    {"RELATE $a->$e->$b", "RELATE $a -> $e -> $b"},
    {"RELATE [p:1, p:2]->likes->q:1", "RELATE [p:1, p:2] -> likes -> q:1"},
    {"RELATE [$a, $b,]->likes->q:1", "RELATE [$a, $b] -> likes -> q:1"},
    {"RELATE $a->(SELECT VALUE id FROM t)->$b", "RELATE $a -> (SELECT VALUE id FROM t) -> $b"},
    {"RELATE (SELECT VALUE id FROM t)->likes->$b", "RELATE (SELECT VALUE id FROM t) -> likes -> $b"},
    // A table target continues as a path (`FROM t->likes` reads the graph),
    // so an unparenthesised SELECT must end with a word before the arrow.
    {"RELATE SELECT VALUE id FROM t PARALLEL->likes->$b", "RELATE (SELECT VALUE id FROM t PARALLEL) -> likes -> $b"},
    {"RELATE ONLY $a->likes->$b UNIQUE CONTENT $c RETURN NONE TIMEOUT 5s PARALLEL",
     "RELATE ONLY $a -> likes -> $b UNIQUE CONTENT $c RETURN NONE TIMEOUT 5s PARALLEL"},
    {"RELATE $a->likes->$b SET w = 1", "RELATE $a -> likes -> $b SET w = 1"},
    {"INSERT INTO t { a: 1 }", nullptr},
    {"INSERT INTO $p { a: 1 }", nullptr},
    {"INSERT [{ a: 1 }, { a: 2 }]", nullptr},
    {"INSERT INTO t (a, b) VALUES (1, 2), (3, 4)", nullptr},
    {"INSERT INTO t (a) VALUES (1)", nullptr},
    {"INSERT INTO t (a.b, c[0]) VALUES (1, 2)", nullptr},
    {"INSERT INTO t (SELECT * FROM u)", nullptr},
    {"INSERT INTO t (a)", nullptr},
    {"INSERT INTO t { a: 1 } ON DUPLICATE KEY UPDATE a += 1, b = c", nullptr},
    {"INSERT RELATION IGNORE INTO t $p", nullptr},
    {"INSERT INTO t $p RETURN NONE VERSION $v TIMEOUT 1s PARALLEL", nullptr},
};

TEST(RelateInsert, CanonicalTextAndRoundTrip) {
  // The ASSERTs guard the dereferences below, and a failing one leaves the whole test, so later
  // rows are not tried. A failing EXPECT lets the loop go on.
  for (const RelateInsertCase& c : kTexts) {
    SCOPED_TRACE(c.text);
    Parsed first = parse_data(c.text);
    ASSERT_TRUE(first.statement) << error_text(first);
    // A successful parse alone proves little: the parser stops in front of a token it has no place
    // for and still returns a statement, so the remainder must be checked too.
    EXPECT_EQ(first.rest, "");
    std::string text = text_of(*first.statement);
    EXPECT_EQ(text, c.canonical ? c.canonical : c.text);
    Parsed again = parse_data(text);
    ASSERT_TRUE(again.statement) << error_text(again);
    EXPECT_EQ(again.rest, "");
    // Compares trees because matching text is not enough: a wrong expected text that lost a field
    // would still match a writer that loses it.
    EXPECT_TRUE(sql::node_eq(*first.statement, *again.statement));
  }
}

TEST(RelateInsert, RelationValues) {
  Parsed forward = parse_data("RELATE $a->likes->$b");
  Parsed backward = parse_data("RELATE $b<-likes<-$a");
  ASSERT_TRUE(forward.statement && backward.statement);
  EXPECT_TRUE(sql::node_eq(*forward.statement, *backward.statement));
  // With `<-` arrows the ends are swapped while parsing, so `from` is `$a` for both spellings. The
  // equality above carries the checks made here on `forward` over to `backward`.
  const auto& r = *forward.statement->get<sql::RelateStatement>();
  EXPECT_TRUE(r.kind.is(sql::ValueKind::Table));
  // `as_text` yields the parameter's name without its `$`.
  EXPECT_EQ(r.from.as_text(), "a");
  EXPECT_EQ(r.with.as_text(), "b");
  EXPECT_FALSE(r.only || r.uniq || r.parallel);

  Parsed thing = parse_data("RELATE p:1->likes:7->q:2");
  ASSERT_TRUE(thing.statement);
  // The middle of the arrow chain may be a table, a record id or a parenthesised statement; the
  // kind of value in `kind` tells them apart.
  EXPECT_TRUE(thing.statement->get<sql::RelateStatement>()->kind.is_thing());

  Parsed sub = parse_data("RELATE $a->(SELECT VALUE id FROM t)->$b");
  ASSERT_TRUE(sub.statement) << error_text(sub);
  const auto& kind = sub.statement->get<sql::RelateStatement>()->kind;
  ASSERT_TRUE(kind.is(sql::ValueKind::Subquery));
  EXPECT_EQ(kind.as_subquery().kind, sql::Subquery::Kind::Select);
}

TEST(RelateInsert, InsertData) {
  Parsed rows = parse_data("INSERT INTO t (a, b) VALUES (1, 2), (3, 4)");
  ASSERT_TRUE(rows.statement) << error_text(rows);
  const auto& i = *rows.statement->get<sql::InsertStatement>();
  ASSERT_TRUE(i.into && i.into->is(sql::ValueKind::Table));
  EXPECT_EQ(i.data.kind, sql::Data::Kind::ValuesExpression);
  // The sizes are asserted before indexing, since an index past the end would be undefined.
  // `rows[1][1].second` is then the 4 of the row `(3, 4)`.
  ASSERT_EQ(i.data.rows.size(), 2u);
  ASSERT_EQ(i.data.rows[1].size(), 2u);
  EXPECT_TRUE(i.data.rows[1][1].second.eq(sql::Value(4)));

  // Without VALUES after it, `(a)` is no column list but a parenthesised value: a subquery around
  // the idiom `a`. Two names leave no such reading, so `(a, b) (1, 2)` fails in the error table
  // with VALUES expected.
  Parsed single = parse_data("INSERT INTO t (a)");
  ASSERT_TRUE(single.statement) << error_text(single);
  const auto& d = single.statement->get<sql::InsertStatement>()->data;
  EXPECT_EQ(d.kind, sql::Data::Kind::SingleExpression);
  ASSERT_TRUE(d.value.is(sql::ValueKind::Subquery));
  EXPECT_TRUE(d.value.as_subquery().value.is(sql::ValueKind::Idiom));

  // RELATION is looked for first: after IGNORE it is the data, a field.
  Parsed flags = parse_data("INSERT IGNORE RELATION INTO t $p");
  // The parse succeeds with text left over: once the word RELATION is taken as the data, the place
  // for INTO has passed, so `INTO t $p` remains.
  ASSERT_TRUE(flags.statement);
  EXPECT_EQ(flags.rest, "INTO t $p");
  EXPECT_TRUE(flags.statement->get<sql::InsertStatement>()->ignore);
  EXPECT_FALSE(flags.statement->get<sql::InsertStatement>()->relation);
  Parsed both = parse_data("INSERT RELATION IGNORE INTO t $p");
  ASSERT_TRUE(both.statement);
  const auto& b = *both.statement->get<sql::InsertStatement>();
  EXPECT_TRUE(b.relation && b.ignore);

  Parsed upd = parse_data("INSERT INTO t { a: 1 } ON DUPLICATE KEY UPDATE a += 1, b = c");
  ASSERT_TRUE(upd.statement);
  const auto& u = *upd.statement->get<sql::InsertStatement>();
  ASSERT_TRUE(u.update);
  EXPECT_EQ(u.update->kind, sql::Data::Kind::UpdateExpression);
  ASSERT_EQ(u.update->assignments.size(), 2u);
  EXPECT_EQ(u.update->assignments[0].op.tag, sql::Operator::Tag::Inc);
  // A bare name on the right of an assignment is an idiom, a field path, and not a table.
  EXPECT_TRUE(u.update->assignments[1].value.is(sql::ValueKind::Idiom));
}

// The optional clauses are read in a fixed order, and one that comes too late ends the statement
// without an error. In `TIMEOUT 1s VERSION $v` the place for VERSION is before TIMEOUT, so
// `VERSION $v` is left for the caller to refuse.
TEST(RelateInsert, ClauseOutOfOrderIsLeftOver) {
  const std::pair<const char*, const char*> cases[] = {
      {"RELATE $a->likes->$b PARALLEL RETURN NONE", "RETURN NONE"},
      {"RELATE $a->likes->$b RETURN NONE UNIQUE", "UNIQUE"},
      {"INSERT INTO t $p PARALLEL RETURN NONE", "RETURN NONE"},
      {"INSERT INTO t $p TIMEOUT 1s VERSION $v", "VERSION $v"},
  };
  for (const auto& [text, rest] : cases) {
    SCOPED_TRACE(text);
    Parsed p = parse_data(text);
    ASSERT_TRUE(p.statement) << error_text(p);
    EXPECT_EQ(p.rest, rest);
  }
}

// A rejected text, its exact message and the source text its first label must cover. `at` is null
// for the inputs that end too early, where there is no offending text to compare.
struct ErrorCase {
  const char* text;
  const char* message;
  const char* at;  // the text under the first label, or nullptr
};

// An arrow is read as separate tokens that must touch, so `< -` fails with the label on the single
// space between them. For a row of the wrong length the label covers that row with its
// parentheses.
const ErrorCase kErrors[] = {
    {"RELATE $b< -likes<-$a", "Unexpected whitespace, expected token - to continue", " "},
    {"RELATE $b<likes<-$a", "Unexpected token `an identifier`, expected -", "likes"},
    {"RELATE $b<", "Unexpected end of file, expected -", nullptr},
    {"RELATE $a->likes<-$b", "Unexpected token `<`, expected ->", "<"},
    {"RELATE $a->likes->", "Unexpected end of file, expected an identifier", nullptr},
    {"RELATE $a likes", "Unexpected token `an identifier`, expected a relation arrow", "likes"},
    {"RELATE $a", "Unexpected end of file, expected a relation arrow", nullptr},
    {"INSERT INTO t (1, b) VALUES (1, 2)", "Invalid value, expected an idiom in INSERT VALUES statement.", "1"},
    {"INSERT INTO t (1) VALUES (2)", "Invalid value, expected an idiom in INSERT VALUES statement.", "1"},
    {"INSERT INTO t (a, b) VALUES (1)",
     "Invalid numbers of values to insert, found 1 value(s) but selector requires 2 value(s).", "(1)"},
    {"INSERT INTO t (a, b) VALUES (1, 2), (1, 2, 3)",
     "Invalid numbers of values to insert, found 3 value(s) but selector requires 2 value(s).", "(1, 2, 3)"},
    {"INSERT INTO t (a, b) (1, 2)", "Unexpected token `(`, expected VALUES", "("},
    {"INSERT INTO t (a, b) VALUES 1", "Unexpected token `a number`, expected (", "1"},
    {"INSERT INTO t { a: 1 } ON KEY", "Unexpected token `KEY`, expected DUPLICATE", "KEY"},
    {"INSERT INTO t { a: 1 } ON DUPLICATE KEY", "Unexpected end of file, expected UPDATE", nullptr},
    {"INSERT INTO t (a, b VALUES (1, 2)", "Unexpected token `VALUES` expected delimiter `)`", "VALUES"},
};

TEST(RelateInsert, Errors) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.text);
    Parsed p = parse_data(c.text);
    // The streamed text is evaluated only when the assertion fails, which means a statement
    // exists, so dereferencing it there is valid.
    ASSERT_FALSE(p.statement) << text_of(*p.statement);
    EXPECT_EQ(p.statement.error().message(), c.message);
    if (c.at) {
      auto spans = p.statement.error().label_spans();
      // `front()` on an empty list would be undefined, so the check has to stop the test.
      ASSERT_FALSE(spans.empty());
      std::string_view text(c.text);
      EXPECT_EQ(text.substr(spans.front().offset, spans.front().len), c.at);
    }
  }
  // The count error also names the field list.
  Parsed p = parse_data("INSERT INTO t (a, b) VALUES (1)");
  ASSERT_FALSE(p.statement);
  auto spans = p.statement.error().label_spans();
  ASSERT_EQ(spans.size(), 2u);
  // The first label is the row, the second the field list without its parentheses: offset 15,
  // length 4, giving `a, b`.
  EXPECT_EQ(std::string_view("INSERT INTO t (a, b) VALUES (1)").substr(spans[1].offset, spans[1].len), "a, b");
  // Both labels belong to one message, not to two separate errors.
  EXPECT_EQ(p.statement.error().messages().size(), 1u);
}

// A statement used as an end becomes a subquery whose kind names the statement. IF can stand bare
// because END closes it before the arrow, and the SELECT because PARALLEL does.
TEST(RelateInsert, StatementEnds) {
  const std::pair<const char*, sql::Subquery::Kind> cases[] = {
      {"RELATE IF $a THEN p:1 ELSE p:2 END->likes->$b", sql::Subquery::Kind::Ifelse},
      {"RELATE (INSERT INTO t $p)->likes->$b", sql::Subquery::Kind::Insert},
      {"RELATE SELECT * FROM t PARALLEL->likes->$b", sql::Subquery::Kind::Select},
      {"RELATE (RETURN $x)->likes->$b", sql::Subquery::Kind::Output},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    Parsed p = parse_data(text);
    ASSERT_TRUE(p.statement) << error_text(p);
    EXPECT_EQ(p.rest, "");
    const auto& from = p.statement->get<sql::RelateStatement>()->from;
    ASSERT_TRUE(from.is(sql::ValueKind::Subquery));
    EXPECT_EQ(from.as_subquery().kind, kind);
    // Only the trees are compared here, since printing may add parentheses the input did not have.
    Parsed again = parse_data(text_of(*p.statement));
    ASSERT_TRUE(again.statement) << text_of(*p.statement) << ": " << error_text(again);
    EXPECT_TRUE(sql::node_eq(*p.statement, *again.statement)) << text_of(*p.statement);
  }
  // INSERT stands at an end only in parentheses; a bare statement whose
  // last value is an idiom takes the arrow as a graph step.
  EXPECT_FALSE(parse_data("RELATE INSERT INTO t $p->likes->$b").statement);
  EXPECT_FALSE(parse_data("RELATE CREATE t->likes->$b").statement);
}

// A bare table at an end must be a record id.
TEST(RelateInsert, BareTableEndFailsInTheRecordIdReader) {
  // The same name is fine in the middle, where `likes` is a table; as an end it needs a key, as in
  // `p:1`. Only the rejection is checked, not the wording.
  Parsed p = parse_data("RELATE p->likes->q:1");
  EXPECT_FALSE(p.statement);
}

}  // namespace
}  // namespace qlr::engine::syn::test
