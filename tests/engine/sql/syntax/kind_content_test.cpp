/*
 * Checks the conversion of kinds to and from Content trees. kind_to_content must build exact trees
 * with fixed names and variant numbers, and kind_from_content must bring back an equal kind. The
 * reader also takes looser forms, such as a plain text for a variant name or a map with one entry
 * for a name and its payload. The last test fixes the error text for trees that are refused and
 * for kinds that can't be written.
 */
#include "engine/sql/syntax/kind_content.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/sql/syntax/kind.h"
#include "platform/content.h"

namespace qlr::engine::sql {
namespace {

using C = platform::Content;
using T = Kind::Tag;

// The struct name that marks a table in a tree. Writing must use exactly this text, since the
// expected trees are compared with it.
const std::string kTable = "$veldrindb::private::sql::Table";

// Sets the tag only. The caller has to fill the member that belongs to the tag, such as text for
// String or fields for Object.
Literal literal(Literal::Tag tag) {
  Literal l;
  l.tag = tag;
  return l;
}

Kind object_literal(std::map<std::string, Kind> fields) {
  Literal l = literal(Literal::Tag::Object);
  l.fields = std::move(fields);
  return Kind::of_literal(std::move(l));
}

// A missing table leaves the name list empty, and a missing path leaves the pointer null, so the
// two halves can be absent independently.
Kind references(std::optional<std::string> table, std::optional<Idiom> path) {
  Kind k(T::References);
  if (table) k.names.push_back(*table);
  if (path) k.ref_path = std::make_shared<const Idiom>(std::move(*path));
  return k;
}

// Arguments go into inner. A missing return kind leaves the returns pointer null.
Kind function(std::vector<Kind> args, std::optional<Kind> returns) {
  Kind k(T::Function);
  k.inner = std::move(args);
  if (returns) k.returns = std::make_shared<const Kind>(std::move(*returns));
  return k;
}

// The trees are written out in full because a round trip alone would not notice a name or number
// changed in both directions at once.
TEST(KindContent, ExactTrees) {
  struct Case {
    Kind kind;
    C tree;
  };
  // A kind without payload becomes a unit variant, one with a single payload a newtype variant,
  // and one with two a tuple variant. Optional parts are always present as some or none: an array
  // of at most 5 ints has some(5), a set without a limit has none. A function with no arguments
  // and no return kind gives none twice, not an empty sequence. In the References row each path
  // part is a variant of its own, and the index 2 goes through the Number enum down to an i64.
  const Case cases[] = {
      {T::Int, C::unit_variant("Kind", 8, "Int")},
      {T::Range, C::unit_variant("Kind", 22, "Range")},
      {Kind::record({"person"}),
       C::newtype_variant("Kind", 15, "Record", C::seq({C::newtype_struct(kTable, C::text("person"))}))},
      {Kind::geometry({"point"}), C::newtype_variant("Kind", 16, "Geometry", C::seq({C::text("point")}))},
      {Kind::option(T::String), C::newtype_variant("Kind", 17, "Option", C::unit_variant("Kind", 12, "String"))},
      {Kind::array(T::Int, 5),
       C::tuple_variant("Kind", 20, "Array", {C::unit_variant("Kind", 8, "Int"), C::some(C::u64(5))})},
      {Kind::set(T::Any), C::tuple_variant("Kind", 19, "Set", {C::unit_variant("Kind", 0, "Any"), C::none()})},
      {function({}, std::nullopt), C::tuple_variant("Kind", 21, "Function", {C::none(), C::none()})},
      {references("t", Idiom{{Part::field("f"), Part::at(Number(2))}}),
       C::tuple_variant(
           "Kind", 24, "References",
           {C::some(C::newtype_struct(kTable, C::text("t"))),
            C::some(C::newtype_struct(
                "$veldrindb::private::sql::Idiom",
                C::seq({C::newtype_variant("Part", 4, "Field", C::newtype_struct("Ident", C::text("f"))),
                        C::newtype_variant("Part", 5, "Index",
                                           C::newtype_variant("$veldrindb::private::sql::Number", 0, "Int",
                                                              C::i64(2)))})))})},
      {object_literal({{"a", T::Bool}}),
       C::newtype_variant("Kind", 23, "Literal",
                          C::newtype_variant("Literal", 4, "Object",
                                             C::map({{C::text("a"), C::unit_variant("Kind", 2, "Bool")}})))},
  };
  for (const auto& c : cases) {
    auto tree = kind_to_content(c.kind);
    ASSERT_TRUE(tree) << c.kind.to_string();
    EXPECT_EQ(*tree, c.tree) << c.kind.to_string() << "\n" << tree->to_debug();
  }
}

// Converts each kind to a tree and back. It fixes no layout; it makes sure that nothing is lost on
// the way.
TEST(KindContent, EveryVariantRoundTrips) {
  Literal str = literal(Literal::Tag::String);
  str.text = "x";
  Literal num = literal(Literal::Tag::Number);
  // The decimal and the float below are separate literals because a number must come back in the
  // form it had.
  num.number = Number(Decimal::from_str("1.50").value());
  Literal flt = literal(Literal::Tag::Number);
  flt.number = Number(2.5);
  Literal dur = literal(Literal::Tag::Duration);
  dur.duration = *Duration::from_parts(90, 5);
  Literal arr = literal(Literal::Tag::Array);
  arr.items = {T::Int, Kind::option(T::String)};
  Literal disc = literal(Literal::Tag::DiscriminatedObject);
  disc.text = "t";
  // Both variants have the key t but with different kinds, so mixing up the two maps would change
  // the result.
  disc.variants = {{{"t", T::Int}}, {{"t", T::String}, {"b", T::Bool}}};
  Literal yes = literal(Literal::Tag::Bool);
  yes.flag = true;

  std::vector<Kind> kinds;
  // Takes the tags from 0 through Regex as kinds with no payload. Range needs no payload either
  // but is listed separately below.
  for (int i = 0; i <= static_cast<int>(T::Regex); ++i) kinds.emplace_back(static_cast<T>(i));
  // Adds the kinds with a payload, including the edge cases: a record with no tables, an option
  // inside an option, a set with a limit and an array without one, and a reference with neither
  // table nor path.
  kinds.insert(kinds.end(),
               {Kind::record({}), Kind::record({"a", "b"}), Kind::geometry({"point", "polygon"}),
                Kind::option(Kind::option(T::Int)), Kind::either({T::Int, Kind::array(T::String)}),
                Kind::set(T::Float, 3), Kind::array(T::Any), function({T::Int, T::String}, Kind(T::Bool)),
                function({}, Kind(T::Int)), T::Range, Kind::of_literal(str), Kind::of_literal(num),
                Kind::of_literal(flt), Kind::of_literal(dur), Kind::of_literal(arr), Kind::of_literal(disc),
                Kind::of_literal(yes), object_literal({{"a", T::Int}, {"b", Kind::option(T::Int)}}),
                references(std::nullopt, std::nullopt),
                references("t", Idiom{{Part::field("x"), Part::simple(Part::Kind::All), Part::at(Number(0))}})});
  for (const auto& k : kinds) {
    auto tree = kind_to_content(k);
    ASSERT_TRUE(tree) << k.to_string();
    auto back = kind_from_content(*tree);
    ASSERT_TRUE(back) << k.to_string() << ": " << back.error();
    EXPECT_EQ(*back, k) << k.to_string();
    // The texts are compared as well, so a difference that equality passes over would still show.
    EXPECT_EQ(back->to_string(), k.to_string());
  }
}

// These trees are not what the writer makes, so the result is checked by its text and not by
// writing it again.
TEST(KindContent, ReadsTheOtherEnumForms) {
  struct Case {
    C tree;
    const char* want;
  };
  // A variant is found by its name alone: the key in the third row calls itself variant 0 of Any
  // and still gives an option. A tuple variant takes its elements from a sequence or a tuple, and
  // in the Set row a third element is passed over. A limit may be given without some, and as a u8.
  // Sixty seconds print as 1m.
  const Case cases[] = {
      {C::text("Int"), "int"},
      {C::text("Range"), "range"},
      {C::map({{C::unit_variant("Any", 0, "Option"), C::text("Int")}}), "option<int>"},  // an enum node as the name
      {C::map({{C::text("Option"), C::text("Int")}}), "option<int>"},
      {C::map({{C::text("Array"), C::seq({C::text("String"), C::u8(5)})}}), "array<string, 5>"},
      {C::map({{C::text("Set"), C::tuple({C::text("Int"), C::none(), C::text("ignored")})}}), "set<int>"},
      {C::map({{C::text("Record"), C::seq({C::text("a"), C::text("b")})}}), "record<a | b>"},
      {C::map({{C::text("Literal"), C::map({{C::text("Bool"), C::boolean(false)}})}}), "false"},
      {C::map({{C::text("Literal"),
                C::map({{C::text("Duration"), C::map({{C::text("secs"), C::u64(60)}, {C::text("nanos"), C::u32(0)}})}})}}),
       "1m"},
  };
  for (const auto& c : cases) {
    auto k = kind_from_content(c.tree);
    ASSERT_TRUE(k) << c.tree.to_debug() << ": " << k.error();
    EXPECT_EQ(k->to_string(), c.want) << c.tree.to_debug();
  }
}

TEST(KindContent, Refusals) {
  struct Case {
    C tree;
    const char* error;
  };
  // Variant names are matched with their case, so int is unknown where Int is not. A tuple variant
  // with one element reports the length it found. Numbers are checked by type as well as by value:
  // -1 is refused as a limit, and so is 5 when it comes as a u128. In the last row 2000000000
  // nanoseconds carry two more seconds onto seconds that are already at their maximum, so the sum
  // overflows.
  const Case cases[] = {
      {C::text("int"),
       "unknown variant `int`, expected one of `Any`, `Null`, `Bool`, `Bytes`, `Datetime`, `Decimal`, `Duration`, "
       "`Float`, `Int`, `Number`, `Object`, `Point`, `String`, `Uuid`, `Regex`, `Record`, `Geometry`, `Option`, "
       "`Either`, `Set`, `Array`, `Function`, `Range`, `Literal`, `References`"},
      {C::map({{C::text("Set"), C::seq({C::text("Int")})}}),
       "invalid length 1, expected tuple variant Kind::Set with 2 elements"},
      {C::tuple_variant("Kind", 21, "Function", {C::none()}),
       "invalid length 1, expected tuple variant Kind::Function with 2 elements"},
      {C::map({{C::text("Literal"), C::map({{C::text("DiscriminatedObject"), C::seq({C::text("t")})}})}}),
       "invalid length 1, expected tuple variant Literal::DiscriminatedObject with 2 elements"},
      {C::map({{C::text("Literal"), C::text("Float")}}),
       "unknown variant `Float`, expected one of `String`, `Number`, `Duration`, `Array`, `Object`, "
       "`DiscriminatedObject`, `Bool`"},
      {C::map({{C::text("Literal"), C::map({{C::text("Duration"), C::map({{C::text("secs"), C::u64(1)}})}})}}),
       "missing field `nanos`"},
      {C::map({{C::text("Option"), C::u8(1)}}),
       "failed to deserialize; expected an enum variant of Kind, found integer `1`"},
      {C::map({{C::u8(3), C::unit()}}),
       "failed to deserialize; expected a struct field name or an enum variant, found integer `3`"},
      {C::map({{C::text("Int"), C::u8(1)}}),
       "failed to deserialize; expected a unit enum variant of Kind, found integer `1`"},
      // A unit variant has no content at all: a one-entry map always has.
      {C::map({{C::text("Int"), C::unit()}}),
       "failed to deserialize; expected a unit enum variant of Kind, found unit value"},
      {C::newtype_variant("Kind", 8, "Int", C::unit()),
       "failed to deserialize; expected a unit enum variant of Kind, found unit value"},
      {C::map({{C::text("References"),
                C::seq({C::none(), C::some(C::seq({C::map({{C::text("All"), C::unit()}})}))})}}),
       "failed to deserialize; expected a unit enum variant of Part, found unit value"},
      // Lists come from sequences only.
      {C::map({{C::text("Either"), C::tuple({C::text("Int")})}}),
       "failed to deserialize; expected a sequence, found tuple"},
      {C::map({{C::text("Record"), C::newtype_struct("Tables", C::seq({C::text("a")}))}}),
       "failed to deserialize; expected a sequence, found struct Tables"},
      {C::map({{C::text("Geometry"), C::map({})}}), "failed to deserialize; expected a sequence, found map"},
      {C::map({{C::text("Function"), C::seq({C::some(C::text("Int")), C::none()})}}),
       "failed to deserialize; expected a sequence, found string \"Int\""},
      {C::map({{C::text("Literal"), C::map({{C::text("DiscriminatedObject"),
                                              C::seq({C::text("t"), C::tuple({C::map({})})})}})}}),
       "failed to deserialize; expected a sequence, found tuple"},
      {C::map({{C::text("References"), C::seq({C::none(), C::some(C::tuple({}))})}}),
       "failed to deserialize; expected a sequence, found tuple"},
      {C::text("Option"), "failed to deserialize; expected a newtype enum variant of Kind, found string \"Option\""},
      {C::text("Set"), "failed to deserialize; expected a newtype enum variant of Kind, found string \"Set\""},
      {C::map({{C::text("Set"), C::text("Int")}}),
       "failed to deserialize; expected a tuple enum variant of Kind, found string \"Int\""},
      {C::map({{C::text("Array"), C::seq({C::text("Int"), C::some(C::i8(-1))})}}),
       "invalid value: integer `-1`, expected a 64-bit unsigned integer"},
      {C::map({{C::text("Array"), C::seq({C::text("Int"), C::u128(5)})}}),
       "invalid type: integer `5` as u128, expected u64"},
      // No writer produces a NUL in a table name or a string: none is read.
      {C::map({{C::text("Record"), C::seq({C::text(std::string("a\0b", 3))})}}), "contained NUL byte"},
      {C::map({{C::text("Literal"), C::map({{C::text("String"), C::text(std::string("\0", 1))}})}}),
       "contained NUL byte"},
      // The time span's own reader refuses unknown keys and overflow.
      {C::map({{C::text("Literal"),
                C::map({{C::text("Duration"),
                         C::map({{C::text("secs"), C::u64(1)}, {C::text("nanos"), C::u32(0)}, {C::text("x"), C::unit()}})}})}}),
       "unknown field `x`, expected `secs` or `nanos`"},
      {C::map({{C::text("Literal"),
                C::map({{C::text("Duration"), C::map({{C::text("secs"), C::u64(UINT64_MAX)},
                                                      {C::text("nanos"), C::u32(2000000000)}})}})}}),
       "overflow deserializing Duration"},
  };
  // Whole messages are compared, and the failing tree is printed so that the row can be found.
  for (const auto& c : cases) {
    auto k = kind_from_content(c.tree);
    ASSERT_FALSE(k) << c.tree.to_debug();
    EXPECT_EQ(k.error(), c.error) << c.tree.to_debug();
  }

  // Writing: NUL-free names, and only the value-free parts in a path.
  const std::string nul("a\0b", 3);
  // Table names are checked for NUL in a record and, on the next line, in a reference.
  EXPECT_EQ(kind_to_content(Kind::record({nul})).error(), "to be serialized string contained a null byte");
  EXPECT_EQ(kind_to_content(references(nul, std::nullopt)).error(), "to be serialized string contained a null byte");
  Literal s = literal(Literal::Tag::String);
  s.text = nul;
  // The bad string sits in a literal inside an either, so the error must travel up through the
  // nested kinds.
  EXPECT_EQ(kind_to_content(Kind::either({T::Int, Kind::of_literal(s)})).error(),
            "to be serialized string contained a null byte");
  EXPECT_TRUE(kind_to_content(Kind::geometry({nul})));  // geometry names are plain texts
  // A where part carries a value, which a written path can't hold, so the whole kind is refused.
  EXPECT_FALSE(kind_to_content(references("t", Idiom{{Part::where(Value(true))}})));
}

}  // namespace
}  // namespace qlr::engine::sql
