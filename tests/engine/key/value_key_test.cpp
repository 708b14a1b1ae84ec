/*
 * Checks the byte form of values from both sides: what value_key_bytes writes is compared with
 * fixed bytes, with the order of other keys, and with what value_from_key_bytes, decode_value and
 * skip_value make of it. The helper enc unwraps an encoding that must succeed, so tests that
 * expect a refusal call value_key_bytes themselves. Order is judged on whole byte strings. The
 * random tests use fixed seeds, so a failing round comes back on the next run.
 */
#include "engine/key/value_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "key_test_util.h"
#include "support/small_stack.h"

namespace qlr::engine::key {
namespace {

using sql::Value;
using test::hex;
using test::to_hex;

Bytes enc(const Value& v) { return value_key_bytes(v).value(); }

sql::Datetime dt(std::string_view text) { return parse_datetime_text(text).value(); }

TEST(ValueKey, ByteVectors) {
  platform::Uuid::Bytes ub{};
  // The bytes run from 0 to 15, so a swapped or dropped byte is visible in the expected key, where
  // they follow an eight-byte length of 16.
  for (int i = 0; i < 16; ++i) ub[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* what;
    Value value;
    const char* bytes;
  };
  // A four-byte index comes first, then the body. Ints flip the sign bit, so 1 is 80 .. 01 and
  // negative numbers sort below it. Text ends in 00, and decimals and datetimes are written as
  // text, which keeps the last zero of 1.50. An empty list or map is just its end mark 01. The
  // point shows both rules for doubles: 0.0 flips the sign bit to 80 00 .., while a negative
  // number flips all its bits, so -0.0 becomes 7F FF .. and sorts just below.
  const Case cases[] = {
      {"None", Value(), "00 00 00 00"},
      {"Null", Value::null(), "00 00 00 01"},
      {"true", Value(true), "00 00 00 02 01"},
      {"Int 0", Value(0), "00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 00"},
      {"Int 1", Value(1), "00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01"},
      {"Strand a", Value::strand("a"), "00 00 00 04 61 00"},
      {"Duration 1s", Value(sql::Duration::from_secs(1)), "00 00 00 05 00 00 00 00 00 00 00 01 00 00 00 00"},
      {"Uuid", Value(sql::Uuid(ub)),
       "00 00 00 07 00 00 00 00 00 00 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"empty Array", Value(sql::Array{}), "00 00 00 08 01"},
      {"empty Object", Value(sql::Object{}), "00 00 00 09 01"},
      {"Decimal 1.50", Value(sql::Decimal::parse_plain("1.50").value()), "00 00 00 03 00 00 00 02 31 2E 35 30 00"},
      {"Datetime", Value(dt("2024-01-01T00:00:00.500Z")),
       "00 00 00 06 32 30 32 34 2D 30 31 2D 30 31 54 30 30 3A 30 30 3A 30 30 2E 35 30 30 5A 00"},
      {"Thing", Value(sql::Thing{"t", sql::Id(sql::Gen::Ulid)}), "00 00 00 0C 74 00 00 00 00 05 00 00 00 01"},
      {"Point", Value(sql::Geometry::make_point(0.0, -0.0)),
       "00 00 00 0A 00 00 00 00 80 00 00 00 00 00 00 00 7F FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(enc(c.value)), to_hex(hex(c.bytes))) << c.what;
}

// A NaN the arithmetic makes keys as the literal NaN does; a NaN read from
// a key keeps its bits, so the keys already written for one still match it.
TEST(ValueKey, OneNaNIsMadeAndStoredNaNsKeepTheirBytes) {
  // The volatile read keeps the compiler from working out inf - inf in advance, so the NaN below
  // is made by the processor, whose sign bit may differ from the literal's.
  volatile double inf = std::numeric_limits<double>::infinity();
  const char* literal = "00 00 00 03 00 00 00 01 FF F8 00 00 00 00 00 00";
  EXPECT_EQ(to_hex(enc(Value(std::numeric_limits<double>::quiet_NaN()))), to_hex(hex(literal)));
  EXPECT_EQ(to_hex(enc(Value(inf - inf))), to_hex(hex(literal)));
  // Negation flips the sign bit of a NaN, yet the key must still be the literal's.
  EXPECT_EQ(to_hex(enc(Value(-(inf - inf)))), to_hex(hex(literal)));
  // Undoing the double encoding shows the stored bits: 00 07 FF .. has a clear top bit, so all
  // bits are flipped back to FF F8 00 .. 00; the second gives 7F F8 .. 01. Neither is the
  // literal's 7F F8 00 .. 00, and both must be written again unchanged.
  for (const char* stored : {"00 00 00 03 00 00 00 01 00 07 FF FF FF FF FF FF",    // sign bit set
                             "00 00 00 03 00 00 00 01 FF F8 00 00 00 00 00 01"}) {  // payload
    auto v = value_from_key_bytes(hex(stored));
    ASSERT_TRUE(v.has_value()) << stored;
    EXPECT_EQ(to_hex(enc(*v)), to_hex(hex(stored)));
  }
}

// The number form (0 int, 1 float, 2 decimal) stands before the digits, so it decides first and
// 1000000 sorts below 1.0. For lists, [1] has its end mark 01 where [1, 2] has the leading 00 of
// the next element, which makes the shorter list the greater key.
TEST(ValueKey, DocumentedOrderQuirks) {
  auto d = [](const char* s) { return Value(sql::Decimal::parse_plain(s).value()); };
  // Int < Float < Decimal whatever the values; decimals by their text.
  EXPECT_LT(enc(Value(1000000)), enc(Value(1.0)));
  EXPECT_LT(enc(Value(1.0)), enc(d("1")));
  // Text order compares 31 (the digit 1) with 39 (the digit 9), so 10 comes before 9; after a
  // minus sign the same rule puts -1 before -2.
  EXPECT_LT(enc(d("10")), enc(d("9")));
  EXPECT_LT(enc(d("-1")), enc(d("-2")));
  // Datetimes by their text: a fraction before the whole second, +10000 first.
  EXPECT_LT(enc(Value(dt("2024-01-01T00:00:00.500Z"))), enc(Value(dt("2024-01-01T00:00:00Z"))));
  // This is the first second of the year 10000. Its text gains a plus sign, byte 2B, which is
  // below the digit 0 at 30, so it sorts even before the year 1.
  auto y10000 = sql::Datetime::from_parts(253402300800, 0).value();
  EXPECT_EQ(datetime_key_text(y10000), "+10000-01-01T00:00:00Z");
  EXPECT_LT(enc(Value(y10000)), enc(Value(dt("0001-01-01T00:00:00Z"))));
  // A list that is a prefix of a longer one sorts after it.
  EXPECT_GT(enc(Value(sql::Array{Value(1)})), enc(Value(sql::Array{Value(1), Value(2)})));
}

// Random values of the variants whose key order is plain: within one kind
// the byte order of the encodings must follow the value's own order.
TEST(ValueKey, ByteOrderFollowsValueOrder) {
  std::mt19937_64 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  auto text = [&] {
    std::string s;
    // Single bytes are drawn, so C3 and A9 can also appear apart. At most three bytes from a set
    // of five make equal strings and prefixes of one another frequent, which are the cases where a
    // terminator matters.
    for (int i = pick(4); i > 0; --i) s += "a\x01z\xC3\xA9"[pick(5)];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    const int kind = pick(5);
    Value a, b;
    switch (kind) {
      case 0:
        a = Value(static_cast<long long>(rng()));
        // A shift of 0 to 63 bits spreads b over all magnitudes: unshifted it can be negative, and
        // a shift of 63 leaves 0 or 1.
        b = Value(static_cast<long long>(rng() >> pick(64)));
        break;
      case 1: {
        // Scaling by 2^-40 to 2^39 gives large and fractional numbers of both signs. The result
        // stays finite, so no NaN can upset the ordering asserted below.
        a = Value(std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), pick(80) - 40));
        b = Value(std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), pick(80) - 40));
        break;
      }
      case 2: {
        std::string x = text(), y = text();
        // The continue leaves the whole round, not just the switch, so a pair drawn with a leading
        // 01 is not compared at all.
        if (x.find('\x01') == 0 || y.find('\x01') == 0) continue;
        a = Value::strand(x);
        b = Value::strand(y);
        break;
      }
      case 3:
        // Nanoseconds reach 2999999999, past a full second, so two draws can name one length by
        // different parts, such as 1 s + 0 ns and 0 s + 1000000000 ns.
        a = Value(sql::Duration::from_parts(rng() % 5, rng() % 3000000000ull).value());
        b = Value(sql::Duration::from_parts(rng() % 5, rng() % 3000000000ull).value());
        break;
      default:
        // Both records share the table t, which leaves the id alone to decide the order.
        a = Value(sql::Thing{"t", sql::Id(static_cast<int64_t>(rng()))});
        b = Value(sql::Thing{"t", sql::Id(static_cast<int64_t>(rng()))});
        break;
    }
    auto ord = a.partial_cmp(b);
    ASSERT_TRUE(ord.has_value());
    const Bytes ka = enc(a), kb = enc(b);
    // Together the two checks cover all three outcomes: if a is neither less than nor equal to b,
    // ka must be the greater key.
    EXPECT_EQ(*ord == std::strong_ordering::less, ka < kb) << a.to_sql() << " vs " << b.to_sql();
    EXPECT_EQ(*ord == std::strong_ordering::equal, ka == kb) << a.to_sql() << " vs " << b.to_sql();
  }
}

TEST(ValueKey, RoundTrips) {
  sql::IdRange idr;
  // The two bounds hold ids of different kinds, a number and a list, so each has to carry its own
  // kind in the key.
  idr.beg_kind = sql::BoundKind::Included;
  idr.beg = sql::Id(int64_t{1});
  idr.end_kind = sql::BoundKind::Excluded;
  idr.end = sql::Id(sql::Array{Value::strand("x")});
  sql::Range vr;
  vr.beg_kind = sql::BoundKind::Excluded;
  vr.beg = Value(1.5);
  sql::Object obj;
  // The byte value begins with 0, which must survive although text in a key ends at a zero.
  obj.insert("b", Value::bytes({0, 1, 2}));
  obj.insert("a", Value(sql::Array{Value::null(), Value(false)}));
  sql::Polygon poly{{{0, 0}, {1, 0}, {1, 1}}, {{{0.2, 0.2}, {0.3, 0.3}}}};
  const Value values[] = {
      Value(-42),
      Value(-0.0),
      Value(sql::Decimal::parse_plain("-3.250").value()),
      Value::strand("\xC3\xA9t\xC3\xA9"),
      Value(dt("1969-12-31T23:59:59.000001Z")),
      Value(sql::Datetime::from_parts(-62198755200, 5).value()),  // year -0001
      Value(std::move(obj)),
      Value(sql::Thing{"t", sql::Id(std::move(idr))}),
      Value(std::move(vr)),
      Value(sql::Geometry::make_collection({sql::Geometry::make_polygon(poly), sql::Geometry::make_point(1, 2)})),
      Value::table("tb"),
      Value::param("p"),
      Value(sql::Constant::TimeMax),
      Value(sql::Mock{sql::Mock::Kind::Range, "m", 1, 9}),
      Value(sql::Regex::from_str("a+b").value()),
      Value(sql::Regex::from_source(R"(a\/b)").value()),
      Value(sql::Regex::from_source(R"(a\\/b)").value()),
  };
  for (const auto& v : values) {
    const Bytes k = enc(v);
    auto back = value_from_key_bytes(k);
    ASSERT_TRUE(back) << v.to_sql() << ": " << back.error().text();
    EXPECT_TRUE(back->eq(v)) << v.to_sql() << " -> " << back->to_sql();
    // Equality alone could miss a changed form; encoding again demands the same bytes, which for
    // instance separates -0.0 from 0.0.
    EXPECT_EQ(enc(*back), k) << v.to_sql();
    // Every proper prefix is truncated input and must fail, never succeed.
    for (size_t n = 0; n < k.size(); ++n) {
      auto cut = value_from_key_bytes(Bytes(k.begin(), k.begin() + n));
      EXPECT_FALSE(cut) << v.to_sql() << " cut at " << n;
    }
  }
}

// Stepping over a value consumes exactly what decoding reads and fails
// where decoding fails, with its error: on whole values followed by more
// bytes, on every truncation of them, and on random bytes.
TEST(ValueKey, SkipConsumesWhatDecodeReads) {
  sql::Object obj;
  obj.insert("k", Value::strand("v"));
  const Value values[] = {
      Value(),
      Value::null(),
      Value(true),
      Value(false),
      Value(0),
      Value(-42),
      Value(std::numeric_limits<int64_t>::max()),
      Value(1.5),
      Value(-0.0),
      Value(sql::Decimal::parse_plain("-3.250").value()),
      Value::strand(""),
      Value::strand("\xC3\xA9t\xC3\xA9"),
      Value(dt("2024-01-01T00:00:00.500Z")),
      Value(sql::Array{Value(1), Value::strand("a")}),
      Value(std::move(obj)),
      Value(sql::Thing{"t", sql::Id(int64_t{7})}),
      Value::table("tb"),
  };
  // Two readers start at the same input, one for decoding and one for skipping. A failed ASSERT
  // here leaves only the lambda, so the caller goes on with the next input; it also keeps the
  // error of a successful skip from being read.
  const auto same = [](std::string_view in, const std::string& what) {
    Reader a(in);
    Reader b(in);
    auto decoded = decode_value(a);
    auto skipped = skip_value(b);
    ASSERT_EQ(decoded.has_value(), skipped.has_value()) << what;
    if (!decoded) {
      EXPECT_EQ(decoded.error().text(), skipped.error().text()) << what;
    } else {
      EXPECT_EQ(a.remaining(), b.remaining()) << what;
    }
  };
  for (const auto& v : values) {
    Bytes k = enc(v);
    // The extra byte belongs to no value, so both readers must stop in front of it.
    k.push_back(0x7A);
    const std::string_view all(reinterpret_cast<const char*>(k.data()), k.size());
    // The bound is inclusive: n runs from the empty input over each truncation to the whole key,
    // and at last to the key with the extra byte.
    for (size_t n = 0; n <= all.size(); ++n) same(all.substr(0, n), v.to_sql() + " cut at " + std::to_string(n));
  }
  std::mt19937 rng(40);
  for (int round = 0; round < 5000; ++round) {
    std::string in(static_cast<size_t>(rng() % 20), '\0');
    // Three bytes in four are drawn from 0 to 5, where indexes and end marks are small. Uniform
    // bytes would mostly fail at the very first index and test little else.
    for (char& c : in) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : rng() % 6);
    // Mostly the heads of the scalar kinds, whose bodies then vary.
    if (in.size() >= 4 && rng() % 2 == 0) in[0] = in[1] = in[2] = 0;
    same(in, "random input " + std::to_string(round));
  }
}

