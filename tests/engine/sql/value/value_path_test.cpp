/*
 * Runs the path functions pick, put, cut and inc on small JSON documents and compares the outcome
 * with eq, so number kinds are not told apart here. pick returns what it finds, while the other
 * three change the value they are given, which is why their loops parse a fresh document for each
 * case. Paths come from dotted text through path(), except for the empty path and the condition
 * parts, which are built directly.
 */
#include "engine/sql/value/value_path.h"

#include <gtest/gtest.h>

#include "engine/sql/value/patch_operation.h"
#include "tests/engine/sql/patch_test_util.h"

namespace qlr::engine::sql {
namespace {

using testing::js;

// Field and index parts from "a.b.0"; "*", "^" and "$" stand for All,
// First and Last.
std::vector<Part> path(std::string_view text) {
  std::vector<Part> out;
  for (Part& p : json_path(Value::strand(std::string(text))).parts) {
    // The markers arrive from json_path as ordinary field names and are swapped in place before
    // the part is moved out, so a document in these tests cannot use a field really named "*", "^"
    // or "$".
    if (p.kind == Part::Kind::Field && p.name == "*") p = Part::simple(Part::Kind::All);
    else if (p.kind == Part::Kind::Field && p.name == "^") p = Part::simple(Part::Kind::First);
    else if (p.kind == Part::Kind::Field && p.name == "$") p = Part::simple(Part::Kind::Last);
    out.push_back(std::move(p));
  }
  return out;
}

TEST(ValuePath, Pick) {
  const Value doc = js(R"({"a": [{"b": 1}, {"b": 2}], "e": []})");
  EXPECT_TRUE(pick(doc, path("a.b")).eq(js("[1, 2]")));  // a field part maps over the array
  EXPECT_TRUE(pick(doc, path("a.*.b")).eq(js("[1, 2]")));
  EXPECT_TRUE(pick(doc, path("a.$.b")).eq(Value(2)));
  EXPECT_TRUE(pick(doc, path("a.5")).is_none());
  // A negative index does not count back from the end: it finds nothing, as does one past the end.
  EXPECT_TRUE(pick(doc, path("a.-1")).is_none());
  EXPECT_TRUE(pick(doc, path("e.^")).is_none());
  EXPECT_TRUE(pick(js(R"({"0": 7})"), path("0")).eq(Value(7)));  // index on an object reads its text key
}

// Missing and null steps are turned into objects on the way, but another value is left alone:
// {"a": 5} stays as it is when a.b is put. An index past the end does not grow the array.
TEST(ValuePath, PutCreatesChainsAndSkipsWhatCannotHold) {
  struct Case {
    const char* doc;
    const char* at;
    Value x;
    const char* want;
  } cases[] = {
      {"{}", "a.b.c", Value(1), R"({"a": {"b": {"c": 1}}})"},
      {R"({"a": 5})", "a.b", Value(1), R"({"a": 5})"},
      {R"({"a": null})", "a.b", Value(1), R"({"a": {"b": 1}})"},
      {"[{}, {}]", "x", Value(1), R"([{"x": 1}, {"x": 1}])"},
      {"[1, 2]", "5", Value(0), "[1, 2]"},
      {"[1, 2]", "0", Value(0), "[0, 2]"},
      {R"({"a": 1})", "*", Value(0), R"({"a": 0})"},
  };
  for (const auto& c : cases) {
    Value v = js(c.doc);
    put(v, path(c.at), c.x);
    EXPECT_TRUE(v.eq(js(c.want))) << c.doc << " at " << c.at << " gave " << v.to_sql();
  }
  Value none;
  // An empty path names the value itself, so put replaces the whole of it.
  put(none, {}, Value(3));
  EXPECT_TRUE(none.eq(Value(3)));
  Value obj = js("{}");
  // These functions take no evaluator, so a condition part matches nothing here, even one that is
  // simply true.
  put(obj, std::vector<Part>{Part::where(Value(true))}, Value(1));
  EXPECT_TRUE(obj.eq(js("{}")));
}

TEST(ValuePath, CutKeepsTheOrderOfWhatRemains) {
  struct Case {
    const char* doc;
    const char* at;
    const char* want;
  } cases[] = {
      {R"({"a": {"b": 1, "c": 2}})", "a.b", R"({"a": {"c": 2}})"},
      {R"({"a": 1})", "a.b", R"({"a": 1})"},
      {R"({"t": [1, 2]})", "t.*", R"({"t": []})"},
      {R"({"t": [{"x": 1, "y": 2}, {"x": 3}]})", "t.*.x", R"({"t": [{"y": 2}, {}]})"},
      {"[1, 2]", "-1", "[1, 2]"},
      {"[1, 2]", "1", "[1]"},
      {"[1, 2, 3, 4]", "1", "[1, 3, 4]"},
      {"[1, 2, 3]", "^", "[2, 3]"},
      {"[1, 2, 3]", "$", "[1, 2]"},
      {R"([{"name": 1}, {"name": 2, "x": 3}])", "name", R"([{}, {"x": 3}])"},
  };
  for (const auto& c : cases) {
    Value v = js(c.doc);
    cut(v, path(c.at));
    EXPECT_TRUE(v.eq(js(c.want))) << c.doc << " at " << c.at << " gave " << v.to_sql();
  }
  Value rows = js(R"([{"x": 1}, {"x": 2}])");
  cut(rows, std::vector<Part>{Part::where(Value(true))});
  EXPECT_TRUE(rows.eq(js(R"([{"x": 1}, {"x": 2}])")));
}

// A missing field starts as the number itself, or as a one-element list when the addend is text. A
// list takes the addend at its end, joining [1] and [2, 3] into [1, 2, 3], while null and text
// stay as they are.
TEST(ValuePath, Inc) {
  struct Case {
    const char* doc;
    Value x;
    const char* want;
  } cases[] = {
      {"{}", Value(2), R"({"n": 2})"},
      {R"({"n": 1})", Value(2), R"({"n": 3})"},
      {R"({"n": "x"})", Value(2), R"({"n": "x"})"},
      {R"({"n": [1]})", Value(2), R"({"n": [1, 2]})"},
      {R"({"n": [1]})", js("[2, 3]"), R"({"n": [1, 2, 3]})"},
      {"{}", Value::strand("a"), R"({"n": ["a"]})"},
      {R"({"n": null})", Value(2), R"({"n": null})"},
      // An overflowing sum keeps the stored number instead of wrapping.
      {R"({"n": 9223372036854775807})", Value(1), R"({"n": 9223372036854775807})"},
  };
  for (const auto& c : cases) {
    Value v = js(c.doc);
    inc(v, path("n"), c.x);
    EXPECT_TRUE(v.eq(js(c.want))) << c.doc << " gave " << v.to_sql();
  }
}

}  // namespace
}  // namespace qlr::engine::sql
