// Nearest-neighbour hits that carry their search's verdict for the WHERE,
// read in the fields the rest of the statement reads: every statement
// answers exactly as when each hit is read whole and its WHERE computed
// again (the datastore's nearest-neighbour shortcuts off), and, the graphs
// being small enough to be searched exactly, as the table scan's brute
// force.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/eval/plain_record.h"
#include "engine/exe/query.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/kvs/datastore.h"
#include "engine/planner/knn_candidate.h"
#include "engine/syn/entry.h"
#include "platform/thread.h"
#include "support/backend_datastore.h"
#include "support/replace_all.h"
#include "support/statement_results.h"
#include "support/scan_rows.h"
#include "support/switched_answers.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx {
namespace {

class KnnVerdicts : public qlr::test::BackendDatastoreTest {
 protected:
  // The nearest-neighbour shortcuts on, or off: verdicts computed again,
  // hits read again, query vectors computed as any operand, keys built again.
  void vector_shortcuts(bool on) {
    ds_->set_shortcuts_for_tests(on ? dbs::Shortcuts::all_on()
                                    : dbs::Shortcuts::all_on().without(dbs::Shortcut::VectorSearch));
  }
  // The plain path in full: the vector shortcuts off, linked records read
  // again (reused reads off too).
  void fast_paths(bool on) {
    ds_->set_shortcuts_for_tests(on ? dbs::Shortcuts::all_on()
                                    : dbs::Shortcuts::all_on()
                                          .without(dbs::Shortcut::VectorSearch)
                                          .without(dbs::Shortcut::ReusedReads));
  }

  std::string run(const std::string& text) {
    return qlr::test::statement_results_text(*ds_, text, owner_);
  }

  // How `answer`, the answer of `text`, disagrees with the table scan's
  // brute force: its SELECT read WITH NOINDEX, each search of the cosine
  // graph asked of every record instead. The graphs are small enough to be
  // searched exactly, so the rows are the same; the graph holds 32-bit
  // floats, so distances are compared only as numbers, and rows in any
  // order. None for a window over rows in no fixed order.
  std::string scan_disagrees(const std::string& text, const std::string& answer) {
    if (qlr::test::windowed(text)) return "";
    std::string scan = std::regex_replace(text, std::regex(R"(<\|([0-9]+),[0-9]+\|>)"), "<|$1,COSINE|>");
    const size_t select = scan.find("SELECT ");
    if (const size_t named = scan.find(" WITH INDEX e_knn", select); named != std::string::npos)
      scan.replace(named, std::string(" WITH INDEX e_knn").size(), " WITH NOINDEX");
    else
      scan.insert(scan.find(" WHERE", select), " WITH NOINDEX");
    const std::string scanned = run(scan);
    return rows_of(answer) == rows_of(scanned) ? "" : "rows differ\nplan: " + answer + "\nscan: " + scanned;
  }
  // An answer's lines, each list (a thrown error's too) with its rows
  // sorted and every float as "F".
  static std::string rows_of(const std::string& answer) {
    const std::string plain = std::regex_replace(answer, std::regex(R"(-?[0-9]+\.[0-9]+(e-?[0-9]+)?f)"), "F");
    std::string out;
    for (std::string line : qlr::test::answer_lines(plain)) {
      const std::string mark = "ERR An error occurred: ";
      const size_t from = line.starts_with(mark) ? mark.size() : 0;
      if (auto items = qlr::test::answer_items(std::string_view(line).substr(from))) {
        std::sort(items->begin(), items->end());
        line.resize(from);
        for (const std::string& item : *items) line += item + "|";
      }
      out += line + "\n";
    }
    return out;
  }

  // The statement's answer with the verdicts kept and without, and the
  // scan's.
  void expect_same(const std::string& text) {
    ++runs_;
    const auto [fast, plain] =
        qlr::test::answers_on_and_off([&](bool on) { fast_paths(on); }, [&] { return run(text); });
    EXPECT_EQ(fast, plain) << text;
    EXPECT_EQ(scan_disagrees(text, plain), "") << text;
    if (plain.find(':') != std::string::npos) ++with_hits_;
  }

