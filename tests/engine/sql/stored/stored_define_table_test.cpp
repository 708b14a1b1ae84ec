/*
 * Pins the stored layout of the DEFINE TABLE and REMOVE TABLE statements, byte by byte. One
 * well-filled statement is kept in two forms, as a struct and as bytes for a chosen revision, and
 * a third helper gives the struct that an older record should read back as. The tests compare
 * these forms in both directions, then shorten or patch the bytes to see which error the decoder
 * reports. A new revision or field therefore has to be added to all three helpers together, and
 * the patched offsets rechecked.
 */
#include "engine/sql/stored/stored_define_table.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {
namespace {

using B = std::vector<uint8_t>;

// Deserialize errors are compared by their detail text alone; other kinds, such as a bad bool,
// carry their value in the debug form, for example InvalidBoolValue(2).
std::string why_define_table(const RevisionError& e) {
  return e.kind() == RevisionError::Kind::Deserialize ? e.detail() : e.debug();
}

void append(B& out, const B& tail) { out.insert(out.end(), tail.begin(), tail.end()); }

// A different fill byte for each stamp makes two stamps read or written in the wrong order show up
// in the comparison.
Uuid filled(uint8_t b) {
  Uuid::Bytes raw;
  raw.fill(b);
  return Uuid(raw);
}

// A table that sets every field away from its default, so that a field an
// older revision lacks shows as reset.
DefineTableStatement busy_table() {
  DefineTableStatement t;
  t.id = 300;
  t.name = "t";
  t.drop = true;
  t.full = false;
  // None and Full alternate, so swapping two neighbouring permissions would change the bytes.
  t.permissions = Permissions{Permission::none(), Permission::full(), Permission::none(), Permission::full()};
  t.changefeed = ChangeFeed{Duration::from_parts(3600, 0).value(), true};
  t.comment = "c";
  t.if_not_exists = true;
  t.kind = TableType{TableType::Kind::Normal, {}};
  t.overwrite = true;
  t.cache_fields_ts = filled(0x11);
  t.cache_events_ts = filled(0x22);
  t.cache_tables_ts = filled(0x33);
  t.cache_indexes_ts = filled(0x44);
  return t;
}

// busy_table() as a record of the given revision.
B busy_bytes(uint8_t revision) {
  // The id is option tag 1, marker 251 and two little-endian bytes: 44 + 1 * 256 = 300. The name
  // follows at offsets 5 to 7, then drop, full and the absent view at 8 to 10. Permissions start
  // at 11, the changefeed at 20 with 16 + 14 * 256 = 3600 seconds, and the comment at 27 to 30.
  // What follows depends on the revision.
  B b{revision, 1, 251, 44, 1, 1, 1, 't', 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 2, 251, 16, 14, 0, 1, 1, 1, 1, 'c'};
  if (revision >= 2) b.push_back(1);
  if (revision >= 3) append(b, {1, 1});
  if (revision >= 4) b.push_back(1);
  if (revision >= 5)
    for (uint8_t s : {0x11, 0x22, 0x33, 0x44}) b.insert(b.end(), 16, s);
  // Only revision 5 has a fifth stamp; its fill, 0x55, appears nowhere in the struct because the
  // value is read and discarded.
  if (revision == 5) b.insert(b.end(), 16, 0x55);
  return b;
}

// What busy_table() reads as from a record of the given revision.
DefineTableStatement busy_as_of(uint8_t revision) {
  // Each line resets what was added after the given revision, mirroring the conditions in
  // busy_bytes().
  DefineTableStatement t = busy_table();
  if (revision < 2) t.if_not_exists = false;
  if (revision < 3) t.kind = TableType{};
  if (revision < 4) t.overwrite = false;
  if (revision < 5) t.cache_fields_ts = t.cache_events_ts = t.cache_tables_ts = t.cache_indexes_ts = Uuid();
  return t;
}

TEST(StoredDefineTable, CurrentBytesRoundTripAndCuts) {
  const B bytes = busy_bytes(6);
  EXPECT_EQ(encode_stored_record(busy_table()).value(), bytes);
  auto back = decode_stored_record<DefineTableStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, busy_table()));
  EXPECT_EQ(encode_stored_record(*back).value(), bytes);
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = decode_stored_record<DefineTableStatement>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io) << "cut at " << n;
  }
}

TEST(StoredDefineTable, OlderRevisionsAreBroughtUp) {
  for (uint8_t rev = 1; rev <= 5; ++rev) {
    SCOPED_TRACE(int(rev));
    const B bytes = busy_bytes(rev);
    // Reading through a Source shows that the whole record was consumed, which matters for
    // revision 5: its extra 16 bytes must be stepped over, not left behind.
    Source in(bytes);
    auto back = Stored<DefineTableStatement>::read(in);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(in.remaining(), 0u);
    // Both sides are written as revision 6, so the check covers each encoded field, stamps
    // included.
    EXPECT_EQ(encode_stored_record(*back).value(), encode_stored_record(busy_as_of(rev)).value());
  }
  // Revision 5 differs from 6 only by the dropped stamp.
  EXPECT_EQ(busy_bytes(5).size(), busy_bytes(6).size() + 16);
  EXPECT_EQ(encode_stored_record(decode_stored_record<DefineTableStatement>(busy_bytes(5)).value()).value(),
            busy_bytes(6));
  // A revision-5 record without its fifth stamp is cut short, not shorter.
  B no_fifth = busy_bytes(5);
  no_fifth.resize(no_fifth.size() - 16);
  auto r = decode_stored_record<DefineTableStatement>(no_fifth);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io);
  // Revision 4 written again ends in four nil stamps.
  const B again = encode_stored_record(decode_stored_record<DefineTableStatement>(busy_bytes(4)).value()).value();
  ASSERT_EQ(again.front(), 6);
  EXPECT_EQ(B(again.end() - 64, again.end()), B(64, 0));
}

