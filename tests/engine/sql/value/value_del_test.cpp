/*
 * Deletes what a path names from a small JSON document and compares the SQL text of what is left,
 * or the text of the error. Each case goes through deleted(), which parses its own copy of the
 * document, lets del change it in place with the evaluator from fields_eval(), and prints the
 * result. Paths come from dotted text, from a condition followed by further parts, or from parts
 * built by hand for computed and destructuring steps.
 */
#include "engine/sql/value/value_del.h"

#include <gtest/gtest.h>

#include "engine/sql/value/patch_operation.h"
#include "tests/engine/sql/patch_test_util.h"

namespace qlr::engine::sql {
namespace {

using testing::js;

// A stand-in evaluator: a condition is a field name that must hold a truthy
// value in the element; a computed part evaluates to itself; the condition
// "boom" fails.
DelEvaluator fields_eval() {
  DelEvaluator e;
  e.compute = [](const Value& x) -> Result<Value, EngineError> { return x; };
  e.holds = [](const Value& cond, const Value& el) -> Result<bool, EngineError> {
    if (cond.as_text() == "boom") return fail(EngineError::make(ErrorCode::InvalidPatch, std::string("boom")));
    if (!el.is_object()) return false;
    const Value* f = el.as_object().get(cond.as_text());
    // A missing field gives a null pointer and counts as not holding, the same as a falsy one.
    return f && f->is_truthy();
  };
  return e;
}

std::vector<Part> fields(std::string_view text) { return json_path(Value::strand(std::string(text))).parts; }

std::vector<Part> where(const char* cond, std::vector<Part> rest = {}) {
  std::vector<Part> p{Part::where(Value::strand(cond))};
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

std::string deleted(const char* doc, const std::vector<Part>& path) {
  Value v = js(doc);
  auto r = del(v, path, fields_eval());
  if (!r) return "error: " + r.error().message();
  return v.to_sql();
}

TEST(ValueDel, FilteredDeletionKeepsOrder) {
  const char* doc = R"([{"p": true, "n": 1}, {"p": false, "n": 2}, {"p": true, "n": 3}])";
  EXPECT_EQ(deleted(doc, where("p")), "[{ n: 2, p: false }]");
  // Only the first match goes; the others stay where they were.
  EXPECT_EQ(deleted(doc, where("p", fields("0"))), "[{ n: 2, p: false }, { n: 3, p: true }]");
  // An index after a condition counts among the matches, not in the array. The matches are n 1 and
  // n 3, so index 1 removes n 3, which sits at position 2 of the document.
  EXPECT_EQ(deleted(doc, where("p", fields("1"))), "[{ n: 1, p: true }, { n: 2, p: false }]");
  EXPECT_EQ(deleted(doc, where("p", fields("5"))), "[{ n: 1, p: true }, { n: 2, p: false }, { n: 3, p: true }]");
  EXPECT_EQ(deleted(doc, where("p", fields("1.n"))), "[{ n: 1, p: true }, { n: 2, p: false }, { p: true }]");
  EXPECT_EQ(deleted(doc, where("p", fields("n"))), "[{ p: true }, { n: 2, p: false }, { p: true }]");
  EXPECT_EQ(deleted(doc, where("boom")), "error: The JSON Patch contains invalid operations. boom");
}

// A computed number is cut to a whole index, so 1.9 removes position 1 and [1, 2, 3] becomes [1,
// 3]; -1 removes nothing. On an object an index is read as a text key, which is how "1" removes
// the 5.
TEST(ValueDel, PlainAndComputedParts) {
  struct Case {
    const char* doc;
    std::vector<Part> path;
    const char* want;
  } cases[] = {
      {R"({"a": {"b": 1, "c": 2}})", fields("a.b"), "{ a: { c: 2 } }"},
      {R"({"a": null})", fields("a.b"), "{ a: NULL }"},
      {"[]", fields("0"), "[]"},
      {R"({"1": 5, "x": 0})", fields("1"), "{ x: 0 }"},
      {R"([{"name": 1, "x": 1}, {"name": 2}])", fields("name"), "[{ x: 1 }, {  }]"},
      {"[1, 2, 3]", {Part::value(Value(1.9))}, "[1, 3]"},
      {"[1, 2]", {Part::value(Value(-1))}, "[1, 2]"},
      {R"({"k": 1, "j": 2})", {Part::value(Value::strand("k"))}, "{ j: 2 }"},
      {R"({"a": 1, "b": 2, "c": 3})",
       {Part::destructuring({DestructurePart{DestructurePart::Kind::Field, "a", {}, {}},
                             DestructurePart{DestructurePart::Kind::Field, "b", {}, {}}})},
       "{ c: 3 }"},
      {R"({"a": 1})",
       {Part::destructuring({DestructurePart{DestructurePart::Kind::Aliased, "x", Idiom{fields("a")}, {}}})},
       "error: An aliased destructuring method is not supported here"},
  };
  for (const auto& c : cases) EXPECT_EQ(deleted(c.doc, c.path), c.want) << c.doc;
}

}  // namespace
}  // namespace qlr::engine::sql
