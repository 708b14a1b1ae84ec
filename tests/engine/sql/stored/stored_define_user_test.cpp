/*
 * Checks how DEFINE USER and REMOVE USER are stored, alone and, for DEFINE USER, inside a general
 * DEFINE statement. Records are joined from a revision byte, a head common to the four revisions,
 * an optional duration block and the closing comment and flags. The same pieces serve as expected
 * encoder output and as decoder input, so a change to the head affects nearly every test here.
 */
#include "engine/sql/stored/stored_define_user.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::deser;
using test_bytes::B;
using test_bytes::cat;

// The fields every revision holds: user "u" ON DATABASE, hash "h", code
// "c", the role Viewer.
const B kUserHead{1, 1, 'u', 1, 2, 1, 'h', 1, 'c', 1, 1, 6, 'V', 'i', 'e', 'w', 'e', 'r'};
// Token for one hour (3600 s as a varint: 251 then two little-endian
// bytes), no session.
const B kOneHour{1, 1, 1, 0xFB, 0x10, 0x0E, 0, 0};
// Token for 90 s and a session of 2 s.
const B kShort{1, 1, 1, 90, 0, 1, 1, 2, 0};

// Roles and duration stay at their defaults, which the expected bytes rely on: the role Viewer,
// and a one-hour token with no session.
DefineUserStatement user() {
  DefineUserStatement u;
  u.name = "u";
  u.base.kind = Base::Kind::Db;
  u.hash = "h";
  u.code = "c";
  return u;
}

TEST(StoredDefineUser, CurrentRevisionBytes) {
  DefineUserStatement u = user();
  u.comment = "x";
  u.overwrite = true;
  // In order: revision, head, duration, the comment as option tag 1 with its text record, then
  // if_not_exists 0 and overwrite 1.
  const B bytes = cat({{4}, kUserHead, kOneHour, {1, 1, 1, 'x'}, {0, 1}});
  EXPECT_EQ(encode_stored_record(u).value(), bytes);
  auto back = decode_stored_record<DefineUserStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, u));
  EXPECT_EQ(back->code, "c");
  EXPECT_EQ(back->comment, std::optional<std::string>("x"));
}

TEST(StoredDefineUser, OlderRevisionsReadWithTheirDefaults) {
  struct Case {
    B bytes;
    UserDuration duration;
    bool if_not_exists;
  };
  const UserDuration hour{Duration::from_secs(3600), std::nullopt};
  const UserDuration brief{Duration::from_secs(90), Duration::from_secs(2)};
  // Revision 1 has only the comment after the head, 2 adds if_not_exists, 3 puts the duration
  // before the comment, and 4 ends with overwrite. Records without a duration must read as one
  // hour for the token and no session.
  const Case cases[] = {
      {cat({{1}, kUserHead, {0}}), hour, false},
      {cat({{2}, kUserHead, {0, 1}}), hour, true},
      {cat({{3}, kUserHead, kShort, {0, 1}}), brief, true},
      {cat({{4}, kUserHead, kShort, {0, 0, 0}}), brief, false},
  };
  for (const auto& c : cases) {
    auto u = decode_stored_record<DefineUserStatement>(c.bytes);
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->name, "u");
    EXPECT_EQ(u->roles, (std::vector<std::string>{"Viewer"}));
    EXPECT_EQ(u->duration, c.duration);
    EXPECT_EQ(u->if_not_exists, c.if_not_exists);
    EXPECT_FALSE(u->overwrite);
  }
}

TEST(StoredDefineUser, RefusedRevisions) {
  // A lone revision byte is enough: the revision is refused before any field is read, so the error
  // is not an end of input.
  EXPECT_EQ(decode_stored_record<DefineUserStatement>(B{0}).error().text(),
            deser("Invalid revision `0` for type `DefineUserStatement`"));
  EXPECT_EQ(decode_stored_record<DefineUserStatement>(B{5}).error().text(),
            deser("Invalid revision `5` for type `DefineUserStatement`"));
  EXPECT_EQ(decode_stored_record<UserDuration>(B{2}).error().text(),
            deser("Invalid revision `2` for type `UserDuration`"));
  EXPECT_EQ(decode_stored_record<RemoveUserStatement>(B{3}).error().text(),
            deser("Invalid revision `3` for type `RemoveUserStatement`"));
}

TEST(StoredRemoveUser, BothRevisions) {
  RemoveUserStatement r;
  r.name = "u";
  r.base.kind = Base::Kind::Ns;
  r.if_exists = true;
  // Revision 2, the name, the base as its revision 1 and index 1 for Ns, then if_exists. Revision
  // 1 lacks that last byte.
  EXPECT_EQ(encode_stored_record(r).value(), (B{2, 1, 1, 'u', 1, 1, 1}));
  auto old = decode_stored_record<RemoveUserStatement>(B{1, 1, 1, 'u', 1, 1});
  ASSERT_TRUE(old) << old.error().text();
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(old->base.kind, Base::Kind::Ns);
}

// Inside a stored DEFINE statement the user is variant 9 of revision 3 and
// 11 of revision 1, whose two retired kinds come before it.
TEST(StoredDefineUser, AsADefineStatement) {
  const B body = cat({{4}, kUserHead, kOneHour, {0, 0, 0}});
  const DefineStatement s(boxed<DefineUserStatement>(user()));
  EXPECT_EQ(encode_stored_record(s).value(), cat({{3, 9}, body}));
  // The body is the same in both records; only the two bytes in front differ.
  auto older = decode_stored_record<DefineStatement>(cat({{1, 11}, body}));
  ASSERT_TRUE(older) << older.error().text();
  // Stops the test here if another kind of statement was read, since the next line dereferences
  // the pointer.
  ASSERT_NE(older->get<DefineUserStatement>(), nullptr);
  EXPECT_EQ(older->get<DefineUserStatement>()->name, "u");
}

}  // namespace
}  // namespace qlr::engine::sql
