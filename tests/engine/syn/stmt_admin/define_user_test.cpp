/*
 * Runs DEFINE USER texts through their parser alone and, in the last two tests, through the
 * whole-query entry point, checking the parsed record, the canonical text written from it and the
 * errors. Each parse draws a fresh code and each password gets a fresh salt, so two parses of one
 * text compare equal only after same_user levels the code, and only when no PASSWORD is involved.
 * A large share of the tests guards the password: the record holds just its Argon2id hash, and an
 * error on a line where a password stands must not quote that line.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "admin_test_util.h"
#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"
#include "engine/syn/rendered_error.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

ParseResult<sql::DefineUserStatement> user(std::string_view text) { return run(text, parse_define_user, 2); }

// With no clauses written the record is still complete: one role, a token life of 3600 s (the `1h`
// of the canonical text) and no session duration at all.
TEST(DefineUser, Defaults) {
  auto r = user("DEFINE USER u ON ROOT");
  ASSERT_TRUE(r) << message_of(r);
  EXPECT_EQ(r->name, "u");
  EXPECT_EQ(r->base.kind, sql::Base::Kind::Root);
  EXPECT_EQ(r->roles, (std::vector<std::string>{"Viewer"}));
  EXPECT_EQ(r->hash, "");
  EXPECT_EQ(r->duration.token, sql::Duration::from_secs(3600));
  EXPECT_FALSE(r->duration.session);
  EXPECT_FALSE(r->comment);
  EXPECT_FALSE(r->if_not_exists || r->overwrite);
  // The length is pinned separately because all_of below would also hold for an empty code.
  ASSERT_EQ(r->code.size(), 128u);
  // The parameter is unsigned char because std::isalnum is undefined for negative values, which a
  // plain char may hold.
  EXPECT_TRUE(std::all_of(r->code.begin(), r->code.end(), [](unsigned char c) { return std::isalnum(c); }));
  // A fresh code for every parse.
  auto again = user("DEFINE USER u ON ROOT");
  ASSERT_TRUE(again);
  // Both codes come from the same text, so a code computed from the text alone would fail here.
  EXPECT_NE(r->code, again->code);
}

struct UserTextCase {
  const char* text;
  const char* canonical;
};

// The canonical form spells out short base names (NS becomes NAMESPACE), writes the defaults and
// puts clauses in a fixed order: the COMMENT given before DURATION in the third row ends up behind
// it. A name that is also a keyword keeps its backticks.
const UserTextCase kUserTexts[] = {
    {"DEFINE USER u ON ROOT", "DEFINE USER u ON ROOT PASSHASH '' ROLES VIEWER DURATION FOR TOKEN 1h, FOR SESSION NONE"},
    {"DEFINE USER IF NOT EXISTS u ON NS PASSHASH '$argon2id$x' ROLES viewer, editor",
     "DEFINE USER IF NOT EXISTS u ON NAMESPACE PASSHASH '$argon2id$x' ROLES VIEWER, EDITOR DURATION FOR TOKEN 1h, "
     "FOR SESSION NONE"},
    {"DEFINE USER OVERWRITE `select` ON DB ROLES OWNER COMMENT \"it's\" DURATION FOR SESSION 6h",
     "DEFINE USER OVERWRITE `select` ON DATABASE PASSHASH '' ROLES OWNER DURATION FOR TOKEN 1h, FOR SESSION 6h "
     "COMMENT \"it's\""},
    {"DEFINE USER u ON ROOT PASSHASH \"it's\" DURATION FOR TOKEN 15m, FOR SESSION NONE",
     "DEFINE USER u ON ROOT PASSHASH \"it's\" ROLES VIEWER DURATION FOR TOKEN 15m, FOR SESSION NONE"},
};

// The code is drawn anew by every parse and never written.
bool same_user(sql::DefineUserStatement a, const sql::DefineUserStatement& b) {
  // The first argument is taken by value, so the caller's record keeps its own code.
  a.code = b.code;
  return sql::node_eq(a, b);
}

TEST(DefineUser, TextsAndRoundTrip) {
  for (const auto& c : kUserTexts) {
    SCOPED_TRACE(c.text);
    auto first = user(c.text);
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_EQ(text_of(*first), c.canonical);
    auto second = user(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    // Canonical text is a fixed point: reading and writing it once more must change nothing.
    EXPECT_EQ(text_of(*second), c.canonical);
    // Roles are matched without case; the text writes them upper case.
    sql::DefineUserStatement expected = *first;
    // Without this step a first parse holding `editor` would differ from the second, which read
    // `EDITOR` out of the canonical text.
    for (auto& role : expected.roles)
      std::transform(role.begin(), role.end(), role.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_TRUE(same_user(expected, *second));
  }
}

TEST(DefineUser, ClausesRepeatAndTheLastWins) {
  auto roles = user("DEFINE USER u ON ROOT ROLES OWNER, editor");
  ASSERT_TRUE(roles);
  // The record keeps the roles in the order and case they were written.
  EXPECT_EQ(roles->roles, (std::vector<std::string>{"OWNER", "editor"}));

  // The comma between the FOR parts is optional. Both spellings give 15 * 60 = 900 s for the token
  // and 6 * 3600 = 21600 s for the session.
  auto a = user("DEFINE USER u ON ROOT DURATION FOR TOKEN 15m FOR SESSION 6h");
  auto b = user("DEFINE USER u ON ROOT DURATION FOR TOKEN 15m, FOR SESSION 6h");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(same_user(*a, *b));
  EXPECT_EQ(a->duration.token, sql::Duration::from_secs(900));
  EXPECT_EQ(a->duration.session, sql::Duration::from_secs(6 * 3600));

  auto no_session = user("DEFINE USER u ON ROOT DURATION FOR SESSION 1h DURATION FOR SESSION NONE");
  ASSERT_TRUE(no_session);
  // NONE in the second clause clears the hour set by the first one.
  EXPECT_FALSE(no_session->duration.session);

  // DURATION without a FOR part is accepted and leaves the defaults as they are.
  auto bare = user("DEFINE USER u ON ROOT DURATION");
  auto plain = user("DEFINE USER u ON ROOT");
  ASSERT_TRUE(bare && plain);
  EXPECT_TRUE(same_user(*bare, *plain));

  auto hashes = user("DEFINE USER u ON ROOT PASSHASH 'a' PASSHASH 'b' COMMENT 'x' COMMENT 'y'");
  ASSERT_TRUE(hashes);
  EXPECT_EQ(hashes->hash, "b");
  EXPECT_EQ(hashes->comment, std::optional<std::string>("y"));
}

TEST(DefineUser, PasswordIsKeptOnlyAsItsHash) {
  const std::string text = "DEFINE USER u ON ROOT PASSWORD 'secret'";
  auto r = user(text);
  ASSERT_TRUE(r);
  // The encoded hash carries its own settings: Argon2 version 19, 19456 KiB (19 MiB) of memory,
  // two passes and one lane. Changing the cost in the parser means changing this prefix too.
  EXPECT_TRUE(r->hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << r->hash;
  EXPECT_EQ(r->hash.find("secret"), std::string::npos);
  // 6 is the byte length of `secret`. Salt and costs are read back from the encoded string, so the
  // hash alone is enough to check a password.
  EXPECT_EQ(argon2id_verify(r->hash.c_str(), "secret", 6), ARGON2_OK);
  EXPECT_NE(argon2id_verify(r->hash.c_str(), "secreT", 6), ARGON2_OK);
  // A fresh salt each time: the same password never gives the same hash.
  auto again = user(text);
  ASSERT_TRUE(again);
  EXPECT_NE(again->hash, r->hash);
}

struct UserErrorCase {
  const char* text;
  const char* message;
};

// In these messages a keyword is named in upper case (`select` is reported as `SELECT`), while
// names and literals are named by their sort, such as `an identifier` or `a number`.
const UserErrorCase kUserErrors[] = {
    {"DEFINE USER u ON ROOT ROLES admin", "Unexpected token `an identifier`, expected an existent role"},
    {"DEFINE USER u ON ROOT ROLES viewer, select", "Unexpected token `SELECT`, expected an existent role"},
    {"DEFINE USER u ON ROOT DURATION FOR TOKEN NONE", "Unexpected token `NONE`, expected a token duration"},
    {"DEFINE USER u ROOT", "Unexpected token `ROOT`, expected ON"},
    {"DEFINE USER u", "Unexpected end of file, expected ON"},
    {"DEFINE USER u ON SCOPE s", "Unexpected token `SCOPE`, expected a scope is not allowed here"},
    {"DEFINE USER IF EXISTS u ON ROOT", "Unexpected token `EXISTS`, expected NOT"},
    {"DEFINE USER IF NOT", "Unexpected end of file, expected EXISTS"},
    {"DEFINE USER u ON ROOT COMMENT 1", "Unexpected token `a number`, expected a strand"},
    {"DEFINE USER u ON ROOT DURATION FOR SESSION 'x'", "Unexpected token `a strand`, expected a duration"},
};

TEST(DefineUser, Errors) {
  for (const auto& c : kUserErrors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of(user(c.text)), c.message);
  }
}

// A rendered error shows the whole source line of its span, so a failure on
// the line of a password, or after one was read, keeps its message but
// carries no location.
TEST(DefineUser, FailuresNeverShowThePassword) {
  const UserErrorCase cases[] = {
      {"DEFINE USER u ON ROOT PASSWORD 'hunter2' ROLES admin",
       "Unexpected token `an identifier`, expected an existent role"},
      {"DEFINE USER u ON ROOT PASSWORD 'hunter2' DURATION FOR TOKEN NONE",
       "Unexpected token `NONE`, expected a token duration"},
      {"DEFINE USER u ON ROOT PASSWORD 'hunter2' COMMENT 1", "Unexpected token `a number`, expected a strand"},
      {"DEFINE USER u ON ROOT PASSWORD\n'hunter2' COMMENT 1", "Unexpected token `a number`, expected a strand"},
      // Failures before the password, on its line.
      {"DEFINE USER u ON ROOT ROLES admin PASSWORD 'hunter2'",
       "Unexpected token `an identifier`, expected an existent role"},
      {"DEFINE USER u ROOT password 'hunter2'", "Unexpected token `ROOT`, expected ON"},
      // The lexer's own error, raised inside the password.
      {"DEFINE USER u ON ROOT ROLES viewer PASSWORD 'hunter2\\q'", "Invalid escape character `q`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = user(c.text);
    ASSERT_FALSE(r);
    // Only the start is compared, so a message that goes on after the listed text still passes.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_TRUE(r.error().label_spans().empty());
    // render_on is handed the full source, password included, so a span left on that line would
    // bring `hunter2` into the output.
    EXPECT_EQ(r.error().render_on(c.text).to_string().find("hunter2"), std::string::npos);
  }
  // A failure on another line keeps its location.
  const std::string text = "DEFINE USER u ON ROOT ROLES admin\nPASSWORD 'hunter2'";
  auto r = user(text);
  ASSERT_FALSE(r);
  ASSERT_FALSE(r.error().label_spans().empty());
  // `DEFINE USER u ON ROOT ROLES ` is 28 bytes long, so the span starts at `admin`. The same
  // failure with PASSWORD on the same line is among the cases above and has no span.
  EXPECT_EQ(r.error().label_spans().front().offset, 28u);
  EXPECT_EQ(r.error().render_on(text).to_string().find("hunter2"), std::string::npos);
}

TEST(DefineUser, RoleErrorSpansTheRole) {
  auto r = user("DEFINE USER u ON ROOT ROLES admin");
  ASSERT_FALSE(r);
  auto spans = r.error().label_spans();
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front().offset, 28u);
  EXPECT_EQ(spans.front().len, 5u);
}

}  // namespace
}  // namespace qlr::engine::syn

namespace qlr::engine::syn {
namespace {

// Whatever statement fails on a password's line, the query's error text
// never repeats the line; elsewhere the snippet stays.
TEST(DefineUser, LaterStatementsOnThePasswordLineHideTheirSnippet) {
  // The DEFINE USER itself is fine here; the failure comes from the SELECT that shares its line.
  auto hidden = parse("DEFINE USER u ON ROOT PASSWORD 'hunter2'; SELECT * FROM ;");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message().find("hunter2"), std::string::npos) << hidden.error().message();

  // The line break puts the SELECT on a line of its own, so its snippet may be shown.
  auto shown = parse("DEFINE USER u ON ROOT PASSWORD 'hunter2';\nSELECT * FROM ;");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message().find("hunter2"), std::string::npos);
  EXPECT_NE(shown.error().message().find("SELECT * FROM"), std::string::npos) << shown.error().message();
}

// Only a password standing on the line hides it: a clause's text or an
// argument of a crypto:: hashing function, not the bare word.
TEST(DefineUser, OnlyAPasswordValueHidesTheLine) {
  // The flag tells whether the line must be hidden. In the last row the error is at `admin` in the
  // first statement while the password comes later in the second, so text beyond the failing point
  // counts as well. PASSHASH hides its line just as PASSWORD does.
  const std::pair<const char*, bool> cases[] = {
      {"RETURN \"my password is\" + ;", false},
      {"LET $password = 1 + ;", false},
      {"RETURN password + ;", false},
      {"RETURN crypto::argon2::generate('hunter2') + ;", true},
      {"RETURN crypto::bcrypt::compare($h, 'hunter2' + );", true},
      {"RETURN crypto::argon2::compare(\n  $h, 'hunter2' + );", true},
      {"RETURN crypto::md5('x') + ;", false},
      {"DEFINE USER u ON ROOT PASSHASH 'hunter2' ROLES admin", true},
      {"DEFINE USER u ON ROOT ROLES admin; DEFINE USER v ON ROOT PASSWORD \"hunter2\";", true},
  };
  for (const auto& [text, hidden] : cases) {
    SCOPED_TRACE(text);
    auto r = parse(text);
    ASSERT_FALSE(r);
    const std::string message = r.error().message();
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    // A location shows the failing line after the message.
    const std::string_view line = std::string_view(text).substr(0, std::string_view(text).find('\n'));
    // For the row split over two lines `line` is just the opening of the call, so the second
    // search looks for the start of the continuation line.
    EXPECT_EQ(message.find(line) == std::string::npos && message.find("\n  $h") == std::string::npos, hidden)
        << message;
  }
}

}  // namespace
}  // namespace qlr::engine::syn
