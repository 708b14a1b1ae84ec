// The result collectors: which one a statement gets, and what each makes
// of the records pushed into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/doc/iterator.h"
#include "engine/eval/eval.h"
#include "engine/exe/file_results.h"
#include "engine/exe/results.h"
#include "support/temp_dir.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/syn/entry.h"

namespace qlr::engine::exe {
namespace {

using sql::Value;

// Runs parsed SELECTs through make_results and checks both the kind of collector chosen and the
// rows it gives back. Ungrouped collectors are driven by push, sort, start_limit and take, in that
// order; grouped ones take pushes and then answer through group_output. The collect helper wraps
// the first path and returns the values of a as one string, so a test can compare order and
// content together. The shared context names no temporary directory, so the file-backed test
// builds its own.
struct Parsed {
  sql::Query query;
  // Requires the first statement to be a SELECT, as the pointer from get is used unchecked. The
  // reference points into query, so the Parsed must outlive it.
  const sql::SelectStatement& select() const { return *query.statements.at(0).get<sql::SelectStatement>(); }
};

Parsed parse(std::string_view text) {
  auto q = syn::parse(text);
  EXPECT_TRUE(q) << q.error().message();
  return Parsed{q ? std::move(*q) : sql::Query{}};
}

// A record with the single field a, which is what the queries sort, group and print by.
Value row(int a) {
  sql::Object o;
  o.insert("a", Value(a));
  return Value(std::move(o));
}

class ResultsTest : public ::testing::Test {
 protected:
  // Start and limit come from the query's own clauses and go in twice: to make_results, which
  // chooses by them, and to start_limit, which cuts the rows. An empty outcome is the empty
  // string.
  std::string collect(std::string_view query, std::vector<int> as) {
    Parsed p = parse(query);
    doc::StatementRef ref(p.select());
    const auto& s = p.select();
    std::optional<uint32_t> limit, start;
    // Reads the clause as a plain integer without evaluating it, so queries given to collect need
    // literal numbers in LIMIT and START.
    if (s.limit) limit = static_cast<uint32_t>(s.limit->value.as_number().as_int());
    if (s.start) start = static_cast<uint32_t>(s.start->value.as_number().as_int());
    auto res = make_results(ctx_, ref, start, limit);
    EXPECT_TRUE(res);
    for (int a : as) EXPECT_TRUE((*res)->push(stk_, ctx_, opt_, ref, doc::RecordStrategy::KeysAndValues, row(a)));
    EXPECT_TRUE((*res)->sort(stk_, ctx_, opt_, ref));
    (*res)->start_limit(start, limit);
    auto vals = (*res)->take();
    std::string out;
    for (const auto& v : *vals) out += (out.empty() ? "" : ",") + v.as_object().get("a")->to_sql();
    return out;
  }

  eval::Stk stk_;
  // GoogleTest builds a new fixture for each test, so no stack, context or options carry over
  // between tests.
  dbs::FrozenContext ctx_ = dbs::Context::freeze(dbs::Context::new_root());
  dbs::Options opt_;
};

TEST_F(ResultsTest, CollectorChoice) {
  struct Case {
    std::string_view query;
    // Passed straight to make_results; the queries have no LIMIT or START clause, so these
    // arguments alone set the bound.
    std::optional<uint32_t> start, limit;
    std::string_view name;
  };
  // What counts for MemoryOrderedLimit is start plus limit: 0 + 1000 and 5 + 10 get it, while 1 +
  // 1000 = 1001 is over the bound and gets MemoryOrdered. A small limit does not win by itself:
  // with SPLIT the choice stays MemoryOrdered, ORDER BY RAND() gives MemoryRandom, and grouping
  // gives Group.
  const Case cases[] = {
      {"SELECT * FROM t", {}, {}, "Memory"},
      {"SELECT * FROM t ORDER BY a", {}, {}, "MemoryOrdered"},
      {"SELECT * FROM t ORDER BY RAND()", {}, 10, "MemoryRandom"},
      {"SELECT * FROM t ORDER BY a", {}, 1000, "MemoryOrderedLimit"},
      {"SELECT * FROM t ORDER BY a", 1, 1000, "MemoryOrdered"},
      {"SELECT * FROM t ORDER BY a", 5, 10, "MemoryOrderedLimit"},
      // The bound is summed in 64 bits: a wrapped sum of 1 must not win.
      {"SELECT * FROM t ORDER BY a", 2, 4294967295u, "MemoryOrdered"},
      {"SELECT * FROM t SPLIT a ORDER BY a", {}, 10, "MemoryOrdered"},
      {"SELECT count() AS a FROM t GROUP ALL ORDER BY a", {}, 10, "Group"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.query);
    doc::StatementRef ref(p.select());
    auto res = make_results(ctx_, ref, c.start, c.limit);
    ASSERT_TRUE(res);
    EXPECT_EQ((*res)->name(), c.name) << c.query;
  }
}

TEST_F(ResultsTest, OrderingStartAndLimit) {
  const std::vector<int> in = {5, 1, 4, 2, 3};
  EXPECT_EQ(collect("SELECT * FROM t", in), "5,1,4,2,3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a", in), "1,2,3,4,5");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a DESC LIMIT 3", in), "5,4,3");
  // Start is skipped before the limit counts: 3,1,2 sorts to 1,2,3, the 1 is dropped and two rows
  // remain. A collector that kept only the two smallest would lose the 3.
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a LIMIT 2 START 1", {3, 1, 2}), "2,3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a START 3", in), "4,5");
  // Only one record is left after skipping four, so a limit of 2 yields a single row.
  EXPECT_EQ(collect("SELECT * FROM t LIMIT 2 START 4", in), "3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a LIMIT 0", in), "");
}

