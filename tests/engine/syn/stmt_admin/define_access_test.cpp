/*
 * Checks how DEFINE ACCESS, DEFINE TOKEN and DEFINE SCOPE texts become a DefineAccessStatement,
 * and how that statement prints. Small wrappers hand a text and a parser function to run; the
 * tests then look at the returned fields, the printed text or the error message. Tokens and scopes
 * land in the same statement type as access methods, so the helper for default JWT settings serves
 * scopes too. Where no key is given a fresh one is made on each parse, so those tests check its
 * shape or compare keys, never a fixed value. Output is covered as canonical text, as a redacted
 * copy and as a debug form.
 */
#include <gtest/gtest.h>

#include "admin_test_util.h"
#include "engine/sql/text/stmt_admin_debug.h"
#include "engine/syn/stmt_admin.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

// The 2 matches the two leading keywords, DEFINE and ACCESS, which lie before the point where
// parse_define_access starts. Bearer access is on unless the caller passes other settings.
ParseResult<sql::DefineAccessStatement> define_access(std::string_view text, ParserSettings s = all_features()) {
  return run(text, parse_define_access, 2, s);
}
ParseResult<sql::DefineAccessStatement> token(std::string_view text) { return run(text, parse_define_token, 2); }
ParseResult<sql::DefineAccessStatement> scope(std::string_view text) { return run(text, parse_define_scope, 2); }

// Starts from the full feature set and turns one flag off, so an error seen with these settings
// comes from the bearer gate and not from some other disabled feature.
ParserSettings no_bearer() {
  ParserSettings s = all_features();
  s.bearer_access_enabled = false;
  return s;
}

// Tests the shape of a generated key, 128 letters or digits, and not its randomness; that two
// parses give different keys is compared separately in the tests. The loop variable is unsigned
// char because std::isalnum is undefined for negative values, which a plain char can hold.
bool is_random_key(const std::string& k) {
  if (k.size() != 128) return false;
  for (unsigned char c : k) {
    if (!std::isalnum(c)) return false;
  }
  return true;
}

// Holds for settings where the text named no key: HS512 both verifies and issues, so the two keys
// must be the same one. The ASSERT lines leave this helper only, not the calling test, but they do
// keep the optional issue from being dereferenced when it is absent.
void expect_default_jwt(const sql::JwtAccess& jwt) {
  ASSERT_EQ(jwt.verify.kind, sql::JwtAccessVerify::Kind::Key);
  EXPECT_EQ(jwt.verify.key.alg, sql::Algorithm::Hs512);
  EXPECT_TRUE(is_random_key(jwt.verify.key.key));
  ASSERT_TRUE(jwt.issue);
  EXPECT_EQ(jwt.issue->alg, sql::Algorithm::Hs512);
  EXPECT_EQ(jwt.issue->key, jwt.verify.key.key);
}

TEST(DefineAccess, DefaultsToARecordMethod) {
  auto r = define_access("DEFINE ACCESS a ON DATABASE");
  ASSERT_TRUE(r) << message_of(r);
  EXPECT_EQ(r->base.kind, sql::Base::Kind::Db);
  ASSERT_EQ(r->kind.kind, sql::AccessType::Kind::Record);
  EXPECT_FALSE(r->kind.record.signup || r->kind.record.signin || r->kind.record.bearer);
  expect_default_jwt(r->kind.record.jwt);
  // 2592000 seconds is 30 days (30 * 86400), which the printed form further down shows as 4w2d.
  // The token default is one hour, and a session has no default.
  EXPECT_EQ(r->duration.grant, sql::Duration::from_secs(2592000));
  EXPECT_EQ(r->duration.token, sql::Duration::from_secs(3600));
  EXPECT_FALSE(r->duration.session);
  EXPECT_FALSE(r->comment || r->authenticate);
  // Without TYPE the default kind stands at any level.
  auto root = define_access("DEFINE ACCESS a ON ROOT");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->kind.kind, sql::AccessType::Kind::Record);
  // Both statements came from the same kind of text, so equal keys here would mean that access
  // methods share a signing secret.
  EXPECT_NE(root->kind.record.jwt.verify.key.key, r->kind.record.jwt.verify.key.key);
}

