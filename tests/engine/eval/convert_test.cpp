// Element-wise list conversions: numbers of an array, header objects as
// texts, HTTP header maps as values; the first element that does not
// convert ends each with its error.
#include "engine/eval/convert.h"

#include <gtest/gtest.h>

#include "engine/syn/entry.h"

namespace qlr::engine::eval {
namespace {

// A text that does not parse marks the test as failed but still returns a default value, so the
// caller goes on with NONE.
sql::Value conv_parsed(const char* text) {
  auto v = syn::value_legacy_strand(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : sql::Value();
}

TEST(ListConversions, NumbersAndHeaderObjects) {
  auto nums = numbers_from_array(conv_parsed("[1, 2.5f, 3dec]").as_array());
  ASSERT_TRUE(nums);
  ASSERT_EQ(nums->size(), 3u);
  // The decimal keeps its kind; the list is not brought to one common number type.
  EXPECT_TRUE((*nums)[2].is_decimal());
  // The message wraps the element's canonical text in quotes of its own, so the string 'a' shows
  // up as ''a''.
  auto bad = numbers_from_array(conv_parsed("[1, 'a', 2]").as_array());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), ErrorCode::TryFrom);
  EXPECT_EQ(bad.error().message(), "Cannot convert from ''a'' to 'Number'");

  auto pairs = text_pairs_from_object(conv_parsed("{ accept: 'text/plain', b: 'x' }").as_object());
  ASSERT_TRUE(pairs);
  EXPECT_EQ((*pairs)[0], (std::pair<std::string, std::string>{"accept", "text/plain"}));
  // A number is not turned into the text "1". The code here is CoerceTo, where the number list
  // reports TryFrom.
  auto num = text_pairs_from_object(conv_parsed("{ accept: 1 }").as_object());
  ASSERT_FALSE(num);
  EXPECT_EQ(num.error().code(), ErrorCode::CoerceTo);
}

TEST(ListConversions, HttpHeaderMaps) {
  // A tab inside a header value is accepted and appears escaped in the canonical text; the cases
  // below refuse a NUL byte and bytes outside ASCII.
  auto ok = headers_into_object({{"content-type", "text/plain"}, {"x-tab", "a\tb"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(sql::Value(*ok).to_sql(), "{ \"content-type\": 'text/plain', \"x-tab\": 'a\\tb' }");
  struct Case {
    std::vector<HeaderEntry> in;
    const char* message;
  };
  // The value with the NUL is built with an explicit length of 3, because construction from the
  // bare literal would stop at the NUL and give just "a".
  Case cases[] = {
      {{{"set-cookie", "a=1"}, {std::nullopt, "b=2"}},
       "The database encountered unreachable logic: Encountered a header without a name"},
      {{{"x", "caf\xc3\xa9"}}, "The database encountered unreachable logic: failed to convert header to a str"},
      {{{"x", std::string("a\0b", 3)}}, "The database encountered unreachable logic: failed to convert header to a str"},
  };
  for (const auto& c : cases) {
    auto got = headers_into_object(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), ErrorCode::Unreachable);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace qlr::engine::eval
