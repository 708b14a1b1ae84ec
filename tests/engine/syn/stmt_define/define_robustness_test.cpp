// Outside text never crashes the DEFINE parsers, and nesting through them
// stops at the depth limits with the depth error.
#include <gtest/gtest.h>

#include "define_test_util.h"
#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn::test {
namespace {

bool is_depth_error(const EngineResult<sql::Query>& r) {
  return !r && r.error().message().find("Exceeded query recursion depth limit") != std::string::npos;
}

// Grows the nesting one level at a time: shallow texts parse, and from the
// first failure on every text fails with the depth error, never another.
void expect_depth_boundary(const std::function<std::string(int)>& nested, int max_levels) {
  std::optional<int> first_failure;
  for (int n = 1; n <= max_levels; ++n) {
    auto r = parse(nested(n));
    if (r) {
      EXPECT_FALSE(first_failure) << "level " << n << " parsed after level " << *first_failure << " failed";
      continue;
    }
    EXPECT_TRUE(is_depth_error(r)) << "level " << n << ": " << r.error().message();
    if (!first_failure) first_failure = n;
  }
  ASSERT_TRUE(first_failure) << "no limit reached";
  EXPECT_GT(*first_failure, 1);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DefineRobustness, NestedDefinitionsStopAtTheQueryDepth) {
  // DEFINE in value position, inside the value of another DEFINE.
  expect_depth_boundary([](int n) { return repeat("DEFINE PARAM $p VALUE (", n) + "1" + repeat(")", n); },
                        40);
  // Function bodies whose entries are functions again.
  expect_depth_boundary([](int n) { return repeat("DEFINE FUNCTION fn::f() { ", n) + "1" + repeat(" }", n); },
                        40);
  // Event actions and field values nest through their expressions.
  expect_depth_boundary([](int n) { return repeat("DEFINE EVENT e ON t THEN (", n) + "1" + repeat(")", n); },
                        40);
}

TEST(DefineRobustness, NestedArraysStopAtTheObjectDepth) {
  expect_depth_boundary([](int n) { return "DEFINE PARAM $p VALUE " + repeat("[", n) + repeat("]", n); },
                        140);
}

TEST(DefineRobustness, DeepHostileInputFailsWithoutCrashing) {
  for (std::string_view unit :
       {"DEFINE PARAM $p VALUE (", "DEFINE FIELD f ON t VALUE {", "DEFINE TABLE v AS (",
        "DEFINE FUNCTION fn::f($a: array<", "DEFINE INDEX i ON t FIELDS a["}) {
    SCOPED_TRACE(unit);
    auto r = parse(repeat(unit, 5000));
    EXPECT_FALSE(r);
  }
}

// Every prefix of accepted statements, and every statement with one byte
// replaced, parses or fails cleanly.
TEST(DefineRobustness, TruncatedAndMutatedStatementsNeverCrash) {
  const std::string_view corpus[] = {
      "DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS "
      "PERMISSIONS FOR select, create WHERE $auth.id = id, FOR delete NONE CHANGEFEED 1d INCLUDE ORIGINAL",
      "DEFINE TABLE v AS (SELECT count() AS n, x FROM t, u WHERE x > 1 GROUP BY x) DROP COMMENT 'c'",
      "DEFINE INDEX IF NOT EXISTS qn_text_bm25 ON qn_text FIELDS text SEARCH ANALYZER a BM25(1.2,0.75) "
      "HIGHLIGHTS DOC_IDS_ORDER 10",
      "DEFINE INDEX i ON t FIELDS v, w[*], x... HNSW DIMENSION 1024 DIST MINKOWSKI 3 TYPE F64 EFC 9 M 4 LM "
      "0.5",
      "DEFINE ANALYZER x FUNCTION fn::a::b TOKENIZERS blank,class FILTERS "
      "ngram(1,3),snowball(en),mapper('m')",
      "DEFINE FIELD a.b[0] ON TABLE t FLEXIBLE TYPE option<array<record<u | v>, 3>> DEFAULT ALWAYS [1] "
      "ASSERT $value > 0 PERMISSIONS FOR select WHERE true",
      "DEFINE FUNCTION fn::f($x: int, $y: option<string>,) -> string { LET $z = $x; $y } PERMISSIONS NONE",
      "DEFINE EVENT OVERWRITE e ON t WHEN $before != $after THEN $a, [1, {b: 2}] COMMENT \"it's\"",
      "DEFINE DATABASE d CHANGEFEED 1h COMMENT 'x'; DEFINE NAMESPACE n; DEFINE PARAM $p VALUE {a: 1}",
  };
  size_t parsed = 0;
  for (std::string_view text : corpus) {
    ASSERT_TRUE(parse(text)) << text;
    for (size_t cut = 0; cut < text.size(); ++cut) parsed += parse(text.substr(0, cut)) ? 1 : 0;
    for (size_t at = 0; at < text.size(); ++at) {
      for (char c : {'(', ')', '[', '\'', '`', ',', '|', '\xff', '$', '0'}) {
        std::string mutated(text);
        mutated[at] = c;
        parsed += parse(mutated) ? 1 : 0;
      }
    }
  }
  // Some of the variants are still statements; none of them stops the test.
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace qlr::engine::syn::test
