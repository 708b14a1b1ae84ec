// Loaded index records and scanned records go straight to the WHERE and the
// field list: every statement answers exactly as when each record runs the
// whole select pipeline.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/doc/collect.h"
#include "engine/dbs/session.h"
#include "engine/eval/fields.h"
#include "engine/exe/query.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/planner/entry_record.h"
#include "engine/planner/planner.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/syntax/level.h"
#include "support/backend_datastore.h"
#include "support/replace_all.h"
#include "support/scan_rows.h"
#include "support/statement_results.h"
#include "support/switched_answers.h"
#include "support/temp_dir.h"

namespace qlr::engine::doc {
namespace {

class LeanRows : public qlr::test::BackendDatastoreTest {
 protected:
  std::string run(const std::string& text, const dbs::Session& session) {
    return qlr::test::statement_results_text(*ds_, text, session);
  }
  std::string run(const std::string& text) { return run(text, owner_); }

  std::string run_with(dbs::Shortcuts s, const std::string& text, const dbs::Session& session) {
    return qlr::test::answer_with_shortcuts(*ds_, s, [&] { return run(text, session); });
  }

  // The table scan's answer the long way (every shortcut off), which the
  // statement gives with every shortcut on and with lean rows off.
  void expect_as_scan(const std::string& text, const std::string& scan, const dbs::Session& session) {
    ++runs_;
    // The scan the long way; a plan gives its rows in the index's order.
    const auto long_way = [&](const std::string& t) { return run_with(dbs::Shortcuts::all_off(), t, session); };
    const std::string planned = run(text, session);
    EXPECT_EQ(qlr::test::plan_rows_disagree(text, planned, scan, long_way), "") << text;
    const std::string piped = run_with(dbs::Shortcuts::all_on().without(dbs::Shortcut::RowPipeline), text, session);
    EXPECT_EQ(qlr::test::plan_rows_disagree(text, piped, scan, long_way), "") << text;
    if (planned.find(":") != std::string::npos) ++with_rows_;
  }
  // The statement's answer with lean rows and through the pipeline alone,
  // each starting with `want`.
  void expect_same(const std::string& text, const std::string& want, const dbs::Session& session) {
    ++runs_;
    const std::string fast = run(text, session);
    EXPECT_TRUE(fast.starts_with(want)) << text << "\n" << fast << "\nwanted\n" << want;
    EXPECT_EQ(fast, run_with(dbs::Shortcuts::all_on().without(dbs::Shortcut::RowPipeline), text, session)) << text;
    if (fast.find(":") != std::string::npos) ++with_rows_;
  }