TEST(ValueKey, DecodeErrors) {
  struct Case {
    const char* what;
    const char* bytes;
    const char* text;
  };
  // Several inputs sit right at an edge. 1F is 31, one past the last index. The uuid states length
  // 1 and does supply that byte, so the length is refused and not the end of input. The duration
  // has the largest possible seconds and 3B 9A CA 00, or 1000000000 ns, whose carry overflows
  // them. The regex is a lone opening parenthesis, and the object key 61 lacks its closing 00.
  const Case cases[] = {
      {"variant 31", "00 00 00 1F", "invalid value: integer `31`, expected variant index 0 <= i < 31"},
      {"uuid length", "00 00 00 07 00 00 00 00 00 00 00 01 AA",
       "UUID parsing failed: invalid length: expected 16 bytes, found 1"},
      {"decimal", "00 00 00 03 00 00 00 02 78 00",
       "invalid value: string \"x\", expected a Decimal type representing a fixed-point number"},
      {"duration overflow", "00 00 00 05 FF FF FF FF FF FF FF FF 3B 9A CA 00", "overflow deserializing Duration"},
      {"bound", "00 00 00 14 00 00 00 03",
       "invalid value: integer `3`, expected `Unbounded`, `Included` or `Excluded`"},
      {"regex", "00 00 00 11 28 00", "invalid regex"},
      {"object key cut", "00 00 00 09 61", "Encountered unexpected EOF when deserializing UTF8"},
      {"idiom part index", "00 00 00 0E 00 00 00 10", "invalid value: integer `16`, expected variant index 0 <= i < 16"},
  };
  for (const auto& c : cases) {
    auto r = value_from_key_bytes(hex(c.bytes));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  // Nanoseconds beyond a second carry into the seconds.
  auto d = value_from_key_bytes(hex("00 00 00 05 00 00 00 00 00 00 00 00 59 68 2F 00")).value();
  // 59 68 2F 00 is 1500000000 ns, which becomes 1 s and 500000000 ns.
  EXPECT_EQ(d.as_duration(), sql::Duration::from_parts(1, 500000000).value());
  // Bytes after a value are ignored.
  EXPECT_TRUE(value_from_key_bytes(hex("00 00 00 01 77 77"))->is_null());
}

TEST(ValueKey, EncodeRefusals) {
  const Value nul_strand = Value::strand(std::string("a\0", 2));
  EXPECT_EQ(value_key_bytes(nul_strand).error().text(), "to be serialized string contained a null byte");
  sql::Object o;
  o.insert("\x01k", Value(1));  // would read as the end of the map
  EXPECT_FALSE(value_key_bytes(Value(std::move(o))));
  // The top byte of -2^1000 is FE; a negative double is written with all bits flipped, so the
  // first point would begin with 01 and read as the end of the line's list of points.
  EXPECT_FALSE(value_key_bytes(Value(sql::Geometry::make_line({{-std::ldexp(1.0, 1000), 0}}))));
  sql::Refs refs;
  refs.entries.emplace_back(std::string("t"), std::nullopt);  // its option tag 01 would read as the list end
  EXPECT_EQ(value_key_bytes(Value(std::move(refs))).error().text(),
            "to be serialized sequence element began with the sequence terminator");
}

}  // namespace
}  // namespace qlr::engine::key

