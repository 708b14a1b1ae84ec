// Entry points over data values: text in, value text or exact error out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {
namespace {

// One row of a table. The leading "!" keeps an error apart from a value whose text happens to read
// the same.
struct Case {
  std::string text;
  std::string expected;  // the value's text, or "!" followed by the first message
};

// Turns any entry point's result into one comparable string; `show` is called only on success. A
// rendered error gives the first of its messages, and an error without a rendered form falls back
// to its own message.
template <class R, class Show>
std::string outcome(const R& r, Show show) {
  if (r) return show(*r);
  const RenderedError* e = rendered_error_of(r.error());
  if (!e) return "!" + r.error().message();
  return "!" + e->errors.front();
}

// The entry points are passed by bare name, so each must stay a single function: with a second
// overload the `auto` parameter could not be deduced. The trace adds the input text to a failure,
// as the comparison alone would show just the two outcomes.
void check(const std::vector<Case>& cases, auto entry, auto show) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(entry(c.text), show), c.expected);
  }
}

auto value_sql = [](const sql::Value& v) { return v.to_sql(); };
auto thing_sql = [](const sql::Thing& t) { return t.to_sql(); };

// Object keys print in sorted order and a repeated key keeps its last value. One trailing comma is
// accepted, but a comma with nothing before it is not. `NONE` is no literal here: it is read as
// the table of a record id, hence the error that asks for `:`.
TEST(JsonEntry, ValuesAndErrors) {
  check({
            {"[1, 2, ]", "[1, 2]"},
            {"[,]", "!Unexpected token `,`, expected an identifier"},
            {"{\"a\": 1, \"a\": 2}", "{ a: 2 }"},
            {"{ b: 1, a: 2, }", "{ a: 2, b: 1 }"},
            {"-1.5e3", "-1500f"},
            {"+7", "7"},
            {"1.5dec", "1.5dec"},
            {"1h30m", "1h30m"},
            {"'x y'", "'x y'"},
            {"\"x y\"", "'x y'"},
            {"true", "true"},
            {"TRUE", "true"},
            {"null", "NULL"},
            {"person:zazaz", "person:zazaz"},
            {"NONE", "!Unexpected end of file, expected :"},
            {"$a", "!Unexpected token `a parameter`, expected an identifier"},
            {"[1 2]", "!Unexpected token `a number` expected delimiter `]`"},
            {"{a 1}", "!Unexpected token `a number`, expected :"},
            {"{a: 1", "!Unexpected token `Eof` expected delimiter `}`"},
            {"1 2", "!Unexpected token `a number`, expected no more tokens"},
            {"", "!Unexpected end of file, expected an identifier"},
        },
        json, value_sql);
}

TEST(JsonEntry, NestingIsBoundedByTheObjectBudget) {
  // Builds n arrays inside one another, so 100 levels are the last to pass and 101 the first to
  // fail.
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto v = json(nested(100));
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(v->is_array());
  EXPECT_EQ(outcome(json(nested(101)), value_sql), "!Exceeded query recursion depth limit");
  EXPECT_EQ(outcome(json("[{\"a\": [1, {}]}, [[]]]"), value_sql), "[{ a: [1, {  }] }, [[]]]");
  // Far past the limit: refused, never a crash.
  EXPECT_FALSE(json(nested(200000)));
  // The braces are never closed, so the refusal must not depend on seeing a complete object.
  EXPECT_FALSE(json(std::string(200000, '{')));
}

