// The query entries and the statement loop, seen from outside: responses,
// times and errors of statements in and out of transaction blocks, and the
// entries' own refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/session.h"
#include "engine/exe/executor.h"
#include "engine/exe/query.h"
#include "engine/iam/auth.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/value.h"
#include "platform/trace.h"
#include "support/temp_dir.h"

namespace qlr::engine::exe {
namespace {

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ds = kvs::KvDatastore::open("veldrinkv://" + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
    install_seams();
  }
  void TearDown() override {
    if (ds_) (void)ds_->shutdown();
  }

  dbs::Session session() const { return dbs::Session::owner().with_ns("test").with_db("test"); }

  // Each script on a datastore of its own with `flip` off, then on another
  // with it on: the answers, and so what each run stored, must be the same.
  template <size_t N>
  void expect_answers_as_switched_off(const std::string (&scripts)[N], void (*flip)(bool), const Variables& vars) {
    auto open = [&](const char* name) {
      auto ds = kvs::KvDatastore::open("veldrinkv://" + (dir_ / name).string());
      EXPECT_TRUE(ds) << ds.error().message();
      return std::optional<kvs::KvDatastore>(std::move(*ds));
    };
    std::optional<kvs::KvDatastore> on = open("on"), off = open("off");
    auto answers = [&](const kvs::KvDatastore& ds, const std::string& q) {
      auto r = execute(ds, q, session(), vars);
      if (!r) return "FAIL " + r.error().message();
      std::string out;
      for (const auto& x : *r) out += text(x) + "\n";
      return out;
    };
    for (const std::string& q : scripts) {
      flip(false);
      const std::string want = answers(*off, q);
      flip(true);
      EXPECT_EQ(answers(*on, q), want) << q;
    }
    for (auto* ds : {&on, &off}) (void)(*ds)->shutdown();
  }

  std::vector<Response> run(std::string_view text, Variables vars = std::nullopt) {
    auto r = execute(*ds_, text, session(), std::move(vars));
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : std::vector<Response>{};
  }

