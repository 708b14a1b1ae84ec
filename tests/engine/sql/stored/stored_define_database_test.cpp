/*
 * Checks how database define and remove statements are stored as bytes, and how define statements
 * are printed as SQL text. The db helper builds the statements that the define tests compare with
 * handwritten records, and why turns a decoding error into one comparable string. Writing uses
 * revision 3 for both statements, while revisions 1 and 2 must still be read, with false for the
 * flags they lack. The text tests share db but go through text_of, independent of the stored form.
 */
#include "engine/sql/stored/stored_define_database.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;

// Deserialize errors carry their message in detail(); for the other kinds the debug form is
// compared, such as InvalidBoolValue(2) or IntegerOverflow. This lets one table in Refusals cover
// both sorts.
std::string why(const RevisionError& e) {
  return e.kind() == RevisionError::Kind::Deserialize ? e.detail() : e.debug();
}

// with_extras sets the comment and the change feed together, so a case has both or neither. The
// feed lasts 3600 seconds and keeps the original, which prints as 1h INCLUDE ORIGINAL.
DefineDatabaseStatement db(std::optional<uint32_t> id, bool with_extras, bool ine, bool ow) {
  DefineDatabaseStatement d;
  d.id = id;
  d.name = "my_db";
  if (with_extras) {
    d.comment = "hello";
    d.changefeed = ChangeFeed{Duration::from_parts(3600, 0).value(), true};
  }
  d.if_not_exists = ine;
  d.overwrite = ow;
  return d;
}

const B kDatabaseName{1, 5, 'm', 'y', '_', 'd', 'b'};

using test_bytes::cat;

