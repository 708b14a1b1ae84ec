/*
 * Checks the stored bytes of field define and remove statements. The define record is held as a
 * table of pieces, each with the range of revisions that contain it, and assemble joins the pieces
 * that belong to a given revision. The same table thus serves the current record, the six older
 * ones and the damaged ones, and rich_field is the statement it stands for. Old records must
 * decode with defaults and be written back as revision 7. A second statement with hardly anything
 * set pins the bytes of absent fields.
 */
#include "engine/sql/stored/stored_define_field.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_kind.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using B = std::vector<uint8_t>;
// The revision byte of the nested Kind records follows that type's writer.
constexpr uint8_t kKindRev = Stored<Kind>::current_revision;

// One stored field with the revisions that hold it.
struct Piece {
  // Both ends are included, so 1, 7 is a field found in every revision and 7, 7 one that only the
  // newest has.
  int from, to;
  B bytes;
};

// Keeps the order of the table, which must therefore be the stored order. The revision goes into
// one byte and is not checked.
B assemble(int revision, const std::vector<Piece>& pieces) {
  B out{static_cast<uint8_t>(revision)};
  for (const Piece& p : pieces)
    if (p.from <= revision && revision <= p.to) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  return out;
}

// Sets nearly every field to something other than its default, so a field dropped or swapped by
// the reader or writer changes the comparison. A change here needs the matching change in
// kRichPieces.
DefineFieldStatement rich_field() {
  DefineFieldStatement s;
  s.name.parts.push_back(Part::field("a"));
  s.what = "t";
  s.flex = true;
  s.kind = Kind(Kind::Tag::Int);
  s.readonly = true;
  s.value = Value(5);
  s.assert = Value(true);
  s.default_value = Value::strand("d");
  // Just select and create are set. The other two permissions keep their default, which is stored
  // as FULL (1, 1).
  s.permissions.select = Permission::specific(Value(true));
  s.permissions.create = Permission::none();
  s.comment = "c";
  s.if_not_exists = true;
  s.overwrite = true;
  Reference ref;
  ref.on_delete.kind = ReferenceDeleteStrategy::Kind::Custom;
  ref.on_delete.custom = Value(5);
  s.reference = ref;
  s.default_always = true;
  s.auth_limit = AuthLimit{Level::database("n", "d"), AuthLimit::Role::Editor};
  return s;
}

// The fields of rich() in stored order, each with its revisions.
const std::vector<Piece> kRichPieces{
    {1, 7, {1, 1, 4, 4, 1, 1, 'a'}},                   // name
    {1, 7, {1, 1, 't'}},                               // what
    {1, 7, {1}},                                       // flex
    {1, 7, {1, kKindRev, 8}},                          // kind: int
    {2, 7, {1}},                                       // readonly
    {1, 7, {1, 2, 3, 1, 0, 0x0A}},                     // value 5
    {1, 7, {1, 2, 2, 1}},                              // assert true
    {1, 7, {1, 2, 4, 1, 1, 'd'}},                      // default 'd'
    {1, 7, {1, 1, 2, 2, 2, 1, 1, 0, 1, 1, 1, 1}},      // WHERE true, NONE, FULL, FULL
    {1, 7, {1, 1, 1, 'c'}},                            // comment
    {3, 7, {1}},                                       // if_not_exists
    {4, 7, {1}},                                       // overwrite
    {5, 7, {1, 1, 1, 4, 2, 3, 1, 0, 0x0A}},            // reference THEN 5
    {6, 7, {1}},                                       // default_always
    {7, 7, {1, 1, 3, 1, 'n', 1, 'd', 1, 1, 1}},        // (Database n d, Editor)
};

