/*
 * Parses ACCESS statements and checks the records they build, the text written back from them and
 * the refusals. Most tests go through a wrapper that skips the leading keyword and insists that
 * the whole text is read; the one about leftover tokens drives the parser by hand. The table of
 * texts feeds a round trip: the text is parsed, written in canonical form and parsed again, and
 * both records must agree in equality and hash.
 */
#include <gtest/gtest.h>

#include "admin_test_util.h"
#include "engine/sql/statements/stmt_data_clauses.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

// One token is skipped because parse_access starts after the ACCESS keyword. Tokens left unread
// turn into a `left over` error, so success here also means the text was used up.
ParseResult<sql::AccessStatement> access(std::string_view text) { return run(text, parse_access, 1); }

TEST(AccessStatement, Forms) {
  auto grant = access("ACCESS api ON DATABASE GRANT FOR RECORD user:1");
  ASSERT_TRUE(grant) << message_of(grant);
  // The kind tells which member of the statement to read, so it is asserted before that member is
  // looked at.
  ASSERT_EQ(grant->kind, sql::AccessStatement::Kind::Grant);
  EXPECT_EQ(grant->grant.ac, "api");
  ASSERT_TRUE(grant->grant.base);
  EXPECT_EQ(grant->grant.base->kind, sql::Base::Kind::Db);
  EXPECT_EQ(grant->grant.subject.kind, sql::Subject::Kind::Record);
  EXPECT_EQ(grant->grant.subject.record.tb, "user");

  auto user = access("ACCESS api GRANT FOR USER user_a");
  ASSERT_TRUE(user);
  // Without an ON clause the base stays empty; the parser does not fill in a default level.
  EXPECT_FALSE(user->grant.base);
  EXPECT_EQ(user->grant.subject.user, "user_a");

  auto show = access("ACCESS api SHOW GRANT kid");
  ASSERT_TRUE(show);
  ASSERT_EQ(show->kind, sql::AccessStatement::Kind::Show);
  EXPECT_EQ(show->show.gr, std::optional<std::string>("kid"));
  EXPECT_FALSE(show->show.cond);

  auto revoke = access("ACCESS api REVOKE WHERE subject.user = \"user_a\"");
  ASSERT_TRUE(revoke) << message_of(revoke);
  ASSERT_EQ(revoke->kind, sql::AccessStatement::Kind::Revoke);
  ASSERT_TRUE(revoke->revoke.cond);
  EXPECT_FALSE(revoke->revoke.gr);

  auto all = access("ACCESS api REVOKE ALL");
  ASSERT_TRUE(all);
  // ALL has no flag of its own: it is the state in which neither a grant nor a condition is set.
  EXPECT_FALSE(all->revoke.gr || all->revoke.cond);
}

