// Malformed DEFINE statements: the exact message of each failure, and where
// it points.
#include <gtest/gtest.h>

#include "define_test_util.h"
#include "engine/sql/syntax/base.h"

namespace qlr::engine::syn::test {
namespace {

// The views point at string literals, which last for the whole run, so rows can be copied or
// passed on freely.
struct Case {
  std::string_view text;
  std::string_view message;
};

// Messages are matched to the letter, including quote marks: some expected words stand bare, some
// in single quotes and some in backquotes. IF NOT EXISTS and OVERWRITE do not combine: after the
// former, OVERWRITE is read as the index name, so `idx` appears where ON is due. A comma in a
// permission list asks for another kind, which makes the next FOR an error; the table's list of
// kinds includes DELETE and the field's does not. A trailing `|` after a relation's table likewise
// demands another name.
const Case kErrors[] = {
    // Dispatch and prefix
    {"DEFINE ;", "Unexpected token `;`, expected a define statement keyword"},
    {"DEFINE MODEL m", "Unexpected token `MODEL`, expected a define statement keyword"},
    {"DEFINE", "Unexpected end of file, expected a define statement keyword"},
    {"DEFINE TABLE IF EXISTS t", "Unexpected token `EXISTS`, expected NOT"},
    {"DEFINE PARAM IF NOT", "Unexpected end of file, expected EXISTS"},
    {"DEFINE NAMESPACE IF", "Unexpected end of file, expected NOT"},
    {"DEFINE INDEX IF NOT EXISTS OVERWRITE idx ON t", "Unexpected token `an identifier`, expected ON"},
    // Clauses
    {"DEFINE TABLE t PERMISSIONS WHERE x", "Unexpected token `WHERE`, expected 'NONE', 'FULL' or 'FOR'"},
    {"DEFINE TABLE t PERMISSIONS FOR select ALL",
     "Unexpected token `ALL`, expected 'NONE', 'FULL', or 'WHERE'"},
    {"DEFINE TABLE t PERMISSIONS FOR select, FOR update FULL",
     "Unexpected token `FOR`, expected 'SELECT', 'CREATE', 'UPDATE' or 'DELETE'"},
    {"DEFINE FIELD f ON t PERMISSIONS FOR select, FOR update FULL",
     "Unexpected token `FOR`, expected 'SELECT', 'CREATE' or 'UPDATE'"},
    {"DEFINE DATABASE d CHANGEFEED 1d INCLUDE", "Unexpected end of file, expected ORIGINAL"},
    {"DEFINE DATABASE d CHANGEFEED 1d INCLUDE DIFF", "Unexpected token `DIFF`, expected ORIGINAL"},
    // TABLE
    {"DEFINE TABLE t TYPE EDGE", "Unexpected token `an identifier`, expected `NORMAL`, `RELATION`, or `ANY`"},
    {"DEFINE TABLE t TYPE", "Unexpected end of file, expected `NORMAL`, `RELATION`, or `ANY`"},
    {"DEFINE TABLE t AS t2", "Unexpected token `an identifier`, expected `SELECT`"},
    {"DEFINE TABLE t AS", "Unexpected end of file, expected `SELECT`"},
    {"DEFINE TABLE v AS SELECT x FROM a GROUP BY y", "Missing group idiom `y` in statement selection"},
    {"DEFINE TABLE v AS SELECT x a", "Unexpected token `an identifier`, expected FROM"},
    {"DEFINE TABLE v AS SELECT x FROM", "Unexpected end of file, expected an identifier"},
    {"DEFINE TABLE t TYPE RELATION IN", "Unexpected end of file, expected an identifier"},
    {"DEFINE TABLE t TYPE RELATION IN a |", "Unexpected end of file, expected an identifier"},
    // EVENT and FIELD
    {"DEFINE EVENT e t", "Unexpected token `an identifier`, expected ON"},
    {"DEFINE FIELD a t", "Unexpected token `an identifier`, expected ON"},
    {"DEFINE EVENT e ON t COMMENT 1", "Unexpected token `a number`, expected a strand"},
    {"DEFINE FIELD author ON post REFERENCE", "Experimental capability `record_references` is not enabled"},
    {"DEFINE FIELD a[-1] ON t", "Unexpected token `-` expected $, *, or a number"},
    {"DEFINE FIELD a[b] ON t", "Unexpected token `an identifier`, expected $, * or a number"},
    {"DEFINE FIELD a[ ON t", "Unexpected token `ON`, expected $, * or a number"},
    {"DEFINE FIELD a[", "Unexpected end of file, expected $, * or a number"},
    {"DEFINE FIELD a... .b ON t", "Unexpected token `...` expected a local idiom to end."},
    {"DEFINE FIELD a...[0] ON t", "Unexpected token `...` expected a local idiom to end."},
    // FUNCTION and PARAM
    {"DEFINE FUNCTION fn::f($x int) {}", "Unexpected token `INT`, expected :"},
    {"DEFINE FUNCTION fn::f() RETURN 1", "Unexpected token `RETURN`, expected {"},
    {"DEFINE FUNCTION fn::f {}", "Unexpected token `{`, expected ("},
    {"DEFINE FUNCTION f() {}", "Unexpected token `an identifier`, expected fn"},
    {"DEFINE FUNCTION fn::f(", "Unexpected end of file, expected a parameter"},
    {"DEFINE PARAM p VALUE 1", "Unexpected token `an identifier`, expected a parameter"},
    // INDEX
    {"DEFINE INDEX i ON t COUNT FIELDS a", "Cannot create a count index with fields"},
    {"DEFINE INDEX i ON t FIELDS a COUNT", "Cannot create a count index with fields"},
    {"DEFINE INDEX i ON t FIELDS a UNIQUE DEFER", "Unique index does not support DEFER."},
    {"DEFINE INDEX i ON t MTREE CAPACITY 10", "Unexpected token `CAPACITY`, expected DIMENSION"},
    {"DEFINE INDEX i ON t HNSW", "Unexpected end of file, expected DIMENSION"},
    {"DEFINE INDEX i ON t HNSW DIMENSION 4 DIST FAR",
     "Unexpected token `an identifier`, expected a distance measure"},
    {"DEFINE INDEX i ON t HNSW DIMENSION 4 TYPE F16",
     "Unexpected token `an identifier`, expected a vector type"},
    {"DEFINE INDEX i ON t SEARCH BM25(1.0 0.5)", "Unexpected token `a number`, expected ,"},
    // ANALYZER
    {"DEFINE ANALYZER x FUNCTION a", "Unexpected token `an identifier`, expected fn"},
    {"DEFINE ANALYZER x FUNCTION fn:a", "Unexpected token `:`, expected ::"},
    {"DEFINE ANALYZER x TOKENIZERS BLANK,;", "Unexpected token `;`, expected a tokenizer"},
    {"DEFINE ANALYZER x TOKENIZERS", "Unexpected end of file, expected a tokenizer"},
    {"DEFINE ANALYZER x FILTERS NGRAM(2)", "Unexpected token `)`, expected ,"},
    {"DEFINE ANALYZER x FILTERS NGRAM 2", "Unexpected token `a number`, expected ("},
    {"DEFINE ANALYZER x FILTERS BLANK", "Unexpected token `BLANK`, expected a filter"},
    {"DEFINE ANALYZER x FILTERS", "Unexpected end of file, expected a filter"},
    {"DEFINE ANALYZER x FILTERS SNOWBALL(klingon)", "Unexpected token `an identifier`, expected a language"},
    {"DEFINE ANALYZER x FILTERS MAPPER(path)", "Unexpected token `an identifier`, expected a strand"},
};

TEST(DefineErrors, ExactMessages) {
  for (const Case& c : kErrors) {
    SCOPED_TRACE(c.text);
    // No settings are passed, so record references stay disabled, which the REFERENCE row among
    // the cases depends on.
    Parsed r = parse_def(c.text);
    // Nothing below dereferences the result, so a failed row need not end the test, and the
    // remaining rows still run.
    EXPECT_FALSE(r.tree);
    EXPECT_EQ(r.error, c.message);
  }
}

// Messages whose text comes from the number readers or the closing check:
// only their presence and position are this family's concern.
TEST(DefineErrors, NumberReadersAndClosingDelimitersPointAtTheFoundToken) {
  struct Located {
    std::string_view text;
    std::string_view at;  // the source text of the first label
  };
  // The rows point at the token where reading broke off. With the comma missing between two
  // parameters, that is `$y`; with the bracket left open in `a[0 ON t`, it is `ON`. The last row
  // gives no position and asks only for a syntax error.
  const Located cases[] = {
      {"DEFINE FUNCTION fn::f($x: int $y: int) {}", "$y"},
      {"DEFINE INDEX i ON t SEARCH BM25(1.0, 0.5 x", "x"},
      {"DEFINE ANALYZER x FILTERS NGRAM(70000,2)", "70000"},
      {"DEFINE FIELD a[0 ON t", "ON"},
      {"DEFINE TABLE v AS (SELECT count() FROM t GROUP ALL", ""},
  };
  for (const Located& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed r = parse_def(c.text);
    ASSERT_FALSE(r.tree);
    // r.syntax holds the error with its labels, while r.error is just the text, so it has to be
    // present before spans can be read.
    ASSERT_TRUE(r.syntax);
    if (c.at.empty()) continue;
    auto spans = r.syntax->label_spans();
    ASSERT_FALSE(spans.empty());
    // This parser reads nothing. It is built over the same text only because span_str turns a span
    // back into the source it covers.
    Parser p(c.text, {});
    bool found = false;
    // A match on any label is enough, so the check does not depend on how many labels the error
    // carries or in which order they come.
    for (Span s : spans) found = found || p.span_str(s) == c.at;
    EXPECT_TRUE(found) << r.error;
  }
  Parsed negative = parse_def("DEFINE INDEX i ON t HNSW DIMENSION -4");
  ASSERT_FALSE(negative.tree);
  ASSERT_TRUE(negative.syntax);
  // The message names only the sign. The reason for the refusal is in a label, which is why the
  // diagnostics are searched below.
  EXPECT_EQ(negative.error, "Unexpected token `-`");
  bool explained = false;
  // The diagnostics form a chain linked through next, and the wanted label may sit on any link.
  // The pointer only borrows them; they belong to negative.syntax, which lives until the end of
  // the test.
  for (const Diagnostic* d = &negative.syntax->diagnostic(); d; d = d->next.get())
    explained = explained || d->label_text == "Only positive integers allowed here";
  EXPECT_TRUE(explained);
}

// The two index checks judge the whole statement: no position, and never
// an end-of-input error, while a text cut short is one.
TEST(DefineErrors, WholeStatementChecksCarryNoPosition) {
  for (std::string_view text : {"DEFINE INDEX i ON t COUNT FIELDS a", "DEFINE INDEX i ON t UNIQUE DEFER"}) {
    SCOPED_TRACE(text);
    Parsed r = parse_def(text);
    ASSERT_TRUE(r.syntax);
    EXPECT_TRUE(r.syntax->label_spans().empty());
    // The texts are complete and refused for how their clauses combine, so adding more input would
    // not help.
    EXPECT_FALSE(r.syntax->end_of_input());
  }
  // Each text stops where another token is due: a table name after ON, a second number after
  // `NGRAM(1,`, a table type after TYPE, and a permission kind after FOR. The flag must be set
  // whichever reader meets the end.
  for (std::string_view text : {"DEFINE INDEX i ON", "DEFINE ANALYZER x FILTERS NGRAM(1,", "DEFINE TABLE t TYPE",
                                "DEFINE FIELD a ON t PERMISSIONS FOR"}) {
    SCOPED_TRACE(text);
    Parsed r = parse_def(text);
    ASSERT_TRUE(r.syntax);
    EXPECT_TRUE(r.syntax->end_of_input());
  }
}

// A sign and its digits are labelled as one piece.
TEST(DefineErrors, NegativeIndexLabelCoversSignAndDigits) {
  const std::string_view text = "DEFINE FIELD a[-12] ON t";
  Parsed r = parse_def(text);
  ASSERT_TRUE(r.syntax);
  auto spans = r.syntax->label_spans();
  ASSERT_EQ(spans.size(), 1u);
  Parser p(text, {});
  // In this text the label starts at offset 15, just after the bracket, and has length 3. A label
  // on the sign alone would give `-`, and one that ran on would take in the closing bracket.
  EXPECT_EQ(p.span_str(spans[0]), "-12");
}

TEST(DefineErrors, ReferenceRefusalPointsAtTheKeyword) {
  const std::string_view text = "DEFINE FIELD a ON t REFERENCE ON DELETE CASCADE";
  Parsed r = parse_def(text);
  ASSERT_TRUE(r.syntax);
  auto spans = r.syntax->label_spans();
  ASSERT_EQ(spans.size(), 1u);
  Parser p(text, {});
  // The clause after the keyword is well formed, so the refusal comes from the setting and not
  // from the grammar. The label stops at the keyword and leaves out `ON DELETE CASCADE`.
  EXPECT_EQ(p.span_str(spans[0]), "REFERENCE");

  ParserSettings on;
  // With the setting on, the keyword is accepted and the errors below come from the clause's own
  // grammar.
  on.record_references_enabled = true;
  Parsed misspelt = parse_def("DEFINE FIELD a ON t REFERENCE ON DELETE CASCASE", on);
  EXPECT_EQ(misspelt.error,
            "Unexpected token `an identifier`, expected `REJECT`, `CASCASE`, `IGNORE`, `UNSET` or `THEN`");
  // ON in this clause accepts just DELETE after it. UPDATE is a keyword, so the message quotes it
  // by name, whereas an unknown word is reported as `an identifier`.
  Parsed no_delete = parse_def("DEFINE FIELD a ON t REFERENCE ON UPDATE", on);
  EXPECT_EQ(no_delete.error, "Unexpected token `UPDATE`, expected DELETE");
}

// The level reader as the user, access and REMOVE parsers call it.
TEST(DefineErrors, BaseLevels) {
  struct BaseCase {
    std::string_view text;
    bool scope_allowed;
    std::string_view result;  // Base::to_string, or the message
  };
  // Short and long spellings lead to one level and print in the long form: NS gives NAMESPACE, KV
  // gives ROOT, and `SC s` gives `SCOPE s`. Letter case does not matter. The flag has two effects:
  // it decides whether SCOPE is accepted, and whether SCOPE is listed among the expected words
  // when some other token is found. Empty text is reported as the end of the file instead of as an
  // unexpected token.
  const BaseCase cases[] = {
      {"NS", false, "NAMESPACE"},
      {"namespace", false, "NAMESPACE"},
      {"DB", false, "DATABASE"},
      {"KV", false, "ROOT"},
      {"ROOT", true, "ROOT"},
      {"SCOPE s", true, "SCOPE s"},
      {"SC s", true, "SCOPE s"},
      {"SCOPE s", false, "Unexpected token `SCOPE`, expected a scope is not allowed here"},
      {"TABLE", false, "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
      {"TABLE", true, "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE', 'ROOT' or 'SCOPE'"},
      {"", false, "Unexpected end of file, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
  };
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The level reader runs by itself, with no DEFINE statement around it. Each row gets a new
    // parser, since reading a level uses up its tokens.
    Parser p(c.text, {});
    auto r = parse_base(p, c.scope_allowed);
    // One column holds either outcome, so a row that fails when it should succeed shows its
    // message in place of the level's name.
    EXPECT_EQ(r ? r->to_string() : r.error().message(), c.result);
  }
}

}  // namespace
}  // namespace qlr::engine::syn::test