TEST(StoredDefineTable, DefaultDefinition) {
  // Nothing declared: FULL everywhere, type ANY, nil stamps.
  B want{6, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0};
  // Four nil stamps of 16 bytes each close the record.
  want.insert(want.end(), 64, 0);
  EXPECT_EQ(encode_stored_record(DefineTableStatement{}).value(), want);
  auto back = decode_stored_record<DefineTableStatement>(want).value();
  for (const Permission* p : {&back.permissions.select, &back.permissions.create, &back.permissions.update,
                              &back.permissions.del})
    EXPECT_EQ(p->kind, Permission::Kind::Full);
  EXPECT_EQ(back.kind.kind, TableType::Kind::Any);
  EXPECT_TRUE(back.cache_indexes_ts.is_nil());
}

TEST(StoredDefineTable, Ids) {
  // Marker 252 announces four little-endian bytes, so 0x78, 0x56, 0x34, 0x12 is 0x12345678.
  B four{6, 1, 252, 0x78, 0x56, 0x34, 0x12};
  B tail = busy_bytes(6);
  // The five bytes are the revision, the id's option tag, the marker 251 and its two value bytes;
  // both new heads supply their own.
  tail.erase(tail.begin(), tail.begin() + 5);  // revision and the id 300
  append(four, tail);
  auto back = decode_stored_record<DefineTableStatement>(four);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->id, 0x12345678u);

  // Marker 253 announces eight bytes, here 2^32, one more than a 32-bit id can hold. The read must
  // fail instead of cutting the id down to 0.
  B wide{6, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0};
  append(wide, tail);
  auto r = decode_stored_record<DefineTableStatement>(wide);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RevisionError::Kind::IntegerOverflow);
}

TEST(StoredDefineTable, Refusals) {
  const B good = busy_bytes(6);
  // Patches one byte of a fresh copy, so each refusal comes from that byte alone.
  auto with = [&](size_t at, uint8_t b) {
    B out = good;
    out[at] = b;
    return out;
  };
  struct Case {
    B bytes;
    const char* text;
  };
  // The offsets are those of busy_bytes(6). Offset 20, for instance, is the changefeed's option
  // tag, 21 its own revision and 26 its store_diff flag. A field added or widened before an offset
  // shifts it.
  const Case cases[] = {
      {with(0, 0), "Invalid revision `0` for type `DefineTableStatement`"},
      {with(0, 7), "Invalid revision `7` for type `DefineTableStatement`"},
      {with(1, 2), "Invalid option value 2"},  // id
      {with(5, 2), "Invalid revision `2` for type `Ident`"},
      {with(8, 2), "InvalidBoolValue(2)"},      // drop
      {with(10, 3), "Invalid option value 3"},  // view
      {with(11, 2), "Invalid revision `2` for type `Permissions`"},
      {with(20, 2), "Invalid option value 2"},  // changefeed
      {with(21, 3), "Invalid revision `3` for type `ChangeFeed`"},
      {with(26, 9), "InvalidBoolValue(9)"},     // store_diff
      {with(27, 9), "Invalid option value 9"},  // comment
      {with(31, 2), "InvalidBoolValue(2)"},     // if_not_exists
      {with(32, 2), "Invalid revision `2` for type `TableType`"},
      {with(33, 3), "Invalid discriminant `3` for enum `TableType` revision `1`"},
      {with(34, 2), "InvalidBoolValue(2)"},  // overwrite
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<DefineTableStatement>(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(why_define_table(r.error()), c.text);
  }
  // Offset 7 is the single letter of the name, and 0xFF can't occur in UTF-8.
  auto bad_name = decode_stored_record<DefineTableStatement>(with(7, 0xFF));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind(), RevisionError::Kind::Utf8Error);
}

TEST(StoredRemoveTable, RevisionsAndBytes) {
  RemoveTableStatement t;
  t.name = "t";
  t.expunge = true;
  EXPECT_EQ(encode_stored_record(t).value(), (B{3, 1, 1, 't', 0, 1}));
  struct Case {
    B bytes;
    bool if_exists, expunge;
  };
  // Revision 1 ends after the name, 2 adds if_exists and 3 adds expunge after it. Flags a record
  // lacks read as false.
  const Case cases[] = {
      {{1, 1, 1, 't'}, false, false},
      {{2, 1, 1, 't', 1}, true, false},
      {{3, 1, 1, 't', 0, 1}, false, true},
  };
  for (const auto& c : cases) {
    auto back = decode_stored_record<RemoveTableStatement>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->name, "t");
    EXPECT_EQ(back->if_exists, c.if_exists);
    EXPECT_EQ(back->expunge, c.expunge);
    for (size_t n = 0; n < c.bytes.size(); ++n)
      EXPECT_FALSE(decode_stored_record<RemoveTableStatement>(B(c.bytes.begin(), c.bytes.begin() + n)));
  }
  // The values just outside the known range of 1 to 3.
  for (uint8_t rev : {0, 4}) {
    auto r = decode_stored_record<RemoveTableStatement>(B{rev, 1, 1, 't', 0, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "Invalid revision `" + std::to_string(rev) + "` for type `RemoveTableStatement`");
  }
}

}  // namespace
}  // namespace qlr::engine::sql