// An integer key stays a number while it fits 64 signed bits. One step below the minimum,
// -9223372036854775809, it becomes a string key and prints in backticks. `rand` is a generator
// only with its parentheses and otherwise an ordinary key. This entry takes no ranges, so in
// `person:1..5` the key ends at 1 and `..` is left over.
TEST(ThingEntry, KeysAndErrors) {
  check({
            {"person:100", "person:100"},
            {"person:99999999999999999999", "person:`99999999999999999999`"},
            {"person:-9223372036854775808", "person:-9223372036854775808"},
            {"person:-9223372036854775809", "person:`-9223372036854775809`"},
            {"person:- 5", "person:-5"},
            {"person:+5", "person:5"},
            {"person:+ 5", "!Unexpected whitespace, expected token an integer to continue"},
            {"person:+5.5", "!Unexpected token `.`, expected an integer"},
            {"person:rand()", "person:rand()"},
            {"person:rand", "person:rand"},
            {"person:RAND", "person:RAND"},
            {"person:rand(1)", "!Unexpected token `a number`, expected )"},
            {"person: alpha", "person:alpha"},
            {"person:123abc", "person:123abc"},
            {"person:[1, 'a']", "person:[1, 'a']"},
            {"person:{ b: 1, a: [2] }", "person:{ a: [2], b: 1 }"},
            {"person:u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b'",
             "person:u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b'"},
            {"person:1..5", "!Unexpected token `..`, expected no more tokens"},
            {"person:'a'", "!Unexpected token `a strand`, expected an identifier"},
            {"person", "!Unexpected end of file, expected :"},
        },
        thing, thing_sql);
}

// `>` after the first key leaves that key out of the range, and `=` after `..` takes the last one
// in. Either bound may be missing, and a key without an operator gives a plain record id. Once `>`
// is read the parser is committed to a range, so `person:1>` fails for want of `..`. Unlike the
// plain entry above, this one refuses a blank after the colon.
TEST(ThingEntry, RangesAndErrors) {
  check({
            {"person:1..5", "person:1..5"},
            {"person:1..=5", "person:1..=5"},
            {"person:1>..", "person:1>.."},
            {"person:..", "person:.."},
            {"person:..=9", "person:..=9"},
            {"person:7", "person:7"},
            {"person:1>", "!Unexpected end of file, expected the range operator `..`"},
            {"person: alpha", "!Unexpected whitespace, expected token a record-id key to continue"},
            {"person:$id", "!Unexpected token `$param` expected a record-id key"},
            {"person:)", "!Unexpected token `)`, expected a record-id key"},
        },
        thing_with_range, thing_sql);
}

// The error carries a suggested rewrite built from the table and the parameter in the text. It
// sits in the label of the snippet, so comparing messages alone would miss it.
TEST(ThingEntry, ParamHintNamesTheTable) {
  auto r = thing_with_range("person:$id");
  ASSERT_FALSE(r);
  const RenderedError* e = rendered_error_of(r.error());
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->snippets.size(), 1u);
  EXPECT_EQ(e->snippets[0].label, "Record-id's can be create from a param with `type::thing(\"person\",$id)`");
}

TEST(ThingEntry, KeyObjectDepthIsBounded) {
  // Makes a record id whose key is n nested objects: nested(2) is `t:{a:{a:1}}`. Objects in a key
  // are bounded at 100 levels, just as values are.
  auto nested = [](size_t n) {
    std::string s = "t:";
    for (size_t i = 0; i < n; ++i) s += "{a:";
    s += "1";
    s += std::string(n, '}');
    return s;
  };
  EXPECT_TRUE(thing(nested(100)));
  auto r = thing(nested(101));
  ASSERT_FALSE(r);
  EXPECT_EQ(outcome(r, thing_sql), "!Exceeded query recursion depth limit");
  // Past the limit by far: refused, not a crash.
  EXPECT_FALSE(thing(nested(100000)));
}

// The two entries treat blanks differently. A datetime must fill the whole text, so a space on
// either side is an error, while a duration may have spaces around it and fails only on a further
// token.
TEST(DatetimeDurationEntries, TextsAndErrors) {
  // Wrapping the datetime in a Value makes it print as a literal with its `d'...'` quoting.
  auto dt_sql = [](const sql::Datetime& d) { return sql::Value(d).to_sql(); };
  check({
            {"2024-01-02T03:04:05Z", "d'2024-01-02T03:04:05Z'"},
            {"2024-01-02T03:04:05Z ", "!Trailing characters"},
            {" 2024-01-02T03:04:05Z", "!Trailing characters"},
        },
        datetime, dt_sql);
  EXPECT_FALSE(datetime(""));
  auto du_sql = [](const sql::Duration& d) { return sql::Value(d).to_sql(); };
  check({
            {"1h30m", "1h30m"},
            {" 1h30m ", "1h30m"},
            {"1h30m x", "!Unexpected token `an identifier`, expected no more tokens"},
            {"", "!Unexpected end of file, expected a duration"},
        },
        duration, du_sql);
}

