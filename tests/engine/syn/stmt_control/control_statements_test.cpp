// Control, session and maintenance statements: text in, canonical text or
// the exact first error out, and every accepted text read back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_test_util.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"

namespace qlr::engine::syn {
namespace {

using test::expect_round_trip;
using test::parsed;

// One string serves both outcomes, with a leading `!` marking a rejected text.
struct Case {
  std::string text;
  std::string expected;  // canonical text, or "!" and the first message
};

// Runs each row and traces its text, so a failure names the row that caused it.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
    // A rejected text has no tree to write back, so only accepted rows go on to the round trip.
    // The empty() test comes first, so an empty expectation counts as accepted.
    if (c.expected.empty() || c.expected[0] != '!') expect_round_trip(c.text);
  }
}

// TRANSACTION may be left out on input but is written in full on output, and keywords are read
// without regard to case. BREAK and CONTINUE are accepted outside a loop, as the parser does not
// check where they stand. A word left over after a complete statement is reported against Eof: in
// `BREAK 1` the number is what remains.
TEST(ControlStatements, TransactionsAndLoopControls) {
  check({
      {"BEGIN", "BEGIN TRANSACTION;"},
      {"BEGIN TRANSACTION; COMMIT TRANSACTION;", "BEGIN TRANSACTION;\nCOMMIT TRANSACTION;"},
      {"begin; commit", "BEGIN TRANSACTION;\nCOMMIT TRANSACTION;"},
      {"CANCEL", "CANCEL TRANSACTION;"},
      {"CANCEL TRANSACTION", "CANCEL TRANSACTION;"},
      // Only one TRANSACTION belongs to the statement.
      {"BEGIN TRANSACTION TRANSACTION", "!Unexpected token `TRANSACTION`, expected Eof"},
      // Markers are not paired by the parser.
      {"COMMIT; COMMIT", "COMMIT TRANSACTION;\nCOMMIT TRANSACTION;"},
      {"BREAK", "BREAK;"},
      {"CONTINUE", "CONTINUE;"},
      {"BREAK 1", "!Unexpected token `a number`, expected Eof"},
  });
}

// LET takes a parameter, an optional type after the colon and then a plain `=`; `+=` is one token
// and so is refused whole. SLEEP wants a duration literal, and a compound one such as `1h30m` is
// written back in the same units. RETURN cannot stand without an expression.
TEST(ControlStatements, LetReturnThrowSleep) {
  check({
      {"LET $x = 1", "LET $x = 1;"},
      {"LET $x: int = 1", "LET $x: int = 1;"},
      {"LET $x: option<string> = 'a'", "LET $x: option<string> = 'a';"},
      {"LET x = 1", "!Unexpected token `an identifier`, expected a parameter"},
      {"LET $x += 1", "!Unexpected token `+=`, expected ="},
      {"LET $x", "!Unexpected end of file, expected ="},
      {"RETURN 1", "RETURN 1;"},
      {"RETURN 1 + 2", "RETURN 1 + 2;"},
      {"RETURN", "!Unexpected end of file, expected an expression"},
      {"THROW 'failure'", "THROW 'failure';"},
      {"THROW 42", "THROW 42;"},
      {"THROW { a: 1 }", "THROW { a: 1 };"},
      {"SLEEP 100ms", "SLEEP 100ms;"},
      {"SLEEP 1h30m", "SLEEP 1h30m;"},
      {"SLEEP 'a'", "!Unexpected token `a strand`, expected a duration"},
  });
}

// A body with one entry is written on one line, while two or more each get a line of their own, as
// the LET and THROW row shows. Inside the body a statement gets a closing semicolon, but a lone
// expression does not: `{ CONTINUE }` becomes `{ CONTINUE; }` and `{ $a }` stays. In `{ 1 2 }` the
// block should close after `1`, so the error names the delimiter and not Eof.
TEST(ControlStatements, ForLoops) {
  check({
      {"FOR $i IN [1, 2] { BREAK; }", "FOR $i IN [1, 2] { BREAK; };"},
      {"FOR $i IN 0..10 { CONTINUE }", "FOR $i IN 0..10 { CONTINUE; };"},
      {"FOR $i IN $list { LET $x = $i; THROW $x; }", "FOR $i IN $list {\nLET $x = $i;\nTHROW $x;\n};"},
      {"FOR $a IN [] { FOR $b IN [] { $a } }", "FOR $a IN [] { FOR $b IN [] { $a }; };"},
      {"FOR $i IN [1, 2] {}", "FOR $i IN [1, 2] {};"},
      {"FOR $i IN [1, 2] SELECT * FROM t", "!Unexpected token `SELECT`, expected {"},
      {"FOR i IN [1] {}", "!Unexpected token `an identifier`, expected a parameter"},
      {"FOR $i [1] {}", "!Unexpected token `[`, expected IN"},
      {"FOR $i IN [1] { 1 2 }", "!Unexpected token `a number` expected delimiter `}`"},
  });
}