namespace qlr::engine::key {
namespace {

TEST(ValueKey, FunctionCallsAndModels) {
  const sql::Function calls[] = {
      {sql::Function::Kind::Normal, "math::max", {Value(1), Value(2.5)}, Value()},
      {sql::Function::Kind::Script, "return 1", {}, Value()},
      {sql::Function::Kind::Anonymous, "", {Value::strand("x")}, Value::param("f")},
  };
  for (const auto& f : calls) {
    const Bytes k = enc(Value(f));
    EXPECT_TRUE(value_from_key_bytes(k)->eq(Value(f))) << f.name;
  }
  // An anonymous call's flag is its last byte and must come back as written.
  sql::Function ready = calls[2];
  ready.computed = true;
  const Bytes rk = enc(Value(ready));
  EXPECT_EQ(rk.back(), 1);
  EXPECT_NE(rk, enc(Value(calls[2])));
  EXPECT_TRUE(value_from_key_bytes(rk)->eq(Value(ready)));
  // This proves that equality sees the flag; otherwise the check before it would also pass for a
  // decoder that lost it.
  EXPECT_FALSE(value_from_key_bytes(rk)->eq(Value(calls[2])));
  // After index 18 (hex) come the kind 1, the name f with its 00, and 01 for the end of the empty
  // argument list. No flag byte follows, unlike the anonymous call.
  EXPECT_EQ(to_hex(enc(Value(sql::Function{sql::Function::Kind::Custom, "f", {}, Value()}))),
            "00 00 00 18 00 00 00 01 66 00 01");
  const Value model(sql::Model{"m", "", {Value::null()}});
  // Index 1C is followed by the name m, an empty second text (a single 00), the argument Null as
  // 00 00 00 01, and the list end 01.
  EXPECT_EQ(to_hex(enc(model)), "00 00 00 1C 6D 00 00 00 00 00 01 01");
  EXPECT_TRUE(value_from_key_bytes(enc(model))->eq(model));
}


// A damaged key can nest arrays arbitrarily deep; decoding must fail
// cleanly instead of running out of stack.
TEST(ValueKey, DeepNestingIsRefusedNotOverflowed) {
  const Bytes inner = value_key_bytes(sql::Value()).value();
  const Bytes one = value_key_bytes(sql::Value(sql::Array{sql::Value()})).value();
  ASSERT_GT(one.size(), inner.size());
  // [x] is prefix + x + suffix; find where x sits to split the two.
  auto at = std::search(one.begin(), one.end(), inner.begin(), inner.end());
  ASSERT_NE(at, one.end());
  // With None as 00 00 00 00 and [None] as 00 00 00 08 00 00 00 00 01, the match is found at
  // offset 4, so the prefix is the array index and the suffix is the end mark.
  const Bytes prefix(one.begin(), at), suffix(at + inner.size(), one.end());
  // Works on bytes alone, so no Value of the requested depth has to be built in order to test a
  // million levels.
  auto nested = [&](size_t levels) {
    Bytes b;
    for (size_t i = 0; i < levels; ++i) b.insert(b.end(), prefix.begin(), prefix.end());
    b.insert(b.end(), inner.begin(), inner.end());
    for (size_t i = 0; i < levels; ++i) b.insert(b.end(), suffix.begin(), suffix.end());
    return b;
  };
  // kMaxDepth - 1 arrays and the None inside them make kMaxDepth nested values, a depth that must
  // still decode.
  auto ok = value_from_key_bytes(nested(Reader::kMaxDepth - 1));
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_FALSE(value_from_key_bytes(nested(1'000'000)).has_value());

  // An embedder's thread may have a small stack: the decoder answers there
  // as anywhere else. (The values go back to the test's thread, whose stack
  // destroys them.)
  auto got = qlr::test::on_small_stack([&] {
    return std::pair(value_from_key_bytes(nested(Reader::kMaxDepth - 1)), value_from_key_bytes(nested(100'000)));
  });
  ASSERT_TRUE(got.has_value());
  const auto& [admitted, deeper] = *got;
  EXPECT_TRUE(admitted.has_value()) << admitted.error().text();
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().text(), "value nested too deeply");
}

}  // namespace
}  // namespace qlr::engine::key