// An object becomes a geometry only if it has exactly the expected keys, in either order, with
// matching contents. `TYPE` in capitals, a string among the coordinates or an extra key leaves it
// a plain object. A number used as a key keeps its spelling, so `1.50` isn't shortened. A string
// that reads as a record id turns into one, but a string that reads as a datetime stays a string.
// Constants are found in any letter case and print in their canonical form.
TEST(ValueEntry, DataValuesAndGeometry) {
  check({
            {"{}", "{  }"},
            {"{ a: 1, }", "{ a: 1 }"},
            {"{ a: 1,, }", "!Unexpected token `,`, expected an object key"},
            {"{ a: 1 b: 2 }", "!Unexpected token `an identifier` expected delimiter `}`"},
            {"{ SELECT: 1, \"a b\": 2, 1.50: 3 }", "{ \"1.50\": 3, SELECT: 1, \"a b\": 2 }"},
            {"{ -1: 1 }", "{ \"-1\": 1 }"},
            {"{ a: 1, -1: 2 }", "!Unexpected token `-`, expected an object key"},
            {"{ $p: 1 }", "!Unexpected token `a parameter`, expected an object key"},
            {"{ type: 'Point', coordinates: [1, 2] }", "(1f, 2f)"},
            {"{ coordinates: [1, 2], type: 'Point' }", "(1f, 2f)"},
            {"{ TYPE: 'Point', coordinates: [1, 2] }", "{ TYPE: 'Point', coordinates: [1, 2] }"},
            {"{ type: 'Point', coordinates: [1, 'a'] }", "{ coordinates: [1, 'a'], type: 'Point' }"},
            {"{ type: 'Point', coordinates: [1, 2], x: 1 }", "{ coordinates: [1, 2], type: 'Point', x: 1 }"},
            {"{ type: 'Point', coordinates: [1, 2] x }", "!Unexpected token, expected delimiter `}`"},
            {"{ type: 'GeometryCollection', geometries: [{ type: 'Point', coordinates: [1, 2] }] }",
             "{ type: 'GeometryCollection', geometries: [(1f, 2f)] }"},
            {"person:1..3", "person:1..3"},
            {"[d'2024-01-02T03:04:05Z', u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b', NONE]",
             "[d'2024-01-02T03:04:05Z', u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b', NONE]"},
            {"'person:1'", "person:1"},
            {"'2024-01-02T03:04:05Z'", "'2024-01-02T03:04:05Z'"},
            {"'just text'", "'just text'"},
            {"[math::PI, MATH::pi, time::EPOCH, duration::max]",
             "[math::PI, math::PI, time::EPOCH, duration::MAX]"},
            {"math::pie", "!Invalid function/constant path, did you maybe mean `math::PI`"},
        },
        value_legacy_strand, value_sql);
}

// With separate budgets this text would pass: 101 levels are 51 arrays and 50 objects, each below
// 100. Its failure shows that both kinds draw on the same count.
TEST(ValueEntry, ArrayAndObjectDepthShareOneBudget) {
  auto nested = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i % 2 ? "{a:" : "[");
    s += "1";
    // Walks the levels backwards so that every closer matches its opener: nested(2) is `[{a:1}]`.
    // The test before the decrement ends the loop at 0, where an unsigned index would otherwise
    // wrap.
    for (size_t i = n; i-- > 0;) s += (i % 2 ? "}" : "]");
    return s;
  };
  EXPECT_TRUE(value_legacy_strand(nested(100)));
  EXPECT_EQ(outcome(value_legacy_strand(nested(101)), value_sql),
            "!Exceeded query recursion depth limit");
  EXPECT_FALSE(value_legacy_strand(nested(50000)));
}

