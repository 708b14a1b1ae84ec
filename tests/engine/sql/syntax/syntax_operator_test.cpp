/*
 * Pins down the index, text, debug name, equality, order and hash of SQL operators. An operator is
 * a bare tag or a tag with data, the latter built by the factories matches, knn and ann. The data
 * has to count in text and comparison, but only for the tag it belongs to. One table drives the
 * text checks, while hash_of reduces an operator to a number for the hash checks.
 */
#include "engine/sql/syntax/operator.h"

#include <gtest/gtest.h>

#include "engine/sql/value/node_ops.h"

namespace qlr::engine::sql {
namespace {

using OpTag = Operator::Tag;

uint64_t hash_of(const Operator& o) {
  NodeHasher h;
  node_hash(o, h);
  return h.finish();
}

TEST(SyntaxOperator, IndexesTextsAndDebugNames) {
  const Distance minkowski{Distance::Kind::Minkowski, Number(3)};
  // Neg and Sub both print `-`, so the text alone does not identify an operator. Data changes the
  // text but not the index: both Matches cases stay at 23 and both Knn cases at 40.
  struct Case {
    Operator op;
    unsigned index;
    std::string text;
    std::string debug;
  } cases[] = {
      {OpTag::Neg, 0, "-", "Neg"},
      {OpTag::Tco, 4, "?:", "Tco"},
      {OpTag::Sub, 7, "-", "Sub"},
      {OpTag::Ext, 13, "+?=", "Ext"},
      {OpTag::AnyLike, 22, "?~", "AnyLike"},
      {Operator::matches(std::nullopt), 23, "@@", "Matches(None)"},
      {Operator::matches(1), 23, "@1@", "Matches(Some(1))"},
      {OpTag::MoreThanOrEqual, 27, ">=", "MoreThanOrEqual"},
      {OpTag::NotContain, 29, "CONTAINSNOT", "NotContain"},
      {OpTag::NoneInside, 37, "NONEINSIDE", "NoneInside"},
      {OpTag::Intersects, 39, "INTERSECTS", "Intersects"},
      {Operator::knn(10, std::nullopt), 40, "<|10|>", "Knn(10, None)"},
      {Operator::knn(3, minkowski), 40, "<|3,MINKOWSKI 3|>", "Knn(3, Some(MINKOWSKI 3))"},
      {Operator::ann(10, 40), 41, "<|10,40|>", "Ann(10, 40)"},
      {OpTag::Rem, 42, "%", "Rem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(static_cast<unsigned>(c.op.tag), c.index);
    EXPECT_EQ(c.op.to_string(), c.text);
    EXPECT_EQ(c.op.debug(), c.debug);
  }
}

TEST(SyntaxOperator, DataTakesPartInEqualityOrderAndHash) {
  // Same text, different operator: the form of the expression tells them apart.
  EXPECT_FALSE(Operator(OpTag::Neg) == Operator(OpTag::Sub));
  // An absent number is not the same as 0.
  EXPECT_FALSE(Operator::matches(std::nullopt) == Operator::matches(0));
  EXPECT_FALSE(Operator::knn(3, std::nullopt) == Operator::knn(4, std::nullopt));
  EXPECT_FALSE(Operator::knn(3, Distance{Distance::Kind::Minkowski, Number(2)}) ==
               Operator::knn(3, Distance{Distance::Kind::Minkowski, Number(3)}));
  EXPECT_FALSE(Operator::ann(3, 4) == Operator::ann(3, 5));

  // Fields of other variants never count: a Knn k left on a plain operator
  // does not make it a different operator.
  Operator stray(OpTag::Add);
  stray.k = 9;
  EXPECT_TRUE(stray == Operator(OpTag::Add));
  EXPECT_EQ(hash_of(stray), hash_of(Operator(OpTag::Add)));

  const Distance cos{Distance::Kind::Cosine, {}};
  EXPECT_TRUE(Operator::knn(3, cos) == Operator::knn(3, cos));
  EXPECT_EQ(hash_of(Operator::knn(3, cos)), hash_of(Operator::knn(3, cos)));
  EXPECT_NE(hash_of(Operator::knn(3, cos)), hash_of(Operator::knn(3, std::nullopt)));

  // The tag is compared first, here 41 before 42. Within one tag an absent value sorts before a
  // present one, so nullopt comes before 0 and before a distance.
  EXPECT_EQ(node_cmp(Operator(OpTag::Ann), Operator(OpTag::Rem)), std::strong_ordering::less);
  EXPECT_EQ(node_cmp(Operator::matches(std::nullopt), Operator::matches(0)), std::strong_ordering::less);
  EXPECT_EQ(node_cmp(Operator::knn(3, std::nullopt), Operator::knn(3, cos)), std::strong_ordering::less);
}

}  // namespace
}  // namespace qlr::engine::sql
