/*
 * Pins the stored bytes of the access methods (JWT, record and bearer), their nested JWT settings
 * and their durations. The JWT block recurs inside the other methods, so jwt() and its byte form
 * kJwt are built once and spliced into larger vectors with cat. Whole records are compared in both
 * directions, some are cut at every length, and older or unknown revisions must either be read
 * with the missing parts absent or be refused with an exact text.
 */
#include "engine/sql/stored/stored_access_type.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/statements/stmt_admin.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using test_bytes::B;
using test_bytes::cat;

// Verification by HS512 with the key k, issuing by HS256 with the key i.
const B kJwt{1, 1, 0, 1, 1, 6, 1, 'k', 1, 1, 1, 4, 1, 'i'};

// Must stay in step with kJwt. The verify kind is left at its default, which is stored as variant
// 0, the key form.
JwtAccess jwt() {
  JwtAccess j;
  j.verify.key = {Algorithm::Hs512, "k"};
  j.issue = JwtAccessIssue{Algorithm::Hs256, "i"};
  return j;
}

TEST(StoredAccessType, JwtRecords) {
  EXPECT_EQ(encode_stored_record(jwt()).value(), kJwt);
  EXPECT_EQ(decode_stored_record<JwtAccess>(kJwt).value(), jwt());

  JwtAccess verify_only = jwt();
  // Dropping the issuer replaces the last six bytes of kJwt with one 0.
  verify_only.issue.reset();
  const B verify_only_bytes{1, 1, 0, 1, 1, 6, 1, 'k', 0};
  EXPECT_EQ(encode_stored_record(verify_only).value(), verify_only_bytes);

  JwtAccess jwks;
  jwks.verify.kind = JwtAccessVerify::Kind::Jwks;
  jwks.verify.jwks.url = "u";
  // Revision 1, then verify revision 1 with variant 1, the JWKS record's own revision 1, the URL
  // "u" with its length, and 0 for no issuer.
  const B jwks_bytes{1, 1, 1, 1, 1, 'u', 0};
  EXPECT_EQ(encode_stored_record(jwks).value(), jwks_bytes);
  EXPECT_EQ(decode_stored_record<JwtAccess>(jwks_bytes).value(), jwks);

  for (size_t n = 0; n < kJwt.size(); ++n)
    EXPECT_EQ(read_error<JwtAccess>(B(kJwt.begin(), kJwt.begin() + n)), kEof) << n;
}

TEST(StoredAccessType, MethodsAndRevisions) {
  AccessType bearer;
  bearer.kind = AccessType::Kind::Bearer;
  bearer.bearer = BearerAccess{BearerAccessType::Refresh, BearerAccessSubject::User, jwt()};
  // The prefix is AccessType revision 2, variant 2, BearerAccess revision 1, then two revision and
  // index pairs: 1, 1 for Refresh and 1, 1 for User.
  const B bearer_bytes = cat({{2, 2, 1, 1, 1, 1, 1}, kJwt});
  EXPECT_EQ(encode_stored_record(bearer).value(), bearer_bytes);
  EXPECT_EQ(decode_stored_record<AccessType>(bearer_bytes).value(), bearer);
  // Only the leading revision changes. Variant 2 exists from revision 2 on, so the same index is
  // out of range under revision 1.
  B bearer_revision1 = bearer_bytes;
  bearer_revision1[0] = 1;
  EXPECT_EQ(read_error<AccessType>(bearer_revision1),
            "A deserialization error occured: Invalid discriminant `2` for enum `AccessType` revision `1`");

  AccessType record;
  record.kind = AccessType::Kind::Record;
  record.record.signin = Value(true);
  record.record.jwt = jwt();
  record.record.bearer = BearerAccess{BearerAccessType::Bearer, BearerAccessSubject::Record, jwt()};
  // AccessType revision 2, variant 0, RecordAccess revision 4, no signup, then signin present with
  // the value true (2, 2, 1). After the JWT block, 1 marks the bearer settings as present,
  // followed by their revision and the pairs 1, 0 and 1, 0 for Bearer and Record.
  const B record_bytes = cat({{2, 0, 4, 0, 1, 2, 2, 1}, kJwt, {1, 1, 1, 0, 1, 0}, kJwt});
  EXPECT_EQ(encode_stored_record(record).value(), record_bytes);
  EXPECT_EQ(decode_stored_record<AccessType>(record_bytes).value(), record);
  for (size_t n = 0; n < record_bytes.size(); ++n)
    EXPECT_EQ(read_error<AccessType>(B(record_bytes.begin(), record_bytes.begin() + n)), kEof) << n;

  // Revisions 1 and 3 of a record method have no refresh settings.
  for (uint8_t revision : {1, 3}) {
    // The input ends right after the JWT block, so reading must not look for the presence byte
    // that revision 4 has there.
    auto back = decode_stored_record<RecordAccess>(cat({{revision, 0, 1, 2, 2, 1}, kJwt}));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_FALSE(back->bearer.has_value());
    EXPECT_TRUE(back->signin->eq(Value(true)));
  }
  // Revision 2 carried an AUTHENTICATE clause, which now lives on the
  // access definition.
  EXPECT_EQ(read_error<RecordAccess>(cat({{2, 0, 0}, kJwt, {1, 2, 2, 1}})),
            "A user generated conversion error occured: The \"AUTHENTICATE\" clause has been moved to \"DEFINE ACCESS\"");
}

