// What queries do not show one by one (range merges, EXPLAIN forms of
// every operator, the KNN rewrite), and vector searches over a store
// opened afresh, whose in-memory graph starts empty.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/planner/internal.h"
#include "engine/syn/entry.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx {
namespace {

using sql::Value;
using Kind = IndexOperator::Kind;

// The definitions carry only a name, which is enough for EXPLAIN texts and range merges. The
// reference picks the entry at position 0, so the first name is the one it stands for, and it
// shares ownership of the list, which therefore outlives this call.
IndexReference reference(std::vector<std::string> names) {
  auto defs = std::make_shared<std::vector<sql::DefineIndexStatement>>();
  for (auto& n : names) {
    sql::DefineIndexStatement d;
    d.name = std::move(n);
    defs->push_back(std::move(d));
  }
  return IndexReference{defs, 0};
}

// Without a reference of its own, the option sits on an index named 'ix', the name the expected
// EXPLAIN texts print.
IndexOption option(IndexOperator op, IndexReference ref = reference({"ix"})) {
  return IndexOption{std::move(ref), std::make_shared<const IndexOperator>(std::move(op)), nullptr};
}

// One side of a range as the planner meets it, a single comparison such as > 5, before
// RangeQueryBuilder merges it with others.
IndexOption bound(Tag t, Value v) { return option(IndexOperator{.kind = Kind::RangePart, .value = std::move(v), .cmp = t}); }

// A merged range must hold every value that one of its parts admits on the same side. For > 5 and
// > 3 it starts at 3, so 4 lies inside although > 5 rejects it: the range alone does not decide
// which rows match.
TEST(PlannerRange, MergeKeepsTheWiderBound) {
  struct Case {
    std::vector<std::pair<Tag, Value>> parts;
    std::string expected;  // from, to
  };
  // At equal values the inclusive bound wins, whichever part comes first: >= 5 then > 5 stays
  // inclusive, < 5 then <= 5 becomes so. An end that no part sets prints as NONE and exclusive. A
  // NONE bound gives way to a real value, but its inclusive flag stays: >= NONE then > 5 reads as
  // inclusive 5.
  const Case cases[] = {
      {{{Tag::MoreThan, Value(5)}, {Tag::MoreThan, Value(3)}},
       "{ inclusive: false, value: 3 } { inclusive: false, value: NONE }"},
      {{{Tag::MoreThanOrEqual, Value(5)}, {Tag::MoreThan, Value(5)}},
       "{ inclusive: true, value: 5 } { inclusive: false, value: NONE }"},
      {{{Tag::LessThan, Value(5)}, {Tag::LessThanOrEqual, Value(5)}},
       "{ inclusive: false, value: NONE } { inclusive: true, value: 5 }"},
      {{{Tag::MoreThan, Value(5)}, {Tag::LessThan, Value(10)}},
       "{ inclusive: false, value: 5 } { inclusive: false, value: 10 }"},
      {{{Tag::MoreThanOrEqual, Value()}, {Tag::MoreThan, Value(5)}},
       "{ inclusive: true, value: 5 } { inclusive: false, value: NONE }"},
      // Incomparable values never replace a bound.
      {{{Tag::MoreThan, Value(5)}, {Tag::MoreThan, Value(std::numeric_limits<double>::quiet_NaN())}},
       "{ inclusive: false, value: 5 } { inclusive: false, value: NONE }"},
  };
  for (const auto& c : cases) {
    // The builder gathers bounds across calls, so each case needs a fresh one. Every part is
    // accepted, even one that leaves the bound as it was.
    RangeQueryBuilder b;
    for (const auto& [t, v] : c.parts) EXPECT_TRUE(b.add(nullptr, bound(t, v)));
    EXPECT_EQ(b.from.to_value().to_sql() + " " + b.to.to_value().to_sql(), c.expected);
  }
  // Equality is no range comparison: add refuses it and records no expression for it.
  RangeQueryBuilder b;
  EXPECT_FALSE(b.add(nullptr, bound(Tag::Equal, Value(1))));
  EXPECT_TRUE(b.expressions.empty());
}

TEST(PlannerExplain, EveryOperatorForm) {
  // A join inside a join shows that the printer descends into each branch and puts the operator
  // after the joins at both levels.
  IndexOperator nested{.kind = Kind::Join, .joins = {option({.kind = Kind::Equality, .value = Value(1)})}};
  IndexOperator join{.kind = Kind::Join,
                     .joins = {option({.kind = Kind::Equality, .value = Value::strand("x")}), option(nested)}};
  // One integer and one float, as the printed vector keeps each number's representation: [1,
  // 2.5f].
  std::vector<sql::Number> vec{sql::Number(int64_t{1}), sql::Number(2.5)};
  struct Case {
    IndexOperator op;
    std::string expected;
  };
  // An equality over an array of one value prints the bare value, [5] as 5, while two values or
  // none print as an array. A union is not unwrapped: [1] stays [1]. A match reference of 0 prints
  // as @0@ and an unset one as @@, so zero must not be taken for absent.
  const Case cases[] = {
      {{.kind = Kind::Equality, .value = Value(sql::Array{Value(5)})}, "{ index: 'ix', operator: '=', value: 5 }"},
      {{.kind = Kind::Equality, .value = Value(sql::Array{Value(5), Value(6)})},
       "{ index: 'ix', operator: '=', value: [5, 6] }"},
      {{.kind = Kind::Equality, .value = Value(sql::Array{})}, "{ index: 'ix', operator: '=', value: [] }"},
      {{.kind = Kind::Union, .value = Value(sql::Array{Value(1)})}, "{ index: 'ix', operator: 'union', value: [1] }"},
      {join,
       "{ index: 'ix', joins: [{ index: 'ix', operator: '=', value: 'x' }, { index: 'ix', joins: [{ index: 'ix', "
       "operator: '=', value: 1 }], operator: 'join' }], operator: 'join' }"},
      {{.kind = Kind::RangePart, .value = Value(3), .cmp = Tag::LessThanOrEqual},
       "{ index: 'ix', operator: '<=', value: 3 }"},
      {{.kind = Kind::Range, .ranges = {{Tag::MoreThan, Value(1)}}},
       "{ index: 'ix', prefix: [], ranges: [{ operator: '>', value: 1 }] }"},
      {{.kind = Kind::Matches, .value = Value::strand("a b"), .match_ref = 0},
       "{ index: 'ix', operator: '@0@', value: 'a b' }"},
      {{.kind = Kind::Matches, .value = Value::strand("a")}, "{ index: 'ix', operator: '@@', value: 'a' }"},
      {{.kind = Kind::Knn, .vector = vec, .k = 3}, "{ index: 'ix', operator: '<|3|>', value: [1, 2.5f] }"},
      {{.kind = Kind::Ann, .vector = vec, .k = 3, .ef = 40}, "{ index: 'ix', operator: '<|3,40|>', value: [1, 2.5f] }"},
      {{.kind = Kind::Order}, "{ index: 'ix', operator: 'Order' }"},
      {{.kind = Kind::Order, .reverse = true}, "{ index: 'ix', operator: 'ReverseOrder' }"},
      {{.kind = Kind::Count}, "{ index: 'ix', operator: 'Count' }"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_option(option(c.op)).to_sql(), c.expected);
}

// An idiom of a single field part, so that conditions can be built without the parser.
Value field(std::string name) {
  sql::Part p;
  p.kind = sql::Part::Kind::Field;
  p.name = std::move(name);
  return Value(sql::Idiom{{std::move(p)}});
}

// The comparison turns into true instead of being dropped, so the AND around it keeps its shape
// and the other term is still checked.
TEST(PlannerRewrite, NearestNeighbourComparisonsBecomeTrue) {
  Value vec(sql::Array{Value(1), Value(2)});
  sql::Expression knn = sql::Expression::binary(field("v"), sql::Operator::knn(2, sql::Distance{}), vec);
  sql::Expression other = sql::Expression::binary(field("a"), sql::Operator(Tag::Equal), Value(1));
  Value cond(sql::Expression::binary(Value(other), sql::Operator(Tag::And), Value(knn)));
  // An equal copy of the comparison is found as well as the node itself.
  sql::Expression copy = knn;
  for (const sql::Expression* key : {&knn, &copy}) {
    // The first round gives the key an address and a copy, the second a null address, which leaves
    // only the copy's contents to match by.
    std::vector<ExprKey> keys{ExprKey{key == &knn ? key : nullptr, std::make_shared<const sql::Expression>(*key)}};
    auto rewritten = rewrite_knn(cond, keys);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->to_sql(), "a = 1 AND true");
  }
  // With no keys there is nothing to replace, and the condition comes back whole. That differs
  // from an empty result, which means the condition is void.
  auto unchanged = rewrite_knn(cond, {});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->to_sql(), cond.to_sql());
}

