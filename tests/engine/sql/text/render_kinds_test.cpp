// Text forms of kinds, bases, idiom parts, index hints and table views.
#include <gtest/gtest.h>

#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {
namespace {

// Wraps a list of parts in an Idiom, so the cases below can be written as plain part lists.
Idiom idiom(std::vector<Part> parts) {
  Idiom i;
  i.parts = std::move(parts);
  return i;
}

TEST(RenderKinds, KindTexts) {
  // Both a parameter kind and a return kind are set, yet the expected text is just "function": the
  // signature is not printed.
  Kind fn(Kind::Tag::Function);
  fn.inner = {Kind(Kind::Tag::Int)};
  fn.returns = std::make_shared<const Kind>(Kind::Tag::String);
  struct Case {
    Kind kind;
    const char* text;
  };
  // An element kind of any is left out when there is no size, giving "array", but has to appear
  // once a size follows, giving "array<any, 3>". Sets behave the same way. Table names that clash
  // with keywords are quoted with backticks.
  const Case cases[] = {
      {Kind::Tag::Any, "any"},
      {Kind::Tag::Null, "null"},
      {Kind::Tag::Bytes, "bytes"},
      {Kind::Tag::Regex, "regex"},
      {Kind::Tag::Range, "range"},
      {Kind::record({}), "record"},
      {Kind::record({"a", "b"}), "record<a | b>"},
      {Kind::record({"select"}), "record<`select`>"},
      {Kind::geometry({}), "geometry"},
      {Kind::geometry({"point", "polygon"}), "geometry<point | polygon>"},
      {Kind::option(Kind::array(Kind::Tag::String)), "option<array<string>>"},
      {Kind::array(Kind::Tag::Any), "array"},
      {Kind::array(Kind::Tag::Any, 3), "array<any, 3>"},
      {Kind::array(Kind::Tag::Int), "array<int>"},
      {Kind::set(Kind::Tag::Any), "set"},
      {Kind::set(Kind::Tag::Any, 2), "set<any, 2>"},
      {Kind::either({Kind::Tag::Int, Kind::Tag::String}), "int | string"},
      {fn, "function"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind.to_string(), c.text);
}

TEST(RenderKinds, BaseWithAndView) {
  // The extra parentheses are needed because the preprocessor would split the macro arguments at
  // the comma inside the braces.
  EXPECT_EQ((Base{Base::Kind::Root, ""}).to_string(), "ROOT");
  EXPECT_EQ((Base{Base::Kind::Ns, ""}).to_string(), "NAMESPACE");
  EXPECT_EQ((Base{Base::Kind::Db, ""}).to_string(), "DATABASE");
  EXPECT_EQ((Base{Base::Kind::Sc, "users"}).to_string(), "SCOPE users");
  EXPECT_EQ((Base{Base::Kind::Sc, "select"}).to_string(), "SCOPE `select`");

  EXPECT_EQ(With{}.to_string(), "WITH NOINDEX");
  EXPECT_EQ((With{With::Kind::Index, {"a", "b-c"}}).to_string(), "WITH INDEX a, `b-c`");

  // One view is changed step by step, so later texts still contain the condition set earlier.
  View v;
  v.expr.fields = {Field::all()};
  v.what = {"t"};
  EXPECT_EQ(v.to_string(), "AS SELECT * FROM t");
  v.cond = Value(true);
  // An empty group list differs from an unset one: unset prints no clause, empty prints GROUP ALL,
  // and a filled list prints GROUP BY.
  v.group = std::vector<Idiom>{};
  EXPECT_EQ(v.to_string(), "AS SELECT * FROM t WHERE true GROUP ALL");
  v.group = std::vector<Idiom>{idiom({Part::field("a")})};
  EXPECT_EQ(v.to_string(), "AS SELECT * FROM t WHERE true GROUP BY a");
}

TEST(RenderKinds, IdiomParts) {
  struct Case {
    std::vector<Part> parts;
    const char* text;
  };
  // First prints as a[0], in the same bracket form as a numeric index. The bytes E2 80 A6 are the
  // UTF-8 ellipsis used for Flatten. An empty destructuring keeps both inner blanks, and the
  // optional mark follows its field with no dot before it.
  const Case cases[] = {
      {{Part::field("a"), Part::simple(Part::Kind::All)}, "a[*]"},
      {{Part::field("a"), Part::simple(Part::Kind::Flatten)}, "a\xE2\x80\xA6"},
      {{Part::field("a"), Part::simple(Part::Kind::Last)}, "a[$]"},
      {{Part::field("a"), Part::simple(Part::Kind::First)}, "a[0]"},
      {{Part::field("a"), Part::at(Number(2))}, "a[2]"},
      {{Part::field("a"), Part::where(Value(true))}, "a[WHERE true]"},
      {{Part::field("a"), Part::value(Value::strand("k"))}, "a['k']"},
      {{Part::field("a"), Part::field("select")}, "a.`select`"},
      {{Part::field("a"), Part::method("len", {})}, "a.len()"},
      {{Part::field("a"), Part::method("f", {Value(1), Value(2)})}, "a.f(1, 2)"},
      {{Part::field("a"), Part::destructuring({})}, "a.{  }"},
      {{Part::field("a"), Part::simple(Part::Kind::Optional), Part::field("b")}, "a?.b"},
      {{Part::simple(Part::Kind::Doc), Part::field("b")}, "@.b"},
      {{Part::field("a"), Part::simple(Part::Kind::RepeatRecurse)}, "a.@"},
  };
  // Printing goes through Value, so this covers the text of an idiom used as a value.
  for (const Case& c : cases) EXPECT_EQ(Value(idiom(c.parts)).to_sql(), c.text);
}

}  // namespace
}  // namespace qlr::engine::sql
