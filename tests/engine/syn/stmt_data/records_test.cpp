// Equality, hashing, write tests and the texts of records built by hand.
#include <gtest/gtest.h>

#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"
#include "tests/engine/syn/stmt_data/data_test_util.h"

namespace qlr::engine::syn::test {
namespace {

uint64_t hash_of(const sql::Statement& s) {
  sql::NodeHasher h;
  sql::node_hash(s, h);
  return h.finish();
}

// Each pair differs in one field; the trees must differ and should hash
// apart.
TEST(Records, OneFieldApartIsUnequal) {
  const std::pair<const char*, const char*> pairs[] = {
      {"SELECT * FROM t", "SELECT * FROM ONLY t"},
      {"SELECT * FROM t", "SELECT * FROM t GROUP ALL"},
      {"SELECT * FROM t GROUP ALL", "SELECT * FROM t GROUP BY a"},
      {"SELECT * FROM t", "SELECT * FROM t TEMPFILES"},
      {"SELECT * FROM t EXPLAIN", "SELECT * FROM t EXPLAIN FULL"},
      {"SELECT * FROM t ORDER BY a", "SELECT * FROM t ORDER BY a DESC"},
      {"SELECT * FROM t WITH NOINDEX", "SELECT * FROM t WITH INDEX a"},
      {"SELECT VALUE a FROM t", "SELECT a FROM t"},
      {"CREATE t SET a = 1", "CREATE t SET a += 1"},
      {"CREATE t CONTENT $a", "CREATE t MERGE $a"},
      {"CREATE t RETURN NONE", "CREATE t RETURN NULL"},
      {"CREATE t TIMEOUT 1s", "CREATE t TIMEOUT 2s"},
      {"UPDATE t", "UPDATE t PARALLEL"},
      {"DELETE t", "DELETE t, u"},
      {"RELATE $a->e->$b", "RELATE $a->e->$b UNIQUE"},
      {"RELATE $a->e->$b", "RELATE $b->e->$a"},
      {"INSERT INTO t $p", "INSERT RELATION INTO t $p"},
      {"INSERT INTO t (a) VALUES (1)", "INSERT INTO t (a) VALUES (2)"},
      {"INSERT $p", "INSERT INTO t $p"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(std::string(a) + " | " + b);
    Parsed x = parse_data(a);
    Parsed y = parse_data(b);
    ASSERT_TRUE(x.statement && y.statement);
    EXPECT_FALSE(sql::node_eq(*x.statement, *y.statement));
    EXPECT_NE(hash_of(*x.statement), hash_of(*y.statement));
  }
  // UPDATE and UPSERT records of the same text are different statements.
  Parsed u = parse_data("UPDATE t");
  Parsed s = parse_data("UPSERT t");
  EXPECT_FALSE(sql::node_eq(*u.statement, *s.statement));
}

TEST(Records, SelectWritesThroughTheExpressionsItEvaluates) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT * FROM t", false},
      {"SELECT (CREATE t) AS x FROM t", true},
      {"SELECT * FROM (DELETE t)", true},
      {"SELECT * FROM t WHERE fn::touch()", true},
      // Only fields, targets and WHERE count: a write in these clauses is
      // refused by the read-only transaction the SELECT runs in.
      {"SELECT * FROM t LIMIT (CREATE t)", false},
      {"SELECT * FROM t START (UPDATE t)", false},
      {"SELECT * FROM t VERSION (DELETE t)", false},
      {"SELECT * FROM t ORDER BY a FETCH a", false},
  };
  for (const auto& [text, writes] : cases) {
    SCOPED_TRACE(text);
    Parsed p = parse_data(text);
    ASSERT_TRUE(p.statement) << error_text(p);
    EXPECT_EQ(sql::is_write(*p.statement), writes);
  }
  for (const char* text : {"CREATE t", "UPDATE t", "UPSERT t", "DELETE t", "INSERT $p", "RELATE $a->e->$b"}) {
    Parsed p = parse_data(text);
    ASSERT_TRUE(p.statement);
    EXPECT_TRUE(sql::is_write(*p.statement)) << text;
  }
}

TEST(Records, ReturnFieldThatBeginsWithNoneIsParenthesised) {
  sql::UpdateStatement s;
  s.what.push_back(sql::Value::table("t"));
  sql::Output out;
  out.kind = sql::Output::Kind::Fields;
  out.fields.fields.push_back(sql::Field::single(sql::Value::none()));
  out.fields.fields.push_back(sql::Field::single(sql::Value(sql::Idiom{{sql::Part::field("b")}})));
  s.output = out;
  EXPECT_EQ(text_of(sql::Statement(sql::boxed<sql::UpdateStatement>(s))), "UPDATE t RETURN (NONE), b");
  s.output->fields.fields.resize(1);
  s.output->fields.single = true;
  EXPECT_EQ(text_of(sql::Statement(sql::boxed<sql::UpdateStatement>(s))), "UPDATE t RETURN VALUE NONE");
}

// Through the query entry point, an out-of-order clause is the statement
// loop's leftover token.
TEST(Records, WholeQueries) {
  auto ok = syn::parse("SELECT * FROM t; CREATE t SET a = 1; RELATE $a->e->$b;");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->statements.size(), 3u);
  EXPECT_EQ(ok->statements[2].kind(), sql::StatementKind::Relate);

  auto leftover = syn::parse("CREATE person RETURN NONE SET x = 1");
  ASSERT_FALSE(leftover);
  const RenderedError* e = rendered_error_of(leftover.error());
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->to_string().find("Unexpected token `SET`, expected Eof"), std::string::npos)
      << e->to_string();

  // The work-queue claim abbreviated to ORDER BY a, b, c names fields that
  // are not selected: the order check refuses it.
  auto unselected = syn::parse(
      "SELECT (aggregate IN $served) AS served FROM qn_works WHERE busy_id.target = NONE "
      "ORDER BY a ASC, b ASC, c ASC LIMIT 64 START $offset");
  ASSERT_FALSE(unselected);
  EXPECT_NE(rendered_error_of(unselected.error())->to_string().find(
                "Missing order idiom `a` in statement selection"),
            std::string::npos);
}

}  // namespace
}  // namespace qlr::engine::syn::test
