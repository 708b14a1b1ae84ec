// DEFINE statement text: each accepted form renders to its canonical text,
// and that text reads back to an equal tree.
#include <gtest/gtest.h>

#include "define_test_util.h"

namespace qlr::engine::syn::test {
namespace {

// Pairs one input with the text its tree must render to. Both views point at string literals, so
// the tables own no text. The fallback for an empty canonical is applied only by the test that
// walks kCases. The other tests compare the field directly, so their rows have to spell it out
// even when it equals the input.
struct DefineTextCase {
  // Has to be exactly one DEFINE statement, because parse_def reports an error for anything else
  // at the start and for any token that remains after it.
  std::string_view text;
  std::string_view canonical;  // empty: the text itself
};

// Rows fix three habits of the renderer: clauses come out in one order, defaults are written out,
// and a repeated clause keeps its last value, so COMMENT 'a' COMMENT 'b' gives COMMENT 'b'. ALWAYS
// is stickier: DEFAULT ALWAYS 0 DEFAULT 1 gives DEFAULT ALWAYS 1. A table without TYPE is ANY, but
// SCHEMAFULL makes it NORMAL, and a later SCHEMALESS does not turn that back. For HNSW, M 8
// derives M0 16 and LM 1/ln(8), about 0.481, while M 200 would double to 400 and gives M0 255
// instead.
const DefineTextCase kCases[] = {
    // NAMESPACE and DATABASE
    {"DEFINE NAMESPACE n", ""},
    {"define ns n COMMENT 'a' COMMENT 'b'", "DEFINE NAMESPACE n COMMENT 'b'"},
    {"DEFINE DATABASE OVERWRITE d CHANGEFEED 1h INCLUDE ORIGINAL COMMENT 'hello'",
     "DEFINE DATABASE OVERWRITE d COMMENT 'hello' CHANGEFEED 1h INCLUDE ORIGINAL"},
    {"define DataBase test", "DEFINE DATABASE test"},
    {"DEFINE DB d COMMENT 'x' CHANGEFEED 2d", "DEFINE DATABASE d COMMENT 'x' CHANGEFEED 2d"},
    {"DEFINE DATABASE `select`", ""},
    // TABLE
    {"DEFINE TABLE t", "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t SCHEMAFULL", "DEFINE TABLE t TYPE NORMAL SCHEMAFULL PERMISSIONS NONE"},
    {"DEFINE TABLE t TYPE ANY SCHEMAFULL", "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS NONE"},
    {"DEFINE TABLE t SCHEMAFULL TYPE ANY", "DEFINE TABLE t TYPE ANY SCHEMAFULL PERMISSIONS NONE"},
    {"DEFINE TABLE t SCHEMAFULL SCHEMALESS", "DEFINE TABLE t TYPE NORMAL SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t TYPE RELATION FROM a TO b | c ENFORCED",
     "DEFINE TABLE t TYPE RELATION IN a OUT b | c ENFORCED SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t TYPE RELATION OUT b IN a",
     "DEFINE TABLE t TYPE RELATION IN a OUT b SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t TYPE RELATION IN a IN b",
     "DEFINE TABLE t TYPE RELATION IN b SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t TYPE RELATION", "DEFINE TABLE t TYPE RELATION SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t TYPE RELATION IN a OUT b TYPE NORMAL",
     "DEFINE TABLE t TYPE NORMAL SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE TABLE t DROP COMMENT 'a' DROP",
     "DEFINE TABLE t TYPE ANY DROP SCHEMALESS COMMENT 'a' PERMISSIONS NONE"},
    {"DEFINE TABLE OVERWRITE t CHANGEFEED 1d PERMISSIONS FULL",
     "DEFINE TABLE OVERWRITE t TYPE ANY SCHEMALESS CHANGEFEED 1d PERMISSIONS FULL"},
    {"DEFINE TABLE t PERMISSIONS FOR select WHERE published = true",
     "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS FOR select WHERE published = true, FOR create, update, "
     "delete NONE"},
    {"DEFINE TABLE t PERMISSIONS FOR select FULL, FOR update NONE",
     "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS FOR select FULL, FOR create, update, delete NONE"},
    {"DEFINE TABLE t PERMISSIONS FOR select FULL FOR update NONE",
     "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS FOR select FULL, FOR create, update, delete NONE"},
    {"DEFINE TABLE t PERMISSIONS FOR delete NONE FOR select, create, update, delete FULL",
     "DEFINE TABLE t TYPE ANY SCHEMALESS PERMISSIONS FULL"},
    {"DEFINE TABLE v AS SELECT count() FROM t GROUP ALL",
     "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT count() FROM t GROUP ALL PERMISSIONS NONE"},
    {"DEFINE TABLE v AS (SELECT count() FROM t GROUP ALL)",
     "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT count() FROM t GROUP ALL PERMISSIONS NONE"},
    {"DEFINE TABLE v AS SELECT * FROM a, b WHERE x GROUP BY y",
     "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT * FROM a, b WHERE x GROUP BY y PERMISSIONS NONE"},
    {"DEFINE TABLE v AS SELECT x, math::sum(n) AS total FROM t WHERE n > 1 GROUP x COMMENT 'v' AS SELECT y "
     "FROM u",
     "DEFINE TABLE v TYPE ANY SCHEMALESS COMMENT 'v' AS SELECT y FROM u PERMISSIONS NONE"},
    {"DEFINE TABLE v AS SELECT x, math::sum(n) AS total FROM t WHERE n > 1 GROUP x",
     "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT x, math::sum(n) AS total FROM t WHERE n > 1 GROUP BY x "
     "PERMISSIONS NONE"},
    {"DEFINE TABLE t COMMENT \"it's\"",
     "DEFINE TABLE t TYPE ANY SCHEMALESS COMMENT \"it's\" PERMISSIONS NONE"},
    // EVENT
    {"DEFINE EVENT e ON t", "DEFINE EVENT e ON t WHEN true"},
    {"DEFINE EVENT e ON TABLE t WHEN $event = 'CREATE' THEN $a",
     "DEFINE EVENT e ON t WHEN $event = 'CREATE' THEN $a"},
    {"DEFINE EVENT e ON t THEN a, b THEN c", "DEFINE EVENT e ON t WHEN true THEN c"},
    {"DEFINE EVENT e ON t THEN a, b", "DEFINE EVENT e ON t WHEN true THEN a, b"},
    {"DEFINE EVENT e ON t WHEN a WHEN b COMMENT 'c'", "DEFINE EVENT e ON t WHEN b COMMENT 'c'"},
    {"DEFINE EVENT IF NOT EXISTS e ON t", "DEFINE EVENT IF NOT EXISTS e ON t WHEN true"},
    {"DEFINE EVENT OVERWRITE e ON tb t", "DEFINE EVENT OVERWRITE e ON t WHEN true"},
    // FIELD
    {"DEFINE FIELD name ON person", "DEFINE FIELD name ON person PERMISSIONS FULL"},
    {"DEFINE FIELD name ON TABLE person TYPE string ASSERT $value != NONE DEFAULT 'x' READONLY",
     "DEFINE FIELD name ON person TYPE string DEFAULT 'x' READONLY ASSERT $value != NONE PERMISSIONS FULL"},
    {"DEFINE FIELD n ON t DEFAULT ALWAYS 0", "DEFINE FIELD n ON t DEFAULT ALWAYS 0 PERMISSIONS FULL"},
    {"DEFINE FIELD n ON t DEFAULT ALWAYS 0 DEFAULT 1",
     "DEFINE FIELD n ON t DEFAULT ALWAYS 1 PERMISSIONS FULL"},
    {"DEFINE FIELD n ON t VALUE 1 VALUE 2", "DEFINE FIELD n ON t VALUE 2 PERMISSIONS FULL"},
    {"DEFINE FIELD n ON t FLEX TYPE object", "DEFINE FIELD n ON t FLEXIBLE TYPE object PERMISSIONS FULL"},
    {"DEFINE FIELD a.b[*] ON t TYPE int", "DEFINE FIELD a.b[*] ON t TYPE int PERMISSIONS FULL"},
    {"DEFINE FIELD tags[*] ON person TYPE string PERMISSIONS FULL",
     "DEFINE FIELD tags[*] ON person TYPE string PERMISSIONS FULL"},
    {"DEFINE FIELD a[$].b[0] ON t", "DEFINE FIELD a[$].b[0] ON t PERMISSIONS FULL"},
    {"DEFINE FIELD a[+2].* ON t", "DEFINE FIELD a[2][*] ON t PERMISSIONS FULL"},
    {"DEFINE FIELD a[1.5] ON t", "DEFINE FIELD a[1.5f] ON t PERMISSIONS FULL"},
    {"DEFINE FIELD a ON t PERMISSIONS FOR select, delete WHERE x",
     "DEFINE FIELD a ON t PERMISSIONS FOR select WHERE x, FOR create, update FULL"},
    {"DEFINE FIELD a ON t PERMISSIONS FOR delete NONE", "DEFINE FIELD a ON t PERMISSIONS FULL"},
    {"DEFINE FIELD a ON t PERMISSIONS FOR select, create, update NONE",
     "DEFINE FIELD a ON t PERMISSIONS FOR select, create, update NONE"},
    {"DEFINE FIELD a ON t TYPE option<record<user | admin>> COMMENT 'c'",
     "DEFINE FIELD a ON t TYPE option<record<user | admin>> COMMENT 'c' PERMISSIONS FULL"},
    {"DEFINE FIELD value ON select TYPE any", "DEFINE FIELD `value` ON `select` TYPE any PERMISSIONS FULL"},
    {"DEFINE FIELD `a b`.c ON `t-1`", "DEFINE FIELD `a b`.c ON `t-1` PERMISSIONS FULL"},
    // INDEX
    {"DEFINE INDEX idx ON t", ""},
    {"DEFINE INDEX idx ON TABLE t", "DEFINE INDEX idx ON t"},
    {"DEFINE INDEX idx ON t FIELDS a, b.c", ""},
    {"DEFINE INDEX idx ON t FIELDS a FIELDS b", "DEFINE INDEX idx ON t FIELDS b"},
    {"DEFINE INDEX idx ON t COLUMNS a UNIQUE", "DEFINE INDEX idx ON t FIELDS a UNIQUE"},
    {"DEFINE INDEX idx ON t SEARCH ANALYZER x UNIQUE", "DEFINE INDEX idx ON t UNIQUE"},
    {"DEFINE INDEX idx ON t UNIQUE SEARCH VS",
     "DEFINE INDEX idx ON t SEARCH ANALYZER like VS DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER 100 POSTINGS_ORDER "
     "100 "
     "TERMS_ORDER 100 DOC_IDS_CACHE 100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100"},
    {"DEFINE INDEX idx ON t COUNT", ""},
    {"DEFINE INDEX idx ON t FIELDS a SEARCH DEFER",
     "DEFINE INDEX idx ON t FIELDS a SEARCH ANALYZER like BM25(1.2,0.75) DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER "
     "100 "
     "POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 "
     "TERMS_CACHE 100 DEFER"},
    {"DEFINE INDEX idx ON t SEARCH BM25 (2.0, 0.5) HIGHLIGHTS TERMS_CACHE 7 DOC_IDS_ORDER 9 BM25 VS "
     "BM25(2.0,0.5)",
     "DEFINE INDEX idx ON t SEARCH ANALYZER like BM25(2,0.5) DOC_IDS_ORDER 9 DOC_LENGTHS_ORDER 100 "
     "POSTINGS_ORDER 100 TERMS_ORDER 100 DOC_IDS_CACHE 100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 "
     "TERMS_CACHE 7 HIGHLIGHTS"},
    {"DEFINE INDEX idx ON t MTREE DIMENSION 4",
     "DEFINE INDEX idx ON t MTREE DIMENSION 4 DIST EUCLIDEAN TYPE F64 CAPACITY 40 DOC_IDS_ORDER 100 "
     "DOC_IDS_CACHE 100 MTREE_CACHE 100"},
    {"DEFINE INDEX idx ON t MTREE DIMENSION 3 DISTANCE MANHATTAN TYPE I16 CAPACITY 10 MTREE_CACHE 5",
     "DEFINE INDEX idx ON t MTREE DIMENSION 3 DIST MANHATTAN TYPE I16 CAPACITY 10 DOC_IDS_ORDER 100 "
     "DOC_IDS_CACHE 100 MTREE_CACHE 5"},
    {"DEFINE INDEX idx ON t HNSW DIMENSION 4",
     "DEFINE INDEX idx ON t HNSW DIMENSION 4 DIST EUCLIDEAN TYPE F32 EFC 150 M 12 M0 24 LM "
     "0.40242960438184466f"},
    {"DEFINE INDEX idx ON t HNSW DIMENSION 4 M 8",
     "DEFINE INDEX idx ON t HNSW DIMENSION 4 DIST EUCLIDEAN TYPE F32 EFC 150 M 8 M0 16 LM "
     "0.48089834696298783f"},
    {"DEFINE INDEX idx ON t HNSW DIMENSION 4 M0 40 LM 0.5 DIST MINKOWSKI 3 KEEP_PRUNED_CONNECTIONS "
     "EXTEND_CANDIDATES EFC 10",
     "DEFINE INDEX idx ON t HNSW DIMENSION 4 DIST MINKOWSKI 3 TYPE F32 EFC 10 M 12 M0 40 LM 0.5f "
     "EXTEND_CANDIDATES KEEP_PRUNED_CONNECTIONS"},
    {"DEFINE INDEX idx ON t FIELDS v HNSW DIMENSION 2 M 200",
     "DEFINE INDEX idx ON t FIELDS v HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F32 EFC 150 M 200 M0 255 LM "
     "0.18873916581775485f"},
    {"DEFINE INDEX idx ON t DEFER COMMENT 'c' CONCURRENTLY",
     "DEFINE INDEX idx ON t COMMENT 'c' CONCURRENTLY DEFER"},
    {"DEFINE INDEX idx ON t FIELDS tags[*], a...", "DEFINE INDEX idx ON t FIELDS tags[*], a\xE2\x80\xA6"},
    // ANALYZER
    {"DEFINE ANALYZER x", ""},
    {"DEFINE ANALYZER x TOKENIZERS BLANK TOKENIZERS PUNCT", "DEFINE ANALYZER x TOKENIZERS PUNCT"},
    {"DEFINE ANALYZER x FILTERS EDGENGRAM(2, 10), ascii, NGRAM(10,2), snowball(NO), SNOWBALL(english), "
     "MAPPER('m.txt'), UPPERCASE",
     "DEFINE ANALYZER x FILTERS EDGENGRAM(2,10),ASCII,NGRAM(10,2),SNOWBALL(NORWEGIAN),SNOWBALL(ENGLISH),"
     "MAPPER('m.txt'),UPPERCASE"},
    {"DEFINE ANALYZER x COMMENT 'c' TOKENIZERS CLASS, CAMEL FUNCTION fn::a::b",
     "DEFINE ANALYZER x FUNCTION fn::`a::b` TOKENIZERS CLASS,CAMEL COMMENT 'c'"},
    {"DEFINE ANALYZER x FUNCTION fn::f", ""},
    {"DEFINE ANALYZER x FUNCTION fn::`select`", ""},
    {"DEFINE ANALYZER x FUNCTION fn::`a::b`", ""},
    {"DEFINE ANALYZER OVERWRITE x FILTERS snowball(fr)",
     "DEFINE ANALYZER OVERWRITE x FILTERS SNOWBALL(FRENCH)"},
    // FUNCTION and PARAM
    {"DEFINE FUNCTION fn::greet() { 1 }", "DEFINE FUNCTION fn::greet() { 1 } PERMISSIONS FULL"},
    {"DEFINE FUNCTION fn::a::b($x: int, $y: option<string>,) -> string { $y }",
     "DEFINE FUNCTION fn::a::b($x: int, $y: option<string>) -> string { $y } PERMISSIONS FULL"},
    {"DEFINE FUNCTION fn::`a-b`($select: int) {}",
     "DEFINE FUNCTION fn::`a-b`($`select`: int) {} PERMISSIONS FULL"},
    {"DEFINE FUNCTION fn::f() {} COMMENT 'a' PERMISSIONS NONE COMMENT 'b'",
     "DEFINE FUNCTION fn::f() {} COMMENT 'b' PERMISSIONS NONE"},
    {"DEFINE FUNCTION IF NOT EXISTS fn::f($a: any) { $a; $a } PERMISSIONS WHERE $auth.admin = true",
     "DEFINE FUNCTION IF NOT EXISTS fn::f($a: any) {\n$a;\n$a;\n} PERMISSIONS WHERE $auth.admin = true"},
    {"DEFINE PARAM $p", "DEFINE PARAM $p VALUE NONE PERMISSIONS FULL"},
    {"DEFINE PARAM $p VALUE 1 VALUE 2", "DEFINE PARAM $p VALUE 2 PERMISSIONS FULL"},
    {"DEFINE PARAM $select VALUE 1", "DEFINE PARAM $`select` VALUE 1 PERMISSIONS FULL"},
    {"DEFINE PARAM $`a b` VALUE 1", "DEFINE PARAM $`a b` VALUE 1 PERMISSIONS FULL"},
    {"DEFINE PARAM OVERWRITE $p VALUE [1, 'a'] COMMENT 'c' PERMISSIONS NONE",
     "DEFINE PARAM OVERWRITE $p VALUE [1, 'a'] COMMENT 'c' PERMISSIONS NONE"},
};

// Parses each row three times: from the written form, from the compact text rendered out of that
// tree, and from the pretty text. The first tree is the reference for both others, so a clause
// that the renderer drops or the parser reads back differently shows up as unequal trees even if
// the expected text in the row was recorded with the same mistake.
TEST(DefineText, RendersCanonicallyAndReadsBackEqual) {
  for (const DefineTextCase& c : kCases) {
    // Names the row in every failure below, since all rows fail at the same source lines.
    SCOPED_TRACE(c.text);
    Parsed first = parse_def(c.text);
    // Has to be fatal because the next line dereferences the optional. It leaves the whole test
    // body, so the rows after a failing one are not run.
    ASSERT_TRUE(first.tree) << first.error;
    const std::string text = text_of(*first.tree);
    // An empty canonical stands for the input itself: the row with "DEFINE INDEX idx ON t COUNT"
    // and "" must render to exactly that input. The check is not fatal, so a wrong text still goes
    // through the read-back below, which tells whether it at least keeps the meaning.
    EXPECT_EQ(text, c.canonical.empty() ? c.text : c.canonical);
    // Feeds back what was really rendered, not the expected string of the row, so the round trip
    // tests the renderer's own output.
    Parsed again = parse_def(text);
    ASSERT_TRUE(again.tree) << again.error;
    // Compares trees, because two different trees could print the same text. On failure the
    // message shows how the second tree renders, to set beside the text it was read from.
    EXPECT_TRUE(sql::node_eq(*first.tree, *again.tree)) << text_of(*again.tree);
    // Equal trees must hash alike. "DEFINE TABLE t" and its canonical text, which spells out TYPE
    // ANY, SCHEMALESS and PERMISSIONS NONE, therefore have to give one hash although the sources
    // differ.
    EXPECT_EQ(hash_of(*first.tree), hash_of(*again.tree));
    // The pretty layout only moves whitespace.
    const std::string pretty = text_of(*first.tree, true);
    // The pretty text puts newlines and tabs between clauses, as in "SCHEMALESS\n\tPERMISSIONS
    // NONE", and the parser has to take them as plain separators.
    Parsed from_pretty = parse_def(pretty);
    // Prints the pretty text next to the error, since this layout appears nowhere in the row.
    ASSERT_TRUE(from_pretty.tree) << from_pretty.error << "\n" << pretty;
    // Compared with the first tree rather than with the second, so a fault in the compact round
    // trip cannot hide or cause a failure here.
    EXPECT_TRUE(sql::node_eq(*first.tree, *from_pretty.tree)) << pretty;
  }
}

// Runs the compact round trip with record references switched on in the parser settings. The rows
// are kept apart from kCases because that loop parses with default settings.
TEST(DefineText, RecordReferencesWhenTheCapabilityIsOn) {
  ParserSettings on;
  on.record_references_enabled = true;
  // A bare REFERENCE is rendered with its default action, ON DELETE IGNORE. A second REFERENCE
  // clause replaces the first, so REJECT followed by UNSET leaves UNSET.
  const DefineTextCase cases[] = {
      {"DEFINE FIELD author ON post TYPE record<user> REFERENCE ON DELETE CASCADE",
       "DEFINE FIELD author ON post TYPE record<user> REFERENCE ON DELETE CASCADE PERMISSIONS FULL"},
      {"DEFINE FIELD a ON t REFERENCE", "DEFINE FIELD a ON t REFERENCE ON DELETE IGNORE PERMISSIONS FULL"},
      {"DEFINE FIELD a ON t REFERENCE ON DELETE THEN $x",
       "DEFINE FIELD a ON t REFERENCE ON DELETE THEN $x PERMISSIONS FULL"},
      {"DEFINE FIELD a ON t REFERENCE ON DELETE REJECT REFERENCE ON DELETE UNSET",
       "DEFINE FIELD a ON t REFERENCE ON DELETE UNSET PERMISSIONS FULL"},
  };
  for (const DefineTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed first = parse_def(c.text, on);
    ASSERT_TRUE(first.tree) << first.error;
    // There is no fallback to the input here, so an empty canonical in a row would be compared as
    // an empty string and fail.
    EXPECT_EQ(text_of(*first.tree), c.canonical);
    // The settings are passed again because parse_def builds a new Parser for each call and would
    // otherwise use the defaults, while the rendered text still contains the REFERENCE clause.
    Parsed again = parse_def(text_of(*first.tree), on);
    ASSERT_TRUE(again.tree) << again.error;
    EXPECT_TRUE(sql::node_eq(*first.tree, *again.tree));
  }
}

// Checks the exact whitespace of the pretty layout, which the round trip over kCases cannot see
// because it compares trees only. PERMISSIONS moves to a new line with one tab, each FOR group
// gets two tabs, and a WHERE condition under its group gets three.
TEST(DefineText, PrettyModePutsPermissionsOnTheirOwnLine) {
  // Operations with the same permission share one FOR group. In the table row, select has a
  // condition and create is FULL, so update and delete keep the table default and print together
  // as "FOR update, delete NONE". In the field row, delete is named in the input but missing from
  // the output, because fields do not print it.
  const DefineTextCase cases[] = {
      {"DEFINE TABLE t", "DEFINE TABLE t TYPE ANY SCHEMALESS\n\tPERMISSIONS NONE"},
      {"DEFINE FIELD f ON t", "DEFINE FIELD f ON t\n\tPERMISSIONS FULL"},
      {"DEFINE PARAM $p VALUE 1", "DEFINE PARAM $p VALUE 1\n\tPERMISSIONS FULL"},
      {"DEFINE TABLE t PERMISSIONS FOR select WHERE a = 1, FOR create FULL",
       "DEFINE TABLE t TYPE ANY SCHEMALESS\n\tPERMISSIONS\n\t\tFOR select\n\t\t\tWHERE a = 1\n\t\tFOR create "
       "FULL\n\t\tFOR update, delete NONE"},
      {"DEFINE FIELD f ON t PERMISSIONS FOR select, delete NONE",
       "DEFINE FIELD f ON t\n\tPERMISSIONS\n\t\tFOR select NONE\n\t\tFOR create, update FULL"},
      // An empty body: the layout of a body with entries is the block's own.
      {"DEFINE FUNCTION fn::f() {} COMMENT 'c'", "DEFINE FUNCTION fn::f() {} COMMENT 'c'\n\tPERMISSIONS FULL"},
      // Event and index texts never look at the mode.
      {"DEFINE INDEX i ON t FIELDS a UNIQUE", "DEFINE INDEX i ON t FIELDS a UNIQUE"},
      {"DEFINE EVENT e ON t THEN 1", "DEFINE EVENT e ON t WHEN true THEN 1"},
  };
  for (const DefineTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed parsed = parse_def(c.text);
    ASSERT_TRUE(parsed.tree) << parsed.error;
    // The second argument switches the writer to pretty mode. Nothing is parsed back here, since
    // the kCases test already does that for pretty text.
    EXPECT_EQ(text_of(*parsed.tree, true), c.canonical);
  }
}

// A clause loop stops at the first word that is not one of its clauses and
// leaves it for the caller.
TEST(DefineText, ClauseLoopsLeaveTheNextWordForTheCaller) {
  // Each right-hand side is the error parse_def builds from the next single token, so "CHANGEFEED
  // 1h" is reported as CHANGEFEED alone. Options of an inner clause also end at the first foreign
  // word: COMMENT closes the SEARCH options, so the HIGHLIGHTS after it fits no loop any more, and
  // ENFORCED closes the RELATION part, so IN is left. After IF NOT EXISTS, OVERWRITE is read as
  // the analyzer's name, which leaves x.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DEFINE ANALYZER x SELECT", "left over: SELECT"},
      {"DEFINE NAMESPACE n CHANGEFEED 1h", "left over: CHANGEFEED"},
      {"DEFINE ANALYZER IF NOT EXISTS OVERWRITE x", "left over: x"},
      {"DEFINE INDEX i ON t SEARCH ANALYZER a COMMENT 'c' HIGHLIGHTS", "left over: HIGHLIGHTS"},
      {"DEFINE TABLE t TYPE RELATION ENFORCED IN a", "left over: IN"},
      {"DEFINE INDEX i ON t FIELDS a...b", "left over: b"},
      {"DEFINE EVENT e ON t THEN 1 ELSE", "left over: ELSE"},
  };
  for (const auto& [text, left] : cases) {
    SCOPED_TRACE(text);
    // The "left over" prefix is set only after parse_define has succeeded, so a match also proves
    // that the statement before the word was accepted, not rejected with a syntax error.
    EXPECT_EQ(parse_def(text).error, left);
  }
  // IF NOT EXISTS and OVERWRITE are alternatives. Once the first has been read, the next word is
  // taken as the name, even when it is a keyword.
  Parsed name = parse_def("DEFINE NAMESPACE IF NOT EXISTS OVERWRITE");
  ASSERT_TRUE(name.tree) << name.error;
  // Looks at the tree because a successful parse alone would not show where the word went. The
  // name keeps the spelling of the source.
  EXPECT_EQ(name.tree->get<sql::DefineNamespaceStatement>()->name, "OVERWRITE");
}

}  // namespace
}  // namespace qlr::engine::syn::test
