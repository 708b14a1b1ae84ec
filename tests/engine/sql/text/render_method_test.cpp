/*
 * Checks that the lower-case text of each method reads back as the same method whatever its letter
 * case, and that other values give one fixed error.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "engine/sql/text/render_method.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
namespace {

TEST(RenderMethod, TextsReadBackInAnyCase) {
  const Method all[] = {Method::Delete, Method::Get, Method::Patch, Method::Post, Method::Put, Method::Trace};
  for (Method m : all) {
    const std::string text(method_text(m));
    SCOPED_TRACE(text);
    // The cast is needed because islower is undefined for a negative char other than EOF.
    for (char c : text) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(method_variant_name(m)[0])));
    EXPECT_EQ(method_try_from_value(Value::strand(text)).value(), m);
  }
  for (const char* t : {"GET", "Get", "get"}) EXPECT_EQ(method_try_from_value(Value::strand(t)).value(), Method::Get);
  EXPECT_EQ(method_list_text(std::vector<Method>{Method::Get, Method::Post}), "get, post");
  EXPECT_EQ(method_list_text({}), "");
}

TEST(RenderMethod, OthersDoNotMatch) {
  // Near misses count as misses: "gét" differs from a method by one accented letter and "GET " by
  // a trailing blank, which is not trimmed.
  for (const char* t : {"options", "head", "connect", "", "gét", "GET "}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(method_try_from_value(Value::strand(t)).error(), "method does not match");
  }
  // A value that is not a string gives the same error as an unknown text.
  EXPECT_EQ(method_try_from_value(Value(1)).error(), "method does not match");
  EXPECT_EQ(method_try_from_value(Value::none()).error(), "method does not match");
}

}  // namespace
}  // namespace qlr::engine::sql