  int runs_ = 0;
  int with_hits_ = 0;  // runs whose answer names a record
};

std::string vector_text(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::string s = "[";
  for (int i = 0; i < 4; ++i) s += (i ? ", " : "") + std::to_string(u(rng));
  return s + "]";
}

// The index definitions the random fixtures below start from.
constexpr const char* kKnnIndexes =
    "DEFINE INDEX e_knn ON e FIELDS vector HNSW DIMENSION 4 DIST COSINE TYPE F32;"
    "DEFINE INDEX e_model ON e FIELDS model;";

// `body` on one thread of a big stack, as the tool runs its statements: what
// a thread keeps from one statement to the next is then used.
void on_one_thread(std::function<void()> body) {
  auto thread = platform::Thread::start("knn-verdicts", platform::kBigStackBytes, std::move(body));
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->join());
}

// `select` (ending in ';') run after `binds` and `writes` in a transaction
// that is then cancelled: the answer is what it throws.
std::string thrown_in_cancelled(const std::string& writes, const std::string& binds, const std::string& select) {
  return "BEGIN;" + writes + binds + "THROW (" + select.substr(0, select.size() - 1) + "); CANCEL;";
}

TEST_P(KnnVerdicts, StatementsAnswerAsWhenEveryHitIsCheckedAgain) {
  std::mt19937 rng(42);
  std::string seed = kKnnIndexes;
  const std::vector<std::string> kinds = {"a", "b", "c"};
  for (int i = 0; i < 120; ++i) {
    seed += "CREATE n:" + std::to_string(i) + " SET tombstoned = " + (rng() % 4 == 0 ? "true" : "false") +
            ", kind = '" + kinds[rng() % 3] + "', meta = { rank: " + std::to_string(rng() % 5) + " };";
  }
  for (int i = 0; i < 300; ++i) {
    // Some links name no record, some records no link.
    const std::string target = rng() % 10 == 0 ? "NONE" : "n:" + std::to_string(rng() % 130);
    seed += "CREATE e:" + std::to_string(i) + " SET node = 'n" + std::to_string(i % 130) + "', model = 'm" +
            std::to_string(rng() % 3) + "', kind = '" + kinds[rng() % 3] + "', target = " + target +
            ", vector = " + vector_text(rng) + " RETURN NONE;";
  }
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos);

  // {q} is a query vector, bound as $v or written in the text.
  const std::vector<std::string> forms = {
      "SELECT node, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND vector <|5,40|> $v ORDER BY score DESC, node ASC LIMIT 4;",
      "SELECT node, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND kind IN ['a', 'b'] AND vector <|10,64|> $v ORDER BY score DESC, node ASC;",
      "SELECT node, 1f - vector::distance::knn() AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND vector <|5,40|> $v ORDER BY score DESC, node ASC LIMIT 4;",
      "SELECT * FROM e WHERE target.tombstoned = false AND vector <|3,40|> $v;",
      "SELECT id, target.kind AS k, target.meta.rank AS r FROM e WHERE target.kind != kind AND vector <|6,40|> {q};",
      "SELECT VALUE id FROM e WHERE vector <|4,20|> {q} AND model != 'm1' START 1 LIMIT 2;",
      "SELECT node, vector::distance::knn() AS d FROM e WHERE !target.tombstoned AND vector <|8,40|> $v "
      "ORDER BY d, node;",
      "SELECT model, count() AS c FROM e WHERE target.tombstoned = false AND vector <|12,64|> $v GROUP BY model;",
      "SELECT count() FROM e WHERE model = $model AND vector <|7,40|> $v GROUP ALL;",
      "SELECT id FROM e WHERE vector <|5,40|> $v AND vector <|9,40|> $v;",
      "SELECT id, model FROM e WHERE model = 'm2' OR (target.tombstoned = false AND vector <|4,40|> $v);",
      "SELECT id, string::len(model) AS l FROM e WHERE vector <|5,40|> $v AND target.meta.rank > 1;",
      "SELECT node FROM e WHERE target.tombstoned = false AND vector <|5,40|> $v FETCH target;",
      "SELECT target FROM e WHERE target.tombstoned = false AND vector <|5,40|> $v SPLIT target;",
      "SELECT * OMIT vector FROM e WHERE target.tombstoned = false AND vector <|5,40|> $v;",
  };
  auto all_forms = [&](const std::string& head, const std::string& tail) {
    for (int round = 0; round < 4; ++round) {
      const std::string q = vector_text(rng);
      const std::string binds =
          "LET $v = " + vector_text(rng) + "; LET $model = 'm" + std::to_string(rng() % 3) + "';";
      for (std::string f : forms) {
        f = qlr::test::replace_all(std::move(f), "{q}", q);
        expect_same(head + binds + f + tail);
      }
    }
  };
  all_forms("", "");
  // Links and hits change; in a cancelled transaction, its own writes are seen.
  ASSERT_EQ(run("UPDATE n SET tombstoned = !tombstoned WHERE meta.rank = 2; DELETE e WHERE kind = 'c' AND "
                "model = 'm0'; UPDATE e:5, e:6 SET target = n:7;")
                .find("ERR"),
            std::string::npos);
  all_forms("", "");
  all_forms("BEGIN; UPDATE n SET tombstoned = true WHERE kind = 'a'; DELETE e WHERE model = 'm1' AND kind = 'b';",
            "CANCEL;");
  // Most statements find records, so the hits are compared, not only their absence.
  EXPECT_GT(with_hits_ * 2, runs_);
}

