// Password, bearer-key, authority-limit and file allow-list checks.
#include <gtest/gtest.h>

#include <argon2.h>

#include <filesystem>
#include <fstream>

#include "engine/iam/auth_limit.h"
#include "engine/iam/bearer_key.h"
#include "engine/iam/file_allowlist.h"
#include "engine/iam/password.h"

namespace qlr::engine::iam {
namespace {

// Hashes with one lane, a fixed 16-byte salt and a 32-byte output, so results are repeatable and
// only type, passes and memory vary. The argon2 library itself writes the encoded text.
std::string phc(argon2_type type, const char* password, uint32_t t, uint32_t m) {
  const char salt[] = "0123456789abcdef";
  std::string out(argon2_encodedlen(t, m, 1, 16, 32, type), '\0');
  EXPECT_EQ(argon2_hash(t, m, 1, password, strlen(password), salt, 16, nullptr, 32, out.data(), out.size(), type,
                        ARGON2_VERSION_13),
            ARGON2_OK);
  // argon2_encodedlen counts the terminating zero; without this cut the string would carry it as
  // an extra character.
  out.resize(strlen(out.c_str()));
  return out;
}

TEST(Password, VerifiesByTheStoredParameters) {
  // The type, passes and memory are read from the stored text, so hashes made with other settings,
  // such as the two below, still verify.
  const std::string id = phc(Argon2_id, "secret", 2, 19456);
  EXPECT_TRUE(verify_pass("secret", id));
  EXPECT_EQ(verify_pass("secreT", id).error().code(), ErrorCode::InvalidPass);
  EXPECT_TRUE(verify_pass("secret", phc(Argon2_i, "secret", 3, 4096)));
  EXPECT_TRUE(verify_pass("secret", phc(Argon2_d, "secret", 1, 8192)));
  // Without a version field the stored form is version 19.
  std::string unversioned = id;
  // Removes five characters, so "$argon2id$v=19$m=..." becomes "$argon2id$m=...", with the
  // separators still in order.
  unversioned.erase(unversioned.find("v=19$"), 5);
  EXPECT_TRUE(verify_pass("secret", unversioned));
  // A malformed hash or one of another algorithm gives the same code as a wrong password.
  for (const char* bad : {"", "not phc", "$pbkdf2-sha256$i=1000$c2FsdA$aGFzaA", "$argon2id$v=19$m=1"})
    EXPECT_EQ(verify_pass("secret", bad).error().code(), ErrorCode::InvalidPass) << bad;
}

TEST(BearerKey, FormatCheck) {
  // The id has exactly 12 characters and the secret exactly 24; the bad keys below are one shorter
  // or one longer in either part.
  const std::string id = "a23456789012", secret = "abcdefghijklmnopqrstuvwx";
  EXPECT_EQ(parse_bearer_key("veldrin-bearer-" + id + "-" + secret).value(), id);
  // The kind word is matched without regard to case, and the parsed result is the id alone.
  EXPECT_EQ(parse_bearer_key("veldrin-REFRESH-" + id + "-" + secret).value(), id);
  for (const std::string& bad : std::vector<std::string>{"veldrin-bearer-" + id.substr(1) + "-" + secret, "veldrin-bearer-" + id + "x-" + secret,
                          "veldrin-bearer-" + id + "-" + secret.substr(1), "veldrin-bearer-" + id + "-" + secret + "y",
                          "vel-drin-bearer-" + id + "-" + secret, "veldrin-other-" + id + "-" + secret, std::string()})
    EXPECT_EQ(parse_bearer_key(bad).error().code(), ErrorCode::AccessGrantBearerInvalid) << bad;
}

TEST(BearerKey, GrantCheckOrderAndDigest) {
  const std::string key = "veldrin-bearer-a23456789012-abcdefghijklmnopqrstuvwx";
  // The starting grant passes: it has no expiration, is not revoked and is of the bearer kind. It
  // holds a digest of the key, not the key.
  BearerGrantView g{"a23456789012", "api", std::nullopt, false, true, bearer_key_digest(key)};
  EXPECT_EQ(g.digest.size(), 64u);
  EXPECT_TRUE(check_bearer_grant(g, key, 1000));
  std::string refresh = key;
  // "veldrin-" takes 8 characters, so this swaps the 6 letters of "bearer". Id and secret stay the
  // same, which shows that the digest covers the kind word too.
  refresh.replace(8, 6, "refresh");
  struct Case {
    const char* what;
    BearerGrantView grant;
    std::string key;
    ErrorCode code;
  };
  // Copies the passing grant before changing it, so no row affects another.
  auto with = [&](auto f) {
    BearerGrantView c = g;
    f(c);
    return c;
  };
  Case cases[] = {
      {"revoked and expired reports revoked", with([](auto& c) { c.revoked = true; c.expiration = 1; }), key,
       ErrorCode::InvalidAuth},
      {"expired a second ago", with([](auto& c) { c.expiration = 999; }), key, ErrorCode::InvalidAuth},
      {"not of the bearer kind", with([](auto& c) { c.bearer_kind = false; }), key, ErrorCode::AccessMethodMismatch},
      {"other secret", g, key.substr(0, key.size() - 1) + "y", ErrorCode::InvalidAuth},
      {"kind word changed", g, refresh, ErrorCode::InvalidAuth},
  };
  for (auto& c : cases) EXPECT_EQ(check_bearer_grant(c.grant, c.key, 1000).error().code(), c.code) << c.what;
  // A grant is still good in the very second it expires: with the time at 1000, expiration 1000
  // passes and 999 fails.
  EXPECT_TRUE(check_bearer_grant(with([](auto& c) { c.expiration = 1000; }), key, 1000));
}

Auth actor(std::vector<sql::Role> roles, sql::Level level) { return Auth(Actor::make("u", std::move(roles), std::move(level))); }

TEST(AuthLimit, LevelsAndRolesOnlyNarrow) {
  using R = sql::Role;
  const auto db = sql::Level::database("app", "main");
  // An empty role means that the limit sets no cap on roles, only on the level.
  auto limit = [](sql::Level l, std::optional<R> r) {
    sql::AuthLimit a;
    a.level = std::move(l);
    a.role = r;
    return a;
  };
  struct Case {
    const char* what;
    sql::AuthLimit limit;
    Auth auth;
    sql::Level level;
    std::vector<R> roles;
  };
  // A limit inside the actor's level moves the actor down to it; a wider or unrelated one leaves
  // the level alone. Under a role cap, roles above it are dropped if others remain, so Viewer and
  // Owner under Editor leave Viewer. If none would remain, the cap itself is given, so Owner alone
  // becomes Editor. An actor without roles gains none under a cap but becomes Viewer when there is
  // no cap.
  Case cases[] = {
      {"namespace limit leaves a database actor", limit(sql::Level::from_namespace("app"), std::nullopt),
       actor({R::Owner}, db), db, {R::Owner}},
      {"record limit inside", limit(sql::Level::record("app", "main", "person:1"), std::nullopt), actor({R::Owner}, db),
       sql::Level::record("app", "main", "person:1"), {R::Owner}},
      {"other database", limit(sql::Level::database("other", "main"), std::nullopt), actor({R::Owner}, db), db,
       {R::Owner}},
      {"root actor to namespace", limit(sql::Level::from_namespace("app"), std::nullopt),
       actor({R::Editor}, sql::Level::root()), sql::Level::from_namespace("app"), {R::Editor}},
      {"level No", limit(sql::Level(), std::nullopt), actor({R::Editor}, sql::Level::root()), sql::Level(), {R::Editor}},
      {"owner capped to editor", limit(db, R::Editor), actor({R::Owner}, db), db, {R::Editor}},
      {"roles above the cap dropped", limit(db, R::Editor), actor({R::Viewer, R::Owner}, db), db, {R::Viewer}},
      {"editor under owner stays", limit(db, R::Owner), actor({R::Editor}, db), db, {R::Editor}},
      {"no roles under a role limit gain none", limit(db, R::Owner), actor({}, db), db, {}},
      {"no roles, no role limit", limit(db, std::nullopt), actor({}, db), db, {R::Viewer}},
      {"duplicates kept", limit(db, std::nullopt), actor({R::Viewer, R::Viewer}, db), db, {R::Viewer, R::Viewer}},
  };
  for (auto& c : cases) {
    Auth out = limit_auth(c.limit, c.auth);
    EXPECT_EQ(out.level(), c.level) << c.what;
    EXPECT_EQ(out.roles(), c.roles) << c.what;
    EXPECT_EQ(out.id(), "u") << c.what;
  }
  Auth rec = actor({R::Owner}, sql::Level::record("app", "main", "p:1"));
  // A record-level actor comes back unchanged, even from a limit that would strip its level and
  // lower its role.
  EXPECT_EQ(limit_auth(limit(sql::Level(), R::Viewer), rec), rec);
  // The strongest role is taken wherever it stands in the list; with no roles the limit carries no
  // cap.
  EXPECT_EQ(auth_limit_from_auth(actor({R::Viewer, R::Owner, R::Editor}, db)).role, R::Owner);
  EXPECT_FALSE(auth_limit_from_auth(actor({}, db)).role);
}

TEST(AuthLimit, RoleNames) {
  EXPECT_EQ(role_from_str("OWNER").value(), sql::Role::Owner);
  EXPECT_EQ(role_from_str("Viewer").value(), sql::Role::Viewer);
  // Case is ignored, but surrounding spaces and longer words are not, and the message quotes the
  // name exactly as given.
  for (const char* bad : {" owner", "owners", "admin"}) {
    auto r = role_from_str(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("Invalid role '") + bad + "'");
  }
}

TEST(FileAllowlist, CanonicalPrefixesByComponent) {
  namespace fs = std::filesystem;
  const char* base = std::getenv("QLR_TEST_TMP");
  fs::path root = fs::path(base ? base : "/tmp") / "iam-allowlist";
  // Leftovers of an earlier run must go first, because create_symlink throws when the link already
  // exists.
  fs::remove_all(root);
  fs::create_directories(root / "data");
  // "data2" begins with the text "data" but is a sibling directory, so a plain string prefix test
  // would wrongly admit it.
  fs::create_directories(root / "data2");
  std::ofstream(root / "data" / "a.txt") << "x";
  std::ofstream(root / "data2" / "b.txt") << "x";
  // The link lies inside the listed directory while its target lies outside.
  fs::create_symlink(root / "data2" / "b.txt", root / "data" / "link.txt");

  // Without a setting any existing path is accepted and returned in canonical form. A missing path
  // cannot be resolved and gives an Io error.
  auto open = FileAllowlist::from_setting(std::nullopt);
  EXPECT_EQ(open.check(root / "data2" / "b.txt").value(), fs::canonical(root / "data2" / "b.txt"));
  EXPECT_EQ(open.check(root / "missing").error().code(), ErrorCode::Io);
  // A setting made only of blanks and separators counts as no setting.
  EXPECT_FALSE(FileAllowlist::from_setting(" ; ;").restricted);

  // Blanks around an entry are trimmed, and a directory that does not exist does not spoil the
  // other entries.
  std::string setting = (root / "data").string() + "; " + (root / "nowhere").string();
  auto list = FileAllowlist::from_setting(setting);
  EXPECT_EQ(list.check(root / "data" / ".." / "data" / "a.txt").value(), fs::canonical(root / "data" / "a.txt"));
  auto sibling = list.check(root / "data2" / "b.txt");
  EXPECT_EQ(sibling.error().message(), "File access denied: " + (root / "data2" / "b.txt").string());
  // Links are resolved before the comparison, so the target decides and not the place of the link.
  EXPECT_EQ(list.check(root / "data" / "link.txt").error().code(), ErrorCode::FileAccessDenied);
  EXPECT_EQ(list.check(root / "data" / "missing.txt").error().code(), ErrorCode::Io);

  // Here no listed directory exists, yet the list stays restricted and refuses everything; it does
  // not fall back to open access.
  auto none = FileAllowlist::from_setting((root / "nowhere").string());
  EXPECT_EQ(none.check(root / "data" / "a.txt").error().code(), ErrorCode::FileAccessDenied);
}

}  // namespace
}  // namespace qlr::engine::iam
