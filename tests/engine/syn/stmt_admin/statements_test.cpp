// Whole statements of the family through the query entry point: dispatch,
// canonical text, round trip, depth limits and hostile input.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "admin_test_util.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

const ExperimentalCapabilities kAll{false, true, true};

std::string first_error(const EngineResult<sql::Query>& r) {
  if (r) return "<ok>";
  const RenderedError* e = rendered_error_of(r.error());
  return e && !e->errors.empty() ? e->errors.front() : r.error().message();
}

std::string query_text(const sql::Query& q) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(q, w);
  return out;
}

// Every accepted statement form of the family, as the dispatcher meets it.
const char* const kStatements[] = {
    "REMOVE TABLE IF EXISTS person",
    "REMOVE FIELD a.b ON TABLE person",
    "REMOVE FUNCTION fn::a::b()",
    "REMOVE PARAM $p",
    "REMOVE ACCESS a ON DB",
    "ALTER TABLE t SCHEMAFULL COMMENT NONE PERMISSIONS FOR select WHERE published = true",
    "ALTER TABLE IF EXISTS t TYPE RELATION IN a OUT b CHANGEFEED 1d",
    "DEFINE USER OVERWRITE u ON DB PASSHASH 'h' ROLES editor DURATION FOR SESSION 1h COMMENT 'c'",
    "DEFINE ACCESS a ON DB TYPE RECORD SIGNUP (CREATE user SET name = $name) SIGNIN (SELECT * FROM user WHERE name "
    "= $name) WITH JWT ALGORITHM HS512 KEY 'k'",
    "DEFINE ACCESS a ON ROOT TYPE JWT URL 'https://keys' DURATION FOR SESSION 2h",
    "DEFINE ACCESS a ON DB TYPE BEARER FOR USER",
    "DEFINE TOKEN t ON NS TYPE RS256 VALUE 'public'",
    "DEFINE SCOPE s SESSION 24h SIGNIN $in",
    "DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS AUTO",
    "DEFINE CONFIG API MIDDLEWARE api::timeout(10s) PERMISSIONS FULL",
    "DEFINE API '/users' FOR any PERMISSIONS NONE THEN 0 FOR get, post MIDDLEWARE api::timeout(10s) THEN (SELECT * "
    "FROM user)",
    "ACCESS api ON DATABASE GRANT FOR RECORD user:1",
    "ACCESS api SHOW WHERE subject.user = 'user_a'",
    "ACCESS api PURGE EXPIRED, REVOKED FOR 1d",
};

// Two things the text does not carry: a user's code, drawn anew by each
// parse, and the JWT settings of a bearer method. Roles are written upper
// case.
bool same_statement(const sql::Statement& a, const sql::Statement& b) {
  const auto* da = a.get<sql::DefineStatement>();
  const auto* db = b.get<sql::DefineStatement>();
  if (da && db) {
    if (const auto* ua = da->get<sql::DefineUserStatement>()) {
      const auto* ub = db->get<sql::DefineUserStatement>();
      if (!ub) return false;
      sql::DefineUserStatement copy = *ua;
      copy.code = ub->code;
      for (auto& role : copy.roles)
        for (char& c : role) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return sql::node_eq(copy, *ub);
    }
    const auto* aa = da->get<sql::DefineAccessStatement>();
    const auto* ab = db->get<sql::DefineAccessStatement>();
    if (aa && ab && aa->kind.kind == sql::AccessType::Kind::Bearer) {
      sql::DefineAccessStatement copy = *aa;
      copy.kind.bearer.jwt = ab->kind.bearer.jwt;
      return sql::node_eq(copy, *ab);
    }
  }
  return sql::node_eq(a, b);
}

TEST(AdminStatements, WholeQueryRoundTrip) {
  std::string all;
  for (const char* text : kStatements) {
    SCOPED_TRACE(text);
    auto first = parse_with_capabilities(text, kAll);
    ASSERT_TRUE(first) << first_error(first);
    ASSERT_EQ(first->statements.size(), 1u);
    std::string rendered = query_text(*first);
    auto second = parse_with_capabilities(rendered, kAll);
    ASSERT_TRUE(second) << rendered << "\n" << first_error(second);
    ASSERT_EQ(second->statements.size(), 1u);
    EXPECT_TRUE(same_statement(first->statements[0], second->statements[0])) << rendered;
    all += text;
    all += ";\n";
  }
  // One query of all of them: each statement ends where the next begins.
  auto q = parse_with_capabilities(all, kAll);
  ASSERT_TRUE(q) << first_error(q);
  EXPECT_EQ(q->statements.size(), std::size(kStatements));
}