TEST(DefineAccess, RecordWithJwtAndRefresh) {
  auto a = define_access(
      "DEFINE ACCESS a ON DB TYPE RECORD SIGNIN (1) SIGNUP (2) WITH JWT ALGORITHM HS256 KEY 'k' WITH REFRESH");
  // Swaps SIGNUP with SIGNIN and REFRESH with JWT, and puts a comma between the WITH clauses, to
  // show that neither order nor comma changes the statement.
  auto b = define_access("DEFINE ACCESS a ON DB TYPE RECORD SIGNUP (2) SIGNIN (1) WITH REFRESH, WITH JWT ALGORITHM HS256 KEY 'k'");
  ASSERT_TRUE(a) << message_of(a);
  ASSERT_TRUE(b) << message_of(b);
  EXPECT_TRUE(sql::node_eq(*a, *b));
  const auto& rec = a->kind.record;
  ASSERT_TRUE(rec.bearer);
  EXPECT_EQ(rec.bearer->kind, sql::BearerAccessType::Refresh);
  EXPECT_EQ(rec.bearer->subject, sql::BearerAccessSubject::Record);
  // The refresh bearer carries the same JWT settings as the record itself, so it must hold the key
  // 'k' given in the text and not a generated one.
  EXPECT_EQ(rec.bearer->jwt, rec.jwt);
  EXPECT_EQ(rec.jwt.verify.key.key, "k");
}

TEST(DefineAccess, BearerSubjectsByLevel) {
  // A database accepts RECORD as a bearer subject, while the error table shows a namespace
  // refusing it. With no WITH JWT clause the bearer falls back to the default HS512 settings.
  auto db = define_access("DEFINE ACCESS a ON DATABASE TYPE BEARER FOR RECORD");
  ASSERT_TRUE(db) << message_of(db);
  ASSERT_EQ(db->kind.kind, sql::AccessType::Kind::Bearer);
  EXPECT_EQ(db->kind.bearer.subject, sql::BearerAccessSubject::Record);
  EXPECT_EQ(db->kind.bearer.kind, sql::BearerAccessType::Bearer);
  expect_default_jwt(db->kind.bearer.jwt);

  auto with_jwt = define_access("DEFINE ACCESS a ON NS TYPE BEARER FOR USER WITH JWT URL 'https://x/jwks'");
  ASSERT_TRUE(with_jwt) << message_of(with_jwt);
  EXPECT_EQ(with_jwt->kind.bearer.subject, sql::BearerAccessSubject::User);
  EXPECT_EQ(with_jwt->kind.bearer.jwt.verify.kind, sql::JwtAccessVerify::Kind::Jwks);
}

TEST(DefineAccess, Durations) {
  // NONE clears the 30 day grant default, which is different from leaving GRANT out. TOKEN is not
  // mentioned, so it keeps 3600, and 2h becomes 7200.
  auto a = define_access("DEFINE ACCESS a ON DB DURATION FOR GRANT NONE, FOR SESSION 2h");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->duration.grant);
  EXPECT_EQ(a->duration.token, sql::Duration::from_secs(3600));
  EXPECT_EQ(a->duration.session, sql::Duration::from_secs(7200));
  // The comma between FOR clauses is optional: here 1d gives 86400 and 5m gives 300 without one.
  auto b = define_access("DEFINE ACCESS a ON DB DURATION FOR GRANT 1d FOR TOKEN 5m");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->duration.grant, sql::Duration::from_secs(86400));
  EXPECT_EQ(b->duration.token, sql::Duration::from_secs(300));
  // The later TYPE replaces the earlier one.
  auto c = define_access("DEFINE ACCESS a ON DB TYPE JWT URL 'u' TYPE RECORD");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind.kind, sql::AccessType::Kind::Record);
}

