// Sign-in, sign-up and token verification against a real datastore: each
// access kind, wrong passwords, forged, expired and wrongly signed tokens,
// and sessions that change only when the whole sign-in succeeds.
#include "engine/iam/signin/signin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/iam/claims.h"
#include "engine/iam/jwt.h"
#include "engine/iam/token.h"
#include "engine/kvs/datastore.h"
#include "support/trace_capture.h"

namespace qlr::engine::iam::signin {
namespace {

namespace fs = std::filesystem;
using sql::Value;

// Each test drives signin, signup or verify_token on a dbs::Session and then reads that session's
// fields to see what the call wrote or left alone. The fixture opens a fresh datastore in ds_ and
// seeds one user at root, namespace and database level, plus a record access acc and a JWT access
// jw, all under app/main. Tests that need more definitions add them through run, which executes as
// owner and fails the test on a statement error. Tokens come either from a real sign-in or from
// hs, which signs chosen claims directly. BearerSignin extends the same setup with bearer and
// refresh access.
class Signin : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("QLR_TEST_TMP");
    // The directory carries the test's name, for example /tmp/signin-SystemUsersAtEachLevel, so
    // tests of this fixture do not share a store.
    fs::path dir = fs::path(base ? base : "/tmp") /
                   ("signin-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A directory left by an earlier run would bring its users and access methods along, and the
    // DEFINE statements below would meet them again.
    fs::remove_all(dir);
    fs::create_directories(dir.parent_path());
    auto ds = kvs::KvDatastore::open("veldrinkv://" + dir.string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
    // USE carries over to the statements after it within this one call, which is what places ns_u
    // in app and db_u, acc and jw in app/main.
    run("DEFINE USER root_u ON ROOT PASSWORD 'rootpass' ROLES OWNER;"
        "DEFINE NAMESPACE app; USE NS app; DEFINE USER ns_u ON NAMESPACE PASSWORD 'nspass' ROLES EDITOR;"
        "DEFINE DATABASE main; USE NS app DB main; DEFINE USER db_u ON DATABASE PASSWORD 'dbpass' ROLES VIEWER;"
        "DEFINE ACCESS acc ON DATABASE TYPE RECORD "
        "SIGNUP (CREATE user SET email = $email, pass = crypto::argon2::generate($pass)) "
        "SIGNIN (SELECT * FROM user WHERE email = $email AND crypto::argon2::compare(pass, $pass)) "
        "DURATION FOR SESSION 1h;"
        "DEFINE ACCESS jw ON DATABASE TYPE JWT ALGORITHM HS256 KEY 'jwtsecret';");
  }
  // Each call starts from a new owner session with nothing selected, so text that touches app/main
  // must begin with its own USE. Failure has two layers: the outer result covers the text as a
  // whole, the inner one each statement. A failed ASSERT here returns from run only; the calling
  // test is marked failed but carries on.
  void run(const std::string& text) {
    auto rs = exe::execute(*ds_, text, dbs::Session::owner(), std::nullopt);
    ASSERT_TRUE(rs) << rs.error().message();
    for (auto& r : *rs) ASSERT_TRUE(r.result) << text << ": " << r.result.error().message();
  }
  // Values become strands, and they are read as C strings, so a std::string argument is passed
  // with c_str() and must outlive the call.
  static sql::Object vars(std::initializer_list<std::pair<const char*, const char*>> kv) {
    sql::Object o;
    for (auto& [k, v] : kv) o.insert(k, Value::strand(v));
    return o;
  }
  // Optional because the store is opened in SetUp, not in the constructor, and because some tests
  // move it out and emplace a reconfigured one.
  std::optional<kvs::KvDatastore> ds_;
};

TEST_F(Signin, SystemUsersAtEachLevel) {
  struct Case {
    sql::Object vars;
    // Read on success only; the error rows carry Kind::No as a filler.
    sql::Level::Kind level;
    std::optional<ErrorCode> error;
  };
  // Both spellings NS and ns are accepted. An unknown user and a wrong password share InvalidAuth,
  // so the answer does not tell them apart. A DB without its NS is no target at all, while a full
  // target without a password is reported as the missing credential. jw exists but its JWT kind
  // offers no sign-in, which is a different error from an access name that is not defined.
  Case cases[] = {
      {vars({{"user", "root_u"}, {"pass", "rootpass"}}), sql::Level::Kind::Root, std::nullopt},
      {vars({{"NS", "app"}, {"user", "ns_u"}, {"pass", "nspass"}}), sql::Level::Kind::Namespace, std::nullopt},
      {vars({{"ns", "app"}, {"db", "main"}, {"user", "db_u"}, {"pass", "dbpass"}}), sql::Level::Kind::Database,
       std::nullopt},
      {vars({{"user", "root_u"}, {"pass", "wrong"}}), sql::Level::Kind::No, ErrorCode::InvalidAuth},
      {vars({{"user", "nobody"}, {"pass", "rootpass"}}), sql::Level::Kind::No, ErrorCode::InvalidAuth},
      {vars({{"NS", "app"}, {"user", "db_u"}}), sql::Level::Kind::No, ErrorCode::MissingUserOrPass},
      {vars({{"DB", "main"}, {"user", "db_u"}, {"pass", "dbpass"}}), sql::Level::Kind::No, ErrorCode::NoSigninTarget},
      {vars({{"NS", "app"}, {"DB", "main"}, {"AC", "jw"}}), sql::Level::Kind::No, ErrorCode::AccessMethodMismatch},
      {vars({{"NS", "app"}, {"DB", "main"}, {"AC", "none"}}), sql::Level::Kind::No, ErrorCode::AccessNotFound},
  };
  for (auto& c : cases) {
    dbs::Session s;
    // Seeded so that both outcomes show: a success has to clear it, a failure has to keep it.
    s.ac = "earlier";
    auto r = signin(*ds_, s, c.vars);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code(), *c.error) << r.error().message();
      EXPECT_TRUE(s.au->is_anon());
      EXPECT_EQ(s.ac, "earlier");  // untouched on failure
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(s.au->level().kind(), c.level);
    EXPECT_FALSE(s.ac);  // the earlier access method went with the earlier identity
    ASSERT_TRUE(s.tk);
    EXPECT_EQ(s.tk->as_object().get("iss")->as_text(), "VeldrinDB");
    // The token it answers signs the session in again.
    dbs::Session again;
    // A second, empty session proves that the token alone carries the identity: level and roles
    // must come out equal to those of the password sign-in.
    ASSERT_TRUE(verify_token(*ds_, again, r->token)) << r->token;
    EXPECT_EQ(again.au->level(), s.au->level());
    EXPECT_EQ(again.au->roles(), s.au->roles());
  }
}

TEST_F(Signin, RecordAccessSignupAndSignin) {
  dbs::Session s;
  // The variables beyond NS, DB and AC reach the SIGNUP query as $email and $pass, which creates
  // the user record that s.rd then points to.
  auto up = signup(*ds_, s, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "acc"}, {"email", "a@b"}, {"pass", "pw"}}));
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(s.au->level().kind(), sql::Level::Kind::Record);
  EXPECT_EQ(s.ac, "acc");
  ASSERT_TRUE(s.rd);
  EXPECT_TRUE(s.rd->is_thing());

  dbs::Session in;
  auto ok = signin(*ds_, in, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "acc"}, {"email", "a@b"}, {"pass", "pw"}}));
  ASSERT_TRUE(ok) << ok.error().message();
  // Sign-in must find the very record that sign-up created, not just some record with the same
  // email.
  EXPECT_TRUE(in.rd->eq(*s.rd));
  // The expiry comes from the access method's DURATION FOR SESSION 1h.
  EXPECT_TRUE(in.exp);

  dbs::Session bad;
  auto wrong = signin(*ds_, bad, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "acc"}, {"email", "a@b"}, {"pass", "x"}}));
  ASSERT_FALSE(wrong);
  // The password is compared inside the SIGNIN query's WHERE, so a wrong one yields no row. That
  // is why the code is NoRecordFound and not InvalidAuth as for system users.
  EXPECT_EQ(wrong.error().code(), ErrorCode::NoRecordFound);
  EXPECT_TRUE(bad.au->is_anon());

  dbs::Session none;
  // Without AC there is no access method whose SIGNUP could run, and the answer is the general
  // sign-up message.
  auto missing = signup(*ds_, none, vars({{"NS", "app"}, {"DB", "main"}}));
  EXPECT_EQ(missing.error().message(), "There was a problem with signing up");
  EXPECT_TRUE(none.au->is_anon());
  // jw is found but has no SIGNUP clause, hence the more specific message. The session can be
  // reused because the refusal before it left it anonymous.
  auto jwt_kind = signup(*ds_, none, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "jw"}}));
  EXPECT_EQ(jwt_kind.error().message(), "The access method cannot be used in the requested operation");
}

