/*
 * Pins the exact bytes that syntax types write into keys, and the texts they refuse to write. Enum
 * variants appear as four-byte big-endian indexes, optional members as a 0 or 1 byte with the
 * content after the 1, and texts with a closing NUL. Writers append to the caller's buffer, so a
 * test clears it before comparing the next key. Stored keys depend on this layout: renumbering an
 * enum or reordering members changes the bytes expected here.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/dir.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {
namespace {

using Bytes = std::vector<uint8_t>;

// Operators write without a result to check, unlike the types below whose texts can be refused.
Bytes op_key(const Operator& o) {
  Bytes out;
  o.serialize_key(out);
  return out;
}

TEST(SyntaxKeys, OperatorsAndDistances) {
  EXPECT_EQ(op_key(Operator::Tag::Rem), (Bytes{0, 0, 0, 0x2A}));
  EXPECT_EQ(op_key(Operator::Tag::Neg), (Bytes{0, 0, 0, 0}));
  // Index 0x28, then 3 in four bytes, then a 0 for the absent distance. With a distance, the last
  // byte becomes 1 and the distance's own four-byte index follows.
  EXPECT_EQ(op_key(Operator::knn(3, std::nullopt)), (Bytes{0, 0, 0, 0x28, 0, 0, 0, 3, 0}));
  EXPECT_EQ(op_key(Operator::knn(3, Distance{Distance::Kind::Euclidean, {}})),
            (Bytes{0, 0, 0, 0x28, 0, 0, 0, 3, 1, 0, 0, 0, 2}));
  EXPECT_EQ(op_key(Operator::ann(10, 40)), (Bytes{0, 0, 0, 0x29, 0, 0, 0, 10, 0, 0, 0, 40}));
  EXPECT_EQ(op_key(Operator::matches(std::nullopt)), (Bytes{0, 0, 0, 23, 0}));
  // The number takes a single byte here, not four as in the knn and ann operators.
  EXPECT_EQ(op_key(Operator::matches(7)), (Bytes{0, 0, 0, 23, 1, 7}));
}

TEST(SyntaxKeys, TableTypesBasesDirsAndHints) {
  Bytes out;
  ASSERT_TRUE(Relation{}.serialize_key(out).has_value());
  // One byte each for the two absent sides and the enforced flag.
  EXPECT_EQ(out, (Bytes{0, 0, 0}));
  out.clear();
  ASSERT_TRUE((TableType{TableType::Kind::Relation, {}}).serialize_key(out).has_value());
  // The index 2 comes first, then the same three relation bytes as above.
  EXPECT_EQ(out, (Bytes{0, 0, 0, 2, 0, 0, 0}));
  // Other table types write their index alone, with no relation bytes after it.
  for (auto [kind, index] : {std::pair{TableType::Kind::Any, 0}, {TableType::Kind::Normal, 1}}) {
    out.clear();
    ASSERT_TRUE((TableType{kind, {}}).serialize_key(out).has_value());
    EXPECT_EQ(out, (Bytes{0, 0, 0, static_cast<uint8_t>(index)}));
  }

  out.clear();
  ASSERT_TRUE((Base{Base::Kind::Sc, "s"}).serialize_key(out).has_value());
  EXPECT_EQ(out, (Bytes{0, 0, 0, 3, 's', 0}));
  // The explicit length 3 is needed: built from the literal alone, the string would stop at the
  // NUL and hold just "a".
  auto bad = Base{Base::Kind::Sc, std::string("a\0b", 3)}.serialize_key(out);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "to be serialized string contained a null byte");

  out.clear();
  dir_serialize_key(Dir::Both, out);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 2}));

  out.clear();
  ASSERT_TRUE((With{With::Kind::Index, {"a"}}).serialize_key(out).has_value());
  // Index 1, the name with its NUL, then 0x01 to end the list.
  EXPECT_EQ(out, (Bytes{0, 0, 0, 1, 'a', 0, 1}));
}

// Texts are written NUL-terminated and list elements end at 0x01: a text
// holding NUL, or a list element starting with 0x01, would read back as
// something else and is refused.
TEST(SyntaxKeys, TextsThatWouldReadBackWronglyAreRefused) {
  constexpr const char* kNul = "to be serialized string contained a null byte";
  constexpr const char* kLead = "to be serialized sequence element began with the sequence terminator";
  const std::string nul("a\0b", 3);
  // This helper and the next two write into a buffer of their own and return only the result,
  // since these cases are about refusal and not about bytes.
  auto kind_key = [](Kind k) {
    Bytes out;
    return k.serialize_key(out);
  };
  auto jwt_key = [](JwtAccess j) {
    Bytes out;
    return j.serialize_key(out);
  };
  auto with_key = [](std::vector<std::string> names) {
    Bytes out;
    return With{With::Kind::Index, std::move(names)}.serialize_key(out);
  };
  auto geometry = [](std::string name) {
    Kind k(Kind::Tag::Geometry);
    k.names.push_back(std::move(name));
    return k;
  };
  auto literal = [](Literal l) {
    Kind k(Kind::Tag::Literal);
    k.literal = std::make_shared<const Literal>(std::move(l));
    return k;
  };
  Literal object_key;
  object_key.tag = Literal::Tag::Object;
  // Joined from two pieces because a hex escape takes every hex digit that follows: "\x01a" would
  // be the single byte 0x1A. The other texts led by 0x01 go on with a letter that is no hex digit.
  object_key.fields.emplace(std::string("\x01") + "a", Kind(Kind::Tag::Int));
  Literal object_nul = object_key;
  // Replaces the copied fields, so the NUL is the only fault left in this literal.
  object_nul.fields = {{nul, Kind(Kind::Tag::Int)}};
  Literal empty_alternative;
  empty_alternative.tag = Literal::Tag::DiscriminatedObject;
  empty_alternative.text = "kind";
  // An alternative without fields has nothing to write before its own end mark, so it would begin
  // with 0x01 and look like the end of the surrounding list.
  empty_alternative.variants.emplace_back();
  JwtAccess key_nul;
  key_nul.verify.key.key = nul;
  JwtAccess url_nul;
  url_nul.verify.kind = JwtAccessVerify::Kind::Jwks;
  url_nul.verify.jwks.url = "https://a/" + nul;
  JwtAccess issuer_nul;
  issuer_nul.issue = JwtAccessIssue{Algorithm::Hs512, nul};
  BearerAccess bearer;
  // The fault sits in the nested JWT settings, so the bearer writer has to pass the inner error
  // on.
  bearer.jwt = key_nul;
  struct Case {
    const char* what;
    KeyResult got;
    const char* want;
  };
  const Case cases[] = {
      {"geometry name with NUL", kind_key(geometry(nul)), kNul},
      {"geometry name led by 0x01", kind_key(geometry("\x01point")), kLead},
      {"record table led by 0x01", kind_key(Kind::record({"\x01t"})), kLead},
      {"object literal key with NUL", kind_key(literal(object_nul)), kNul},
      {"object literal key led by 0x01", kind_key(literal(object_key)), kLead},
      {"empty discriminated alternative", kind_key(literal(empty_alternative)), kLead},
      {"verification key with NUL", jwt_key(key_nul), kNul},
      {"JWKS URL with NUL", jwt_key(url_nul), kNul},
      {"issuer key with NUL", jwt_key(issuer_nul), kNul},
      {"bearer key with NUL", [&] { Bytes out; return bearer.serialize_key(out); }(), kNul},
      {"index name with NUL", with_key({"a", nul}), kNul},
      {"index name led by 0x01", with_key({"\x01i"}), kLead},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error(), c.want) << c.what;
  }
  // The same texts without the fault still write.
  EXPECT_TRUE(kind_key(geometry("point")).has_value());
  // Two elements show that an ordinary list is accepted, so the refusals above come from the bad
  // name and not from the length.
  EXPECT_TRUE(with_key({"a", "b"}).has_value());
  EXPECT_TRUE(jwt_key(JwtAccess{}).has_value());
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// Stands in for the value key form: one marker byte per value.
KeyResult marker_key(const Value&, std::vector<uint8_t>& out) {
  // A fixed byte shows where a value was written and keeps the expected keys independent of how
  // values are encoded.
  out.push_back(0xEE);
  return {};
}

TEST(SyntaxKeys, AccessTypesAndPermissions) {
  AccessType refresh;
  refresh.kind = AccessType::Kind::Bearer;
  refresh.bearer = BearerAccess{BearerAccessType::Refresh, BearerAccessSubject::Record, {}};
  std::vector<uint8_t> out;
  ASSERT_TRUE(refresh.serialize_key(out, marker_key).has_value());
  // Guards the range below: taking begin() + 12 from a shorter buffer would be undefined.
  ASSERT_GE(out.size(), 12u);
  // Three indexes of four bytes: 2 for the bearer access type, then its two settings as 1 and 0.
  // The JWT settings that follow are not compared.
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
  // Four permissions of four bytes each; no marker appears, because a full permission writes no
  // value.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  out.clear();
  ASSERT_TRUE(serialize_key(Permission::specific(Value(true)), out, marker_key).has_value());
  // A specific permission has index 2 and is followed by its value.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 2, 0xEE}));
}

}  // namespace
}  // namespace qlr::engine::sql