TEST(DefineAccess, TypeWithoutAKindEndsTheStatement) {
  // Drives the parser by hand, because the test needs to look at the token left over after the
  // statement. The two next_token calls consume DEFINE and ACCESS, where parse_define_access
  // begins.
  Parser p("DEFINE ACCESS a ON DB TYPE foo", all_features());
  p.next_token();
  p.next_token();
  auto r = parse_define_access(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind.kind, sql::AccessType::Kind::Record);
  // TYPE has been consumed but foo has not: an unknown kind is no error at this point, it stays
  // for whoever reads on, and the statement keeps its default Record kind.
  EXPECT_TRUE(p.peek_token().is(TokenTag::Identifier));
}

// Pairs an input with the exact text the parsed statement prints.
struct AccessTextCase {
  const char* text;
  const char* canonical;
};

// The canonical form spells out DB and NS and adds the durations that apply. TOKEN is missing for
// an RS256 key without an issuer, since such a method signs nothing, and appears as 1h once there
// is an issuer. GRANT shows up in the row with REFRESH. An issuer's algorithm is left out where it
// is HS512 beside a URL or equals the verifying one, so URL 'u' WITH ISSUER ALGORITHM HS512 KEY
// 's' prints as WITH ISSUER KEY 's'.
const AccessTextCase kAccessDefineTexts[] = {
    {"DEFINE ACCESS a ON NS TYPE JWT ALGORITHM RS256 KEY 'pub'",
     "DEFINE ACCESS a ON NAMESPACE TYPE JWT ALGORITHM RS256 KEY 'pub' DURATION FOR SESSION NONE"},
    {"DEFINE ACCESS IF NOT EXISTS a ON ROOT TYPE JWT ALGORITHM HS512 KEY 'k' COMMENT 'c'",
     "DEFINE ACCESS IF NOT EXISTS a ON ROOT TYPE JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' DURATION FOR "
     "TOKEN 1h, FOR SESSION NONE COMMENT 'c'"},
    {"DEFINE ACCESS OVERWRITE a ON DB TYPE RECORD SIGNUP $x WITH JWT URL 'u' DURATION FOR SESSION 1d",
     "DEFINE ACCESS OVERWRITE a ON DATABASE TYPE RECORD SIGNUP $x WITH JWT URL 'u' DURATION FOR TOKEN 1h, FOR "
     "SESSION 1d"},
    {"DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH WITH JWT ALGORITHM HS256 KEY 'k' AUTHENTICATE $auth",
     "DEFINE ACCESS a ON DATABASE TYPE RECORD WITH REFRESH WITH JWT ALGORITHM HS256 KEY 'k' WITH ISSUER KEY 'k' "
     "AUTHENTICATE $auth DURATION FOR GRANT 4w2d, FOR TOKEN 1h, FOR SESSION NONE"},
    {"DEFINE ACCESS a ON DB TYPE JWT URL 'u' WITH ISSUER ALGORITHM HS512 KEY 's'",
     "DEFINE ACCESS a ON DATABASE TYPE JWT URL 'u' WITH ISSUER KEY 's' DURATION FOR TOKEN 1h, FOR SESSION NONE"},
};

