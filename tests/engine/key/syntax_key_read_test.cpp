// Reading back the key forms the syntax types write: every writer's bytes
// read to an equal value with nothing left over, and damaged bytes are
// refused with the reader's texts.
#include "engine/key/syntax_key_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/key/value_key.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/value/dir.h"
#include "engine/sql/value/distance.h"
#include "engine/sql/value/value.h"
#include "decode_refusals.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using sql::Kind;
using test::hex;
using test::to_hex;

Kind literal_kind(sql::Literal l) { return Kind::of_literal(std::move(l)); }

// Sets only the tag; the caller then fills the member that goes with it, such as text for String
// or items for Array.
sql::Literal lit(sql::Literal::Tag tag) {
  sql::Literal l;
  l.tag = tag;
  return l;
}

// Kinds for the round trip below: bare tags, empty and filled name lists, nested kinds, and
// literals with their different payloads. A kind added here is tested with no further change.
std::vector<Kind> sample_kinds() {
  using T = Kind::Tag;
  std::vector<Kind> out = {Kind(T::Any), Kind(T::Int), Kind(T::Uuid), Kind(T::Range)};
  out.push_back(Kind::record({}));
  // The empty middle name must not be taken for the end of the list, which the key marks
  // separately from the end of a name.
  out.push_back(Kind::record({"person", "", "pet"}));
  out.push_back(Kind::geometry({"point", "polygon"}));
  out.push_back(Kind::option(Kind(T::String)));
  out.push_back(Kind::either({Kind(T::Int), Kind::option(Kind::record({"a"})), Kind(T::Null)}));
  out.push_back(Kind::array(Kind(T::Float)));
  // The eight bytes of the maximum all differ, so a reader that dropped or reordered one would
  // return another number. The nested set carries its own maximum, 3, which must stay with the
  // set.
  out.push_back(Kind::array(Kind::set(Kind(T::Bool), 3), 0x0102030405060708ull));
  // A function kind with neither arguments nor a return kind, to stand beside the one below that
  // has both.
  Kind fn_bare(T::Function);
  out.push_back(fn_bare);
  Kind fn(T::Function);
  fn.inner = {Kind(T::Int), Kind::array(Kind(T::String), 2)};
  fn.returns = std::make_shared<const Kind>(Kind::option(Kind(T::Datetime)));
  out.push_back(fn);
  Kind refs(T::References);
  // push_back copies, so the names assigned next do not reach this entry and both forms are in the
  // list.
  out.push_back(refs);
  refs.names = {"comment"};
  out.push_back(refs);

  sql::Literal s = lit(sql::Literal::Tag::String);
  s.text = "draft";
  out.push_back(literal_kind(s));
  sql::Literal n = lit(sql::Literal::Tag::Number);
  // The same literal is pushed twice with different numbers, once an integer and once a float,
  // because each must come back in its own form.
  n.number = sql::Number(-42);
  out.push_back(literal_kind(n));
  n.number = sql::Number(2.5);
  out.push_back(literal_kind(n));
  sql::Literal d = lit(sql::Literal::Tag::Duration);
  // The parts are seconds and nanoseconds, so this is 90s5ns. The result of from_parts is
  // dereferenced directly, which needs parts that are in range.
  d.duration = *sql::Duration::from_parts(90, 5);
  out.push_back(literal_kind(d));
  sql::Literal b = lit(sql::Literal::Tag::Bool);
  b.flag = true;
  out.push_back(literal_kind(b));
  sql::Literal a = lit(sql::Literal::Tag::Array);
  a.items = {Kind(T::Int), literal_kind(s)};
  out.push_back(literal_kind(a));
  sql::Literal o = lit(sql::Literal::Tag::Object);
  o.fields = {{"age", Kind(T::Int)}, {"tags", Kind::array(Kind(T::String))}};
  out.push_back(literal_kind(o));
  sql::Literal disc = lit(sql::Literal::Tag::DiscriminatedObject);
  disc.text = "kind";
  // The first variant has two fields and the second has one, so the reader has to find where each
  // object ends as well as where the list of variants ends.
  disc.variants = {{{"kind", literal_kind(s)}, {"n", Kind(T::Int)}}, {{"kind", Kind(T::Null)}}};
  out.push_back(literal_kind(disc));
  return out;
}

TEST(SyntaxKeyRead, KindsReadBackWhatTheyWrite) {
  for (const Kind& k : sample_kinds()) {
    Bytes b;
    ASSERT_TRUE(k.serialize_key(b)) << k.to_string();
    b.push_back(0xEE);  // whatever follows in the key stays unread
    Reader r(b);
    auto got = decode_kind(r);
    ASSERT_TRUE(got) << k.to_string() << ": " << got.error().text();
    EXPECT_TRUE(*got == k) << k.to_string() << " read as " << got->to_string();
    // The rest must be exactly the marker. Reading one byte too many would leave an empty string
    // here, and reading one too few would leave a byte in front of EE.
    EXPECT_EQ(to_hex(Bytes(r.rest().begin(), r.rest().end())), "EE") << k.to_string();
  }
}

