/*
 * Checks the stored forms of the statements that define and remove an access method, over their
 * revisions. The define record is put together from a shared head and tail, and the revisions
 * differ only in what stands between and after them: the AUTHENTICATE clause and the flags. Older
 * records are read, compared with the expected statement and, for revision 1, written again in the
 * current form. Truncated input and unknown revisions must give exact error texts.
 */
#include "engine/sql/stored/stored_define_access.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/statements/stmt_admin.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using test_bytes::B;
using test_bytes::cat;

// Access a ON DATABASE, JWT verified by HS512 with the key k.
const B kHead{1, 1, 'a', 1, 2, 2, 1, 1, 1, 0, 1, 1, 6, 1, 'k', 0};
// Grant absent, token 1 second, session absent; COMMENT 'c'.
const B kTail{1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 'c'};

// Builds the statement that kHead and kTail describe, without AUTHENTICATE and with both flags
// off. Change it together with those bytes.
DefineAccessStatement sample() {
  DefineAccessStatement s;
  s.name = "a";
  s.base.kind = Base::Kind::Db;
  s.kind.kind = AccessType::Kind::Jwt;
  s.kind.jwt.verify.key = {Algorithm::Hs512, "k"};
  s.duration = AccessDuration{std::nullopt, Duration::from_secs(1), std::nullopt};
  s.comment = "c";
  return s;
}

// Compares member by member, so a failure names the one that differs. AUTHENTICATE is first
// compared for presence, and the values only when both sides have one.
void expect_same(const DefineAccessStatement& a, const DefineAccessStatement& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.base, b.base);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.authenticate.has_value(), b.authenticate.has_value());
  if (a.authenticate && b.authenticate) EXPECT_TRUE(a.authenticate->eq(*b.authenticate));
  EXPECT_EQ(a.duration, b.duration);
  EXPECT_EQ(a.comment, b.comment);
  EXPECT_EQ(a.if_not_exists, b.if_not_exists);
  EXPECT_EQ(a.overwrite, b.overwrite);
}

TEST(StoredDefineAccess, CurrentBytesAndCuts) {
  DefineAccessStatement s = sample();
  s.authenticate = Value(true);
  s.overwrite = true;
  // Between head and tail, 1 marks AUTHENTICATE as present and 2, 2, 1 is the value true. The
  // closing 0, 1 is IF NOT EXISTS off and OVERWRITE on.
  const B bytes = cat({{3}, kHead, {1, 2, 2, 1}, kTail, {0, 1}});
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  auto back = decode_stored_record<DefineAccessStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  expect_same(*back, s);
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineAccessStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

TEST(StoredDefineAccess, OlderRevisions) {
  // Revision 1: no AUTHENTICATE, no OVERWRITE; written again it gains an
  // absent AUTHENTICATE and a false OVERWRITE.
  auto back = decode_stored_record<DefineAccessStatement>(cat({{1}, kHead, kTail, {1}}));
  ASSERT_TRUE(back) << back.error().text();
  DefineAccessStatement want = sample();
  // The one flag byte that ends a revision 1 record is IF NOT EXISTS.
  want.if_not_exists = true;
  expect_same(*back, want);
  EXPECT_EQ(encode_stored_record(*back).value(), cat({{3}, kHead, {0}, kTail, {1, 0}}));

  // Revision 2 has the AUTHENTICATE clause but still ends in a single flag, so OVERWRITE has to
  // read as false.
  back = decode_stored_record<DefineAccessStatement>(cat({{2}, kHead, {1, 2, 2, 1}, kTail, {0}}));
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_TRUE(back->authenticate.has_value());
  EXPECT_TRUE(back->authenticate->eq(Value(true)));
  EXPECT_FALSE(back->overwrite);

  // 0 and 4 lie just outside the accepted revisions 1 to 3, and one byte is enough because the
  // revision is checked before anything else is read.
  for (uint8_t revision : {0, 4})
    EXPECT_EQ(read_error<DefineAccessStatement>({revision}),
              "A deserialization error occured: Invalid revision `" + std::to_string(revision) +
                  "` for type `DefineAccessStatement`");
  // IF NOT EXISTS reads well as 1, and the 2 after it is refused as the OVERWRITE flag.
  EXPECT_EQ(read_error<DefineAccessStatement>(cat({{3}, kHead, {0}, kTail, {1, 2}})),
            "Tried to deserialize a boolean value with an invalid byte value.");
}

TEST(StoredDefineAccess, DefaultLifetimesSurvive) {
  const DefineAccessStatement d = DefineAccessStatement::with_defaults();
  auto back = decode_stored_record<DefineAccessStatement>(encode_stored_record(d).value());
  ASSERT_TRUE(back) << back.error().text();
  expect_same(*back, d);
  // The defaults are 30 days for a grant (30 times 86400 seconds) and one hour for a token. A
  // missing session lifetime must stay missing and not turn into zero.
  EXPECT_EQ(back->duration.grant, Duration::from_secs(2592000));
  EXPECT_EQ(back->duration.token, Duration::from_secs(3600));
  EXPECT_FALSE(back->duration.session.has_value());
}

TEST(StoredRemoveAccess, Revisions) {
  RemoveAccessStatement s;
  s.name = "a";
  s.base.kind = Base::Kind::Ns;
  s.if_exists = true;
  // Revision 2, the name with its own revision and length, the base as 1, 1 for a namespace, and
  // IF EXISTS as the last byte.
  const B bytes{2, 1, 1, 'a', 1, 1, 1};
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  // Revision 1 stops after the base, so IF EXISTS reads as false.
  auto old = decode_stored_record<RemoveAccessStatement>(B{1, 1, 1, 'a', 1, 1});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->base.kind, Base::Kind::Ns);
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveAccessStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveAccessStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveAccessStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
