/*
 * Checks the text of permission sets and of access definitions. Permissions with equal conditions
 * share one FOR group, and sets that are all NONE or all FULL shrink to a single word. The access
 * checks build the structs by hand and compare the whole text, so they fix the order of the
 * clauses as well as their wording.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/pretty.h"
#include "engine/sql/text/render_permissions.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
namespace {

// The condition is just a number, so equal numbers make equal conditions and the expected text
// shows which one was printed.
Permission where(int n) { return Permission::specific(Value(n)); }

// The order is select, create, update, delete; as all four have the same type, swapped arguments
// would still compile.
Permissions perms(Permission s, Permission c, Permission u, Permission d) {
  return Permissions{std::move(s), std::move(c), std::move(u), std::move(d)};
}

TEST(RenderPermissions, Grouping) {
  const Permission none = Permission::none(), full = Permission::full();
  struct Case {
    Permissions p;
    bool alternate;
    const char* text;
  };
  const Case cases[] = {
      {perms(none, none, none, none), false, "PERMISSIONS NONE"},
      {perms(none, none, none, none), true, "PERMISSIONS NONE"},
      {perms(full, full, full, full), true, "PERMISSIONS FULL"},
      {perms(full, full, where(1), none), false, "PERMISSIONS FOR select, create FULL, FOR update WHERE 1, FOR delete NONE"},
      {perms(where(1), where(1), where(1), where(1)), false, "PERMISSIONS FOR select, create, update, delete WHERE 1"},
      {perms(full, full, none, where(3)), true, "PERMISSIONS FOR select, create FULL, FOR update NONE"},
      // The shortcuts look at delete before the alternate flag drops it.
      {perms(full, full, full, none), true, "PERMISSIONS FOR select, create, update FULL"},
      // Equal conditions group even when not adjacent; different ones do not.
      {perms(where(1), where(2), where(1), full), false,
       "PERMISSIONS FOR select, update WHERE 1, FOR create WHERE 2, FOR delete FULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_permissions_text(c.p, c.alternate), c.text);
}

TEST(RenderPermissions, PrettyPutsGroupsOnLines) {
  const Permissions p = perms(Permission::full(), where(1), where(1), Permission::none());
  std::string out;
  StringSink sink(out);
  {
    // Pretty mode comes from the second argument, as the sink is made without the alternate flag.
    // That is also why the delete group is still printed here.
    PrettyWriter w(sink, true);
    ASSERT_TRUE(render_permissions(p, w));
  }
  // A condition goes on its own line, one tab deeper than its group, while FULL and NONE stay on
  // the FOR line.
  EXPECT_EQ(out, "PERMISSIONS\n\tFOR select FULL\n\tFOR create, update\n\t\tWHERE 1\n\tFOR delete NONE");
  EXPECT_FALSE(pretty_active());
  EXPECT_EQ(pretty_indent(), 0u);
}

TEST(RenderPermissions, AccessTexts) {
  JwtAccess hs;
  hs.verify.key = {Algorithm::Hs512, "secret"};
  hs.issue = JwtAccessIssue{Algorithm::Hs512, "it's"};
  // The issuer key contains an apostrophe, so it is put in double quotes instead of being escaped.
  EXPECT_EQ(hs.to_string(), "ALGORITHM HS512 KEY 'secret' WITH ISSUER KEY \"it's\"");
  JwtAccess url;
  url.verify.kind = JwtAccessVerify::Kind::Jwks;
  url.verify.jwks.url = "https://x.test/k";
  EXPECT_EQ(url.to_string(), "URL 'https://x.test/k'");

  AccessType rec;
  rec.kind = AccessType::Kind::Record;
  rec.record.jwt = url;
  EXPECT_EQ(rec.to_string(), "RECORD WITH JWT URL 'https://x.test/k'");
  rec.record.signin = Value(true);
  // A bearer part on a record access prints as WITH REFRESH, after SIGNIN and before WITH JWT.
  rec.record.bearer = BearerAccess{};
  EXPECT_EQ(rec.to_string(), "RECORD SIGNIN true WITH REFRESH WITH JWT URL 'https://x.test/k'");

  // The kind is left at its default, which prints as JWT.
  AccessType jwt;
  jwt.jwt = hs;
  EXPECT_EQ(jwt.to_string(), "JWT ALGORITHM HS512 KEY 'secret' WITH ISSUER KEY \"it's\"");
  AccessType bearer;
  bearer.kind = AccessType::Kind::Bearer;
  bearer.bearer.subject = BearerAccessSubject::Record;
  EXPECT_EQ(bearer.to_string(), "BEARER FOR RECORD");
  bearer.bearer.subject = BearerAccessSubject::User;
  EXPECT_EQ(bearer.to_string(), "BEARER FOR USER");
}

}  // namespace
}  // namespace qlr::engine::sql
