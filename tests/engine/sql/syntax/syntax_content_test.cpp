// Generic forms of permissions, roles, delete strategies, RETURN clauses,
// scoring, algorithms and languages: written and read back, the accepted
// presentations and the refusals with their messages.
#include "engine/sql/syntax/syntax_content.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

using platform::Content;

// Builds a map node with text keys in the given order. A map with one entry is also how these
// tests write an enum variant that carries data: the key names the variant and the value is its
// content. The list is taken by value, so a caller can pass a named vector and go on using it.
Content form_entries(std::vector<std::pair<const char*, Content>> f) {
  std::vector<platform::ContentEntry> e;
  for (auto& [k, v] : f) e.push_back({Content::text(k), std::move(v)});
  return Content::map(std::move(e));
}

TEST(SyntaxForms, RoundTrips) {
  // Mixes all three kinds, with unequal neighbours in every place, so that exchanging two adjacent
  // permissions on the way would show.
  Permissions p{Permission::full(), Permission::none(), Permission::specific(Value(true)), Permission::full()};
  auto pf = permissions_form(p);
  ASSERT_TRUE(pf) << pf.error();
  auto pb = permissions_from_form(*pf);
  ASSERT_TRUE(pb) << pb.error();
  EXPECT_TRUE(node_eq(*pb, p));

  // Custom is the variant with a value, so both the kind and the value have to survive. Unset
  // below has none and is recognised by its variant name.
  ReferenceDeleteStrategy custom{ReferenceDeleteStrategy::Kind::Custom, Value::strand("x")};
  auto sb = reference_strategy_from_form(*reference_strategy_form(custom));
  ASSERT_TRUE(sb) << sb.error();
  EXPECT_EQ(sb->kind, ReferenceDeleteStrategy::Kind::Custom);
  EXPECT_TRUE(sb->custom.eq(Value::strand("x")));
  EXPECT_EQ(reference_strategy_form({ReferenceDeleteStrategy::Kind::Unset, {}})->variant_name(), "Unset");

  Output out;
  out.kind = Output::Kind::Fields;
  out.fields.fields.push_back(Field::all());
  // The alias is a path of two parts. Counting them after the trip shows that it comes back as a
  // path and not as one field named "a.b".
  out.fields.fields.push_back(Field::single(Value(1), *syn::idiom("a.b")));
  auto ob = output_from_form(*output_form(out));
  ASSERT_TRUE(ob) << ob.error();
  ASSERT_EQ(ob->fields.fields.size(), 2u);
  EXPECT_EQ(ob->fields.fields[1].alias->parts.size(), 2u);
  // A bare text is accepted for a variant without data.
  EXPECT_EQ(output_from_form(Content::text("Diff"))->kind, Output::Kind::Diff);

  auto bm = scoring_from_form(scoring_form(Scoring::bm25(1.2f, 0.75f)));
  ASSERT_TRUE(bm) << bm.error();
  // Exact comparison is intended: 1.2 has no exact binary form, but the same 32-bit float must
  // come back.
  EXPECT_EQ(bm->k1, 1.2f);
  EXPECT_EQ(bm->b, 0.75f);
  EXPECT_EQ(scoring_from_form(Content::text("Vs"))->kind, Scoring::Kind::Vs);

  // Casting the counter needs enumerators numbered from 0 without gaps, and the bound must name
  // the last one. An enumerator added after Rs512 would go untested until the bound is moved; the
  // same holds for Turkish in the next loop.
  for (unsigned i = 0; i <= static_cast<unsigned>(Algorithm::Rs512); ++i)
    EXPECT_EQ(*algorithm_from_form(algorithm_form(static_cast<Algorithm>(i))), static_cast<Algorithm>(i));
  for (unsigned i = 0; i <= static_cast<unsigned>(Language::Turkish); ++i)
    EXPECT_EQ(*language_from_form(language_form(static_cast<Language>(i))), static_cast<Language>(i));
  EXPECT_EQ(language_form(Language::English).variant_name(), "English");
  EXPECT_EQ(*role_from_form(role_form(2)), 2);
}