  static std::string text(const Response& r) {
    return r.result ? "OK " + r.result->to_sql() : "ERR " + r.result.error().message();
  }

  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
};

constexpr std::string_view kNotExecuted = "ERR The query was not executed due to a failed transaction";

TEST_F(ExecutorTest, FailingBlockStatementDoomsTheOthersAndKeepsTheirTimes) {
  auto rs = run("BEGIN; 1 + 1; SLEEP 2ms; THROW 'b'; 3; COMMIT;");
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(text(rs[0]), kNotExecuted);
  EXPECT_EQ(text(rs[1]), kNotExecuted);
  EXPECT_GE(rs[1].time.nanos() + rs[1].time.secs() * 1'000'000'000ull, 2'000'000u) << "rewritten keep their time";
  EXPECT_EQ(text(rs[2]), "ERR An error occurred: b");
  EXPECT_EQ(text(rs[3]), kNotExecuted);
  EXPECT_TRUE(rs[3].time.is_zero()) << "skipped statements answer with time zero";
}

TEST_F(ExecutorTest, BlockEndsAndMissingCommit) {
  struct Case {
    std::string_view query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"BEGIN; COMMIT;", {}},
      {"BEGIN; 1; CANCEL;", {"ERR The query was not executed due to a cancelled transaction"}},
      {"BEGIN; 1; 2;",
       {"ERR The query was not executed due to a failed transaction. Missing COMMIT statement",
        "ERR The query was not executed due to a failed transaction. Missing COMMIT statement"}},
      {"BEGIN; 1; BEGIN; 2; COMMIT; RETURN 3;",
       {std::string(kNotExecuted),
        "ERR The query was not executed due to a failed transaction. Tried to start a transaction while another "
        "transaction was open",
        std::string(kNotExecuted), "OK 3"}},
      // RETURN replaces the block's answers and skips the rest of it.
      {"BEGIN; 1; RETURN 2; RETURN 3; COMMIT; RETURN 4;", {"OK 2", "OK 4"}},
  };
  for (const auto& c : cases) {
    auto rs = run(c.query);
    std::vector<std::string> got;
    for (const auto& r : rs) got.push_back(text(r));
    EXPECT_EQ(got, c.want) << c.query;
  }
}

TEST_F(ExecutorTest, StatementsOutsideBlocksStandAlone) {
  auto rs = run("RETURN 5; USE DB other; RETURN $session.db; THROW 'x'; RETURN 6;");
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(text(rs[0]), "OK 5");
  EXPECT_EQ(text(rs[1]), "OK NONE");
  EXPECT_EQ(text(rs[2]), "OK 'other'");
  EXPECT_EQ(text(rs[3]), "ERR An error occurred: x");
  EXPECT_EQ(text(rs[4]), "OK 6");
}

TEST_F(ExecutorTest, CommitAndCancelOutsideBlocksAreUnreachable) {
  for (std::string_view q : {"COMMIT;", "CANCEL;"}) {
    auto rs = run(q);
    ASSERT_EQ(rs.size(), 1u);
    ASSERT_FALSE(rs[0].result);
    EXPECT_TRUE(rs[0].result.error().is(ErrorCode::Unreachable));
    EXPECT_NE(rs[0].result.error().message().find("Unexpected statement type encountered: "), std::string::npos);
  }
}

TEST_F(ExecutorTest, VariablesAndProtectedNames) {
  std::map<std::string, sql::Value> vars{{"x", sql::Value(1)}};
  auto rs = run("RETURN $x; RETURN $x + 1;", vars);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(text(rs[0]), "OK 1");
  EXPECT_EQ(text(rs[1]), "OK 2");

  std::map<std::string, sql::Value> bad{{"access", sql::Value(1)}, {"zeta", sql::Value(2)}};
  auto r = execute(*ds_, "RETURN 1;", session(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "'access' is a protected variable and cannot be set");
}

TEST_F(ExecutorTest, EntryRefusals) {
  // A parse error comes before the session is looked at.
  dbs::Session expired = session();
  expired.exp = 1;
  auto parse = execute(*ds_, "RETURN (;", expired, std::nullopt);
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().is(ErrorCode::InvalidQuery));
  auto exp = execute(*ds_, "RETURN 1;", expired, std::nullopt);
  ASSERT_FALSE(exp);
  EXPECT_EQ(exp.error().message(), "The session has expired");

  // Anonymous sessions need guest access once authentication is required.
  kvs::KvDatastore authed = std::move(*ds_).with_auth_required(true);
  ds_.reset();
  dbs::Session anon;
  auto q = execute(authed, "RETURN 1;", anon, std::nullopt);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "IAM error: Not enough permissions to perform this action");
  auto c = compute(authed, sql::Value(1), anon, std::nullopt);
  ASSERT_FALSE(c);
  auto e = evaluate(authed, sql::Value(1), anon, std::nullopt);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->to_sql(), "1");
  (void)authed.shutdown();
}

TEST_F(ExecutorTest, OptionRefusedOutsideABlockEndsTheRun) {
  // Without a selected namespace the permission check refuses OPTION.
  dbs::Session s = dbs::Session::owner();
  auto r = execute(*ds_, "RETURN 1; OPTION IMPORT;", s, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Specify a namespace to use");
  auto in_block = execute(*ds_, "BEGIN; OPTION IMPORT; 2; COMMIT;", s, std::nullopt);
  ASSERT_TRUE(in_block);
  ASSERT_EQ(in_block->size(), 2u);
  EXPECT_EQ(text((*in_block)[0]), "ERR Specify a namespace to use");
  EXPECT_EQ(text((*in_block)[1]), "OK 2") << "a refused OPTION does not doom its block";
}

TEST_F(ExecutorTest, ComputeRunsOneValue) {
  auto v = compute(*ds_, sql::Value(41), session(), std::nullopt);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->to_sql(), "41");
  std::map<std::string, sql::Value> bad{{"session", sql::Value(1)}};
  auto r = evaluate(*ds_, sql::Value(1), session(), bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorCode::InvalidParam));
}

}  // namespace
}  // namespace qlr::engine::exe