// Prints the parsed text, parses that again and compares the nodes, so a printer that drops or
// changes a clause fails even if its text looks plausible. The rows each give a key or a URL; a
// row relying on a generated key could not come back equal, as the second parse would make
// another.
TEST(DefineAccess, TextsAndRoundTrip) {
  for (const auto& c : kAccessDefineTexts) {
    SCOPED_TRACE(c.text);
    auto first = define_access(c.text);
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_EQ(text_of(*first), c.canonical);
    auto second = define_access(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    EXPECT_TRUE(sql::node_eq(*first, *second)) << text_of(*second);
  }
}

// The generated key is not part of the printed text, so this statement gets no round trip: parsing
// the text again would create a different key.
TEST(DefineAccess, BearerTextLeavesItsKeyOut) {
  auto r = define_access("DEFINE ACCESS a ON DB TYPE BEARER FOR RECORD DURATION FOR GRANT 1w");
  ASSERT_TRUE(r);
  EXPECT_EQ(text_of(*r),
            "DEFINE ACCESS a ON DATABASE TYPE BEARER FOR RECORD DURATION FOR GRANT 1w, FOR TOKEN 1h, FOR SESSION NONE");
}

TEST(DefineAccess, RedactedCopyHidesSharedSecrets) {
  // With a symmetric algorithm the verifying key can also sign, so both places must be masked, the
  // issuer that was derived from it included.
  auto hs = define_access("DEFINE ACCESS a ON DB TYPE JWT ALGORITHM HS512 KEY 'secret'");
  ASSERT_TRUE(hs);
  std::string shown = text_of(hs->redacted());
  EXPECT_EQ(shown.find("secret"), std::string::npos);
  EXPECT_NE(shown.find("KEY '[REDACTED]' WITH ISSUER KEY '[REDACTED]'"), std::string::npos);

  // With RS256 the verifying key is public and stays readable; just the issuer's key is hidden.
  auto rs = define_access("DEFINE ACCESS a ON DB TYPE JWT ALGORITHM RS256 KEY 'public' WITH ISSUER KEY 'private'");
  ASSERT_TRUE(rs);
  shown = text_of(rs->redacted());
  EXPECT_NE(shown.find("KEY 'public'"), std::string::npos);
  EXPECT_EQ(shown.find("private"), std::string::npos);

  // A generated key is as secret as a written one, so the redacted text is searched for the actual
  // key taken from the unredacted statement.
  auto rec = define_access("DEFINE ACCESS a ON DB");
  ASSERT_TRUE(rec);
  EXPECT_EQ(text_of(rec->redacted()).find(rec->kind.record.jwt.verify.key.key), std::string::npos);
}

struct AccessErrorCase {
  const char* text;
  const char* message;
  // True by default so that rows can leave it out; false makes the test parse with no_bearer().
  bool bearer = true;
};

// A keyword is reported by its full name, so DB shows up as DATABASE, while strings and
// identifiers are reported by their class. The level decides what is accepted: RECORD as a type is
// refused on ROOT and NS, and the expected subject is USER there but either USER or RECORD on a
// database. Missing text gives the end of file wording with the same expectation, as in BEARER FOR
// on DB and on ROOT.
const AccessErrorCase kAccessErrors[] = {
    {"DEFINE ACCESS a ON ROOT TYPE RECORD", "Unexpected token `RECORD`, expected a valid access type at this level"},
    {"DEFINE ACCESS a ON NS TYPE RECORD", "Unexpected token `RECORD`, expected a valid access type at this level"},
    {"DEFINE ACCESS a ON DB TYPE BEARER FOR USER",
     "Unexpected token `BEARER`, expected the experimental bearer access feature to be enabled", false},
    {"DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH",
     "Unexpected token `RECORD`, expected the experimental bearer access feature to be enabled", false},
    {"DEFINE ACCESS a ON NS TYPE BEARER FOR RECORD", "Unexpected token `RECORD`, expected USER"},
    {"DEFINE ACCESS a ON DB TYPE BEARER FOR TABLE", "Unexpected token `TABLE`, expected either USER or RECORD"},
    {"DEFINE ACCESS a ON DB TYPE BEARER FOR", "Unexpected end of file, expected either USER or RECORD"},
    {"DEFINE ACCESS a ON ROOT TYPE BEARER FOR", "Unexpected end of file, expected USER"},
    {"DEFINE ACCESS a ON DB TYPE BEARER USER", "Unexpected token `USER`, expected FOR"},
    {"DEFINE ACCESS a ON DB TYPE BEARER FOR USER WITH URL 'u'", "Unexpected token `URL`, expected JWT"},
    {"DEFINE ACCESS a ON DB DURATION FOR TOKEN NONE", "Unexpected token `NONE`, expected a token duration"},
    {"DEFINE ACCESS a ON DB DURATION FOR GRANT 'x'", "Unexpected token `a strand`, expected a duration"},
    {"DEFINE ACCESS a DB", "Unexpected token `DATABASE`, expected ON"},
    {"DEFINE ACCESS a ON SCOPE s", "Unexpected token `SCOPE`, expected a scope is not allowed here"},
    {"DEFINE ACCESS IF a ON DB", "Unexpected token `an identifier`, expected NOT"},
};

TEST(DefineAccess, Errors) {
  for (const auto& c : kAccessErrors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of(define_access(c.text, c.bearer ? all_features() : no_bearer())), c.message);
  }
}

