// Long chains of comparisons: the condition tree looks every expression up
// among those it has walked by a structural hash, so planning costs time in
// proportion to the chain's length, and repeated comparisons still share
// one node.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/planner/expression_hashes.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "support/temp_dir.h"
#include "support/test_size.h"

namespace qlr::engine::idx {
namespace {

std::string chain(size_t terms, size_t distinct) {
  std::string out;
  for (size_t i = 0; i < terms; ++i) {
    if (i) out += " OR ";
    out += "a = " + std::to_string(i % distinct);
  }
  return out;
}

TEST(ExpressionHashes, EqualExpressionsHashAlike) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"a = 1", "a = 1"},
      {"a = 1", "a = 2"},
      {"a = 1", "b = 1"},
      {"a = 1", "a != 1"},
      {"a = 1 OR b = 2", "a = 1 OR b = 2"},
      {"a = 1 OR b = 2", "a = 1 AND b = 2"},
      {"a = 1 OR b = 2", "b = 2 OR a = 1"},
      {"(a = 1) OR b = 2", "(a = 1) OR b = 2"},
      {"(a = 1) OR b = 2", "a = 1 OR b = 2"},
      {"((a = 1)) OR b = 2", "(a = 1) OR b = 2"},
      {"a = 1 OR (b = 2 OR c = 3)", "a = 1 OR (b = 2 OR c = 3)"},
      {"a = 1 OR (b = 2 OR c = 3)", "a = 1 OR (b = 2 OR c = 4)"},
      {"a = [1, 2] AND b = 'x'", "a = [1, 2] AND b = 'x'"},
      {"a = [1, 2] AND b = 'x'", "a = [1, 3] AND b = 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    auto a = syn::value_legacy_strand(c.a);
    auto b = syn::value_legacy_strand(c.b);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->is(sql::ValueKind::Expression) && b->is(sql::ValueKind::Expression));
    ExpressionHashes hashes;
    const bool equal = sql::node_eq(a->as_expression(), b->as_expression());
    EXPECT_EQ(hashes.of(a->as_expression()) == hashes.of(b->as_expression()), equal);
  }
}

// Hashing walks the chain with a stack of its own: a chain far deeper than
// a thread's stack would allow to recurse through is hashed as any other.
TEST(ExpressionHashes, DeepChainsNeedNoDeepStack) {
  auto expr = [](int64_t i) {
    return sql::Value(sql::Expression::binary(sql::Value::strand("a"), sql::Operator(sql::Operator::Tag::Equal),
                                              sql::Value(static_cast<long long>(i))));
  };
  auto build = [&](int64_t depth) {
    sql::Value v = expr(0);
    for (int64_t i = 1; i < depth; ++i)
      v = sql::Value(sql::Expression::binary(std::move(v), sql::Operator(sql::Operator::Tag::Or), expr(i)));
    return v;
  };
  const sql::Value a = build(20'000), b = build(20'000), c = build(19'999);
  ExpressionHashes hashes;
  EXPECT_EQ(hashes.of(a.as_expression()), hashes.of(b.as_expression()));
  EXPECT_NE(hashes.of(a.as_expression()), hashes.of(c.as_expression()));
}

class ConditionChain : public ::testing::Test {
 protected:
  void SetUp() override {
    exe::install_seams();
    auto ds = kvs::KvDatastore::open("veldrinkv://" + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
    ASSERT_EQ(run("DEFINE INDEX t_a ON t FIELDS a; FOR $i IN 0..100 { CREATE type::thing('t', $i) SET a = $i; };"),
              "NONE\nNONE\n");
  }
  void TearDown() override {
    if (ds_) (void)ds_->shutdown();
  }

  std::string run(const std::string& text) {
    auto r = exe::execute(*ds_, text, dbs::Session::owner().with_ns("test").with_db("test"), std::nullopt);
    if (!r) return "ERR " + r.error().message();
    std::string out;
    for (const auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  }

  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
};

// Comparisons met again reuse the node of their first occurrence: the
// records found through the index are those a table scan finds.
TEST_F(ConditionChain, RepeatedComparisonsFindWhatAScanFinds) {
  const std::string conditions[] = {
      chain(60, 20),
      "(a = 1 OR a = 2) OR (a = 1 OR a = 2) OR a = 3",
      "a = 1 OR (a = 1) OR ((a = 1)) OR a = 2",
      "a = 5 OR a = 5.0 OR a = '5' OR a = 6",
      "a = 7 OR a >= 98 OR a = 7 OR a >= 98",
  };
  for (const std::string& c : conditions) {
    SCOPED_TRACE(c);
    const std::string indexed = run("SELECT VALUE id FROM t WHERE " + c + " ORDER BY id");
    EXPECT_FALSE(indexed.starts_with("ERR")) << indexed;
    EXPECT_EQ(indexed, run("SELECT VALUE id FROM t WITH NOINDEX WHERE " + c + " ORDER BY id"));
  }
  EXPECT_EQ(run("SELECT count() FROM t WHERE " + chain(60, 20) + " GROUP ALL"), "[{ count: 20 }]\n");
}

// Looked up comparison by comparison among all those walked before, 60,000
// terms took about a minute to plan; by hash they take a few seconds.
TEST_F(ConditionChain, LongChainsArePlannedInLinearTime) {
  const size_t terms = qlr::test::test_size(60'000);
  const std::string query = "SELECT id FROM t WHERE " + chain(terms, terms) + " EXPLAIN";
  const auto start = std::chrono::steady_clock::now();
  const std::string out = run(query);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.starts_with("[{ detail: { plan: { index: 't_a', operator: '=', value: 0 }")) << out.substr(0, 200);
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
}  // namespace qlr::engine::idx
