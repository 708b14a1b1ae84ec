// Builds of every index kind running while writers insert, update and
// delete rows of the table: once the build is ready the index must answer
// what a scan of the table answers.
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_fixture.h"
#include "engine/idx/build/build_task.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/key/index_keys.h"

namespace qlr::engine::idx::build::test {
namespace {

constexpr int kRows = 2000;
constexpr int kIds = 2600;

std::string row(int id, int gen, std::mt19937& rng) {
  const int v = static_cast<int>(rng() % 20);
  const int a = static_cast<int>(rng() % 10);
  const int b = static_cast<int>(rng() % 10);
  const double x = static_cast<double>(rng() % 1000) / 10.0;
  const double y = static_cast<double>(rng() % 1000) / 10.0;
  // u stays unique across rows: ids are below 1000 * k for no k.
  return "UPSERT t:" + std::to_string(id) + " SET v = " + std::to_string(v) + ", u = " +
         std::to_string(id + kIds * gen) + ", txt = 'w" + std::to_string(a) + " w" + std::to_string(b) +
         "', vec = [" + std::to_string(x) + ", " + std::to_string(y) + "]";
}

struct Kind {
  const char* name;
  const char* define;  // after "DEFINE INDEX <name> ON t "
};

class ConcurrentBuild : public BuildTest {
 protected:
  void fill() {
    std::mt19937 rng(7);
    std::string batch;
    for (int i = 0; i < kRows; ++i) {
      batch += row(i, 0, rng) + ";";
      if (i % 200 == 199) {
        run(batch);
        batch.clear();
      }
    }
  }

  // Writers change rows until `stop`; each statement may lose a conflict.
  void start_writers(std::atomic<bool>& stop, std::atomic<int>& done) {
    for (int w = 0; w < 3; ++w) {
      writers_.emplace_back([this, w, &stop, &done] {
        std::mt19937 rng(100 + w);
        int gen = 1;
        while (!stop.load()) {
          const int id = static_cast<int>(rng() % kIds);
          if (rng() % 4 == 0) {
            run("DELETE t:" + std::to_string(id));
          } else {
            run(row(id, gen++, rng));
          }
          done.fetch_add(1);
        }
      });
    }
  }
  void join_writers() {
    for (auto& t : writers_) t.join();
    writers_.clear();
  }