// Verdicts kept from one search to the next of the same stored state:
// every answer equals the one of the plain path, through writes, raw
// deletes, reused document ids, cancelled transactions and several bound
// models and filters; on RocksDB most repeated searches take kept verdicts.
TEST_P(KnnVerdicts, SharedVerdictsAnswerAsEverySearchAnew) {
  std::mt19937 rng(7);
  std::string seed = kKnnIndexes;
  const std::vector<std::string> kinds = {"a", "b", "c"};
  auto node_text = [&](int i) {
    return "UPSERT n:" + std::to_string(i) + " SET tombstoned = " + (rng() % 4 == 0 ? "true" : "false") +
           ", kind = '" + kinds[rng() % 3] + "', meta = { rank: " + std::to_string(rng() % 5) + " } RETURN NONE;";
  };
  auto embedding_text = [&](int i) {
    const std::string target = rng() % 10 == 0 ? "NONE" : "n:" + std::to_string(rng() % 90);
    return "UPSERT e:" + std::to_string(i) + " SET node = 'n" + std::to_string(i) + "', model = 'm" +
           std::to_string(rng() % 3) + "', kind = '" + kinds[rng() % 3] + "', target = " + target +
           ", vector = " + vector_text(rng) + " RETURN NONE;";
  };
  for (int i = 0; i < 80; ++i) seed += node_text(i);
  for (int i = 0; i < 200; ++i) seed += embedding_text(i);
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos);

  const std::vector<std::string> forms = {
      "SELECT node, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND vector <|5,40|> $v ORDER BY score DESC, node ASC LIMIT 4;",
      "SELECT id, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn WHERE model = $model AND "
      "target.tombstoned = false AND target.kind IN $kinds AND vector <|10,64|> $v ORDER BY score DESC, id ASC;",
      "SELECT id FROM e WHERE target NOT IN $excluded AND model = $model AND vector <|6,40|> $v;",
      "SELECT id, target FROM e WHERE kind != target.kind AND !target.tombstoned AND vector <|6,40|> $v;",
      "SELECT count() FROM e WHERE model = $model AND target.meta.rank > 1 AND vector <|7,40|> $v GROUP ALL;",
  };
  // A statement with its bound values.
  struct Statement {
    std::string binds;
    std::string select;
  };
  auto statement = [&]() {
    return Statement{"LET $v = " + vector_text(rng) + "; LET $model = 'm" + std::to_string(rng() % 3) +
                         "'; LET $kinds = ['" + kinds[rng() % 3] + "', '" + kinds[rng() % 3] +
                         "']; LET $excluded = [n:" + std::to_string(rng() % 90) + ", n:" + std::to_string(rng() % 90) +
                         "];",
                     forms[rng() % forms.size()]};
  };
  // In a transaction that is then cancelled, the answer is what it throws.
  auto search = [&](const Statement& s, const std::string& writes = "") {
    std::string text = s.binds + s.select;
    if (!writes.empty()) {
      text = thrown_in_cancelled(writes, s.binds, s.select);
    }
    ++runs_;
    const std::string first = run(text);
    const std::string again = run(text);
    fast_paths(false);
    const std::string plain = run(text);
    fast_paths(true);
    EXPECT_EQ(first, plain) << text;
    EXPECT_EQ(again, plain) << text;
    EXPECT_EQ(scan_disagrees(text, plain), "") << text;
    if (plain.find("[]") == std::string::npos && plain.find("count: 0") == std::string::npos) ++with_hits_;
  };
  auto write = [&]() {
    const int n = int(rng() % 90);
    const int e = int(rng() % 230);
    switch (rng() % 6) {
      case 0: return "UPDATE n:" + std::to_string(n) + " SET tombstoned = !tombstoned;";
      case 1: return "DELETE e:" + std::to_string(e) + ";";
      case 2: return embedding_text(e);
      case 3: return "DELETE n:" + std::to_string(n) + ";";
      case 4: return node_text(n);
      default: return "UPDATE e:" + std::to_string(e) + " SET target = n:" + std::to_string(n) + ";";
    }
  };
  const uint64_t taken_before = vec::shared_verdict_searches();
  for (int step = 0; step < 160; ++step) {
    const unsigned pick = rng() % 10;
    if (pick < 6) {
      search(statement());
    } else if (pick < 9) {
      ASSERT_EQ(run(write()).find("FAILED"), std::string::npos);
    } else {
      // Its own writes are seen inside; nothing of them after, though the
      // stored state is again the one searched before.
      const Statement s = statement();
      std::string writes = "UPDATE n SET tombstoned = !tombstoned;";
      for (int i = 0; i < 3; ++i) writes += write();
      search(s);
      search(s, writes);
      search(s);
    }
  }
  EXPECT_GT(with_hits_ * 2, runs_);
  if (GetParam() == "rocksdb://") EXPECT_GT(vec::shared_verdict_searches() - taken_before, uint64_t(runs_) / 2);
}