// REFRESH is what needs the bearer feature, yet the error must point at the RECORD keyword that
// opened the kind.
TEST(DefineAccess, RefreshGateNamesTheRecordKeyword) {
  auto r = define_access("DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH", no_bearer());
  ASSERT_FALSE(r);
  auto spans = r.error().label_spans();
  ASSERT_FALSE(spans.empty());
  // Counting from zero, "DEFINE ACCESS a ON DB TYPE " takes 27 characters, so RECORD starts at
  // offset 27 and is 6 long.
  EXPECT_EQ(spans.front().offset, 27u);
  EXPECT_EQ(spans.front().len, 6u);
}

// ---- JWT settings

ParseResult<sql::JwtAccess> jwt(std::string_view text) { return run(text, parse_jwt, 0); }

TEST(JwtAccess, Combinations) {
  struct Case {
    const char* text;
    sql::JwtAccessVerify::Kind verify;
    // Empty means the settings must have no issuer at all; issue_key is then not looked at.
    std::optional<sql::Algorithm> issue_alg;
    const char* issue_key;  // nullptr: random
  };
  // A symmetric key also becomes the issuer's key, while an RS256 key or a URL gives no issuer
  // unless WITH ISSUER asks for one. That issuer takes the verifying algorithm, or HS512 beside a
  // URL. With no KEY it gets a generated one, and of two KEY clauses the later wins, so 's1' then
  // 's2' leaves "s2". Algorithm names are read without regard to case, as rs256 shows.
  const Case cases[] = {
      {"ALGORITHM HS256 KEY 'k'", sql::JwtAccessVerify::Kind::Key, sql::Algorithm::Hs256, "k"},
      {"ALGORITHM RS256 KEY 'p'", sql::JwtAccessVerify::Kind::Key, std::nullopt, ""},
      {"ALGORITHM RS256 KEY 'p' WITH ISSUER KEY 's'", sql::JwtAccessVerify::Kind::Key, sql::Algorithm::Rs256, "s"},
      {"URL 'u'", sql::JwtAccessVerify::Kind::Jwks, std::nullopt, ""},
      {"URL 'u' WITH ISSUER ALGORITHM ES256 KEY 's'", sql::JwtAccessVerify::Kind::Jwks, sql::Algorithm::Es256, "s"},
      {"URL 'u' WITH ISSUER KEY 's'", sql::JwtAccessVerify::Kind::Jwks, sql::Algorithm::Hs512, "s"},
      {"URL 'u' WITH ISSUER KEY 's1' KEY 's2'", sql::JwtAccessVerify::Kind::Jwks, sql::Algorithm::Hs512, "s2"},
      {"ALGORITHM RS256 KEY 'p' WITH ISSUER", sql::JwtAccessVerify::Kind::Key, sql::Algorithm::Rs256, nullptr},
      {"ALGORITHM rs256 KEY 'p' WITH ISSUER ALGORITHM RS256", sql::JwtAccessVerify::Kind::Key, sql::Algorithm::Rs256,
       nullptr},
      {"ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k'", sql::JwtAccessVerify::Kind::Key, sql::Algorithm::Hs512, "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = jwt(c.text);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(r->verify.kind, c.verify);
    // Has to stop the test on a mismatch: the lines below dereference both optionals after testing
    // just the parsed one.
    ASSERT_EQ(r->issue.has_value(), c.issue_alg.has_value());
    if (!r->issue) continue;
    EXPECT_EQ(r->issue->alg, *c.issue_alg);
    if (c.issue_key) {
      EXPECT_EQ(r->issue->key, c.issue_key);
    } else {
      EXPECT_TRUE(is_random_key(r->issue->key));
    }
  }
}

TEST(JwtAccess, Errors) {
  // An issuer may repeat what the verifying side fixed but not contradict it. HS512 with 'k' then
  // 'k2' fails because a symmetric method has one key, whereas repeating 'k' is accepted in
  // Combinations. In the same way PS256 cannot issue for an RS256 verifier.
  const std::pair<const char*, const char*> cases[] = {
      {"ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k2'", "Unexpected token `KEY`, expected a symmetric key or no key"},
      {"ALGORITHM RS256 KEY 'p' WITH ISSUER ALGORITHM PS256",
       "Unexpected token `PS256`, expected a compatible algorithm or no algorithm"},
      {"ALGORITHM RS256 'p'", "Unexpected token `a strand`, expected a key"},
      {"KEY 'k'", "Unexpected token `KEY`, expected `ALGORITHM`, or `URL`"},
      {"", "Unexpected end of file, expected `ALGORITHM`, or `URL`"},
      {"ALGORITHM KEY 'k'", "Unexpected token `KEY`, expected a valid algorithm"},
      {"ALGORITHM", "Unexpected end of file, expected a valid algorithm"},
      {"URL 'u' WITH ALGORITHM HS512", "Unexpected token `ALGORITHM`, expected ISSUER"},
      {"URL 'u' WITH", "Unexpected end of file, expected ISSUER"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_of(jwt(text)), message);
  }
}

// ---- DEFINE TOKEN and DEFINE SCOPE, the older forms of access methods

TEST(DefineToken, BecomesAJwtOrRecordMethod) {
  auto db = token("DEFINE TOKEN t ON DATABASE TYPE HS256 VALUE 'k'");
  ASSERT_TRUE(db) << message_of(db);
  EXPECT_EQ(db->name, "t");
  EXPECT_EQ(db->base.kind, sql::Base::Kind::Db);
  ASSERT_EQ(db->kind.kind, sql::AccessType::Kind::Jwt);
  EXPECT_EQ(db->kind.jwt.verify.key, (sql::JwtAccessVerifyKey{sql::Algorithm::Hs256, "k"}));
  // Differs from DEFINE ACCESS, where an HS256 key also yields an issuer: a token definition only
  // verifies.
  EXPECT_FALSE(db->kind.jwt.issue);
  EXPECT_EQ(db->duration, sql::AccessDuration{});

  // A scope token turns into a record method on the database. The scope name sc does not end up in
  // base, whose second member stays empty.
  auto sc = token("DEFINE TOKEN t ON SCOPE sc TYPE RS256 VALUE 'k'");
  ASSERT_TRUE(sc) << message_of(sc);
  EXPECT_EQ(sc->base, (sql::Base{sql::Base::Kind::Db, {}}));
  ASSERT_EQ(sc->kind.kind, sql::AccessType::Kind::Record);
  EXPECT_FALSE(sc->kind.record.signup || sc->kind.record.signin || sc->kind.record.bearer);
  EXPECT_EQ(sc->kind.record.jwt.verify.key, (sql::JwtAccessVerifyKey{sql::Algorithm::Rs256, "k"}));
  EXPECT_FALSE(sc->kind.record.jwt.issue);

  // TYPE may be repeated and the later clause replaces the earlier, so the URL ending in k2
  // remains.
  auto jwks = token("DEFINE TOKEN t ON NAMESPACE TYPE JWKS VALUE 'https://k' TYPE JWKS VALUE 'https://k2'");
  ASSERT_TRUE(jwks);
  EXPECT_EQ(jwks->kind.jwt.verify.kind, sql::JwtAccessVerify::Kind::Jwks);
  EXPECT_EQ(jwks->kind.jwt.verify.jwks.url, "https://k2");

  // Without TYPE the token gets HS512 with a generated key, so even this short statement has
  // complete verify settings.
  auto plain = token("DEFINE TOKEN OVERWRITE t ON ROOT COMMENT 'c'");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->overwrite);
  EXPECT_EQ(plain->kind.jwt.verify.key.alg, sql::Algorithm::Hs512);
  EXPECT_TRUE(is_random_key(plain->kind.jwt.verify.key.key));
}