// Wherever values nest, the comparison is replaced in place; a part that
// the per-candidate check cannot answer voids the whole condition.
TEST(PlannerRewrite, NestedComparisonsAndVoidingParts) {
  // The key comes from a parse of its own, and each case parses its condition again, so no node is
  // shared and a match can rest only on equal contents.
  auto knn = syn::value_legacy_strand("v <|2|> [1, 0]");
  ASSERT_TRUE(knn) << knn.error().message();
  ASSERT_TRUE(knn->is(sql::ValueKind::Expression));
  std::vector<ExprKey> keys{ExprKey{nullptr, std::make_shared<const sql::Expression>(knn->as_expression())}};
  struct Case {
    std::string cond;
    std::optional<std::string> expected;  // nullopt: no KNN condition
  };
  // A voiding part counts wherever it stands: in (a = 1) AND v <|2|> [1, 0] the comparison is
  // outside the parentheses, yet no condition is returned, not even a partly rewritten one. The
  // type any in the closure case is added by printing, not by the rewrite.
  const std::vector<Case> cases = {
      {"v <|2|> [1, 0]", "true"},
      {"$p = 1 AND v <|2|> [1, 0]", "$p = 1 AND true"},
      {"[v <|2|> [1, 0], 1]", "[true, 1]"},
      {"{ k: v <|2|> [1, 0] }", "{ k: true }"},
      {"fn::f(v <|2|> [1, 0])", "fn::f(true)"},
      {"<bool> [v <|2|> [1, 0]]", "<bool> [true]"},
      {"a[WHERE v <|2|> [1, 0]]", "a[WHERE true]"},
      {"a.map(|$x| $x).len(v <|2|> [1, 0])", "a.map(|$x: any| $x).len(true)"},
      {"(a = 1) AND v <|2|> [1, 0]", std::nullopt},
      {"count(->rel) = 0 AND v <|2|> [1, 0]", std::nullopt},
      {"a = (SELECT * FROM t) AND v <|2|> [1, 0]", std::nullopt},
      {"{ k: { 1 } } AND v <|2|> [1, 0]", std::nullopt},
      {"<future> { 1 } AND v <|2|> [1, 0]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto cond = syn::value_legacy_strand(c.cond);
    ASSERT_TRUE(cond) << c.cond << ": " << cond.error().message();
    auto got = rewrite_knn(*cond, keys);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.cond << " gave " << got->to_sql();
      continue;
    }
    ASSERT_TRUE(got) << c.cond;
    EXPECT_EQ(got->to_sql(), *c.expected) << c.cond;
  }
}

