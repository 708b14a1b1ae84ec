/*
 * Checks the content tree and the readers on top of it. Nodes are built with factory functions,
 * then compared, printed, or handed to a reader that yields a value or an exact error text. Enums
 * take two steps: read_variant resolves the name to an index and an optional payload, and a
 * payload function then checks the payload's shape. Record members come back as pointers into the
 * node that was read.
 */
#include "platform/content.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <array>
#include <limits>

#include "platform/content_reader.h"

namespace qlr::platform {
namespace {

using C = Content;

TEST(ContentNumber, WidthsConvertOnlyWhenTheValueFits) {
  EXPECT_EQ(C::u64(std::numeric_limits<uint64_t>::max()).as_number().to_u64(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(C::u64(std::numeric_limits<uint64_t>::max()).as_number().to_i64());
  EXPECT_FALSE(C::i8(-1).as_number().to_u64());
  EXPECT_EQ(C::i8(-1).as_number().to_i64(), -1);
  EXPECT_EQ(C::u8(255).as_number().to_i64(), 255);
  // 2^64 is one past the top of u64, and 2^63 on the next line is one past the top of i64, so both
  // sit right at the edge.
  EXPECT_FALSE(C::u128(static_cast<unsigned __int128>(1) << 64).as_number().to_u64());
  EXPECT_FALSE(C::i128(static_cast<__int128>(1) << 63).as_number().to_i64());
  // A float is not converted to an integer even when it is whole, while integers do convert to a
  // double, as -3 does below.
  EXPECT_FALSE(C::f64(1.0).as_number().to_u64());
  EXPECT_EQ(C::f32(0.5f).as_number().to_f64(), 0.5);
  EXPECT_EQ(C::i64(-3).as_number().to_f64(), -3.0);
  // The width is part of the node.
  EXPECT_NE(C::u32(5), C::u64(5));
  EXPECT_EQ(C::u64(5), C::u64(5));
}

TEST(Content, DebugTextShowsEveryNodeKind) {
  // One string pins the format of all these nodes. Numbers carry their width as a suffix, and the
  // quote inside a"b must come out escaped. The index of an enum node is not printed, so the text
  // cannot tell two indexes apart and equality has to be checked separately.
  C tree = C::seq({
      C::unit(), C::boolean(true), C::i128(-(static_cast<__int128>(1) << 100)), C::f64(1.5), C::character(U'é'),
      C::text("a\"b"), C::bytes({1, 255}), C::tuple({C::u8(1)}), C::map({{C::text("k"), C::none()}}),
      C::some(C::u16(2)), C::unit_struct("U"), C::newtype_struct("N", C::i32(-1)),
      C::tuple_struct("T", {C::u64(1), C::u64(2)}), C::fields_struct("S", {{"a", C::boolean(false)}}),
      C::unit_variant("E", 0, "A"), C::newtype_variant("E", 1, "B", C::text("x")),
      C::tuple_variant("E", 2, "C", {C::none(), C::u64(5)}), C::struct_variant("E", 3, "D", {{"f", C::unit()}}),
  });
  EXPECT_EQ(tree.to_debug(),
            "[(), true, -1267650600228229401496703205376i128, 1.5f64, 'é', \"a\\\"b\", b[1, 255], (1u8), "
            "{\"k\": None}, Some(2u16), U, N(-1i32), T(1u64, 2u64), S { a: false }, E::A, E::B(\"x\"), "
            "E::C(None, 5u64), E::D { f: () }]");
  // Equality looks at everything a node carries.
  EXPECT_NE(C::unit_variant("E", 0, "A"), C::unit_variant("E", 1, "A"));
  EXPECT_NE(C::unit_variant("E", 0, "A"), C::unit_variant("F", 0, "A"));
  // Both hold a single unit under the same name; the kind of node alone keeps them apart.
  EXPECT_NE(C::newtype_struct("N", C::unit()), C::tuple_struct("N", {C::unit()}));
  EXPECT_EQ(tree, C(tree));
}

TEST(ContentReader, MessagesFollowTheFixedPieces) {
  constexpr std::array<std::string_view, 3> three = {"A", "B", "C"};
  EXPECT_EQ(unknown_variant_message("x", std::span(three)), "unknown variant `x`, expected one of `A`, `B`, `C`");
  EXPECT_EQ(unknown_variant_message("x", std::span(three).first(2)), "unknown variant `x`, expected `A` or `B`");
  EXPECT_EQ(unknown_variant_message("x", std::span(three).first(1)), "unknown variant `x`, expected `A`");
  // An empty list has its own wording, as there is no name to offer.
  EXPECT_EQ(unknown_variant_message("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(tuple_variant_text("Kind", "Set", 2), "tuple variant Kind::Set with 2 elements");
  EXPECT_EQ(tuple_variant_text("Kind", "Set", 1), "tuple variant Kind::Set with 1 element");
  EXPECT_EQ(invalid_length_message(1, "tuple struct Cast with 2 elements"),
            "invalid length 1, expected tuple struct Cast with 2 elements");
}

TEST(ContentReader, EnumsReadFromEveryForm) {
  constexpr std::array<std::string_view, 3> names = {"Unit", "New", "Pair"};
  struct Case {
    C node;
    uint32_t index;
    bool payload;
  };
  // payload says whether read_variant hands one back. A name inside a map has one even if it is a
  // unit, whereas a bare text or a unit enum node has none. The third row shows that the node's
  // own type name, "Other", is not compared with the "E" asked for.
  const Case cases[] = {
      {C::text("Unit"), 0, false},
      {C::map({{C::text("Unit"), C::unit()}}), 0, true},
      {C::unit_variant("Other", 9, "Unit"), 0, false},
      {C::map({{C::text("New"), C::u8(1)}}), 1, true},
      {C::newtype_variant("E", 1, "New", C::u8(1)), 1, true},
      {C::tuple_variant("E", 2, "Pair", {C::u8(1), C::u8(2)}), 2, true},
  };
  for (const auto& c : cases) {
    auto v = read_variant(c.node, "E", names);
    ASSERT_TRUE(v) << c.node.to_debug();
    EXPECT_EQ(v->index, c.index) << c.node.to_debug();
    EXPECT_EQ(v->payload != nullptr, c.payload) << c.node.to_debug();
  }
  // The index an enum node carries is never trusted: the name decides.
  EXPECT_EQ(read_variant(C::unit_variant("E", 0, "Pair"), "E", names)->index, 2u);

  EXPECT_EQ(read_variant(C::text("unit"), "E", names).error(),
            "unknown variant `unit`, expected one of `Unit`, `New`, `Pair`");
  // A number is not taken as a variant index, even though 0 would be a valid position in the list.
  EXPECT_EQ(read_variant(C::u32(0), "E", names).error(),
            "failed to deserialize; expected an enum variant of E, found integer `0`");
  // A map stands for an enum only with a single entry; with two, both names being known does not
  // help.
  EXPECT_EQ(read_variant(C::map({{C::text("Unit"), C::unit()}, {C::text("New"), C::unit()}}), "E", names).error(),
            "failed to deserialize; expected an enum variant of E, found map");

  // Payload shapes.
  EXPECT_TRUE(unit_payload(*read_variant(C::map({{C::text("Unit"), C::unit()}}), "E", names)));
  // The payload has to be a unit itself, so a number under the same name is refused. This check is
  // laxer than strict_unit_payload, which also refuses a unit node held in a map.
  EXPECT_FALSE(unit_payload(*read_variant(C::map({{C::text("Unit"), C::u8(1)}}), "E", names)));
  // With no payload to describe, the message names the node that was read: here the string, below
  // the enum variant.
  EXPECT_EQ(newtype_payload(*read_variant(C::text("New"), "E", names)).error(),
            "failed to deserialize; expected a newtype enum variant of E, found string \"New\"");
  EXPECT_EQ(newtype_payload(*read_variant(C::unit_variant("E", 1, "New"), "E", names)).error(),
            "failed to deserialize; expected a newtype enum variant of E, found enum variant E::New");
  const std::string pair = tuple_variant_text("E", "Pair", 2);
  // The length asked for is a minimum: one element is refused here, while three are cut down to
  // two below.
  EXPECT_EQ(tuple_payload(*read_variant(C::map({{C::text("Pair"), C::seq({C::u8(1)})}}), "E", names), 2, pair)
                .error(),
            "invalid length 1, expected tuple variant E::Pair with 2 elements");
  auto three_items = C::map({{C::text("Pair"), C::tuple({C::u8(1), C::u8(2), C::u8(3)})}});
  EXPECT_EQ(tuple_payload(*read_variant(three_items, "E", names), 2, pair)->size(), 2u);
  // The payload is a lone number and not a list, so it is refused although the name matches.
  EXPECT_FALSE(tuple_payload(*read_variant(C::newtype_variant("E", 2, "Pair", C::u8(1)), "E", names), 2, pair));
}

TEST(ContentReader, NewtypesOptionsAndScalars) {
  // Both newtype layers are peeled off before the text is read.
  C wrapped = C::newtype_struct("Outer", C::newtype_struct("Inner", C::text("t")));
  EXPECT_EQ(read_text(wrapped), "t");
  EXPECT_EQ(read_text(C::character(U'ü')), "ü");
  EXPECT_EQ(read_text(C::u8(1)).error(), "failed to deserialize; expected a string, found integer `1`");
  // The explicit length 2 keeps the NUL in the string; built from the literal alone, it would end
  // before it.
  EXPECT_EQ(read_nul_free_text(C::text(std::string("a\0", 2))).error(), "contained NUL byte");
  EXPECT_EQ(read_nul_free_text(C::text("")), "");
  // none gives a null pointer, some gives the node inside it, and a bare node gives itself.
  EXPECT_EQ(optional_member(C::none()), nullptr);
  EXPECT_EQ(*optional_member(C::some(C::u8(1))), C::u8(1));
  EXPECT_EQ(*optional_member(C::u8(1)), C::u8(1));
  EXPECT_EQ(read_u64(C::i16(7)), 7u);
  EXPECT_EQ(read_u64(C::i16(-7)).error(), "invalid value: integer `-7`, expected a 64-bit unsigned integer");
  // 2^32 is one past the top of u32; the line below reads the top itself.
  EXPECT_FALSE(read_u32(C::u64(1ull << 32)));
  EXPECT_EQ(read_u32(C::u32(UINT32_MAX)), UINT32_MAX);
  EXPECT_EQ(read_i64(C::u64(UINT64_MAX)).error(),
            "invalid value: integer `18446744073709551615`, expected a 64-bit signed integer");
  // A 128-bit node never fits a narrower number, whatever its value.
  EXPECT_EQ(read_i64(C::i128(-2)).error(), "invalid type: integer `-2` as i128, expected i64");
  EXPECT_EQ(read_f64(C::u128(1)).error(), "invalid type: integer `1` as u128, expected f64");
  EXPECT_EQ(read_f64(C::text("1")).error(), "failed to deserialize; expected a 64-bit floating point, found string \"1\"");
  EXPECT_EQ(read_seq(C::tuple_struct("T", {C::u8(1)}))->size(), 1u);
  EXPECT_EQ(read_seq(C::map({})).error(), "failed to deserialize; expected a sequence, found map");
}

TEST(ContentReader, RecordsReadFromTheMapFormOnly) {
  constexpr std::array<std::string_view, 2> fields = {"a", "b"};
  // The members point into the node read, which must outlive them.
  const C map = C::map({{C::text("b"), C::u8(2)}, {C::text("zz"), C::u8(9)}, {C::text("A"), C::u8(1)}});
  // The result has one slot per name in fields, in that order, and a slot stays null when its key
  // is absent. "b" comes first in the map but fills slot 1, and the unknown "zz" is skipped.
  auto f = read_fields(map, "R", fields);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], nullptr);  // "A" is an unknown key, not `a`
  EXPECT_EQ(*(*f)[1], C::u8(2));
  const C record = C::fields_struct("R", {{"a", C::u8(1)}, {"b", C::u8(2)}});
  // From here f points into record and no longer into map.
  f = read_fields(record, "R", fields);
  ASSERT_TRUE(f);
  EXPECT_EQ(*(*f)[0], C::u8(1));

  // An enum node names the field by its variant name.
  const C by_variant = C::map({{C::unit_variant("X", 7, "a"), C::u8(1)}});
  f = read_fields(by_variant, "R", fields);
  ASSERT_TRUE(f);
  EXPECT_EQ(*(*f)[0], C::u8(1));
  // A repeated key is refused even though both values are equal, so neither entry silently wins.
  EXPECT_EQ(read_fields(C::map({{C::text("a"), C::u8(1)}, {C::text("a"), C::u8(1)}}), "R", fields).error(),
            "duplicate field `a`");
  // The final true turns an unknown key into an error; without it such keys are passed over, as
  // "zz" was above.
  EXPECT_EQ(read_fields(C::map({{C::text("zz"), C::u8(1)}}), "R", fields, true).error(),
            "unknown field `zz`, expected `a` or `b`");
  // Members are not matched by position, so a sequence of the right length is still refused.
  EXPECT_EQ(read_fields(C::seq({C::u8(1), C::u8(2)}), "R", fields).error(),
            "failed to deserialize; expected an object-like struct named R, found sequence");
  EXPECT_EQ(read_fields(C::map({{C::u8(0), C::u8(1)}}), "R", fields).error(),
            "failed to deserialize; expected a struct field name or an enum variant, found integer `0`");
  EXPECT_EQ(missing_field_message("b"), "missing field `b`");
}

}  // namespace
}  // namespace qlr::platform
