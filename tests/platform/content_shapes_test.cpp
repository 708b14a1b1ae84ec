// The narrow framework readers: tuple structs, lists, tuples, unit
// variants and optional optionals, with the reader's texts; and the name
// rules they share with the lenient helpers.
#include "platform/content_shapes.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace qlr::platform {
namespace {

using C = Content;

// Reduces a result to "ok" or its error text, so that reads with different value types share one
// table. The template below does the same for results that carry other types.
std::string failure(const ContentResult& r) { return r ? "ok" : r.error(); }
template <class T>
std::string failure(const Result<T, std::string>& r) {
  return r ? "ok" : r.error();
}

TEST(ContentShapes, TupleStructsListsAndTuples) {
  const C two = C::seq({C::i64(1), C::i64(2)});
  struct Case {
    const char* what;
    std::function<std::string()> got;
    const char* want;
  };
  // Shape is judged before length: a map gives "expected ..., found map", while a fitting shape
  // with too few elements gives "invalid length". The readers differ in what they take. A tuple
  // struct is read from a sequence or a tuple struct node but not from a plain tuple node, and a
  // list refuses a tuple node as well, even an empty one.
  const Case cases[] = {
      {"tuple struct from a sequence", [&] { return failure(read_tuple_struct(two, "Fields", 2)); }, "ok"},
      {"tuple struct from tuple data", [] { return failure(read_tuple_struct(C::tuple_struct("Cast", {C::unit(), C::unit()}), "Cast", 2)); }, "ok"},
      {"tuple struct from a map", [] { return failure(read_tuple_struct(C::map({}), "Fields", 2)); },
       "failed to deserialize; expected a tuple struct named Fields, found map"},
      {"tuple struct from a tuple node", [] { return failure(read_tuple_struct(C::tuple({C::unit(), C::unit()}), "Fields", 2)); },
       "failed to deserialize; expected a tuple struct named Fields, found tuple"},
      {"tuple struct short of one", [] { return failure(read_tuple_struct(C::seq({C::unit()}), "Fields", 2)); },
       "invalid length 1, expected tuple struct Fields with 2 elements"},
      {"tuple struct of one, empty", [] { return failure(read_tuple_struct(C::seq({}), "Auth", 1)); },
       "invalid length 0, expected tuple struct Auth with 1 element"},
      {"list from a tuple node", [] { return failure(read_list(C::tuple({}))); },
       "failed to deserialize; expected a sequence, found tuple"},
      {"list from a text", [] { return failure(read_list(C::text("a"))); },
       "failed to deserialize; expected a sequence, found string \"a\""},
      {"tuple from a sequence", [&] { return failure(read_tuple(two, 2)); }, "ok"},
      {"tuple from a map", [] { return failure(read_tuple(C::map({}), 2)); },
       "failed to deserialize; expected a tuple with 2 elements, found map"},
      {"tuple of the wrong size", [] { return failure(read_tuple(C::tuple({C::unit()}), 2)); },
       "invalid length 1, expected a tuple with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got(), c.want) << c.what;
  // Extra elements of a tuple struct are dropped.
  auto three = read_tuple_struct(C::seq({C::i64(1), C::i64(2), C::i64(3)}), "Fields", 2);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 2u);
  EXPECT_EQ(read_list(two)->size(), 2u);
}

TEST(ContentShapes, UnitVariantsAndVariantNames) {
  // Lists of one, two and three names are used because the unknown-name text changes with the
  // count: a single name stands alone, two are joined by "or", and three follow "one of". The
  // order matters too, as a name's position is the index that read_variant reports.
  constexpr std::array<std::string_view, 2> with = {"NoIndex", "Index"};
  constexpr std::array<std::string_view, 2> ordering = {"Random", "Order"};
  constexpr std::array<std::string_view, 1> rebuild = {"Index"};
  constexpr std::array<std::string_view, 3> permission = {"None", "Full", "Specific"};
  // Chains the two steps of reading a unit variant: read_variant resolves the name, then
  // strict_unit_payload checks what came with it. An error in the first step returns at once, so
  // the expected text also shows which step refused.
  const auto unit_of = [](const C& c, std::string_view name, std::span<const std::string_view> names) {
    auto v = read_variant(c, name, names);
    if (!v) return v.error();
    return failure(strict_unit_payload(*v));
  };
  struct Case {
    const char* what;
    // The text is computed while the table is built, so no row depends on its temporary node
    // afterwards.
    std::string got;
    const char* want;
  };
  // The strict check accepts a bare name or a unit enum node. A one-entry map is refused even when
  // its value is a unit node, because the variant then carries a payload. Names are compared with
  // their case, so "random" does not match "Random".
  const Case cases[] = {
      {"bare name", unit_of(C::text("NoIndex"), "With", with), "ok"},
      {"unit enum node", unit_of(C::unit_variant("With", 0, "NoIndex"), "With", with), "ok"},
      {"one-entry map to a unit node", unit_of(C::map({{C::text("NoIndex"), C::unit()}}), "With", with),
       "failed to deserialize; expected a unit enum variant of With, found unit value"},
      {"newtype enum node", unit_of(C::newtype_variant("With", 0, "NoIndex", C::i64(1)), "With", with),
       "failed to deserialize; expected a unit enum variant of With, found integer `1`"},
      {"lower-case name", unit_of(C::text("random"), "Ordering", ordering),
       "unknown variant `random`, expected `Random` or `Order`"},
      {"one declared name", unit_of(C::text("Update"), "RebuildStatement", rebuild),
       "unknown variant `Update`, expected `Index`"},
      {"three declared names", unit_of(C::text("none"), "Permission", permission),
       "unknown variant `none`, expected one of `None`, `Full`, `Specific`"},
      {"map of two entries", unit_of(C::map({{C::text("None"), C::unit()}, {C::text("Full"), C::unit()}}), "Permission", permission),
       "failed to deserialize; expected an enum variant of Permission, found map"},
      {"number as the name", unit_of(C::map({{C::i64(3), C::unit()}}), "Permission", permission),
       "failed to deserialize; expected a struct field name or an enum variant, found integer `3`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The name of an enum node decides, not its index.
  auto v = read_variant(C::unit_variant("Ordering", 1, "Random"), "Ordering", ordering);
  ASSERT_TRUE(v);
  // The node carries index 1, but "Random" stands first in the declared list, which gives 0.
  EXPECT_EQ(v->index, 0u);
}

TEST(ContentShapes, OptionalOptionalHasThreeStates) {
  // The states are: not present (a null pointer or a none node), present without a value (some
  // around none), and present with a value.
  const C none = C::none();
  const C some_none = C::some(C::none());
  const C some_text = C::some(C::text("x"));
  const C bare_text = C::text("x");
  EXPECT_FALSE(optional_optional_member(nullptr).present);
  EXPECT_FALSE(optional_optional_member(&none).present);
  const auto pn = optional_optional_member(&some_none);
  EXPECT_TRUE(pn.present);
  EXPECT_EQ(pn.value, nullptr);
  // A value wrapped in some and the same value bare must read alike. The ASSERTs come first
  // because the last check dereferences the pointer.
  for (const C* c : {&some_text, &bare_text}) {
    const auto p = optional_optional_member(c);
    ASSERT_TRUE(p.present);
    ASSERT_NE(p.value, nullptr);
    EXPECT_EQ(p.value->as_text(), "x");
  }
  // A unit node is no absent value: it is handed on to the inner reader.
  const C unit = C::unit();
  // Addresses are compared: the result points at the node passed in and not at a copy, so that
  // node must outlive it.
  ASSERT_EQ(optional_member(unit), &unit);
}

}  // namespace
}  // namespace qlr::platform
