// Statements that rank full-text hits read only the fields they name (the
// score comes by record id), and rows of a lone MATCHES's own iterator skip
// the WHERE where it cannot fail: every answer and error is the one the
// table scan gives, and the one the whole record and the evaluated WHERE
// give.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/doc/collect.h"
#include "engine/doc/fields_read.h"
#include "engine/eval/compute.h"
#include "engine/eval/fields.h"
#include "engine/exe/query.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/ft/query_reads.h"
#include "engine/idx/ft/stores.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/veldrinkv_transaction.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "engine/planner/planner.h"
#include "engine/sql/value/value.h"
#include "support/backend_datastore.h"
#include "support/switched_answers.h"
#include "support/temp_dir.h"

namespace qlr::engine::doc {
namespace {

class ScoredRows : public qlr::test::BackendDatastoreTest {
 protected:
  // What `read` answers with read states named, then with none named (the
  // VeldrinKV option; RocksDB names its snapshots either way).
  template <class Read>
  std::pair<std::string, std::string> named_and_unnamed(Read read) {
    kvs::VeldrinkvDatastore* log = ds_->backend()->veldrinkv();
    std::string named = read();
    if (log != nullptr) log->replace_options(kvs::VeldrinkvOptions{.named_read_states = false});
    std::string unnamed = read();
    if (log != nullptr) log->replace_options(kvs::VeldrinkvOptions{});
    return {std::move(named), std::move(unnamed)};
  }

  // The reads reused from an earlier step (the hits' kept record keys among them) on or off.
  void reused_reads(bool on) {
    ds_->set_shortcuts_for_tests(on ? dbs::Shortcuts::all_on()
                                    : dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads));
  }

  // The answer with the full-text index's shortcut groups off.
  std::string run_without(dbs::Shortcut group, const std::string& text) {
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on().without(group));
    std::string out = run(text);
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on());
    return out;
  }

  // The statement read by the table scan, which ranks through no index plan.
  static std::string scan_of(std::string s) {
    s.insert(s.find(" WHERE"), " WITH NOINDEX");
    return s;
  }

  std::string run(const std::string& text) {
    exe::Variables vars = std::map<std::string, sql::Value>{
        {"q", sql::Value::strand("ash")},
        {"two", sql::Value::strand("ash birch")},
        {"kinds", sql::Value(sql::Array{sql::Value::strand("a"), sql::Value::strand("c")})},
        {"limit", sql::Value(int64_t{4})},
        {"none", sql::Value::none()},
        {"listed", sql::Value(sql::Array{sql::Value::strand("ash")})}};
    auto r = exe::execute(*ds_, text, owner_, std::move(vars));
    if (!r) return "ERR " + r.error().message() + "\n";
    std::string out;
    for (const auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  }

};