// A store written by an earlier process: the vector index held in memory
// starts empty, so the search answers from the records themselves.
TEST(PlannerVector, StoredRecordsAreFoundAfterReopening) {
  // Declared before the datastores, so the directory is removed only after they are destroyed.
  qlr::test::TempDir dir;
  const std::string path = "veldrinkv://" + (dir / "db").string();
  const auto session = dbs::Session::owner().with_ns("test").with_db("test");
  // Gives one line per statement, with a failed one as ERR and its message, so a comparison covers
  // every statement in the text.
  auto run = [&](kvs::KvDatastore& ds, std::string_view text) {
    auto r = exe::execute(ds, text, session, std::nullopt);
    EXPECT_TRUE(r) << r.error().message();
    std::string out;
    for (const auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  };
  exe::install_seams();
  // Record e:2 is the second nearest, 0.1 away, but its model is 'x'. The answer e:1, e:3
  // therefore needs the model checked during the search: taking the two nearest first and
  // filtering afterwards would leave e:1 alone.
  const std::string query =
      "SELECT VALUE id FROM e WITH INDEX e_knn WHERE model = 'm' AND vector <|2,40|> [1, 1];";
  {
    // This datastore lives only inside the block, so it is shut down and destroyed before the path
    // is opened again.
    auto ds = kvs::KvDatastore::open(path);
    ASSERT_TRUE(ds) << ds.error().message();
    run(*ds,
        "DEFINE INDEX e_knn ON e FIELDS vector HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F64;"
        "CREATE e:1 SET model = 'm', vector = [1, 1]; CREATE e:2 SET model = 'x', vector = [1, 1.1];"
        "CREATE e:3 SET model = 'm', vector = [3, 3]; CREATE e:4 SET model = 'm', vector = [9, 9];");
    EXPECT_EQ(run(*ds, query), "[e:1, e:3]\n");
    (void)ds->shutdown();
  }
  auto ds = kvs::KvDatastore::open(path);
  ASSERT_TRUE(ds) << ds.error().message();
  // The search has to be the first statement here, before any write through this datastore. The
  // record created next is 0.2 away and pushes out e:3, at about 2.83; the [] line before the
  // answer is the CREATE with RETURN NONE.
  EXPECT_EQ(run(*ds, query), "[e:1, e:3]\n");
  // A record written now joins the stored ones.
  EXPECT_EQ(run(*ds, "CREATE e:5 SET model = 'm', vector = [1, 1.2] RETURN NONE;" + query), "[]\n[e:1, e:5]\n");
  (void)ds->shutdown();
}

}  // namespace
}  // namespace qlr::engine::idx