TEST(StoredAccessType, Durations) {
  EXPECT_EQ(encode_stored_record(AccessDuration{std::nullopt, std::nullopt, std::nullopt}).value(), (B{1, 0, 0, 0}));
  const AccessDuration d{Duration::from_secs(2), std::nullopt, Duration::from_secs(3)};
  // The absent middle duration is a lone 0, while each present one is 1, its revision, seconds and
  // nanoseconds: 1, 1, 2, 0 for two seconds.
  const B bytes{1, 1, 1, 2, 0, 0, 1, 1, 3, 0};
  EXPECT_EQ(encode_stored_record(d).value(), bytes);
  EXPECT_EQ(decode_stored_record<AccessDuration>(bytes).value(), d);
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<AccessDuration>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

TEST(StoredAccessType, RefusedRecords) {
  // The bytes walk one level deeper per row, and the last one is at fault. In the row ending in
  // 13, the path is AccessType, JwtAccess, verify variant 0, key record, Algorithm revision 1,
  // then index 13, one past the highest.
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{3, 1}, "A deserialization error occured: Invalid revision `3` for type `AccessType`"},
      {{2, 3}, "A deserialization error occured: Invalid discriminant `3` for enum `AccessType` revision `2`"},
      {{2, 1, 2}, "A deserialization error occured: Invalid revision `2` for type `JwtAccess`"},
      {{2, 1, 1, 1, 2}, "A deserialization error occured: Invalid discriminant `2` for enum `JwtAccessVerify` revision `1`"},
      {{2, 1, 1, 1, 0, 1, 1, 13}, "A deserialization error occured: Invalid discriminant `13` for enum `Algorithm` revision `1`"},
      {{2, 1, 1, 1, 1, 1, 1, 'u', 3}, "A deserialization error occured: Invalid option value 3"},
      {{2, 0, 5}, "A deserialization error occured: Invalid revision `5` for type `RecordAccess`"},
      {{2, 2, 1, 1, 2}, "A deserialization error occured: Invalid discriminant `2` for enum `BearerAccessType` revision `1`"},
      {{2, 2, 1, 1, 0, 2, 0}, "A deserialization error occured: Invalid revision `2` for type `BearerAccessSubject`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<AccessType>(c.bytes), c.text);
  EXPECT_EQ(read_error<AccessDuration>({2}), "A deserialization error occured: Invalid revision `2` for type `AccessDuration`");
  EXPECT_EQ(read_error<AccessDuration>({1, 4}), "A deserialization error occured: Invalid option value 4");
}

}  // namespace
}  // namespace qlr::engine::sql
