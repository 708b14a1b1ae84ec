// Parse, render, parse again: canonical texts come back byte for byte and
// the second parse gives an equal tree.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/text/render_value.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

TEST(RenderRoundTrip, CanonicalValuesKeepTheirText) {
  const char* texts[] = {
      "NONE", "NULL", "true", "false", "0", "-7", "1.5f", "12.5dec", "1h30m", "'text'", "\"it's\"",
      "'tab\\tline\\n'", "[]", "[1, 2, [3]]", "{  }", "{ a: 1, b: [true, NONE] }", "{ \"a b\": 1, \"1x\": 2 }",
      "person:tobie", "person:`1abc`", "person:1abc", "person:100", "person:⟨123⟩", "person:`123`", "t:[1, 'a']",
      "t:{ a: 1 }", "`select`:x", "d'2024-01-02T03:04:05Z'", "u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'",
      // Built-in paths whose segments are keywords stay bare.
      "search::analyze('qn_text_analyzer', $query)", "array::distinct([1, 1])", "count()",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto first = syn::value_legacy_strand(text);
    if (!first) {
      ADD_FAILURE() << "does not parse";
      continue;
    }
    const std::string rendered = render_value_text(*first, false);
    auto second = syn::value_legacy_strand(rendered);
    ASSERT_TRUE(second) << rendered;
    EXPECT_TRUE(first->equal(*second)) << rendered;
    // Pretty text is a layout of the same tree.
    auto pretty = syn::value_legacy_strand(render_value_text(*first, true));
    ASSERT_TRUE(pretty);
    EXPECT_TRUE(first->equal(*pretty));
  }
}

TEST(RenderRoundTrip, ExactCanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{b:1,a:2}", "{ a: 2, b: 1 }"},
      {"[1,2,]", "[1, 2]"},
      {"person:⟨tobie⟩", "person:tobie"},
      {"person:`1abc`", "person:1abc"},
      {"person:⟨123⟩", "person:`123`"},
      {"person:⟨1_000⟩", "person:`1_000`"},
      {"person:⟨_⟩", "person:`_`"},
      {"person:⟨⟩", "person:``"},
      {"{ \"\": 1 }", "{ \"\": 1 }"},
      {"'a\"b'", "'a\"b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = syn::value_legacy_strand(c.in);
    ASSERT_TRUE(v);
    EXPECT_EQ(render_value_text(*v, false), c.out);
  }
}

TEST(RenderRoundTrip, JsonAndRecordIds) {
  for (const char* text : {"{ a: [1, 2.5f], b: 'x' }", "[NULL, true]", "'s'"}) {
    SCOPED_TRACE(text);
    auto v = syn::json(text);
    ASSERT_TRUE(v);
    auto again = syn::json(render_value_text(*v, false));
    ASSERT_TRUE(again);
    EXPECT_TRUE(v->equal(*again));
  }
  for (const char* text : {"a:b", "a:1", "a:[1, 2]", "a:{ k: 'v' }", "a:`x-y`", "`a-b`:c"}) {
    SCOPED_TRACE(text);
    auto t = syn::thing(text);
    ASSERT_TRUE(t);
    const std::string rendered = Value(*t).to_sql();
    auto again = syn::thing(rendered);
    ASSERT_TRUE(again) << rendered;
    EXPECT_TRUE(node_eq(*t, *again)) << rendered;
  }
}