  std::vector<std::thread> writers_;
};

// The index, queried or read key by key, against the table itself (a twin
// built inside its own DEFINE once the writers stopped, for the kinds whose
// keys do not depend on the order of the build).
void expect_same_as_scan(ConcurrentBuild& t, const Kind& kind) {
  const std::string k = kind.name;
  if (k == "plain" || k == "unique") {
    t.run(std::string("DEFINE INDEX twin ON t ") + kind.define);
    auto built = t.index_keys("t", "ix");
    auto twin = t.index_keys("t", "twin");
    EXPECT_FALSE(twin.empty());
    EXPECT_TRUE(built == twin) << k << ": " << built.size() << " keys against " << twin.size();
    return;
  }
  if (k == "count") {
    EXPECT_EQ(std::to_string(t.count_total("t", "ix")), t.one("RETURN count((SELECT id FROM t))"));
    return;
  }
  if (k == "search") {
    for (int w = 0; w < 10; ++w) {
      const std::string word = "'w" + std::to_string(w) + "'";
      EXPECT_EQ(t.one("RETURN array::sort((SELECT VALUE id FROM t WITH INDEX ix WHERE txt @1@ " + word + "))"),
                t.one("RETURN array::sort((SELECT VALUE id FROM t WITH NOINDEX WHERE txt CONTAINS " + word + "))"))
          << word;
    }
    return;
  }
  const std::string knn = k == "hnsw" ? "<|5000,5000|>" : "<|5000|>";
  EXPECT_EQ(t.one("RETURN array::sort((SELECT VALUE id FROM t WHERE vec " + knn + " [50.0, 50.0]))"),
            t.one("RETURN array::sort((SELECT VALUE id FROM t WITH NOINDEX))"))
      << k;
}

TEST_F(ConcurrentBuild, EveryKindMatchesTheTableAfterWritesDuringTheBuild) {
  const Kind kinds[] = {
      {"plain", "FIELDS v"},
      {"unique", "FIELDS u UNIQUE"},
      {"count", "COUNT"},
      {"search", "FIELDS txt SEARCH ANALYZER simple BM25"},
      {"hnsw", "FIELDS vec HNSW DIMENSION 2 DIST EUCLIDEAN"},
      {"mtree", "FIELDS vec MTREE DIMENSION 2"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    run("REMOVE TABLE IF EXISTS t; DEFINE ANALYZER IF NOT EXISTS simple TOKENIZERS blank");
    fill();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    start_writers(stop, done);
    while (done.load() < 30) std::this_thread::yield();
    EXPECT_EQ(one(std::string("DEFINE INDEX ix ON t ") + kind.define + " CONCURRENTLY"), "NONE");
    // Writers that never pause would keep the queue from ever draining:
    // they stop once they have written through the scan for a while.
    const int at_define = done.load();
    while (done.load() < at_define + 150) std::this_thread::yield();
    stop.store(true);
    join_writers();
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << one("INFO FOR INDEX ix ON t");
    // Once ready, writes update the index directly.
    std::mt19937 rng(11);
    for (int i = 0; i < 30; ++i) {
      const int id = static_cast<int>(rng() % kIds);
      run(i % 4 == 0 ? "DELETE t:" + std::to_string(id) : row(id, 7, rng));
    }
    expect_same_as_scan(*this, kind);
  }
}

// A rebuild starts the index's trees anew under the same keys; the node
// caches of their earlier life must not be taken for the new one when its
// generations reach the old ones again. The earlier life ends in a build in
// the background, or in one inside its DEFINE (alone or after a REMOVE)
// committed between a write's commit and that write's hand-over of its
// caches, which are of the earlier life.
TEST_F(ConcurrentBuild, RebuiltIndexDoesNotMeetTheNodeCachesOfItsEarlierLife) {
  struct Case {
    const char* define;  // after "DEFINE INDEX ... ix ON t "
    const char* indexed;
    const char* scanned;
  };
  const Case cases[] = {
      {"FIELDS vec MTREE DIMENSION 2", "SELECT VALUE id FROM t WHERE vec <|50|> [0.0, 0.0]",
       "SELECT VALUE id FROM t WITH NOINDEX"},
      {"FIELDS txt SEARCH ANALYZER simple BM25", "SELECT VALUE id FROM t WITH INDEX ix WHERE txt @1@ 'w'",
       "SELECT VALUE id FROM t WITH NOINDEX WHERE txt CONTAINS 'w'"},
  };
  struct Rebuild {
    const char* define;  // before the case's definition
    bool background;     // else run before a write's hand-over
  };
  const Rebuild rebuilds[] = {
      {"DEFINE INDEX OVERWRITE ix ON t ", true},
      {"DEFINE INDEX OVERWRITE ix ON t ", false},
      {"REMOVE INDEX ix ON t; DEFINE INDEX ix ON t ", false},
  };
  struct Unseam {
    ~Unseam() { tree::set_tree_cache_seam(nullptr); }
  } unseam;
  auto change = [&](int id, int n) {
    const std::string i = std::to_string(id), v = std::to_string(n);
    run("UPSERT t:" + i + " SET vec = [" + i + ".0, " + v + ".0], txt = 'w x" + v + "'");
  };
  for (const auto& c : cases) {
    for (const auto& rebuild : rebuilds) {
      SCOPED_TRACE(std::string(c.define) + " / " + rebuild.define + (rebuild.background ? "CONCURRENTLY" : ""));
      run("REMOVE TABLE IF EXISTS t; DEFINE ANALYZER IF NOT EXISTS simple TOKENIZERS blank");
      for (int id = 0; id < 5; ++id) change(id, 0);
      const std::string define = rebuild.define + std::string(c.define);
      const std::string indexed = std::string("RETURN array::sort((") + c.indexed + "))";
      const std::string scanned = std::string("RETURN array::sort((") + c.scanned + "))";
      run(std::string("DEFINE INDEX ix ON t ") + c.define);
      // The earlier life: documents 0..4, then twenty changes of one record
      // and a deletion move its generations on.
      for (int i = 0; i < 20; ++i) change(0, i + 1);
      run("DELETE t:1");
      ASSERT_EQ(one(indexed), one(scanned));
      if (rebuild.background) {
        EXPECT_EQ(one(define + " CONCURRENTLY"), "NONE");
        ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
      } else {
        bool rebuilt = false;
        tree::set_tree_cache_seam([&] {
          if (std::exchange(rebuilt, true)) return;
          for (const auto& r : run(define)) EXPECT_EQ(r.rfind("ERR", 0), std::string::npos) << r;
        });
        change(2, 21);
        tree::set_tree_cache_seam(nullptr);
        ASSERT_TRUE(rebuilt);
      }
      // The new life numbers the four records 0..3; its generations pass the
      // earlier life's last one while the records change.
      for (int i = 0; i < 40; ++i) {
        change(0, i + 30);
        change(2 + i % 3, i + 50);
        const std::string got = one(indexed), want = one(scanned);
        EXPECT_EQ(got, want) << i;
        if (got != want) break;
      }
      run("DELETE t:4");
      EXPECT_EQ(one(indexed), one(scanned));
    }
  }
}

TEST_F(ConcurrentBuild, UniqueBuildRefusesADuplicateCommittedDuringTheBuild) {
  std::string batch;
  for (int i = 0; i < kRows; ++i) batch += "CREATE t:" + std::to_string(i) + " SET u = " + std::to_string(i) + ";";
  run(batch);
  // The scan waits for the writer, so that the build cannot be over first.
  auto hold = std::make_shared<std::atomic<bool>>(true);
  set_build_page_pause([hold] {
    while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(one("DEFINE INDEX ix ON t FIELDS u UNIQUE CONCURRENTLY"), "NONE");
  // Not checked by the writer: the build is not ready, so the change queues.
  EXPECT_EQ(one("CREATE t:dup SET u = 5 RETURN VALUE id"), "[t:dup]");
  hold->store(false);
  set_build_page_pause({});
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'error'");
  EXPECT_NE(info("ix", "t").find("error: 'Database index `ix` already contains 5, with record `t:5`'"),
            std::string::npos)
      << info("ix", "t");
  // The definition stays, in error, and no plan reads the index: queries
  // answer from the table, and the table stays writable and unchecked.
  EXPECT_NE(one("INFO FOR TABLE t").find("ix: 'DEFINE INDEX ix ON t FIELDS u UNIQUE'"), std::string::npos)
      << one("INFO FOR TABLE t");
  EXPECT_EQ(one("CREATE t:dup2 SET u = 5 RETURN VALUE id"), "[t:dup2]");
  for (const char* where : {"u = 5", "u = 7", "u >= 3 AND u < 6"}) {
    EXPECT_EQ(one(std::string("SELECT VALUE id FROM t WHERE ") + where),
              one(std::string("SELECT VALUE id FROM t WITH NOINDEX WHERE ") + where))
        << where;
  }
  EXPECT_NE(one("SELECT id FROM t WHERE u = 5 EXPLAIN").find("reason: \"Index 'ix' is not ready\""), std::string::npos)
      << one("SELECT id FROM t WHERE u = 5 EXPLAIN");
  // Built again, blocking, it fails as the background build did.
  EXPECT_EQ(one("REBUILD INDEX ix ON t"), "ERR Database index `ix` already contains 5, with record `t:5`");
  EXPECT_EQ(status("ix", "t"), "'error'");
}

// A DEFINE without CONCURRENTLY builds inside its own transaction; writes
// committed by others before it commits reach the index through the queue.
TEST_F(ConcurrentBuild, PlainDefineTakesWritesCommittedBeforeItCommits) {
  const Kind kinds[] = {{"plain", "FIELDS v"}, {"count", "COUNT"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::thread definer([&] {
      EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX ix ON t ") + kind.define + "; SLEEP 600ms; COMMIT"), "NONE");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
      const int id = static_cast<int>(rng() % kIds);
      run(i % 3 == 0 ? "DELETE t:" + std::to_string(id) : row(id, 1, rng));
    }
    definer.join();
    bool drained = false;
    for (int i = 0; i < 500 && !drained; ++i) {
      drained = true;
      for (const auto& [k, v] : index_keys("t", "ix"))
        drained = drained && !(k.size() > 2 && k[0] == '!' && k[1] == 'i' && (k[2] == 'b' || k[2] == 'p'));
      if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(drained);
    expect_same_as_scan(*this, kind);
  }
}

}  // namespace
}  // namespace qlr::engine::idx::build::test