// Hits handed out as their search read them while checking them, kept
// with shared verdicts too: statements with one WHERE and different
// projections, records whose projected fields cannot be read alone (a
// future, a long vector), two models, writes and cancelled transactions
// all answer as when each hit is read again, and as the plain path.
TEST_P(KnnVerdicts, ProjectedHitsAnswerAsHitsReadAgain) {
  std::mt19937 rng(23);
  std::string seed = kKnnIndexes;
  const std::vector<std::string> kinds = {"a", "b", "c"};
  auto node_text = [&](int i) {
    return "UPSERT n:" + std::to_string(i) + " SET tombstoned = " + (rng() % 4 == 0 ? "true" : "false") +
           ", kind = '" + kinds[rng() % 3] + "' RETURN NONE;";
  };
  auto embedding_text = [&](int i) {
    const std::string target = rng() % 10 == 0 ? "NONE" : "n:" + std::to_string(rng() % 60);
    std::string extra;
    switch (rng() % 4) {
      case 0: extra = ", extra = <future> { 1 + 1 }"; break;
      case 1: extra = ", extra = '" + std::string(rng() % 300, 'x') + "'"; break;
      case 2: extra = ", extra = { deep: [1, { k: 'v' }] }"; break;
      default: break;
    }
    return "UPSERT e:" + std::to_string(i) + " SET node = 'n" + std::to_string(i) + "', model = 'm" +
           std::to_string(rng() % 2) + "', kind = '" + kinds[rng() % 3] + "', target = " + target + extra +
           ", vector = " + vector_text(rng) + " RETURN NONE;";
  };
  for (int i = 0; i < 60; ++i) seed += node_text(i);
  for (int i = 0; i < 160; ++i) seed += embedding_text(i);
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos);

  // One WHERE, several projections: a kept hit must carry the fields its
  // own statement reads.
  const std::string where = "WHERE model = $model AND target.tombstoned = false AND vector <|5,40|> $v";
  const std::vector<std::string> forms = {
      "SELECT node, (1f - vector::distance::knn()) AS score FROM e WITH INDEX e_knn " + where +
          " ORDER BY score DESC, node ASC LIMIT 4;",
      "SELECT id, kind, extra FROM e " + where + ";",
      "SELECT node, target, vector::distance::knn() AS d FROM e " + where + " ORDER BY d, node;",
      "SELECT model, node AS n, target.kind AS tk FROM e " + where + ";",
      "SELECT vector, node FROM e " + where + ";",
      "SELECT * FROM e " + where + ";",
      "SELECT VALUE extra FROM e WHERE model = $model AND vector <|6,40|> $v;",
  };
  auto search = [&](const std::string& select, const std::string& writes = "") {
    const std::string binds = "LET $v = " + vector_text(rng) + "; LET $model = 'm" + std::to_string(rng() % 2) + "';";
    std::string text = binds + select;
    if (!writes.empty()) text = thrown_in_cancelled(writes, binds, select);
    ++runs_;
    // Candidates of every shape in turn through one kept reader.
    const std::string first = run(text);
    const std::string again = run(text);
    fast_paths(false);
    const uint64_t taken = knn_projections_taken();
    const std::string plain = run(text);
    // Off, every hit is read again after its search.
    EXPECT_EQ(knn_projections_taken(), taken) << text;
    fast_paths(true);
    EXPECT_EQ(first, plain) << text;
    EXPECT_EQ(again, plain) << text;
    EXPECT_EQ(scan_disagrees(text, plain), "") << text;
    if (plain.find("[]") == std::string::npos) ++with_hits_;
  };
  auto write = [&]() {
    const int n = int(rng() % 60);
    const int e = int(rng() % 170);
    switch (rng() % 5) {
      case 0: return "UPDATE n:" + std::to_string(n) + " SET tombstoned = !tombstoned;";
      case 1: return "DELETE e:" + std::to_string(e) + ";";
      case 2: return embedding_text(e);
      case 3: return "UPDATE e:" + std::to_string(e) + " SET node = 'moved', kind = 'z';";
      default: return "UPDATE e:" + std::to_string(e) + " SET target = n:" + std::to_string(n) + ";";
    }
  };
  const uint64_t taken_before = knn_projections_taken();
  on_one_thread([&] {
    for (int step = 0; step < 120; ++step) {
      const unsigned pick = rng() % 10;
      if (pick < 6) {
        // The same bound values through two projections in turn.
        search(forms[rng() % forms.size()]);
      } else if (pick < 9) {
        ASSERT_EQ(run(write()).find("FAILED"), std::string::npos);
      } else {
        std::string writes;
        for (int i = 0; i < 3; ++i) writes += write();
        search(forms[rng() % forms.size()], writes);
      }
    }
  });
  EXPECT_GT(with_hits_ * 2, runs_);
  // Most answers took hits as read by their search.
  EXPECT_GT(knn_projections_taken() - taken_before, uint64_t(runs_));
}

