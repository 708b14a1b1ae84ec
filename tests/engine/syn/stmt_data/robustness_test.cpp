// Outside text never crashes the data statement parsers, and nesting is
// bounded by the parser's depth counters.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"
#include "tests/engine/syn/stmt_data/data_test_util.h"

namespace qlr::engine::syn::test {
namespace {

const char* const kSeeds[] = {
    "SELECT record::id(id) AS id, name FROM workspace WHERE a = 1 ORDER BY id LIMIT 5 START 2",
    "SELECT VALUE target.record FROM ONLY $id FETCH a, $b GROUP BY a SPLIT ON b",
    "CREATE type::thing('qn_journal', $row.position) CONTENT { a: [1, 2, { b: 3 }] } RETURN AFTER",
    "UPSERT qn_meta:counts SET nodes = (nodes ?? 0) + 1 WHERE x RETURN VALUE id TIMEOUT 1s",
    "RELATE $from->$entity_id->$to CONTENT $entity RETURN NONE PARALLEL",
    "RELATE [p:1, (SELECT * FROM t)]<-likes:1<-q:2 UNIQUE SET a += 1",
    "DELETE FROM ONLY t:1..5, |person:1..3| WITH INDEX a, b WHERE x EXPLAIN FULL",
    "INSERT RELATION INTO t (a, b.c) VALUES (1, 2), (3, 4) ON DUPLICATE KEY UPDATE a += 1",
};

// Byte flips, deletions, duplications and truncations of the seeds, and
// random splices between them; each text is parsed by the statement parser
// and by the query entry point.
TEST(Robustness, MutatedStatementsNeverCrash) {
  std::mt19937 rng(20261215);
  const std::string alphabet = "()[]{}<>-|:;,.$*'\"?!@+=/ \n\tabSELECTFROMWHERE0123456789";
  for (int round = 0; round < 4000; ++round) {
    std::string text = kSeeds[rng() % std::size(kSeeds)];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 5) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, text.substr(at, rng() % 12)); break;
        case 3: text.resize(at); break;
        default: text.insert(at, std::string(kSeeds[rng() % std::size(kSeeds)]).substr(rng() % 20)); break;
      }
    }
    Parsed p = parse_data(text);
    if (p.statement) {
      // Whatever parses prints a text that parses to an equal tree.
      std::string printed = text_of(*p.statement);
      Parsed again = parse_data(printed);
      ASSERT_TRUE(again.statement) << text << "\n" << printed << "\n" << error_text(again);
      EXPECT_TRUE(sql::node_eq(*p.statement, *again.statement)) << text << "\n" << printed;
    }
    (void)syn::parse(text);
  }
}

std::string nested_selects(int depth) {
  std::string text = "SELECT * FROM t";
  for (int i = 0; i < depth; ++i) text = "SELECT * FROM (" + text + ")";
  return text;
}

std::string error_message(const EngineResult<sql::Query>& r) {
  if (r) return "<ok>";
  const RenderedError* e = rendered_error_of(r.error());
  return e ? e->to_string() : r.error().message();
}

// Each SELECT costs one unit of the query depth (default 20): twenty
// nested SELECTs parse, the twenty-first fails.
TEST(Robustness, NestedSubqueriesStopAtTheQueryDepth) {
  auto at_limit = syn::parse(nested_selects(19));
  EXPECT_TRUE(at_limit) << error_message(at_limit);
  auto past = syn::parse(nested_selects(20));
  ASSERT_FALSE(past);
  EXPECT_NE(error_message(past).find("Exceeded query recursion depth limit"), std::string::npos)
      << error_message(past);
  // Far past the limit the failure is the same, never a crash.
  auto far = syn::parse(nested_selects(5000));
  ASSERT_FALSE(far);
  EXPECT_NE(error_message(far).find("Exceeded query recursion depth limit"), std::string::npos);
}

TEST(Robustness, NestedRelateEndsStopAtTheDepthLimits) {
  std::string subqueries = "$a";
  for (int i = 0; i < 3000; ++i) subqueries = "(RELATE " + subqueries + "->e->$b)";
  EXPECT_FALSE(parse_data("RELATE " + subqueries + "->e->$b").statement);
  std::string arrays = "$a";
  for (int i = 0; i < 3000; ++i) arrays = "[" + arrays + "]";
  Parsed deep = parse_data("RELATE " + arrays + "->e->$b");
  ASSERT_FALSE(deep.statement);
  EXPECT_EQ(deep.statement.error().message(), "Exceeded query recursion depth limit");

  // Each parenthesised end spends one unit of query depth.
  auto relates = [](int depth) {
    std::string end = "$a";
    for (int i = 0; i < depth; ++i) end = "(RELATE " + end + "->e->$b)";
    return "RELATE " + end + "->e->$b";
  };
  ParserSettings shallow;
  shallow.query_depth = 2;
  EXPECT_TRUE(parse_data(relates(2), shallow).statement);
  Parsed past = parse_data(relates(3), shallow);
  ASSERT_FALSE(past.statement);
  EXPECT_EQ(past.statement.error().message(), "Exceeded query recursion depth limit");

  // At the object limit an array end still parses; one more level fails.
  ParserSettings settings;
  settings.object_depth = 3;
  EXPECT_TRUE(parse_data("RELATE [[[$a]]]->e->$b", settings).statement);
  EXPECT_FALSE(parse_data("RELATE [[[[$a]]]]->e->$b", settings).statement);
}


std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Deep nesting in every clause that reads values, idioms or sub-statements
// fails cleanly; none of it may run the parser off the thread stack.
TEST(Robustness, DeepNestingInEveryClauseFailsCleanly) {
  const int n = 20000;
  const std::string texts[] = {
      "INSERT " + repeat("(", n),
      "INSERT INTO t (a) VALUES (" + repeat("(", n),
      "INSERT INTO t $p ON DUPLICATE KEY UPDATE a = " + repeat("[", n),
      "RELATE $a->" + repeat("(", n),
      "RELATE " + repeat("(SELECT * FROM ", n),
      "UPDATE t SET a = " + repeat("[", n),
      "UPDATE t WHERE " + repeat("(", n),
      "UPSERT t RETURN " + repeat("{ a: ", n),
      "CREATE t CONTENT " + repeat("{ a: ", n),
      "CREATE " + repeat("(", n),
      "DELETE " + repeat("$a(", n),
      "SELECT * FROM t ORDER BY a.b(" + repeat("(", n),
      "SELECT * FROM t FETCH type::fields(" + repeat("[", n),
      "SELECT * FROM t LIMIT " + repeat("-", n) + "1",
      "SELECT * FROM t VERSION " + repeat("<future> { ", n),
      "SELECT " + repeat("(SELECT ", n),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    Parsed p = parse_data(text);
    EXPECT_FALSE(p.statement);
  }
}

}  // namespace
}  // namespace qlr::engine::syn::test
