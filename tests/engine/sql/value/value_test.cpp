/*
 * Pins down how values and record ids behave: their order, equality, hash, SQL and JSON text,
 * truthiness, range handling, and what happens when they are copied, moved, assigned and freed.
 * Most tests are tables of cases run by one loop, with the values' own SQL text printed on
 * failure, so a broken to_sql also blurs the other messages. Three relations are kept apart
 * throughout: eq compares structure, equal is the query operator, and identical also looks at the
 * stored kind and bits. The later tests on ids and drops build nested values by hand and check who
 * owns what after each step.
 */
#include "engine/sql/value/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/sql/value/geometry.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "support/small_stack.h"
#include "tests/engine/sql/value/value_builders.h"

namespace qlr::engine::sql {
namespace {

using test_values::str;
using test_values::arr;
using test_values::obj;

using std::strong_ordering;

// The scale of the text is kept, so "1.5" and "1.50" give decimals that are not identical and
// print differently.
Value dec_value(std::string_view t) { return Value(Decimal::from_str(t).value()); }
Value thing_value(std::string tb, Id id) { return Value(Thing{std::move(tb), std::move(id)}); }
Value regex(std::string_view p) { return Value(Regex::from_str(p).value()); }
Value cast(Value v) { return Value(Cast{Kind(Kind::Tag::Int), std::move(v)}); }
Value range_value(BoundKind bk, Value b, BoundKind ek, Value e) { return Value(Range{bk, std::move(b), ek, std::move(e)}); }
std::string json_text(const Value& v) { return json::to_compact(v.into_json()).value(); }

// The kind is compared first and the payload only within one kind, which is why 100 comes before
// the empty text. Numbers of different kinds share a place, so 1 and 1.00 are equal. Two casts
// have no order, and a list holding them has none either, but a cast against a function is still
// decided by kind.
TEST(ValueOrder, VariantIndexThenPayload) {
  const auto less = strong_ordering::less;
  struct Case {
    Value a, b;
    std::optional<strong_ordering> want;
  } cases[] = {
      {Value::none(), Value::null(), less},
      {Value::null(), Value(false), less},
      {Value(true), Value(-5), less},
      {Value(100), str(""), less},
      {str("zzz"), Value(Duration()), less},
      {Value::none(), Value::none(), strong_ordering::equal},
      {Value(*Duration::from_parts(1, 999999999)), Value(Duration::from_secs(2)), less},
      {arr({1, 2}), arr({1, 2, 3}), less},
      {arr({1, 3}), arr({1, 2, 3}), strong_ordering::greater},
      {cast(str("1")), cast(str("1")), std::nullopt},
      {cast(str("1")), Value(Function{}), less},
      {arr({cast(str("1"))}), arr({cast(str("1"))}), std::nullopt},
      {Value(Function{}), Value(Function{}), std::nullopt},
      {thing_value("a", Id(1)), thing_value("b", Id(0)), less},
      {thing_value("a", Id(2)), thing_value("a", Id(10)), less},
      {Value(Future{}), Value(Future{}), strong_ordering::equal},
      {Value(Future{}), Value(Future{Block{{Value(1)}}}), less},
      {Value::bytes({1, 2}), Value::bytes({1, 2, 3}), less},
      {Value::bytes({2}), Value::bytes({1, 0xFF}), strong_ordering::greater},
      {Value(Block{}), Value(Block{{Value(1)}}), less},
      {Value(Block{{Value(1)}}), Value(Block{{Value(1)}}), std::nullopt},
      {obj({{"a", 1}}), obj({{"a", 1}, {"b", 0}}), less},
      {obj({{"a", 2}}), obj({{"b", 0}}), less},
      {Value(1), dec_value("1.00"), strong_ordering::equal},
      {str("a\xC3\xA9"), str("az"), strong_ordering::greater},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.partial_cmp(c.b), c.want) << c.a.to_sql() << " vs " << c.b.to_sql();
    // Comparing 0 with the wanted order flips it, so less becomes greater and equal stays. Pairs
    // without an order are checked in one direction only.
    if (c.want) EXPECT_EQ(c.b.partial_cmp(c.a), 0 <=> *c.want) << c.b.to_sql() << " vs " << c.a.to_sql();
  }
}

// A pattern matches text only through equal, and only at the top level: "abc" equals /b/ in either
// order, but a list holding /b/ does not equal a list holding "abc". Under eq a pattern equals
// just a pattern, so code that needs plain structural equality must not call equal.
TEST(ValueEquality, StructuralAgainstOperator) {
  struct Case {
    Value a, b;
    bool eq, equal;
  } cases[] = {
      {Value(1), Value(1.0), true, true},
      {Value(1), dec_value("1"), true, true},
      {str("1"), Value(1), false, false},
      {Value::none(), Value::null(), false, false},
      {str("abc"), regex("b"), false, true},
      {regex("b"), str("abc"), false, true},
      {str("abc"), regex("^b"), false, false},
      {arr({str("abc")}), arr({str("abc")}), true, true},
      {arr({regex("b")}), arr({str("abc")}), false, false},
      {thing_value("person", Id::string("zazaz")), regex("tob"), false, false},
      {thing_value("person", Id::string("tobie")), regex("tob"), false, true},
      {Value(Uuid::parse("0190b3c4-0000-7000-8000-000000000001").value()), regex("7000-8"), false, true},
      {regex("a.b"), regex("a.b"), true, true},
      {Value(Cast{Kind(Kind::Tag::Int), str("1")}), Value(Cast{Kind(Kind::Tag::Int), str("1")}), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.eq(c.b), c.eq) << c.a.to_sql() << " eq " << c.b.to_sql();
    EXPECT_EQ(c.a.equal(c.b), c.equal) << c.a.to_sql() << " = " << c.b.to_sql();
  }
}

// identical tells apart what is stored differently, at any depth, and
// nothing else.
TEST(ValueEquality, IdenticalTellsKindsAndBitsApart) {
  // NaN is unequal to itself under ==, yet identical has to call two such values the same, so a
  // plain comparison of doubles would fail this table.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a, b;
    bool identical;
  } cases[] = {
      {Value(2), Value(2), true},
      {Value(2), dec_value("2"), false},
      {Value(2), Value(2.0), false},
      {Value(-0.0), Value(0.0), false},
      {Value(nan), Value(nan), true},
      {dec_value("1.5"), dec_value("1.50"), false},
      {dec_value("1.50"), dec_value("1.50"), true},
      {str("a"), str("a"), true},
      {obj({{"a", arr({Value(1), obj({{"b", Value(2.5)}})})}}), obj({{"a", arr({Value(1), obj({{"b", Value(2.5)}})})}}),
       true},
      {obj({{"a", arr({Value(1), obj({{"b", Value(2)}})})}}), obj({{"a", arr({Value(1), obj({{"b", Value(2.0)}})})}}),
       false},
      {obj({{"a", Value(1)}}), obj({{"b", Value(1)}}), false},
      {arr({Value(1)}), arr({Value(1), Value(1)}), false},
      {Value(Geometry::make_point(-0.0, 1)), Value(Geometry::make_point(0.0, 1)), false},
      {Value(Geometry::make_point(0.5, 1)), Value(Geometry::make_point(0.5, 1)), true},
      {thing_value("t", Id(Array{Value(1)})), thing_value("t", Id(Array{dec_value("1")})), false},
      {thing_value("t", Id(Array{Value(1)})), thing_value("t", Id(Array{Value(1)})), true},
      {thing_value("t", Id::string("a")), thing_value("u", Id::string("a")), false},
      {Value::none(), Value::null(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.identical(c.b), c.identical) << c.a.to_sql() << " identical " << c.b.to_sql();
    EXPECT_EQ(c.b.identical(c.a), c.identical) << c.b.to_sql() << " identical " << c.a.to_sql();
  }
}

// A hashed container finds a key only if values that are eq also hash alike. Integers, floats and
// decimals of one amount must therefore meet in one hash, as must 0 and -0.0, also deep inside
// lists, objects and record ids.
TEST(ValueHash, EqualValuesHashAlike) {
  const std::pair<Value, Value> pairs[] = {
      {Value(1), Value(1.0)},
      {arr({1, dec_value("2.50")}), arr({1.0, 2.5})},
      {obj({{"a", dec_value("0")}}), obj({{"a", -0.0}})},
      {thing_value("t", Id(arr({1}).as_array())), thing_value("t", Id(arr({1.0}).as_array()))},
  };
  for (const auto& [a, b] : pairs) {
    // Stops the test if a pair is not eq at all, since its hashes would then be free to differ.
    ASSERT_TRUE(a.eq(b)) << a.to_sql();
    EXPECT_EQ(a.hash(), b.hash()) << a.to_sql();
  }
  // The payload text is the same here, so the kind has to take part in the hash.
  EXPECT_NE(str("a").hash(), Value::table("a").hash());
}

TEST(ValueCopy, DeepAndSelfSafe) {
  Value v = arr({obj({{"k", thing_value("t", Id::string("x"))}}), str("s")});
  Value copy = v;
  // Writing through the mutable array must reach v alone; a copy that shared its storage would
  // show the 7 as well.
  v.as_array_mut()[1] = Value(7);
  EXPECT_EQ(copy.to_sql(), "[{ k: t:x }, 's']");
  EXPECT_EQ(v.to_sql(), "[{ k: t:x }, 7]");
  // Assigning a value from inside itself must not read freed memory.
  v = v.as_array()[0];
  EXPECT_EQ(v.to_sql(), "{ k: t:x }");
  Value moved = std::move(copy);
  EXPECT_EQ(moved.to_sql(), "[{ k: t:x }, 's']");
}


// Values dropped inline (the plain kinds) or through destroy() free every
// payload they hold, nested in lists and objects, copied, moved or assigned
// over; the plain kinds around them keep their payloads. A shared pattern
// counts its holders.
TEST(ValueDrops, EveryPayloadIsFreedOnce) {
  const Regex re = Regex::from_str("dro+p").value();
  // Later counts are taken relative to this one, so holders from before the block do not matter.
  const long before = re.compiled.use_count();
  {
    Array inner;
    inner.emplace_back(Value(re));
    inner.emplace_back(2.5);
    Object o;
    o.insert("r", Value(re));
    o.insert("n", Value(7));
    Array items;
    items.emplace_back(1.5);
    items.emplace_back(true);
    items.push_back(Value::null());
    items.emplace_back();
    items.emplace_back(Value(re));
    items.emplace_back(std::move(inner));
    items.emplace_back(std::move(o));
    Value whole(std::move(items));
    // One holder sits directly in the list, one in the nested list and one in the object. Moving
    // the containers into each other adds none, and the temporaries are gone by now.
    EXPECT_EQ(re.compiled.use_count(), before + 3);
    {
      Value copy = whole;
      // The copy is deep and brings three holders of its own, so 3 + 3 = 6.
      EXPECT_EQ(re.compiled.use_count(), before + 6);
      Value moved = std::move(copy);
      moved = Value(4);
      // The move took over the three holders of copy, and assigning a number over moved let them
      // go: 6 - 3 = 3. A higher count would mean that the overwritten payload leaked.
      EXPECT_EQ(re.compiled.use_count(), before + 3);
      Value number(Number(9));
      // Element 4 is the pattern, so a plain number is overwritten by a kind that must be freed;
      // the count goes to 4 and falls back when number leaves the block.
      number = whole.as_array()[4];
      EXPECT_EQ(re.compiled.use_count(), before + 4);
    }
    EXPECT_EQ(re.compiled.use_count(), before + 3);
    EXPECT_EQ(whole.to_sql(), "[1.5f, true, NULL, NONE, /dro+p/, [/dro+p/, 2.5f], { n: 7, r: /dro+p/ }]");
  }
  EXPECT_EQ(re.compiled.use_count(), before);
}
// Text is put in single quotes unless it holds one; then double quotes are used and inner double
// quotes are escaped. Names that would not read back as plain ones are quoted: the key 1x, the
// table select, and the text id 123, which would otherwise look like the number 123. The bytes 00
// FF 10 20 give base64 without padding, AP8QIA.
TEST(ValueText, EveryPlainVariant) {
  Geometry line = Geometry::make_line({{1, 2}, {3, 4}});
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {Value::none(), "NONE"},
      {Value::null(), "NULL"},
      {Value(true), "true"},
      {Value(1.5), "1.5f"},
      {dec_value("1.50"), "1.50dec"},
      {str("it's"), "\"it's\""},
      {str("a\"b'c"), "\"a\\\"b'c\""},
      {str("line\nfeed\b\a"), "'line\\nfeed\\u{8}\a'"},
      {Value(Duration::from_secs(5400)), "1h30m"},
      {Value(*Datetime::from_parts(0, 120000000)), "d'1970-01-01T00:00:00.120Z'"},
      {Value(Uuid::parse("0190b3c4-0000-7000-8000-000000000001").value()),
       "u'0190b3c4-0000-7000-8000-000000000001'"},
      {arr({}), "[]"},
      {obj({}), "{  }"},
      {obj({{"b", 1}, {"a-b", 2}, {"1x", 3}}), "{ \"1x\": 3, \"a-b\": 2, b: 1 }"},
      {Value(Geometry::make_point(1, 2)), "(1f, 2f)"},
      {Value(line), "{ type: 'LineString', coordinates: [[1f, 2f], [3f, 4f]] }"},
      {Value::bytes({0x00, 0xFF, 0x10, 0x20}), "encoding::base64::decode(\"AP8QIA\")"},
      {thing_value("select", Id::string("123")), "`select`:`123`"},
      {thing_value("person", Id::string("tobie")), "person:tobie"},
      {thing_value("t", Id(Gen::Ulid)), "t:ulid()"},
      {thing_value("t", Id(IdRange{BoundKind::Included, Id(1), BoundKind::Excluded, Id(5)})), "t:1..5"},
      {thing_value("t", Id(IdRange{BoundKind::Excluded, Id(1), BoundKind::Included, Id(5)})), "t:1>..=5"},
      {thing_value("t", Id(IdRange{})), "t:.."},
      {Value::param("select"), "$select"},
      {Value::table("user"), "user"},
      {regex("a.b"), "/a.b/"},
      {cast(str("1")), "<int> '1'"},
      {range_value(BoundKind::Included, Value(1), BoundKind::Excluded, Value(5)), "1..5"},
      {range_value(BoundKind::Unbounded, Value(), BoundKind::Included, Value(5)), "..=5"},
      {Value(Constant::MathPi), "math::PI"},
      {Value(Function{Function::Kind::Normal, "string::len", {str("a")}, {}}), "string::len('a')"},
      {Value(Function{Function::Kind::Custom, "my::fn", {}, {}}), "fn::my::fn()"},
      {Value(Refs{}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_sql(), c.text);
}

TEST(ValueText, PrettyIndentsNestedLists) {
  Value v = obj({{"a", arr({1, 2})}, {"b", obj({})}});
  // An empty object stays on one line even in the indented form.
  EXPECT_EQ(v.to_sql(true), "{\n\ta: [\n\t\t1,\n\t\t2\n\t],\n\tb: {  }\n}");
}

// JSON has no form for NONE, NaN or an infinity, so they become null. Decimals go out as text,
// which keeps the trailing zero of 1.50, and 2 to the power 60 keeps its last digits because it is
// written as an integer. 90061 seconds is 86400 + 3600 + 60 + 1, hence 1d1h1m1s. Casts and
// closures have no natural form and come out as a tagged tree in which each inner value names its
// kind.
TEST(ValueJson, NaturalForms) {
  struct Case {
    Value v;
    const char* json;
  } cases[] = {
      {Value::none(), "null"},
      {Value::null(), "null"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(Constant::MathNegInf), "null"},
      {dec_value("1.50"), "\"1.50\""},
      {Value(int64_t{1} << 60), "1152921504606846976"},
      {Value(Duration()), "\"0ns\""},
      {Value(Duration::from_secs(90061)), "\"1d1h1m1s\""},
      {Value(Duration::from_nanos(1000)), "\"1\xC2\xB5s\""},
      {Value(*Datetime::from_parts(0, 1)), "\"1970-01-01T00:00:00.000000001Z\""},
      {Value(*Datetime::from_parts(0, 1000)), "\"1970-01-01T00:00:00.000001Z\""},
      {Value(Datetime::max()), "\"+262142-12-31T23:59:59.999999999Z\""},
      {Value(Datetime::min()), "\"-262143-01-01T00:00:00Z\""},
      {obj({{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}"},
      {Value::bytes({0x00, 0xFF}), "[0,255]"},
      {thing_value("person", Id::string("zazaz")), "\"person:zazaz\""},
      {thing_value("table", Id(1)), "\"`table`:1\""},
      {Value::param("foo"), "\"foo\""},
      {regex("a.b"), "\"a.b\""},
      {Value(Geometry::make_point(1, 2)), "{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}"},
      {Value(Geometry::make_collection({Geometry::make_point(1, 2)})),
       "{\"type\":\"GeometryCollection\",\"geometries\":[{\"type\":\"Point\",\"coordinates\":[1.0,2.0]}]}"},
      {Value(Refs{}), "[]"},
      {cast(str("1")), "[\"Int\",{\"Strand\":\"1\"}]"},
      {Value(Cast{Kind::array(Kind(Kind::Tag::Int), 3), str("1")}),
       "[{\"Array\":[\"Int\",3]},{\"Strand\":\"1\"}]"},
      {Value(Closure{{{"a", Kind(Kind::Tag::Int)}}, Kind::option(Kind(Kind::Tag::Bool)), Value(true)}),
       "{\"args\":[[\"a\",\"Int\"]],\"returns\":{\"Option\":\"Bool\"},\"body\":{\"Bool\":true}}"},
      {Value(Closure{{}, std::nullopt, Value::none()}), "{\"args\":[],\"returns\":null,\"body\":\"None\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(c.v), c.json) << c.v.to_sql();
}

TEST(ValuePredicates, KindNamesAndTruthiness) {
  EXPECT_EQ(thing_value("a", Id(1)).kind_name(), "incorrect type");
  EXPECT_EQ(Value(Closure{}).kind_name(), "function");
  EXPECT_EQ(Value(Geometry::make_multi_polygon({})).kind_name(), "geometry<multipolygon>");
  EXPECT_EQ(dec_value("1").kind_name(), "decimal");
  EXPECT_FALSE(Value(0).is_truthy());
  EXPECT_FALSE(Value(-0.0).is_truthy());
  // NaN differs from zero, and that is enough to be truthy.
  EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_truthy());
  EXPECT_FALSE(str("").is_truthy());
  EXPECT_TRUE(str(" ").is_truthy());
  EXPECT_FALSE(Value(Duration()).is_truthy());
  EXPECT_TRUE(Value(Duration::from_nanos(1)).is_truthy());
  // A record id is truthy whatever it holds, even the number 0.
  EXPECT_TRUE(thing_value("a", Id(0)).is_truthy());
  // Bytes are falsy even when they are not empty, unlike text.
  EXPECT_FALSE(Value::bytes({1}).is_truthy());
  EXPECT_FALSE(arr({}).is_truthy());
  EXPECT_FALSE(obj({}).is_truthy());
  // A container is static only if its elements are, so one parameter inside is enough to change
  // the answer.
  EXPECT_TRUE(arr({1, obj({{"a", 2}})}).is_static());
  EXPECT_FALSE(arr({1, Value::param("x")}).is_static());
  EXPECT_FALSE(regex("a").is_static());
  // The function's kind matters as well as its arguments: the custom one has no arguments and is
  // still not static.
  EXPECT_TRUE(Value(Function{Function::Kind::Normal, "string::len", {str("a")}, {}}).is_static());
  EXPECT_FALSE(Value(Function{Function::Kind::Custom, "f", {}, {}}).is_static());
}

TEST(ValueRange, ContainsByValueOrder) {
  const Value half_open = range_value(BoundKind::Included, Value(1), BoundKind::Excluded, Value(5));
  // r refers into half_open, which must outlive it.
  const Range& r = half_open.as_range();
  EXPECT_TRUE(r.contains(Value(1)));
  EXPECT_TRUE(r.contains(Value(4.9)));
  EXPECT_FALSE(r.contains(Value(5)));
  // Bounds are checked by the order across kinds, and text comes after numbers, so "abc" lies past
  // the end 5. With no end bound the same text is inside.
  EXPECT_FALSE(r.contains(str("abc")));
  EXPECT_TRUE(range_value(BoundKind::Included, Value(1), BoundKind::Included, Value(5)).as_range().contains(Value(5)));
  EXPECT_TRUE(range_value(BoundKind::Unbounded, Value(), BoundKind::Excluded, Value(5)).as_range().contains(Value(-100)));
  EXPECT_TRUE(range_value(BoundKind::Included, Value(1), BoundKind::Unbounded, Value()).as_range().contains(str("abc")));
}

TEST(RecordId, RandomAndGeneratedIds) {
  const Id r = Id::random();
  ASSERT_EQ(r.kind(), Id::Kind::String);
  EXPECT_EQ(r.as_string().size(), 20u);
  // Finding no character outside the set means that the id uses digits and lower-case letters
  // only.
  EXPECT_EQ(r.as_string().find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(Id(Gen::Ulid).generated().as_string().size(), 26u);
  EXPECT_EQ(Id(Gen::Uuid).generated().as_uuid().version(), 7u);
  EXPECT_EQ(Id(-7).to_raw(), "-7");
  EXPECT_EQ(Id::string("a b").to_raw(), "a b");
  // The SQL form quotes the space with backticks so that it can be parsed again; the raw form
  // leaves the text bare.
  EXPECT_EQ(Id::string("a b").to_sql(), "`a b`");
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

TEST(ValueRange, SlicesAList) {
  const Array five{Value(0), Value(1), Value(2), Value(3), Value(4)};
  using B = BoundKind;
  // Turns a slice into its SQL text, and a refused one into "nothing", so that an empty list and a
  // refusal stay distinct.
  auto sl = [&](B bk, Value b, B ek, Value e) {
    auto r = Range{bk, std::move(b), ek, std::move(e)}.slice(five);
    return r ? Value(*r).to_sql() : std::string("nothing");
  };
  EXPECT_EQ(sl(B::Included, Value(1), B::Excluded, Value(3)), "[1, 2]");
  EXPECT_EQ(sl(B::Included, Value(1), B::Included, Value(3)), "[1, 2, 3]");
  // An excluded begin starts one further on: from 1 the slice starts at 2, and the end 3 is left
  // out.
  EXPECT_EQ(sl(B::Excluded, Value(1), B::Excluded, Value(3)), "[2]");
  EXPECT_EQ(sl(B::Unbounded, Value(), B::Included, Value(4)), "[0, 1, 2, 3, 4]");
  // An included end of 5 means stopping before 6, which is past the five elements, so the slice is
  // refused and not shortened.
  EXPECT_EQ(sl(B::Unbounded, Value(), B::Included, Value(5)), "nothing");
  // A begin equal to the length is still allowed and gives an empty list; 6 is the first one
  // refused.
  EXPECT_EQ(sl(B::Included, Value(5), B::Unbounded, Value()), "[]");
  EXPECT_EQ(sl(B::Included, Value(6), B::Unbounded, Value()), "nothing");
  // The excluded begin moves to 1 while the end stays at 0, so the bounds cross and there is no
  // slice. Bounds that merely meet, as in 2 to 2, give an empty list.
  EXPECT_EQ(sl(B::Excluded, Value(0), B::Excluded, Value(0)), "nothing");
  EXPECT_EQ(sl(B::Included, Value(2), B::Excluded, Value(2)), "[]");
  EXPECT_EQ(sl(B::Included, Value(-1), B::Unbounded, Value()), "nothing");
  // Float bounds are treated more loosely than integers: -1.0 becomes 0 where the integer -1 is
  // refused, and 1.9 is cut to 1, which leaves element 0.
  EXPECT_EQ(sl(B::Included, Value(-1.0), B::Excluded, Value(1.9)), "[0]");
  EXPECT_EQ(sl(B::Included, Value::strand("1"), B::Unbounded, Value()), "nothing");
  EXPECT_EQ(sl(B::Included, Value(1), B::Excluded, Value::none()), "nothing");
  // bound_to_int is stricter than slice and refuses a float outright.
  EXPECT_EQ(bound_to_int(Value(1.5)).error().message(), "Expected a range value of 'int', but found 'float'");
  EXPECT_EQ(*bound_to_int(Value(3)), 3);
}

}  // namespace
}  // namespace qlr::engine::sql

#include "engine/sql/value/constant.h"

namespace qlr::engine::sql {
namespace {

// The time limits are compared with a default datetime, and the names are checked with their
// module prefix.
TEST(Constants, ValuesAndNames) {
  EXPECT_EQ(constant_value(Constant::MathPi).to_sql(), "3.141592653589793f");
  EXPECT_EQ(constant_value(Constant::MathInf).to_sql(), "inf");
  EXPECT_EQ(constant_value(Constant::MathNegInf).to_sql(), "-inf");
  EXPECT_EQ(constant_value(Constant::TimeEpoch).as_datetime().unix_secs(), 0);
  EXPECT_EQ(constant_value(Constant::TimeMin).partial_cmp(Value(Datetime())), std::strong_ordering::less);
  EXPECT_EQ(constant_value(Constant::TimeMax).partial_cmp(Value(Datetime())), std::strong_ordering::greater);
  EXPECT_EQ(constant_value(Constant::DurationMax).as_duration(), Duration::max());
  EXPECT_EQ(constant_text(Constant::MathFrac1Sqrt2), "math::FRAC_1_SQRT_2");
  // The numbers behind the enum are fixed too, so a reordering that shifts either constant fails
  // here.
  EXPECT_EQ(static_cast<unsigned>(Constant::MathPi), 0x12u);
  EXPECT_EQ(static_cast<unsigned>(Constant::DurationMax), 0x18u);
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// At the top level a number id equals an integer but not the float 1.0, while inside an array the
// elements compare as values, where 1 and 1.0 are equal. Against a record only its id counts, so
// the table name "other" plays no part. An id still to be generated does not equal the text that
// spells it.
TEST(RecordId, EqualsAValue) {
  EXPECT_TRUE(id_eq_value(Id(1), Value(1)));
  EXPECT_FALSE(id_eq_value(Id(1), Value(1.0)));
  EXPECT_TRUE(id_eq_value(Id::string("a"), Value::strand("a")));
  EXPECT_TRUE(id_eq_value(Id(Array{Value(1)}), Value(Array{Value(1.0)})));
  EXPECT_TRUE(id_eq_value(Id(7), Value(Thing{"other", Id(7)})));
  EXPECT_FALSE(id_eq_value(Id(Gen::Rand), Value::strand("rand()")));
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// Of two id ranges with equal begins, the one that reaches further orders
// later: an excluded end, then an included one, then no end at all.
TEST(IdRangeOrder, EndsOrderExcludedIncludedUnbounded) {
  auto r = [](BoundKind bk, int64_t b, BoundKind ek, int64_t e) { return Id(IdRange{bk, Id(b), ek, Id(e)}); };
  const Id excl = r(BoundKind::Included, 1, BoundKind::Excluded, 9);
  const Id incl = r(BoundKind::Included, 1, BoundKind::Included, 3);
  const Id open = r(BoundKind::Included, 1, BoundKind::Unbounded, 0);
  // The kind of the end decides before its value: the excluded 9 still orders before the included
  // 3.
  EXPECT_EQ(node_cmp(excl, incl), std::strong_ordering::less);
  EXPECT_EQ(node_cmp(incl, open), std::strong_ordering::less);
  EXPECT_EQ(node_cmp(open, excl), std::strong_ordering::greater);
  // Begins keep their order: unbounded, included, excluded.
  EXPECT_EQ(node_cmp(r(BoundKind::Unbounded, 0, BoundKind::Included, 1), incl), std::strong_ordering::less);
  // The same holds for begins, as the excluded 0 orders after the included 1.
  EXPECT_EQ(node_cmp(incl, r(BoundKind::Excluded, 0, BoundKind::Included, 3)), std::strong_ordering::less);
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// Each id kind made, copied, moved and assigned over an id of every kind
// (itself included) keeps its kind, text and order, leaves its source as
// an id of its kind, and reads as the empty value of each other kind.
TEST(RecordId, CopiesMovesAndAssignmentsKeepEveryKind) {
  // Builds a new list on each call, because the loops below overwrite one element of it per round
  // and need the others in their first state.
  const auto ids = [] {
    std::vector<Id> out;
    out.emplace_back(int64_t{-7});
    out.push_back(Id::string("k"));
    out.push_back(Id::string(std::string(40, 'x')));  // past a text's inline room
    out.emplace_back(*platform::Uuid::parse("0190c9a8-0000-7000-8000-000000000001"));
    out.emplace_back(Array{Value(1), Value::strand(std::string(30, 'a')), Value(Thing{"t", Id::string("in")})});
    Object o;
    o.insert("a", Value(Array{Value(2)}));
    out.emplace_back(std::move(o));
    out.emplace_back(Gen::Ulid);
    out.emplace_back(IdRange{BoundKind::Included, Id::string("a"), BoundKind::Excluded, Id(Array{Value(3)})});
    out.emplace_back(IdRange{});
    return out;
  };
  const std::vector<Id> all = ids();
  // Text, equality and order are checked together, so a copy that prints alike but compares
  // differently is caught as well.
  const auto same = [](const Id& a, const Id& b) {
    EXPECT_EQ(a.kind(), b.kind());
    EXPECT_EQ(a.to_sql(), b.to_sql());
    EXPECT_TRUE(node_eq(a, b)) << a.to_sql();
    EXPECT_EQ(node_cmp(a, b), std::strong_ordering::equal) << a.to_sql();
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const Id& want = all[i];
    SCOPED_TRACE(want.to_sql());
    // Only one id in the list is a number, -7; reading any other kind as a number must give 0 and
    // not stray bits of its payload.
    EXPECT_EQ(want.as_number(), want.kind() == Id::Kind::Number ? -7 : 0);
    if (want.kind() != Id::Kind::String) {
      EXPECT_EQ(want.as_string(), "");
    }
    if (want.kind() != Id::Kind::Uuid) {
      EXPECT_TRUE(want.as_uuid().is_nil());
    }
    if (want.kind() != Id::Kind::Array) {
      EXPECT_TRUE(want.as_array().empty());
    }
    if (want.kind() != Id::Kind::Object) {
      EXPECT_TRUE(want.as_object().empty());
    }
    // The list holds Ulid and not Rand, since Rand is the fallback for other kinds and could not
    // be told apart from it.
    EXPECT_EQ(want.as_gen(), want.kind() == Id::Kind::Generate ? Gen::Ulid : Gen::Rand);
    Id copy(want);
    same(copy, want);
    Id moved(std::move(copy));
    same(moved, want);
    // The moved-from id is read on purpose. Its kind has to survive so that it can still be
    // destroyed and assigned; nothing is claimed here about its content.
    EXPECT_EQ(copy.kind(), want.kind());
    for (size_t j = 0; j < all.size(); ++j) {
      std::vector<Id> other = ids();
      // Over all j this replaces each kind by the wanted one, so the old payload is released and
      // the new one built for each pairing, including an id of the same kind.
      other[j] = want;
      same(other[j], want);
      std::vector<Id> taken = ids();
      Id source(want);
      taken[j] = std::move(source);
      same(taken[j], want);
      EXPECT_EQ(source.kind(), want.kind());
      Thing t{"t", other[j]};
      // Assigning a whole record carries its id along, so the same switch of kinds is run through
      // the assignment of Thing.
      t = Thing{"u", taken[j]};
      same(t.id, want);
    }
    Id self(want);
    const Id& alias = self;
    // Releasing the old payload before copying would destroy the very source here, so the content
    // must come through unchanged.
    self = alias;
    same(self, want);
    self = std::move(self);
    // After a move onto itself only the kind is checked, not the content.
    EXPECT_EQ(self.kind(), want.kind());
  }
}

// An id given a value that lies inside what it owns (a range's bound, an
// element of its array) takes that value before letting go of its own.
TEST(RecordId, MoveAssignedFromInsideItselfKeepsTheInnerValue) {
  const std::string text(40, 'y');
  Id ranged(IdRange{BoundKind::Included, Id::string(text), BoundKind::Unbounded, Id()});
  // as_range gives a const reference, so the cast is needed to move out of the bound; ranged
  // itself is not const, which makes the write legal.
  Id& inner = const_cast<IdRange&>(ranged.as_range()).beg;
  // The source lives inside the range that this assignment frees. Freeing first would leave inner
  // dangling, so the text has to be taken out before the range goes.
  ranged = std::move(inner);
  ASSERT_EQ(ranged.kind(), Id::Kind::String);
  EXPECT_EQ(ranged.as_string(), text);
}

// A value nested far deeper than any parser allows, built by hand, is freed
// on a thread with a small stack, as an embedder's may be; its levels mix
// arrays, objects and a boxed kind, and each also holds a shallow sibling.
TEST(ValueDrop, NestingDeeperThanTheStackIsFreedOnASmallStack) {
  // The last level is kLevels - 1, and 99,999 divides by 3, so it takes the array case. Another
  // number must keep that remainder, or the is_array check below fails.
  constexpr int kLevels = 100000;
  // The lambda reports back a single bool, and the expectations run on the test's own thread
  // afterwards.
  auto dropped = test::on_small_stack([] {
    Value v = Value::strand("bottom");
    for (int level = 0; level < kLevels; ++level) {
      switch (level % 3) {
        case 0: {
          Array a;
          // The value so far is moved into the new level and v is then set again. Copying it
          // instead would walk the whole depth at each level, and by recursion if the copy is
          // recursive.
          a.push_back(std::move(v));
          a.push_back(Value::strand("sibling"));
          v = Value(std::move(a));
          break;
        }
        case 1: {
          Object o;
          o.insert("inner", std::move(v));
          o.insert("n", Value(level));
          v = Value(std::move(o));
          break;
        }
        // Here the chain runs through the left operand of an expression, so freeing has to follow
        // boxed nodes as well as containers.
        default: v = Value(Expression::binary(std::move(v), Operator(Operator::Tag::Add), Value(Array{Value(1)})));
      }
    }
    // Has to be read before the next line moves v away.
    const bool built = v.is_array();  // the last level, 99,999, is an array
    { Value gone = std::move(v); }
    // The thread goes on dropping values as usual after the deep one.
    Value after(Array{Value::strand("a"), Value(Object())});
    return built && after.as_array().size() == 2;
  });
  // Without a result from the thread there is nothing to dereference, so the test stops here.
  ASSERT_TRUE(dropped.has_value());
  EXPECT_TRUE(*dropped);
}

}  // namespace
}  // namespace qlr::engine::sql
