/*
 * Pins the stored bytes of access grants, of the revoke and purge statements, and of two old
 * DEFINE variants. The grant tests start from bearer_grant(), encode it, compare with a
 * hand-written vector where there is one, and decode it again to check the fields. Other tests
 * feed hand-made bytes to decode_stored_record alone, either to get an exact error text or to see
 * an old record turn into a DefineAccessStatement.
 */
#include "engine/sql/stored/stored_access_grant.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_stmt_admin.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::deser;

using test_bytes::B;
using test_bytes::cat;

const B kEpoch{1, 0, 0};  // Datetime revision 1: zigzag seconds 0, nanoseconds 0

// The creation time is left at its default, which the byte test expects as kEpoch. Expiration and
// revocation stay absent unless a test sets them.
AccessGrant bearer_grant() {
  AccessGrant g;
  g.id = "g1";
  g.ac = "api";
  g.subject.kind = Subject::Kind::User;
  g.subject.user = "ada";
  g.grant.kind = Grant::Kind::Bearer;
  g.grant.bearer = {"g1", "dg"};
  return g;
}

TEST(StoredAccessGrant, BearerGrantBytes) {
  // Read in order: record revision 1, two identifiers (each a revision, a length and the text),
  // the creation time, 0 for no expiration, 1 for a revocation that follows, then Subject revision
  // 1 variant 1 with "ada", and Grant revision 1 variant 2 with its own revision and two strings.
  const B bytes = cat({{1, 1, 2, 'g', '1', 1, 3, 'a', 'p', 'i'},
                       kEpoch,
                       {0, 1},
                       kEpoch,
                       {1, 1, 1, 3, 'a', 'd', 'a'},
                       {1, 2, 1, 1, 2, 'g', '1', 1, 2, 'd', 'g'}});
  AccessGrant g = bearer_grant();
  // A revocation at the epoch is still present: it must come back as an engaged optional, not as
  // an absent one.
  g.revocation = Datetime();
  EXPECT_EQ(encode_stored_record(g).value(), bytes);
  auto back = decode_stored_record<AccessGrant>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->id, "g1");
  EXPECT_FALSE(back->expiration);
  EXPECT_EQ(back->revocation, std::optional<Datetime>(Datetime()));
  EXPECT_EQ(back->subject.user, "ada");
  EXPECT_EQ(back->grant.bearer.key, "dg");
  EXPECT_EQ(back->grant.kind_name(), "bearer");
}

TEST(StoredAccessGrant, OtherKindsAndSubjects) {
  AccessGrant g = bearer_grant();
  // The user name and bearer pair from bearer_grant() stay filled in, so the kinds alone say which
  // members count.
  g.subject.kind = Subject::Kind::Record;
  g.subject.record = Thing{"person", Id(int64_t{1})};
  g.grant.kind = Grant::Kind::Record;
  g.grant.record.token = "t";
  auto back = decode_stored_record<AccessGrant>(encode_stored_record(g).value());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->subject.record.to_sql(), "person:1");
  EXPECT_EQ(back->grant.record.token, std::optional<std::string>("t"));
  EXPECT_EQ(back->grant.kind_name(), "record");
}