TEST(SyntaxKeyRead, OperatorsDistancesDirsAndBases) {
  using O = sql::Operator;
  sql::Distance mink;
  mink.kind = sql::Distance::Kind::Minkowski;
  mink.order = sql::Number(3);
  sql::Distance cos;
  cos.kind = sql::Distance::Kind::Cosine;
  // Matches appears with and without its number. Knn appears with no distance, with Minkowski,
  // which has an order to read after its index, and with Cosine, which is given none. The bytes of
  // 0x01020304 differ, so a changed byte order between writing and reading shows.
  const O ops[] = {O(O::Tag::Neg),        O(O::Tag::Rem),        O::matches(std::nullopt), O::matches(uint8_t{1}),
                   O::knn(10, std::nullopt), O::knn(0x01020304, mink), O::knn(5, cos), O::ann(10, 40)};
  for (const O& o : ops) {
    Bytes b;
    o.serialize_key(b);
    Reader r(b);
    auto got = decode_operator(r);
    ASSERT_TRUE(got) << o.debug() << ": " << got.error().text();
    EXPECT_TRUE(*got == o) << o.debug() << " read as " << got->debug();
    // An operator key has no end mark, so an empty reader is the proof that its optional parts
    // were all consumed.
    EXPECT_TRUE(r.empty()) << o.debug();
  }
  for (const sql::Dir d : {sql::Dir::In, sql::Dir::Out, sql::Dir::Both}) {
    Bytes b;
    sql::dir_serialize_key(d, b);
    Reader r(b);
    auto got = decode_dir(r);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, d);
  }
  sql::With index;
  index.kind = sql::With::Kind::Index;
  index.indexes = {"by_name", "by_age"};
  for (const sql::With& w : {sql::With{}, index}) {
    Bytes b;
    ASSERT_TRUE(w.serialize_key(b));
    Reader r(b);
    auto got = decode_with(r);
    ASSERT_TRUE(got) << w.to_string();
    EXPECT_EQ(*got, w);
    EXPECT_TRUE(r.empty());
  }
  sql::Base sc;
  sc.kind = sql::Base::Kind::Sc;
  sc.name = "visitors";
  // Only the first base is given a name. Were the reader to look for a name after Ns as well, it
  // would run out of bytes and the read would fail.
  sql::Base ns;
  ns.kind = sql::Base::Kind::Ns;
  for (const sql::Base& base : {sc, ns}) {
    Bytes b;
    ASSERT_TRUE(base.serialize_key(b));
    Reader r(b);
    auto got = decode_base(r);
    ASSERT_TRUE(got) << base.to_string();
    EXPECT_EQ(*got, base);
    EXPECT_TRUE(r.empty());
  }
}

TEST(SyntaxKeyRead, TableTypesAndAccessMethods) {
  sql::TableType rel;
  rel.kind = sql::TableType::Kind::Relation;
  rel.relation.from = Kind::record({"person"});
  rel.relation.enforced = true;
  sql::TableType normal;
  normal.kind = sql::TableType::Kind::Normal;
  for (const auto& t : {rel, normal}) {
    Bytes b;
    ASSERT_TRUE(t.serialize_key(b));
    Reader r(b);
    auto got = decode_table_type(r);
    ASSERT_TRUE(got) << t.to_string();
    EXPECT_TRUE(*got == t) << t.to_string() << " read as " << got->to_string();
    EXPECT_TRUE(r.empty());
  }

  // An access type can hold whole values, and its serializer takes the way to write them as a
  // callback. This one puts an Encoder on the same output buffer, so the value's bytes land
  // between the access type's own members, and it passes an encoding error on as its text.
  const sql::ValueKeyWriter value_key = [](const sql::Value& v, std::vector<uint8_t>& out) -> sql::KeyResult {
    Encoder e(out);
    auto done = encode_value(e, v);
    if (!done) return fail(done.error().text());
    return {};
  };
  // The record form is the deepest: it nests a sign-in value, a key to verify with, a key to issue
  // with and a bearer access that has a JWT part of its own.
  sql::AccessType record;
  record.kind = sql::AccessType::Kind::Record;
  record.record.signin = sql::Value::strand("SELECT * FROM user");
  record.record.jwt.verify.key = {sql::Algorithm::Es512, "public"};
  record.record.jwt.issue = sql::JwtAccessIssue{sql::Algorithm::Es512, "private"};
  sql::BearerAccess refresh;
  refresh.kind = sql::BearerAccessType::Refresh;
  refresh.subject = sql::BearerAccessSubject::Record;
  // With Jwks the url is the part that counts, while the other JWT parts in this test keep the
  // default kind and fill in a key. Both verification forms are therefore read back.
  refresh.jwt.verify.kind = sql::JwtAccessVerify::Kind::Jwks;
  refresh.jwt.verify.jwks.url = "https://example.test/jwks.json";
  record.record.bearer = refresh;
  sql::AccessType jwt;
  jwt.kind = sql::AccessType::Kind::Jwt;
  jwt.jwt.verify.key = {sql::Algorithm::Hs256, "secret"};
  sql::AccessType bearer;
  bearer.kind = sql::AccessType::Kind::Bearer;
  // The same bearer access was copied into the record above, so it is read both nested and on its
  // own.
  bearer.bearer = refresh;
  for (const auto& a : {record, jwt, bearer}) {
    Bytes b;
    ASSERT_TRUE(a.serialize_key(b, value_key));
    Reader r(b);
    auto got = decode_access_type(r);
    ASSERT_TRUE(got) << a.to_string() << ": " << got.error().text();
    EXPECT_TRUE(*got == a) << a.to_string() << " read as " << got->to_string();
    EXPECT_TRUE(r.empty());
  }
}

