/*
 * Checks how a patch operation is read from an object and how path text becomes an Idiom. Paths
 * are compared as SQL text, so whether a step was read as a field or an index shows in the
 * expected string.
 */
#include "engine/sql/value/patch_operation.h"
#include "tests/engine/sql/value/value_builders.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

using test_values::str;

Object object_of(std::initializer_list<std::pair<std::string, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert(k, v);
  return o;
}
std::string path_text(const Idiom& i) { return Value(i).to_sql(); }

TEST(PatchOperation, ReadsOperationsAndRefusesBadOnes) {
  auto rm = Operation::from_object(object_of({{"op", str("remove")}, {"path", str("/a/0")}}));
  ASSERT_TRUE(rm);
  EXPECT_EQ(rm->kind, Operation::Kind::Remove);
  EXPECT_EQ(path_text(rm->path), "a[0]");

  // A key the operation does not need, here 'value' on a move, does not make the read fail.
  auto mv = Operation::from_object(object_of({{"op", str("move")}, {"path", str("/b")}, {"from", str("/a")}, {"value", 3}}));
  ASSERT_TRUE(mv);
  EXPECT_EQ(mv->kind, Operation::Kind::Move);
  EXPECT_EQ(path_text(mv->from), "a");

  // The rows also fix the order of the checks: {"op": "nope"} reports the missing path, not the
  // unknown op.
  struct Case {
    Object o;
    const char* message;
  } cases[] = {
      {object_of({{"op", str("add")}, {"path", str("/a")}}), "'value' key missing"},
      {object_of({{"path", str("/a")}}), "'op' key missing"},
      {object_of({{"op", str("nope")}}), "'path' key missing"},
      {object_of({{"op", str("ADD")}, {"path", str("/a")}, {"value", 1}}), "unknown op 'ADD'"},
      {object_of({{"op", str("copy")}, {"path", str("/a")}}), "'from' key missing"},
  };
  for (const auto& c : cases) {
    auto r = Operation::from_object(c.o);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), std::string("The JSON Patch contains invalid operations. ") + c.message);
  }
}

TEST(PatchOperation, JsonPointerPaths) {
  // Both leading slashes go, but the empty segment between a and b stays as a field with an empty
  // name.
  EXPECT_EQ(path_text(json_path(str("//a//b"))), "a.``.b");
  EXPECT_EQ(path_text(json_path(str("/a/-1"))), "a[-1]");
}

}  // namespace
}  // namespace qlr::engine::sql