// The first branch fixes the form for the whole statement: after THEN each further branch needs
// THEN and the statement needs END, after a brace each branch needs braces and there is no END.
// Mixed forms fail at the first token of the other kind. A semicolon before ELSE or END is read
// and dropped. After `THEN b` another branch could still follow, hence `if to end`, whereas after
// the final ELSE only END can come.
TEST(ControlStatements, IfBothForms) {
  check({
      {"IF a THEN b END", "IF a THEN b END;"},
      {"IF a THEN b; END", "IF a THEN b END;"},
      {"IF a THEN b ELSE IF c THEN d ELSE e END", "IF a THEN b ELSE IF c THEN d ELSE e END;"},
      {"IF a THEN b; ELSE IF c THEN d; ELSE e; END", "IF a THEN b ELSE IF c THEN d ELSE e END;"},
      {"IF a { b } ELSE IF c { d } ELSE { e }", "IF a { b } ELSE IF c { d } ELSE { e };"},
      {"IF a { b }", "IF a { b };"},
      {"IF a { b }; RETURN 1", "IF a { b };\nRETURN 1;"},
      // Blocks under THEN give the tree of the brace form.
      {"IF a THEN { b } END", "IF a { b };"},
      {"IF a THEN { b } ELSE c END", "IF a THEN { b } ELSE c END;"},
      {"IF a THEN b", "!Unexpected end of file, expected if to end"},
      {"IF a THEN b c", "!Unexpected token `an identifier`, expected if to end"},
      {"IF a THEN b ELSE c", "!Unexpected end of file, expected END"},
      {"IF a THEN b ELSE IF c { d } END", "!Unexpected token `{`, expected THEN"},
      {"IF a { b } ELSE IF c THEN d", "!Unexpected token `THEN`, expected {"},
      {"IF a { b } ELSE c", "!Unexpected token `an identifier`, expected {"},
      {"IF a b", "!Unexpected token `an identifier`, expected THEN or '{'"},
      {"IF a", "!Unexpected end of file, expected THEN or '{'"},
  });
}

// USE accepts the namespace before the database only, so in `USE DB a NS b` the statement ends
// after `a` and NS is left over. Its canonical text uses the short NS and DB, while INFO writes
// NAMESPACE and DATABASE in full. `OPTION IMPORT` and `= true` mean the same and share the shorter
// text; only false is written out.
TEST(ControlStatements, UseOptionInfo) {
  check({
      {"USE NS a", "USE NS a;"},
      {"USE NS a DB b", "USE NS a DB b;"},
      {"USE NAMESPACE a DATABASE b", "USE NS a DB b;"},
      {"USE DB b", "USE DB b;"},
      {"USE DB a NS b", "!Unexpected token `NAMESPACE`, expected Eof"},
      {"USE TABLE t", "!Unexpected token `TABLE`, expected either DATABASE or NAMESPACE"},
      {"USE NS `a b`", "USE NS `a b`;"},
      {"OPTION IMPORT", "OPTION IMPORT;"},
      {"OPTION IMPORT = true", "OPTION IMPORT;"},
      {"OPTION IMPORT = false", "OPTION IMPORT = FALSE;"},
      {"OPTION IMPORT = 0", "!Unexpected token `a number`, expected either 'true' or 'false'"},
      {"INFO FOR ROOT", "INFO FOR ROOT;"},
      {"INFO FOR KV STRUCTURE", "INFO FOR ROOT STRUCTURE;"},
      {"INFO FOR NS", "INFO FOR NAMESPACE;"},
      {"INFO FOR DB STRUCTURE", "INFO FOR DATABASE STRUCTURE;"},
      {"INFO FOR TABLE t VERSION d\"2024-01-01T00:00:00Z\"",
       "INFO FOR TABLE t VERSION d'2024-01-01T00:00:00Z';"},
      {"INFO FOR DB VERSION $v STRUCTURE", "INFO FOR DATABASE VERSION $v STRUCTURE;"},
      // The version after a level that keeps none is read and dropped.
      {"INFO FOR ROOT VERSION d\"2024-01-01T00:00:00Z\"", "INFO FOR ROOT;"},
      {"INFO FOR INDEX i ON TABLE t", "INFO FOR INDEX i ON t;"},
      {"INFO FOR INDEX i ON t STRUCTURE", "INFO FOR INDEX i ON t STRUCTURE;"},
      {"INFO FOR USER u", "INFO FOR USER u;"},
      {"INFO FOR USER u ON ROOT", "INFO FOR USER u ON ROOT;"},
      {"INFO FOR USER u ON DATABASE STRUCTURE", "INFO FOR USER u ON DATABASE STRUCTURE;"},
      {"INFO FOR", "!Unexpected end of file, expected an info target"},
      {"INFO FOR EVENT", "!Unexpected token `EVENT`, expected an info target"},
      {"INFO FOR INDEX i t", "!Unexpected token `an identifier`, expected ON"},
      {"INFO ROOT", "!Unexpected token `ROOT`, expected FOR"},
  });
}

