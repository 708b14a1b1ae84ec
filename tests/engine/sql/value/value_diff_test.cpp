#include <gtest/gtest.h>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/patch.h"
#include "engine/sql/value/patch_operation.h"
#include "tests/engine/sql/patch_test_util.h"

namespace qlr::engine::sql {
namespace {

using testing::js;

Value ops_value(const Value& a, const Value& b, Idiom at = {}) { return Operation::list_to_value(a.diff(b, at)); }

TEST(ValueDiff, Operations) {
  struct Case {
    const char* old_json;
    const char* new_json;
    const char* want;
  };
  const Case cases[] = {
      {"7", "7", "[]"},
      // An equal number of another kind is replaced: applying the
      // operations gives the new value as it is, kind included.
      {"1", "1.0", R"([{"op":"replace","path":"/","value":1.0}])"},
      {"[0.0]", "[-0.0]", R"([{"op":"replace","path":"/0","value":-0.0}])"},
      {R"({"a":[1,{"b":"x"}],"c":{"d":null}})", R"({"a":[1,{"b":"x"}],"c":{"d":null}})", "[]"},
      {R"({"a":1,"b":2})", R"({"b":3,"c":4})",
       R"([{"op":"remove","path":"/a"},{"op":"replace","path":"/b","value":3},{"op":"add","path":"/c","value":4}])"},
      // Removals run from the highest position down, so that each leaves the
      // later ones in place when applied in order.
      {"[1,2,3,4]", "[1]", R"([{"op":"remove","path":"/3"},{"op":"remove","path":"/2"},{"op":"remove","path":"/1"}])"},
      {"[1]", "[1,2,3]", R"([{"op":"add","path":"/1","value":2},{"op":"add","path":"/2","value":3}])"},
      {R"("abc")", R"("abd")", R"([{"op":"change","path":"/","value":"@@ -1,3 +1,3 @@\n ab\n-c\n+d\n"}])"},
      {R"("abc")", "5", R"([{"op":"replace","path":"/","value":5}])"},
      {R"({"a":[1,2]})", R"({"a":{"0":1}})", R"([{"op":"replace","path":"/a","value":{"0":1}}])"},
      // Names that the query text would quote go into paths as they are.
      {R"({"value":1,"first name":2,"pr\u00e9nom":3,"9":4})", R"({"value":5,"first name":6,"pr\u00e9nom":7,"9":8})",
       R"([{"op":"replace","path":"/9","value":8},{"op":"replace","path":"/first name","value":6},)"
       R"({"op":"replace","path":"/pr\u00e9nom","value":7},{"op":"replace","path":"/value","value":5}])"},
      {R"({"a":{"b":[1,{"c":"x"}]}})", R"({"a":{"b":[1,{"c":"y"}]}})",
       R"([{"op":"change","path":"/a/b/1/c","value":"@@ -1 +1 @@\n-x\n+y\n"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_json) + " -> " + c.new_json);
    const Value got = ops_value(js(c.old_json), js(c.new_json));
    EXPECT_TRUE(got.identical(js(c.want))) << got.to_sql();
  }
}

TEST(ValueDiff, NoneAndPathsUnderAStart) {
  EXPECT_TRUE(ops_value(Value(), Value(Object())).eq(js(R"([{"op":"replace","path":"/","value":{}}])")));
  EXPECT_TRUE(ops_value(Value(), Value()).eq(js("[]")));
  Idiom start;
  start.parts.push_back(Part::field("doc"));
  start.parts.push_back(Part::at(Number(2L)));
  EXPECT_TRUE(ops_value(js(R"({"a":1})"), js(R"({"a":2})"), start)
                  .eq(js(R"([{"op":"replace","path":"/doc/2/a","value":2}])")));
}

// Applying the operations in order must give the new value.
TEST(ValueDiff, PatchRoundTrip) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1,2,3,4]", "[1]"},
      {R"([[1,2,3],[4,5,6,7]])", R"([[1],[4]])"},
      {R"({"tags":["a","b","c"],"n":1,"t":"hello world"})", R"({"tags":["a"],"t":"hello there world","x":[1,2]})"},
      {R"({"a":null})", R"({"a":{"b":1}})"},
      {R"({"value":[1,2],"type":{"x y":1}})", R"({"value":[1],"type":{"x y":2,"select":3}})"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(std::string(a) + " -> " + b);
    Value v = js(a);
    ASSERT_TRUE(patch(v, ops_value(js(a), js(b))));
    EXPECT_TRUE(v.eq(js(b))) << v.to_sql();
  }
}

}  // namespace
}  // namespace qlr::engine::sql
