#include <gtest/gtest.h>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/value/dir.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes op_key(const Operator& o) {
  Bytes out;
  o.serialize_key(out);
  return out;
}

TEST(SyntaxKeys, OperatorsAndDistances) {
  EXPECT_EQ(op_key(Operator::Tag::Rem), (Bytes{0, 0, 0, 0x2A}));
  EXPECT_EQ(op_key(Operator::Tag::Neg), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(op_key(Operator::knn(3, std::nullopt)), (Bytes{0, 0, 0, 0x28, 0, 0, 0, 3, 0}));
  EXPECT_EQ(op_key(Operator::knn(3, Distance{Distance::Kind::Euclidean, {}})),
            (Bytes{0, 0, 0, 0x28, 0, 0, 0, 3, 1, 0, 0, 0, 2}));
  EXPECT_EQ(op_key(Operator::ann(10, 40)), (Bytes{0, 0, 0, 0x29, 0, 0, 0, 10, 0, 0, 0, 40}));
  EXPECT_EQ(op_key(Operator::matches(std::nullopt)), (Bytes{0, 0, 0, 23, 0}));
  EXPECT_EQ(op_key(Operator::matches(7)), (Bytes{0, 0, 0, 23, 1, 7}));
}

TEST(SyntaxKeys, TableTypesBasesDirsAndHints) {
  Bytes out;
  ASSERT_TRUE(Relation{}.serialize_key(out).has_value());
  EXPECT_EQ(out, (Bytes{0, 0, 0}));
  out.clear();
  ASSERT_TRUE((TableType{TableType::Kind::Relation, {}}).serialize_key(out).has_value());
  EXPECT_EQ(out, (Bytes{0, 0, 0, 2, 0, 0, 0}));
  for (auto [kind, index] : {std::pair{TableType::Kind::Any, 0}, {TableType::Kind::Normal, 1}}) {
    out.clear();
    ASSERT_TRUE((TableType{kind, {}}).serialize_key(out).has_value());
    EXPECT_EQ(out, (Bytes{0, 0, 0, static_cast<uint8_t>(index)}));
  }

  out.clear();
  ASSERT_TRUE((Base{Base::Kind::Sc, "s"}).serialize_key(out).has_value());
  EXPECT_EQ(out, (Bytes{0, 0, 0, 3, 's', 0}));
  auto bad = Base{Base::Kind::Sc, std::string("a\0b", 3)}.serialize_key(out);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "to be serialized string contained a null byte");

  out.clear();
  dir_serialize_key(Dir::Both, out);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 2}));

  out.clear();
  (With{With::Kind::Index, {"a"}}).serialize_key(out);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 1, 'a', 0, 1}));
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// Stands in for the value key form: one marker byte per value.
KeyResult marker_key(const Value&, std::vector<uint8_t>& out) {
  out.push_back(0xEE);
  return {};
}

TEST(SyntaxKeys, AccessTypesAndPermissions) {
  AccessType refresh;
  refresh.kind = AccessType::Kind::Bearer;
  refresh.bearer = BearerAccess{BearerAccessType::Refresh, BearerAccessSubject::Record, {}};
  std::vector<uint8_t> out;
  ASSERT_TRUE(refresh.serialize_key(out, marker_key).has_value());
  ASSERT_GE(out.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}));

  AccessType rec;
  rec.kind = AccessType::Kind::Record;
  rec.record.signin = Value(1);
  out.clear();
  ASSERT_TRUE(rec.serialize_key(out, marker_key).has_value());
  // index 0, no sign-up, a sign-in, then the JWT settings.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0xEE}));
  EXPECT_EQ(out.back(), 0);  // no refresh grants

  out.clear();
  const Permissions full{Permission::full(), Permission::full(), Permission::full(), Permission::full()};
  ASSERT_TRUE(serialize_key(full, out, marker_key).has_value());
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  out.clear();
  ASSERT_TRUE(serialize_key(Permission::specific(Value(true)), out, marker_key).has_value());
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 2, 0xEE}));
}

}  // namespace
}  // namespace qlr::engine::sql