// SINCE takes a number or a `d` date literal and KILL takes a parameter or a `u` UUID literal; a
// plain string is refused even if its content would fit. Literals typed with double quotes are
// written with single ones. REBUILD skips an optional TABLE after ON, which ANALYZE does not.
TEST(ControlStatements, ShowKillRebuildAnalyze) {
  check({
      {"SHOW CHANGES FOR TABLE t SINCE 0", "SHOW CHANGES FOR TABLE t SINCE 0;"},
      {"SHOW CHANGES FOR TABLE t SINCE 0 LIMIT 10", "SHOW CHANGES FOR TABLE t SINCE 0 LIMIT 10;"},
      {"SHOW CHANGES FOR DATABASE SINCE d\"2024-01-01T00:00:00Z\"",
       "SHOW CHANGES FOR DATABASE SINCE d'2024-01-01T00:00:00Z';"},
      {"SHOW CHANGES FOR TABLE t SINCE \"2024\"",
       "!Unexpected token `a strand`, expected a version stamp or a date-time"},
      {"SHOW CHANGES FOR t SINCE 0", "!Unexpected token `an identifier`, expected `TABLE` or `DATABASE`"},
      {"SHOW CHANGES FOR", "!Unexpected end of file, expected `TABLE` or `DATABASE`"},
      {"SHOW FOR TABLE t", "!Unexpected token `FOR`, expected CHANGES"},
      {"SHOW CHANGES FOR DATABASE 0", "!Unexpected token `a number`, expected SINCE"},
      {"KILL $id", "KILL $id;"},
      {"KILL u\"0189d6e0-0000-7000-8000-000000000000\"",
       "KILL u'0189d6e0-0000-7000-8000-000000000000';"},
      {"KILL \"0189d6e0-0000-7000-8000-000000000000\"",
       "!Unexpected token `a strand`, expected a UUID or a parameter"},
      {"REBUILD INDEX i ON t", "REBUILD INDEX i ON t;"},
      {"REBUILD INDEX i ON TABLE t", "REBUILD INDEX i ON t;"},
      {"REBUILD INDEX IF EXISTS i ON t", "REBUILD INDEX IF EXISTS i ON t;"},
      {"REBUILD INDEX IF i ON t", "!Unexpected token `an identifier`, expected EXISTS"},
      {"REBUILD TABLE t", "!Unexpected token `TABLE`, expected a rebuild statement keyword"},
      {"ANALYZE INDEX i ON t", "ANALYZE INDEX i ON t;"},
      // TABLE is read as the table's name here, so `t` is left over.
      {"ANALYZE INDEX i ON TABLE t", "!Unexpected token `an identifier`, expected Eof"},
      {"ANALYZE i ON t", "!Unexpected token `an identifier`, expected INDEX"},
  });
}