  int runs_ = 0;
  int with_rows_ = 0;  // runs whose answer names a record
};

// A value of every kind an indexed field may hold, missing included.
std::string field_value(std::mt19937& rng) {
  const int n = static_cast<int>(rng() % 20);
  switch (rng() % 12) {
    case 0: return "[" + std::to_string(n) + ", " + std::to_string(n + 3) + "]";
    case 1: return "NONE";
    case 2: return "NULL";
    case 3: return std::to_string(n) + ".5";
    case 4: return std::to_string(n) + "dec";
    case 5: return "'s" + std::to_string(n) + "'";
    case 6: return "{ a: " + std::to_string(n) + " }";
    case 7: return n % 2 ? "true" : "false";
    default: return std::to_string(n);
  }
}

TEST_P(LeanRows, StatementsAnswerAsThroughThePipeline) {
  std::mt19937 rng(7);
  std::string seed =
      "DEFINE TABLE p SCHEMALESS PERMISSIONS FOR select WHERE v < 12;"
      "DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX p_v ON p FIELDS v;"
      "DEFINE FIELD secret ON p PERMISSIONS FOR select WHERE v < 6;";
  for (int i = 0; i < 160; ++i) {
    // Number and text ids, futures, nested objects, links that may name no record.
    const std::string id = i % 5 == 0 ? "t:⟨k" + std::to_string(i) + "⟩" : "t:" + std::to_string(i);
    seed += "CREATE " + id + " SET v = " + field_value(rng) + ", w = '" + (rng() % 2 ? "x" : "y") +
            "', f = <future> { v }, o = { a: " + std::to_string(rng() % 5) + ", b: [1, { c: 2 }] }, arr = [" +
            std::to_string(rng() % 3) + ", 9], link = " + (rng() % 4 == 0 ? "NONE" : "n:" + std::to_string(rng() % 8)) +
            ", th = " + (rng() % 3 == 0 ? "t:" + std::to_string(rng() % 160) : "'none'") +
            (i % 7 == 0 ? ", __ = true" : "") + " RETURN NONE;";
    seed += "CREATE p:" + std::to_string(i) + " SET v = " + std::to_string(rng() % 20) + ", secret = " +
            std::to_string(i) + " RETURN NONE;";
  }
  for (int i = 0; i < 8; ++i) seed += "CREATE n:" + std::to_string(i) + " SET name = 'n" + std::to_string(i) + "';";
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;

  // {a} and {b} are bounds drawn for each round.
  const std::vector<std::string> forms = {
      "SELECT id FROM t WHERE v >= {a} AND v < {b};",
      "SELECT id, v FROM t WHERE v > {a} AND v <= {b} ORDER BY v DESC, id;",
      "SELECT VALUE id FROM t WHERE v >= {a} AND v < {b} LIMIT 3;",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} START 2 LIMIT 4;",
      "SELECT id, v FROM t WHERE v >= {a} AND v < {b} ORDER BY v LIMIT 2;",
      "SELECT f, id FROM t WHERE v >= {a} AND v < {b};",
      "SELECT o, o.a, o.b[1].c FROM t WHERE v >= {a} AND v < {b};",
      "SELECT * FROM t WHERE v >= {a} AND v < {b};",
      "SELECT v, count() AS c FROM t WHERE v >= {a} AND v < {b} GROUP BY v;",
      "SELECT count() FROM t WHERE v >= {a} AND v < {b} GROUP ALL;",
      "SELECT id, v + 1 AS w, string::len(w) AS l FROM t WHERE v >= {a} AND v < {b};",
      "SELECT * OMIT o, f FROM t WHERE v >= {a} AND v < {b};",
      "SELECT link, th FROM t WHERE v >= {a} AND v < {b} FETCH link, th;",
      "SELECT id, arr FROM t WHERE v >= {a} AND v < {b} SPLIT arr;",
      "SELECT id, v AS x, v AS y.z, v FROM t WHERE v >= {a} AND v < {b};",
      "SELECT id FROM t WHERE v = {a};",
      "SELECT id, v FROM t WHERE v IN [{a}, {b}, 's3', [1, 4]];",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} AND w = 'x';",
      "SELECT id FROM t WHERE (v >= {a} AND v < {b}) OR v = 's4';",
      "SELECT id, v FROM t WHERE v > {a};",
      "SELECT id, v FROM t WHERE v < {b};",
      "SELECT id, v FROM t WHERE v > 's1' AND v < 's5';",
      "SELECT id FROM t WHERE v >= $a AND v < $b;",
      "SELECT id, v FROM t WHERE v = $a;",
      "SELECT id, v FROM t:1..{b}0 WHERE v > {a};",
      "SELECT id, v FROM t:1..80, n:1, t:k5 WHERE v > {a} OR name;",
      "SELECT id FROM t WHERE string::len(w) = 1 AND v >= {a} AND v < {b};",
      "SELECT id, f FROM t WHERE f >= {a} AND v < {b};",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} AND o.b[1].c = 2 AND link.name != 'n1';",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} AND <int> w > 0;",
      "SELECT id, v FROM t ORDER BY v LIMIT {a};",
      "SELECT id FROM t ORDER BY v START {a} LIMIT 4;",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} START 1;",
      "SELECT id, ->x->y AS g FROM t WHERE v >= {a} AND v < {b};",
      "SELECT id, __ FROM t WHERE v >= {a} AND v < {b};",
      "SELECT id, v FROM ONLY t WHERE v = {a} LIMIT 1;",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} EXPLAIN;",
      "SELECT id FROM t WHERE v >= {a} AND v < {b} EXPLAIN FULL;",
      "SELECT id, v, secret FROM p WHERE v >= {a} AND v < {b};",
      "SELECT * FROM p WHERE v >= {a} AND v < {b} ORDER BY id;",
  };
  const dbs::Session anonymous =
      dbs::Session::for_level(sql::Level::record("test", "test", "u:1"), sql::Role::Viewer).with_ns("test").with_db("test");
  auto all_forms = [&](const std::string& head, const std::string& tail) {
    for (int round = 0; round < 4; ++round) {
      const int lo = static_cast<int>(rng() % 12);
      const std::string a = std::to_string(lo);
      const std::string b = std::to_string(lo + 1 + static_cast<int>(rng() % 10));
      const std::string binds = "LET $a = " + a + "; LET $b = " + b + ";";
      for (std::string f : forms) {
        f = qlr::test::replace_all(qlr::test::replace_all(std::move(f), "{a}", a), "{b}", b);
        // Each also as a table scan, whose filter's verdicts go the same way.
        std::string scan = f;
        for (const std::string tb : {"FROM t ", "FROM p "}) {
          if (const size_t at = scan.find(tb); at != std::string::npos) scan.insert(at + tb.size(), "WITH NOINDEX ");
        }
        // The index's answer through the pipeline and as lean rows, each
        // the scan's as the long way gives it, and the scan's own. An
        // EXPLAIN shows the plan, and a parse error the place in the text,
        // which differ from the scan's.
        const std::string text = head + binds + f + tail;
        const bool as_scan = f.find("EXPLAIN") == std::string::npos && run(text).find("Parse error") == std::string::npos;
        // The others answer with the plan, worked out by hand, its rows
        // counted by the scan, or the parse error.
        const std::string range = "v >= " + a + " AND v < " + b;
        const std::string plan = "{ detail: { plan: { from: { inclusive: true, value: " + a +
                                 " }, index: 't_v', to: { inclusive: false, value: " + b +
                                 " } }, table: 't' }, operation: 'Iterate Index' }, { detail: { type: 'Memory' }, "
                                 "operation: 'Collector' }";
        std::string want;
        if (f.ends_with(range + " EXPLAIN;")) {
          want = run(head + binds + "RETURN [" + plan + "];" + tail);
        } else if (f.ends_with(range + " EXPLAIN FULL;")) {
          want = run(head + binds + "RETURN [" + plan +
                     ", { detail: { type: 'KeysAndValues' }, operation: 'RecordStrategy' }, { detail: { count: "
                     "count(SELECT VALUE id FROM t WITH NOINDEX WHERE " + range + ") }, operation: 'Fetch' }];" + tail);
        } else if (f.find("ORDER BY v START") != std::string::npos) {
          want = "ERR Parse error: Missing order idiom `v` in statement selection\n";
        } else {
          EXPECT_TRUE(as_scan) << text;
        }
        for (const dbs::Session* s : {&owner_, &anonymous}) {
          if (s == &anonymous && f.find(" p ") == std::string::npos) continue;
          expect_same(text, want, *s);
          if (as_scan) expect_as_scan(text, head + binds + scan + tail, *s);
        }
        expect_as_scan(head + binds + scan + tail, head + binds + scan + tail, owner_);
        if (f.find(" p ") != std::string::npos) {
          expect_as_scan(head + binds + scan + tail, head + binds + scan + tail, anonymous);
        }
      }
    }
  };
  all_forms("", "");
  // Records change; in a cancelled transaction, its own writes are seen.
  ASSERT_EQ(run("UPDATE t SET v = [v, 3] WHERE w = 'x' AND v > 10; DELETE t WHERE v = 2; UPDATE t:4, t:5 SET v = 6;")
                .find("ERR"),
            std::string::npos);
  all_forms("", "");
  all_forms("BEGIN; UPDATE t SET v = 5 WHERE w = 'y' AND v > 14; DELETE t WHERE v = 7;", "CANCEL;");
  // Most statements find records, so the rows are compared, not only their absence.
  EXPECT_GT(with_rows_ * 2, runs_);
}

