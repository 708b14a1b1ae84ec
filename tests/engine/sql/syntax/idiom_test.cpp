/*
 * Checks how idioms are printed, split and compared. Paths are built from Part values and mostly
 * compared through their text, which the text helper gets by wrapping the parts in a Value. The
 * tests cover destructuring entries, the place where a path recurses, equality with hashing, and
 * the tail that starts at the first method.
 */
#include "engine/sql/syntax/idiom.h"

#include <gtest/gtest.h>

namespace qlr::engine::sql {
namespace {

using PK = Part::Kind;
using DK = DestructurePart::Kind;

std::string text(const std::vector<Part>& parts) { return Value(Idiom{parts}).to_sql(); }

// Arguments left out give an empty path and no nested entries, which is enough for plain fields.
DestructurePart entry(DK kind, std::string field, std::vector<Part> path = {}, std::vector<DestructurePart> nested = {}) {
  return DestructurePart{kind, std::move(field), Idiom{std::move(path)}, std::move(nested)};
}

TEST(Idiom, PartTexts) {
  const std::vector<Part> parts = {
      Part::field("a"),        Part::simple(PK::All),    Part::simple(PK::Last), Part::at(Number(2)),
      Part::where(Value(true)), Part::field("select"),   Part::method("len", {}), Part::simple(PK::Optional),
      Part::simple(PK::Flatten), Part::simple(PK::RepeatRecurse)};
  // The first field has no leading dot, and select is put in backticks because it is a keyword.
  // Flatten prints as the single character U+2026.
  EXPECT_EQ(text(parts), "a[*][$][2][WHERE true].`select`.len()?\u2026.@");
  EXPECT_EQ(text({Part::field("a"), Part::destructuring({entry(DK::All, "b"), entry(DK::Aliased, "x", {Part::field("c")})})}),
            "a.{ b.*, x: c }");
  // Only a lower bound of 1 is given, so the text is an open 1.. followed by the instruction and
  // its inclusive mark.
  Recurse range{Recurse::Kind::Range, 0, 1, std::nullopt};
  RecurseInstruction collect{RecurseInstruction::Kind::Collect, true, {}};
  EXPECT_EQ(text({Part::field("a"), Part::recursion(range, Idiom{{Part::field("b")}}, collect)}),
            "a.{1..+collect+inclusive}(.b)");
}

TEST(Idiom, DestructurePaths) {
  // An All entry reads everything under its field, an Aliased entry reads its own path and not its
  // alias, and a plain Field reads just its name.
  EXPECT_EQ(text(entry(DK::All, "a").read_path()), "a[*]");
  EXPECT_EQ(text(entry(DK::Aliased, "x", {Part::field("b"), Part::field("c")}).read_path()), "b.c");
  EXPECT_EQ(text(entry(DK::Field, "f").read_path()), "f");
}

TEST(Idiom, RepeatSites) {
  const Part at = Part::simple(PK::RepeatRecurse);
  // The recursing entry is the second of three: the other two stay, in order.
  auto site = repeat_site(Part::destructuring(
      {entry(DK::Field, "a"), entry(DK::Aliased, "r", {Part::field("next"), at}), entry(DK::Field, "c")}));
  ASSERT_TRUE(site);
  EXPECT_EQ(site->kind, RepeatSite::Kind::InDestructure);
  EXPECT_EQ(site->field, "r");
  ASSERT_EQ(site->parts.size(), 2u);
  EXPECT_EQ(site->parts[0].field, "a");
  EXPECT_EQ(site->parts[1].field, "c");
  EXPECT_EQ(text(site->before), "next");
  // The outer site names the entry that recurses; the inner one is the repeat part itself, at the
  // end of that entry's path.
  EXPECT_EQ(site->inner.at(0).kind, RepeatSite::Kind::Direct);

  auto nested = repeat_site(Part::destructuring({entry(DK::Destructure, "a", {}, {entry(DK::Aliased, "x", {at})})}));
  ASSERT_TRUE(nested);
  // The path before the site comes from the outer entry's field, although the repeat part sits one
  // destructuring deeper.
  EXPECT_EQ(text(nested->before), "a");
  EXPECT_TRUE(nested->after.empty());

  auto found = find_repeat_site({Part::field("a"), at, Part::field("b"), at});
  ASSERT_TRUE(found);
  // The search stops at the first repeat part, so the second one stays in the rest: b and the
  // later repeat part make two.
  EXPECT_EQ(found->before.size(), 1u);
  EXPECT_EQ(found->after.size(), 2u);
  EXPECT_FALSE(find_repeat_site({Part::field("a")}));
}

TEST(Idiom, StructuralEqualityAndHash) {
  const Idiom a{{Part::field("a"), Part::at(Number(1))}};
  const Idiom b{{Part::field("a"), Part::at(Number(1.0))}};
  EXPECT_TRUE(Value(a).eq(Value(b)));
  // The integer 1 and the float 1.0 compare equal, so their hashes must agree as well.
  EXPECT_EQ(Value(a).hash(), Value(b).hash());
  EXPECT_EQ(Value(a).partial_cmp(Value(Idiom{{Part::field("a")}})), std::strong_ordering::greater);
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

TEST(Idiom, FirstMethodTail) {
  const Part len = Part::method("len", {});
  const Part keys = Part::method("keys", {});
  struct Case {
    std::vector<Part> parts;
    std::vector<Part> tail;
  };
  // The tail runs from the first method to the end and keeps later fields and methods. A path
  // without a method gives an empty tail.
  const Case cases[] = {
      {{Part::field("a"), len, Part::field("b"), keys}, {len, Part::field("b"), keys}},
      {{len}, {len}},
      {{Part::field("a"), Part::simple(Part::Kind::All)}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text(Idiom{c.parts}.first_method_tail().parts), text(c.tail)) << text(c.parts);
}

}  // namespace
}  // namespace qlr::engine::sql
