#include "engine/sql/stored/stored_auth.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using namespace test_bytes;

Auth stored_record_user() {
  return Auth{Resource{"user:1", ResourceKind(ResourceKind::Tag::Actor), Level::record("a", "b", "user:1")},
              {Role::Viewer, Role::Owner}};
}

TEST(StoredAuth, BytesOfEachNestedRecord) {
  // Auth 1, Actor 1, Resource 1 with its id text, ResourceKind (revision 3,
  // Actor = 17), Level (revision 1, Root = 1), then one role: Role 1, Owner.
  const Auth root{Resource{"system_auth", ResourceKind(ResourceKind::Tag::Actor), Level::root()}, {Role::Owner}};
  const B bytes = cat({{1, 1, 1, 11}, B{'s', 'y', 's', 't', 'e', 'm', '_', 'a', 'u', 't', 'h'}, {3, 17}, {1, 1},
                       {1, 1, 2}});
  EXPECT_EQ(encode_stored_record(root).value(), bytes);
  EXPECT_EQ(decode_stored_record<Auth>(bytes).value(), root);

  for (const Auth& a : {stored_record_user(), Auth{Resource{"", ResourceKind(ResourceKind::Tag::Actor), Level()}, {}}})
    EXPECT_EQ(decode_stored_record<Auth>(encode_stored_record(a).value()).value(), a);

  EXPECT_EQ(read_error<Auth>(B{2}), deser("Invalid revision `2` for type `Auth`"));
  EXPECT_EQ(read_error<Auth>(B{1, 2}), deser("Invalid revision `2` for type `Actor`"));
  // A role count beyond the bytes left is a cut record, not an allocation.
  EXPECT_EQ(read_error<Auth>(cat({{1, 1, 1, 0, 3, 17, 1, 0}, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}})), kEof);
}

// A registered live query keeps its subscriber's Auth and session value.
TEST(StoredAuth, LiveStatementCarriesItsSubscriber) {
  LiveStatement live = LiveStatement::from_parts(Fields{}, Value::table("person"), std::nullopt, std::nullopt);
  live.auth = std::make_shared<const Auth>(stored_record_user());
  Object session;
  session.insert("rd", Value::strand("user:1"));
  live.session = Value(std::move(session));
  const B bytes = encode_stored_record(live).value();
  auto back = decode_stored_record<LiveStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_TRUE(back->auth);
  EXPECT_EQ(*back->auth, stored_record_user());
  ASSERT_TRUE(back->session);
  EXPECT_EQ(back->session->to_sql(), "{ rd: 'user:1' }");
  EXPECT_EQ(back->id, live.id);
}

}  // namespace
}  // namespace qlr::engine::sql