// Index candidates answered from their fields as read, without a value or
// an id made: each statement answers as when every row is made first, as
// when each row's object grows field by field, and as through the pipeline.
TEST_P(LeanRows, RowsFromReadFieldsAnswerAsMadeRows) {
  std::mt19937 rng(11);
  std::string seed = "DEFINE INDEX d_v ON d FIELDS v; DEFINE INDEX d_u ON d FIELDS u UNIQUE;";
  // Number, text, array and object ids; values the field list copies as
  // they are, and values it computes (links, arrays, futures, objects).
  const std::vector<std::string> values = {"1", "2.5", "3dec", "'s'", "NONE", "NULL", "true", "d:1", "d:⟨k3⟩",
                                           "d:[1, 2]", "[1, 2]", "{ a: 1 }", "<future> { v + 1 }", "d:1..3", "1d"};
  // Ranges span more values than the index merges by value run.
  for (int i = 0; i < 300; ++i) {
    const std::string id = i % 6 == 0 ? std::to_string(i) : i % 6 == 1 ? "⟨k" + std::to_string(i) + "⟩"
                                                          : i % 6 == 2 ? "[" + std::to_string(i) + ", 'a']"
                                                          : i % 6 == 3 ? "{ x: " + std::to_string(i) + " }"
                                                                       : std::to_string(i);
    const int v = static_cast<int>(rng() % 240);
    std::string set = "v = " + (rng() % 5 == 0 ? std::to_string(v) + ".5" : std::to_string(v)) +
                      ", u = " + std::to_string(i) + ", a = " + values[rng() % values.size()] +
                      ", b = " + values[rng() % values.size()];
    if (rng() % 4 == 0) set += ", __ = " + values[rng() % values.size()];
    if (rng() % 5 == 0) set += ", w = 'x'";
    seed += "CREATE d:" + id + " SET " + set + " RETURN NONE;";
    // Edges, which a graph step finds from the id the index hands out.
    if (i % 3 == 0) seed += "RELATE d:" + id + "->e->d:" + std::to_string(rng() % 300) + " RETURN NONE;";
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;
  const std::vector<std::string> forms = {
      "SELECT id FROM d WHERE v >= {a} AND v < {b};",
      "SELECT v, id, v, a FROM d WHERE v >= {a} AND v < {b};",
      "SELECT VALUE a FROM d WHERE v >= {a} AND v < {b};",
      "SELECT a, b, missing FROM d WHERE v > {a} AND v <= {b};",
      "SELECT __, id FROM d WHERE v >= {a} AND v < {b};",
      "SELECT b AS a, id FROM d WHERE v >= {a} AND v < {b};",
      "SELECT id, w FROM d WHERE v >= {a} AND v < {b} AND w = 'x';",
      "SELECT id, a FROM d WHERE v >= {a} AND v < {b} AND a = 1;",
      "SELECT id FROM d WHERE v >= {a} AND v < {b} AND a.v = 2;",
      "SELECT id, u FROM d WHERE u >= {a} AND u < {b};",
      "SELECT id, v FROM d WHERE v IN [{a}, {b}] OR u = {a};",
      "SELECT id FROM d WHERE v >= {a} AND v < {b} START 3 LIMIT 4;",
      "SELECT id FROM d WHERE v >= {a} AND v < {b} LIMIT 2;",
      "SELECT a, count() AS n FROM d WHERE v >= {a} AND v < {b} GROUP BY a;",
      "SELECT id, v FROM d WHERE v > {a};",
      "SELECT id, ->e->d AS g FROM d WHERE v >= {a} AND v < {b};",
      // Records the ordered read loads whole or in the fields read.
      "SELECT id, v, a FROM d ORDER BY v LIMIT {a};",
      "SELECT VALUE v FROM d ORDER BY v LIMIT 12;",
      "SELECT b, __, v FROM d ORDER BY v START 3 LIMIT 9;",
      "SELECT id, a, v FROM d WHERE a = 1 ORDER BY v LIMIT 5;",
      "SELECT id, b, v FROM d WHERE b != 2.5 AND v > {a} ORDER BY v LIMIT 6;",
      "SELECT id, a, v FROM d WHERE <string> v != '3' ORDER BY v LIMIT 7;",
      "SELECT v, b AS a FROM d ORDER BY v LIMIT 4;",
      "SELECT id, v FROM d ORDER BY v DESC LIMIT {a};",
      "SELECT id, a, u FROM d ORDER BY u LIMIT 8;",
      "SELECT id, u, w FROM d WHERE u = {a};",
      "SELECT VALUE a FROM d WHERE u = {b} LIMIT 1;",
  };
  for (int round = 0; round < 6; ++round) {
    const int lo = static_cast<int>(rng() % 60);
    const std::string a = std::to_string(lo);
    const std::string b = std::to_string(lo + 80 + static_cast<int>(rng() % 100));
    for (std::string f : forms) {
      f = qlr::test::replace_all(qlr::test::replace_all(std::move(f), "{a}", a), "{b}", b);
      // The index hands out the rows and the order of a table scan.
      std::string scan = f;
      scan.insert(scan.find("FROM d ") + 7, "WITH NOINDEX ");
      expect_as_scan(f, scan, owner_);
      expect_as_scan(scan, scan, owner_);
    }
  }
  EXPECT_GT(with_rows_ * 4, runs_ * 3);
}

// Rows tested and projected straight from their stored bytes: every kind a
// field may hold next to integers, each statement answering as when the
// fields are read into values first, and as a table scan.
TEST_P(LeanRows, RowsFromStoredBytesAnswerAsReadRows) {
  std::mt19937 rng(23);
  std::string seed = "DEFINE INDEX r_v ON r FIELDS v; DEFINE INDEX r_w ON r FIELDS w;";
  // Integers of every stored width, with the kinds that are not integers
  // (floats, decimals, texts, NONE, links, arrays...) in the same fields.
  const std::vector<std::string> values = {"0", "-1", "7", "250", "300", "-70000", "4294967296", "9223372036854775807",
                                           "-9223372036854775808", "7.0", "7.5", "7dec", "'7'", "NONE", "NULL",
                                           "true", "r:1", "r:⟨k é⟩", "[7]", "{ v: 7 }", "1d", "'" + std::string(300, 'x') + "'",
                                           "<future> { 7 }"};
  for (int i = 0; i < 240; ++i) {
    const std::string id = i % 5 == 0 ? "⟨k" + std::to_string(i) + "⟩" : i % 7 == 0 ? "[" + std::to_string(i) + "]"
                                                                                    : std::to_string(i);
    // Most fields hold small integers, so most rows are plain.
    auto pick = [&]() { return rng() % 3 == 0 ? values[rng() % values.size()] : std::to_string(rng() % 40); };
    std::string set = "v = " + pick() + ", w = " + pick() + ", u = " + pick();
    if (rng() % 6 == 0) set += ", `é` = " + pick();
    if (rng() % 9 == 0) set = "w = " + pick();
    seed += "CREATE r:" + id + " SET " + set + " RETURN NONE;";
  }
  const std::string seeded = run(seed);
  ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;
  const std::vector<std::string> forms = {
      "SELECT id FROM r WHERE v >= {a} AND v < {b};",
      "SELECT VALUE u FROM r WHERE v > {a} AND v <= {b};",
      "SELECT id, u, w, missing FROM r WHERE {a} <= v AND {b} > v;",
      "SELECT u, id FROM r WHERE v >= {a} AND v < {b} AND w != {a};",
      "SELECT id, `é` FROM r WHERE v >= {a} AND (v < {b} AND u >= 3);",
      "SELECT id FROM r WHERE v = {a};",
      "SELECT id, v FROM r WHERE w > {a} AND w < {b} AND v = 7;",
      "SELECT id, v FROM r WHERE v >= {a} AND v < {b} AND u < 9223372036854775807;",
      "SELECT id FROM r WHERE v >= -9223372036854775808 AND v < {b};",
      "SELECT id FROM r WHERE v >= {a} AND v < {b} AND u = 7.0;",
      "SELECT id FROM r WHERE v >= {a} AND v < {b} OR u = 3;",
      "SELECT id FROM r WHERE v >= {a} AND v < {b} LIMIT 5;",
      "SELECT id FROM r WHERE v >= {a} AND v < {b} START 4 LIMIT 5;",
      "SELECT id, v FROM r WHERE v > {a};",
      "SELECT id, w FROM r WHERE v >= {a} AND w < {b} AND v < {b};",
      "SELECT w, id FROM r WHERE v >= {a} AND v < {b} AND v != {a} AND w >= {a};",
      "SELECT id, v FROM r WHERE v >= {a} AND v < {b} LIMIT 1;",
      "SELECT id, v FROM r WHERE v >= {a} AND v < {b} TIMEOUT 1ns;",
      "SELECT id, v FROM r WHERE v >= {a} AND v < {b} LIMIT 70 TIMEOUT 1h;",
      "SELECT w, `é`, u, missing, v, id FROM r WHERE v >= {a} AND v < {b};",
      "SELECT v, id, v, id FROM r WHERE v > {a} AND v <= {b};",
      // Rows into collectors that order, shuffle or bound what they keep.
      "SELECT id, u FROM r WHERE v >= {a} AND v < {b} ORDER BY u DESC, id;",
      "SELECT id, u FROM r WHERE v >= {a} AND v < {b} ORDER BY u LIMIT 3;",
      "SELECT count() AS n FROM (SELECT id, u FROM r WHERE v >= {a} AND v < {b} ORDER BY RAND());",
      "SELECT id, u FROM r WHERE v >= {a} AND v < {b} SPLIT u;",
  };
  for (int round = 0; round < 6; ++round) {
    const int lo = static_cast<int>(rng() % 10);
    const std::string a = std::to_string(lo);
    const std::string b = std::to_string(lo + 12 + static_cast<int>(rng() % 20));
    for (std::string f : forms) {
      f = qlr::test::replace_all(qlr::test::replace_all(std::move(f), "{a}", a), "{b}", b);
      std::string scan = f;
      scan.insert(scan.find("FROM r ") + 7, "WITH NOINDEX ");
      expect_as_scan(f, scan, owner_);
      expect_as_scan(scan, scan, owner_);
    }
  }
  EXPECT_GT(with_rows_ * 4, runs_ * 3);
}

// A scanned record under a key that does not read as a record's gives the
// error the processor gives, whichever way its fields are answered.
TEST_P(LeanRows, ScannedRecordsUnderABadKeyFailAsProcessed) {
  ASSERT_EQ(run("CREATE t:1 SET v = 1, w = 'x'; CREATE t:2 SET v = 2, w = 'y';").find("ERR"), std::string::npos);
  {
    auto tx = ds_->transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic);
    ASSERT_TRUE(tx);
    const auto good = key::Thing("test", "test", "t", sql::Id(int64_t{1})).encode();
    ASSERT_TRUE(good);
    const auto val = (*tx)->get(*good);
    ASSERT_TRUE(val && *val);
    // The same record's bytes, under its key with an id of no known kind
    // (a number id: its kind in four bytes, then eight).
    ASSERT_GE(good->size(), size_t{12});
    kvs::Key bad = *good;
    bad[bad.size() - 9] = 0x7F;
    ASSERT_TRUE((*tx)->set(bad, **val));
    ASSERT_TRUE((*tx)->commit());
  }
  for (const std::string q : {"SELECT id, v FROM t;", "SELECT v FROM t WHERE v = 1;", "SELECT VALUE w FROM t;",
                              "SELECT v, w FROM t WHERE w = 'y';"}) {
    expect_as_scan(q, q, owner_);
  }
  // The record whose key does not read is met: the statement fails.
  EXPECT_NE(run("SELECT id, v FROM t;").find("ERR"), std::string::npos) << run("SELECT id, v FROM t;");
}

INSTANTIATE_TEST_SUITE_P(Backends, LeanRows, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::doc
