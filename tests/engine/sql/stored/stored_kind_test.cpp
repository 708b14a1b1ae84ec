/*
 * Pins the stored form of type kinds and of the literals they can contain. Small builders assemble
 * the less common kinds, and a table pairs each kind with its bytes for encoding, decoding and
 * truncation. Later tests cover error messages, the shifted numbering of revision 1, the nesting
 * limit, and equality of discriminated objects. A nested kind is a full record with its own
 * revision, so 2, 8 (an int) appears inside many longer vectors.
 */
#include "engine/sql/stored/stored_kind.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;
using T = Kind::Tag;

Literal lit(Literal::Tag tag) {
  Literal l;
  l.tag = tag;
  return l;
}

Literal lit_bool(bool b) {
  Literal l = lit(Literal::Tag::Bool);
  l.flag = b;
  return l;
}

Literal lit_string(std::string s) {
  Literal l = lit(Literal::Tag::String);
  l.text = std::move(s);
  return l;
}

// The argument list lives in inner and the return kind behind a shared pointer, which stays null
// when there is none.
Kind function_kind(std::vector<Kind> args, std::optional<Kind> returns) {
  Kind k(T::Function);
  k.inner = std::move(args);
  if (returns) k.returns = std::make_shared<const Kind>(*returns);
  return k;
}

// The table, if there is one, is the single entry of names; the path is a shared pointer that
// stays null without one.
Kind references(std::optional<std::string> table, bool with_path) {
  Kind k(T::References);
  if (table) k.names.push_back(*table);
  if (with_path) {
    Idiom path;
    path.parts.push_back(Part::field("a"));
    k.ref_path = std::make_shared<const Idiom>(std::move(path));
  }
  return k;
}

// Only a plain end-of-input error is accepted, so a cut inside a nested kind or literal must pass
// its error up unchanged.
void expect_cuts_fail(const B& bytes, const char* what) {
  for (size_t n = 0; n < bytes.size(); ++n) {
    const B cut(bytes.begin(), bytes.begin() + n);
    auto r = decode_stored_record<Kind>(cut);
    ASSERT_FALSE(r) << what << " cut at " << n;
    EXPECT_EQ(r.error(), RevisionError::eof()) << what << " cut at " << n;
  }
}