TEST(AdminStatements, DispatchedKinds) {
  auto q = parse_with_capabilities("REMOVE TABLE t; ALTER TABLE t; ACCESS a SHOW ALL; DEFINE USER u ON ROOT", kAll);
  ASSERT_TRUE(q) << first_error(q);
  ASSERT_EQ(q->statements.size(), 4u);
  EXPECT_EQ(q->statements[0].kind(), sql::StatementKind::Remove);
  EXPECT_EQ(q->statements[1].kind(), sql::StatementKind::Alter);
  EXPECT_EQ(q->statements[2].kind(), sql::StatementKind::Access);
  EXPECT_EQ(q->statements[3].kind(), sql::StatementKind::Define);
  EXPECT_TRUE(sql::is_write(q->statements[0]) && sql::is_write(q->statements[1]) && sql::is_write(q->statements[2]));
  // The older forms arrive as access definitions.
  auto legacy = parse("DEFINE SCOPE s; DEFINE TOKEN t ON DB TYPE HS256 VALUE 'k'");
  ASSERT_TRUE(legacy) << first_error(legacy);
  for (const auto& s : legacy->statements) {
    const auto* d = s.get<sql::DefineStatement>();
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->get<sql::DefineAccessStatement>(), nullptr);
  }
}

TEST(AdminStatements, InBlocksAndGates) {
  auto b = block("{ REMOVE TABLE a; ALTER TABLE b DROP; DEFINE USER u ON ROOT; }");
  ASSERT_TRUE(b) << b.error().message();
  // A statement that a trailing word does not belong to ends before it.
  EXPECT_FALSE(parse("ALTER TABLE t DROP true"));
  EXPECT_EQ(first_error(parse("DEFINE API '/x' FOR get THEN 1")),
            "Cannot define an API, as the experimental define api capability is not enabled");
  EXPECT_EQ(first_error(parse("DEFINE ACCESS a ON DB TYPE BEARER FOR USER")),
            "Unexpected token `BEARER`, expected the experimental bearer access feature to be enabled");
}

// Expressions inside the family's statements spend the query depth like any
// nested statement: 1 for the statement, 1 per parenthesis.
TEST(AdminStatements, DepthLimitHoldsInsideClauses) {
  auto nest = [](const std::string& head, int n) {
    return head + std::string(n, '(') + "1" + std::string(n, ')');
  };
  const std::string heads[] = {
      "DEFINE API '/x' FOR get THEN ",
      "ACCESS a SHOW WHERE ",
      "DEFINE ACCESS a ON DB TYPE RECORD SIGNUP ",
      "DEFINE SCOPE s SIGNIN ",
      "DEFINE CONFIG API MIDDLEWARE api::timeout(",
  };
  for (const auto& head : heads) {
    SCOPED_TRACE(head);
    const bool call = head.back() == '(';
    std::string at = nest(head, 19) + (call ? ")" : "");
    std::string past = nest(head, 20) + (call ? ")" : "");
    EXPECT_EQ(first_error(parse_with_capabilities(at, kAll)), "<ok>") << at;
    EXPECT_EQ(first_error(parse_with_capabilities(past, kAll)), "Exceeded query recursion depth limit") << past;
  }
}

// Every prefix of every accepted text, and every text with one byte
// replaced, parses or fails with an error: never a crash or a hang.
TEST(AdminStatements, HostileInputNeverCrashes) {
  const char replacements[] = {'(', ')', '{', '`', '\'', '"', ',', ';', '$', '\0', '\xff', ':'};
  size_t failures = 0;
  for (const char* text : kStatements) {
    std::string s(text);
    for (size_t n = 0; n <= s.size(); ++n) failures += !parse_with_capabilities(s.substr(0, n), kAll);
    for (size_t i = 0; i < s.size(); i += 3) {
      for (char c : replacements) {
        std::string m = s;
        m[i] = c;
        failures += !parse_with_capabilities(m, kAll);
      }
    }
  }
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace qlr::engine::syn
