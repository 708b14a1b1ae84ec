/*
 * Checks the stored bytes of event define and remove statements against handwritten records. The
 * fields shared by the define revisions sit in one constant, and record puts a revision byte
 * before it and the later fields after it. Records of revisions 1 to 3 must decode with defaults
 * and, when written again, become full revision 4 records. Cut and malformed input must give exact
 * error texts.
 */
#include "engine/sql/stored/stored_define_event.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using B = std::vector<uint8_t>;

// Event e on t, WHEN true THEN [5, 'x'], COMMENT 'c': the fields of every revision.
const B kBody{1, 1, 'e', 1, 1, 't', 2, 2, 1, 1, 2, 2, 3, 1, 0, 0x0A, 2, 4, 1, 1, 'x', 1, 1, 1, 'c'};
// An auth limit on database d of namespace n. Compared with owner_on_root below, the third byte
// selects the level (3 database, 1 root) and the last one the role (1 Editor, 2 Owner).
const B kEditorOnDb{1, 1, 3, 1, 'n', 1, 'd', 1, 1, 1};

// Does not check that the tail suits the revision; the caller must pass just the fields that
// revision adds to kBody.
B record(int revision, const B& tail) {
  B out{static_cast<uint8_t>(revision)};
  out.insert(out.end(), kBody.begin(), kBody.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(StoredDefineEvent, CurrentBytesAndCuts) {
  DefineEventStatement s;
  s.name = "e";
  s.what = "t";
  s.when = Value(true);
  s.then = {Value(5), Value::strand("x")};
  s.comment = "c";
  s.overwrite = true;
  s.auth_limit = AuthLimit{Level::database("n", "d"), AuthLimit::Role::Editor};
  // if_not_exists comes first and is false, then overwrite, which is true. The auth limit closes
  // the record.
  B tail{0, 1};
  tail.insert(tail.end(), kEditorOnDb.begin(), kEditorOnDb.end());
  const B bytes = record(4, tail);
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  auto back = decode_stored_record<DefineEventStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, s));
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineEventStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;

  DefineEventStatement empty;
  empty.auth_limit = s.auth_limit;
  const B empty_bytes = encode_stored_record(empty).value();
  // Name and table are empty strings (1, 0 each), and 2, 2, 1 is the value true, so a statement
  // without a WHEN is stored as WHEN true.
  EXPECT_EQ(B(empty_bytes.begin(), empty_bytes.begin() + 9), (B{4, 1, 0, 1, 0, 2, 2, 1, 1}));
  EXPECT_EQ(empty_bytes[9], 0) << "an empty THEN list is the Values record 1, 0";
}

TEST(StoredDefineEvent, OlderRevisions) {
  const B owner_on_root{1, 1, 1, 1, 1, 2};
  const struct {
    int revision;
    B tail;
    bool if_not_exists, overwrite;
  } cases[] = {{1, {}, false, false}, {2, {1}, true, false}, {3, {1, 1}, true, true}};
  // Decodes the old record and encodes the result again, so the defaults are checked both in the
  // statement and in the bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    auto back = decode_stored_record<DefineEventStatement>(record(c.revision, c.tail));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->if_not_exists, c.if_not_exists);
    EXPECT_EQ(back->overwrite, c.overwrite);
    ASSERT_EQ(back->then.size(), 2u);
    EXPECT_EQ(back->auth_limit, (AuthLimit{Level::root(), AuthLimit::Role::Owner}));
    // The braces build a list of two bytes, 0 or 1 each, in stored order. A revision 1 record
    // therefore gains 0, 0 and then the root Owner limit.
    B want_tail{c.if_not_exists, c.overwrite};
    want_tail.insert(want_tail.end(), owner_on_root.begin(), owner_on_root.end());
    EXPECT_EQ(encode_stored_record(*back).value(), record(4, want_tail));
  }
  EXPECT_EQ(read_error<DefineEventStatement>({5}),
            "A deserialization error occured: Invalid revision `5` for type `DefineEventStatement`");
  B bad_values = record(4, {});
  // Byte 10 is the revision of the THEN list: one record revision byte, three for the name, three
  // for the table and three for WHEN come before it. Reading stops there, so the record needs no
  // tail.
  bad_values[10] = 2;
  EXPECT_EQ(read_error<DefineEventStatement>(bad_values),
            "A deserialization error occured: Invalid revision `2` for type `Values`");
}

TEST(StoredRemoveEvent, Revisions) {
  // The members are the event name, its table and if_exists, stored in that order.
  RemoveEventStatement s{"e", "t", true};
  const B bytes{2, 1, 1, 'e', 1, 1, 't', 1};
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  // The same record without the flag byte, which revision 2 added.
  auto old = decode_stored_record<RemoveEventStatement>(B{1, 1, 1, 'e', 1, 1, 't'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->what, "t");
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveEventStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveEventStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveEventStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