TEST(StoredKind, ByteVectorsAndRoundTrips) {
  Literal object = lit(Literal::Tag::Object);
  object.fields.emplace("a", Kind(T::Int));
  Literal tagged = lit(Literal::Tag::DiscriminatedObject);
  // For a discriminated object, text holds the name of the key that tells the variants apart, not
  // a string value.
  tagged.text = "k";
  tagged.variants.push_back({{"k", Kind::of_literal(lit_string("x"))}});
  Literal dur = lit(Literal::Tag::Duration);
  dur.duration = Duration::from_secs(2);
  Literal num = lit(Literal::Tag::Number);
  num.number = Number(5);
  Literal arr = lit(Literal::Tag::Array);
  arr.items = {Kind(T::Int), Kind(T::String)};
  struct Case {
    const char* what;
    Kind kind;
    B bytes;
  };
  // The first two bytes are kind revision 2 and the index. Record tables each carry a revision,
  // geometry names are bare strings. A missing set size is 0; the array size 300 is 1 for present,
  // then FB 2C 01. A function without arguments stores 0 for the list, not 1 followed by a zero
  // count. Literals add their own revision 1 and tag: 5 is stored as a number record ending in 10
  // (zigzag), and 2s as duration revision 1, 2 seconds, 0 nanoseconds.
  const Case cases[] = {
      {"any", Kind(T::Any), {2, 0}},
      {"range", Kind(T::Range), {2, 22}},
      {"record<a | b>", Kind::record({"a", "b"}), {2, 15, 2, 1, 1, 'a', 1, 1, 'b'}},
      {"geometry<point>", Kind::geometry({"point"}), {2, 16, 1, 5, 'p', 'o', 'i', 'n', 't'}},
      {"option<int>", Kind::option(Kind(T::Int)), {2, 17, 2, 8}},
      {"int | string", Kind::either({Kind(T::Int), Kind(T::String)}), {2, 18, 2, 2, 8, 2, 12}},
      {"set<int>", Kind::set(Kind(T::Int)), {2, 19, 2, 8, 0}},
      {"array<bool, 300>", Kind::array(Kind(T::Bool), 300), {2, 20, 2, 2, 1, 0xFB, 0x2C, 0x01}},
      {"function", function_kind({}, std::nullopt), {2, 21, 0, 0}},
      {"function(int) -> bool", function_kind({Kind(T::Int)}, Kind(T::Bool)), {2, 21, 1, 1, 2, 8, 1, 2, 2}},
      {"literal true", Kind::of_literal(lit_bool(true)), {2, 23, 1, 6, 1}},
      {"literal 'a'", Kind::of_literal(lit_string("a")), {2, 23, 1, 0, 1, 1, 'a'}},
      {"literal 5", Kind::of_literal(num), {2, 23, 1, 1, 1, 0, 10}},
      {"literal 2s", Kind::of_literal(dur), {2, 23, 1, 2, 1, 2, 0}},
      {"literal [int, string]", Kind::of_literal(arr), {2, 23, 1, 3, 2, 2, 8, 2, 12}},
      {"literal {}", Kind::of_literal(lit(Literal::Tag::Object)), {2, 23, 1, 4, 0}},
      {"literal { a: int }", Kind::of_literal(object), {2, 23, 1, 4, 1, 1, 'a', 2, 8}},
      {"discriminated",
       Kind::of_literal(tagged),
       {2, 23, 1, 5, 1, 'k', 1, 1, 1, 'k', 2, 23, 1, 0, 1, 1, 'x'}},
      {"references", references(std::nullopt, false), {2, 24, 0, 0}},
      {"references<t, a>", references("t", true), {2, 24, 1, 1, 1, 't', 1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto bytes = encode_stored_record(c.kind);
    ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().text();
    // This row lists only the start of its record, up to the idiom's revision and part count. It
    // is picked out by its label, so renaming the row would send it to the full comparison below,
    // where the shorter vector cannot match.
    if (std::string(c.what) == "references<t, a>") {
      // The path's part record follows; its bytes belong to the idiom tests.
      ASSERT_GE(bytes->size(), c.bytes.size());
      EXPECT_EQ(B(bytes->begin(), bytes->begin() + c.bytes.size()), c.bytes) << c.what;
      // The decode and cut checks use the encoded bytes here, because the table's vector is
      // incomplete.
      auto back = decode_stored_record<Kind>(*bytes);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, c.kind);
      expect_cuts_fail(*bytes, c.what);
      continue;
    }
    EXPECT_EQ(*bytes, c.bytes) << c.what;
    auto back = decode_stored_record<Kind>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_EQ(*back, c.kind) << c.what;
    // The printed form is compared as well, which would show a difference that equality on kinds
    // ignores.
    EXPECT_EQ(back->to_string(), c.kind.to_string()) << c.what;
    expect_cuts_fail(c.bytes, c.what);
  }
}

TEST(StoredKind, ReadErrors) {
  struct Case {
    const char* what;
    B bytes;
    std::string text;
  };
  const std::string de = "A deserialization error occured: ";
  // The two index rows sit just past the end of each list: 24 is the last valid index in revision
  // 2, 23 in revision 1.
  const Case cases[] = {
      {"kind revision 3", {3, 0}, de + "Invalid revision `3` for type `Kind`"},
      {"kind revision 0", {0, 0}, de + "Invalid revision `0` for type `Kind`"},
      {"kind index 25", {2, 25}, de + "Invalid discriminant `25` for enum `Kind` revision `2`"},
      {"revision-1 kind index 24", {1, 24}, de + "Invalid discriminant `24` for enum `Kind` revision `1`"},
      {"literal revision 0", {2, 23, 0, 6, 1}, de + "Invalid revision `0` for type `Literal`"},
      {"literal index 7", {2, 23, 1, 7}, de + "Invalid discriminant `7` for enum `Literal` revision `1`"},
      {"set size tag", {2, 19, 2, 8, 2}, "Invalid option value 2"},
      {"record table revision", {2, 15, 1, 2, 1, 'a'}, de + "Invalid revision `2` for type `Table`"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<Kind>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    // Matches part of the message, so a row may leave out the general prefix, as the one for the
    // set size does.
    EXPECT_NE(r.error().text().find(c.text), std::string::npos) << c.what << ": " << r.error().text();
  }
  auto bad_bool = decode_stored_record<Kind>(B{2, 23, 1, 6, 2});
  ASSERT_FALSE(bad_bool);
  // The last byte is the flag of a bool literal, which may be only 0 or 1.
  EXPECT_EQ(bad_bool.error(), RevisionError::invalid_bool(2));
  // A geometry name of length 1 whose byte is 0xFF, which can never occur in UTF-8.
  auto bad_utf8 = decode_stored_record<Kind>(B{2, 16, 1, 1, 0xFF});
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().kind(), RevisionError::Kind::Utf8Error);
}

// Revision 1 had no `Regex`; its later indexes are one lower, and a nested
// kind is read by its own revision, not its parent's.
TEST(StoredKind, RevisionOneIndexesShiftPastRegex) {
  // Record is 14 here and 15 in revision 2, while Uuid, below the gap, stays 13. The last two rows
  // mix revisions: 1, 16 is an option whose child 2, 14 is Regex, and 2, 17 is an option whose
  // child 1, 14 is a record with no tables. Reading the child by its parent's revision would swap
  // those meanings.
  const struct {
    B bytes;
    Kind kind;
  } cases[] = {
      {{1, 13}, Kind(T::Uuid)},
      {{1, 14, 1, 1, 1, 'a'}, Kind::record({"a"})},
      {{1, 21}, Kind(T::Range)},
      {{1, 22, 1, 6, 1}, Kind::of_literal(lit_bool(true))},
      {{1, 23, 0, 0}, references(std::nullopt, false)},
      {{1, 16, 2, 14}, Kind::option(Kind(T::Regex))},
      {{2, 17, 1, 14, 0}, Kind::option(Kind::record({}))},
  };
  for (const auto& c : cases) {
    auto back = decode_stored_record<Kind>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.kind) << c.kind.to_string();
    auto again = encode_stored_record(*back);
    ASSERT_TRUE(again);
    // Whatever revision was read, the outer kind is written as revision 2.
    EXPECT_EQ(again->front(), 2);
  }
}

TEST(StoredKind, DeepNestingIsRefused) {
  B bytes;
  // Each pair opens one more option around the next kind. The int added after the loop completes
  // the record, so the failure comes from the depth and not from missing input.
  for (unsigned i = 0; i < Source::kMaxDepth + 8; ++i) bytes.insert(bytes.end(), {2, 17});
  bytes.insert(bytes.end(), {2, 8});
  auto r = decode_stored_record<Kind>(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RevisionError::Kind::Deserialize);
}

TEST(StoredKind, DiscriminatedLiteralsDifferByKey) {
  Literal a = lit(Literal::Tag::DiscriminatedObject);
  a.text = "kind";
  a.variants.push_back({{"kind", Kind(T::String)}});
  // The copy has the same variants, so equality can tell the two apart only by the key name.
  Literal b = a;
  b.text = "type";
  EXPECT_FALSE(a == b);
  auto bytes = encode_stored_record(a);
  ASSERT_TRUE(bytes);
  // The literal is stored and read here on its own, without the kind header that comes first when
  // it is part of a kind. The key has to survive the trip for both comparisons to hold.
  auto back = decode_stored_record<Literal>(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == a);
  EXPECT_FALSE(*back == b);
}

}  // namespace
}  // namespace qlr::engine::sql
