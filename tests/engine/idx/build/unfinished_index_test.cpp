// An index whose build is not complete is read by no plan: while a
// background build is held half way, every query answers as the table scan
// does (a nearest-neighbour search by comparing every record, a MATCHES
// with the missing-index error), and EXPLAIN names the index; so is one an
// earlier opening left unfinished, on a store opened without the engine's
// start-up. A running
// build is replaced on every endpoint, and definitions and commits on one
// table from several threads end.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_fixture.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/build/build_task.h"
#include "engine/idx/build/restart.h"

namespace qlr::engine::idx::build::test {
namespace {

constexpr int kRows = 1200;

// Lets the scan's first page through and holds the later ones until
// released (or for two minutes at most, so that a failing test ends).
class HeldScan {
 public:
  HeldScan() {
    auto state = state_;
    set_build_page_pause([state] {
      if (state->pages.fetch_add(1) == 0) return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (state->held.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ~HeldScan() {
    release();
    set_build_page_pause({});
  }
  void release() { state_->held.store(false); }
  // Waits until the scan is held before its second page.
  bool await_held() {
    for (int i = 0; i < 5000 && state_->pages.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state_->pages.load() >= 2;
  }

 private:
  struct State {
    std::atomic<int> pages{0};
    std::atomic<bool> held{true};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class UnfinishedIndex : public BuildTest {
 protected:
  void fill() {
    std::mt19937 rng(11);
    std::string batch;
    for (int i = 0; i < kRows; ++i) {
      const double x = static_cast<double>(rng() % 1000) / 10.0;
      const double y = static_cast<double>(rng() % 1000) / 10.0;
      batch += "CREATE t:" + std::to_string(i) + " SET v = " + std::to_string(i % 13) + ", u = " + std::to_string(i) +
               ", txt = 'w" + std::to_string(i % 7) + "', vec = [" + std::to_string(x) + ", " + std::to_string(y) + "];";
    }
    run(batch);
  }
  // The query's sorted ids against those of its twin.
  void expect_same(const std::string& query, const std::string& twin) {
    EXPECT_EQ(one("RETURN array::sort((" + query + "))"), one("RETURN array::sort((" + twin + "))")) << query;
  }
  void expect_as_scan(const std::string& where) {
    expect_same("SELECT VALUE id FROM t WHERE " + where, "SELECT VALUE id FROM t WITH NOINDEX WHERE " + where);
  }
};

TEST_F(UnfinishedIndex, NoPlanReadsAnIndexBeforeItsBuildIsComplete) {
  struct Kind {
    const char* name;
    const char* define;  // after "DEFINE INDEX ix ON t "
  };
  const Kind kinds[] = {
      {"plain", "FIELDS v"},
      {"unique", "FIELDS u UNIQUE"},
      {"count", "COUNT"},
      {"search", "FIELDS txt SEARCH ANALYZER simple BM25"},
      {"hnsw", "FIELDS vec HNSW DIMENSION 2 DIST EUCLIDEAN"},
      {"mtree", "FIELDS vec MTREE DIMENSION 2 DIST EUCLIDEAN"},
  };
  const std::string count = "SELECT count() FROM t GROUP ALL";
  const std::string knn_exact = "SELECT VALUE id FROM t WHERE vec <|5,EUCLIDEAN|> [50.0, 50.0]";
  for (const auto& kind : kinds) {
    const std::string k = kind.name;
    for (const char* clauses : {"CONCURRENTLY", "DEFER CONCURRENTLY"}) {
      if (k == "unique" && std::string(clauses).starts_with("DEFER")) continue;
      SCOPED_TRACE(k + " " + clauses);
      run("REMOVE TABLE IF EXISTS t; DEFINE ANALYZER IF NOT EXISTS simple TOKENIZERS blank");
      fill();
      {
        HeldScan scan;
        EXPECT_EQ(one(std::string("DEFINE INDEX ix ON t ") + kind.define + " " + clauses), "NONE");
        ASSERT_TRUE(scan.await_held());
        run("UPDATE t:3 SET v = 40, u = 4000, txt = 'w9', vec = [50.0, 50.1]");
        if (k == "plain" || k == "unique") {
          const std::string f = k == "plain" ? "v" : "u";
          for (const std::string& where : {f + " = 40", f + " = 4000", f + " = 9", f + " >= 5 AND " + f + " < 500"})
            expect_as_scan(where);
          EXPECT_EQ(one("SELECT VALUE " + f + " FROM t ORDER BY " + f + " LIMIT 5"),
                    one("SELECT VALUE " + f + " FROM t WITH NOINDEX ORDER BY " + f + " LIMIT 5"));
          EXPECT_NE(one("SELECT id FROM t WHERE " + f + " = 9 EXPLAIN").find("reason: \"Index 'ix' is not ready\""),
                    std::string::npos)
              << one("SELECT id FROM t WHERE " + f + " = 9 EXPLAIN");
        } else if (k == "count") {
          EXPECT_EQ(one(count), "[{ count: " + std::to_string(kRows) + " }]");
        } else if (k == "search") {
          // A scan cannot answer a full-text match.
          EXPECT_EQ(one("SELECT VALUE id FROM t WHERE txt @@ 'w9'"),
                    "ERR There was no suitable index supporting the expression: txt @@ 'w9'");
        } else {
          // Searched by comparing every record with the index's distance.
          const std::string knn = k == "hnsw" ? "<|5,40|>" : "<|5|>";
          expect_same("SELECT VALUE id FROM t WHERE vec " + knn + " [50.0, 50.0]", knn_exact);
          EXPECT_NE(one("SELECT VALUE id FROM t WHERE vec " + knn + " [50.0, 50.0]").find("t:3"), std::string::npos);
        }
      }
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
      // Whole, the index answers again, through its own plan.
      if (k == "plain") {
        expect_as_scan("v = 40");
        EXPECT_EQ(one("SELECT id FROM t WHERE v = 9 EXPLAIN").find("Fallback"), std::string::npos);
      } else if (k == "count") {
        EXPECT_EQ(one(count), "[{ count: " + std::to_string(kRows) + " }]");
      } else if (k == "search") {
        expect_same("SELECT VALUE id FROM t WHERE txt @@ 'w9'", "SELECT VALUE id FROM t WITH NOINDEX WHERE txt = 'w9'");
      }
    }
  }
}

// A build cut short by a shutdown leaves an index that looks whole but
// lacks entries. Opened again without the engine's start-up (as embedders
// and the memory store open it), the store keeps such an index out of
// plans until a build of it completes; a whole one is read at once.
TEST_F(UnfinishedIndex, AnIndexLeftUnfinishedIsNotReadAfterABareReopen) {
  const std::string counted = "SELECT count() FROM t WHERE v = 5 GROUP ALL";
  const std::string scanned = "SELECT count() FROM t WITH NOINDEX WHERE v = 5 GROUP ALL";
  auto explained = [this] { return one("SELECT id FROM t WHERE v = 9 EXPLAIN"); };
  const std::string not_ready = "reason: \"Index 'ix' is not ready\"";
  auto reopen = [this](const std::string& url) {
    close();
    auto ds = kvs::KvDatastore::open(url);
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  };
  auto queue_left = [this] {
    for (auto& [k, v] : index_keys("t", "ix")) {
      if (k.size() >= 3 && k[0] == '!' && k[1] == 'i' && k[2] == 'b') return true;
    }
    return false;
  };
  struct Life {
    const char* name;
    // Leaves the index of a filled table as a shutdown finds it.
    std::function<void()> cut;
  };
  // The scan's first page goes through; the next waits for the shutdown,
  // which aborts the build there.
  auto cut_in_scan = [this](const std::string& clauses) {
    auto pages = std::make_shared<std::atomic<int>>(0);
    auto task = std::make_shared<std::atomic<IndexBuildTask*>>(nullptr);
    set_build_page_pause([pages, task] {
      if (pages->fetch_add(1) == 0) return;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (std::chrono::steady_clock::now() < until) {
        IndexBuildTask* t = task->load();
        if (t != nullptr && t->aborted.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_EQ(one("DEFINE INDEX ix ON t FIELDS v " + clauses), "NONE");
    for (int i = 0; i < 5000 && pages->load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(pages->load(), 2);
    // Queued behind the scan, never applied.
    EXPECT_EQ(one("UPDATE t:3 SET v = 5 RETURN VALUE v"), "[5]");
    auto running = manager_of(ds_->index_builder())->find("test", "test", "t", "ix");
    ASSERT_TRUE(running);
    task->store(running.get());
    close();
    set_build_page_pause({});
  };
  const Life lives[] = {
      {"CONCURRENTLY in its scan", [&] { cut_in_scan("CONCURRENTLY"); }},
      {"DEFER CONCURRENTLY in its scan", [&] { cut_in_scan("DEFER CONCURRENTLY"); }},
      {"DEFER with changes still queued", [&] {
         EXPECT_EQ(one("DEFINE INDEX ix ON t FIELDS v DEFER"), "NONE");
         // Queued in one commit, far more than one pass of the appending
         // loop applies before the shutdown stops it.
         run("UPDATE t SET v = v + 100");
         close();
       }},
  };
  for (const std::string endpoint : {"veldrinkv://", "rocksdb://"}) {
    const std::string url = endpoint + (dir_ / "ep").string();
    for (const auto& life : lives) {
      SCOPED_TRACE(endpoint + " " + life.name);
      close();
      std::filesystem::remove_all(dir_ / "ep");
      reopen(url);
      fill();
      life.cut();
      reopen(url);
      if (std::string(life.name).starts_with("DEFER with")) {
        ASSERT_TRUE(queue_left());
      }
      for (const std::string v : {"5", "105"}) {
        EXPECT_EQ(one("SELECT count() FROM t WHERE v = " + v + " GROUP ALL"),
                  one("SELECT count() FROM t WITH NOINDEX WHERE v = " + v + " GROUP ALL"));
        expect_as_scan("v = " + v);
      }
      EXPECT_NE(explained().find(not_ready), std::string::npos) << explained();
      // No build runs: its build is reported as cut short, not ready.
      EXPECT_EQ(status("ix", "t"), "'aborted'");
      // Written while it is out of plans, and still not read.
      run("CREATE t:extra SET v = 5");
      EXPECT_EQ(one(counted), one(scanned));
      // The engine's start-up takes the build up; once complete, it is read.
      ASSERT_TRUE(restart_deferred_indexes(*ds_));
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
      for (int i = 0; i < 500 && explained().find(not_ready) != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(explained().find("Fallback"), std::string::npos) << explained();
      EXPECT_EQ(one(counted), one(scanned));
      // Drained, it is whole at the next bare opening too.
      for (int i = 0; i < 500 && queue_left(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reopen(url);
      EXPECT_EQ(status("ix", "t"), "'ready'");
      EXPECT_EQ(explained().find("Fallback"), std::string::npos) << explained();
      EXPECT_EQ(one(counted), one(scanned));
    }
    // Left unfinished, then built again by a blocking definition: read from
    // then on.
    SCOPED_TRACE(endpoint + " redefined");
    close();
    std::filesystem::remove_all(dir_ / "ep");
    reopen(url);
    fill();
    cut_in_scan("CONCURRENTLY");
    reopen(url);
    EXPECT_NE(explained().find(not_ready), std::string::npos) << explained();
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
    for (int i = 0; i < 500 && explained().find(not_ready) != std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(explained().find("Fallback"), std::string::npos) << explained();
    EXPECT_EQ(one(counted), one(scanned));
    close();
  }
}

// REBUILD INDEX and DEFINE INDEX OVERWRITE stop a running build, whose
// pages and drain commit while the statement runs (one write queued to
// it), and build the index themselves.
TEST_F(UnfinishedIndex, ReplacingARunningBuildSucceedsOnEveryEndpoint) {
  // The memory endpoint is the log-structured store in a private folder.
  for (const std::string endpoint : {"veldrinkv://", "rocksdb://"}) {
    SCOPED_TRACE(endpoint);
    close();
    std::filesystem::remove_all(dir_ / "ep");
    auto ds = kvs::KvDatastore::open(endpoint + (dir_ / "ep").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
    run("FOR $i IN 0..3000 { CREATE type::thing('t', $i) SET v = $i % 13 }");
    for (int round = 0; round < 3; ++round) {
      for (const char* replace : {"REBUILD INDEX ix ON t", "DEFINE INDEX OVERWRITE ix ON t FIELDS v"}) {
        SCOPED_TRACE(replace);
        EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY"), "NONE");
        EXPECT_EQ(one("UPDATE t:1 SET v = 77 RETURN VALUE v"), "[77]");
        EXPECT_EQ(one(replace), "NONE");
        EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
        for (const char* where : {"v = 77", "v = 3", "v < 2"}) expect_as_scan(where);
        run("UPDATE t:1 SET v = 1");
      }
    }
  }
}

// A DEFER index applies queued changes behind the writers: a transaction
// whose snapshot predates such a replay (though not the write) reads the
// table instead of an index that lacks the change for it.
TEST_F(UnfinishedIndex, ReplaysAfterASnapshotAreNotReadThroughIt) {
  fill();
  EXPECT_EQ(one("DEFINE INDEX ix ON t FIELDS v DEFER"), "NONE");
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
  for (int round = 0; round < 3; ++round) {
    const std::string v = std::to_string(40 + round);
    EXPECT_EQ(one("UPDATE t:" + std::to_string(3 + round) + " SET v = " + v + " RETURN VALUE v"), "[" + v + "]");
    // Begun before the appending task's next pass (every 100 ms), planned
    // after it.
    const auto out = run("BEGIN; SELECT VALUE id FROM t:1; SLEEP 400ms; SELECT VALUE id FROM t WHERE v = " + v +
                         "; SELECT VALUE id FROM t WITH NOINDEX WHERE v = " + v + "; COMMIT");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back(), "[t:" + std::to_string(3 + round) + "]");
    EXPECT_EQ(out[out.size() - 2], out.back());
  }
}

// Definitions (built in place, in the background, inside a transaction
// that writes the table too) and commits of writers on one table, from
// several threads at once: all of them end, and the index answers as the
// table. A hang fails the test instead of blocking the run.
TEST_F(UnfinishedIndex, DefinitionsAndCommitsFromSeveralThreadsEnd) {
  fill();
  auto work = std::async(std::launch::async, [this] {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
      threads.emplace_back([this, w, &stop] {
        std::mt19937 rng(50 + w);
        while (!stop.load()) {
          const int id = static_cast<int>(rng() % (kRows + 100));
          run("UPSERT t:" + std::to_string(id) + " SET v = " + std::to_string(rng() % 13) + ", u = " +
              std::to_string(id));
        }
      });
    }
    const char* definitions[] = {
        "DEFINE INDEX OVERWRITE ix ON t FIELDS v",
        "DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY",
        "BEGIN; UPSERT t:5 SET v = 5, u = 5; DEFINE INDEX OVERWRITE ix ON t FIELDS v; COMMIT",
        "BEGIN; UPSERT t:6 SET v = 6, u = 6; DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY; COMMIT",
    };
    for (int d = 0; d < 2; ++d) {
      threads.emplace_back([this, d, &definitions] {
        for (int i = 0; i < 12; ++i) run(definitions[(i + d) % 4]);
      });
    }
    for (size_t i = 3; i < threads.size(); ++i) threads[i].join();
    stop.store(true);
    for (size_t i = 0; i < 3; ++i) threads[i].join();
  });
  if (work.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    ADD_FAILURE() << "definitions and commits on one table did not end";
    std::abort();
  }
  // Settled by a last definition that nothing races (the builds it stops
  // may still commit: it is retried as a client does).
  std::string last = one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY");
  for (int i = 0; i < 20 && last.find("can be retried") != std::string::npos; ++i)
    last = one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY");
  EXPECT_EQ(last, "NONE");
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
  for (const char* where : {"v = 3", "v = 12", "v >= 4 AND v < 7"}) expect_as_scan(where);
}

}  // namespace
}  // namespace qlr::engine::idx::build::test
