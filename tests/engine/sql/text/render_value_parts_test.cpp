// Texts of the value variants with a structure of their own.
#include <gtest/gtest.h>

#include "engine/sql/syntax/cast.h"
#include "engine/sql/value/constant.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/text/render_value.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
namespace {

// The bounds are taken by value and moved in. An unbounded side still needs a value argument; `{}`
// gives a default Value, which the text leaves out: range(Unbounded, {}, Unbounded, {}) renders as
// "..".
Value range(BoundKind bk, Value b, BoundKind ek, Value e) {
  return Value(Range{bk, std::move(b), ek, std::move(e)});
}

// The result is unwrapped at once, so the pattern must be one that from_str accepts. Slashes are
// given raw: "a/b" goes in and the rendered text has the backslash added before the slash.
Value regex(const char* pattern) { return Value(Regex::from_str(pattern).value()); }

// Bytes are written as base64 without padding, so the single byte 0xFF is "/w" and not "/w==". In
// a range the mark sits beside the bound it changes: an included end adds `=` after the dots, an
// excluded start adds `>` before them, and 1>..5 leaves out both ends.
TEST(RenderValueParts, CompactTexts) {
  struct Case {
    Value v;
    const char* text;
  };
  const Case cases[] = {
      {Value::bytes({1, 2, 3}), "encoding::base64::decode(\"AQID\")"},
      {Value::bytes({0xFF}), "encoding::base64::decode(\"/w\")"},
      {Value::bytes({}), "encoding::base64::decode(\"\")"},
      {range(BoundKind::Included, Value(1), BoundKind::Included, Value(5)), "1..=5"},
      {range(BoundKind::Excluded, Value(1), BoundKind::Excluded, Value(5)), "1>..5"},
      {range(BoundKind::Unbounded, {}, BoundKind::Unbounded, {}), ".."},
      {range(BoundKind::Included, Value(1), BoundKind::Unbounded, {}), "1.."},
      {regex("a/b"), "/a\\/b/"},
      {regex("^x+$"), "/^x+$/"},
      // An escape is copied whole: the slash after an escaped backslash is
      // escaped, one escaped already (as an older store kept it) is not.
      {regex(R"(a\\/b)"), R"(/a\\\/b/)"},
      {regex(R"([\\/]+)"), R"(/[\\\/]+/)"},
      {Value(Regex::from_source(R"(a\/b)").value()), R"(/a\/b/)"},
      {Value(Mock{Mock::Kind::Range, "person", 1, 100}), "|person:1..100|"},
      {Value(Mock{Mock::Kind::Count, "select", 3, 0}), "|`select`:3|"},
      {Value::param("a b"), "$`a b`"},
      {Value::param("x"), "$x"},
      {Value(Model{"m", "2", {}}), "ml::m<2>()"},
      {Value(Array{}), "[]"},
      {Value(Cast{Kind(Kind::Tag::Int), Value::strand("5")}), "<int> '5'"},
      {Value(Expression::unary(Operator(Operator::Tag::Not), Value(true))), "!true"},
      {Value(Expression::binary(Value(1), Operator(Operator::Tag::Add), Value(2))), "1 + 2"},
      {Value(Refs{{{std::string("t"), std::nullopt}}}), "[]"},
      {Value(Constant::MathPi), "math::PI"},
      {Value::strand("it's"), "\"it's\""},
      {Value(Thing{"select", Id(1)}), "`select`:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_value_text(c.v, false), c.text);
    // None of these lays out over lines.
    EXPECT_EQ(render_value_text(c.v, true), c.text);
  }
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// The position in the array is the numeric value of the Constant, so the order of the words is
// part of the check: exchanging two enumerators fails here even though both words remain valid.
TEST(RenderValueParts, ConstantWords) {
  const char* words[] = {
      "math::E",       "math::FRAC_1_PI", "math::FRAC_1_SQRT_2", "math::FRAC_2_PI", "math::FRAC_2_SQRT_PI",
      "math::FRAC_PI_2", "math::FRAC_PI_3", "math::FRAC_PI_4",   "math::FRAC_PI_6", "math::FRAC_PI_8",
      "math::INF",     "math::LN_10",     "math::LN_2",          "math::LOG10_2",   "math::LOG10_E",
      "math::LOG2_10", "math::LOG2_E",    "math::NEG_INF",       "math::PI",        "math::SQRT_2",
      "math::TAU",     "time::EPOCH",     "time::MINIMUM",       "time::MAXIMUM",   "duration::MAX",
  };
  // Keeps the loop below inside the array: with a larger kConstantCount, words[i] would read past
  // its end. Adding a constant and raising the count therefore stops the build until its word is
  // listed.
  static_assert(std::size(words) == kConstantCount);
  for (unsigned i = 0; i < kConstantCount; ++i) EXPECT_EQ(constant_text(static_cast<Constant>(i)), words[i]);
}

}  // namespace
}  // namespace qlr::engine::sql

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/order.h"

namespace qlr::engine::sql {
namespace {

Idiom field_path(const char* f) {
  Idiom i;
  i.parts.push_back(Part::field(f));
  return i;
}

// The same step is rendered twice. A fresh Graph points outwards, as `->` shows with no direction
// set, and one table without clauses stands bare. Adding a clause, here GROUP BY, puts subject and
// clause in parentheses.
TEST(RenderValueParts, GraphSteps) {
  Graph one;
  one.what = {GraphSubject::of_table("knows")};
  EXPECT_EQ(one.to_string(), "->knows");
  one.dir = Dir::Both;
  one.group = std::vector<Idiom>{field_path("a")};
  EXPECT_EQ(one.to_string(), "<->(knows GROUP BY a)");
}

TEST(RenderValueParts, Blocks) {
  Block empty;
  Block one;
  one.entries.push_back(Entry(Value(1)));
  // Where a value stands, `{}` reads as an empty object.
  for (bool pretty : {false, true}) EXPECT_EQ(render_value_text(Value(empty), pretty), "{ ; }");
  EXPECT_EQ(render_value_text(Value(one), false), "{ 1 }");
}

Graph step(Dir dir, std::vector<GraphSubject> what) {
  Graph g;
  g.dir = dir;
  g.what = std::move(what);
  return g;
}

TEST(RenderValueParts, GraphStepForms) {
  Ordering desc;
  // With its three flags false the entry renders as `x DESC`.
  desc.list = {Order{field_path("x"), false, false, false}};
  Ordering random;
  random.kind = Ordering::Kind::Random;
  Fields value_x;
  value_x.fields = {Field::single(Value(field_path("x")))};
  value_x.single = true;

  // An empty subject list stands for any table and renders as `?`.
  Graph bare = step(Dir::In, {});
  Graph any_with_clauses = step(Dir::In, {});
  any_with_clauses.cond = Value(true);
  any_with_clauses.alias = field_path("x");
  Graph two = step(Dir::Out, {GraphSubject::of_table("a"), GraphSubject::of_table("b")});
  Graph ordered = step(Dir::Out, {GraphSubject::of_table("a")});
  ordered.order = desc;
  ordered.limit = Value(2);
  Graph ordered_last = step(Dir::Out, {GraphSubject::of_table("a")});
  ordered_last.order = desc;
  Graph shuffled = step(Dir::Out, {GraphSubject::of_table("a")});
  shuffled.order = random;
  shuffled.start = Value(1);
  Graph projected = step(Dir::Both, {GraphSubject::of_table("select")});
  projected.expr = value_x;
  // An empty list differs from an absent one: it renders as GROUP ALL, while a list holding `a`
  // gives GROUP BY a.
  projected.group = std::vector<Idiom>{};

  struct Case {
    const Graph& g;
    const char* text;
  };
  const Case cases[] = {
      {bare, "<-?"},
      // The clauses of a step over any table are kept: "(? ...)" reads back.
      {any_with_clauses, "<-(? WHERE true AS x)"},
      {two, "->(a, b)"},
      // An ORDER BY list ends with its line feed, before the next clause or
      // the closing parenthesis; the random form has none.
      {ordered, "->(a ORDER BY x DESC\n LIMIT 2)"},
      {ordered_last, "->(a ORDER BY x DESC\n)"},
      {shuffled, "->(a ORDER BY RAND() START 1)"},
      {projected, "<->(SELECT VALUE x FROM `select` GROUP ALL)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.g.to_string(), c.text);
}

// The name is split at `::` and its parts are quoted one by one: in select::1x just the part
// starting with a digit gets backquotes. The word `select` needs none here, unlike in a table
// name. Arguments are joined by a comma with no space, and the float -2.5 is written with an `f`
// suffix.
TEST(RenderValueParts, ModelCalls) {
  struct Case {
    Model m;
    const char* text;
  };
  const Case cases[] = {
      {Model{"m", "1.0.0", {Value(1), Value(-2.5)}}, "ml::m<1.0.0>(1,-2.5f)"},
      {Model{"a b::c", "2", {Value::strand("x")}}, "ml::`a b`::c<2>('x')"},
      {Model{"select::1x", "1", {}}, "ml::select::`1x`<1>()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_value_text(Value(c.m), false), c.text);
    EXPECT_EQ(render_value_text(Value(c.m), true), c.text);
  }
}

// The block renderer does not lay a one-value block on one line in pretty
// mode yet.
TEST(RenderValueParts, BlockLayouts) {
  Block one;
  one.entries.push_back(Entry(Value(1)));
  EXPECT_EQ(render_value_text(Value(one), true), "{ 1 }");
  EXPECT_EQ(render_value_text(Value(one), false), "{ 1 }");
  EXPECT_EQ(render_value_text(Value(Block{}), true), "{ ; }");

  // Copies the one-entry block, so `two` already holds 1. With two entries even the plain form
  // breaks lines and ends each entry with a semicolon; the pretty form adds a tab before each
  // entry and an empty line before each entry and the closing brace.
  Block two = one;
  two.entries.push_back(Entry(Value(2)));
  EXPECT_EQ(render_value_text(Value(two), false), "{\n1;\n2;\n}");
  EXPECT_EQ(render_value_text(Value(two), true), "{\n\n\t1;\n\n\t2;\n\n}");
}

}  // namespace
}  // namespace qlr::engine::sql