// Signs whatever claims it is given without judging them, so expired or incomplete tokens can be
// made. The default algorithm is the one jw is defined with; passing another gives a token that
// has the right secret but the wrong header.
std::string hs(std::string_view secret, const Claims& c, jwt::Algorithm alg = jwt::Algorithm::HS256) {
  return jwt::encode({alg, "JWT"}, c.to_json(), jwt::EncodingKey::from_secret(secret)).value();
}

TEST_F(Signin, TokenVerificationRefusals) {
  // Read once, so the offsets below are all relative to the same second.
  const int64_t now = now_secs();
  Claims good;
  good.ns = "app";
  good.db = "main";
  good.ac = "jw";
  good.exp = now + 60;
  // The mixed case is deliberate input: these must come out as Editor and Owner, in this order.
  good.roles = std::vector<std::string>{"editor", "OWNER"};
  Claims expired = good;
  // One second past is enough to be refused here, whereas check_token_signature still accepts a
  // token 30 seconds past. Paired with the wrong key in the table, it also shows that expiry is
  // judged before the signature.
  expired.exp = now - 1;
  Claims future = good;
  // Both time claims are bad, nbf by 10 seconds ahead and exp by 5 seconds past. The general
  // message instead of the expiry one shows that nbf is looked at first.
  future.nbf = now + 10;
  future.exp = now - 5;
  Claims no_exp = good;
  no_exp.exp.reset();
  Claims bad_role = good;
  // The signature and times are good, so verification gets as far as reading the roles, and the
  // error names the one it does not know.
  bad_role.roles = std::vector<std::string>{"admin"};
  Claims no_case = good;
  // What remains names a database but neither an access method nor a user ID, so there is no key
  // to verify it with.
  no_case.ac.reset();

  struct Case {
    const char* what;
    std::string token;
    std::optional<std::string> error;
  };
  Case cases[] = {
      {"signed with the method's key", hs("jwtsecret", good), std::nullopt},
      {"wrongly signed", hs("other", good), "There was a problem with authentication"},
      {"expired, even with a wrong key", hs("other", expired), "The token has expired"},
      {"not yet valid comes first", hs("jwtsecret", future), "There was a problem with authentication"},
      {"no exp", hs("jwtsecret", no_exp), "There was a problem with authentication"},
      {"another algorithm", hs("jwtsecret", good, jwt::Algorithm::HS512), "There was a problem with authentication"},
      {"a role that is none", hs("jwtsecret", bad_role), "IAM error: Invalid role 'admin'"},
      {"NS and DB alone", hs("jwtsecret", no_case), "There was a problem with authentication"},
      {"forged payload", [&] {
         // Swaps the middle part and keeps header and signature. With h.p.s the dots are at 1 and
         // 3, so the pieces are "h.", the new payload and ".s"; the old signature no longer covers
         // the claims.
         std::string t = hs("jwtsecret", good);
         Claims owner = good;
         owner.roles = std::vector<std::string>{"owner"};
         size_t a = t.find('.'), b = t.rfind('.');
         return t.substr(0, a + 1) + jwt::base64url_encode(owner.to_json()) + t.substr(b);
       }(),
       "There was a problem with authentication"},
      {"garbage", "x.y.z", "There was a problem with authentication"},
  };
  for (auto& c : cases) {
    dbs::Session s;
    // A recognisable selection: a good token replaces it with app, a refused one must leave it.
    s.ns = "kept";
    auto r = verify_token(*ds_, s, c.token);
    if (!c.error) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(s.au->roles(), (std::vector<sql::Role>{sql::Role::Editor, sql::Role::Owner}));
      EXPECT_EQ(s.ns, "app");
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), *c.error) << c.what;
    EXPECT_TRUE(s.au->is_anon()) << c.what;
    EXPECT_EQ(s.ns, "kept") << c.what;
    EXPECT_FALSE(s.tk) << c.what;
  }
}

