/*
 * Decodes keys that were first built by the encoders and compares the fields, then damages the
 * bytes to see where decoding stops. Some records offer a decode that takes the whole key, others
 * a read that works on a Reader and may take an element count. The tests fix which bytes are
 * checked and which are merely carried along, and that decoded names do not depend on the key
 * buffer. The last test feeds randomly altered keys to several decoders and ignores their results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/task_lease.h"
#include "engine/key/value_key.h"
#include "engine/sql/value/value.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;

// Repeats one byte through the whole id, so that ids made from different numbers differ in every
// byte.
platform::Uuid uuid_of(uint8_t fill) {
  platform::Uuid::Bytes b;
  b.fill(fill);
  return platform::Uuid(b);
}

TEST(KeyDecoders, ThingReadsBackAndIgnoresMarkersAndTrailingBytes) {
  Bytes key = Thing("a", "b", "c", sql::Id::string("r")).encode().value();
  // The first byte is the leading '/' marker. The decoder hands it back in markers without
  // comparing it, and the extra 0x77 at the end is not an error.
  key[0] = 'x';
  key.push_back(0x77);
  auto k = Thing::decode(key).value();
  EXPECT_EQ(k.markers[0], 'x');
  EXPECT_EQ(k.ns, "a");
  EXPECT_EQ(k.db, "b");
  EXPECT_EQ(k.tb, "c");
  EXPECT_EQ(k.id.as_string(), "r");
}

TEST(KeyDecoders, ThingFailures) {
  const Bytes full = Thing("a", "b", "c", sql::Id(int64_t{1})).encode().value();
  auto cut = [&](size_t n) { return Bytes(full.begin(), full.begin() + static_cast<long>(n)); };
  // Ten bytes reach just past the table's NUL (2F 2A 61 00 2A 62 00 2A 63 00), so the next marker
  // is missing. Three bytes stop inside the namespace text before its NUL, which gives the string
  // error instead.
  const Bytes after_table = cut(10), inside_ns = cut(3), inside_id = cut(full.size() - 1);
  EXPECT_EQ(Thing::decode(after_table).error().message(), "Key decoding error: failed to fill whole buffer");
  EXPECT_EQ(Thing::decode(inside_ns).error().message(),
            "Key decoding error: Encountered unexpected EOF when deserializing UTF8");
  Reader r(full);
  // The key is complete here, so the failure comes from the element count alone. Markers count as
  // elements too, which is how four fields make nine.
  EXPECT_EQ(Thing::read(r, 3).error().text(), "invalid length 3, expected struct Thing with 9 elements");
  // A key cut inside the id's payload fails too: no partial record.
  EXPECT_FALSE(Thing::decode(inside_id));
}

TEST(KeyDecoders, RoundTripsOfKeyRecords) {
  const sql::Id id(int64_t{-5}), other = sql::Id::string("o");
  const Bytes gk = Graph("n", "d", "t", id, Dir::Both, "u", other).encode().value();
  auto g = Graph::decode(gk).value();
  EXPECT_EQ(g.eg, Dir::Both);
  EXPECT_EQ(g.ft, "u");
  EXPECT_EQ(g.id.as_number(), -5);
  EXPECT_EQ(g.fk.as_string(), "o");

  const Bytes rfk = Ref("n", "d", "t", id, "u", "f.g", other).encode().value();
  auto rf = Ref::decode(rfk).value();
  EXPECT_EQ(rf.ff, "f.g");
  EXPECT_EQ(rf.fk.as_string(), "o");
  Bytes rk = Ref("n", "d", "t", id, "u", "f", other).encode().value();
  Reader rr(rk);
  EXPECT_EQ(Ref::read(rr, 8).error().text(), "invalid length 8, expected struct Ref with 12 elements");

  const Bytes tsk = Ts("n", "d", 99).encode().value();
  EXPECT_EQ(Ts::decode(tsk)->ts, 99u);

  // The stamp is ten raw bytes without a length, so its zeros and its 01 must not be taken for
  // terminators.
  const Versionstamp vs{0, 0, 0, 0, 0, 0, 0, 1, 5, 7};
  Bytes cfk = Cf("n", "d", vs, "t").encode().value();
  Reader cr(cfk);
  auto cf = Cf::read(cr).value();
  EXPECT_EQ(cf.vs, vs);
  EXPECT_EQ(cf.tb, "t");

  Bytes ibk = Ib::make("n", "d", "t", "i", 3, 4).value().encode().value();
  Reader ir(ibk);
  auto ib = Ib::read(ir).value();
  EXPECT_EQ(ib.appending, 3u);
  EXPECT_EQ(ib.batch, 4u);

  auto p = IndexKeyPrefix::make("n", "d", "t", "i");
  Bytes hn = p->new_hn_key(2, 9).value();
  Reader hr(hn);
  auto node = HnswNode::read(hr).value();
  EXPECT_EQ(node.layer, 2u);
  EXPECT_EQ(node.node, 9u);
}

TEST(KeyDecoders, IndexCountKey) {
  IndexCountKey k{"n", "d", "t", "i", std::make_pair(uuid_of(1), uuid_of(2)), false, 5};
  Bytes b = k.encode().value();
  auto back = IndexCountKey::decode(b).value();
  ASSERT_TRUE(back.pair);
  EXPECT_EQ(back.pair->second, uuid_of(2));
  EXPECT_FALSE(back.positive);
  EXPECT_EQ(back.magnitude, 5u);
  // Any non-zero sign byte reads as positive.
  b[b.size() - 9] = 0x02;
  // The sign byte stands nine from the end, because the eight bytes after it are the magnitude.
  EXPECT_TRUE(IndexCountKey::decode(b)->positive);
}

TEST(KeyDecoders, LqHoldsRawIds) {
  auto back = Lq::decode(Lq(uuid_of(1), uuid_of(2)).encode()).value();
  EXPECT_EQ(back.node, uuid_of(1).bytes());
  EXPECT_EQ(back.lq, uuid_of(2).bytes());
  // A length-prefixed id in the node's place is read as raw bytes.
  Bytes odd = hex("2F 24 00 00 00 00 00 00 00 10");
  // This makes 18 bytes: two markers, then 16 that are taken as the node id, made up of the length
  // prefix and eight 0xAA. Nothing is left for what follows.
  for (int i = 0; i < 8; ++i) odd.push_back(0xAA);
  auto shifted = Lq::decode(odd);
  ASSERT_FALSE(shifted);  // the rest is too short for markers and lq id
  EXPECT_EQ(shifted.error().message(), "Key decoding error: failed to fill whole buffer");
  uint8_t arr[16];
  Reader r(odd);
  // The buffer has more than 16 bytes, so the element count of 4 is what fails.
  EXPECT_EQ(read_byte_array(r, arr, 16, 4).error().text(), "invalid length 4, expected an array of length 16");
}

TEST(KeyDecoders, IndexCompactionKeyOwnsNamesAndComparesByIndex) {
  IndexCompactionKey a{"n", "d", "t", "i", uuid_of(1), uuid_of(2)};
  IndexCompactionKey decoded;
  {
    Bytes key = a.encode().value();
    decoded = IndexCompactionKey::decode(key).value();
  }  // the key buffer is gone; the names are owned
  EXPECT_EQ(decoded.ix, "i");
  IndexCompactionKey b{"n", "d", "t", "i", uuid_of(3), uuid_of(4)};
  IndexCompactionKey c{"n", "d", "t", "j", uuid_of(1), uuid_of(2)};
  // Equality looks at the names and skips both ids: b has other ids and matches, while c shares
  // the ids but names another index.
  EXPECT_TRUE(decoded.eq(b));
  EXPECT_FALSE(decoded.eq(c));
}

}  // namespace
}  // namespace qlr::engine::key

namespace qlr::engine::key {
namespace {

TEST(KeyDecoders, TaskLeaseRecord) {
  TaskLease lease{uuid_of(3), parse_datetime_text("2024-05-06T07:08:09.5Z").value()};
  Bytes b = lease.encode().value();
  Reader r(b);
  auto back = TaskLease::read(r).value();
  EXPECT_EQ(back.owner, uuid_of(3));
  EXPECT_EQ(back.expiration, lease.expiration);
  // The expiry may use a space or a lower-case 't' between date and time.
  for (const char* text : {"2024-05-06 07:08:09.5Z", "2024-05-06t07:08:09.500Z"}) {
    // The owner takes the first 24 bytes, an eight-byte length and 16 id bytes. Cutting there
    // keeps it and replaces the expiry text, and the + 1 below copies the closing NUL.
    Bytes other = b;
    other.resize(24);
    other.insert(other.end(), text, text + std::strlen(text) + 1);
    Reader ro(other);
    EXPECT_EQ(TaskLease::read(ro)->expiration, lease.expiration) << text;
  }
  Bytes bad = b;
  bad.resize(24);
  // The NUL is included so that the text itself is well formed and the refusal comes from parsing
  // it as a date.
  for (char c : std::string_view("yesterday\0", 10)) bad.push_back(static_cast<uint8_t>(c));
  Reader rb(bad);
  EXPECT_FALSE(TaskLease::read(rb));
}

}  // namespace
}  // namespace qlr::engine::key

namespace qlr::engine::key {
namespace {

// Damaged keys must fail or decode, never read out of bounds or hang.
TEST(KeyDecoders, RandomBytesNeverOverrun) {
  std::mt19937_64 rng(5);
  // An array id holding a number and a string leads the decoders into nested values.
  const Bytes seed = Thing("a", "b", "c", sql::Id(sql::Array{sql::Value(1), sql::Value::strand("x")})).encode().value();
  for (int i = 0; i < 3000; ++i) {
    Bytes b = seed;
    // Overwrites one to four bytes. This has to come before the cut below, which may leave the
    // buffer empty and would make the modulus a division by zero.
    for (int k = static_cast<int>(rng() % 4); k >= 0; --k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    b.resize(rng() % (b.size() + 1));
    (void)Thing::decode(b);
    (void)Graph::decode(b);
    (void)Ref::decode(b);
    (void)IndexCountKey::decode(b);
    // The same bytes are also read as a bare value from their first byte, so the markers land
    // where a variant index is expected.
    Reader r(b);
    (void)decode_value(r);
  }
}

}  // namespace
}  // namespace qlr::engine::key