TEST_F(ResultsTest, GroupedRowsFollowOrderBy) {
  Parsed p = parse("SELECT a, count() AS n FROM t GROUP BY a ORDER BY a DESC");
  doc::StatementRef ref(p.select());
  auto res = make_results(ctx_, ref, std::nullopt, std::nullopt);
  ASSERT_TRUE(res);
  for (int a : {1, 2, 1, 3}) ASSERT_TRUE((*res)->push(stk_, ctx_, opt_, ref, doc::RecordStrategy::KeysAndValues, row(a)));
  // Four records were pushed, but len counts groups: the two with a = 1 share one.
  EXPECT_EQ((*res)->len(), 3u);
  auto rows = (*res)->group_output(stk_, ctx_, opt_, ref);
  // Two checks in one: the call succeeded, and it returned rows at all.
  ASSERT_TRUE(rows && *rows);
  std::string out;
  for (const auto& r : **rows) out += r.to_sql() + ";";
  // The groups come out already in ORDER BY order, with no call to sort; only a = 1 was pushed
  // twice, hence n: 2.
  EXPECT_EQ(out, "{ a: 3, n: 1 };{ a: 2, n: 1 };{ a: 1, n: 2 };");
}

TEST_F(ResultsTest, GroupAllOverNothingGivesNoRowAndCountsAdd) {
  Parsed p = parse("SELECT count() AS count FROM t GROUP ALL");
  doc::StatementRef ref(p.select());
  auto empty = make_results(ctx_, ref, std::nullopt, std::nullopt);
  auto none = (*empty)->group_output(stk_, ctx_, opt_, ref);
  ASSERT_TRUE(none && *none);
  // With nothing pushed, the answer is an empty list of rows, not a row with a count of 0.
  EXPECT_TRUE((*none)->empty());

  auto counted = make_results(ctx_, ref, std::nullopt, std::nullopt);
  // Under the Count strategy the pushed value is itself a number of records, so two pushes give
  // 500 + 20 = 520 and not 2.
  ASSERT_TRUE((*counted)->push(stk_, ctx_, opt_, ref, doc::RecordStrategy::Count, Value(500)));
  ASSERT_TRUE((*counted)->push(stk_, ctx_, opt_, ref, doc::RecordStrategy::Count, Value(20)));
  auto rows = (*counted)->group_output(stk_, ctx_, opt_, ref);
  ASSERT_TRUE(rows && *rows);
  ASSERT_EQ((*rows)->size(), 1u);
  EXPECT_EQ((**rows)[0].to_sql(), "{ count: 520 }");
}

TEST_F(ResultsTest, TempFilesKeepRecordsInAPrivateDirectory) {
  qlr::test::TempDir tmp;
  dbs::Context c = dbs::Context::new_root();
  c.set_temporary_directory(std::make_shared<const std::string>(tmp.path().string()));
  dbs::FrozenContext ctx = dbs::Context::freeze(std::move(c));
  struct Case {
    std::string_view query;
    std::optional<uint32_t> start, limit;
    std::string want;
  };
  // Limits apply after any sorting: START 2 LIMIT 2 on the unsorted 5,1,4,2,3 gives 4,2, while
  // START 1 LIMIT 2 on the sorted rows gives 2,3. A start past the end, 9 of 5, gives no rows and
  // no error.
  const Case cases[] = {
      {"SELECT * FROM t TEMPFILES", {}, {}, "5,1,4,2,3"},
      {"SELECT * FROM t LIMIT 2 START 2 TEMPFILES", 2, 2, "4,2"},
      {"SELECT * FROM t ORDER BY a DESC TEMPFILES", {}, {}, "5,4,3,2,1"},
      {"SELECT * FROM t ORDER BY a LIMIT 2 START 1 TEMPFILES", 1, 2, "2,3"},
      {"SELECT * FROM t START 9 TEMPFILES", 9, {}, ""},
  };
  for (const auto& cs : cases) {
    Parsed p = parse(cs.query);
    doc::StatementRef ref(p.select());
    auto res = make_results(ctx, ref, cs.start, cs.limit);
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ((*res)->name(), "TempFiles");
    auto* files = static_cast<FileResults*>(res->get());
    // Copied by value, because the path is needed again after the collector is gone.
    const auto dir = files->directory();
    EXPECT_TRUE(dir.filename().string().starts_with("VELDRIN"));
    EXPECT_EQ(dir.filename().string().size(), 13u);
    for (int a : {5, 1, 4, 2, 3}) ASSERT_TRUE((*res)->push(stk_, ctx, opt_, ref, doc::RecordStrategy::KeysAndValues, row(a)));
    // Both entries must be on disk once records are pushed, before sort or take is called.
    EXPECT_TRUE(std::filesystem::exists(dir / "ix") && std::filesystem::exists(dir / "re"));
    ASSERT_TRUE((*res)->sort(stk_, ctx, opt_, ref));
    (*res)->start_limit(cs.start, cs.limit);
    auto vals = (*res)->take();
    ASSERT_TRUE(vals) << vals.error().message();
    std::string out;
    for (const auto& v : *vals) out += (out.empty() ? "" : ",") + v.as_object().get("a")->to_sql();
    EXPECT_EQ(out, cs.want) << cs.query;
    // The surrounding temporary directory still exists at this point, so the check below shows
    // that the collector removed its own.
    res->reset();
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the directory goes with the collector";
  }
}

}  // namespace
}  // namespace qlr::engine::exe
