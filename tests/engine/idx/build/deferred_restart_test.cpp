// A background build (DEFER or not) on a RocksDB datastore killed at points
// of its life; the next start takes it up again from the store (resuming a
// DEFER index's stored queue, or building again), and the index then
// equals one built from scratch. Until then no plan reads it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "build_fixture.h"
#include "engine/idx/build/build_task.h"
#include "engine/idx/build/restart.h"

namespace qlr::engine::idx::build::test {
namespace {

constexpr int kRows = 3000;

std::string change(int id, int v) {
  return "UPSERT t:" + std::to_string(id) + " SET v = " + std::to_string(v % 37);
}

class DeferredRestart : public BuildTest {
 public:
  void SetUp() override { exe::install_seams(); }

  void fill() {
    open();
    std::string batch;
    for (int i = 0; i < kRows; ++i) {
      batch += change(i, i) + ";";
      if (i % 500 == 499) {
        run(batch);
        batch.clear();
      }
    }
    close();
  }

  // The index entries (the queue, markers and pointers lie under '!').
  std::map<kvs::Key, kvs::Val> entries(std::string_view ix) {
    std::map<kvs::Key, kvs::Val> out;
    for (auto& [k, v] : index_keys("t", ix)) {
      if (!k.empty() && k.front() != '!') out.emplace(k, v);
    }
    return out;
  }
  bool queue_left(std::string_view ix) {
    for (auto& [k, v] : index_keys("t", ix)) {
      if (k.size() >= 3 && k[0] == '!' && k[1] == 'i' && (k[2] == 'b' || k[2] == 'p')) return true;
    }
    return false;
  }

  // Runs the child body of `point` in a fresh process (the storage
  // engine's threads do not survive a plain fork) and expects it killed.
  void killed_in_child(const std::string& clauses, const std::string& point) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QLR_IB_CHILD_POINT", point.c_str(), 1);
      ::setenv("QLR_IB_CHILD_CLAUSES", clauses.c_str(), 1);
      ::setenv("QLR_IB_CHILD_DIR", (dir_ / "db").c_str(), 1);
      ::execl("/proc/self/exe", "child", "--gtest_filter=DeferredRestartChild.Run", static_cast<char*>(nullptr));
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << ": child ended with " << status;
  }

  // Polls the build until `reached` holds for INFO's text, then kills. The
  // polls are bounded by time, not by their count: how many fit into the
  // build's run depends on how fast a statement is and on the load.
  void kill_when(const std::function<bool(const std::string&)>& reached) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string last;
    while (std::chrono::steady_clock::now() < until) {
      last = info("ix", "t");
      if (reached(last)) ::raise(SIGKILL);
    }
    std::fprintf(stderr, "never reached; last INFO: %s\n", last.c_str());
  }
};

bool indexed_at_least(const std::string& text, int n) {
  const auto at = text.find("initial: ");
  return at != std::string::npos && std::stoi(text.substr(at + 9)) >= n;
}

// A child's life: the build's clauses after "FIELDS v" and the stage.
using Body = std::function<void(DeferredRestart&, const std::string&)>;

