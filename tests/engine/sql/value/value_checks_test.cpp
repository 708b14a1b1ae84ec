/*
 * Exercises the free functions that inspect, compare and convert Values: containment and fuzzy
 * matching, structural walks, record id building, integer ranges, array subtraction, error
 * building, write detection and typed extraction. Inputs are built by hand through small helpers,
 * without parsing, and results are often compared as SQL text or as exact error messages. Some
 * tests use a lambda that folds success and failure into one string, so that both kinds of case
 * read alike. The tests share no state and can run in any order.
 */
#include "engine/sql/value/value_checks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/range.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "tests/engine/sql/value/value_builders.h"

namespace qlr::engine::sql {
namespace {

using test_values::str;
using test_values::arr;
using test_values::obj;

Value thing(std::string tb, Id id) { return Value(Thing{std::move(tb), std::move(id)}); }

TEST(Containment, OperatorsAndSets) {
  // The letters h, l, w and d occur in this order in the text, which is enough for a match. Two
  // equal numbers match as well, but a string against a number does not.
  EXPECT_TRUE(fuzzy(str("hello world"), str("hlwd")));
  EXPECT_FALSE(fuzzy(str("hello"), Value(1)));
  EXPECT_TRUE(fuzzy(Value(1), Value(1)));
  EXPECT_TRUE(contains(str("abc"), str("")));
  EXPECT_FALSE(contains(str("abc"), Value(1)));
  EXPECT_TRUE(contains(arr({1, str("a")}), Value(1.0)));
  EXPECT_TRUE(contains(obj({{"a", 1}}), str("a")));
  EXPECT_FALSE(contains(obj({{"a", 1}}), Value(1)));
  const Value ac = arr({str("a"), str("c")});
  EXPECT_TRUE(contains_all(str("abc"), ac));
  EXPECT_TRUE(contains_any(str("abc"), ac));
  // With nothing to look for, the "all" check holds and the "any" check fails.
  EXPECT_TRUE(contains_all(str("abc"), arr({})));
  EXPECT_FALSE(contains_any(str("abc"), arr({})));
  EXPECT_FALSE(contains_all(arr({1, 2}), arr({2, 3})));
  EXPECT_TRUE(contains_any(arr({1, 2}), arr({2, 3})));
  EXPECT_TRUE(contains_all(arr({1, 2}), arr({})));
  EXPECT_FALSE(contains_all(Value(1), arr({1})));
  // "a" is in "abc", yet the number beside it makes the whole check false: on a string, the items
  // looked for have to be strings.
  EXPECT_FALSE(contains_any(str("abc"), arr({str("a"), Value(1)})));
}

TEST(StructuralChecks, ComputedNoneNullAndClosures) {
  // The walk goes into objects and arrays, so one closure inside an object is enough to refuse the
  // whole value, while a nested record id counts as computed.
  EXPECT_TRUE(validate_computed(obj({{"a", arr({1, thing("t", Id(1))})}})));
  auto bad = validate_computed(obj({{"f", Value(Closure{})}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Found a non-computed value where they are not allowed");
  EXPECT_FALSE(validate_computed(Value::param("x")));
  Idiom none_a{{Part::start(Value::none()), Part::field("a")}};
  EXPECT_TRUE(starts_with_none_or_null(Value(none_a)));
  EXPECT_FALSE(starts_with_none_or_null(Value(Idiom{{Part::field("a")}})));
  EXPECT_TRUE(has_closures(arr({obj({{"x", Value(Closure{})}})})));
  EXPECT_FALSE(has_closures(arr({1, obj({})})));
}

TEST(RecordIds, FromValues) {
  EXPECT_EQ(record_id(obj({{"id", thing("person", Id(1))}}))->to_sql(), "person:1");
  // Text that looks like a record id is not parsed into one.
  EXPECT_FALSE(record_id(obj({{"id", str("person:1")}})));
  EXPECT_EQ(record_id(arr({thing("person", Id(1))}))->to_sql(), "person:1");
  EXPECT_FALSE(record_id(arr({thing("person", Id(1)), thing("person", Id(2))})));

  auto gen = [](Value v) {
    auto r = generate_record_id(std::move(v), "user");
    return r ? r->to_sql() : r.error().message();
  };
  EXPECT_EQ(gen(Value::none()).size(), std::string("user:").size() + 20);
  // Floats are cut towards zero, so 1.9 gives 1 and -1.9 gives -1, and NaN becomes 0. A decimal is
  // refused even when it is whole.
  EXPECT_EQ(gen(Value(1.9)), "user:1");
  EXPECT_EQ(gen(Value(-1.9)), "user:-1");
  EXPECT_EQ(gen(Value(std::nan(""))), "user:0");
  EXPECT_EQ(gen(Value(Decimal::from_i64(1))), "Found 1dec for the Record ID but this is not a valid id");
  EXPECT_EQ(gen(str("")), "Found '' for the Record ID but this is not a valid id");
  EXPECT_EQ(gen(str("a")), "user:a");
  // Only the key of an existing record id is kept; its table gives way to the requested one.
  EXPECT_EQ(gen(thing("person", Id(1))), "user:1");
  EXPECT_EQ(gen(Value(true)), "Found true for the Record ID but this is not a valid id");

  auto id = [](Value v) {
    auto r = id_from_value(std::move(v));
    return r ? r->to_sql() : r.error().message();
  };
  EXPECT_EQ(id(Value(7)), "7");
  // id_from_value is stricter than generate_record_id: a float is refused here even when it is
  // whole.
  EXPECT_EQ(id(Value(7.0)), "Found float for the Record ID but this is not a valid id");
  EXPECT_EQ(id(arr({1})), "[1]");
  Range nested{BoundKind::Included, Value(Range{}), BoundKind::Unbounded, Value()};
  EXPECT_EQ(id(Value(nested)), "Found range for the Record ID but this is not a valid id");
}

TEST(IntegerRanges, BoundsAndLimit) {
  // The result is a half-open pair: an included end is raised by one (5 becomes 6), and so is an
  // excluded start (1 becomes 2). The limit counts elements, so 0 to 1048576 just fits and 0 to
  // 1048577 does not.
  auto ir = [](BoundKind bk, Value b, BoundKind ek, Value e) {
    auto r = to_integer_range(Range{bk, std::move(b), ek, std::move(e)}, 1048576);
    return r ? std::to_string(r->first) + "," + std::to_string(r->second) : r.error().message();
  };
  using B = BoundKind;
  EXPECT_EQ(ir(B::Included, Value(1), B::Excluded, Value(5)), "1,5");
  EXPECT_EQ(ir(B::Included, Value(1), B::Included, Value(5)), "1,6");
  EXPECT_EQ(ir(B::Excluded, Value(1), B::Excluded, Value(5)), "2,5");
  EXPECT_EQ(ir(B::Included, Value(0), B::Excluded, Value(1048576)), "0,1048576");
  EXPECT_EQ(ir(B::Included, Value(0), B::Excluded, Value(1048577)),
            "The range cannot exceed a size of 1048576 for this operation");
  EXPECT_EQ(ir(B::Included, Value(0), B::Unbounded, Value()),
            "The range cannot exceed a size of 1048576 for this operation");
  // An open end reads as INT64_MAX, so this start leaves a span of 5 and stays within the limit,
  // while the same open end from 0 exceeds it.
  EXPECT_EQ(ir(B::Included, Value(INT64_MAX - 5), B::Unbounded, Value()), "9223372036854775802,9223372036854775807");
  EXPECT_EQ(ir(B::Included, str("a"), B::Included, str("b")), "Expected a range value of 'int', but found 'string'");
}

TEST(ArraySub, RemovesFirstMatchesInOrder) {
  auto sub = [](Value l, Value r) { return Value(array_sub(l.as_array(), r.as_array())).to_sql(); };
  // Each item on the right removes one equal item from the left, the first; removing both 2s takes
  // two 2s on the right.
  EXPECT_EQ(sub(arr({1, 2, 2, 3}), arr({2})), "[1, 2, 3]");
  EXPECT_EQ(sub(arr({1, 2, 2, 3}), arr({2, 2})), "[1, 3]");
  EXPECT_EQ(sub(arr({1, 2, 2, 3}), arr({4})), "[1, 2, 2, 3]");
  EXPECT_EQ(sub(arr({}), arr({1})), "[]");
  EXPECT_EQ(sub(arr({1, 2.0}), arr({2})), "[1]");
}

TEST(ErrorBridge, ValuesInErrors) {
  EXPECT_TRUE(check_no_arguments("rand", {}));
  auto e = check_no_arguments("rand", {Value(1)});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "Incorrect arguments for function rand(). Expected no arguments.");
  EngineError ret = return_error(Value(5));
  // A null pointer has to be ruled out before the next line reads through it.
  ASSERT_NE(error_value(ret, "value"), nullptr);
  EXPECT_EQ(error_value(ret, "value")->to_sql(), "5");
  EXPECT_EQ(try_from_error(Value(1.5), "Number").message(), "Cannot convert from '1.5f' to 'Number'");
  // The length is given because a plain literal would end at the NUL and lose the "b".
  auto nul = make_strand(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "Serialization error: contained NUL byte");
  EXPECT_TRUE(make_strand(""));
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

TEST(ValuePredicates, WritesAndFieldNames) {
  auto call = [](Function::Kind k, std::string name, Array args = {}) {
    return Value(Function{k, std::move(name), std::move(args), {}});
  };
  EXPECT_TRUE(is_write(call(Function::Kind::Normal, "api::invoke")));
  // A custom call counts as a write by its kind, with any name. As an argument of an Anonymous
  // call, further down, it does not make that call a write.
  EXPECT_TRUE(is_write(call(Function::Kind::Custom, "f")));
  EXPECT_FALSE(is_write(call(Function::Kind::Normal, "string::len", {Value::strand("a")})));
  EXPECT_TRUE(is_write(Value(Subquery{Subquery::Kind::Create, Value()})));
  EXPECT_FALSE(is_write(Value(Function{Function::Kind::Anonymous, "", {call(Function::Kind::Custom, "f")}, {}})));

  auto name = [](const Value& v) { return Value(to_idiom(v)).to_sql(); };
  // The text becomes one field name; the dot does not split it into two parts.
  Idiom a_b = to_idiom(Value::strand("a.b"));
  ASSERT_EQ(a_b.parts.size(), 1u);
  EXPECT_EQ(a_b.parts[0].name, "a.b");
  // 86400 + 3723 seconds is one day plus 1h 2m 3s.
  EXPECT_EQ(to_idiom(Value(*Datetime::from_parts(86400 + 3723, 120000000))).parts[0].name,
            "1970-01-02 01:02:03.120 UTC");
  EXPECT_EQ(name(Value(Function{Function::Kind::Custom, "my::f", {}, {}})), "`fn::my::f`");
  EXPECT_EQ(name(Value::param("p")), "p");
  EXPECT_EQ(to_idiom(Value(1)).parts[0].name, "1");
}

TEST(ValueExtraction, TypedOrTryFrom) {
  EXPECT_EQ(*take_string(Value::strand("x")), "x");
  EXPECT_EQ(take_string(Value(1)).error().message(), "Cannot convert from '1' to 'String'");
  // The value is written as SQL, with its own quotes, inside the quotes of the message, hence the
  // doubled marks around x.
  EXPECT_EQ(take_array(Value::strand("x")).error().message(), "Cannot convert from ''x'' to 'Vec<Value>'");
  EXPECT_EQ(take_number(Value(2.5))->fmt(), "2.5f");
  EXPECT_FALSE(take_datetime(Value(1)));
}

}  // namespace
}  // namespace qlr::engine::sql