TEST(SyntaxForms, Refusals) {
  // Three of the four required fields; the error has to name the absent one.
  std::vector<std::pair<const char*, Content>> three = {
      {"select", Content::text("Full")}, {"create", Content::text("None")}, {"update", Content::text("None")}};
  auto missing = permissions_from_form(form_entries(three));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `delete`");
  // The call above received a copy, so the list is still whole and can be completed here.
  three.push_back({"delete", Content::text("Full")});
  three.push_back({"permissions", Content::i64(1)});
  EXPECT_TRUE(permissions_from_form(form_entries(three)));  // the extra key is skipped

  struct Case {
    const char* what;
    FormOf<bool> got;
    const char* message;
  };
  // The readers return different result types. This reduces each to success or its error message,
  // so that one table can hold them all.
  auto as_bool = [](auto r) -> FormOf<bool> {
    if (!r) return fail(r.error());
    return true;
  };
  Case cases[] = {
      {"role names are case-sensitive", as_bool(role_from_form(Content::text("viewer"))),
       "unknown variant `viewer`, expected one of `Viewer`, `Editor`, `Owner`"},
      {"Scoring lower case", as_bool(scoring_from_form(Content::text("vs"))),
       "unknown variant `vs`, expected `Bm` or `Vs`"},
      {"Custom without its value", as_bool(reference_strategy_from_form(Content::text("Custom"))),
       "failed to deserialize; expected a newtype enum variant of $veldrindb::private::sql::ReferenceDeleteStrategy"},
      {"Specific without its value", as_bool(permission_from_form(Content::text("Specific"))),
       "failed to deserialize; expected a newtype enum variant of Permission"},
      {"unit variant with content", as_bool(permission_from_form(form_entries({{"Full", Content::i64(1)}}))),
       "failed to deserialize; expected a unit enum variant of Permission"},
      {"two entries", as_bool(permission_from_form(form_entries({{"Full", Content::unit()}, {"None", Content::unit()}}))),
       "failed to deserialize; expected an enum variant of Permission"},
      {"unknown language", as_bool(language_from_form(Content::text("ENGLISH"))), "unknown variant `ENGLISH`"},
  };
  // A case that is read by mistake ends the test at the ASSERT, because asking a successful result
  // for its error would not be valid.
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    // Only the start is compared, so a row may leave out the tail of a message, such as what was
    // found instead. The next test compares whole messages.
    EXPECT_TRUE(c.got.error().starts_with(c.message)) << c.what << ": " << c.got.error();
  }
}

