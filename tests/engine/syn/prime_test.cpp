/*
 * Parses expression texts through the entry points `value_legacy_strand` and `idiom` and checks
 * the resulting trees. Many tests compare the text a tree is written back as, using `sql_of`,
 * which turns a failure into text as well so that good and bad cases fit in one table. Where the
 * written text would not show which tree was built, tests look at value kinds and idiom parts
 * directly. One test drives a `Parser` by hand to see which token is left over.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "engine/syn/parser.h"

namespace qlr::engine::syn {
namespace {

// Gives the written form of the parsed text, or "error: " and the rendered error. The rendering
// can run over several lines with a snippet, so callers that compare messages cut it at the first
// newline. A "?" stands for an error that has no rendering.
std::string sql_of(std::string_view text) {
  auto v = value_legacy_strand(text);
  if (!v) {
    auto* r = rendered_error_of(v.error());
    return "error: " + (r ? r->to_string() : std::string("?"));
  }
  return v->to_sql();
}

TEST(PrimeParser, ValuesRoundTripThroughQueryText) {
  // Each text is already in the written form of its tree.
  const char* cases[] = {
      "$param",
      "a.b.c",
      "a[*]",
      "a[$]",
      "a[0]",
      "a[WHERE b > 1]",
      "a.b(1, 2)",
      "$p.x[1]",
      "count()",
      "string::len('abc')",
      "fn::greet::hello($name)",
      "math::PI",
      "[1, a + 1, $x]",
      "{ a: 1 + 2, b: [x] }",
      "person:tobie",
      "(1 + 2)",
      "a?",
      "/a.b/",
  };
  // Text and expectation are the same string, so a parse failure shows up here as a mismatch that
  // carries the error.
  for (const char* text : cases) EXPECT_EQ(sql_of(text), text);
  // `.*` and `[*]` are the same part.
  EXPECT_EQ(sql_of("a.*.b"), "a[*].b");
}

TEST(PrimeParser, EveryValueContinuesAsAnIdiom) {
  struct Case {
    const char* text;
    const char* out;
  };
  // The outputs differ from the inputs where writing normalises: a float gains its `f`, so
  // "1.5.floor()" becomes "1.5f.floor()", and blanks before an argument list or an arrow
  // disappear.
  const Case cases[] = {
      {"true.is_bool()", "true.is_bool()"},
      {"NONE.is_none()", "NONE.is_none()"},
      {"5->x", "5->x"},
      {"1.5.floor()", "1.5f.floor()"},
      {"1h.hours()", "1h.hours()"},
      {"'abc'.len()", "'abc'.len()"},
      {"d'2024-01-01T00:00:00Z'.year()", "d'2024-01-01T00:00:00Z'.year()"},
      {"u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'[0]", "u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'[0]"},
      {"/a/.x", "/a/.x"},
      {"<future> { 1 }.x", "<future> { 1 }.x"},
      // A touching `(` after the path calls its result; with a blank it
      // is left to the caller.
      {"$a[0](2)", "$a[0](2)"},
      {"$a.b(1)(2)", "$a.b(1)(2)"},
      // A blank before the argument list of a built-in changes nothing.
      {"count ()", "count()"},
      {"string::len ('a')", "string::len('a')"},
      {"person (1)", "error: Invalid function/constant path"},
      {"nosuchfn(1)", "error: Invalid function/constant path"},
      // The arrow must touch the `<` to continue.
      {"a <-b", "a<-b"},
      {"1<-b", "1<-b"},
  };
  for (const auto& c : cases) {
    std::string got = sql_of(c.text);
    // Keeps the message and drops the snippet below it. Successful output is left whole.
    if (got.starts_with("error: ")) got = got.substr(0, got.find('\n'));
    EXPECT_EQ(got, c.out) << c.text;
  }
  // The written text alone would not tell what is being called. The tree must be an anonymous call
  // whose callee is the whole path `$a[0]`, not a method inside that path.
  auto call = value_legacy_strand("$a[0](2)");
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->is(sql::ValueKind::Function));
  EXPECT_EQ(call->as_function().kind, sql::Function::Kind::Anonymous);
  EXPECT_TRUE(call->as_function().callee.is(sql::ValueKind::Idiom));

  // A string that re-reads as a record id stands alone: `.c` is left over.
  ParserSettings legacy_settings;
  legacy_settings.legacy_strands = true;
  // The parser is driven directly because the entry point refuses trailing text, and here the
  // trailing text is what has to be seen.
  Parser legacy("'a:b'.c", legacy_settings);
  auto thing = legacy.parse_expression_fields();
  ASSERT_TRUE(thing);
  EXPECT_TRUE(thing->is_thing());
  EXPECT_TRUE(legacy.peek_token().is(TokenTag::Dot));
}

TEST(PrimeParser, PartsAndCallsBuildTheirTrees) {
  // The brackets are told apart by their content: `?` opens a condition and a literal number is an
  // index. With the leading field and the closing `...` that makes four parts.
  auto idiom = value_legacy_strand("a[? b = 1][2]...");
  ASSERT_TRUE(idiom);
  ASSERT_TRUE(idiom->is(sql::ValueKind::Idiom));
  const auto& parts = idiom->as_idiom().parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].kind, sql::Part::Kind::Field);
  EXPECT_EQ(parts[1].kind, sql::Part::Kind::Where);
  EXPECT_EQ(parts[2].kind, sql::Part::Kind::Index);
  EXPECT_EQ(parts[3].kind, sql::Part::Kind::Flatten);

  // An expression in brackets is neither a plain index nor a condition, so it is kept as a value
  // part to be worked out later.
  auto value_part = value_legacy_strand("a[$i + 1]");
  ASSERT_TRUE(value_part);
  EXPECT_EQ(value_part->as_idiom().parts.at(1).kind, sql::Part::Kind::Value);

  // A blank before the argument list still makes a method call.
  for (const char* text : {"a.len()", "a.len ()"}) {
    auto method = value_legacy_strand(text);
    ASSERT_TRUE(method) << text;
    // Two parts, not three: the name and its argument list are one method part.
    ASSERT_EQ(method->as_idiom().parts.size(), 2u) << text;
    EXPECT_EQ(method->as_idiom().parts[1].kind, sql::Part::Kind::Method) << text;
  }

  // A path that begins with a parameter stores it as a start part, whereas a bare name such as `a`
  // becomes a field part.
  auto start = value_legacy_strand("$p.name");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->as_idiom().parts.at(0).kind, sql::Part::Kind::Start);

  auto custom = value_legacy_strand("fn::a::b(1)");
  ASSERT_TRUE(custom);
  ASSERT_TRUE(custom->is(sql::ValueKind::Function));
  EXPECT_EQ(custom->as_function().kind, sql::Function::Kind::Custom);
  // The `fn::` prefix is expressed by the function's kind and is not part of the stored name.
  EXPECT_EQ(custom->as_function().name, "a::b");
  EXPECT_EQ(custom->as_function().args.size(), 1u);
}

TEST(PrimeParser, BuiltinPaths) {
  struct Case {
    const char* text;
    const char* out;
  };
  // Paths match in any letter case and are written in their listed spelling, so "MATH::pi" gives
  // "math::PI". A near miss such as "math::pie" earns a suggestion, while paths far from a listed
  // one get the bare message. Blanks around `::` break the path even when its words are right.
  const Case cases[] = {
      {"math::PI", "math::PI"},
      {"MATH::pi", "math::PI"},
      {"string::LEN('a')", "string::len('a')"},
      {"math::pie", "error: Invalid function/constant path, did you maybe mean `math::PI`"},
      {"math :: PI", "error: Invalid function/constant path, did you maybe mean `math::PI`"},
      {"qwertyuiop::asdf", "error: Invalid function/constant path"},
      {"abcdefghijklmnopqrstuvwxyzabcd::abcdefghijklmnopqrstuvwxyzab",
       "error: Invalid function/constant path"},
      {"api::invoke('/x')",
       "error: Cannot use the `api::invoke` method, as the experimental define api capability is "
       "not enabled"},
  };
  for (const auto& c : cases) {
    std::string got = sql_of(c.text);
    // Errors: only the first line of the rendering, the message.
    if (got.starts_with("error: ")) got = got.substr(0, got.find('\n'));
    EXPECT_EQ(got, c.out) << c.text;
  }
}

TEST(PrimeParser, ModelCalls) {
  struct Case {
    const char* text;
    const char* out;
  };
  // Blanks are allowed just inside the angle brackets but not within the version, whose three
  // numbers and dots must touch. 4294967296 is one more than 32 unsigned bits can hold. A trailing
  // comma in the arguments is accepted and not written back.
  const Case cases[] = {
      {"ml::a::b<1.2.3>(1, 2)", "ml::a::b<1.2.3>(1,2)"},
      {"ml::m < 1.20.3 >(1,)", "ml::m<1.20.3>(1)"},
      {"ml::m<1. 2.3>(1)", "error: Unexpected whitespace, expected token an integer to continue"},
      {"ml::m<1 .2.3>(1)", "error: Unexpected whitespace, expected token . to continue"},
      {"ml::m<4294967296.0.0>(1)",
       "error: Failed to parse model version: number too large to fit in target type"},
      {"ml::m<1.2.3>", "error: Unexpected end of file, expected ("},
  };
  for (const auto& c : cases) {
    std::string got = sql_of(c.text);
    EXPECT_EQ(got.substr(0, got.find('\n')), c.out) << c.text;
  }
}

TEST(PrimeParser, ParenthesisedForms) {
  struct Case {
    const char* text;
    const char* out;
  };
  // Two plain numbers in parentheses make a point, and its coordinates are written as floats: "(1,
  // 2)" gives "(1f, 2f)". A decimal is refused there. A duration never starts a point, so its
  // comma is reported where the closing parenthesis should be.
  const Case cases[] = {
      {"(1, 2)", "(1f, 2f)"},
      {"(-1.5, 2)", "(-1.5f, 2f)"},
      {"(1.5dec, 2)", "error: Unexpected token, expected a non-decimal, non-NaN, number"},
      {"(1s, 2)", "error: Unexpected token `,` expected delimiter `)`"},
      {"(1 + 2)", "(1 + 2)"},
      {"(sleep 1)",
       "error: Unexpected token `a number` expected `)`"},
      {"(foo 1)", "error: Unexpected token `a number` expected delimiter `)`"},
  };
  for (const auto& c : cases) {
    std::string got = sql_of(c.text);
    EXPECT_EQ(got.substr(0, got.find('\n')), c.out) << c.text;
  }
  auto point = value_legacy_strand("(1, 2)");
  ASSERT_TRUE(point);
  // The kind is checked as well, since the written pair does not name the type of value behind it.
  EXPECT_TRUE(point->is(sql::ValueKind::Geometry));
}

TEST(PrimeParser, InlineAndScriptCalls) {
  // Calls nest from the left: the outer call holds the argument 2, and its callee is the inner
  // call of `$f` with 1.
  auto call = value_legacy_strand("$f(1)(2)");
  ASSERT_TRUE(call);
  const auto& outer = call->as_function();
  EXPECT_EQ(outer.kind, sql::Function::Kind::Anonymous);
  ASSERT_EQ(outer.args.size(), 1u);
  EXPECT_EQ(outer.args[0].to_sql(), "2");
  EXPECT_EQ(outer.callee.as_function().callee.to_sql(), "$f");
  // Whitespace before `(` ends the value.
  EXPECT_FALSE(value_legacy_strand("$f (1)"));
  auto none = value_legacy_strand("$f()");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->as_function().args.empty());

  auto script = value_legacy_strand("function($a, $b) { return '}'; }");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->as_function().kind, sql::Function::Kind::Script);
  // The script body is kept as raw text, including the blanks at both ends. The brace inside the
  // quotes must not end it, so finding the end means following the script's own strings.
  EXPECT_EQ(script->as_function().name, " return '}'; ");
  EXPECT_EQ(script->as_function().args.size(), 2u);
  // The comment is never closed, so the text ends before a closing brace is found and the parse
  // must fail.
  auto unclosed = value_legacy_strand("function() { /* ");
  ASSERT_FALSE(unclosed);
}

TEST(PrimeParser, GraphSteps) {
  // These cover the three directions, alone and in chains, with bare names, `?` and bracketed
  // forms that carry conditions, limits and aliases.
  const char* round_trips[] = {
      "a->b",
      "->likes",
      "<-?",
      "a<-b<->c",
      "<->(likes, follows WHERE since > $t)",
      "->(? LIMIT 5 START 2 AS recent)",
      "person:1->likes->person.name",
      "$p<-likes[WHERE x = 1]",
  };
  for (const char* text : round_trips) EXPECT_EQ(sql_of(text), text);

  auto in = value_legacy_strand("a<-b");
  ASSERT_TRUE(in);
  const auto& step = in->as_idiom().parts.at(1);
  ASSERT_EQ(step.kind, sql::Part::Kind::Graph);
  // The arrow points at the left side, so the step is incoming.
  EXPECT_EQ(step.graph->dir, sql::Dir::In);
  // With a space after `<` it is a comparison with a negated operand.
  auto cmp = value_legacy_strand("$p < -b");
  ASSERT_TRUE(cmp);
  EXPECT_TRUE(cmp->is(sql::ValueKind::Expression));

  // A record id with a bare step is an edge lookup; with a condition it
  // stays a path.
  auto edges = value_legacy_strand("person:1->likes");
  ASSERT_TRUE(edges);
  EXPECT_TRUE(edges->is(sql::ValueKind::Edges));
  auto chained = value_legacy_strand("person:1->likes->post");
  ASSERT_TRUE(chained);
  // The record id and its first bare step fold into one edge lookup, which becomes the start of
  // the path; `->post` follows as a further part.
  EXPECT_TRUE(chained->as_idiom().parts.at(0).values.at(0).is(sql::ValueKind::Edges));
  auto filtered = value_legacy_strand("person:1->(likes WHERE x)");
  ASSERT_TRUE(filtered);
  // The condition prevents that folding, so the start part holds the plain record id.
  EXPECT_TRUE(filtered->as_idiom().parts.at(0).values.at(0).is_thing());

  std::string flat = sql_of("a.b..c");
  EXPECT_EQ(flat.substr(0, flat.find('\n')), "error: Unexpected token `..` expected and idiom");
  // The hint is in the rendering below the message line, so the whole text is searched.
  EXPECT_NE(flat.find("Did you maybe intent to use the flatten operator `...`"), std::string::npos);

  std::string err = sql_of("->[1]");
  EXPECT_EQ(err.substr(0, err.find('\n')), "error: Unexpected token `[`, expected `?`, `(` or an identifier");
}

TEST(PrimeParser, EntryPointsParseIdiomsAndRefuseTrailingText) {
  // The three parts are the fields `a` and `b` and the index `[0]`.
  auto i = idiom("a.b[0]");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->parts.size(), 3u);
  auto graph = idiom("<->likes.name");
  ASSERT_TRUE(graph);
  // A path may begin with a graph step, with no field in front; `<->` is stored as one direction,
  // not as two steps.
  EXPECT_EQ(graph->parts.at(0).graph->dir, sql::Dir::Both);
  // The blank splits the arrow into `<` and `-`, and a path cannot begin with either.
  auto spaced = idiom("< -likes");
  ASSERT_FALSE(spaced);
  std::string msg = rendered_error_of(spaced.error())->to_string();
  EXPECT_EQ(msg.substr(0, msg.find('\n')), "Unexpected token `<`, expected either `<-` `<->` or `->`");
  // The entry point must use up its whole text, so a valid path with a second word behind it is
  // refused. The checks below cover a wrong start and texts cut off in the middle.
  EXPECT_FALSE(idiom("a b"));
  EXPECT_FALSE(idiom("1"));
  EXPECT_FALSE(value_legacy_strand("1 +"));
  EXPECT_FALSE(value_legacy_strand("f(1, 2"));
  EXPECT_FALSE(value_legacy_strand("a[1"));
  // Long texts parse on a helper thread; the deepest nesting admitted passes.
  EXPECT_TRUE(value_legacy_strand(std::string(999, '!') + "a"));
  // One more `!` goes over the nesting limit, and the result is an ordinary error value.
  EXPECT_FALSE(value_legacy_strand(std::string(1000, '!') + "a"));
}

TEST(PrimeParser, StatementFormsInOperandPosition) {
  struct Case {
    const char* text;
    const char* out;
  };
  // Braces around a bare `a` form a block, and a key with a colon makes an object. After `END` the
  // expression goes on, so the `+ 1` is still parsed. A statement used as a value is written in
  // parentheses, whether or not the source had them, and an untyped closure parameter is written
  // as `any`.
  const Case cases[] = {
      {"IF a { b }", "IF a { b }"},
      {"IF a THEN 1 ELSE 2 END + 1", "IF a THEN 1 ELSE 2 END + 1"},
      {"<future> { 1 }", "<future> { 1 }"},
      {"|$a| -> int { $a }", "|$a: any| -> int { $a }"},
      {"(RETURN 1)", "(RETURN 1)"},
      {"RETURN 1", "(RETURN 1)"},
      {"{ a }", "{ a }"},
      {"{ a: 1 }", "{ a: 1 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_of(c.text), c.out) << c.text;
}

TEST(PrimeParser, GraphProjectionsAndRangesAreValues) {
  // A subquery and a range of record ids as step targets must parse as plain values and be written
  // back unchanged.
  for (const char* text : {"->(SELECT * FROM likes)", "->likes:1..3"}) {
    auto v = value_legacy_strand(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->to_sql(), text);
  }
}

TEST(PrimeParser, ClosuresAndMocks) {
  struct Case {
    const char* text;
    const char* out;
  };
  // After the opening bar, a parameter starts a closure and a name starts a mock. `||` is an empty
  // parameter list here. A mock range keeps its bounds in the order given, even for 5..1.
  const Case cases[] = {
      {"|| 1", "|| 1"},
      {"|$a| $a * 2", "|$a: any| $a * 2"},
      {"|$a,| $a", "|$a: any| $a"},
      // A choice is bracketed so that its bars do not close the list; only
      // the top-level choice, and reserved names are backticked.
      {"|$a: int, $b: <string | number>| $a", "|$a: int, $b: <string | number>| $a"},
      {"|$b: option<int | string>, $c: array<int | string>| 1",
       "|$b: option<int | string>, $c: array<int | string>| 1"},
      {"|$select: int| -> bool { true }", "|$`select`: int| -> bool { true }"},
      {"|person:10|", "|person:10|"},
      {"|person:1..5|", "|person:1..5|"},
      {"|person:5..1|", "|person:5..1|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sql_of(c.text), c.out) << c.text;
    // The written form can differ from the input, so it is parsed again and must come out
    // unchanged. This is what the brackets and backticks are needed for: without them a bar or a
    // reserved name could be read differently.
    EXPECT_EQ(sql_of(c.out), c.out) << "read back";
  }

  // In `|$a: int | string| ...` the second bar closes the list.
  auto split = value_legacy_strand("|$a: int | string");
  ASSERT_TRUE(split);
  // One parameter of type `int` remains, and the word `string` becomes the body, a one-field path.
  EXPECT_EQ(split->as_closure().args.size(), 1u);
  EXPECT_TRUE(split->as_closure().body.is(sql::ValueKind::Idiom));

  // A closure with a return type must have a block as its body, so the bare `$a` is refused after
  // `-> int`. Mock counts take no sign, and the colon after the table name is required.
  const Case errors[] = {
      {"|$a $b| 1", "error: Unexpected token `a parameter` expected delimiter `|`"},
      {"|$a| -> int $a", "error: Unexpected token `a parameter`, expected {"},
      {"|person:-1|", "error: Unexpected token `-`"},
      {"|person 5|", "error: Unexpected token `a number`, expected :"},
      {"|person:5", "error: Unexpected token `Eof` expected delimiter `|`"},
  };
  for (const auto& c : errors) {
    std::string got = sql_of(c.text);
    got = got.substr(0, got.find('\n'));
    EXPECT_EQ(got, c.out) << c.text;
  }
}

TEST(PrimeParser, DocumentReferenceStartsAnIdiom) {
  struct Case {
    const char* text;
    const char* out;
  };
  // The sign alone is not a value: "@" must be followed by a part. Both spellings of a field are
  // written with a dot, and `.*` is written as `[*]`.
  const Case cases[] = {
      {"@.name", "@.name"},
      // One part is read straight after the `@`, as after a dot.
      {"@name", "@.name"},
      {"@.*", "@[*]"},
      {"@[0].a", "@[0].a"},
      {"p:1.{ a: @.a }", "p:1.{ a: @.a }"},
      {"@", "error: Unexpected end of file, expected an identifier"},
  };
  for (const auto& c : cases) {
    std::string got = sql_of(c.text);
    if (got.starts_with("error: ")) got = got.substr(0, got.find('\n'));
    EXPECT_EQ(got, c.out) << c.text;
  }
  auto doc = value_legacy_strand("@name");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->is(sql::ValueKind::Idiom));
  const auto& parts = doc->as_idiom().parts;
  // "@.name" and "@name" are written alike, so the parts are checked directly: the document comes
  // first and the name follows as an ordinary field, with no extra part for the missing dot.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].kind, sql::Part::Kind::Doc);
  EXPECT_EQ(parts[1].kind, sql::Part::Kind::Field);
  EXPECT_EQ(parts[1].name, "name");
}

TEST(PrimeParser, TokensThatStartNoOperandExpectAnExpression) {
  // The same wording is expected at the start of the text, after an operator, inside an array and
  // inside an object shaped like a geometry. At the end of the text the message names the end of
  // file in place of a token.
  const std::pair<const char*, const char*> cases[] = {
      {")", "Unexpected token `)`, expected an expression"},
      {",", "Unexpected token `,`, expected an expression"},
      {"]", "Unexpected token `]`, expected an expression"},
      {"*", "Unexpected token `*`, expected an expression"},
      {"1 + ;", "Unexpected token `;`, expected an expression"},
      {"", "Unexpected end of file, expected an expression"},
      {"[1, ", "Unexpected end of file, expected an expression"},
      {"{ type: 'Point', coordinates: ) }", "Unexpected token `)`, expected an expression"},
  };
  for (const auto& [text, message] : cases) {
    std::string got = sql_of(text);
    EXPECT_EQ(got.substr(0, got.find('\n')), std::string("error: ") + message) << text;
  }
}

TEST(PrimeParser, GeometryShapedObjectsTakeExpressions) {
  // Only literal numbers make a geometry; anything else leaves the object.
  const std::pair<const char*, const char*> cases[] = {
      {"{ type: 'Point', coordinates: $x }", "{ coordinates: $x, type: 'Point' }"},
      {"{ coordinates: $x, type: 'Point' }", "{ coordinates: $x, type: 'Point' }"},
      {"{ type: 'GeometryCollection', geometries: $g }", "{ geometries: $g, type: 'GeometryCollection' }"},
      {"{ type: 'Point', coordinates: [1, 2] }", "(1f, 2f)"},
  };
  // An object is written with `coordinates` before `type` whichever came first in the source, so
  // the first two cases share their output. With the literal pair [1, 2] the object turns into a
  // point and is written as "(1f, 2f)".
  for (const auto& [text, out] : cases) EXPECT_EQ(sql_of(text), out) << text;
}

TEST(PrimeParser, LegacyStrandsStillBecomeRecordIds) {
  auto v = value_legacy_strand("'person:tobie'");
  ASSERT_TRUE(v);
  // The strand has the shape of a record id, table and key around a colon, so this entry point
  // yields the id instead of a string.
  EXPECT_TRUE(v->is_thing());
  auto inside = value_legacy_strand("['person:tobie']");
  ASSERT_TRUE(inside);
  // The conversion also has to reach strands nested in an array, not just one that forms the whole
  // text.
  EXPECT_TRUE(inside->as_array().at(0).is_thing());
}

}  // namespace
}  // namespace qlr::engine::syn