TEST(SyntaxKeyRead, DamagedBytesAreRefused) {
  // The adapters discard the decoded value and return true, which gives decoders of different
  // result types one signature for the table. QLR_TRY passes a failure on before the comma
  // expression can yield true.
  const auto kind = [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_kind(r)), true; };
  const auto op = [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_operator(r)), true; };
  // Index rows use the first number past the range, for example 00 00 00 19, which is 25 where 25
  // variants exist. In the row for tag 2, 00 00 00 14 selects the array, 00 00 00 08 its inner
  // kind, and 02 stands where the maximum's option tag belongs. In the duration row the seconds
  // are already the largest 64-bit number and 3B 9A CA 00 is 1,000,000,000 nanoseconds, so
  // carrying that whole second overflows.
  const test::DecodeRefusal cases[] = {
      {"kind index past References", "00 00 00 19", kind,
       "invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {"array maximum with tag 2", "00 00 00 14 00 00 00 08 02", kind,
       "expected `0` or `1` for option tag - found 2"},
      {"array maximum cut short", "00 00 00 14 00 00 00 08 01 00 00", kind, "failed to fill whole buffer"},
      {"record names without their end", "00 00 00 0F 61 00", kind, "failed to fill whole buffer"},
      {"record name without its NUL", "00 00 00 0F 61", kind,
       "Encountered unexpected EOF when deserializing UTF8"},
      {"references path part index 16", "00 00 00 18 00 01 00 00 00 10", kind,
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"literal index 7", "00 00 00 17 00 00 00 07", kind,
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"literal duration past the range", "00 00 00 17 00 00 00 02 FF FF FF FF FF FF FF FF 3B 9A CA 00", kind,
       "overflow deserializing Duration"},
      {"operator index 43", "00 00 00 2B", op, "invalid value: integer `43`, expected variant index 0 <= i < 43"},
      {"knn distance index 8", "00 00 00 28 00 00 00 05 01 00 00 00 08", op,
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"base index 4", "00 00 00 04", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_base(r)), true; },
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"dir index 3", "00 00 00 03", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_dir(r)), true; },
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"index hint index 2", "00 00 00 02", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_with(r)), true; },
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"algorithm index 13", "00 00 00 00 00 00 00 0D",
       [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_jwt_access(r)), true; },
       "invalid value: integer `13`, expected variant index 0 <= i < 13"},
  };
  test::expect_refusals(cases);
  // The last variant index is still read.
  auto b = hex("00 00 00 18 00 00");
  // 0x18 is 24, one below the limit of 25, so together with the first refused row this pins the
  // limit from both sides.
  Reader r(b);
  auto refs = decode_kind(r);
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->tag, Kind::Tag::References);
}

TEST(SyntaxKeyRead, DeeplyNestedKindIsRefusedNotOverflowed) {
  Bytes b;
  // 0x11 is the index of option, whose key goes straight on with its inner kind. Each four bytes
  // therefore cost the reader one more level of nesting, and no inner kind ever ends the chain.
  for (int i = 0; i < 100000; ++i) b.insert(b.end(), {0, 0, 0, 0x11});  // option<option<...
  Reader r(b);
  auto got = decode_kind(r);
  ASSERT_FALSE(got);
  // The text matters: had the reader followed the chain to the end of the bytes, it would have
  // reported a buffer that could not be filled instead of the nesting.
  EXPECT_EQ(got.error().text(), "kind nested too deeply");
}

}  // namespace
}  // namespace qlr::engine::key