TEST_P(ScoredRows, RankingStatementsAnswerAsWithWholeRecords) {
  std::mt19937 rng(5);
  const std::vector<std::string> words = {"ash", "ash", "birch", "cedar"};
  std::string seed =
      "DEFINE ANALYZER az TOKENIZERS blank,class FILTERS lowercase;"
      "DEFINE INDEX t_ft ON t FIELDS text SEARCH ANALYZER az BM25 HIGHLIGHTS;"
      "DEFINE INDEX t_nb ON t FIELDS note SEARCH ANALYZER az BM25;"
      "DEFINE PARAM $stored VALUE 'birch';"
      "DEFINE FUNCTION fn::later() { RETURN 'ash cedar'; };";
  for (int i = 0; i < 60; ++i) {
    std::string text;
    for (size_t w = 0, n = 1 + rng() % 4; w < n; ++w) text += (w ? " " : "") + words[rng() % words.size()];
    seed += "CREATE t:" + std::to_string(i) + " SET text = '" + text + "', note = '" + words[rng() % words.size()] +
            "', node = " + std::to_string(i % 7) + ", ref = " + std::to_string(i % 2) + ", kind = '" + std::string(1, static_cast<char>('a' + i % 3)) + "'";
    // Fields the narrow read steps over, and values the record computes.
    if (i % 5 == 0) seed += ", record = '" + std::string(300, 'x') + "'";
    if (i % 6 == 0) seed += ", kind = <future> { 'f' + 'x' }";
    if (i % 7 == 0) seed += ", node = NONE, extra = { deep: [1, 2, { k: 'v' }] }";
    // A matched text computed when read, which then fails (its function is
    // removed below): the row is read whole and its WHERE fails.
    if (i % 11 == 0) seed += ", note = <future> { fn::later() }";
    seed += ";";
  }
  seed += "REMOVE FUNCTION fn::later;";
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos) << run(seed);
  const std::vector<std::string> statements = {
      // The store's shape, its filter clause and the lone value.
      "SELECT id, node, search::score(0) AS score FROM t WHERE text @0@ $q ORDER BY score DESC, id ASC LIMIT $limit;",
      "SELECT id, node, search::score(0) AS score FROM t WHERE text @0@ $q AND kind IN $kinds ORDER BY score DESC, "
      "id ASC LIMIT $limit;",
      "SELECT VALUE search::score(0) FROM t WHERE text @0@ 'birch';",
      "SELECT id, node, kind, extra, search::score(0) AS s FROM t WHERE text @0@ $two ORDER BY s DESC, id LIMIT 7;",
      "SELECT id, node, search::score(0) AS a, search::score(1) AS b FROM t WHERE text @0@ 'ash' AND note @1@ 'cedar' "
      "ORDER BY id;",
      "SELECT id, node, search::score(3) AS s FROM t WHERE text @0@ 'ash' ORDER BY id LIMIT 5;",
      "SELECT count() AS n, search::score(0) AS s FROM t WHERE text @0@ 'ash' GROUP ALL;",
      "SELECT id, kind, (search::score(0) > 0) AS up FROM t WHERE (text @0@ 'cedar') ORDER BY id;",
      // What the narrow read refuses or must read whole.
      "SELECT *, search::score(0) AS s FROM t WHERE text @0@ 'cedar' ORDER BY id LIMIT 3;",
      "SELECT id, node, $this.kind AS k, search::score(0) AS s FROM t WHERE text @0@ 'cedar' ORDER BY id;",
      "SELECT id, search::score(ref) AS s FROM t WHERE text @0@ 'cedar' ORDER BY id;",
      "SELECT id, node, search::highlight('<', '>', 0) AS h FROM t WHERE text @0@ 'ash' ORDER BY id LIMIT 4;",
      "SELECT id, node, search::score(0) AS s FROM t WHERE text @0@ $stored ORDER BY id;",
      "LET $k = <future> { kind }; SELECT id, node, $k AS k, search::score(0) AS s FROM t WHERE text @0@ 'ash' ORDER BY "
      "id LIMIT 6;",
      "SELECT id, kind, node, search::score(0) AS s FROM t WHERE text @0@ 'ash' ORDER BY kind, id LIMIT 6;",
      // Errors stay as they were.
      "SELECT id, node, search::score(0, 1) AS s FROM t WHERE text @0@ 'ash' ORDER BY id;",
      "SELECT id, node, search::score(0) AS s FROM t WHERE text @0@ 'ash' AND kind / 0 ORDER BY id;",
      "SELECT id, node, search::score(0) AS s FROM t WHERE note @4@ 'ash' ORDER BY id;",
      // A lone MATCHES: its operands' forms, the records' forms of the left
      // field, and plans with more than the one iterator.
      "SELECT id, node, search::score(0) AS s FROM t WHERE note @0@ 'ash' ORDER BY s DESC, id LIMIT 5;",
      "SELECT id, node FROM t WHERE note @@ 'cedar' ORDER BY id;",
      "SELECT id, node FROM t WHERE text @@ $none ORDER BY id;",
      "SELECT id, node FROM t WHERE text @@ $listed ORDER BY id;",
      "SELECT id, node FROM t WHERE text @@ $stored ORDER BY id;",
      "SELECT id, node FROM t WHERE text.x @@ 'ash' ORDER BY id;",
      "SELECT id, node FROM t WHERE text @@ 'ash' OR note @@ 'cedar' ORDER BY id;",
      "SELECT id, node, search::score(0) AS s FROM t WHERE text @0@ $q ORDER BY s DESC, id START 3 LIMIT 4;",
      // Cut lists longer than a first batch, records that fail to read among them.
      "SELECT id, node, search::score(0) AS score FROM t WHERE text @0@ $q ORDER BY score DESC, id ASC LIMIT 30;",
      "SELECT *, search::score(0) AS s FROM t WHERE text @0@ $two ORDER BY s DESC, id LIMIT 50;",
      "SELECT id, note, kind, search::score(0) AS s FROM t WHERE text @0@ 'ash' ORDER BY s DESC LIMIT 20 START 9;",
      "SELECT id FROM t WHERE text @@ 'ash' ORDER BY id LIMIT 3;",
      "SELECT count() FROM t WHERE text @@ 'ash' GROUP ALL;",
      "SELECT id, node FROM t WITH NOINDEX WHERE text @@ 'ash' ORDER BY id;",
      "BEGIN; UPDATE t:1 SET text = 'ash elm'; SELECT id, node FROM t WHERE text @@ 'elm' ORDER BY id; CANCEL;",
      "BEGIN; DELETE t:2, t:3; SELECT id, search::score(0) AS s FROM t WHERE text @0@ 'ash' ORDER BY s DESC, id LIMIT 5; "
      "CANCEL;",
      // Scores asked twice per row, in another order than the hits', and by
      // a row that is no hit.
      "SELECT id, search::score(0) AS a, search::score(0) AS b FROM t WHERE text @0@ $two ORDER BY id DESC LIMIT 9;",
      "SELECT id, search::score(0) AS s, (SELECT VALUE search::score(0) FROM t:5) AS other FROM t WHERE text @0@ 'ash' "
      "ORDER BY s DESC, id LIMIT 4;",
      // Fields out of name order, named twice or nested; calls of other
      // names between a row's scores; a call failing on some rows only.
      "SELECT search::score(0) AS z, node AS a, id FROM t WHERE text @0@ $q ORDER BY z DESC, id LIMIT 9;",
      "SELECT node AS a, search::score(0) AS a, id FROM t WHERE text @0@ $two ORDER BY id LIMIT 9;",
      "SELECT search::score(0) AS s.x, node AS s.y, id FROM t WHERE text @0@ 'ash' ORDER BY id LIMIT 9;",
      "SELECT id, string::len(kind) AS l, search::score(0) AS s, math::abs(ref) AS r FROM t WHERE text @0@ 'ash' "
      "ORDER BY id;",
      "SELECT id, search::score(0) AS s, math::sqrt(node) AS n FROM t WHERE text @0@ 'ash' ORDER BY id;",
      "SELECT id, search::score(0) AS s, string::len(extra) AS n FROM t WHERE text @0@ 'cedar' ORDER BY id;",
      "SELECT VALUE [search::score(0), string::uppercase(kind), search::score(0)] FROM t WHERE text @0@ 'birch';",
      "SELECT id, kind, search::score(0) AS s FROM t WHERE text @0@ 'ash' ORDER BY id LIMIT 13;",
      "SELECT id, search::score(0) AS s FROM t WHERE text @0@ 'ash' AND string::len(kind) = 2 ORDER BY id;",
  };
  for (const std::string& s : statements) {
    // The whole record read and the WHERE evaluated on every hit; hits
    // looked up by key, openings read anew, every score summed again.
    const std::string narrow = run(s);
    if (s.find("NOINDEX") == std::string::npos) EXPECT_EQ(narrow, run(scan_of(s))) << "the scan's answer: " << s;
    const auto whole = dbs::Shortcuts::all_on().without(dbs::Shortcut::Ranking).without(dbs::Shortcut::SkippedChecks);
    EXPECT_EQ(narrow, qlr::test::answer_with_shortcuts(*ds_, whole, [&] { return run(s); })) << s;
    EXPECT_EQ(run_without(dbs::Shortcut::ReusedReads, s), narrow) << s;
    EXPECT_EQ(run_without(dbs::Shortcut::Ranking, s), narrow) << s;
    const auto [kept_keys, made_keys] =
        qlr::test::answers_on_and_off([&](bool on) { reused_reads(on); }, [&] { return run(s); });
    EXPECT_EQ(kept_keys, made_keys) << s;
    const auto [literal_args, computed_args] =
        qlr::test::answers_on_and_off(
            [&](bool on) {
              ds_->set_shortcuts_for_tests(on ? dbs::Shortcuts::all_on()
                                              : dbs::Shortcuts::all_on().without(dbs::Shortcut::Evaluation));
            },
            [&] { return run(s); });
    EXPECT_EQ(literal_args, computed_args) << s;
  }
}