// The same stored state searched through each projection in turn: kept
// hits of one projection never answer another.
TEST_P(KnnVerdicts, KeptHitsCarryTheFieldsOfTheirOwnStatement) {
  ASSERT_EQ(run("DEFINE INDEX e_knn ON e FIELDS vector HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F32;"
                "CREATE n:1 SET tombstoned = false; CREATE n:2 SET tombstoned = true;"
                "CREATE e:1 SET node = 'a', kind = 'k1', target = n:1, vector = [1, 0];"
                "CREATE e:2 SET node = 'b', kind = 'k2', target = n:1, vector = [0, 1];"
                "CREATE e:3 SET node = 'c', kind = 'k3', target = n:2, vector = [1, 1];")
                .find("ERR"),
            std::string::npos);
  const std::string where = " FROM e WHERE target.tombstoned = false AND vector <|3,10|> [1, 0.2]";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"SELECT node" + where + ";", "[{ node: 'a' }, { node: 'b' }]"},
      {"SELECT kind" + where + ";", "[{ kind: 'k1' }, { kind: 'k2' }]"},
      {"SELECT node, kind" + where + ";", "[{ kind: 'k1', node: 'a' }, { kind: 'k2', node: 'b' }]"},
      {"SELECT VALUE target" + where + ";", "[n:1, n:1]"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      const std::string out = run(c.text);
      EXPECT_NE(out.find(c.expected), std::string::npos) << c.text << "\n" << out;
    }
  }
}