TEST(SessionHelpers, ClearAndCheck) {
  dbs::Session s;
  s.ns = "n";
  s.db = "d";
  s.ac = "a";
  s.rd = Value(1);
  s.tk = Value(2);
  s.au = std::make_shared<const Auth>(Auth::for_system(sql::Role::Owner));
  // Drops identity, access method, record and token but keeps the selected namespace and database,
  // as the pair read back below shows.
  clear_session(s);
  EXPECT_TRUE(s.au->is_anon());
  EXPECT_FALSE(s.ac || s.rd || s.tk);
  EXPECT_EQ(check_ns_db(s).value(), std::make_pair(std::string("n"), std::string("d")));
  s.db.reset();
  EXPECT_EQ(check_ns_db(s).error().message(), "Specify a database to use");
  // With both now absent the namespace error wins, so a caller is told to fix the outer selection
  // first.
  s.ns.reset();
  EXPECT_EQ(check_ns_db(s).error().message(), "Specify a namespace to use");
}

}  // namespace
}  // namespace qlr::engine::iam::signin

namespace qlr::engine::iam::signin {
namespace {

// A sign-up or sign-in whose token or expiry cannot be made fails as a
// whole: the session keeps its earlier identity, token and selection.
TEST_F(Signin, FailedTokenOrExpiryLeavesTheSessionAsItWas) {
  // Both definitions are accepted as written and fail only in use. The session length of longs is
  // about 6.05e15 seconds, a valid duration that cannot be turned into a point in time. The key
  // text of badkey is not parsed until a token has to be signed with it.
  run("USE NS app DB main;"
      "DEFINE ACCESS longs ON DATABASE TYPE RECORD "
      "SIGNUP (CREATE user SET email = $email) SIGNIN (SELECT * FROM user WHERE email = $email) "
      "DURATION FOR SESSION 9999999999w;"
      "DEFINE ACCESS badkey ON DATABASE TYPE RECORD "
      "SIGNUP (CREATE user SET email = $email) SIGNIN (SELECT * FROM user WHERE email = $email) "
      "WITH JWT ALGORITHM RS256 KEY 'not a pem key' WITH ISSUER KEY 'not a pem key';");
  struct Case {
    const char* ac;
    bool up;
    ErrorCode code;
  };
  for (auto c : {Case{"longs", true, ErrorCode::AccessInvalidExpiration},
                 Case{"longs", false, ErrorCode::AccessInvalidExpiration},
                 Case{"badkey", true, ErrorCode::InvalidAuth}}) {
    // Every field the sign-in could touch gets a value of its own first, except rd, which starts
    // empty and has to stay so.
    dbs::Session s;
    s.ns = "other";
    s.ac = "earlier";
    s.tk = Value(1);
    s.au = std::make_shared<const Auth>(Auth::for_system(sql::Role::Viewer));
    auto before = s.au;
    auto v = vars({{"NS", "app"}, {"DB", "main"}, {"AC", c.ac}, {"email", "x@y"}});
    auto r = c.up ? signup(*ds_, s, v) : signin(*ds_, s, v);
    ASSERT_FALSE(r) << c.ac;
    EXPECT_EQ(r.error().code(), c.code) << c.ac << ": " << r.error().message();
    // Compares the shared pointers, not their contents: the session must still hold the same Auth
    // object, not an equal copy.
    EXPECT_EQ(s.au, before) << c.ac;
    EXPECT_EQ(s.ns, "other") << c.ac;
    EXPECT_EQ(s.ac, "earlier") << c.ac;
    EXPECT_TRUE(s.tk && s.tk->eq(Value(1))) << c.ac;
    EXPECT_FALSE(s.rd) << c.ac;
  }
}

// Which case a token chose and how it ended, and never the token or a key.
TEST_F(Signin, TokenVerificationTracesItsCase) {
  // rauth has no SIGNIN, and its token below carries no ID. The record therefore comes from
  // AUTHENTICATE, which returns user:1, created here first.
  run("USE NS app DB main; CREATE user:1;"
      "DEFINE ACCESS rauth ON DATABASE TYPE RECORD WITH JWT ALGORITHM HS256 KEY 'recsecret' "
      "AUTHENTICATE { RETURN user:1 };");
  dbs::Session root;
  // Done before the capture starts, so that only verification takes place while lines are
  // recorded.
  auto signed_in = signin(*ds_, root, vars({{"user", "root_u"}, {"pass", "rootpass"}}));
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  Claims jw;
  jw.ns = "app";
  jw.db = "main";
  jw.ac = "jw";
  jw.exp = now_secs() + 60;
  Claims rec = jw;
  rec.ac = "rauth";
  const std::string tokens[] = {signed_in->token, hs("jwtsecret", jw), hs("recsecret", rec)};
  std::vector<std::string> lines;
  {
    // The capture lives in its own block and its lines are copied out before it ends.
    qlr::test::TraceCapture cap("veldrindb_core::iam::verify=trace");
    for (const auto& t : tokens) {
      dbs::Session s;
      ASSERT_TRUE(verify_token(*ds_, s, t)) << t;
    }
    lines = cap.lines();
  }
  std::vector<std::string> seen;
  for (const auto& l : lines) {
    // Looks for the part after the last dot, the signature, of all three tokens in each line, so
    // one token's trace cannot leak another's either.
    for (const auto& t : tokens) EXPECT_EQ(l.find(t.substr(t.rfind('.') + 1)), std::string::npos) << l;
    // Both keys, jwtsecret and recsecret, contain this word, so one search covers them.
    EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    const auto at = l.find("veldrindb_core::iam::verify: ");
    // Steps back six characters to keep the level, since "TRACE " and "DEBUG " are both that long,
    // and drops whatever stands before it.
    if (at != std::string::npos) seen.push_back(l.substr(at - 6));
  }
  const std::vector<std::string> want = {
      "TRACE veldrindb_core::iam::verify: Attempting token authentication",
      "TRACE veldrindb_core::iam::verify: Authenticating to root level with user `root_u`",
      "DEBUG veldrindb_core::iam::verify: Authenticated to root level with user `root_u` using token",
      "TRACE veldrindb_core::iam::verify: Attempting token authentication",
      "TRACE veldrindb_core::iam::verify: Authenticating to database `main` with access method `jw`",
      "DEBUG veldrindb_core::iam::verify: Authenticated to database `main` with access method `jw`",
      "TRACE veldrindb_core::iam::verify: Attempting token authentication",
      "TRACE veldrindb_core::iam::verify: Authenticating to database `main` with access method `rauth`",
      "TRACE veldrindb_core::iam::verify: Access method `rauth` is record access with AUTHENTICATE clause",
      "DEBUG veldrindb_core::iam::verify: Authenticated with record access method `rauth`",
  };
  // Equality of the whole list also catches extra, missing or reordered lines.
  EXPECT_EQ(seen, want);
}

TEST_F(Signin, AuthenticateClauseReplacesTheRecord) {
  // Both methods find user:1 through SIGNIN; they differ only in what AUTHENTICATE does next, swap
  // answering another record and deny throwing.
  run("USE NS app DB main; CREATE other:1; CREATE user:1 SET email = 'a';"
      "DEFINE ACCESS swap ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM user WHERE email = $email) "
      "AUTHENTICATE { RETURN other:1 };"
      "DEFINE ACCESS deny ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM user WHERE email = $email) "
      "AUTHENTICATE { THROW 'no entry' };");
  dbs::Session s;
  auto r = signin(*ds_, s, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "swap"}, {"email", "a"}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(s.rd->to_sql(), "other:1");
  EXPECT_EQ(s.tk->as_object().get("ID")->as_text(), "user:1");  // the claim keeps the SIGNIN record
  dbs::Session d;
  auto thrown = signin(*ds_, d, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "deny"}, {"email", "a"}}));
  ASSERT_FALSE(thrown);
  // The clause's own message reaches the caller, and a throw after a successful SIGNIN still gives
  // no identity.
  EXPECT_EQ(thrown.error().message(), "An error occurred: no entry");
  EXPECT_TRUE(d.au->is_anon());
}

}  // namespace
}  // namespace qlr::engine::iam::signin

