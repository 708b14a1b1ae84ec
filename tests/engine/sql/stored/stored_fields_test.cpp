/*
 * Pins the stored bytes of the field, group, split, limit, start, order and fetch nodes. A shared
 * helper encodes a node, compares the result with hand-written bytes, decodes those bytes and then
 * tries each shorter prefix. The other tests feed older fetch records and damaged records, where
 * the upgraded value or the exact error counts. Expected vectors are joined from two small
 * constants, so a change in how values or idioms are stored breaks many of these cases at once.
 */
#include "engine/sql/stored/stored_fields.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using test_bytes::cat;

// The value 1 as stored: value revision 2, index 3 for a number, number revision 1, tag 0 for an
// integer, then 2, because signed integers are zigzag coded (1 becomes 2).
const B kOneField{2, 3, 1, 0, 2};
// Idiom revision 1 with one part; the part is revision 4, index 4 (a field), followed by the name
// with its own revision 1 and length 1.
const B kIdiomA{1, 1, 4, 4, 1, 1, 'a'};

Idiom fields_idiom(std::initializer_list<const char*> names) {
  Idiom i;
  for (const char* n : names) i.parts.push_back(Part::field(n));
  return i;
}

// Equality is passed in because Order and Fetch are compared by their members here, not by
// node_eq. A failed ASSERT returns from this helper only, so later check calls in the test still
// run.
template <class T, class Eq>
void check(const char* what, const T& v, const B& bytes, Eq eq) {
  auto written = encode_stored_record(v);
  ASSERT_TRUE(written) << what << ": " << written.error().text();
  EXPECT_EQ(*written, bytes) << what;
  auto back = decode_stored_record<T>(bytes);
  ASSERT_TRUE(back) << what << ": " << back.error().text();
  EXPECT_TRUE(eq(*back, v)) << what;
  // The error must be plain end of input: a truncated record may not be taken for a shorter valid
  // one, nor for a bad tag.
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto cut = decode_stored_record<T>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(cut) << what << " cut at " << n;
    EXPECT_EQ(cut.error(), RevisionError::eof()) << what << " cut at " << n;
  }
}

TEST(StoredFields, ByteVectorsAndRoundTrips) {
  auto fields_eq = [](const auto& a, const auto& b) { return node_eq(a, b); };
  check("All", Field::all(), {1, 0}, fields_eq);
  check("1", Field::single(Value(1)), cat({{1, 1}, kOneField, {0}}), fields_eq);
  check("1 AS a", Field::single(Value(1), fields_idiom({"a"})), cat({{1, 1}, kOneField, {1}, kIdiomA}), fields_eq);
  check("*", Fields{{Field::all()}, false}, {1, 1, 1, 0, 0}, fields_eq);
  // List revision 1, one field, field revision 1, tag 1 (single), the value, 0 for no alias, and a
  // last 1 that is the VALUE flag.
  check("VALUE 1", Fields{{Field::single(Value(1))}, true}, cat({{1, 1, 1, 1}, kOneField, {0, 1}}), fields_eq);
  check("GROUP BY a", Groups{{Group{fields_idiom({"a"})}}}, cat({{1, 1, 1}, kIdiomA}), fields_eq);
  check("SPLIT ON a", Splits{{Split{fields_idiom({"a"})}}}, cat({{1, 1, 1}, kIdiomA}), fields_eq);
  check("LIMIT 1", Limit{Value(1)}, cat({{1}, kOneField}), fields_eq);
  check("START 1", Start{Value(1)}, cat({{1}, kOneField}), fields_eq);
  // The three closing bytes are the flags: collate 0, numeric 1, direction 1.
  check("a NUMERIC ASC", Order{fields_idiom({"a"}), false, true, true}, cat({{1}, kIdiomA, {0, 1, 1}}),
        [](const Order& a, const Order& b) {
          return node_eq(a.value, b.value) && a.collate == b.collate && a.numeric == b.numeric &&
                 a.direction == b.direction;
        });
  check("FETCH a", Fetch{Value(fields_idiom({"a"}))}, cat({{2, 2, 14}, kIdiomA}),
        [](const Fetch& a, const Fetch& b) { return a.value.eq(b.value); });
}

TEST(StoredFields, OldFetchesBecomeValues) {
  // Revision 1 held an idiom: a.b becomes the idiom value, no parts None.
  const B ab = {1, 1, 2, 4, 4, 1, 1, 'a', 4, 4, 1, 1, 'b'};
  auto fetch = decode_stored_record<Fetch>(ab);
  ASSERT_TRUE(fetch) << fetch.error().text();
  EXPECT_TRUE(fetch->value.eq(Value(fields_idiom({"a", "b"}))));
  // The idiom's own bytes go out unchanged; only the leading fetch revision 1 is replaced by fetch
  // revision 2, value revision 2 and index 14 (idiom).
  EXPECT_EQ(encode_stored_record(*fetch).value(), cat({{2, 2, 14}, B(ab.begin() + 1, ab.end())}));
  auto none = decode_stored_record<Fetch>(B{1, 1, 0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->value.is_none());

  // A list reads each element by its own revision.
  const B mixed = cat({{1, 2, 1}, kIdiomA, {2}, kOneField});
  Source in(mixed);
  auto list = read_fetchs(in);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[0].value.eq(Value(fields_idiom({"a"}))));
  EXPECT_TRUE((*list)[1].value.eq(Value(1)));
  Sink out;
  ASSERT_TRUE(write_fetchs(*list, out));
  // Writing lifts the first element to revision 2, while the second, already current, keeps its
  // bytes. The leading 1, 2 are the list's revision and length.
  EXPECT_EQ(out, cat({{1, 2, 2, 2, 14}, kIdiomA, {2}, kOneField}));
}

TEST(StoredFields, ReadErrors) {
  const std::string de = "A deserialization error occured: ";
  auto text = [](auto r) { return r ? std::string("ok") : r.error().text(); };
  EXPECT_EQ(text(decode_stored_record<Fetch>(cat({{3}, kOneField}))), de + "Invalid revision `3` for type `Fetch`");
  EXPECT_EQ(text(decode_stored_record<Field>(B{1, 2})), de + "Invalid discriminant `2` for enum `Field` revision `1`");
  EXPECT_EQ(text(decode_stored_record<Field>(cat({{1, 1}, kOneField, {2}}))), de + "Invalid option value 2");
  EXPECT_EQ(text(decode_stored_record<Fields>(B{2, 0, 0})), de + "Invalid revision `2` for type `Fields`");
  // The list's revision and count are accepted here, so the error names the element type Group and
  // not Groups.
  EXPECT_EQ(text(decode_stored_record<Groups>(cat({{1, 1, 2}, kIdiomA}))), de + "Invalid revision `2` for type `Group`");
  EXPECT_EQ(text(decode_stored_record<Splits>(B{2, 0})), de + "Invalid revision `2` for type `Splits`");
  EXPECT_EQ(text(decode_stored_record<Limit>(cat({{2}, kOneField}))), de + "Invalid revision `2` for type `Limit`");
  auto order = decode_stored_record<Order>(cat({{1}, kIdiomA, {2, 0, 1}}));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error(), RevisionError::invalid_bool(2));
  auto flag = decode_stored_record<Fields>(B{1, 1, 1, 0, 2});
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error(), RevisionError::invalid_bool(2));
}

}  // namespace
}  // namespace qlr::engine::sql
