/*
 * Pins the exact debug text of engine values and syntax nodes, character for character. The small
 * cases feed floats, strings and hand-built values straight to the debug functions, while the
 * larger table parses query text first and prints the tree that comes out. Two entry styles
 * appear: some functions write into a string the caller passes in, whereas debug_form returns the
 * text. The last test checks that key material stays out of this output. Tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

// Plain decimals keep at least one fractional digit, so 1.0 does not shrink to "1". The exponent
// form starts at 1e16 on the large side, with 1e15 still written out in full, and is used for 1e-5
// on the small side, with 0.0001 still plain. Comparing text rather than numbers lets NaN match
// and tells -0.0 from 0.0, which compare equal as doubles.
TEST(RenderDebug, Floats) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {1e16, "1e16"},   {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-5"},
      {0.0, "0.0"},     {-0.0, "-0.0"},               {1.5e20, "1.5e20"}, {1.0, "1.0"},
      {-2.5, "-2.5"},   {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case keeps the text of one case out of the next comparison.
    std::string out;
    debug_f64(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

TEST(RenderDebug, Texts) {
  struct Case {
    // The input is a std::string, not a C string, because one case holds a NUL byte; its explicit
    // length of 4 covers backslash, tab, carriage return and NUL.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"a\"b\n", "\"a\\\"b\\n\""},
      {std::string("\\\t\r\0", 4), "\"\\\\\\t\\r\\0\""},
      {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},
      {"é✓", "\"é✓\""},
  };
  for (const Case& c : cases) {
    std::string out;
    debug_text(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RenderDebug, ValuesAndRecords) {
  Object o;
  o.insert("k", Value::strand("v"));
  struct Case {
    Value v;
    const char* text;
  };
  // A payload is wrapped twice, first by the variant and then by the type it holds, as in
  // Strand(Strand("x")). None and Null carry no payload and stay bare, and the two must print
  // differently.
  const Case cases[] = {
      {Value::none(), "None"},
      {Value(true), "Bool(true)"},
      {Value(5), "Number(Int(5))"},
      {Value(1.5), "Number(Float(1.5))"},
      {Value::strand("x"), "Strand(Strand(\"x\"))"},
      {Value::table("t"), "Table(Table(\"t\"))"},
      {Value(Array{}), "Array(Array([]))"},
      {Value(Array{Value::null(), Value(1)}), "Array(Array([Null, Number(Int(1))]))"},
      {Value(o), "Object(Object({\"k\": Strand(Strand(\"v\"))}))"},
      {Value(Thing{"t", Id(1)}), "Thing(Thing { tb: \"t\", id: Number(1) })"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_form(c.v), c.text);

  // Printed on its own, a Thing loses the outer variant wrapper it has inside a Value. The id
  // names its own variant, so a string key cannot be confused with a numeric one.
  EXPECT_EQ(debug_form(Thing{"a", Id::string("b")}), "Thing { tb: \"a\", id: String(\"b\") }");
  EXPECT_EQ(debug_form(Permission::none()), "None");
  EXPECT_EQ(debug_form(Permission::specific(Value(false))), "Specific(Bool(false))");
  EXPECT_EQ(debug_form(Base{Base::Kind::Db, ""}), "Db");
}

TEST(RenderDebug, SyntaxVariantsShowTheirDeclaredShape) {
  struct Case {
    const char* text;
    const char* form;
  };
  // Durations print as total seconds: 1h30m is 3600 + 1800 = 5400s. A range after a record key
  // belongs to the id, so t:1..5 is a Thing holding an IdRange, whereas 1>..=5 is a plain Range
  // with its first bound excluded and its last included. The pair (1, 2) turns into a geometry
  // point, which is why its integers print as 1.0 and 2.0.
  const Case cases[] = {
      {"1h30m", "Duration(Duration(5400s))"},
      {"d'2024-01-02T03:04:05.5Z'", "Datetime(Datetime(2024-01-02T03:04:05.500Z))"},
      {"$x", "Param(Param(Ident(\"x\")))"},
      {"a.b[0][WHERE x > 1].*",
       "Idiom(Idiom([Field(Ident(\"a\")), Field(Ident(\"b\")), Index(Int(0)), Where(Expression(Binary { l: "
       "Idiom(Idiom([Field(Ident(\"x\"))])), o: MoreThan, r: Number(Int(1)) })), All]))"},
      {"a->(b WHERE x LIMIT 2 AS y)",
       "Idiom(Idiom([Field(Ident(\"a\")), Graph(Graph { dir: Out, expr: None, what: [Table(Table(\"b\"))], cond: "
       "Some(Cond(Idiom(Idiom([Field(Ident(\"x\"))])))), split: None, group: None, order: None, limit: "
       "Some(Limit(Number(Int(2)))), start: None, alias: Some(Idiom([Field(Ident(\"y\"))])) })]))"},
      {"a.{ b, c: d.e, f.* }",
       "Idiom(Idiom([Field(Ident(\"a\")), Destructure([Field(Ident(\"b\")), Aliased(Ident(\"c\"), "
       "Idiom([Field(Ident(\"d\")), Field(Ident(\"e\"))])), All(Ident(\"f\"))])]))"},
      {"a.{1..3}(.b)",
       "Idiom(Idiom([Field(Ident(\"a\")), Recurse(Range(Some(1), Some(3)), Some(Idiom([Field(Ident(\"b\"))])), "
       "None)]))"},
      {"a.@", "Idiom(Idiom([Field(Ident(\"a\")), RepeatRecurse]))"},
      {"|t:1..5|", "Mock(Range(\"t\", 1, 5))"},
      {"/a/", "Regex(Regex(\"a\"))"},
      {"<option<array<int, 3>>> 1", "Cast(Cast(Option(Array(Int, Some(3))), Number(Int(1))))"},
      {"<'a' | { b: 1 }> 1",
       "Cast(Cast(Either([Literal(String(Strand(\"a\"))), Literal(Object({\"b\": Literal(Number(Int(1)))}))]), "
       "Number(Int(1))))"},
      {"<record<a | b>> 1", "Cast(Cast(Record([Table(\"a\"), Table(\"b\")]), Number(Int(1))))"},
      {"{ 1 }", "Block(Block([Value(Number(Int(1)))]))"},
      {"1>..=5", "Range(Range { beg: Excluded(Number(Int(1))), end: Included(Number(Int(5))) })"},
      {"..", "Range(Range { beg: Unbounded, end: Unbounded })"},
      {"person:1->likes",
       "Edges(Edges { dir: Out, from: Thing { tb: \"person\", id: Number(1) }, what: [Table(Table(\"likes\"))] })"},
      {"t:1..5", "Thing(Thing { tb: \"t\", id: Range(IdRange { beg: Included(Number(1)), end: Excluded(Number(5)) }) })"},
      {"math::PI", "Constant(MathPi)"},
      {"fn::a::b(1)", "Function(Custom(\"a::b\", [Number(Int(1))]))"},
      {"!true", "Expression(Unary { o: Not, v: Bool(true) })"},
      {"ml::m<1.0.0>(1)", "Model(Model { name: \"m\", version: \"1.0.0\", args: [Number(Int(1))] })"},
      {"|$x: int| -> string { $x }",
       "Closure(Closure { args: [(Ident(\"x\"), Int)], returns: Some(String), body: "
       "Block(Block([Value(Param(Param(Ident(\"x\"))))])) })"},
      {"(1, 2)", "Geometry(Point((1.0, 2.0)))"},
      // Statements show their variant around their record.
      {"(SELECT VALUE a FROM b)",
       "Subquery(Select(SelectStatement { expr: Fields([Single { expr: Idiom(Idiom([Field(Ident(\"a\"))])), "
       "alias: None }], true), omit: None, only: false, what: [Table(Table(\"b\"))], with: None, cond: None, "
       "split: None, group: None, order: None, limit: None, start: None, fetch: None, version: None, "
       "timeout: None, parallel: false, explain: None, tempfiles: false }))"},
  };
  for (const Case& c : cases) {
    // Adds the query text to any failure message, since the loop body is the same for all cases.
    SCOPED_TRACE(c.text);
    auto v = syn::value_legacy_strand(c.text);
    // Leaves the test at the first text that fails to parse, because the next line dereferences
    // the result.
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(debug_form(*v), c.form);
  }

  // Fractions are trimmed to the digits needed: 2 s plus 500,000,000 ns prints as 2.5s, while a
  // single nanosecond needs all nine decimals.
  EXPECT_EQ(debug_form(Value(*Duration::from_parts(2, 500'000'000))), "Duration(Duration(2.5s))");
  EXPECT_EQ(debug_form(Value(Duration::from_nanos(1))), "Duration(Duration(0.000000001s))");
  EXPECT_EQ(debug_form(Value::bytes({1, 255})), "Bytes(Bytes([1, 255]))");
  EXPECT_EQ(debug_form(Value(Geometry::make_line({{1, 2}, {3, 4.5}}))), "Geometry(Line([(1.0, 2.0), (3.0, 4.5)]))");
  EXPECT_EQ(debug_form(Value(Refs{{{std::string("t"), std::nullopt}}})), "Refs(Refs([(Some(Table(\"t\")), None)]))");

  Fields f;
  // The closing flag of the printed Fields is false here, but true for the parsed SELECT VALUE
  // case above.
  f.fields = {Field::all(), Field::single(Value(1))};
  std::string fields;
  fmt_debug(fields, f);
  EXPECT_EQ(fields, "Fields([All, Single { expr: Number(Int(1)), alias: None }], false)");
}

// The algorithm and the record's shape stay visible, and only the key is replaced, by a marker
// without quotes.
TEST(RenderDebug, SecretsAreRedacted) {
  // Public keys too: the diagnostic form never looks at the algorithm.
  EXPECT_EQ(debug_form(JwtAccessVerifyKey{Algorithm::Rs256, "PUBLIC"}),
            "JwtAccessVerifyKey { alg: Rs256, key: [REDACTED] }");
  EXPECT_EQ(debug_form(JwtAccessIssue{Algorithm::Hs512, "secret"}), "JwtAccessIssue { alg: Hs512, key: [REDACTED] }");
}

}  // namespace
}  // namespace qlr::engine::sql
