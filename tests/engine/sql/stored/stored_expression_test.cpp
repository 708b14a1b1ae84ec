/*
 * Checks how unary and binary expressions are stored, with the operators and operator payloads
 * they carry. Small operand records are joined with operator bytes, compared with the encoder's
 * output, read back, cut at each length and wrapped as a value. Further tests cover refused input,
 * the older operator numbering and the one payload byte that is not a variable-length integer.
 */
#include "engine/sql/stored/stored_expression.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using O = Operator::Tag;

using test_bytes::cat;

// Value revision 2, index 3 for a number, number revision 1, index 0 for an integer, then the
// zigzag form: 1 becomes 2, and 2 becomes 4 in the next constant.
const B kOneExpr{2, 3, 1, 0, 2};
const B kTwo{2, 3, 1, 0, 4};

TEST(StoredExpression, ByteVectorsAndRoundTrips) {
  const Expression sum = Expression::binary(Value(1), Operator(O::Add), Value(2));
  struct Case {
    const char* what;
    Expression e;
    B bytes;
  };
  // Each record opens with expression revision 1 and index 0 for unary or 1 for binary. A unary
  // operator comes before its operand, a binary one between its two. Operators start with their
  // own revision, 2, so {2, 6} is Add. In the nested row, {2, 26} opens the value that holds the
  // inner sum. In the COSINE row, 10 is followed by option tag 1 and the distance record {1, 1}.
  const Case cases[] = {
      {"-1", Expression::unary(Operator(O::Neg), Value(1)), cat({{1, 0, 2, 0}, kOneExpr})},
      {"1 + 2", sum, cat({{1, 1}, kOneExpr, {2, 6}, kTwo})},
      {"(1 + 2) * 2",
       Expression::binary(Value(sum), Operator(O::Mul), Value(2)),
       cat({{1, 1, 2, 26, 1, 1}, kOneExpr, {2, 6}, kTwo, {2, 8}, kTwo})},
      {"@@", Expression::binary(Value(1), Operator::matches(std::nullopt), Value(2)),
       cat({{1, 1}, kOneExpr, {2, 23, 0}, kTwo})},
      {"@3@", Expression::binary(Value(1), Operator::matches(3), Value(2)), cat({{1, 1}, kOneExpr, {2, 23, 1, 3}, kTwo})},
      {"<|10|>", Expression::binary(Value(1), Operator::knn(10, std::nullopt), Value(2)),
       cat({{1, 1}, kOneExpr, {2, 40, 10, 0}, kTwo})},
      {"<|10,COSINE|>",
       Expression::binary(Value(1), Operator::knn(10, Distance{Distance::Kind::Cosine, {}}), Value(2)),
       cat({{1, 1}, kOneExpr, {2, 40, 10, 1, 1, 1}, kTwo})},
      {"<|10,40|>", Expression::binary(Value(1), Operator::ann(10, 40), Value(2)),
       cat({{1, 1}, kOneExpr, {2, 41, 10, 40}, kTwo})},
  };
  for (const auto& c : cases) {
    auto bytes = encode_stored_record(c.e);
    ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().text();
    EXPECT_EQ(*bytes, c.bytes) << c.what;
    auto back = decode_stored_record<Expression>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_TRUE(node_eq(*back, c.e)) << c.what;
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto cut = decode_stored_record<Expression>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(cut) << c.what << " cut at " << n;
      // The exact error is required, so a cut can't pass by failing for some other reason.
      EXPECT_EQ(cut.error(), RevisionError::eof()) << c.what << " cut at " << n;
    }
    // As a value payload: index 26 of the value record.
    auto as_value = encode_stored_record(Value(c.e));
    ASSERT_TRUE(as_value);
    EXPECT_EQ(*as_value, cat({{2, 26}, c.bytes})) << c.what;
    EXPECT_TRUE(decode_stored_record<Value>(*as_value)->eq(Value(c.e))) << c.what;
  }
}

TEST(StoredExpression, ReadErrors) {
  const std::string de = "A deserialization error occured: ";
  struct Case {
    const char* what;
    B bytes;
    std::string text;
  };
  // Operator indexes are bounded by the operator's own revision: 42 is past the end under revision
  // 1, whose last index is 41, and 43 is refused under revision 2. The match row puts 2 where an
  // option tag must be 0 or 1.
  const Case cases[] = {
      {"revision 2", {2, 0}, de + "Invalid revision `2` for type `Expression`"},
      {"index 2", {1, 2}, de + "Invalid discriminant `2` for enum `Expression` revision `1`"},
      {"operator revision 0", cat({{1, 0, 0, 0}, kOneExpr}), de + "Invalid revision `0` for type `Operator`"},
      {"operator revision 3", cat({{1, 0, 3, 0}, kOneExpr}), de + "Invalid revision `3` for type `Operator`"},
      {"revision-1 operator index 42", cat({{1, 0, 1, 42}, kOneExpr}),
       de + "Invalid discriminant `42` for enum `Operator` revision `1`"},
      {"operator index 43", cat({{1, 0, 2, 43}, kOneExpr}), de + "Invalid discriminant `43` for enum `Operator` revision `2`"},
      {"match tag", cat({{1, 0, 2, 23, 2}, kOneExpr}), de + "Invalid option value 2"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<Expression>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

// Revision 1 had no `Ann`, so its index 41 is `Rem`; the operators before it
// keep their indexes and payloads.
TEST(StoredExpression, RevisionOneOperators) {
  const struct {
    B op;
    Operator want;
  } cases[] = {
      {{1, 41}, Operator(O::Rem)},
      {{1, 6}, Operator(O::Add)},
      {{1, 40, 5, 0}, Operator::knn(5, std::nullopt)},
      {{1, 23, 1, 2}, Operator::matches(2)},
  };
  for (const auto& c : cases) {
    auto back = decode_stored_record<Expression>(cat({{1, 1}, kOneExpr, c.op, kTwo}));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(node_eq(*back, Expression::binary(Value(1), c.want, Value(2))));
    auto again = encode_stored_record(*back);
    ASSERT_TRUE(again);
    // The operator's revision byte follows the two leading expression bytes and the five of the
    // left operand, at offset 7. Writing always uses the current numbering, so a Rem read from
    // index 41 can't come back as Ann.
    EXPECT_EQ((*again)[2 + kOneExpr.size()], 2);  // written back as revision 2
  }
}

// The match reference is one raw byte: 251 to 255 take no integer marker.
TEST(StoredExpression, MatchReferenceIsARawByte) {
  // As a variable-length integer, 251 would need the marker 251 and two value bytes. Here 0xFB
  // stands alone after the option tag, and the right operand starts directly behind it.
  const B bytes = cat({{1, 1}, kOneExpr, {2, 23, 1, 0xFB}, kTwo});
  auto wrote = encode_stored_record(Expression::binary(Value(1), Operator::matches(251), Value(2)));
  ASSERT_TRUE(wrote);
  EXPECT_EQ(*wrote, bytes);
  auto back = decode_stored_record<Expression>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, Expression::binary(Value(1), Operator::matches(251), Value(2))));
}

}  // namespace
}  // namespace qlr::engine::sql