namespace qlr::engine::iam::signin {
namespace {

// Bearer keys and refresh keys, with the experimental feature on.
class BearerSignin : public Signin {
 protected:
  void SetUp() override {
    // Must run first: it opens ds_ and defines app, main and the user db_u that the grants are
    // for.
    Signin::SetUp();
    cnf::Capabilities caps = cnf::Capabilities::default_capabilities();
    caps.allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::all();
    // The store is rebuilt with the wider capabilities before the bearer and refresh definitions
    // below are executed.
    ds_.emplace(std::move(*ds_).with_capability_set(caps));
    run("USE NS app DB main;"
        "DEFINE ACCESS api ON DATABASE TYPE BEARER FOR USER;"
        "DEFINE ACCESS ref ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM user WHERE email = $email) WITH REFRESH;"
        "CREATE user:1 SET email = 'a';");
  }
  // Issues a grant for db_u and digs the key text out of grant.key in the answer. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string grant_key() {
    auto rs = exe::execute(*ds_, "ACCESS api ON DATABASE GRANT FOR USER db_u",
                           dbs::Session::owner().with_ns("app").with_db("main"), std::nullopt);
    EXPECT_TRUE(rs && rs->size() == 1 && (*rs)[0].result);
    return (*rs)[0].result->as_object().get("grant")->as_object().get("key")->as_text();
  }
};

TEST_F(BearerSignin, KeysOpenTheirGrantOnly) {
  const std::string key = grant_key();
  dbs::Session s;
  auto r = signin(*ds_, s, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "api"}, {"key", key.c_str()}}));
  ASSERT_TRUE(r) << r.error().message();
  // The session takes the identity of the user the grant was made for, with the VIEWER role from
  // its definition.
  EXPECT_EQ(s.au->id(), "db_u");
  EXPECT_EQ(s.au->roles(), std::vector<sql::Role>{sql::Role::Viewer});
  EXPECT_EQ(s.ac, "api");
  EXPECT_FALSE(r->refresh);

  std::string wrong = key;
  // Changes only the last character, and to a different one in either case: 'a' becomes 'b',
  // anything else becomes 'a'. Length and shape stay valid, so the refusal is about the secret,
  // not the format.
  wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string key;
    ErrorCode code;
  };
  // A malformed key has its own error, while a well-formed key that was not issued gets the same
  // InvalidAuth as a wrong secret.
  for (const auto& c : {Case{wrong, ErrorCode::InvalidAuth}, Case{"veldrin-bearer-short-key", ErrorCode::AccessGrantBearerInvalid},
                        Case{"veldrin-bearer-a23456789012-abcdefghijklmnopqrstuvwx", ErrorCode::InvalidAuth}}) {
    dbs::Session f;
    auto e = signin(*ds_, f, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "api"}, {"key", c.key.c_str()}}));
    ASSERT_FALSE(e) << c.key;
    EXPECT_EQ(e.error().code(), c.code) << c.key;
    EXPECT_TRUE(f.au->is_anon());
  }
  dbs::Session nokey;
  EXPECT_EQ(signin(*ds_, nokey, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "api"}})).error().code(),
            ErrorCode::AccessBearerMissingKey);
}