// `option` and `any` are accepted only where they stand alone or inside a container, not as a
// member of a union or directly within `option`. So `int | any` fails at the second member,
// whereas `any | int` ends after `any` and fails because `|` is left over. Commas between the
// members of array and object kinds are optional on input and are printed in either case.
TEST(KindEntry, KindsAndErrors) {
  auto kind_text = [](const sql::Kind& k) { return k.to_string(); };
  check({
            {"int", "int"},
            {"INT", "int"},
            {"int | string | null", "int | string | null"},
            {"int|string", "int | string"},
            {"option<int | string>", "option<int | string>"},
            {"option<option<int>>", "!Unexpected token `OPTION`, expected a kind name"},
            {"option<any>", "!Unexpected token `ANY`, expected a kind name"},
            {"int | any", "!Unexpected token `ANY`, expected a kind name"},
            {"array", "array"},
            {"array<int, 3>", "array<int, 3>"},
            {"set<array<float>, 10>", "set<array<float>, 10>"},
            {"array<option<int>>", "array<option<int>>"},
            {"array<int 3>", "!Unexpected token `a number` expected delimiter `>`"},
            {"record", "record"},
            {"record<person | company>", "record<person | company>"},
            {"geometry<Point | POLYGON>", "geometry<point | polygon>"},
            {"geometry<circle>", "!Unexpected token `an identifier`, expected a geometry kind name"},
            {"\"a\" | \"b\"", "'a' | 'b'"},
            {"[int, string]", "[int, string]"},
            {"[int string,]", "[int, string]"},
            {"{ a: int b: string }", "{ a: int, b: string }"},
            {"{ a int }", "!Unexpected token `INT`, expected :"},
            {"references", "!Experimental capability `record_references` is not enabled"},
            {"option", "!Unexpected end of file, expected <"},
            {"(", "!Unexpected token `(`, expected a kind name"},
            {"", "!Unexpected end of file, expected a kind name"},
            {"any | int", "!Unexpected token `|`, expected no more tokens"},
        },
        kind, kind_text);
}

TEST(KindEntry, LiteralKindsAndDepth) {
  auto r = kind("true | -1 | 1.5 | 10s");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->tag, sql::Kind::Tag::Either);
  std::vector<sql::Literal::Tag> tags;
  // Reads the literal of each member, so all four alternatives must be literal kinds. The signed
  // integer and the fraction share the Number tag.
  for (const auto& k : r->inner) tags.push_back(k.literal->tag);
  EXPECT_EQ(tags, (std::vector<sql::Literal::Tag>{sql::Literal::Tag::Bool, sql::Literal::Tag::Number,
                                                  sql::Literal::Tag::Number,
                                                  sql::Literal::Tag::Duration}));
  // Each nested member takes one unit of the object budget (100).
  auto nested = [](int arrays) {
    std::string s;
    for (int i = 0; i < arrays; ++i) s += "array<";
    return s + "int" + std::string(arrays, '>');
  };
  // 99 arrays and the innermost `int` make 100 units, the last total to pass.
  EXPECT_TRUE(kind(nested(99)));
  EXPECT_EQ(outcome(kind(nested(100)), [](const sql::Kind& k) { return k.to_string(); }),
            "!Exceeded query recursion depth limit");
  EXPECT_FALSE(kind(nested(100000)));
}

TEST(StatementEntries, QueriesAndBlocks) {
  auto q = parse("RETURN 1; RETURN 2");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->statements.size(), 2u);
  auto b = block("{ 1; 2 }");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->entries.size(), 2u);
  // Both texts must fail for error() to have something to return: the first has a `)` after a
  // complete statement, the second lacks the opening brace of a block.
  EXPECT_TRUE(parse("RETURN 1 )").error().is(ErrorCode::InvalidQuery));
  EXPECT_TRUE(block("1").error().is(ErrorCode::InvalidQuery));
}

}  // namespace
}  // namespace qlr::engine::syn