TEST(StoredDefineField, CurrentBytesRoundTripAndCuts) {
  const B bytes = assemble(7, kRichPieces);
  ASSERT_EQ(encode_stored_record(rich_field()).value(), bytes);
  auto back = decode_stored_record<DefineFieldStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, rich_field()));

  DefineFieldStatement plain;
  plain.name.parts.push_back(Part::field("a"));
  plain.what = "t";
  plain.auth_limit = AuthLimit{Level::root(), AuthLimit::Role::Owner};
  // The six zeros after the table are flex, kind, readonly, value, assert and default. The nine
  // ones are the permissions: a revision byte and four times 1, 1 for FULL. Five more zeros run
  // from the comment to default_always, and the last six bytes are the root Owner limit.
  const B plain_bytes{7, 1, 1, 4, 4, 1, 1, 'a', 1, 1, 't', 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                      0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2};
  EXPECT_EQ(encode_stored_record(plain).value(), plain_bytes);

  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineFieldStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

TEST(StoredDefineField, OlderRevisionsReadAsCurrent) {
  // Stops at 6 because revision 7 is the current one, covered by the test above.
  for (int revision = 1; revision <= 6; ++revision) {
    SCOPED_TRACE(revision);
    auto back = decode_stored_record<DefineFieldStatement>(assemble(revision, kRichPieces));
    ASSERT_TRUE(back) << back.error().text();
    // Starts from the full statement and takes back what the revision could not hold. The bounds
    // must match the from column of kRichPieces.
    DefineFieldStatement want = rich_field();
    want.readonly = revision >= 2;
    want.if_not_exists = revision >= 3;
    want.overwrite = revision >= 4;
    // A reference is optional, so before revision 5 it is absent, not false like the flags.
    if (revision < 5) want.reference.reset();
    want.default_always = revision >= 6;
    want.auth_limit = AuthLimit{Level::root(), AuthLimit::Role::Owner};
    EXPECT_TRUE(node_eq(*back, want));
    // Written again, the default limit is stored explicitly.
    const B again = encode_stored_record(*back).value();
    EXPECT_EQ(again[0], 7);
    // The last six bytes are the auth limit, the final field of a revision 7 record.
    EXPECT_EQ(B(again.end() - 6, again.end()), (B{1, 1, 1, 1, 1, 2}));
  }
  // Revision 1 has no readonly byte: the absent kind is followed by the
  // presence byte of value.
  const B r1{1, 1, 1, 4, 4, 1, 1, 'a', 1, 1, 't', 0, 0, 1, 2, 2, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  auto back = decode_stored_record<DefineFieldStatement>(r1);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->readonly);
  ASSERT_TRUE(back->value.has_value());
  EXPECT_TRUE(back->value->eq(Value(true)));
}

TEST(StoredDefineField, RefusedRecords) {
  B bad_flex = assemble(7, kRichPieces);
  // The revision byte, seven bytes of name and three of table put flex at 11 and the presence byte
  // of the kind at 12. A piece added or resized before them moves both positions.
  bad_flex[11] = 2;
  B bad_kind_tag = assemble(7, kRichPieces);
  bad_kind_tag[12] = 2;
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{0}, "A deserialization error occured: Invalid revision `0` for type `DefineFieldStatement`"},
      {{8}, "A deserialization error occured: Invalid revision `8` for type `DefineFieldStatement`"},
      {bad_flex, "Tried to deserialize a boolean value with an invalid byte value."},
      {bad_kind_tag, "A deserialization error occured: Invalid option value 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<DefineFieldStatement>(c.bytes), c.text);
}

TEST(StoredRemoveField, Revisions) {
  RemoveFieldStatement s;
  s.name.parts.push_back(Part::field("a"));
  s.what = "t";
  s.if_exists = true;
  const B bytes{2, 1, 1, 4, 4, 1, 1, 'a', 1, 1, 't', 1};
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  // Decoding must carry the flag through as true; the old record below checks the false default.
  EXPECT_TRUE(decode_stored_record<RemoveFieldStatement>(bytes)->if_exists);

  auto old = decode_stored_record<RemoveFieldStatement>(B{1, 1, 1, 4, 4, 1, 1, 'a', 1, 1, 't'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->what, "t");
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveFieldStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveFieldStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveFieldStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