TEST(StoredDefineDatabase, ByteVectorsRoundTripAndCuts) {
  struct Case {
    const char* what;
    DefineDatabaseStatement d;
    B bytes;
  };
  // After the revision come the id option, the name, the comment option, the feed option,
  // if_not_exists and overwrite. Small integers take one byte, as 7 does; larger ones take the
  // marker 251 and two little-endian bytes, so 300 is 251, 44, 1 (44 + 256) and 3600 is 251, 16,
  // 14 (16 + 14 * 256).
  const Case cases[] = {
      {"bare", db({}, false, false, false), cat({{3, 0}, kDatabaseName, {0, 0, 0, 0}})},
      {"id 7", db(7, false, true, false), cat({{3, 1, 7}, kDatabaseName, {0, 0, 1, 0}})},
      {"id 300", db(300, false, false, true), cat({{3, 1, 251, 44, 1}, kDatabaseName, {0, 0, 0, 1}})},
      {"comment and feed", db({}, true, false, false),
       cat({{3, 0}, kDatabaseName, {1, 1, 5, 'h', 'e', 'l', 'l', 'o', 1, 2, 251, 16, 14, 0, 1, 0, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encode_stored_record(c.d).value(), c.bytes);
    auto back = decode_stored_record<DefineDatabaseStatement>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(node_eq(*back, c.d));
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto r = decode_stored_record<DefineDatabaseStatement>(B(c.bytes.begin(), c.bytes.begin() + n));
      // Has to be an ASSERT, because the next line reads the error, which exists only if decoding
      // failed.
      ASSERT_FALSE(r) << "cut at " << n;
      EXPECT_EQ(r.error().kind(), RevisionError::Kind::Io) << "cut at " << n;
    }
  }
}

TEST(StoredDefineDatabase, OlderRevisions) {
  // Revision 1 ends after the comment and feed options; revision 2 adds if_not_exists, and
  // revision 3 overwrite.
  auto r1 = decode_stored_record<DefineDatabaseStatement>(cat({{1, 1, 7}, kDatabaseName, {0, 0}}));
  ASSERT_TRUE(r1) << r1.error().text();
  EXPECT_TRUE(node_eq(*r1, db(7, false, false, false)));
  auto r2 = decode_stored_record<DefineDatabaseStatement>(cat({{2, 0}, kDatabaseName, {0, 0, 1}}));
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_TRUE(node_eq(*r2, db({}, false, true, false)));

  // Flags an older revision lacks are not taken from the bytes after it.
  const B longer = cat({{1, 0}, kDatabaseName, {0, 0, 1, 1}});
  // Reading through a Source shows how far the reader got: the two trailing 1 bytes must remain,
  // though they would pass as flags in a revision 3 record.
  Source in(longer);
  auto r = Stored<DefineDatabaseStatement>::read(in);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->if_not_exists);
  EXPECT_EQ(in.remaining(), 2u);
}

TEST(StoredDefineDatabase, Refusals) {
  struct Case {
    B bytes;
    const char* text;
  };
  // Revisions 0 and 4 lie just outside the accepted range of 1 to 3. The next three cases put a
  // bad presence byte in the id, the comment and the feed, and the two after them a bad byte in
  // either flag. The last id is the marker 253 and eight little-endian bytes worth 2^32, one more
  // than the 32-bit id can hold.
  const Case cases[] = {
      {cat({{0, 0}, kDatabaseName, {0, 0}}), "Invalid revision `0` for type `DefineDatabaseStatement`"},
      {cat({{4, 0}, kDatabaseName, {0, 0, 0, 0}}), "Invalid revision `4` for type `DefineDatabaseStatement`"},
      {cat({{3, 2}, kDatabaseName, {0, 0, 0, 0}}), "Invalid option value 2"},
      {cat({{3, 0}, kDatabaseName, {2, 0, 0, 0}}), "Invalid option value 2"},
      {cat({{3, 0}, kDatabaseName, {0, 3, 0, 0}}), "Invalid option value 3"},
      {cat({{3, 0}, kDatabaseName, {0, 0, 2, 0}}), "InvalidBoolValue(2)"},
      {cat({{3, 0}, kDatabaseName, {0, 0, 0, 2}}), "InvalidBoolValue(2)"},
      {cat({{3, 1, 253, 0, 0, 0, 0, 1, 0, 0, 0}, kDatabaseName, {0, 0, 0, 0}}), "IntegerOverflow"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<DefineDatabaseStatement>(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(why(r.error()), c.text);
  }
}

TEST(StoredRemoveDatabase, Revisions) {
  RemoveDatabaseStatement d;
  d.name = "my_db";
  d.if_exists = true;
  EXPECT_EQ(encode_stored_record(d).value(), cat({{3}, kDatabaseName, {1, 0}}));
  struct Case {
    B bytes;
    bool if_exists, expunge;
  };
  // Revision 1 holds the name alone, 2 adds if_exists and 3 adds expunge after it.
  const Case cases[] = {
      {cat({{1}, kDatabaseName}), false, false},
      {cat({{2}, kDatabaseName, {1}}), true, false},
      {cat({{3}, kDatabaseName, {0, 1}}), false, true},
  };
  for (const auto& c : cases) {
    auto back = decode_stored_record<RemoveDatabaseStatement>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->name, "my_db");
    EXPECT_EQ(back->if_exists, c.if_exists);
    EXPECT_EQ(back->expunge, c.expunge);
  }
  auto r = decode_stored_record<RemoveDatabaseStatement>(cat({{4}, kDatabaseName, {0, 0}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "Invalid revision `4` for type `RemoveDatabaseStatement`");
}

// Works for any statement type that node_fmt accepts, which lets the test below print a namespace
// too. The writer fills the local string, which is then returned.
template <class T>
std::string text_of(const T& def) {
  std::string out;
  SqlWriter w(out, false);
  node_fmt(def, w);
  return out;
}

TEST(DefineDatabaseText, ClausesInOrder) {
  // The id is set to 7 here and in the next check but must not show in the text, as it has no
  // clause of its own.
  EXPECT_EQ(text_of(db(7, true, false, false)), "DEFINE DATABASE my_db COMMENT 'hello' CHANGEFEED 1h INCLUDE ORIGINAL");
  EXPECT_EQ(text_of(db(7, false, false, false)), "DEFINE DATABASE my_db");
  EXPECT_EQ(text_of(db({}, false, true, true)), "DEFINE DATABASE IF NOT EXISTS OVERWRITE my_db");
  DefineNamespaceStatement ns;
  ns.name = "n";
  // The apostrophe makes the printer choose double quotes, where 'hello' above gets single ones.
  ns.comment = "it's";
  EXPECT_EQ(text_of(ns), "DEFINE NAMESPACE n COMMENT \"it's\"");
}

}  // namespace
}  // namespace qlr::engine::sql