TEST(ControlStatements, LiveQueries) {
  // Every parse draws fresh ids, so the texts are compared, not the trees.
  struct C {
    const char* text;
    const char* expected;
  };
  // These rows do not go through check, whose round trip is meant for statements without random
  // parts.
  for (const C& c : std::vector<C>{
           {"LIVE SELECT DIFF FROM person", "LIVE SELECT DIFF FROM person;"},
           {"LIVE SELECT * FROM $tb WHERE age > 18 FETCH friend",
            "LIVE SELECT * FROM $tb WHERE age > 18 FETCH friend;"},
           {"LIVE SELECT a, b AS c FROM person", "LIVE SELECT a, b AS c FROM person;"},
           {"LIVE SELECT * FROM person FETCH a WHERE b", "!Unexpected token `WHERE`, expected Eof"},
           {"LIVE * FROM person", "!Unexpected token `*`, expected SELECT"},
           {"LIVE SELECT * person", "!Unexpected token `an identifier`, expected FROM"},
       }) {
    SCOPED_TRACE(c.text);
    const std::string text = parsed(c.text);
    EXPECT_EQ(text, c.expected);
    if (text[0] != '!') {
      // Writing is stable even though the ids are not: the canonical text parses back to itself.
      EXPECT_EQ(parsed(text), text);
    }
  }
  // Two equal statements in one query show that ids are drawn for each statement and not once for
  // each parse.
  auto q = parse("LIVE SELECT DIFF FROM person; LIVE SELECT DIFF FROM person");
  ASSERT_TRUE(q) << q.error().message();
  const auto* a = q->statements[0].get<sql::LiveStatement>();
  const auto* b = q->statements[1].get<sql::LiveStatement>();
  ASSERT_TRUE(a && b);
  // DIFF has no field of its own in these checks: it shows as an empty field list with single
  // unset.
  EXPECT_TRUE(a->expr.fields.empty());
  EXPECT_FALSE(a->expr.single);
  EXPECT_TRUE(a->what.is(sql::ValueKind::Table));
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->node, b->node);
  // Parsing leaves auth and session empty.
  EXPECT_FALSE(a->auth);
  EXPECT_FALSE(a->session.has_value());
  // Equality covers the drawn ids, so statements with identical text still differ as trees.
  EXPECT_FALSE(sql::node_eq(*a, *b));
}

TEST(ControlStatements, RecordsHoldWhatWasWritten) {
  auto q = parse("LET $x: int = 1; INFO FOR USER u; SHOW CHANGES FOR TABLE t SINCE 5 LIMIT 0; "
                 "REBUILD INDEX IF EXISTS i ON t; ANALYZE INDEX i ON t; SLEEP 100ms");
  ASSERT_TRUE(q) << q.error().message();
  // An ASSERT, because the indexing below runs up to element 5.
  ASSERT_EQ(q->statements.size(), 6u);
  const auto* let = q->statements[0].get<sql::SetStatement>();
  // get gives a null pointer when the statement is of another kind, so each result is asserted
  // before its fields are read.
  ASSERT_NE(let, nullptr);
  EXPECT_EQ(let->name, "x");
  // The kind is present because the text has `: int`.
  EXPECT_TRUE(let->kind.has_value());
  const auto* info = q->statements[1].get<sql::InfoStatement>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, sql::InfoStatement::Kind::User);
  EXPECT_EQ(info->name, "u");
  // No ON was written, so the base stays absent and is not filled with a default.
  EXPECT_FALSE(info->base.has_value());
  const auto* show = q->statements[2].get<sql::ShowStatement>();
  ASSERT_NE(show, nullptr);
  // The bare number selects the version stamp form; a date literal would be the other choice.
  EXPECT_EQ(show->since.kind, sql::ShowSince::Kind::Versionstamp);
  EXPECT_EQ(show->since.versionstamp, 5u);
  // LIMIT 0 must stay a present value of zero, distinct from having no limit clause.
  EXPECT_EQ(show->limit, std::optional<uint32_t>(0));
  const auto* rebuild = q->statements[3].get<sql::RebuildStatement>();
  ASSERT_NE(rebuild, nullptr);
  EXPECT_TRUE(rebuild->index.if_exists);
  EXPECT_EQ(rebuild->index.what, "t");
  const auto* analyze = q->statements[4].get<sql::AnalyzeStatement>();
  ASSERT_NE(analyze, nullptr);
  EXPECT_EQ(analyze->table, "t");
  EXPECT_EQ(analyze->index, "i");
  const auto* sleep = q->statements[5].get<sql::SleepStatement>();
  ASSERT_NE(sleep, nullptr);
  // 100 ms is 100 * 1,000,000 = 100,000,000 ns.
  EXPECT_EQ(sleep->duration, sql::Duration::from_nanos(100'000'000));
}