TEST(RenderRoundTrip, GraphStepsModelsAndProjections) {
  struct Case {
    const char* in;
    const char* out;  // the canonical text
  };
  const Case cases[] = {
      {"a->?", "a->?"},
      {"a<-(?)", "a<-?"},
      {"a<-(? WHERE x = 1 AS y)", "a<-(? WHERE x = 1 AS y)"},
      {"a<->(b,c WHERE x LIMIT BY 2 START AT 1)", "a<->(b, c WHERE x LIMIT 2 START 1)"},
      {"a->(b WHERE x = {a:[1,2]} AS y)", "a->(b WHERE x = { a: [1, 2] } AS y)"},
      {"ml::m<1.0.0>(1, [2,3])", "ml::m<1.0.0>(1,[2, 3])"},
      {"ml::`a b`::c<1.2.3>()", "ml::`a b`::c<1.2.3>()"},
      {"ml::select::`1x`<1.2.3>('x')", "ml::select::`1x`<1.2.3>('x')"},
      {"fn::select::`a b`(1)", "fn::select::`a b`(1)"},
      {"(SELECT VALUE a FROM b)", "(SELECT VALUE a FROM b)"},
      {"(SELECT *, a AS b FROM c)", "(SELECT *, a AS b FROM c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto first = syn::value_legacy_strand(c.in);
    if (!first) {
      ADD_FAILURE() << "does not parse: " << first.error().message();
      continue;
    }
    EXPECT_EQ(render_value_text(*first, false), c.out);
    for (bool pretty : {false, true}) {
      const std::string rendered = render_value_text(*first, pretty);
      auto second = syn::value_legacy_strand(rendered);
      ASSERT_TRUE(second) << rendered;
      EXPECT_TRUE(first->equal(*second)) << rendered;
    }
  }
}

// The same pieces inside whole statements, where ORDER BY writes its line
// feed before the statement's ";".
TEST(RenderRoundTrip, QueriesWithGraphStepsModelsAndProjections) {
  const char* texts[] = {
      "SELECT record::id(id) AS id, name FROM workspace ORDER BY id",
      "SELECT VALUE ->likes->? AS x FROM a",
      "SELECT *, a<-(? WHERE x AS y) FROM b",
      "SELECT a, b<->(c, d LIMIT 1) AS e FROM f ORDER BY a DESC; RETURN ml::m<1.0.0>(1, { a: [2] })",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto first = syn::parse(text);
    if (!first) {
      ADD_FAILURE() << "does not parse: " << first.error().message();
      continue;
    }
    for (bool pretty : {false, true}) {
      const std::string rendered = render_value_text(Value(*first), pretty);
      auto second = syn::parse(rendered);
      ASSERT_TRUE(second) << rendered;
      EXPECT_TRUE(Value(*first).equal(Value(*second))) << rendered;
    }
  }
}

// Prefix operators print apart from an operand whose text would join them
// into another token (a comment, a signed number, an arrow), a range whose
// start is an open range keeps the two `..` apart, a range from `@name`
// keeps that form (`@.name..` reads as a path going on) and a number keeps
// apart from a flatten; a pair that lexes apart stays as written. The text
// must read back as the same tree.
// `in` prints as `out`, and that text, compact or pretty, parses back to
// the tree `in` parsed to.
void expect_text_and_tree(const char* in, const char* out) {
  SCOPED_TRACE(in);
  auto first = syn::parse(in);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(render_value_text(Value(*first), false), out);
  for (bool pretty : {false, true}) {
    const std::string rendered = render_value_text(Value(*first), pretty);
    auto second = syn::parse(rendered);
    EXPECT_TRUE(second) << rendered << ": " << second.error().message();
    if (second) EXPECT_TRUE(node_eq(*first, *second)) << rendered;
  }
}

TEST(RenderRoundTrip, PrefixOperatorsAndOpenRangeStartsKeepTheirTokens) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"RETURN - -a", "RETURN - -a;"},
      {"RETURN - - -a", "RETURN - - -a;"},
      {"RETURN - -1", "RETURN - -1;"},
      {"RETURN - 0", "RETURN - 0;"},
      {"RETURN - 0f", "RETURN - 0f;"},
      {"RETURN - 1s", "RETURN - 1s;"},
      {"RETURN + 1s", "RETURN + 1s;"},
      {"RETURN - ->x", "RETURN - ->x;"},
      {"RETURN - -<int> a", "RETURN - -<int> a;"},
      {"RETURN - -a..", "RETURN - -a..;"},
      {"LET $r =-1 ..;- -ab", "LET $r = -1..;\n- -ab;"},
      {"RETURN !!a", "RETURN !!a;"},
      {"RETURN -+a", "RETURN -+a;"},
      {"RETURN +-a", "RETURN +-a;"},
      {"RETURN -<-x", "RETURN -<-x;"},
      {"RETURN -..-1", "RETURN -..-1;"},
      {"RETURN 1.. ..", "RETURN 1.. ..;"},
      {"RETURN t:1 .. ..", "RETURN t:1 .. ..;"},
      {"RETURN .. ..", "RETURN .. ..;"},
      {"RETURN 1.. .. ..", "RETURN 1.. .. ..;"},
      {"RETURN 1.. >..", "RETURN 1.. >..;"},
      {"RETURN - .. ..", "RETURN -.. ..;"},
      {"RETURN <int> .. ..", "RETURN <int> .. ..;"},
      {"RETURN 1..2..", "RETURN 1..2..;"},
      {"RETURN (1..)..", "RETURN (1..)..;"},
      {"RETURN @a..5", "RETURN @a..5;"},
      {"RETURN 1 + @a..5", "RETURN 1 + @a..5;"},
      {"RETURN @a>..5", "RETURN @.a>..5;"},
      {"RETURN 1...", "RETURN 1 …;"},
      {"RETURN 1s...", "RETURN 1s …;"},
      {"RETURN $a...", "RETURN $a…;"},
  };
  for (const Case& c : cases) expect_text_and_tree(c.in, c.out);
}

