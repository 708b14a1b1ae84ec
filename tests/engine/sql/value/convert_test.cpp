/*
 * Checks how values are fitted to kinds, by the lenient convert_to and the strict coerce_to, and
 * how kinds and literals print, match values and take part in paths and keys. The conversion
 * tables are rows of a value, a kind and an expected text; show turns either outcome of a call
 * into that text, so successes and refusals can sit in one table. The same input may pass one way
 * and not the other: the array [1, 2] converts to the point (1f, 2f) but is refused by coercion.
 * The tests share helpers and no state.
 */
#include "engine/sql/value/convert.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "tests/engine/sql/value/value_builders.h"

namespace qlr::engine::sql {
namespace {

using test_values::str;
using test_values::arr;

using T = Kind::Tag;

std::string show(const Result<Value, EngineError>& r) { return r ? r->to_sql() : "ERR " + r.error().message(); }

TEST(Kind, TextForms) {
  EXPECT_EQ(Kind::option(Kind::array(T::String)).to_string(), "option<array<string>>");
  EXPECT_EQ(Kind::array(T::Any, 5).to_string(), "array<any, 5>");
  // A set of any with no length drops its parameter, whereas array<any, 5> above must name the
  // element kind to have a place for the length.
  EXPECT_EQ(Kind::set(T::Any).to_string(), "set");
  EXPECT_EQ(Kind::either({T::Int, T::String}).to_string(), "int | string");
  EXPECT_EQ(Kind::record({"person", "select"}).to_string(), "record<person | `select`>");
  EXPECT_EQ(Kind::record({}).to_string(), "record");
  EXPECT_EQ(Kind::geometry({"point"}).to_string(), "geometry<point>");
  EXPECT_EQ(Kind::option(Kind::option(T::Int)).strip_option().tag, T::Int);
  EXPECT_EQ(Kind::option(Kind::array(T::String, 3)).element_kind()->tag, T::String);
  // The element kind is found through an option and through the branches of a union; the bool
  // branch has none and does not prevent the answer. With no branch that has elements the result
  // is empty.
  EXPECT_EQ(Kind::either({Kind::array(T::Int), T::Bool}).element_kind()->to_string(), "int");
  EXPECT_FALSE(Kind::either({T::Bool, T::Null}).element_kind());
  Literal three;
  three.tag = Literal::Tag::Array;
  three.items = {T::Int, T::Int, T::Int};
  EXPECT_EQ(three.base_kind().to_string(), "array<int, 3>");
  EXPECT_TRUE(Kind::option(Kind::of_literal(three)).includes_literal());
  // The search for literals looks through an option but not into the element kind of an array.
  EXPECT_FALSE(Kind::array(Kind::of_literal(three)).includes_literal());
}

// The float 1e300 is clamped to the largest i64, while the string 9223372036854775808, one past
// it, is refused. The whole float 2.0 passes as int, 1.5 does not. A union is tried in the order
// written, so '12' becomes the int 12 and 'ab' falls through to string; the array of three gets
// the length error of its array branch and not one about the union.
TEST(ConvertTo, LenientCases) {
  struct Case {
    Value v;
    Kind kind;
    // When an element is refused, the message quotes the element but names the whole kind: 'x'
    // cannot go into array<int>. For a set, equal items are dropped before they are converted:
    // '1', 1, '1' leaves '1' and 1, which both end as 1, hence [1, 1].
    const char* want;
  } cases[] = {
      {Value::null(), T::Null, "NULL"},
      {Value::none(), T::Null, "ERR Expected a null but cannot convert NONE into a null"},
      {str("True"), T::Bool, "ERR Expected a bool but cannot convert 'True' into a bool"},
      {str("false"), T::Bool, "false"},
      {Value(1.5), T::Int, "ERR Expected a int but cannot convert 1.5f into a int"},
      {Value(2.0), T::Int, "2"},
      {Value(1e300), T::Int, "9223372036854775807"},
      {str("+7"), T::Int, "7"},
      {str(" 7"), T::Int, "ERR Expected a int but cannot convert ' 7' into a int"},
      {str("7.0"), T::Int, "ERR Expected a int but cannot convert '7.0' into a int"},
      {str("9223372036854775808"), T::Int,
       "ERR Expected a int but cannot convert '9223372036854775808' into a int"},
      {str("5"), T::Number, "5"},
      {str("5.0"), T::Number, "5f"},
      {str("1e3"), T::Number, "1000f"},
      {str("1e3"), T::Decimal, "1000dec"},
      {Value(std::nan("")), T::Decimal, "ERR Expected a decimal but cannot convert NaN into a decimal"},
      {Value::bytes({1}), T::String, "ERR Expected a string but cannot convert encoding::base64::decode(\"AQ\") into a string"},
      {Value(*Datetime::from_parts(0, 0)), T::String, "'1970-01-01T00:00:00Z'"},
      {arr({1, 2}), T::Point, "(1f, 2f)"},
      {arr({1, 2, 3}), T::Point, "ERR Expected a point but cannot convert [1, 2, 3] into a point"},
      {arr({str("a"), Value(true)}), T::Range, "'a'..true"},
      {arr({Value(1), str("x")}), Kind::array(T::Int), "ERR Expected a array<int> but cannot convert 'x' into a array<int>"},
      {arr({str("1"), Value(1), str("1")}), Kind::set(T::Int), "[1, 1]"},
      {arr({1, 2, 3}), Kind::array(T::Int, 2), "ERR Expected a array<int, 2> but the array had 3 items"},
      {arr({1, 2}), Kind::array(T::Int, 2), "[1, 2]"},
      {str("x"), Kind::option(T::Int), "ERR Expected a option<int> but cannot convert 'x' into a option<int>"},
      {Value::none(), Kind::option(T::Int), "NONE"},
      {Value::null(), Kind::option(T::Int), "ERR Expected a option<int> but cannot convert NULL into a option<int>"},
      {str("12"), Kind::either({T::Int, T::String}), "12"},
      {str("ab"), Kind::either({T::Int, T::String}), "'ab'"},
      {arr({1, 2, 3}), Kind::either({Kind::array(T::Int, 2), T::String}),
       "ERR Expected a array<int, 2> but the array had 3 items"},
      {str("person:tobie"), Kind::record({"person"}), "person:tobie"},
      {str("person:tobie"), Kind::record({"user"}),
       "ERR Expected a record<user> but cannot convert 'person:tobie' into a record<user>"},
      {str("1h30m"), T::Duration, "1h30m"},
      {str("a.b"), T::Regex, "/a.b/"},
      {Value(Range{BoundKind::Included, Value(1), BoundKind::Included, Value(3)}), Kind::array(T::Int), "[1, 2, 3]"},
      {Value(1), Kind(T::References), "ERR Expected a references but found 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(convert_to(c.v, c.kind)), c.want) << c.v.to_sql() << " as " << c.kind.to_string();
}

// Strings are not parsed into numbers or records, so '42' is no int and 'person:1' no record, but
// lossless number changes pass: 2.0 to 2, 3 to 3f. A datetime still becomes a string. For set<int,
// 2> the duplicates go before the length is checked, so [1, 1, 2] passes as [1, 2]. A union's
// refusal names the whole union.
TEST(CoerceTo, StrictCases) {
  struct Case {
    Value v;
    Kind kind;
    const char* want;
  } cases[] = {
      {str("42"), T::Int, "ERR Expected a int but found '42'"},
      {Value(2.0), T::Int, "2"},
      {Value(2.5), T::Int, "ERR Expected a int but found 2.5f"},
      {Value(3), T::Float, "3f"},
      {Value(3), T::Decimal, "3dec"},
      {Value(*Datetime::from_parts(0, 0)), T::String, "'1970-01-01T00:00:00Z'"},
      {Value(1), T::String, "ERR Expected a string but found 1"},
      {arr({1, 2}), T::Point, "ERR Expected a point but found [1, 2]"},
      {str("("), T::Regex, "ERR Invalid regular expression: "},
      {str("person:1"), Kind::record({"person"}), "ERR Expected a record<person> but found 'person:1'"},
      {Value(Thing{"person", Id(1)}), Kind::record({"person"}), "person:1"},
      {arr({Value(1), str("a")}), Kind::array(T::Int), "ERR Expected a array<int> but found 'a'"},
      {arr({1, 1, 2}), Kind::set(T::Int, 2), "[1, 2]"},
      {Value::none(), Kind::option(T::String), "NONE"},
      {Value::null(), Kind::option(T::String), "ERR Expected a option<string> but found NULL"},
      {Value(Closure{}), T::Function, "|| NONE"},
      {Value(2.5), Kind::either({T::Int, T::String}), "ERR Expected a int | string but found 2.5f"},
  };
  for (const auto& c : cases) {
    std::string got = show(coerce_to(c.v, c.kind));
    // An expected text ending in a colon and a space is a prefix: the detail about the bad pattern
    // that follows is cut off before comparing. substr stops at the end of a shorter text, which
    // then still compares unequal.
    if (std::string_view(c.want).ends_with(": ")) got = got.substr(0, std::string_view(c.want).size());
    EXPECT_EQ(got, c.want) << c.v.to_sql() << " as " << c.kind.to_string();
  }
}

TEST(ConvertTo, RefusalCarriesTheRefusedValue) {
  auto r = convert_to(arr({Value(1), str("x")}), Kind::array(T::Int));
  ASSERT_FALSE(r);
  // The error keeps the refused value itself under the name `from`, beside its message. It is the
  // element 'x' and not the array passed in.
  const Value* from = error_value(r.error(), "from");
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(from->to_sql(), "'x'");
}

TEST(Literal, ValidateValue) {
  Literal pair;
  pair.tag = Literal::Tag::Array;
  pair.items = {T::Int, T::Int};
  EXPECT_FALSE(pair.validate_value(Value(1)));
  EXPECT_FALSE(pair.validate_value(arr({1})));
  EXPECT_TRUE(pair.validate_value(arr({1, 2.0})));
  Literal obj;
  obj.tag = Literal::Tag::Object;
  obj.fields = {{"a", T::Int}, {"b", Kind::option(T::Int)}};
  auto make = [](std::initializer_list<std::pair<const char*, int>> kv) {
    Object o;
    for (auto [k, v] : kv) o.insert(k, Value(v));
    return Value(std::move(o));
  };
  // Field b is optional, so {a} alone matches. An undeclared key passes in {a, c}, which has two
  // entries for the literal's two fields, while {a, b, c} has three and fails.
  EXPECT_TRUE(obj.validate_value(make({{"a", 1}})));
  EXPECT_TRUE(obj.validate_value(make({{"a", 1}, {"c", 2}})));
  EXPECT_FALSE(obj.validate_value(make({{"a", 1}, {"b", 2}, {"c", 3}})));
}

TEST(TextParsers, DurationAndRecord) {
  EXPECT_EQ(parse_duration_text("1y2w3d4h5m6s7ms8us9ns")->to_string(), "1y2w3d4h5m6s7ms8\u00B5s9ns");
  EXPECT_FALSE(parse_duration_text("1.5s"));
  EXPECT_FALSE(parse_duration_text("5"));
  EXPECT_FALSE(parse_duration_text("99999999999999999999y"));
  EXPECT_EQ(parse_record_text("t:`a b`")->to_sql(), "t:`a b`");
  EXPECT_EQ(parse_record_text("t:-5")->to_sql(), "t:-5");
  EXPECT_FALSE(parse_record_text("t:"));
  EXPECT_FALSE(parse_record_text("t:a b"));
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

TEST(SmallConversions, DatetimeArgumentsAndReferenceFilter) {
  const Datetime d1 = *Datetime::from_parts(1, 0), d2 = *Datetime::from_parts(2, 0);
  auto got = from_arg_datetimes(Value(Array{Value(d2), Value(d1), Value(d2)}));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Datetime>{d2, d1, d2}));
  EXPECT_TRUE(from_arg_datetimes(Value(Array{}))->empty());
  EXPECT_EQ(from_arg_datetimes(Value::none()).error().message(), "Expected a array but found NONE");
  EXPECT_EQ(from_arg_datetimes(Value(Array{Value::strand("2024-01-01T00:00:00Z")})).error().message(),
            "Expected a array<datetime> but found '2024-01-01T00:00:00Z'");

  Kind with_table(Kind::Tag::References);
  with_table.names = {"person"};
  const std::vector<Kind> kinds = {Kind(Kind::Tag::Int), with_table, Kind(Kind::Tag::References),
                                   Kind(Kind::Tag::String)};
  std::vector<std::string> found;
  // Int and String give no filter and add nothing. A references kind without a table does give
  // one, whose missing name is shown here as `none`, so four kinds yield two entries.
  for (const auto& k : kinds)
    if (auto r = k.references_filter()) found.push_back(r->first.value_or("none") + (r->second ? "+path" : ""));
  EXPECT_EQ(found, (std::vector<std::string>{"person", "none"}));
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

Kind object_kind_literal(std::map<std::string, Kind> fields) {
  Literal l;
  l.tag = Literal::Tag::Object;
  l.fields = std::move(fields);
  return Kind::of_literal(std::move(l));
}

Kind string_literal(std::string s) {
  Literal l;
  l.tag = Literal::Tag::String;
  l.text = std::move(s);
  return Kind::of_literal(std::move(l));
}

TEST(Kind, DiscriminateEither) {
  // The field that tells the branches apart is `t`: each branch gives it a different string
  // literal, while `a` has the same kind in both. If one branch has a plain string there, or is
  // the bare object kind, the result is empty.
  auto d = Kind::either({object_kind_literal({{"a", T::Int}, {"t", string_literal("x")}}),
                         object_kind_literal({{"a", T::Int}, {"t", string_literal("y")}})})
               .discriminate_either();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->literal->tag, Literal::Tag::DiscriminatedObject);
  EXPECT_EQ(d->literal->text, "t");
  EXPECT_FALSE(Kind::either({object_kind_literal({{"a", T::Int}, {"t", T::String}}),
                             object_kind_literal({{"a", T::Int}, {"t", string_literal("y")}})})
                   .discriminate_either());
  EXPECT_FALSE(Kind::either({object_kind_literal({{"t", string_literal("x")}}), Kind(T::Object)}).discriminate_either());
}

TEST(Kind, AllowsNestedPath) {
  const std::vector<Part> field_x{Part::field("x")};
  EXPECT_TRUE(Kind(T::Object).allows_nested_path(field_x, T::Bool));
  const Kind ints3 = Kind::array(T::Int, 3);
  EXPECT_TRUE(ints3.allows_nested_path({Part::at(Number(2))}, T::Int));
  // Indices count from zero, so for a length of 3 the last one allowed is 2.
  EXPECT_FALSE(ints3.allows_nested_path({Part::at(Number(3))}, T::Int));
  EXPECT_FALSE(ints3.allows_nested_path(field_x, T::Int));
  EXPECT_TRUE(Kind::option(T::Int).allows_nested_path({}, T::Int));
  EXPECT_TRUE(Kind(T::String).allows_nested_path(field_x, T::Any));
  // Below a string a field is let through for `any` but not for a definite kind such as int.
  EXPECT_FALSE(Kind(T::String).allows_nested_path(field_x, T::Int));
}

TEST(Kind, KeyForm) {
  std::vector<uint8_t> key;
  ASSERT_TRUE(Kind::array(T::Int, 3).serialize_key(key));
  EXPECT_EQ(key, (std::vector<uint8_t>{0, 0, 0, 20, 0, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0, 3}));
  key.clear();
  // The explicit length 3 keeps the NUL byte in the name, and such a text cannot be written as a
  // key.
  EXPECT_EQ(Kind::record({std::string("a\0b", 3)}).serialize_key(key).error(),
            "to be serialized string contained a null byte");
}

}  // namespace
}  // namespace qlr::engine::sql