TEST(DefineToken, Errors) {
  // The messages are compared whole, so rewording one in the parser needs the same change here. A
  // missing kind and a wrong one share their expectation and differ in what was found.
  const std::pair<const char*, const char*> cases[] = {
      {"DEFINE TOKEN t ON DB TYPE HS512 'k'", "Unexpected token `a strand`, expected VALUE"},
      {"DEFINE TOKEN t ON DB TYPE VALUE 'k'", "Unexpected token `VALUE`, expected a token algorithm or 'JWKS'"},
      {"DEFINE TOKEN t ON DB TYPE", "Unexpected end of file, expected a token algorithm or 'JWKS'"},
      {"DEFINE TOKEN t DB", "Unexpected token `DATABASE`, expected ON"},
      {"DEFINE TOKEN t ON TABLE",
       "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE', 'ROOT' or 'SCOPE'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_of(token(text)), message);
  }
}

TEST(DefineScope, BecomesARecordMethod) {
  // A scope text has no ON clause; the base is the database regardless.
  auto s = scope("DEFINE SCOPE s");
  ASSERT_TRUE(s) << message_of(s);
  EXPECT_EQ(s->base.kind, sql::Base::Kind::Db);
  ASSERT_EQ(s->kind.kind, sql::AccessType::Kind::Record);
  EXPECT_FALSE(s->kind.record.signup || s->kind.record.signin);
  expect_default_jwt(s->kind.record.jwt);
  EXPECT_EQ(s->duration, sql::AccessDuration{});

  auto full = scope("DEFINE SCOPE IF NOT EXISTS s SESSION 1h SIGNIN $in SESSION 24h SIGNUP $up COMMENT 'c'");
  ASSERT_TRUE(full) << message_of(full);
  EXPECT_TRUE(full->if_not_exists);
  // SESSION is given twice, and the later 24h (86400 seconds) replaces 1h. The clauses may also
  // stand between SIGNIN and SIGNUP.
  EXPECT_EQ(full->duration.session, sql::Duration::from_secs(86400));
  ASSERT_TRUE(full->kind.record.signin && full->kind.record.signup);
  EXPECT_EQ(full->kind.record.signin->to_sql(), "$in");
  EXPECT_EQ(full->kind.record.signup->to_sql(), "$up");
  EXPECT_EQ(full->comment, std::optional<std::string>("c"));

  auto again = scope("DEFINE SCOPE s");
  ASSERT_TRUE(again);
  // The same text parsed twice must not give two scopes a common signing key.
  EXPECT_NE(again->kind.record.jwt.verify.key.key, s->kind.record.jwt.verify.key.key);
  EXPECT_EQ(message_of(scope("DEFINE SCOPE s SESSION 'x'")), "Unexpected token `a strand`, expected a duration");
}

}  // namespace
}  // namespace qlr::engine::syn

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