namespace qlr::engine::exe {
namespace {

TEST_F(ExecutorTest, KillRemovesOnlyTheSessionsOwnLiveQuery) {
  dbs::Session a = dbs::Session::owner().with_ns("test").with_db("test").with_realtime(true);
  a.id = "session-a";
  dbs::Session b = dbs::Session::owner().with_ns("test").with_db("test").with_realtime(true);
  b.id = "session-b";
  auto live = execute(*ds_, "LIVE SELECT * FROM t;", a, std::nullopt);
  ASSERT_TRUE(live && live->size() == 1u);
  ASSERT_TRUE((*live)[0].result) << (*live)[0].result.error().message();
  EXPECT_EQ((*live)[0].query_type, QueryType::Live);
  const std::string id = (*live)[0].result->to_sql();
  const std::string kill = "KILL " + id + ";";

  auto other = execute(*ds_, kill, b, std::nullopt);
  ASSERT_TRUE(other && other->size() == 1u);
  EXPECT_EQ((*other)[0].query_type, QueryType::Kill);
  ASSERT_FALSE((*other)[0].result);
  EXPECT_EQ((*other)[0].result.error().message(), "Can not execute KILL statement using id: " + id);

  auto own = execute(*ds_, kill, a, std::nullopt);
  ASSERT_TRUE(own && own->size() == 1u);
  EXPECT_TRUE((*own)[0].result) << (*own)[0].result.error().message();
  auto again = execute(*ds_, kill, a, std::nullopt);
  ASSERT_TRUE(again && again->size() == 1u);
  EXPECT_FALSE((*again)[0].result) << "a killed live query is gone";

  // Without realtime the session may not register live queries at all.
  auto off = run("LIVE SELECT * FROM t;");
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(text(off[0]), "ERR Unable to perform the realtime query");
}

}  // namespace
}  // namespace qlr::engine::exe

namespace qlr::engine::exe {
namespace {

TEST_F(ExecutorTest, StatementsPastTheDeadlineReportTheTimeout) {
  kvs::KvDatastore limited = std::move(*ds_).with_query_time_limit(sql::Duration::from_nanos(100'000'000));
  ds_.reset();
  const dbs::Session s = dbs::Session::owner().with_ns("test").with_db("test");
  auto alone = execute(limited, "CREATE late:1; SLEEP 150ms; RETURN 1;", s, std::nullopt);
  ASSERT_TRUE(alone);
  std::vector<std::string> got;
  for (const auto& r : *alone) got.push_back(text(r));
  const std::string timed_out = "ERR The query was not executed because it exceeded the timeout";
  EXPECT_EQ(got, (std::vector<std::string>{"OK [{ id: late:1 }]", timed_out, timed_out}));

  auto block = execute(limited, "BEGIN; CREATE late:2; SLEEP 150ms; CREATE late:3; COMMIT;", s, std::nullopt);
  ASSERT_TRUE(block);
  got.clear();
  for (const auto& r : *block) got.push_back(text(r));
  EXPECT_EQ(got, (std::vector<std::string>{std::string(kNotExecuted), timed_out, std::string(kNotExecuted)}));
  auto seen = execute(limited, "SELECT VALUE id FROM late;", s, std::nullopt);
  ASSERT_TRUE(seen && seen->size() == 1u);
  EXPECT_EQ(text((*seen)[0]), "OK [late:1]") << "nothing of the timed-out block is kept";
  (void)limited.shutdown();
}

}  // namespace
}  // namespace qlr::engine::exe