// A scan of a dozen pages can end between two polls of a loaded machine:
// each page waits a little, so that the kill lands inside the scan.
void slow_pages() {
  set_build_page_pause([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
}

// The lives of a child, by stage: each ends by killing itself.
const std::map<std::string, Body>& child_bodies() {
  static const std::map<std::string, Body> bodies = {
      {"right after the definition", [](DeferredRestart& t, const std::string& clauses) {
         t.run("DEFINE INDEX ix ON t FIELDS v " + clauses);
         ::raise(SIGKILL);
       }},
      {"during the scan", [](DeferredRestart& t, const std::string& clauses) {
         slow_pages();
         t.run("DEFINE INDEX ix ON t FIELDS v " + clauses);
         t.kill_when([](const std::string& s) { return indexed_at_least(s, 1000); });
       }},
      {"during the scan with writers queueing", [](DeferredRestart& t, const std::string& clauses) {
         slow_pages();
         t.run("DEFINE INDEX ix ON t FIELDS v " + clauses);
         for (int i = 0;; ++i) {
           t.run(change((i * 7) % (kRows + 300), i + 1) + "; DELETE t:" + std::to_string((i * 13) % kRows));
           if (indexed_at_least(t.info("ix", "t"), 1000) || t.info("ix", "t").find("'ready'") != std::string::npos)
             ::raise(SIGKILL);
         }
       }},
      {"once built", [](DeferredRestart& t, const std::string& clauses) {
         t.run("DEFINE INDEX ix ON t FIELDS v " + clauses);
         t.kill_when([](const std::string& s) { return s.find("'ready'") != std::string::npos; });
       }},
      // A second life: changes queued behind the finished build, killed
      // before the appending task has drained them all.
      {"with changes queued after the build", [](DeferredRestart& t, const std::string&) {
         if (!restart_deferred_indexes(*t.ds_)) ::_exit(5);
         for (int i = 0; i < 400; ++i) t.run(change(i * 3, i + 5));
         ::raise(SIGKILL);
       }},
  };
  return bodies;
}

TEST(DeferredRestartChild, Run) {
  const char* point = std::getenv("QLR_IB_CHILD_POINT");
  if (point == nullptr) GTEST_SKIP() << "runs only as the child of DeferredRestart";
  struct Child : DeferredRestart {
    void TestBody() override {}
  } t;
  t.SetUp();
  auto ds = kvs::KvDatastore::open(std::string("rocksdb://") + std::getenv("QLR_IB_CHILD_DIR"));
  if (!ds) ::_exit(6);
  t.ds_.emplace(std::move(*ds));
  const char* clauses = std::getenv("QLR_IB_CHILD_CLAUSES");
  child_bodies().at(point)(t, clauses == nullptr ? "" : clauses);
  ::_exit(3);
}

TEST_F(DeferredRestart, KilledBuildsResumeOrRerunAndMatchAFreshBuild) {
  struct Life {
    std::string clauses;
    std::vector<std::string> points;
  };
  const std::vector<Life> lives = {
      {"DEFER CONCURRENTLY", {"right after the definition"}},
      {"DEFER CONCURRENTLY", {"during the scan"}},
      {"DEFER CONCURRENTLY", {"during the scan with writers queueing"}},
      {"DEFER CONCURRENTLY", {"once built", "with changes queued after the build"}},
      {"CONCURRENTLY", {"right after the definition"}},
      {"CONCURRENTLY", {"during the scan"}},
      {"CONCURRENTLY", {"during the scan with writers queueing"}},
      {"CONCURRENTLY", {"once built"}},
  };
  const std::string counted = "SELECT count() FROM t WHERE v = 5 GROUP ALL";
  const std::string scanned = "SELECT count() FROM t WITH NOINDEX WHERE v = 5 GROUP ALL";
  for (const auto& life : lives) {
    SCOPED_TRACE(life.clauses + " / " + life.points.back());
    std::filesystem::remove_all(dir_ / "db");
    fill();
    for (const auto& point : life.points) killed_in_child(life.clauses, point);
    open();
    // The build taken up again is not read before it is over.
    set_build_page_pause([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    ASSERT_TRUE(restart_deferred_indexes(*ds_));
    EXPECT_EQ(one(counted), one(scanned));
    set_build_page_pause({});
    // Drained: ready with nothing pending (a build that had completed has
    // nothing to take up) and no stored queue left.
    bool drained = false;
    for (int i = 0; i < 1500 && !drained; ++i) {
      const std::string s = info("ix", "t");
      const bool pending = s.find("pending: ") != std::string::npos && s.find("pending: 0") == std::string::npos;
      drained = s.find("'ready'") != std::string::npos && !pending && !queue_left("ix");
      if (!drained) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(drained) << info("ix", "t");
    EXPECT_EQ(one(counted), one(scanned));
    run("DEFINE INDEX twin ON t FIELDS v");
    auto built = entries("ix");
    auto fresh = entries("twin");
    EXPECT_FALSE(fresh.empty());
    EXPECT_TRUE(built == fresh) << built.size() << " entries against " << fresh.size();
    close();
  }
}

}  // namespace
}  // namespace qlr::engine::idx::build::test