// A query vector bound as a parameter is planned, and answers, as when it
// is written in the statement and computed: each index kind and brute
// force, elements of every plain kind and every number kind (refused ones
// fail alike, first or last), other bound values, EXPLAIN lines and answers
// (values bound one after another under one name, some plain, some not).
TEST_P(KnnVerdicts, BoundQueryVectorsPlanAsComputed) {
  ASSERT_EQ(run("DEFINE INDEX p_knn ON p FIELDS v HNSW DIMENSION 3 DIST EUCLIDEAN TYPE F64;"
                "DEFINE INDEX q_knn ON q FIELDS v MTREE DIMENSION 3 DIST EUCLIDEAN TYPE F32;"
                "CREATE p:1 SET v = [0, 0, 0]; CREATE p:2 SET v = [1, 2, 3]; CREATE p:3 SET v = [9.5, -1, 0.25];"
                "CREATE q:1 SET v = [0, 0, 0]; CREATE q:2 SET v = [1, 2, 3]; CREATE q:3 SET v = [9.5, -1, 0.25];"
                "DEFINE INDEX r_plain ON r FIELDS v; DEFINE INDEX r_knn ON r FIELDS v HNSW DIMENSION 3 DIST COSINE;"
                "CREATE r:1 SET v = [1, 2, 3]; CREATE r:2 SET v = [3, 2, 1]; CREATE r:3 SET v = [2, 2, 2];")
                .find("ERR"),
            std::string::npos);
  const std::vector<std::string> bound = {
      "[1, 2, 3]", "[1f, 2.5, 3dec]", "[9.5dec, -1, 0.25f]", "[1, '2', 3]", "[1, NONE, 3]", "[1, NULL, 3]",
      "[1, true, 3]", "[1, [2], 3]", "[1, { a: 2 }, 3]", "[1, 2s, 3]", "[1, d'2020-01-01T00:00:00Z', 3]",
      "[1, u'0190a5ae-2bcb-7b1d-a7c0-5ee3f5a9e0b2', 3]", "[1, 2]", "[]", "[1, 2, 3, 4]", "3", "'1,2,3'",
      "NONE", "{ v: [1, 2, 3] }", "[1, p:1, 3]", "[1, 1 + 1, 3]", "(SELECT VALUE v FROM ONLY p:3)",
      "[-0f, 0, 1e300]", "[9223372036854775807, -9223372036854775808, 0.1dec]", "[NaN, 1, 2]", "[1, 2, 'x']",
      "['x', 2, 3]", "[1, 2, NONE]", "[1]"};
  const std::vector<std::string> selects = {
      "SELECT id, vector::distance::knn() AS d FROM p WHERE v <|2,10|> $v;",
      "SELECT id, vector::distance::knn() AS d FROM q WHERE v <|2|> $v;",
      "SELECT id, vector::distance::knn() AS d FROM p WHERE v <|2,EUCLIDEAN|> $v;",
      "SELECT id FROM p WHERE v <|3,10|> $v AND id != p:1 EXPLAIN;",
      "SELECT id FROM q WHERE v <|3|> $v EXPLAIN FULL;",
      "SELECT id, vector::distance::knn() AS d FROM r WHERE v <|2,10|> $v;",
      "SELECT id FROM r WHERE v <|3,10|> $v OR v = $v EXPLAIN;",
  };
  // Bound by LET (computed first) or handed in as it is parsed, unevaluated.
  auto handed_in = [&](const std::string& b, const std::string& sel) {
    auto value = syn::value_legacy_strand(b);
    if (!value) return "ERR " + value.error().message();
    std::map<std::string, sql::Value> vars{{"v", std::move(*value)}};
    auto r = exe::execute(*ds_, sel, owner_, std::move(vars));
    if (!r) return "ERR " + r.error().message();
    std::string out;
    for (const auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  };
  const auto as_bound = [&](bool on) { vector_shortcuts(on); };
  int answered = 0;
  for (const auto& b : bound) {
    for (const auto& sel : selects) {
      const std::string text = "LET $v = " + b + ";" + sel;
      const auto [fast, plain] = qlr::test::answers_on_and_off(as_bound, [&] { return run(text); });
      EXPECT_EQ(fast, plain) << text;
      const auto [fast_in, plain_in] = qlr::test::answers_on_and_off(as_bound, [&] { return handed_in(b, sel); });
      EXPECT_EQ(fast_in, plain_in) << b << " " << sel;
      // The vector written in the statement, computed as any operand (an
      // EXPLAIN shows the operand as written). Left out: an object, which
      // in parentheses reads as a block, and a subquery.
      if (sel.find("EXPLAIN") == std::string::npos && b.front() != '{' && b.front() != '(') {
        std::string written = sel;
        written.replace(written.find("$v"), 2, "(" + b + ")");
        const std::string got = run(written);
        EXPECT_EQ(plain, "NONE\n" + got) << b << " " << sel;
        EXPECT_EQ(plain_in, got) << b << " " << sel << ", handed in";
      }
      answered += plain.find("p:") != std::string::npos || plain.find("q:") != std::string::npos ? 1 : 0;
    }
  }
  EXPECT_GT(answered, 15);
}

// A verdict that computed a future in a record its candidate links to,
// alone or in a list of links, is never kept: each search computes it again.
TEST_P(KnnVerdicts, VerdictsThatComputeALinkedFutureAreNotShared) {
  ASSERT_EQ(run("DEFINE INDEX e_knn ON e FIELDS vector HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F32;"
                "CREATE n:1 SET tombstoned = <future> { rand::bool() };"
                "CREATE n:2 SET tombstoned = false;"
                "CREATE e:1 SET target = n:1, vector = [1, 0];"
                "CREATE e:2 SET links = [n:2, n:1], vector = [0, 1];"
                "CREATE e:3 SET target = n:2, links = [n:2, n:2], vector = [1, 1];")
                .find("ERR"),
            std::string::npos);
  const struct {
    std::string text;
    std::string varying;  // the hit that comes and goes
  } cases[] = {
      {"SELECT VALUE id FROM e WHERE target.tombstoned = false AND vector <|3,10|> [1, 0];", "e:1"},
      {"SELECT VALUE id FROM e WHERE links.tombstoned = [false, false] AND vector <|3,10|> [0, 1];", "e:2"},
  };
  for (const auto& c : cases) {
    int with = 0;
    const int runs = 48;
    for (int i = 0; i < runs; ++i) {
      const std::string out = run(c.text);
      EXPECT_NE(out.find("e:3"), std::string::npos) << c.text;
      with += out.find(c.varying) != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(with, 0) << c.text;
    EXPECT_LT(with, runs) << c.text;
  }
}

// Rows handed out from a search's hits find their distance by the hit's id,
// the search's keys built once: every answer as with the keys built again
// for every row (the vector shortcuts off), and as the scan's brute force
// where the rows are ordered. Ids of every kind, ties, a row equal to the query, more
// hits asked than rows, brute force, two searches in one statement, rows
// not among the hits, writes seen inside a cancelled transaction.
TEST_P(KnnVerdicts, DistancesFoundByHitAnswerAsByRecordKeys) {
  const std::string seed =
      "DEFINE INDEX d_knn ON d FIELDS vector HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F64;"
      "CREATE d:1 SET vector = [1, 0], g = 'a';"
      "CREATE d:-7 SET vector = [1, 0], g = 'b';"
      "CREATE d:['x', 2] SET vector = [0.5, 0.5], g = 'a';"
      "CREATE d:{ k: 'v' } SET vector = [0, 1], g = 'b';"
      "CREATE d:⟨téxt⟩ SET vector = [-1, 0], g = 'a';"
      "CREATE d:u'0190a7c2-5d2e-7c3a-8b1e-3f4a5b6c7d8e' SET vector = [0.25, 0.75], g = 'b';"
      "CREATE d:9007199254740993 SET vector = [1e-300, -0.0], g = 'a';"
      "CREATE d:2 SET vector = [1, 0.5], g = 'a';";
  ASSERT_EQ(run(seed).find("ERR"), std::string::npos);
  const std::string forms[] = {
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|3,40|> [1, 0] ORDER BY d, id;",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|20,40|> [0.5, 0.5];",
      "SELECT id, 1f - vector::distance::knn() AS s FROM d WHERE g = 'a' AND vector <|4,40|> [0, 0] ORDER BY s;",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|1,40|> [-1, 0];",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|5,EUCLIDEAN|> [1, 0] ORDER BY d, id;",
      "SELECT id, vector::distance::knn() AS d FROM d WITH NOINDEX WHERE vector <|5,EUCLIDEAN|> [0, 1];",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|2,40|> [1, 0] AND vector <|6,40|> [0, 1];",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE g = 'b' OR vector <|2,40|> [1, 0] ORDER BY id;",
      "SELECT id, vector::distance::knn() AS d, (SELECT VALUE vector::distance::knn() FROM d:1) AS o FROM d "
      "WHERE vector <|3,40|> [1, 0];",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|0,40|> [1, 0];",
      "SELECT id, vector::distance::knn() AS d FROM d WHERE vector <|3,40|> [1, 0] FETCH id;",
      "SELECT id, vector::distance::knn(1) AS d FROM d WHERE vector <|3,40|> [1, 0] AND vector <|4,EUCLIDEAN|> [0, 1];",
  };
  const auto all_forms = [&](const std::string& writes) {
    for (const std::string& f : forms) {
      const std::string text = writes.empty() ? f : thrown_in_cancelled(writes, "", f);
      const auto [once, again] =
          qlr::test::answers_on_and_off([&](bool on) { vector_shortcuts(on); }, [&] { return run(text); });
      EXPECT_EQ(once, again) << text;
      // A graph this small is searched exactly: where the rows are ordered
      // with ties cut by id, the scan's brute force gives the same rows.
      const bool ordered = f.ends_with("ORDER BY d, id;") || f.ends_with("ORDER BY id;");
      if (ordered && f.find(" WITH ") == std::string::npos) {
        // Searches of the graph asked of every record (WITH NOINDEX alone
        // still searches the graph).
        std::string scan = std::regex_replace(f, std::regex(R"(<\|([0-9]+),[0-9]+\|>)"), "<|$1,EUCLIDEAN|>");
        scan.insert(scan.find(" WHERE"), " WITH NOINDEX");
        EXPECT_EQ(once, run(writes.empty() ? scan : thrown_in_cancelled(writes, "", scan))) << text;
      }
    }
  };
  all_forms("");
  all_forms("DELETE d:-7; UPDATE d:2 SET vector = [1, 0]; CREATE d:3 SET vector = [1, 0], g = 'a';");
  const std::string listed = run(forms[0]);
  EXPECT_NE(listed.find("d:-7"), std::string::npos) << listed;
  EXPECT_NE(listed.find("d:1"), std::string::npos) << listed;
}

INSTANTIATE_TEST_SUITE_P(Backends, KnnVerdicts, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::idx