TEST(AccessStatement, PurgeItems) {
  struct Case {
    const char* text;
    bool expired, revoked;
    uint64_t grace;
  };
  // The comma between items is optional and may even stand before FOR. Repeating an item changes
  // nothing, and without FOR the grace is zero. Grace is given in seconds, so `1d` is 86400.
  const Case cases[] = {
      {"ACCESS api PURGE EXPIRED", true, false, 0},
      {"ACCESS api PURGE REVOKED, EXPIRED", true, true, 0},
      {"ACCESS api PURGE EXPIRED REVOKED FOR 1d", true, true, 86400},
      {"ACCESS api PURGE EXPIRED, FOR 1d", true, false, 86400},
      {"ACCESS api PURGE REVOKED REVOKED", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = access(c.text);
    ASSERT_TRUE(r) << message_of(r);
    ASSERT_EQ(r->kind, sql::AccessStatement::Kind::Purge);
    EXPECT_EQ(r->purge.expired, c.expired);
    EXPECT_EQ(r->purge.revoked, c.revoked);
    EXPECT_EQ(r->purge.grace, sql::Duration::from_secs(c.grace));
  }
}

TEST(AccessStatement, OnlyOneSelectorIsRead) {
  // The `run` helper would report the unread WHERE as an error, so the parser is driven directly,
  // and next_token steps over ACCESS.
  Parser p("ACCESS api SHOW GRANT g WHERE x", all_features());
  p.next_token();
  auto r = parse_access(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->show.gr, std::optional<std::string>("g"));
  EXPECT_TRUE(p.peek_token().kind.is_keyword(Keyword::Where));
}

struct TextCase {
  const char* text;
  const char* canonical;
};

// The canonical text has upper-case keywords and the long form NAMESPACE for `ns`. A name that is
// also a keyword keeps its backquotes as the access name but loses them as the user name. PURGE
// items come out with EXPIRED first and a comma between them, whatever order they were read in.
const TextCase kAccessTexts[] = {
    {"ACCESS api GRANT FOR USER user_a", "ACCESS api GRANT FOR USER user_a"},
    {"access `select` on ns grant for user `select`", "ACCESS `select` ON NAMESPACE GRANT FOR USER select"},
    {"ACCESS api ON DATABASE GRANT FOR RECORD user:1", "ACCESS api ON DATABASE GRANT FOR RECORD user:1"},
    {"ACCESS api ON ROOT SHOW ALL", "ACCESS api ON ROOT SHOW ALL"},
    {"ACCESS api SHOW GRANT kid", "ACCESS api SHOW GRANT kid"},
    {"ACCESS api SHOW WHERE subject.user = 'user_a'", "ACCESS api SHOW WHERE subject.user = 'user_a'"},
    {"ACCESS api REVOKE GRANT kid", "ACCESS api REVOKE GRANT kid"},
    {"ACCESS api REVOKE WHERE revocation != NONE", "ACCESS api REVOKE WHERE revocation != NONE"},
    {"ACCESS api REVOKE ALL", "ACCESS api REVOKE ALL"},
    {"ACCESS api PURGE REVOKED, EXPIRED", "ACCESS api PURGE EXPIRED, REVOKED"},
    {"ACCESS api PURGE REVOKED FOR 1h30m", "ACCESS api PURGE REVOKED FOR 1h30m"},
};

TEST(AccessStatement, TextsAndRoundTrip) {
  for (const auto& c : kAccessTexts) {
    SCOPED_TRACE(c.text);
    auto first = access(c.text);
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_EQ(text_of(*first), c.canonical);
    // The second parse reads the written text, not the original, so it fails if the writer
    // produces something the parser does not accept.
    auto second = access(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    EXPECT_TRUE(sql::node_eq(*first, *second)) << text_of(*second);
    // Each record gets its own hasher, since a hasher accumulates what it is fed. Equal records
    // must hash equally.
    sql::NodeHasher h1, h2;
    sql::node_hash(*first, h1);
    sql::node_hash(*second, h2);
    EXPECT_EQ(h1.finish(), h2.finish());
  }
}

TEST(AccessStatement, PurgeWithNeitherItemRendersNone) {
  // Built by hand because no text leads here: the parser refuses PURGE without an item, as the
  // error rows below show.
  sql::AccessStatement s;
  s.kind = sql::AccessStatement::Kind::Purge;
  s.purge.ac = "api";
  EXPECT_EQ(text_of(s), "ACCESS api PURGE NONE");
}

TEST(AccessStatement, Errors) {
  // The end of the text is reported in two ways, and the rows hold both: after `ACCESS api` it is
  // an `end of file`, but after FOR, REVOKE or PURGE it is named as the token `Eof`.
  const std::pair<const char*, const char*> cases[] = {
      {"ACCESS api GRANT FOR TABLE t", "Unexpected token `TABLE`, expected either USER or RECORD"},
      {"ACCESS api GRANT FOR", "Unexpected token `Eof`, expected either USER or RECORD"},
      {"ACCESS api GRANT USER u", "Unexpected token `USER`, expected FOR"},
      {"ACCESS api REVOKE", "Unexpected token `Eof`, expected one of ALL, GRANT or WHERE"},
      {"ACCESS api SHOW 1", "Unexpected token `a number`, expected one of ALL, GRANT or WHERE"},
      {"ACCESS api PURGE FOR 1d", "Unexpected token `FOR`, expected EXPIRED, REVOKED or both"},
      {"ACCESS api PURGE", "Unexpected token `Eof`, expected EXPIRED, REVOKED or both"},
      {"ACCESS api LIST", "Unexpected token `an identifier`, expected one of GRANT, SHOW, REVOKE or PURGE"},
      {"ACCESS api", "Unexpected end of file, expected one of GRANT, SHOW, REVOKE or PURGE"},
      {"ACCESS api ON SCOPE s GRANT FOR USER u", "Unexpected token `SCOPE`, expected a scope is not allowed here"},
      {"ACCESS api PURGE EXPIRED FOR 'x'", "Unexpected token `a strand`, expected a duration"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // message_of gives `<ok>` for a success, so a text that is wrongly accepted shows up as a
    // plain mismatch.
    EXPECT_EQ(message_of(access(text)), message);
  }
}

}  // namespace
}  // namespace qlr::engine::syn
