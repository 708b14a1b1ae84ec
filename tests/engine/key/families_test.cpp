/*
 * Builds keys of many kinds and checks their exact bytes, then checks that the ranges used for
 * scans hold the right keys. Ranges are half-open and compared byte by byte, so the order of the
 * encoded bytes decides what a scan returns. The tests place keys at the edges: the largest ids,
 * names that share a beginning, and neighbouring kinds. The rest covers prefixes built in two
 * ways, vector keys read back by count, and the order of random record ids.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/sql/value/value.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;
using test::to_hex;

// Filled with 0xFF this is the greatest id and with 0 the smallest, which makes it handy for
// probing the ends of a range.
platform::Uuid family_uuid_of(uint8_t fill) {
  platform::Uuid::Bytes b;
  b.fill(fill);
  return platform::Uuid(b);
}

TEST(KeyFamilies, ByteVectors) {
  // Declared outside the table because the index entry keys hold a pointer to the array and the
  // lambdas capture it by reference; it has to live until the loop has called them.
  const sql::Array one{sql::Value(1)};
  const sql::Id two(int64_t{2});
  struct Case {
    const char* what;
    std::function<EngineResult<Bytes>()> make;
    const char* bytes;
  };
  const Case cases[] = {
      {"TaskLeaseKey", [] { return EngineResult<Bytes>(TaskLeaseKey{}.encode()); }, "2F 21 74 6C 00 01"},
      {"VersionKey", [] { return EngineResult<Bytes>(VersionKey::encode()); }, "21 76"},
      {"NsIdSequenceKey", [] { return EngineResult<Bytes>(NsIdSequenceKey::encode()); }, "2F 21 6E 69"},
      {"NsRootKey empty", [] { return NsRootKey{""}.encode(); }, "2F 2A 00"},
      {"NamespaceKey", [] { return NamespaceKey{"quorin"}.encode(); }, "2F 21 6E 73 71 75 6F 72 69 6E 00"},
      {"DatabaseKey",
       [] {
         // 21 64 62 is the tag "!db" and the next 62 00 is the name "b", so the two 62 bytes are
         // not a repeat.
         return DatabaseKey{"a", "b"}.encode();
       },
       "2F 2A 61 00 21 64 62 62 00"},
      {"RootGrantKey",
       [] {
         return RootGrantKey{"a", "g"}.encode();
       },
       "2F 26 61 00 21 67 72 67 00"},
      {"NsGrantKey",
       [] {
         return NsGrantKey{"n", "a", "g"}.encode();
       },
       "2F 2A 6E 00 26 61 00 21 67 72 67 00"},
      {"DbIdSequenceKey", [] { return EngineResult<Bytes>(DbIdSequenceKey{1}.encode()); },
       "2F 2B 00 00 00 01 21 64 69"},
      {"TbIdSequenceKey",
       [] {
         // These ids are four plain bytes, high byte first, without a flipped top bit: 1 is 00 00
         // 00 01.
         return EngineResult<Bytes>(TbIdSequenceKey{1, 2}.encode());
       },
       "2F 2B 00 00 00 01 2A 00 00 00 02 21 74 69"},
      {"VersionstampKey",
       [] {
         return VersionstampKey{"a", "b"}.encode();
       },
       "2F 2A 61 00 2A 62 00 21 76 73"},
      {"TableKey", [] { return TableKey("a", "b", "t").encode(); }, "2F 2A 61 00 2A 62 00 21 74 62 74 00"},
      {"ModelKey empty version",
       [] {
         // An empty version still writes its NUL, which is why the key ends in 00 00.
         return ModelKey{"a", "b", "m", ""}.encode();
       },
       "2F 2A 61 00 2A 62 00 21 6D 6C 6D 00 00"},
      {"Ts", [] { return Ts("a", "b", 5).encode(); }, "2F 2A 61 00 2A 62 00 21 74 73 00 00 00 00 00 00 00 05"},
      {"Cf",
       [] {
         // The ten stamp bytes stand raw between the '#' marker (23) and the table, so changes
         // sort by stamp first and by table second.
         return Cf("n", "d", Versionstamp{0, 0, 0, 0, 0, 0, 0, 7, 0, 0}, "t").encode();
       },
       "2F 2A 6E 00 2A 64 00 23 00 00 00 00 00 00 00 07 00 00 2A 74 00"},
      {"FieldKey", [] { return FieldKey("a", "b", "c", "f").encode(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 21 66 64 66 00"},
      {"key::Thing Int 1", [] { return Thing("a", "b", "c", sql::Id(int64_t{1})).encode(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2A 00 00 00 00 80 00 00 00 00 00 00 01"},
      {"key::Thing String x", [] { return Thing("a", "b", "c", sql::Id::string("x")).encode(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2A 00 00 00 01 78 00"},
      {"key::Graph", [&] { return Graph("a", "b", "c", sql::Id(int64_t{1}), Dir::Out, "d", two).encode(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 7E 00 00 00 00 80 00 00 00 00 00 00 01 00 00 00 01 64 00 00 00 00 00 80 00 "
       "00 00 00 00 00 02"},
      {"IndexEntryKey [1] no id", [&] { return IndexEntryKey{"a", "b", "c", "d", &one, nullptr}.encode(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 2A 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 01 00"},
      {"values_start", [&] { return IndexEntryKey::values_start("a", "b", "c", "d", one); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 2A 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 00"},
      {"values_end", [&] { return IndexEntryKey::values_end("a", "b", "c", "d", one); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 2A 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01 FF"},
      {"new_hn_key", [] { return IndexKeyPrefix::make("a", "b", "c", "d")->new_hn_key(1, 2); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 21 68 6E 00 01 00 00 00 00 00 00 00 02"},
      {"new_hs_key", [] { return IndexKeyPrefix::make("a", "b", "c", "d")->new_hs_key(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 21 68 73"},
      {"new_bd_key absent", [] { return IndexKeyPrefix::make("a", "b", "c", "d")->new_bd_key(std::nullopt); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 21 62 64 00"},
      {"new_bs_key", [] { return IndexKeyPrefix::make("a", "b", "t", "i")->new_bs_key(); },
       "2F 2A 61 00 2A 62 00 2A 74 00 21 62 73 69 00"},
      {"IndexCountKey folded zero", [] { return IndexCountKey{"a", "b", "c", "d", std::nullopt, false, 0}.encode(); },
       "2F 2A 61 00 2A 62 00 2A 63 00 2B 64 00 21 69 75 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    auto got = c.make();
    // Stops before the result is opened, as a failed encoding has no bytes to compare.
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(to_hex(*got), to_hex(hex(c.bytes))) << c.what;
  }
}

TEST(KeyFamilies, NulInNameIsAnEncodeError) {
  // The view is given its length so that the NUL stays inside the name.
  auto k = DatabaseKey{"a", std::string_view("b\0c", 3)}.encode();
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "Key encoding error: to be serialized string contained a null byte");
  auto t = Thing("a", "b", "c", sql::Id::string(std::string("x\0y", 3))).encode();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is(ErrorCode::Encode));
  // A range over such a name fails as well, so no scan can start from a bound cut off at the NUL.
  EXPECT_FALSE(DatabaseKey::range(std::string_view("\0", 1)));
}

// The start belongs to the range and the end does not, so an end must lie above the last key it is
// meant to cover.
bool within(const KeyRange& r, const Bytes& k) { return r.start <= k && k < r.end; }

TEST(KeyFamilies, RangesHoldTheirFamilyOnly) {
  // Raw-UUID families: the all-0xFF id lies inside.
  EXPECT_TRUE(within(NodeKey::range(), NodeKey{family_uuid_of(0xFF)}.encode().value()));
  EXPECT_TRUE(within(Lq::range(family_uuid_of(1)), Lq(family_uuid_of(1), family_uuid_of(0xFF)).encode()));
  // The node id comes before the query id in the key, so even the smallest entry of node 2 lies
  // past the whole range of node 1.
  EXPECT_FALSE(within(Lq::range(family_uuid_of(1)), Lq(family_uuid_of(2), family_uuid_of(0)).encode()));
  const TableLqKey lq{"a", "b", "c", family_uuid_of(0xFF)};
  EXPECT_TRUE(within(TableLqKey::range("a", "b", "c").value(), lq.encode().value()));

  // The compaction queue holds every entry and not the next family.
  const auto ic = IndexCompactionKey::range();
  // The namespace is a non-ASCII letter whose first byte is C3, above any ASCII name, to probe the
  // upper part of the queue.
  const IndexCompactionKey queued{"\xC3\xBF", "b", "c", "d", {}, {}};
  EXPECT_TRUE(within(ic, queued.encode().value()));
  EXPECT_FALSE(within(ic, NodeKey{family_uuid_of(0)}.encode().value()));

  // Everything but the version key lies after it.
  EXPECT_TRUE(within(VersionKey::range_after(), NamespaceKey{"n"}.encode().value()));
  EXPECT_FALSE(within(VersionKey::range_after(), VersionKey::encode()));

  // Tables whose names share a beginning never interleave.
  const KeyRange t{TableRootKey::records_prefix("a", "b", "t").value(),
                   TableRootKey::records_suffix("a", "b", "t").value()};
  EXPECT_TRUE(within(t, Thing("a", "b", "t", sql::Id::string("z")).encode().value()));
  // The table name is closed by its NUL: "t" gives 74 00 and "tx" gives 74 78, so the longer name
  // falls past the range of the shorter one.
  EXPECT_FALSE(within(t, Thing("a", "b", "tx", sql::Id(int64_t{0})).encode().value()));
  // Graph, reference and index keys lie outside the record range.
  const sql::Id id(int64_t{1});
  // What separates the kinds is the marker after the table name: records have 2A, index keys 2B
  // and graph keys 7E.
  EXPECT_FALSE(within(t, Graph("a", "b", "t", id, Dir::In, "u", id).encode().value()));
  EXPECT_FALSE(within(t, Ref("a", "b", "t", id, "u", "f", id).encode().value()));
  EXPECT_FALSE(within(t, IndexRootKey{"a", "b", "t", "i"}.encode().value()));
}

TEST(KeyFamilies, GraphAndRefPrefixes) {
  const sql::Id id(int64_t{1}), other(int64_t{9});
  auto in = Graph("a", "b", "t", id, Dir::In, "u", other).encode().value();
  auto out = Graph("a", "b", "t", id, Dir::Out, "u", other).encode().value();
  auto both = Graph("a", "b", "t", id, Dir::Both, "u", other).encode().value();
  // The direction is written as an index ahead of the foreign table, so the edges of one record
  // group by direction in the order In, Out, Both.
  EXPECT_LT(in, out);
  EXPECT_LT(out, both);
  // A range over the id alone covers all three directions; Both is the last of them and so the
  // nearest to the end.
  EXPECT_TRUE(within(graph_range_id("a", "b", "t", id).value(), both));
  EXPECT_TRUE(within(graph_range_id_dir("a", "b", "t", id, Dir::Out).value(), out));
  EXPECT_FALSE(within(graph_range_id_dir("a", "b", "t", id, Dir::Out).value(), both));
  EXPECT_TRUE(within(graph_range_id_dir_table("a", "b", "t", id, Dir::In, "u").value(), in));
  // The range must match the whole foreign table name, so asking for "uu" does not find "u".
  EXPECT_FALSE(within(graph_range_id_dir_table("a", "b", "t", id, Dir::In, "uu").value(), in));

  auto r1 = ref_range_id("a", "b", "t", id).value();
  auto r2 = ref_range_id_name("a", "b", "t", id, "").value();
  // An empty name is not the same as no name: it adds its closing NUL, and that is the one extra
  // byte.
  EXPECT_EQ(r2.start.size(), r1.start.size() + 1);
  auto ref = Ref("a", "b", "t", id, "u", "f", other).encode().value();
  EXPECT_TRUE(within(ref_range_id_name_name("a", "b", "t", id, "u", "f").value(), ref));
  EXPECT_FALSE(within(ref_range_id_name_name("a", "b", "t", id, "u", "g").value(), ref));
}

TEST(KeyFamilies, IndexEntryBounds) {
  const sql::Array one{sql::Value(1)};
  const sql::Array one_two{sql::Value(1), sql::Value(2)};
  const sql::Array one_s{sql::Value(1), sql::Value::strand("s")};
  const sql::Array two{sql::Value(2)};
  // Both bounds stop after the last given value. The start adds 00 and the end adds FF, where a
  // full key has either 01, closing the array, or the first byte of another value's index, which
  // is 00. So [1], [1, 2] and [1, "s"] all fall between them, while [2] already differs inside the
  // number.
  const KeyRange r{IndexEntryKey::values_start("a", "b", "c", "i", one).value(),
                   IndexEntryKey::values_end("a", "b", "c", "i", one).value()};
  const sql::Id id(int64_t{4});
  // The key keeps pointers to the array and the id, so it is encoded here while both are alive.
  auto entry = [&](const sql::Array& vals) {
    const IndexEntryKey k{"a", "b", "c", "i", &vals, &id};
    return k.encode().value();
  };
  for (const auto* vals : {&one, &one_two, &one_s}) EXPECT_TRUE(within(r, entry(*vals)));
  EXPECT_FALSE(within(r, entry(two)));
  // Without a record id an entry sorts before the same array with one.
  const IndexEntryKey bare{"a", "b", "c", "i", &one, nullptr};
  const IndexEntryKey with_id{"a", "b", "c", "i", &one, &id};
  // The keys agree up to the option tag for the id, which is 00 when absent and 01 when present.
  EXPECT_LT(bare.encode().value(), with_id.encode().value());
}

TEST(KeyFamilies, ValuesPrefixOnTheIndexHeadIsTheWholeKey) {
  // With no values the prefix ends in the 01 that closes the array. Removing that byte leaves the
  // head on which values_prefix_on adds an array and closes it again.
  Bytes head = IndexEntryKey::values_prefix("a", "b", "c", "i", {}).value();
  ASSERT_EQ(head.back(), 0x01);
  head.pop_back();
  // The mix covers no values at all, a negative number, text beyond ASCII, a float, a decimal,
  // null, and a nested array with an empty string.
  const std::vector<sql::Array> arrays = {
      {},
      {sql::Value(1)},
      {sql::Value(-7), sql::Value::strand("é")},
      {sql::Value(sql::Number(2.5))},
      {sql::Value(sql::Number(sql::Number(int64_t{3}).to_decimal()))},
      {sql::Value::null(), sql::Value(sql::Array{sql::Value(1), sql::Value::strand("")})},
  };
  for (const sql::Array& a : arrays) {
    auto whole = IndexEntryKey::values_prefix("a", "b", "c", "i", a);
    auto on = IndexEntryKey::values_prefix_on(head, a);
    ASSERT_TRUE(whole && on);
    EXPECT_EQ(to_hex(*on), to_hex(*whole)) << a.size();
  }
  // A text that cannot be encoded fails with the whole key's error.
  const sql::Array nul{sql::Value::strand(std::string("x\0y", 3))};
  auto whole = IndexEntryKey::values_prefix("a", "b", "c", "i", nul);
  auto on = IndexEntryKey::values_prefix_on(head, nul);
  ASSERT_FALSE(whole);
  ASSERT_FALSE(on);
  // The two messages are compared with each other, so the shortcut has to fail just as the full
  // path does, whatever the wording.
  EXPECT_EQ(on.error().message(), whole.error().message());
}

TEST(KeyFamilies, IndexStateRanges) {
  auto p = IndexKeyPrefix::make("a", "b", "c", "d");
  auto hn3 = p->new_hn_range(3).value();
  EXPECT_TRUE(within(hn3, p->new_hn_key(3, 77).value()));
  // Node 0 of layer 4 is the smallest key of the next layer, so nothing from that layer can slip
  // in.
  EXPECT_FALSE(within(hn3, p->new_hn_key(4, 0).value()));
  EXPECT_FALSE(within(hn3, p->new_hn_key(3, UINT64_MAX).value()));  // the end is excluded
  // An absent number writes the tag 00 and a present one 01, so the key without a number comes
  // before even number 0.
  EXPECT_LT(p->new_bd_key(std::nullopt).value(), p->new_bd_key(0).value());

  auto ib = Ib::range("a", "b", "c", "d").value();
  // Both counters are at their maximum, so this is the last key the range has to hold.
  auto k = Ib::make("a", "b", "c", "d", UINT32_MAX, UINT32_MAX).value().encode().value();
  EXPECT_TRUE(within(ib, k));
  // A missing name is refused when the key is made, before any bytes exist; the message says which
  // one is missing.
  EXPECT_EQ(Ib::make(std::nullopt, "b", "c", "d", 0, 0).error().message(), "Specify a namespace to use");
  EXPECT_EQ(Ip::make("a", std::nullopt, "c", "d", sql::Id()).error().message(), "Specify a database to use");

  auto cnt = IndexCountKey::range("a", "b", "c", "d").value();
  IndexCountKey change{"a", "b", "c", "d", std::make_pair(family_uuid_of(1), family_uuid_of(2)), true, 3};
  IndexCountKey folded{"a", "b", "c", "d", std::nullopt, true, 3};
  EXPECT_TRUE(within(cnt, change.encode().value()));
  // The folded count has no pair, so its option tag is 00 and it sorts ahead of the changes, whose
  // tag is 01.
  EXPECT_LT(folded.encode().value(), change.encode().value());
}

// Vector elements go unescaped, also those whose form begins with the list
// terminator 0x01; the reader knows the dimension and reads by count.
TEST(KeyFamilies, HnswVectorKeyWritesEveryElement) {
  auto p = IndexKeyPrefix::make("a", "b", "c", "d");
  const Bytes head = p->new_hs_key().value();  // the prefix and "!hs"; "!hv" has the same length
  struct Case {
    const char* what;
    KeyVector v;
    const char* tail;  // the key after the prefix and "!hv"
  };
  KeyVector i16;
  i16.type = KeyVector::Type::I16;
  // -32500 is 81 0C in two's complement and becomes 01 0C once the top bit is flipped. Its first
  // byte then equals the list terminator, which is the case this test is after.
  i16.i16 = {-32500, 1};
  KeyVector f64;
  f64.type = KeyVector::Type::F64;
  f64.f64 = {-1e300, 1.0};
  KeyVector f32;
  f32.type = KeyVector::Type::F32;
  f32.f32 = {1.0f};
  const Case cases[] = {
      {"i16 whose first element begins with 0x01", i16, "00 00 00 04 01 0C 80 01 01"},
      {"f64 holding -1e300", f64, "00 00 00 00 01 C8 1B C3 77 FF 8A 63 BF F0 00 00 00 00 00 00 01"},
      {"f32 [1.0]", f32, "00 00 00 01 BF 80 00 00 01"},
  };
  for (const Case& c : cases) {
    const Bytes k = p->new_hv_key(c.v).value();
    // Makes sure that there are bytes past the head before the key is split at that point.
    ASSERT_GT(k.size(), head.size()) << c.what;
    EXPECT_EQ(to_hex(Bytes(k.begin() + static_cast<std::ptrdiff_t>(head.size()), k.end())), c.tail) << c.what;
    // Each case fills just one of the three vectors, so the sum of their sizes is the dimension.
    const size_t dim = c.v.i16.size() + c.v.f64.size() + c.v.f32.size();
    const Bytes tail(k.begin() + static_cast<std::ptrdiff_t>(head.size()), k.end());
    Reader r(tail);
    auto back = decode_vector(r, dim);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_EQ(back->i16, c.v.i16) << c.what;
    EXPECT_EQ(back->f64, c.v.f64) << c.what;
    EXPECT_EQ(back->f32, c.v.f32) << c.what;
    EXPECT_TRUE(r.empty()) << c.what;
    // A count that disagrees with the key is refused, not misread.
    for (size_t wrong : {dim - 1, dim + 1}) {
      Reader w(tail);
      EXPECT_FALSE(decode_vector(w, wrong)) << c.what << " read as " << wrong;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::key

namespace qlr::engine::key {
namespace {

// Record keys of one table sort by id: numbers numerically, then strings by
// their bytes; timestamps numerically.
TEST(KeyFamilies, KeyOrderFollowsIdOrder) {
  // The fixed seed gives the same ids on each run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  // The number beside the id is its kind's rank, 0 for integers and 1 for strings, matching the
  // index that the key writes before the id.
  auto random_id = [&]() -> std::pair<int, sql::Id> {
    // The cast covers the whole signed range, so about half of the numbers are negative and test
    // the flipped top bit.
    if (rng() % 2) return {0, sql::Id(static_cast<int64_t>(rng()))};
    std::string s;
    // Strings have zero to three letters out of a, b and c, so empty, equal and prefix pairs turn
    // up often.
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) s += static_cast<char>('a' + rng() % 3);
    return {1, sql::Id::string(s)};
  };
  for (int i = 0; i < 2000; ++i) {
    auto [ka, a] = random_id();
    auto [kb, b] = random_id();
    const Bytes x = Thing("n", "d", "t", a).encode().value();
    const Bytes y = Thing("n", "d", "t", b).encode().value();
    bool less;
    if (ka != kb) {
      // Between kinds the index decides and the content doesn't matter: any integer sorts before
      // any string.
      less = ka < kb;
    } else if (ka == 0) {
      less = a.as_number() < b.as_number();
    } else {
      less = a.as_string() < b.as_string();
    }
    // Compares the two answers rather than expecting true, so equal ids are covered as well: both
    // sides are then false.
    EXPECT_EQ(x < y, less);
    // The random shift spreads t from tiny to huge numbers. Without it nearly all would fill the
    // top byte, and leading zero bytes would hardly be tested.
    const uint64_t s = rng(), t = rng() >> (rng() % 64);
    EXPECT_EQ(Ts("n", "d", s).encode().value() < Ts("n", "d", t).encode().value(), s < t);
  }
}

}  // namespace
}  // namespace qlr::engine::key