// KILL and REBUILD count as writes by themselves. LET, RETURN, IF and FOR count only if something
// inside them writes, and the rows cover the places that are searched: the condition, the branches
// and the ELSE of an IF, the range and the body of a FOR. THROW is false even around a CREATE.
TEST(ControlStatements, WriteTest) {
  struct W {
    const char* text;
    bool write;
  };
  for (const W& c : std::vector<W>{
           {"THROW 1", false},
           {"INFO FOR DB", false},
           {"LET $x = 1", false},
           {"RETURN $x", false},
           {"IF a { 1 } ELSE { 2 }", false},
           {"FOR $i IN [1] { $i }", false},
           {"KILL $id", true},
           {"REBUILD INDEX i ON t", true},
           {"SLEEP 1s", false},
           {"USE NS a", false},
           {"THROW (CREATE a)", false},
           {"RETURN (CREATE a)", true},
           {"LET $x = (DELETE a)", true},
           {"IF true { CREATE a }", true},
           {"IF true { 1 } ELSE { CREATE a }", true},
           {"IF (CREATE a) THEN 1 END", true},
           {"FOR $i IN [1] { CREATE a }", true},
           {"FOR $i IN (DELETE a) { $i }", true},
           {"SELECT * FROM a", false},
       }) {
    SCOPED_TRACE(c.text);
    auto q = parse(c.text);
    ASSERT_TRUE(q) << q.error().message();
    // at(0) throws on an empty statement list, where plain indexing would be undefined.
    EXPECT_EQ(sql::is_write(q->statements.at(0)), c.write);
  }
}

}  // namespace
}  // namespace qlr::engine::syn

namespace qlr::engine::syn {
namespace {

// The scan has to reach a closure wherever an expression can hold one: inside an array, in the
// range or body of a FOR, in a branch or the ELSE of an IF. `||` where an expression starts is a
// closure without parameters, not the operator. Unlike in the write test, the value of a THROW is
// searched here.
TEST(ControlStatements, ClosureScan) {
  struct W {
    const char* text;
    bool closures;
  };
  for (const W& c : std::vector<W>{
           {"RETURN |$a| $a", true},
           {"LET $f = |$a| $a", true},
           {"THROW [|| 1]", true},
           {"FOR $i IN [1] { LET $f = || $i }", true},
           {"FOR $i IN [|| 1] { $i }", true},
           {"IF a { || 1 }", true},
           {"IF a THEN 1 ELSE || 2 END", true},
           {"IF a { 1 }", false},
           {"FOR $i IN [1] { $i }", false},
       }) {
    SCOPED_TRACE(c.text);
    auto q = parse(c.text);
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(sql::has_closures(q->statements.at(0)), c.closures);
  }
}

// In pretty form each branch of an IF goes on its own line, indented by one tab, and the keywords
// stay at the margin. Simple statements look the same as in the plain form.
TEST(ControlStatements, PrettyForms) {
  struct C {
    const char* text;
    const char* pretty;
  };
  for (const C& c : std::vector<C>{
           {"IF a THEN 1 ELSE IF b THEN 2 ELSE 3 END",
            "IF a THEN\n\t1\nELSE IF b THEN\n\t2\nELSE\n\t3\nEND;"},
           {"RETURN 1; RETURN 2", "RETURN 1;\nRETURN 2;"},
       }) {
    SCOPED_TRACE(c.text);
    auto q = parse(c.text);
    ASSERT_TRUE(q) << q.error().message();
    // The second argument asks for the pretty layout.
    const std::string pretty = test::query_text(*q, true);
    EXPECT_EQ(pretty, c.pretty);
    auto again = parse(pretty);
    ASSERT_TRUE(again) << pretty;
    // Layout carries no meaning, so the pretty text must give the same tree. A direct comparison
    // works since these rows hold nothing drawn at random; a LIVE query here would fail it.
    EXPECT_TRUE(sql::node_eq(*q, *again));
  }
}

}  // namespace
}  // namespace qlr::engine::syn