namespace qlr::engine::exe {
namespace {

void keep_line(void* lines, std::string_view line) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

// The trace lines written under `filter` while it lives.
struct TraceLines {
  std::vector<std::string> lines;
  explicit TraceLines(std::string_view filter) {
    auto f = platform::trace::Filter::parse(filter);
    EXPECT_TRUE(f) << filter;
    if (f) platform::trace::set_filter(*f);
    platform::trace::set_writer(&keep_line, &lines);
  }
  ~TraceLines() {
    platform::trace::reset_writer();
    platform::trace::set_filter(platform::trace::Filter());
  }
};

TEST_F(ExecutorTest, SlowQueryHooksReportEachStatementOnce) {
  auto log = std::make_shared<const kvs::SlowLog>(kvs::SlowLog{sql::Duration(), {}, {}});
  kvs::KvDatastore logged = std::move(*ds_).with_slow_log(log);
  ds_.reset();
  std::vector<std::string> lines;
  auto rs = [&] {
    TraceLines trace("veldrindb_core::kvs::slowlog=warn");
    auto r = execute(logged, "LET $x = 1; LET $x = $x + 1; THROW 'no'; BEGIN; RETURN $x; COMMIT;", session(),
                     std::nullopt);
    lines = std::move(trace.lines);
    return r;
  }();
  ASSERT_TRUE(rs);
  std::vector<std::string> queries;
  for (const auto& l : lines) {
    auto at = l.find(" - query: ");
    if (at == std::string::npos) continue;
    queries.push_back(l.substr(at + 10, l.find(" - params:", at) - at - 10));
  }
  // A LET twice (statement, then value), every other statement once;
  // BEGIN and COMMIT never.
  EXPECT_EQ(queries, (std::vector<std::string>{"LET $x = 1", "1", "LET $x = $x + 1", "$x + 1", "THROW 'no'",
                                                "RETURN $x"}));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[2].find("params: [ $x=1 ]"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("params: [ $x=2 ]"), std::string::npos) << lines[3];
  (void)logged.shutdown();
}

// A data statement says which statement it iterates; SHOW CHANGES names
// each change-feed entry it reads.
TEST_F(ExecutorTest, IterationAndChangeFeedReadsAreTraced) {
  auto setup = execute(*ds_, "DEFINE TABLE t CHANGEFEED 1h; CREATE t:1 SET a = 1;", session(), std::nullopt);
  ASSERT_TRUE(setup);
  std::vector<std::string> lines;
  {
    TraceLines trace("veldrindb_core::dbs::iterator=trace,veldrindb_core::cf::reader=trace");
    auto r = execute(*ds_, "SELECT a FROM t WHERE a = 1; SHOW CHANGES FOR TABLE t SINCE 0;", session(), std::nullopt);
    ASSERT_TRUE(r);
    lines = std::move(trace.lines);
  }
  std::vector<std::string> seen;
  for (const auto& l : lines) {
    auto at = l.find("TRACE ");
    if (at != std::string::npos) seen.push_back(l.substr(at));
  }
  // One entry for the table's definition, one for the record.
  ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0],
            "TRACE veldrindb_core::dbs::iterator: Iterating statement statement=\"SELECT a FROM t WHERE a = 1\"");
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(
        seen[i].starts_with("TRACE veldrindb_core::cf::reader: Reading change feed entry: /*test\\x00*test\\x00#"))
        << seen[i];
    EXPECT_TRUE(seen[i].ends_with("\\x00\\x00*t\\x00")) << seen[i];
  }
}