// Read statements that open the index at a stored state an earlier
// statement opened take that opening: over a random corpus changed between
// rounds by creates, updates, deletes, cancelled and failed transactions,
// they answer as statements that read their own opening and as a scan, and
// so does a transaction reading its own writes.
TEST_P(ScoredRows, StatementsOfOneStoredStateShareAnOpening) {
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"ash", "ash", "birch", "cedar", "elm", "fir"};
  auto text = [&] {
    std::string t;
    for (size_t w = 0, n = 1 + rng() % 5; w < n; ++w) t += (w ? " " : "") + words[rng() % words.size()];
    return t;
  };
  std::string seed =
      "DEFINE ANALYZER az TOKENIZERS blank,class FILTERS lowercase;"
      "DEFINE INDEX t_ft ON t FIELDS text SEARCH ANALYZER az BM25;";
  for (int i = 0; i < 40; ++i) seed += "CREATE t:" + std::to_string(i) + " SET text = '" + text() + "';";
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos);
  const std::vector<std::string> reads = {
      "SELECT id, search::score(0) AS s FROM t WHERE text @0@ 'ash' ORDER BY s DESC, id LIMIT 5;",
      "SELECT id, search::score(0) AS s FROM t WHERE text @0@ 'birch cedar' ORDER BY s DESC, id LIMIT 3;",
      "SELECT id FROM t WHERE text @@ 'elm' ORDER BY id;",
      "SELECT count() FROM t WHERE text @@ 'fir' GROUP ALL;",
      // Ties left in the hits' order, and scores asked again by later rows.
      "SELECT id, search::score(0) AS s FROM t WHERE text @0@ 'ash elm' ORDER BY s DESC LIMIT 4;",
      "SELECT search::score(0) AS s, id, search::score(0) AS again FROM t WHERE text @0@ 'fir' ORDER BY s DESC LIMIT "
      "2;",
  };
  auto all_reads = [&](bool scan) {
    std::string out;
    for (const std::string& s : reads) out += run(scan ? scan_of(s) : s);
    return out;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string writes;
    for (int w = 0, n = 1 + static_cast<int>(rng() % 4); w < n; ++w) {
      const std::string id = "t:" + std::to_string(rng() % 50);
      switch (rng() % 3) {
        case 0: writes += "UPSERT " + id + " SET text = '" + text() + "';"; break;
        case 1: writes += "UPDATE " + id + " SET text = '" + text() + "';"; break;
        default: writes += "DELETE " + id + ";"; break;
      }
    }
    switch (round % 4) {
      case 1: writes = "BEGIN;" + writes + "CANCEL;"; break;
      case 2: writes = "BEGIN;" + writes + "THROW 'refused'; COMMIT;"; break;
      default: break;
    }
    (void)run(writes);
    const auto [named, unnamed] =
        named_and_unnamed([&] { return all_reads(false); });
    EXPECT_EQ(named, unnamed);
    // The scan's answers, with openings and hits reused and not, kept
    // scores and not.
    const std::string scanned = all_reads(true);
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads));
    EXPECT_EQ(all_reads(false), scanned) << "without reused reads";
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on().without(dbs::Shortcut::Ranking));
    EXPECT_EQ(all_reads(false), scanned) << "without ranking shortcuts";
    ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on());
    // Hit keys kept with this state's readers, then taken by the reads again.
    const auto [kept_keys, made_keys] =
        qlr::test::answers_on_and_off([&](bool on) { reused_reads(on); },
                                      [&] { return all_reads(false) + all_reads(false); });
    EXPECT_EQ(kept_keys, made_keys);
    EXPECT_EQ(kept_keys, named + named);
    EXPECT_EQ(named, scanned);
    EXPECT_EQ(named.find("ERR"), std::string::npos) << named;
    // A transaction reading its own writes, as its scan reads them.
    const auto in_own_writes = [](const std::string& first, const std::string& second) {
      return "BEGIN; UPSERT t:7 SET text = 'ash ash fir'; DELETE t:3; " + first + second + "CANCEL;";
    };
    const std::string own_writes = in_own_writes(reads[0], reads[3]);
    const auto [in_tx, in_tx_plain] =
        named_and_unnamed([&] { return run(own_writes); });
    EXPECT_EQ(in_tx, in_tx_plain);
    EXPECT_EQ(in_tx, run(in_own_writes(scan_of(reads[0]), scan_of(reads[3])))) << "the scan's answer";
    EXPECT_EQ(run_without(dbs::Shortcut::Ranking, own_writes), in_tx);
    const auto [in_tx_kept_keys, in_tx_made_keys] =
        qlr::test::answers_on_and_off([&](bool on) { reused_reads(on); }, [&] { return run(own_writes); });
    EXPECT_EQ(in_tx_kept_keys, in_tx_made_keys);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ScoredRows, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::doc