TEST(RenderRoundTrip, PathPartsCallsAndBlocksKeepTheirTrees) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // A part after an open range of record ids stands apart from it.
      {"RETURN u:1.. .len()", "RETURN u:1.. .len();"},
      {"RETURN s:.. .out", "RETURN s:.. .out;"},
      {"RETURN a:.. .*", "RETURN a:.. [*];"},
      {"RETURN a:.. [0]", "RETURN a:.. [0];"},
      {"RETURN a:.. [2]", "RETURN a:.. [2];"},
      {"RETURN a:.. .{ a, b }", "RETURN a:.. .{ a, b };"},
      {"RETURN a:.. .{..}", "RETURN a:.. .{..};"},
      {"RETURN a:.. .@", "RETURN a:.. .@;"},
      {"RETURN a:.. [WHERE x]", "RETURN a:.. [WHERE x];"},
      {"RETURN t:1.. [0]", "RETURN t:1.. [0];"},
      {"RETURN b->a:.. .x", "RETURN b->a:.. .x;"},
      {"RETURN a:..=5 .len()", "RETURN a:..=5.len();"},
      {"RETURN a:.. ->b", "RETURN a:..->b;"},
      // A negative record key before a flatten.
      {"RETURN a:-1...", "RETURN a:-1 …;"},
      {"RETURN a:1..-1...", "RETURN a:1..-1 …;"},
      {"RETURN a:1...", "RETURN a:1…;"},
      {"RETURN a:-1 .x", "RETURN a:-1.x;"},
      // A record id first in a block that stands where a value does.
      {"RETURN { r'person:ann' }", "RETURN { ; person:ann };"},
      {"RETURN { r'person:ann'.x + 1 }", "RETURN { ; person:ann.x + 1 };"},
      {"RETURN { r'person:ann'; $value }", "RETURN {;\nperson:ann;\n$value;\n};"},
      {"RETURN { person }", "RETURN { person };"},
      {"RETURN <future> { r'person:ann' }", "RETURN <future> { person:ann };"},
      // An optional part after a `?`.
      {"RETURN a->(?)?", "RETURN a->? ?;"},
      {"RETURN a.{..+collect}<->(?)?", "RETURN a.{..+collect}<->? ?;"},
      {"RETURN a.{..}(->(?)?)", "RETURN a.{..}(->? ?);"},
      {"RETURN $a? ?(2)", "RETURN $a? ?(2);"},
      // A closure called: the blank keeps the call off its body's last value.
      {"RETURN |$x| $x (5)", "RETURN |$x: any| $x (5);"},
      {"RETURN |$n| (1) (2)", "RETURN |$n: any| (1) (2);"},
      {"RETURN |$x| <int> $x (5)", "RETURN |$x: any| <int> $x (5);"},
      {"RETURN |$x| $x (1)(2)", "RETURN |$x: any| $x (1)(2);"},
      {"RETURN |$x| -> int { $x }(5)", "RETURN |$x: any| -> int { $x }(5);"},
      {"RETURN $x(5)", "RETURN $x(5);"},
      // `@name` with a call before a range keeps its bare form.
      {"RETURN @a(b)..c", "RETURN @a(b)..c;"},
      {"RETURN 1 + @a(@b)..c", "RETURN 1 + @a(@.b)..c;"},
      {"RETURN @a(b)", "RETURN @.a(b);"},
  };
  for (const Case& c : cases) expect_text_and_tree(c.in, c.out);
}

