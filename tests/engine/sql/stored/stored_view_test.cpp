/*
 * Pins the byte layout of a stored View and the errors for damaged ones. Views are built in
 * memory, encoded, compared with hand-written bytes, decoded and encoded again. The refusal table
 * then changes a revision, an index, a flag or an option tag and checks the text that why_view
 * picks from the error.
 */
#include "engine/sql/stored/stored_view.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;

// Deserialize errors carry their message in detail(); other kinds are shown by debug(), which
// gives texts such as InvalidBoolValue(2).
std::string why_view(const RevisionError& e) {
  return e.kind() == RevisionError::Kind::Deserialize ? e.detail() : e.debug();
}

using test_bytes::cat;

Idiom view_idiom(std::string name) { return Idiom{{Part::field(std::move(name))}}; }

TEST(StoredView, ByteVectorsRoundTripAndCuts) {
  const B a = encode_stored_record(view_idiom("a")).value();
  const B one = encode_stored_record(Value(1)).value();
  const B yes{2, 2, 1};  // the value true

  View all;  // SELECT * FROM t
  all.expr.fields = {Field::all()};
  all.what = {"t"};

  View full;  // SELECT *, 1 AS a FROM a, bc WHERE true GROUP BY a
  full.expr.fields = {Field::all(), Field::single(Value(1), view_idiom("a"))};
  full.what = {"a", "bc"};
  full.cond = Value(true);
  full.group = std::vector<Idiom>{view_idiom("a")};

  View value_only;  // SELECT VALUE 1 FROM t, GROUP ALL
  value_only.expr.fields = {Field::single(Value(1))};
  value_only.expr.single = true;
  value_only.what = {"t"};
  // An empty list is not the same as no list: GROUP ALL is stored as 1, 1, 0 (present, revision,
  // no entries), while a view without grouping stores a single 0.
  value_only.group = std::vector<Idiom>{};

  struct Case {
    const char* what;
    View v;
    B bytes;
  };
  // The order is view revision, fields, the single flag, tables, condition and groups. The last
  // two open with 0 for absent or 1 for present, as does a field's alias.
  const Case cases[] = {
      {"all", all, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 't', 0, 0}},
      {"full", full,
       cat({{1, 1, 2, 1, 0, 1, 1}, one, {1}, a, {0}, {1, 2, 1, 1, 'a', 1, 2, 'b', 'c'}, {1, 1}, yes,
            {1, 1, 1, 1}, a})},
      {"value only", value_only, cat({{1, 1, 1, 1, 1}, one, {0, 1}, {1, 1, 1, 1, 't'}, {0, 1, 1, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_stored_record(c.v).value(), c.bytes);
    auto back = decode_stored_record<View>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(node_eq(*back, c.v));
    // Checked apart from node_eq so that an empty group list can't come back as an absent one
    // unnoticed.
    EXPECT_EQ(back->group.has_value(), c.v.group.has_value());
    EXPECT_EQ(encode_stored_record(*back).value(), c.bytes);
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto r = decode_stored_record<View>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(r) << "cut at " << n;
      EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io) << "cut at " << n;
    }
  }
}

TEST(StoredView, Refusals) {
  struct Case {
    B bytes;
    const char* text;
  };
  // The rows vary the smallest record, {1, 1, 0, 0, 1, 0, 0, 0}, which has no fields, no tables,
  // no condition and no groups. Rows that damage an inner type first raise a count or option tag
  // so that the reader gets there.
  const Case cases[] = {
      {{2, 1, 0, 0, 1, 0, 0, 0}, "Invalid revision `2` for type `View`"},
      {{1, 2, 0, 0, 1, 0, 0, 0}, "Invalid revision `2` for type `Fields`"},
      {{1, 1, 1, 2, 0, 0, 1, 0, 0, 0}, "Invalid revision `2` for type `Field`"},
      {{1, 1, 1, 1, 2, 0, 1, 0, 0, 0}, "Invalid discriminant `2` for enum `Field` revision `1`"},
      {{1, 1, 0, 2, 1, 0, 0, 0}, "InvalidBoolValue(2)"},
      {{1, 1, 0, 0, 2, 0, 0, 0}, "Invalid revision `2` for type `Tables`"},
      {{1, 1, 0, 0, 1, 1, 2, 0, 0, 0}, "Invalid revision `2` for type `Table`"},
      {{1, 1, 0, 0, 1, 0, 2, 0}, "Invalid option value 2"},
      {{1, 1, 0, 0, 1, 0, 1, 2, 2, 2, 1, 0}, "Invalid revision `2` for type `Cond`"},
      {{1, 1, 0, 0, 1, 0, 0, 3}, "Invalid option value 3"},
      {{1, 1, 0, 0, 1, 0, 0, 1, 2, 0}, "Invalid revision `2` for type `Groups`"},
      {{1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 2, 1, 0}, "Invalid revision `2` for type `Group`"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<View>(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(why_view(r.error()), c.text);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
