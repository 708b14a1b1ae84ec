// Key forms of casts and expressions inside values: the exact bytes, the
// reading back (nested included), and the refusals.
#include "engine/key/value_key_syntax.h"

#include <gtest/gtest.h>

#include "engine/key/value_key.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/value.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using sql::Kind;
using sql::Operator;
using sql::Value;
using test::hex;
using test::to_hex;

Value cast(Kind k, Value v) { return Value(sql::Cast{std::move(k), std::move(v)}); }

TEST(ValueKeySyntax, CastsAndExpressionsRoundTrip) {
  struct Case {
    const char* what;
    Value value;
    const char* bytes;  // empty: round trip only
  };
  // Keys are four-byte indexes followed by bodies. A cast is hex 12, then the kind (08 here), then
  // the full key of its operand, where 5 reads 80 .. 05 because the sign bit is flipped. An
  // expression is hex 1A, then 0 for unary or 1 for binary; the binary form puts the operator 06
  // between the complete keys of 1 and 2.
  const Case cases[] = {
      {"<int> 5", cast(Kind(Kind::Tag::Int), Value(5)),
       "00 00 00 12 00 00 00 08 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 05"},
      {"-$x", Value(sql::Expression::unary(Operator(Operator::Tag::Neg), Value::param("x"))),
       "00 00 00 1A 00 00 00 00 00 00 00 00 00 00 00 0D 78 00"},
      {"1 + 2",
       Value(sql::Expression::binary(Value(1), Operator(Operator::Tag::Add), Value(2))),
       "00 00 00 1A 00 00 00 01 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 00 00 00 06 00 00 00 03 00 00 00 00 "
       "80 00 00 00 00 00 00 02"},
      {"<option<array<string, 3>>> ($a <|5,COSINE|> [1.5])",
       cast(Kind::option(Kind::array(Kind(Kind::Tag::String), 3)),
            Value(sql::Expression::binary(Value::param("a"),
                                          Operator::knn(5, sql::Distance{sql::Distance::Kind::Cosine, {}}),
                                          Value(sql::Array{Value(1.5)})))),
       ""},
      {"[<float> 1, !true] in a list",
       Value(sql::Array{cast(Kind(Kind::Tag::Float), Value(1)),
                        Value(sql::Expression::unary(Operator(Operator::Tag::Not), Value(true)))}),
       ""},
  };
  for (const auto& c : cases) {
    auto b = value_key_bytes(c.value);
    ASSERT_TRUE(b) << c.what << ": " << b.error().text();
    // Both sides pass through to_hex, so the spacing used in the table does not count and a
    // mismatch prints as readable bytes.
    if (*c.bytes) {
      EXPECT_EQ(to_hex(*b), to_hex(hex(c.bytes))) << c.what;
    }
    // Decoding through a Reader of its own shows what is left over; value_from_key_bytes ignores
    // trailing bytes, so it could not prove that the whole key was consumed.
    Reader r(*b);
    auto got = decode_value(r);
    ASSERT_TRUE(got) << c.what << ": " << got.error().text();
    EXPECT_TRUE(got->eq(c.value)) << c.what;
    EXPECT_TRUE(r.empty()) << c.what;
  }
}

TEST(ValueKeySyntax, Refusals) {
  // The length 3 keeps the zero inside the string; a plain literal would end at a. Strings are
  // closed by 00 in a key, so one holding a zero could not be read back.
  auto nul = value_key_bytes(cast(Kind::record({std::string("a\0b", 3)}), Value(1)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "to be serialized string contained a null byte");
  // Here the zero sits in the operand, so the refusal has to pass up through the encoding of the
  // expression around it.
  auto nul_operand = value_key_bytes(
      Value(sql::Expression::unary(Operator(Operator::Tag::Neg), Value::strand(std::string("x\0", 2)))));
  ASSERT_FALSE(nul_operand);
  EXPECT_EQ(nul_operand.error().text(), "to be serialized string contained a null byte");

  struct Case {
    const char* what;
    const char* bytes;
    const char* message;
  };
  // 2B is 43 and 19 is 25, both the first index past their list, so a bound that is off by one
  // would show. The last two inputs stop after a complete part: the cast after its kind 08, the
  // binary expression after the left operand None and the operator 06.
  const Case cases[] = {
      {"expression form 2", "00 00 00 1A 00 00 00 02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"operator index 43", "00 00 00 1A 00 00 00 00 00 00 00 2B",
       "invalid value: integer `43`, expected variant index 0 <= i < 43"},
      {"cast kind index 25", "00 00 00 12 00 00 00 19",
       "invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {"cast without its value", "00 00 00 12 00 00 00 08", "failed to fill whole buffer"},
      {"binary without its right side", "00 00 00 1A 00 00 00 01 00 00 00 00 00 00 00 06",
       "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    auto b = hex(c.bytes);
    auto got = value_from_key_bytes(b);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace qlr::engine::key