TEST_F(BearerSignin, RefreshKeysAreUsedOnce) {
  dbs::Session s;
  auto first = signin(*ds_, s, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "ref"}, {"email", "a"}}));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->refresh);
  dbs::Session t;
  // No email is given: the refresh key alone leads back to user:1, and the answer carries a new
  // key in its place.
  auto second = signin(*ds_, t, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "ref"}, {"refresh", first->refresh->c_str()}}));
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(second->refresh);
  EXPECT_NE(*second->refresh, *first->refresh);
  EXPECT_EQ(t.rd->to_sql(), "user:1");
  dbs::Session u;
  // Presents the first key again, after it was exchanged for the second one.
  auto reused = signin(*ds_, u, vars({{"NS", "app"}, {"DB", "main"}, {"AC", "ref"}, {"refresh", first->refresh->c_str()}}));
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().code(), ErrorCode::InvalidAuth);
  EXPECT_TRUE(u.au->is_anon());
}

}  // namespace
}  // namespace qlr::engine::iam::signin

namespace qlr::engine::iam::signin {
namespace {

// A signed-up record user holds no role, so table and field PERMISSIONS
// bind it whether or not the datastore requires authentication: refused
// writes keep the stored value, refused reads hide rows and fields.
TEST_F(Signin, RecordUserIsBoundByTableAndFieldPermissions) {
  const dbs::Session owner = dbs::Session::owner().with_ns("app").with_db("main");
  // Flattens a query to one string, each statement's value or error followed by a semicolon, so
  // two empty answers read "[];[];". A query that fails as a whole gives a single ERR text without
  // one.
  const auto text = [&](const std::string& q, const dbs::Session& s) {
    auto rs = exe::execute(*ds_, q, s, std::nullopt);
    if (!rs) return "ERR " + rs.error().message();
    std::string out;
    for (auto& r : *rs) out += (r.result ? r.result->to_sql() : "ERR " + r.result.error().message()) + ";";
    return out;
  };
  struct Case {
    const char* query;
    const char* answer;  // as the record user sees it
    const char* stored;  // SELECT * FROM doc:1, lock, ro as the owner sees it afterwards
  };
  // The rows run in order and build on each other. doc:1 starts as d 1, h 2, x 3. The first row
  // sets x to 4 but not d; the MERGE then changes h to 5, though the user cannot read h back.
  // CONTENT replaces the record, so h disappears, yet d keeps 1. Refused statements on lock and ro
  // answer an empty list, not an error.
  const Case cases[] = {
      {"UPDATE doc:1 SET d = 9, x = 4 RETURN AFTER", "[{ d: 1, id: doc:1, x: 4 }];",
       "[{ d: 1, h: 2, id: doc:1, x: 4 }, { id: lock:1, v: 1 }, { id: ro:1, v: 1 }]"},
      {"UPDATE doc:1 MERGE { d: 7, h: 5 }", "[{ d: 1, id: doc:1, x: 4 }];",
       "[{ d: 1, h: 5, id: doc:1, x: 4 }, { id: lock:1, v: 1 }, { id: ro:1, v: 1 }]"},
      {"UPSERT doc:1 SET d = 8", "[{ d: 1, id: doc:1, x: 4 }];",
       "[{ d: 1, h: 5, id: doc:1, x: 4 }, { id: lock:1, v: 1 }, { id: ro:1, v: 1 }]"},
      {"UPDATE doc:1 CONTENT { d: 6, x: 1 }", "[{ d: 1, id: doc:1, x: 1 }];",
       "[{ d: 1, id: doc:1, x: 1 }, { id: lock:1, v: 1 }, { id: ro:1, v: 1 }]"},
      {"SELECT * FROM lock; UPDATE lock:1 SET v = 9; DELETE lock:1; CREATE lock:2", "[];[];[];[];",
       "[{ d: 1, id: doc:1, x: 1 }, { id: lock:1, v: 1 }, { id: ro:1, v: 1 }]"},
      {"UPDATE ro:1 SET v = 9; CREATE ro:2; SELECT * FROM ro", "[];[];[{ id: ro:1, v: 1 }];",
       "[{ d: 1, id: doc:1, x: 1 }, { id: lock:1, v: 1 }, { id: ro:1, v: 1 }]"},
  };
  for (bool required : {false, true}) {
    if (required) ds_.emplace(std::move(*ds_).with_auth_required(true));
    // Removing the tables brings the second round back to the same starting records; IF EXISTS is
    // there for the first round, when none are defined yet.
    run("USE NS app DB main; REMOVE TABLE IF EXISTS doc; REMOVE TABLE IF EXISTS lock; REMOVE TABLE IF EXISTS ro;"
        "DEFINE TABLE doc PERMISSIONS FULL; DEFINE FIELD d ON doc PERMISSIONS FOR update NONE;"
        "DEFINE FIELD h ON doc PERMISSIONS FOR select NONE;"
        "DEFINE TABLE lock PERMISSIONS NONE; DEFINE TABLE ro PERMISSIONS FOR select FULL FOR create, update NONE;"
        "CREATE doc:1 SET d = 1, h = 2, x = 3; CREATE lock:1 SET v = 1; CREATE ro:1 SET v = 1;");
    dbs::Session s;
    // The user table is not reset between rounds, so each one signs up a different email.
    auto r = signup(*ds_, s,
                    vars({{"NS", "app"}, {"DB", "main"}, {"AC", "acc"}, {"email", required ? "b@c" : "a@b"}, {"pass", "p"}}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(s.au->level().kind(), sql::Level::Kind::Record);
    for (const Case& c : cases) {
      EXPECT_EQ(text(c.query, s), c.answer) << c.query << " required " << required;
      // Read as owner after the user's statement, so hidden fields and refused writes show as they
      // are stored. The three tables are read by one statement, hence the single semicolon.
      EXPECT_EQ(text("SELECT * FROM doc:1, lock, ro", owner), std::string(c.stored) + ";") << c.query;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::iam::signin
