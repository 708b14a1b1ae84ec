/*
 * Runs whole JSON Patch lists against documents, then text patches against plain strings. The
 * tables go through patched, which applies a list in place and returns either the changed value as
 * SQL text or the error message, so both outcomes are compared as strings. The remaining checks
 * call patch directly where the error code, a NONE value or the untouched original matters. Text
 * patches are the payload of the change operation and are also tested on their own.
 */
#include "engine/sql/value/patch.h"

#include <gtest/gtest.h>

#include "engine/sql/text/patch_text.h"
#include "tests/engine/sql/patch_test_util.h"

namespace qlr::engine::sql {
namespace {

using testing::js;

std::string patched(const char* doc, const char* ops) {
  Value v = js(doc);
  // patch edits v itself and reports only success or an error, so the result has to be read from v
  // afterwards.
  auto r = patch(v, js(ops));
  if (!r) return "error: " + r.error().message();
  return v.to_sql();
}

TEST(Patch, AppliesEachKindOfOperation) {
  // What add does depends on what it finds. In an array, index 1 inserts before the old element 1,
  // while 9, -1 and - all append. At an array itself, a single value is appended and an array
  // value is joined on, so [1] with [2, 3] gives [1, 2, 3]. An index step into something that is
  // not an array replaces that thing: /a/0 on { a: { k: 1 } } gives { a: 2 }.
  struct Case {
    const char* doc;
    const char* ops;
    const char* want;
  } cases[] = {
      {R"({"a": 1})", "[]", "{ a: 1 }"},
      {R"({"tags": ["a", "b", "c"]})", R"([{"op": "add", "path": "/tags/1", "value": "x"}])", "{ tags: ['a', 'x', 'b', 'c'] }"},
      {R"({"tags": ["a", "b", "c"]})", R"([{"op": "add", "path": "/tags/9", "value": "x"}])", "{ tags: ['a', 'b', 'c', 'x'] }"},
      {R"({"tags": ["a", "b", "c"]})", R"([{"op": "add", "path": "/tags/-1", "value": "x"}])", "{ tags: ['a', 'b', 'c', 'x'] }"},
      {R"({"tags": ["a", "b", "c"]})", R"([{"op": "add", "path": "/tags/-", "value": "x"}])", "{ tags: ['a', 'b', 'c', 'x'] }"},
      {R"({"a": {"k": 1}})", R"([{"op": "add", "path": "/a/0", "value": 2}])", "{ a: 2 }"},
      {R"({"a": 5})", R"([{"op": "add", "path": "/a/-", "value": 2}])", "{ a: 2 }"},
      {R"({"tags": [1]})", R"([{"op": "add", "path": "/tags", "value": 2}])", "{ tags: [1, 2] }"},
      {R"({"tags": [1]})", R"([{"op": "add", "path": "/tags", "value": [2, 3]}])", "{ tags: [1, 2, 3] }"},
      {R"({"tags": 1})", R"([{"op": "add", "path": "/tags", "value": [2]}])", "{ tags: [2] }"},
      {R"({"a": 1, "b": 2})", R"([{"op": "remove", "path": "/a"}])", "{ b: 2 }"},
      {R"({"a": 1})", R"([{"op": "replace", "path": "a", "value": 3}])", "{ a: 3 }"},
      {R"({"a": 1})", R"([{"op": "move", "path": "/b", "from": "/a"}])", "{ b: 1 }"},
      {R"({"a": 1})", R"([{"op": "copy", "path": "/b", "from": "/a"}])", "{ a: 1, b: 1 }"},
      {R"({"a": 1})", R"([{"op": "move", "path": "a", "from": "/a"}])", "{ a: 1 }"},
      {R"({"a": [1]})", R"([{"op": "test", "path": "/x", "value": null}])", "error: Given test operation failed for JSON Patch. Expected `NULL`, but got `NONE` instead."},
      // Both spellings of a path reach one place; a leading zero still reads as an index.
      {R"({"a": {"b": 1}})", R"([{"op": "replace", "path": "a.b", "value": 2}, {"op": "test", "path": "/a/b", "value": 2}])", "{ a: { b: 2 } }"},
      {R"({"a": [1, 2]})", R"([{"op": "replace", "path": "/a/01", "value": 9}])", "{ a: [1, 9] }"},
      // Change only acts on a text at a text.
      {R"({"a": 1})", R"([{"op": "change", "path": "/a", "value": "@@ -1 +1 @@\n-1\n+2\n"}])", "{ a: 1 }"},
      {R"({"a": "abc"})", R"([{"op": "change", "path": "/a", "value": 5}])", "{ a: 'abc' }"},
      {R"({"a": "abc"})", R"([{"op": "change", "path": "/a", "value": "@@ -1,3 +1,3 @@\n ab\n-c\n+d\n"}])", "{ a: 'abd' }"},
  };
  for (const auto& c : cases) EXPECT_EQ(patched(c.doc, c.ops), c.want) << c.ops;
  Value none;
  // A default Value has nothing at /a, so testing for 1 fails. This looks at the error code, which
  // callers can tell apart without reading the message.
  EXPECT_TRUE(patch(none, js(R"([{"op": "test", "path": "/a", "value": 1}])")).error().is(ErrorCode::PatchTest));
  // Nothing at the path equals NONE.
  Object absent;
  // The operation is built by hand because JSON can spell null but not NONE, and the two differ:
  // the null row in the table above fails against a missing path.
  absent.insert("op", Value::strand("test"));
  absent.insert("path", Value::strand("/x/y"));
  absent.insert("value", Value());
  Value doc = js(R"({"a": 1})");
  EXPECT_TRUE(patch(doc, Value(Array{Value(absent)})));
}

TEST(Patch, RefusesBadListsAndLeavesTheValueWhole) {
  const std::string pre = "error: The JSON Patch contains invalid operations. ";
  // One bad entry refuses the whole list, even after a valid one: the remove followed by 5 reports
  // the 5. Names of operations are case-sensitive, so "Add" is unknown.
  struct Case {
    const char* ops;
    std::string want;
  } cases[] = {
      {R"({"op": "add"})", pre + "Operations must be an array"},
      {"[1]", pre + "Operation must be an object"},
      {R"([{"op": "remove", "path": "/a"}, 5])", pre + "Operation must be an object"},
      {R"([{"op": "add", "path": "/a"}])", pre + "'value' key missing"},
      {R"([{"op": "Add", "path": "/a", "value": 1}])", pre + "unknown op 'Add'"},
      {R"([{"op": "change", "path": "/a", "value": "@@ bad\n"}])", pre + "MalformedPatch"},
      // Moving a value into its own child would lose it.
      {R"([{"op": "move", "path": "/a/b", "from": "/a"}])", pre + "cannot move a value into itself"},
  };
  // The document holds a text at /a so that the change row reaches the reading of its patch. At a
  // number the change would be passed over without an error, as in the table of the test above.
  for (const auto& c : cases) EXPECT_EQ(patched(R"({"a": "x"})", c.ops), c.want) << c.ops;
  // An empty list is valid and yields no operations; it is not an error.
  EXPECT_TRUE(to_operations(js("[]"))->empty());

  // A test failing after an add discards the add.
  Value v = js(R"({"a": 1})");
  // The add comes first and would succeed, so the failure arises only after part of the list has
  // been carried out. The key b must not show up in v.
  auto r = patch(v, js(R"([{"op": "add", "path": "/b", "value": 2}, {"op": "test", "path": "/a", "value": 3}])"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Given test operation failed for JSON Patch. Expected `3`, but got `1` instead.");
  EXPECT_TRUE(v.eq(js(R"({"a": 1})")));
}

TEST(TextPatch, AppliesHunksWhereTheirTextIs) {
  // In the second row the hunk starts at character 3 of "été x", the second é, and covers é, space
  // and x. Counted in bytes that é would start at 4. A newline inside a hunk line is written %0A,
  // since a real one ends the line.
  struct Case {
    const char* text;
    const char* patch;
    const char* want;
  } cases[] = {
      {"abc", "@@ -1,3 +1,3 @@\n ab\n-c\n+d\n", "abd"},
      // Positions count characters: the hunk after a two-byte letter still lands.
      {"été x", "@@ -3,3 +3,3 @@\n é \n-x\n+y\n", "été y"},
      {"", "@@ -0,0 +1,3 @@\n+abc\n", "abc"},
      {"a\nb", "@@ -1,3 +1,3 @@\n a%0A\n-b\n+c\n", "a\nc"},
      // Text moved since the patch was made: found near the expected place.
      {"zzabc", "@@ -1,3 +1,3 @@\n ab\n-c\n+d\n", "zzabd"},
      // A hunk whose old text is gone is skipped, the rest still applies.
      {"xyz abc", "@@ -1,2 +1,2 @@\n-qq\n+rr\n@@ -5,3 +5,3 @@\n ab\n-c\n+d\n", "xyz abd"},
  };
  for (const auto& c : cases) {
    auto r = apply_text_patch(c.text, c.patch);
    ASSERT_TRUE(r) << c.patch;
    EXPECT_EQ(*r, c.want) << c.patch;
  }
  // A broken percent escape is InvalidInput. A missing @@ header, or a line starting with an
  // unknown sign such as *, is MalformedPatch.
  EXPECT_EQ(apply_text_patch("a", "@@ -1 +1 @@\n-%zz\n").error(), TextPatchFault::InvalidInput);
  EXPECT_EQ(apply_text_patch("a", "-a\n").error(), TextPatchFault::MalformedPatch);
  EXPECT_EQ(apply_text_patch("a", "@@ -1 +1 @@\n*a\n").error(), TextPatchFault::MalformedPatch);
}

}  // namespace
}  // namespace qlr::engine::sql