// Texts run again are copied from their kept parse: every answer must be
// that of a fresh parse, run after run, for texts that write, that fail to
// parse (never kept), that name variables, that only parse where the
// datastore allows an experiment (kept apart by its switches), and one too
// long to keep.
TEST_F(ExecutorTest, KeptParsesAnswerAsFreshOnes) {
  cnf::Capabilities all;
  all.allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::all();
  auto open_with = [&](const char* name, bool keep) {
    auto ds = kvs::KvDatastore::open("veldrinkv://" + (dir_ / name).string());
    EXPECT_TRUE(ds) << ds.error().message();
    return std::move(*ds).with_capability_set(all).with_parse_cache(keep);
  };
  std::optional<kvs::KvDatastore> cached_exp(open_with("exp_on", true)), fresh_exp(open_with("exp_off", false));
  auto other = kvs::KvDatastore::open("veldrinkv://" + (dir_ / "plain_off").string());
  ASSERT_TRUE(other);
  std::optional<kvs::KvDatastore> fresh(std::move(*other).with_parse_cache(false));
  std::string long_text = "RETURN [";
  for (int i = 0; i < 400; ++i) long_text += (i ? ", " : "") + std::to_string(i);
  long_text += "];";
  const std::string texts[] = {
      "CREATE t:1 SET v = 1; SELECT * FROM t;",
      "UPDATE t SET v += 1 RETURN AFTER; SELECT v FROM t WHERE v > 1;",
      "LET $x = 5; RETURN $x * $y;",
      "SELECT * FROM;",
      "DEFINE API '/x' FOR get THEN { RETURN 1 }; INFO FOR DB;",
      "RETURN api::invoke('/x');",
      "FOR $k IN [1, 2, 3] { CREATE type::thing('u', $k) SET k = $k; }; SELECT count() FROM u GROUP ALL;",
      long_text,
  };
  auto answers = [&](const kvs::KvDatastore& ds, const std::string& q) {
    std::map<std::string, sql::Value> vars{{"y", sql::Value(int64_t{3})}};
    auto r = execute(ds, q, session(), vars);
    if (!r) return "FAIL " + r.error().message();
    std::string out;
    for (const auto& x : *r) out += text(x) + "\n";
    return out;
  };
  for (int round = 0; round < 3; ++round) {
    for (const std::string& q : texts) {
      const std::string want = answers(*fresh, q);
      const std::string want_exp = answers(*fresh_exp, q);
      EXPECT_EQ(answers(*ds_, q), want) << q << " round " << round;
      EXPECT_EQ(answers(*cached_exp, q), want_exp) << q << " round " << round;
    }
  }
  for (auto* ds : {&cached_exp, &fresh_exp, &fresh}) (void)(*ds)->shutdown();
}

// A block's statements run in the context as it stands once it holds the
// block's transaction: every answer and every stored record must be those
// of a context taken back and frozen again around each statement, for
// blocks that bind variables, switch the database, return early, fail,
// are cancelled or never commit, and for blocks and lone statements that
// follow one another (each with a transaction of its own).
TEST_F(ExecutorTest, BlockStatementsInTheHeldContextAnswerAsInARefrozenOne) {
  const std::string scripts[] = {
      "BEGIN; CREATE t:1 SET v = 1; UPDATE t:1 SET v += 1; SELECT * FROM t; COMMIT;",
      "BEGIN; LET $a = 2; CREATE t:2 SET v = $a; LET $b = $a * 10; UPDATE t:2 SET w = $b RETURN AFTER; COMMIT;"
      "RETURN [$a, $b];",
      "BEGIN; CREATE t:3; USE DB other; CREATE t:3 SET here = true; SELECT * FROM t; COMMIT;"
      "SELECT * FROM t; USE DB test; SELECT * FROM t;",
      "BEGIN; CREATE t:4; RETURN 'early'; CREATE t:5; COMMIT; SELECT * FROM t:4, t:5;",
      "BEGIN; CREATE t:6; THROW 'no'; CREATE t:7; COMMIT; SELECT * FROM t:6, t:7;",
      "BEGIN; CREATE t:8; CANCEL; SELECT * FROM t:8;",
      "BEGIN; CREATE t:9; BEGIN; COMMIT; SELECT * FROM t:9;",
      "BEGIN; CREATE t:10 SET v = 1; COMMIT; BEGIN; UPDATE t:10 SET v = 2; COMMIT; UPDATE t:10 SET v = 3;"
      "BEGIN; SELECT v FROM t:10; UPDATE t:10 SET v = (SELECT VALUE v FROM ONLY t:10) + 1; COMMIT;",
      "BEGIN; CREATE t:11 SET v = 1; OPTION IMPORT; CREATE t:12; SELECT * FROM t:11 TIMEOUT 1s; COMMIT;",
      "BEGIN; FOR $k IN [1, 2] { CREATE type::thing('u', $k) SET k = $k; }; IF true { CREATE t:13 } ; COMMIT;"
      "SELECT * FROM u;",
      "BEGIN; CREATE t:14;",
      "SELECT * FROM t; SELECT * FROM u; USE DB other; SELECT * FROM t;",
  };
  expect_answers_as_switched_off(scripts, set_block_context_kept, std::nullopt);
}

