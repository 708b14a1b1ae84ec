/*
 * Pins the byte layout of stored values and the way damaged or older records are read.
 * encode_stored_record turns a value into bytes and decode_stored_record turns them back, and the
 * tests compare the bytes, the value or the error. A Value record opens with its revision, written
 * as 2, then a variant index, then the payload, which usually carries a revision of its own. Fixed
 * tables cover layouts and refusals, seeded random values cover round trips and cuts, and nested
 * arrays cover the depth limit. The tests share no state and need no order.
 */
#include "engine/sql/stored/stored_value.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"
#include "engine/sql/stored/stored_object_fields.h"

#include <random>

#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "support/small_stack.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using test_bytes::cat;

// For values that must encode. A test that expects writing to be refused calls
// encode_stored_record itself and looks at the error.
B stored(const Value& v) { return encode_stored_record(v).value(); }

// The rows hold the layout fixed in both directions. If an expected byte has to change here,
// records already stored with the old layout are affected as well.
TEST(StoredValue, ByteVectors) {
  // Sixteen different bytes, 0xA0 to 0xAF, make a swapped or shifted byte visible. A Uuid is
  // written without a length before it.
  Uuid::Bytes ub{};
  for (int i = 0; i < 16; ++i) ub[i] = static_cast<uint8_t>(0xA0 + i);
  Object a1;
  a1.insert("a", Value(1));
  sql::Polygon none;
  (void)none;
  struct Case {
    const char* what;
    Value value;
    B bytes;
  };
  // Integers are zigzag coded, so 5 becomes 10 and -1 becomes 1. A leading 252 announces four
  // little-endian bytes and 253 announces eight: 86400 seconds doubles to 172800, or 0x0002A300,
  // and the smallest Int becomes eight bytes of 255. Lengths and the parts of a Duration are
  // unsigned and not doubled, so 500000000 is 0x1DCD6500. A Float is its eight raw bytes, lowest
  // first. A Decimal takes sixteen bytes with the scale in the third and the magnitude from the
  // fifth, so 1.50 stores 2 and 150.
  const Case cases[] = {
      {"None", Value(), {2, 0}},
      {"Null", Value::null(), {2, 1}},
      {"true", Value(true), {2, 2, 1}},
      {"false", Value(false), {2, 2, 0}},
      {"Int 5", Value(5), {2, 3, 1, 0, 0x0A}},
      {"Int -1", Value(-1), {2, 3, 1, 0, 1}},
      {"Float 1.5", Value(1.5), {2, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"Decimal 1.50", Value(Decimal::parse_plain("1.50").value()), {2, 3, 1, 2, 0, 0, 2, 0, 0x96, 0,
                                                                     0, 0, 0, 0, 0, 0, 0, 0, 0,    0}},
      {"Int min", Value(static_cast<long long>(INT64_MIN)), {2, 3, 1, 0, 253, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"Strand abc", Value::strand("abc"), {2, 4, 1, 3, 'a', 'b', 'c'}},
      {"Strand empty", Value::strand(""), {2, 4, 1, 0}},
      {"Uuid", Value(Uuid(ub)), cat({{2, 7, 1}, B(ub.begin(), ub.end())})},
      {"Array empty", Value(Array{}), {2, 8, 1, 0}},
      {"Object {a: 1}", Value(a1), {2, 9, 1, 1, 1, 'a', 2, 3, 1, 0, 2}},
      {"Object empty", Value(Object{}), {2, 9, 1, 0}},
      {"Bytes empty", Value::bytes({}), {2, 11, 1, 0}},
      {"Param x", Value::param("x"), {2, 13, 1, 1, 1, 'x'}},
      {"Table person", Value::table("person"), {2, 15, 1, 6, 'p', 'e', 'r', 's', 'o', 'n'}},
      {"Thing t:5", Value(Thing{"t", Id(int64_t{5})}), {2, 12, 1, 1, 't', 2, 0, 0x0A}},
      {"Thing t:'ab'", Value(Thing{"t", Id::string("ab")}), {2, 12, 1, 1, 't', 2, 1, 2, 'a', 'b'}},
      {"Thing t:''", Value(Thing{"t", Id::string("")}), {2, 12, 1, 1, 't', 2, 1, 0}},
      {"Thing t:ulid()", Value(Thing{"t", Id(Gen::Ulid)}), {2, 12, 1, 1, 't', 2, 5, 1, 1}},
      {"Duration 0", Value(Duration()), {2, 5, 1, 0, 0}},
      {"Duration 1.5s", Value(Duration::from_parts(1, 500000000).value()), {2, 5, 1, 1, 252, 0x00, 0x65, 0xCD, 0x1D}},
      {"epoch", Value(Datetime()), {2, 6, 1, 0, 0}},
      {"epoch - 1s", Value(Datetime::from_parts(-1, 0).value()), {2, 6, 1, 1, 0}},
      {"1970-01-02", Value(Datetime::from_parts(86400, 0).value()), {2, 6, 1, 252, 0x00, 0xA3, 0x02, 0x00, 0}},
      {"Point (1, 2)", Value(Geometry::make_point(1, 2)), {2,    10,   1, 0, 0, 0, 0, 0, 0, 0,
                                                           0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"Collection [point]",
       Value(Geometry::make_collection({Geometry::make_point(1, 2)})),
       {2, 10, 1, 6, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"Constant TimeMax", Value(Constant::TimeMax), {2, 23, 1, 23}},
      {"Range unbounded", Value(Range{}), {2, 20, 1, 0, 0}},
  };
  // Decoding starts from the expected bytes and not from the bytes just written, so the reader is
  // tested even when the writer's check has failed.
  for (const auto& c : cases) {
    EXPECT_EQ(stored(c.value), c.bytes) << c.what;
    auto back = decode_stored_record<Value>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_TRUE(back->eq(c.value)) << c.what;
  }
}

// Error texts are compared whole. A wrong revision is reported before the payload is looked at,
// which is why {2, 7, 2} complains about the Uuid revision and not about the missing sixteen
// bytes.
TEST(StoredValue, ReadErrors) {
  struct Case {
    const char* what;
    B bytes;
    const char* text;
  };
  // Revision 70000 is stored as 252 and 0x00011170; it is too large for the integer type of a
  // revision, so the integer reader refuses it before any revision check. The allowed index
  // depends on the revision: 6 is refused for an Id of revision 1 but is a range at revision 2,
  // where 7 is the one refused. The datetime row holds 0x59682F00, or 1500000000 nanoseconds,
  // which a Datetime refuses although a Duration carries such an excess into its seconds.
  const Case cases[] = {
      {"revision 3", {3, 0}, "A deserialization error occured: Invalid revision `3` for type `Value`"},
      {"index 31", {2, 31}, "A deserialization error occured: Invalid discriminant `31` for enum `Value` revision `2`"},
      {"bool 2", {2, 2, 2}, "Tried to deserialize a boolean value with an invalid byte value."},
      {"bool cut", {2, 2}, "An IO error occured: failed to fill whole buffer"},
      {"Number rev 2", {2, 3, 2, 0, 0}, "A deserialization error occured: Invalid revision `2` for type `Number`"},
      {"Number idx 3",
       {2, 3, 1, 3},
       "A deserialization error occured: Invalid discriminant `3` for enum `Number` revision `1`"},
      {"Param inner rev",
       {2, 13, 1, 2, 1, 'x'},
       "A deserialization error occured: Invalid revision `2` for type `Ident`"},
      {"Thing rev 2",
       {2, 12, 2, 1, 't', 2, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `Thing`"},
      {"Id rev 0", {2, 12, 1, 1, 't', 0, 0}, "A deserialization error occured: Invalid revision `0` for type `Id`"},
      {"Id rev 3", {2, 12, 1, 1, 't', 3, 0}, "A deserialization error occured: Invalid revision `3` for type `Id`"},
      {"Id rev 70000",
       {2, 12, 1, 1, 't', 252, 0x70, 0x11, 1, 0},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"Id v7 r2",
       {2, 12, 1, 1, 't', 2, 7},
       "A deserialization error occured: Invalid discriminant `7` for enum `Id` revision `2`"},
      {"Id v6 r1",
       {2, 12, 1, 1, 't', 1, 6},
       "A deserialization error occured: Invalid discriminant `6` for enum `Id` revision `1`"},
      {"Geometry 7",
       {2, 10, 1, 7},
       "A deserialization error occured: Invalid discriminant `7` for enum `Geometry` revision `1`"},
      {"Constant 25",
       {2, 23, 1, 25},
       "A deserialization error occured: Invalid discriminant `25` for enum `Constant` revision `1`"},
      {"bound tag 3", {2, 12, 1, 1, 't', 2, 6, 1, 3}, "A deserialization error occured: Unknown variant index"},
      {"regex", {2, 17, 1, 1, '('}, "A deserialization error occured: invalid regex"},
      {"Uuid rev 2", {2, 7, 2}, "A deserialization error occured: Invalid revision `2` for type `Uuid`"},
      {"datetime nanos",
       {2, 6, 1, 0, 252, 0x00, 0x2F, 0x68, 0x59},
       "A deserialization error occured: invalid datetime"},
      {"query revision 2", {2, 27, 2}, "A deserialization error occured: Invalid revision `2` for type `Query`"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<Value>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

// Covers input that the reader accepts although the writer lays it out differently: older
// revisions, nanoseconds past one second, and repeated or unsorted object keys.
TEST(StoredValue, OlderRevisions) {
  // Revision 1 is read.
  EXPECT_TRUE(decode_stored_record<Value>(B{1, 1})->is_null());
  // A revision-1 range is an id range of one table: it comes back as a
  // record id and is written back at revision 2 as a Thing.
  const B old{1, 20, 1, 1, 't', 0, 1, 2, 0, 0x0A};
  // The bytes are Value revision 1, index 20, range revision 1, table t, 0 for no lower bound, 1
  // for an included upper bound, then an Id of revision 2 and index 0 holding 5 as zigzag 10.
  auto v = decode_stored_record<Value>(old).value();
  ASSERT_TRUE(v.is_thing());
  EXPECT_EQ(v.as_thing().tb, "t");
  ASSERT_EQ(v.as_thing().id.kind(), Id::Kind::Range);
  EXPECT_EQ(v.as_thing().id.as_range().end.as_number(), 5);
  // The same bounds now sit in an Id of index 6, inside a Thing of index 12.
  EXPECT_EQ(stored(v), (B{2, 12, 1, 1, 't', 2, 6, 1, 0, 1, 2, 0, 0x0A}));
  // An Id of revision 1 has no Uuid variant: its index 2 is an array.
  auto arr = decode_stored_record<Value>(B{2, 12, 1, 1, 't', 1, 2, 1, 0}).value();
  // An array revision and a length of 0 follow the index. Taking index 2 by its revision 2 meaning
  // would look for sixteen Uuid bytes and run out of input.
  EXPECT_EQ(arr.as_thing().id.kind(), Id::Kind::Array);
  auto uid = decode_stored_record<Value>(cat({{2, 12, 1, 1, 't', 2, 2, 1}, B(16, 7)})).value();
  EXPECT_EQ(uid.as_thing().id.kind(), Id::Kind::Uuid);
  // Nanoseconds above a second are carried.
  auto d = decode_stored_record<Value>(B{2, 5, 1, 1, 252, 0x00, 0xF9, 0x02, 0x95}).value();
  // 0x9502F900 is 2500000000 nanoseconds, so one second plus 2.5 seconds gives 3.5.
  EXPECT_EQ(d.as_duration(), Duration::from_parts(3, 500000000).value());
  // Objects keep the last duplicate and restore key order.
  auto o = decode_stored_record<Value>(B{2, 9, 1, 3, 1, 'b', 2, 1, 1, 'a', 2, 0, 1, 'b', 2, 2, 1}).value();
  // The entries arrive as b: null, a: none, b: true. The second b replaces the first, which leaves
  // two entries with a in front.
  ASSERT_EQ(o.as_object().size(), 2u);
  EXPECT_EQ(o.as_object().entries()[0].first, "a");
  EXPECT_TRUE(o.as_object().get("b")->eq(Value(true)));
  // Bytes after a record are left alone.
  const B extra{2, 1, 9, 9};
  // Reading through a Source, not decode_stored_record, lets the test see the position afterwards:
  // null takes two of the four bytes and two remain.
  Source in(extra);
  EXPECT_TRUE(Stored<Value>::read(in)->is_null());
  EXPECT_EQ(in.remaining(), 2u);
}

// Bound tags are 0 for unbounded, 1 for included and 2 for excluded. A bounded side is followed by
// a complete value, so the bound 1 is written as 2, 3, 1, 0, 2 with its own revision in front.
TEST(StoredValue, NestedValuesCarryTheirOwnRevision) {
  Range r;
  r.beg_kind = BoundKind::Included;
  r.beg = Value(1);
  r.end_kind = BoundKind::Excluded;
  r.end = Value(5);
  EXPECT_EQ(stored(Value(r)), (B{2, 20, 1, 1, 2, 3, 1, 0, 2, 2, 2, 3, 1, 0, 10}));
  // Encoded by itself, an IdRange has no Value header: revision 1, 0 for the open start, 1 for the
  // included end, then the Id with revision 2, index 0 and the number 1 as zigzag 2.
  IdRange idr;
  idr.end_kind = BoundKind::Included;
  idr.end = Id(int64_t{1});
  EXPECT_EQ(encode_stored_record(idr).value(), (B{1, 0, 1, 2, 0, 2}));
}

// Chooses among thirteen kinds. From depth 3 on only the first nine can be picked, and none of
// those holds another value, so the recursion ends.
Value random_value(std::mt19937_64& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  switch (pick(depth > 2 ? 9 : 13)) {
    case 0:
      return Value();
    case 1:
      return Value(pick(2) == 0);
    case 2:
      return Value(static_cast<long long>(rng()));
    case 3:
      // Any 64 bits make a double, so NaNs can turn up. Results have to be compared by their
      // encoded bytes, because a NaN is not equal to itself.
      return Value(std::bit_cast<double>(rng()));
    case 4:
      return Value(Decimal::from_parts(rng() % 100000, pick(6), pick(2) == 1).value());
    case 5:
      // Up to 299 characters, so that some lengths do not fit in a single byte.
      return Value::strand(std::string(pick(300), static_cast<char>('a' + pick(26))));
    case 6:
      return Value(Duration::from_parts(rng(), rng() % 1000000000).value());
    case 7:
      // Seconds run from -4000000000000 to just below 4000000000000, which covers times before the
      // epoch. The nanoseconds stay below one second.
      return Value(Datetime::from_parts(static_cast<int64_t>(rng() % 8000000000000) - 4000000000000,
                                        static_cast<uint32_t>(rng() % 1000000000))
                       .value());
    case 8:
      return Value::bytes(B(pick(5), 0xEE));
    case 9: {
      Array a;
      for (int i = pick(4); i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return Value(std::move(a));
    }
    case 10: {
      Object o;
      // At most three entries over five one-letter keys, so the same key can be inserted twice.
      for (int i = pick(4); i > 0; --i)
        o.insert(std::string(1, static_cast<char>('a' + pick(5))), random_value(rng, depth + 1));
      return Value(std::move(o));
    }
    case 11:
      // Places a random value inside an Id, so nesting is also tested through record ids and not
      // just through arrays and objects.
      return Value(Thing{"t", Id(Array{random_value(rng, depth + 1)})});
    default:
      return Value(Geometry::make_polygon({{{0, 1}, {2, 3}}, {{{4, 5}}}}));
  }
}

// A float NaN is stored as held and read back so, by the full reader and by
// the reader of a record's fields alike: a record written with a NaN the
// arithmetic gave before every NaN made was the literal one reads back
// byte for byte.
TEST(StoredValue, StoredNaNsReadBackBitForBit) {
  // Lowest byte first, these are 0xFFF8000000000000, a NaN with the sign bit set, and
  // 0x7FF8000000000001, a NaN with an extra payload bit.
  const B neg_nan = {2, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0xF8, 0xFF};
  const B payload = {2, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0xF8, 0x7F};
  for (const B& bytes : {neg_nan, payload}) {
    auto back = decode_stored_record<Value>(bytes);
    ASSERT_TRUE(back);
    // The check encodes again and compares bytes, since comparing the floats themselves would fail
    // for a NaN that was kept correctly.
    EXPECT_EQ(stored(*back), bytes);
    // The same value as the field of a record: { v: <the float> }.
    const B record = cat({{2, 9, 1, 1, 1, 'v'}, bytes});
    auto whole = decode_stored_record<Value>(record);
    ASSERT_TRUE(whole);
    EXPECT_EQ(stored(*whole), record);
    const std::string view(record.begin(), record.end());
    const std::string names[] = {"v"};
    // The one name asked for is the record's only field, so the object built from the result must
    // encode to the whole record again.
    auto fields = read_object_fields(view, names);
    ASSERT_TRUE(fields);
    EXPECT_EQ(stored(Value(*fields)), record);
  }
}

// Raw float bits compare by bits: NaN payloads must survive too.
bool same(const Value& a, const Value& b) { return encode_stored_record(a).value() == encode_stored_record(b).value(); }

TEST(StoredValue, RoundTripsAndTruncation) {
  // The fixed seed lets a failing value be produced again by a second run.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 300; ++i) {
    const Value v = random_value(rng, 0);
    const B bytes = stored(v);
    auto back = decode_stored_record<Value>(bytes);
    ASSERT_TRUE(back) << v.to_sql() << ": " << back.error().text();
    EXPECT_TRUE(same(*back, v)) << v.to_sql();
    // Cut anywhere, a record never reads as complete.
    for (size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 40) {
      const B cut(bytes.begin(), bytes.begin() + n);
      EXPECT_FALSE(decode_stored_record<Value>(cut)) << v.to_sql() << " cut at " << n;
    }
  }
}

TEST(StoredValue, TextRecordsAndSyntaxVariants) {
  B out;
  write_ident(out, "person");
  EXPECT_EQ(out, (B{1, 6, 'p', 'e', 'r', 's', 'o', 'n'}));
  out.clear();
  // A param wraps an identifier: its own revision 1, then the identifier's revision 1, the length
  // 1 and the letter.
  write_param(out, "x");
  EXPECT_EQ(out, (B{1, 1, 1, 'x'}));
  const B strand_nul{1, 2, 'a', 0};
  Source in(strand_nul);
  // The explicit length 2 keeps the NUL in the expected string; built from the literal alone it
  // would end after the a.
  EXPECT_EQ(read_strand(in).value(), std::string("a\0", 2));
  const B regex{1, 3, 'a', '+', 'b'};
  EXPECT_EQ(decode_stored_record<Regex>(regex)->source, "a+b");
  // The stored text is the pattern itself, read as it is: an escaped slash
  // or an escaped backslash before a slash keeps its backslash.
  for (std::string_view source : {R"(a\/b)", R"(a\\/b)", R"([\\/]+)"}) {
    // A single length byte is enough, as the longest source here has six characters.
    B bytes{1, static_cast<uint8_t>(source.size())};
    bytes.insert(bytes.end(), source.begin(), source.end());
    EXPECT_EQ(decode_stored_record<Regex>(bytes)->source, source);
  }
  // A subquery whose kind names a statement it does not hold has nothing
  // to write.
  auto broken = encode_stored_record(Value(Subquery{Subquery::Kind::Select, Value(), nullptr}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), RevisionError::Kind::Serialize);
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

TEST(StoredValue, FunctionCallsAndModels) {
  // After the Value header 2, 24 come Function revision 2 and the kind: 0 for normal, 2 for script
  // and 3 for anonymous. A normal call goes on with its name, the argument count and each argument
  // as a complete value.
  Function normal{Function::Kind::Normal, "fn", {Value(1)}, Value()};
  EXPECT_EQ(stored(Value(normal)), (B{2, 24, 2, 0, 2, 'f', 'n', 1, 2, 3, 1, 0, 2}));
  Function script{Function::Kind::Script, "return 1", {}, Value()};
  const B script_bytes = stored(Value(script));
  // Spells out just the start, where 8 is the length of the script text. Reading the record back
  // covers the rest.
  EXPECT_EQ(B(script_bytes.begin(), script_bytes.begin() + 6), (B{2, 24, 2, 2, 1, 8}));
  EXPECT_TRUE(decode_stored_record<Value>(script_bytes)->eq(Value(script)));

  // An anonymous call ends with its flag at revision 2 and has none at 1.
  Function anon{Function::Kind::Anonymous, "", {}, Value::param("f")};
  const B anon2 = stored(Value(anon));
  // The called value is a full param record; the two closing zeros are the argument count and the
  // flag.
  EXPECT_EQ(anon2, (B{2, 24, 2, 3, 2, 13, 1, 1, 1, 'f', 0, 0}));
  const B anon1{2, 24, 1, 3, 2, 13, 1, 1, 1, 'f', 0};
  EXPECT_TRUE(decode_stored_record<Value>(anon1)->eq(Value(anon)));
  // The flag survives a round trip; dropping it would re-evaluate ready values.
  Function ready = anon;
  ready.computed = true;
  const B ready2 = stored(Value(ready));
  EXPECT_EQ(ready2.back(), 1);
  EXPECT_TRUE(decode_stored_record<Value>(ready2)->eq(Value(ready)));
  // Equality has to see the flag, otherwise the round trip above would also pass with the flag
  // lost.
  EXPECT_FALSE(decode_stored_record<Value>(ready2)->eq(Value(anon)));
  // The flag must be 0 or 1. A 2 is refused and not taken as true.
  const B bad_flag{2, 24, 2, 3, 2, 13, 1, 1, 1, 'f', 0, 2};
  EXPECT_EQ(decode_stored_record<Value>(bad_flag).error().kind(), RevisionError::Kind::InvalidBoolValue);
  const B bad_index{2, 24, 2, 4};
  EXPECT_EQ(decode_stored_record<Value>(bad_index).error().detail(),
            "Invalid discriminant `4` for enum `Function` revision `2`");
  const B bad_rev{2, 24, 3};
  EXPECT_EQ(decode_stored_record<Value>(bad_rev).error().detail(), "Invalid revision `3` for type `Function`");

  Model m{"m", "1.0", {}};
  const B model = stored(Value(m));
  EXPECT_EQ(model, (B{2, 28, 1, 1, 'm', 3, '1', '.', '0', 0}));
  EXPECT_TRUE(decode_stored_record<Value>(model)->eq(Value(m)));
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// A magnitude of 15 at scale 29 is 1.5 units at scale 28 and becomes 2. The 25 tells the rounding
// rules apart: half up gives 3, where half to even would give 2. The 14 rounds down to 1.
TEST(StoredValue, DecimalScaleAboveTwentyEightIsRoundedHalfUp) {
  // flags: scale 29 (plus stray bits outside the scale and sign), magnitude 15 and 25.
  for (const auto& [mag, want] : {std::pair<uint8_t, unsigned>{15, 2}, {25, 3}, {14, 1}}) {
    // 0x1D in the scale byte is 29, and 0xFF fills the stray bits that must affect neither sign
    // nor scale.
    const B bytes{2, 3, 1, 2, 0xFF, 0x00, 0x1D, 0x00, mag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Value v = decode_stored_record<Value>(bytes).value();
    const Decimal& d = v.as_number().as_decimal();
    EXPECT_EQ(d.scale(), 28u) << int(mag);
    EXPECT_EQ(static_cast<unsigned>(d.magnitude()), want) << int(mag);
    EXPECT_FALSE(d.is_negative());
  }
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// No result is checked, because a damaged record may still decode to something. The test asks only
// that reading returns, so an overrun shows as a crash or through a memory checker.
TEST(StoredValue, RandomBytesNeverOverrun) {
  std::mt19937_64 rng(9);
  Object o;
  o.insert("k", Value(Array{Value(1.5), Value::strand("s"), Value(Thing{"t", Id::string("i")})}));
  const B seed = stored(Value(std::move(o)));
  for (int i = 0; i < 3000; ++i) {
    B b = seed;
    // The counter starts between 0 and 3 and the loop includes 0, so one to four bytes are
    // overwritten, possibly the same one twice.
    for (int k = static_cast<int>(rng() % 4); k >= 0; --k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    // The new length runs from 0 to the full size, so the record is cut or left whole but never
    // padded.
    b.resize(rng() % (b.size() + 1));
    (void)decode_stored_record<Value>(b);
  }
}


// A record of `levels` arrays, one inside the other, around a none.
B nested_arrays(size_t levels) {
  B bytes;
  // Four bytes for each level: Value revision 2, index 8, array revision 1 and a length of 1.
  for (size_t i = 0; i < levels; ++i) bytes.insert(bytes.end(), {2, 8, 1, 1});
  bytes.insert(bytes.end(), {2, 0});
  return bytes;
}

// Damaged or hostile bytes can nest arrays arbitrarily deep; reading must
// fail cleanly instead of running out of stack.
TEST(StoredValue, DeepNestingIsRefusedNotOverflowed) {
  // These arrays and the none inside them make kMaxDepth nested values, which must still be read.
  auto ok = decode_stored_record<Value>(nested_arrays(Source::kMaxDepth - 1));
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  auto deep = decode_stored_record<Value>(nested_arrays(1'000'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind(), RevisionError::Kind::Deserialize);
}

// An embedder's thread may have a small stack: the reader answers there as
// anywhere else, the deepest record it admits read and a deeper one refused.
// (The values go back to the test's thread, whose stack destroys them.)
TEST(StoredValue, DeepNestingOnASmallThreadStackAnswersAsOnAnyOther) {
  // Both records are decoded on the small stack, and only the finished results are handed back to
  // be checked here.
  auto got = qlr::test::on_small_stack([] {
    return std::pair(decode_stored_record<Value>(nested_arrays(Source::kMaxDepth - 1)),
                     decode_stored_record<Value>(nested_arrays(100'000)));
  });
  ASSERT_TRUE(got.has_value());
  const auto& [admitted, deeper] = *got;
  EXPECT_TRUE(admitted.has_value()) << admitted.error().text();
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().detail(), "value nested too deeply");
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

TEST(StoredValue, SyntaxPayloadsRoundTrip) {
  Idiom a;
  a.parts.push_back(Part::field("a"));
  const Query query{{Statement(Value(1)), Statement(Value(a))}};
  const Value cases[] = {Value(a), Value(query), Value(Query{})};
  for (const Value& v : cases) {
    auto bytes = encode_stored_record(v);
    ASSERT_TRUE(bytes) << v.to_sql() << ": " << bytes.error().text();
    // The second byte of a record is the variant index, so it must agree with Value::index().
    EXPECT_EQ((*bytes)[1], static_cast<uint8_t>(v.index())) << v.to_sql();
    auto back = decode_stored_record<Value>(*bytes);
    ASSERT_TRUE(back) << v.to_sql() << ": " << back.error().text();
    EXPECT_TRUE(back->eq(v)) << v.to_sql();
    for (size_t n = 0; n < bytes->size(); ++n) {
      EXPECT_FALSE(decode_stored_record<Value>(B(bytes->begin(), bytes->begin() + n))) << v.to_sql() << " cut at " << n;
    }
  }
  // The idiom payload is the idiom record itself; a query is revision 1
  // around its statement list.
  EXPECT_EQ(encode_stored_record(Value(a)).value(), (B{2, 14, 1, 1, 4, 4, 1, 1, 'a'}));
  // Position 2 comes after the Value's revision and index and is therefore the query's own
  // revision.
  EXPECT_EQ(encode_stored_record(Value(Query{})).value()[2], 1);
}

}  // namespace
}  // namespace qlr::engine::sql