TEST(StoredAccessGrant, RefusedRevisionsAndVariants) {
  // Each vector is valid up to its last byte, so the error names the innermost type being read. In
  // the second, 0, 0 are the absent times, 1 is the Subject revision and 2 the refused variant.
  const struct {
    B bytes;
    std::string error;
  } cases[] = {
      {{2}, deser("Invalid revision `2` for type `AccessGrant`")},
      {cat({{1, 1, 1, 'g', 1, 1, 'a'}, kEpoch, {0, 0, 1, 2}}),
       deser("Invalid discriminant `2` for enum `Subject` revision `1`")},
      {cat({{1, 1, 1, 'g', 1, 1, 'a'}, kEpoch, {0, 0, 1, 1, 1, 1, 'u', 1, 3}}),
       deser("Invalid discriminant `3` for enum `Grant` revision `1`")},
      {cat({{1, 1, 1, 'g', 1, 1, 'a'}, kEpoch, {0, 0, 1, 1, 1, 1, 'u', 1, 2, 2}}),
       deser("Invalid revision `2` for type `GrantBearer`")},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<AccessGrant>(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(StoredAccessStatement, GrantRevokeAndPurgeRecords) {
  AccessStatementPurge p;
  p.ac = "api";
  p.base = Base{Base::Kind::Db, {}};
  p.expired = true;
  p.grace = Duration::from_secs(60);
  // After "api" come 1, 1, 2 (base present, Base revision 1, index 2 for Db), 1 and 0 for expired
  // and revoked, then the grace as Duration revision 1, 60 seconds, 0 nanoseconds.
  EXPECT_EQ(encode_stored_record(p).value(), (B{1, 1, 3, 'a', 'p', 'i', 1, 1, 2, 1, 0, 1, 60, 0}));
  auto back = decode_stored_record<AccessStatementPurge>(encode_stored_record(p).value());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->expired);
  EXPECT_FALSE(back->revoked);

  AccessStatementRevoke r;
  r.ac = "api";
  r.gr = "g1";
  // The 0 after "api" is the absent base, the 1 marks gr as present, and the last 0 is the absent
  // condition.
  EXPECT_EQ(encode_stored_record(r).value(), (B{1, 1, 3, 'a', 'p', 'i', 0, 1, 1, 2, 'g', '1', 0}));

  AccessStatement s;
  s.kind = AccessStatement::Kind::Revoke;
  s.revoke = r;
  auto whole = decode_stored_record<AccessStatement>(encode_stored_record(s).value());
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->revoke.gr, std::optional<std::string>("g1"));
}

// Revision 1 of the stored DEFINE statement kept tokens (4) and scopes (5);
// they read as the access methods that replaced them.
TEST(StoredDefineLegacy, TokenAndScopeBecomeAccessMethods) {
  // Token "t" ON DATABASE, HS256 (variant 4), key "k", no comment; revision 2 with IF NOT EXISTS.
  const B token{1, 4, 2, 1, 1, 't', 1, 2, 1, 4, 1, 'k', 0, 1};
  auto t = decode_stored_record<DefineStatement>(token);
  ASSERT_TRUE(t) << t.error().text();
  const auto* ta = t->get<DefineAccessStatement>();
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(ta->name, "t");
  EXPECT_EQ(ta->base.kind, Base::Kind::Db);
  EXPECT_TRUE(ta->if_not_exists);
  EXPECT_EQ(ta->kind.kind, AccessType::Kind::Jwt);
  EXPECT_EQ(ta->kind.jwt.verify.key.alg, Algorithm::Hs256);
  EXPECT_EQ(ta->kind.jwt.verify.key.key, "k");
  EXPECT_FALSE(ta->kind.jwt.issue);
  // The token bytes hold no durations, so the reader supplies these: 2592000 s is 30 days and 3600
  // s is one hour.
  EXPECT_EQ(ta->duration.grant, std::optional<Duration>(Duration::from_secs(2592000)));
  EXPECT_EQ(ta->duration.token, std::optional<Duration>(Duration::from_secs(3600)));
  EXPECT_FALSE(ta->duration.session);

  // Scope "s", key "k", a session of 5 s, no clauses, no comment; revision 1.
  const B scope{1, 5, 1, 1, 1, 's', 1, 'k', 1, 1, 5, 0, 0, 0, 0};
  auto s = decode_stored_record<DefineStatement>(scope);
  ASSERT_TRUE(s) << s.error().text();
  const auto* sa = s->get<DefineAccessStatement>();
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->kind.kind, AccessType::Kind::Record);
  // Neither the base nor the HS512 algorithm checked below is in the scope bytes; the conversion
  // fills them in. The one key "k" ends up in the issuing part.
  EXPECT_EQ(sa->base.kind, Base::Kind::Db);
  EXPECT_FALSE(sa->if_not_exists);
  EXPECT_EQ(sa->duration.session, std::optional<Duration>(Duration::from_secs(5)));
  ASSERT_TRUE(sa->kind.record.jwt.issue);
  EXPECT_EQ(sa->kind.record.jwt.issue->key, "k");
  EXPECT_EQ(sa->kind.record.jwt.verify.key.alg, Algorithm::Hs512);

  // The 2 stands where the session's presence byte belongs, which may only be 0 or 1.
  EXPECT_EQ(decode_stored_record<DefineStatement>(B{1, 5, 1, 1, 1, 's', 1, 'k', 2}).error().text(),
            deser("Invalid option value 2"));
}

}  // namespace
}  // namespace qlr::engine::sql