TEST(SyntaxForms, ExactShapesAndWidths) {
  auto as_bool = [](auto r) -> FormOf<bool> {
    if (!r) return fail(r.error());
    return true;
  };
  // Wraps the two parameters as a BM25 variant: an outer map with the single key "Bm" over an
  // inner map with k1 and b. Each case can then spoil one parameter and keep the other valid.
  auto bm = [](Content k1, Content b) {
    return form_entries({{"Bm", form_entries({{"k1", std::move(k1)}, {"b", std::move(b)}})}});
  };
  // Takes any number of items, so that a case can also build a projection that is too short.
  auto fields = [](std::vector<Content> items) { return Content::tuple_struct("Fields", std::move(items)); };
  struct Case {
    const char* what;
    FormOf<bool> got;
    const char* message;  // empty: read
  };
  // The kind of node matters as well as its items: a tuple node holding a list and a flag is
  // refused, while a plain sequence of three is read and its third item dropped. Numbers follow a
  // similar line: the integers 1 and 0 convert to floats, but 1 as a 128-bit integer is refused.
  Case cases[] = {
      // Unit variants take no content, not even a unit node in a one-entry map.
      {"Permission unit in a map", as_bool(permission_from_form(form_entries({{"Full", Content::unit()}}))),
       "failed to deserialize; expected a unit enum variant of Permission, found unit value"},
      {"Role unit in a map", as_bool(role_from_form(form_entries({{"Owner", Content::unit()}}))),
       "failed to deserialize; expected a unit enum variant of Role, found unit value"},
      {"Output unit in a map", as_bool(output_from_form(form_entries({{"Diff", Content::unit()}}))),
       "failed to deserialize; expected a unit enum variant of Output, found unit value"},
      {"Scoring unit in an enum node with data",
       as_bool(scoring_from_form(Content::newtype_variant("Scoring", 1, "Vs", Content::unit()))),
       "failed to deserialize; expected a unit enum variant of Scoring, found unit value"},
      {"Language as a bare name", as_bool(language_from_form(Content::text("Tamil"))), ""},
      // The projection is a tuple struct of two: a sequence or tuple data.
      {"Fields from a map", as_bool(fields_from_form(form_entries({}))),
       "failed to deserialize; expected a tuple struct named Fields, found map"},
      {"Fields from a tuple node", as_bool(fields_from_form(Content::tuple({Content::seq({}), Content::boolean(true)}))),
       "failed to deserialize; expected a tuple struct named Fields, found tuple"},
      {"Fields short", as_bool(fields_from_form(fields({Content::seq({})}))),
       "invalid length 1, expected tuple struct Fields with 2 elements"},
      {"Fields from a sequence, extra dropped",
       as_bool(fields_from_form(Content::seq({Content::seq({}), Content::boolean(false), Content::i64(1)}))), ""},
      {"Fields list from a tuple node", as_bool(fields_from_form(fields({Content::tuple({}), Content::boolean(true)}))),
       "failed to deserialize; expected a sequence, found tuple"},
      {"Fields flag from an integer", as_bool(fields_from_form(fields({Content::seq({}), Content::u8(1)}))),
       "failed to deserialize; expected a boolean, found integer `1`"},
      // BM25 parameters are 32-bit floats.
      {"k1 as text", as_bool(scoring_from_form(bm(Content::text("1.2"), Content::f32(0.75f)))),
       "failed to deserialize; expected a 32-bit floating point, found string \"1.2\""},
      {"b as a 128-bit integer", as_bool(scoring_from_form(bm(Content::f32(1.2f), Content::u128(1)))),
       "invalid type: integer `1` as u128, expected f32"},
      {"integers convert", as_bool(scoring_from_form(bm(Content::u8(1), Content::i64(0)))), ""},
      {"Bm fields from a sequence", as_bool(scoring_from_form(form_entries({{"Bm", Content::seq({})}}))),
       "failed to deserialize; expected an object-like enum variant of Scoring, found sequence"},
  };
  for (auto& c : cases) {
    // An empty message marks a form that must be read; the reader's error is printed if it is not.
    if (*c.message == '\0') {
      EXPECT_TRUE(c.got) << c.what << ": " << c.got.error();
      continue;
    }
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), c.message) << c.what;
  }
  // What the writers give is read back exactly, whatever the width.
  auto wide = scoring_from_form(scoring_form(Scoring::bm25(3.4028235e38f, -0.0f)));
  // The first parameter is the largest finite 32-bit float, so any rounding up on the way would
  // overflow.
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->k1, 3.4028235e38f);
  // Negative zero equals positive zero under ==, so only the sign bit can show that it was kept.
  EXPECT_TRUE(std::signbit(wide->b));
  Fields one;
  // The single flag is set against its default, so a reader that dropped it would be noticed.
  one.single = true;
  one.fields.push_back(Field::single(Value(1), std::nullopt));
  auto back = fields_from_form(*fields_form(one));
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->single);
  EXPECT_EQ(back->fields.size(), 1u);
  // Covers the three role numbers 0, 1 and 2.
  for (uint8_t role = 0; role < 3; ++role) EXPECT_EQ(*role_from_form(role_form(role)), role);
}

}  // namespace
}  // namespace qlr::engine::sql