// Statements outside blocks, each with a transaction of its own put into
// the context where it lies: every answer and every stored record must be
// those of a context taken back and frozen again around each, for
// statements that bind variables, switch the database, write, fail,
// return, define and call functions, and mix with blocks.
TEST_F(ExecutorTest, LoneStatementsInTheContextWhereItLiesAnswerAsInARefrozenOne) {
  const std::string scripts[] = {
      "CREATE t:1 SET v = 1; UPDATE t:1 SET v += 1; SELECT * FROM t;",
      "LET $a = 2; CREATE t:2 SET v = $a; LET $b = $a * 10; UPDATE t:2 SET w = $b RETURN AFTER; RETURN [$a, $b];",
      "CREATE t:3; USE DB other; CREATE t:3 SET here = true; SELECT * FROM t; USE DB test; SELECT * FROM t;",
      "CREATE t:4; THROW 'no'; CREATE t:5; SELECT * FROM t:4, t:5;",
      "RETURN 'early'; CREATE t:6; SELECT * FROM t:6;",
      "DEFINE FUNCTION OVERWRITE fn::twice($x: int) { RETURN $x * 2; }; RETURN fn::twice(4); CREATE t:7 SET v = "
      "fn::twice(5); SELECT * FROM t:7;",
      "LET $f = <future> { 1 + 1 }; RETURN $f; CREATE t:8 SET v = $y; SELECT * FROM t:8;",
      "BEGIN; CREATE t:9; COMMIT; UPDATE t:9 SET v = 1; BEGIN; UPDATE t:9 SET v = 2; COMMIT; SELECT * FROM t:9;",
      "SELECT * FROM t:1 TIMEOUT 1s; OPTION IMPORT; CREATE t:10; SELECT * FROM (SELECT VALUE id FROM t);",
      "CREATE t:11; CREATE t:11; SELECT * FROM t:11; DELETE t:11; SELECT * FROM t;",
  };
  expect_answers_as_switched_off(scripts, set_lone_context_kept,
                                 std::map<std::string, sql::Value>{{"y", sql::Value(int64_t{3})}});
}

// The parser warns about a field's DELETE permission while it parses: a
// text run again must warn again, so such texts are not kept.
TEST_F(ExecutorTest, ParserWarningsComeAtEveryRunOfAText) {
  TraceLines trace("warn");
  std::vector<std::string>& lines = trace.lines;
  size_t warned = 0;
  for (const char* q : {"DEFINE FIELD a ON t PERMISSIONS FOR delete NONE;",
                        "define field b ON t PERMISSIONS FOR select, DELETE NONE;"}) {
    for (int run = 0; run < 2; ++run) {
      const size_t at = lines.size();
      EXPECT_TRUE(execute(*ds_, q, session(), std::nullopt)) << q;
      warned += lines.size() > at;
      EXPECT_GT(lines.size(), at) << q << " run " << run;
    }
  }
  EXPECT_EQ(warned, 4u);
}

}  // namespace
// A record link followed on a strict datastore meets the same checks as a
// SELECT of the linked record: a table never defined is an error, a missing
// record of a defined one is NONE.
TEST_F(ExecutorTest, StrictRecordLinksCheckTheLinkedTable) {
  ds_.emplace(std::move(*ds_).with_strict_mode(true));
  run("DEFINE NAMESPACE test; DEFINE DATABASE test; DEFINE TABLE k; DEFINE TABLE n;"
      "CREATE n:1 SET v = 'one'; CREATE k:1 SET to = n:1, gone = n:2, nowhere = x:1;");
  struct Case {
    std::string_view query;
    std::string want;
  };
  const Case cases[] = {
      {"SELECT VALUE to.v FROM ONLY k:1;", "OK 'one'"},
      {"SELECT VALUE gone.v FROM ONLY k:1;", "OK NONE"},
      {"SELECT VALUE nowhere.v FROM ONLY k:1;", "ERR The table 'x' does not exist"},
      {"RETURN k:1.to.*;", "OK { id: n:1, v: 'one' }"},
  };
  for (const Case& c : cases) {
    auto rs = run(c.query);
    ASSERT_EQ(rs.size(), 1u) << c.query;
    EXPECT_EQ(text(rs[0]), c.want) << c.query;
  }
}

}  // namespace qlr::engine::exe
