// Path operations without evaluation: concrete paths, walks, the paths
// inside a value and MERGE.
#include <gtest/gtest.h>

#include <string>

#include "engine/eval/sync_path.h"
#include "engine/syn/entry.h"
#include "fixture.h"

namespace qlr::engine::eval::test {
namespace {

// Parses a small value, applies one path function to it and compares the printed paths or the
// changed value. No context, transaction or big stack is needed, unlike for the evaluating path
// operations. Lists of paths are joined with " | ", so their order is checked as well.
std::string join(const std::vector<sql::Idiom>& paths) {
  std::string out;
  for (const auto& p : paths) out += (out.empty() ? "" : " | ") + sql::Value(p).to_sql();
  return out;
}

sql::Idiom idiom(const char* t) { return EvalFixture::must(syn::idiom(t)); }

TEST(SyncPath, Each) {
  sql::Value v = EvalFixture::parse("{ a: [{ b: 1 }, { b: 2 }] }");
  EXPECT_EQ(join(each(v, idiom("a[*].b").parts)), "a[0].b | a[1].b");
  // Without [*] the path ends at the array's elements and b is not added.
  EXPECT_EQ(join(each(v, idiom("a.b").parts)), "a[0] | a[1]");
  // A missing field gives no path here, where walk() gives the path with NONE.
  EXPECT_EQ(join(each(v, idiom("x.y").parts)), "");
}

TEST(SyncPath, WalkYieldsNoneThroughMissingFields) {
  sql::Value v = EvalFixture::parse("{ a: [{ b: 1 }, { b: 2 }] }");
  auto w = walk(v, idiom("a[*].b").parts);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].second.to_sql(), "2");
  auto missing = walk(v, idiom("x.y").parts);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(sql::Value(missing[0].first).to_sql(), "x.y");
  EXPECT_EQ(missing[0].second.to_sql(), "NONE");
}

TEST(SyncPath, EveryPath) {
  sql::Value v = EvalFixture::parse("{ a: { b: 1 }, c: [1, 2] }");
  EXPECT_EQ(join(every(v, std::nullopt, false, false)), "a.b | c");
  EXPECT_EQ(join(every(v, std::nullopt, true, false)), "a | a.b | c");
  EXPECT_EQ(join(every(v, std::nullopt, false, true)), "a.b | c | c[0] | c[1]");
  // Descending order; an element's own path is not repeated.
  EXPECT_EQ(join(every_under(v, false, 1, sql::Idiom{})), "a.b | c");
  sql::Value nested = EvalFixture::parse("{ c: [{ x: 1 }, { x: 2 }] }");
  EXPECT_EQ(join(every_under(nested, false, 1, sql::Idiom{})), "c | c[1].x | c[0].x");
}

TEST(SyncPath, Merge) {
  sql::Value doc = EvalFixture::parse("{ a: { x: 1, y: 2 }, b: [1], c: 3 }");
  // Objects merge field by field, so x survives. The array is replaced, not joined; NONE removes
  // c, while NULL is stored as a value.
  ASSERT_TRUE(merge(doc, EvalFixture::parse("{ a: { y: 5 }, b: [2], c: NONE, d: NULL }")));
  EXPECT_EQ(doc.to_sql(), "{ a: { x: 1, y: 5 }, b: [2], d: NULL }");
  auto r = merge(doc, EvalFixture::parse("[1]"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Can not use [1] in a MERGE clause");
}

}  // namespace
}  // namespace qlr::engine::eval::test