TEST(AdminDebugForm, HidesEverySecret) {
  auto u = run(std::string_view("DEFINE USER u ON ROOT PASSHASH 'hash-text' COMMENT 'note'"), parse_define_user, 2);
  ASSERT_TRUE(u);
  std::string shown = sql::debug_form(*u);
  EXPECT_EQ(shown.find("hash-text"), std::string::npos);
  // The code is not in the input, so it is read from the parsed statement and looked for in the
  // debug text.
  EXPECT_EQ(shown.find(u->code), std::string::npos);
  // The searches above would also pass if the fields were dropped altogether; this one demands
  // that they are present and masked. The comment is no secret and must stay readable.
  EXPECT_NE(shown.find("hash: [REDACTED], code: [REDACTED]"), std::string::npos);
  EXPECT_NE(shown.find("note"), std::string::npos);

  auto a = run(std::string_view("DEFINE ACCESS a ON DB TYPE RECORD WITH REFRESH WITH JWT ALGORITHM RS256 KEY "
                                "'pub-key' WITH ISSUER KEY 'priv-key'"),
               parse_define_access, 2);
  ASSERT_TRUE(a) << message_of(a);
  shown = sql::debug_form(*a);
  EXPECT_EQ(shown.find("priv-key"), std::string::npos);
  // Stricter than redacted(), which keeps an RS256 public key: the debug form hides the verifying
  // key as well. Plain structure such as Refresh is still shown.
  EXPECT_EQ(shown.find("pub-key"), std::string::npos);
  EXPECT_NE(shown.find("Refresh"), std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::syn