TEST(RenderRoundTrip, Kinds) {
  for (const char* text : {"any", "int", "option<int>", "array<string, 5>", "set<number>", "record<a | b>",
                           "int | string", "geometry<point | polygon>", "'a' | 1 | true", "{ a: int }",
                           "[int, string]", "function"}) {
    SCOPED_TRACE(text);
    auto k = syn::kind(text);
    if (!k) {
      ADD_FAILURE() << "does not parse";
      continue;
    }
    const std::string rendered = k->to_string();
    auto again = syn::kind(rendered);
    ASSERT_TRUE(again) << rendered;
    EXPECT_TRUE(*k == *again) << rendered;
  }
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// Builds random data trees from the texts and numbers that quoting rules
// care about; a fixed seed keeps failures reproducible. No text looks like a
// record id, datetime or uuid: the legacy reader turns those into such values.
class TreeGen {
 public:
  explicit TreeGen(uint64_t seed) : s_(seed) {}

  Value value(int depth) {
    switch (next(depth > 0 ? 9 : 6)) {
      case 0: return Value::none();
      case 1: return Value(next(2) == 0);
      case 2: return Value(static_cast<long long>(next(2000)) - 1000);
      case 3: return Value(static_cast<double>(next(1000)) / 8.0);
      case 4: return Value::strand(text());
      case 5: return Value(Thing{table(), id(depth)});
      case 6: {
        Array a;
        for (uint64_t i = next(4); i > 0; --i) a.push_back(value(depth - 1));
        return Value(std::move(a));
      }
      case 7: {
        Object o;
        for (uint64_t i = next(4); i > 0; --i) o.insert(text(), value(depth - 1));
        return Value(std::move(o));
      }
      default: return Value(Decimal::from_str(std::to_string(next(10000)) + ".25").value());
    }
  }

 private:
  uint64_t next(uint64_t n) {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    return (s_ >> 33) % n;
  }
  std::string text() {
    static const char* kTexts[] = {"",    "a",   "1abc", "123",    "_",     "NaN",  "Infinity", "a-b",
                                   "select", "é",  "`",    "\\",     "'",     "\"",   "it's \"q\"", "tab\there",
                                   "line\nfeed", "1_000", "x y", "inf", "⟨x⟩"};
    return kTexts[next(std::size(kTexts))];
  }
  std::string table() {
    static const char* kTables[] = {"t", "select", "a-b", "_t", "T1", "é"};
    return kTables[next(std::size(kTables))];
  }
  Id id(int depth) {
    switch (next(depth > 0 ? 4 : 2)) {
      case 0: return Id(static_cast<int64_t>(next(100)));
      case 1: return Id::string(text());
      case 2: return Id(Array{value(0), value(0)});
      default: {
        Object o;
        o.insert(text(), value(0));
        return Id(std::move(o));
      }
    }
  }
  uint64_t s_;
};

TEST(RenderRoundTrip, GeneratedTreesParseBackEqual) {
  TreeGen gen(12);
  for (int i = 0; i < 400; ++i) {
    const Value v = gen.value(3);
    for (bool pretty : {false, true}) {
      const std::string text = render_value_text(v, pretty);
      auto back = syn::value_legacy_strand(text);
      ASSERT_TRUE(back) << text;
      ASSERT_TRUE(v.equal(*back)) << text << "\nrendered again: " << render_value_text(*back, false);
    }
  }
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

std::string query_text(const Query& q, bool pretty, bool readable = false) {
  std::string out;
  SqlWriter w(out, pretty);
  if (readable) w.set_readable();
  node_fmt(q, w);
  return out;
}

// A sub-tree whose text ends open, followed by a token the parser would
// take into it: the printed text leaves the token to its owner, and reads
// back as the same tree in both layouts. A regex whose pattern ends in a
// backslash is written by the export as a cast, which reads back as a cast
// of its pattern: in brackets where a token follows that it would take, and
// printed alike again.
TEST(RenderRoundTrip, TrailingTokensStayWithTheirOwner) {
  struct Case {
    const char* in;
    const char* out;
    bool cast = false;  // printed as the export prints it, the regex as a cast
  };
  const Case cases[] = {
      // ELSE after an IF in its brace form without ELSE.
      {"RETURN IF 1 THEN IF 0 THEN { 1 } END ELSE { 2 } END",
       "RETURN IF 1 THEN IF 0 THEN { 1 } END ELSE { 2 } END;"},
      {"RETURN IF 1 THEN IF 0 { 1 } ELSE IF 2 { 3 } END", "RETURN IF 1 THEN IF 0 { 1 } ELSE IF 2 { 3 } END;"},
      {"RETURN IF 0 THEN 0 ELSE IF 1 THEN IF 0 THEN { 1 } END ELSE 3 END",
       "RETURN IF 0 THEN 0 ELSE IF 1 THEN IF 0 THEN { 1 } END ELSE 3 END;"},
      {"RETURN IF 1 THEN 1 + IF 0 THEN { 1 } END ELSE 2 END", "RETURN IF 1 THEN 1 + IF 0 THEN { 1 } END ELSE 2 END;"},
      {"RETURN IF 1 THEN <int> IF 0 THEN { 1 } END ELSE 2 END",
       "RETURN IF 1 THEN <int> IF 0 THEN { 1 } END ELSE 2 END;"},
      {"RETURN IF 1 THEN |$a| IF $a THEN { 1 } END ELSE 2 END",
       "RETURN IF 1 THEN |$a: any| IF $a THEN { 1 } END ELSE 2 END;"},
      // The last body and an IF inside a block keep the brace form.
      {"RETURN IF 1 THEN 0 ELSE IF 2 THEN IF 0 THEN { 1 } END END",
       "RETURN IF 1 THEN 0 ELSE IF 2 THEN IF 0 { 1 } END;"},
      {"RETURN IF 1 { IF 0 { 1 } } ELSE { 2 }", "RETURN IF 1 { IF 0 { 1 }; } ELSE { 2 };"},
      // A call after a closure: the current record's method in its
      // `@name(...)` form, which takes no call across a blank.
      {"RETURN [|$y| @a() (1)]", "RETURN [|$y: any| @a() (1)];"},
      {"RETURN [|$y| 'x' + @a() (1)]", "RETURN [|$y: any| 'x' + @a() (1)];"},
      {"RETURN [|$y| $y (1), |$y| -> int { $y }(1)]", "RETURN [|$y: any| $y (1), |$y: any| -> int { $y }(1)];"},
      // A path part, `?` and `..` after closures.
      {"RETURN [(|$a| $a).x, (|$a| $a)?, (|$a| $a)..5]",
       "RETURN [(|$a: any| $a).x, (|$a: any| $a)?, (|$a: any| $a)..5];"},
      {"RETURN [|$a| -> int { $a }.x, |$a| -> int { $a }..5]",
       "RETURN [|$a: any| -> int { $a }.x, |$a: any| -> int { $a }..5];"},
      // A path part after a closure whose body ends with an open range is
      // the closure's, across a blank.
      {"RETURN [|$y| 1.. .x, |$y| 1.. [0], |$y| 1 + 2.. ?, |$y| <int> 1.. ->e, |$y| .. .x]",
       "RETURN [|$y: any| 1.. .x, |$y: any| 1.. [0], |$y: any| 1 + 2.. ?, |$y: any| <int> 1.. ->e, |$y: any| .. .x];"},
      {"RETURN || || 1.. .x", "RETURN || || 1.. .x;"},
      // An empty block where a value stands.
      {"RETURN [{ ; }, { ;; }, {}, <future> { { ; } }]", "RETURN [{ ; }, { ; }, {  }, <future> { { ; } }];"},
      // The regex cast under each prefix operator before each range form,
      // before `??` and `?:`, in a closure's body; a path part after it.
      {R"(RETURN !/a\\/..1)", R"(RETURN !(<regex> 'a\\\\')..1;)", true},
      {R"(RETURN [-/a\\/>..1, !!/a\\/..=2, +/\\/>..=3, !/a\\/..])",
       R"(RETURN [-(<regex> 'a\\\\')>..1, !!(<regex> 'a\\\\')..=2, +(<regex> '\\\\')>..=3, !(<regex> 'a\\\\')..];)", true},
      {R"(RETURN [/a\\/ ?? 1, !/a\\/ ?: 1, /a\\/ ?? 1 ?? 2, /a\\/..1])",
       R"(RETURN [(<regex> 'a\\\\') ?? 1, !(<regex> 'a\\\\') ?: 1, (<regex> 'a\\\\') ?? 1 ?? 2, (<regex> 'a\\\\')..1];)", true},
      {R"(RETURN [|$y| !/a\\/..$y, (|| -/a\\/..1)(), /a\\/.x, /a\\/ + 1])",
       R"(RETURN [|$y: any| !(<regex> 'a\\\\')..$y, (|| -(<regex> 'a\\\\')..1)(), (<regex> 'a\\\\').x, <regex> 'a\\\\' + 1];)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto first = syn::parse(c.in);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(query_text(*first, false, c.cast), c.out);
    for (bool pretty : {false, true}) {
      const std::string text = query_text(*first, pretty, c.cast);
      auto again = syn::parse(text);
      if (!again) {
        ADD_FAILURE() << text << ": " << again.error().message();
        continue;
      }
      if (c.cast) EXPECT_EQ(query_text(*again, false, true), c.out) << text;
      else EXPECT_TRUE(node_eq(*first, *again)) << text;
    }
  }
}

// A closure called: the parser makes the call of a closure whose body
// ends in a path or a bare name only from a parenthesised closure, but a
// tree built otherwise is written so that its call stays the closure's.
TEST(RenderRoundTrip, CalledClosuresKeepTheirCall) {
  struct Case {
    const char* closure;
    const char* out;
    bool same_tree;  // false: the parentheses read back as a subquery, printed alike
  };
  const Case cases[] = {
      {"|$y| @a()", "|$y: any| @a() (1)", true},
      {"|$y| $y", "|$y: any| $y (1)", true},
      {"|$y| -> int { $y }", "|$y: any| -> int { $y }(1)", true},
      {"|$y| $y.a", "(|$y: any| $y.a)(1)", false},
      {"|$y| a", "(|$y: any| a)(1)", false},
      {"|$y| 1 + $y.a", "(|$y: any| 1 + $y.a)(1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closure);
    auto closure = syn::value_legacy_strand(c.closure);
    ASSERT_TRUE(closure) << closure.error().message();
    Function call;
    call.kind = Function::Kind::Anonymous;
    call.callee = *closure;
    call.args.push_back(Value(1));
    const Value v(std::move(call));
    EXPECT_EQ(v.to_sql(), c.out);
    auto again = syn::value_legacy_strand(v.to_sql());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(v.equal(*again), c.same_tree);
    EXPECT_EQ(again->to_sql(), c.out);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
