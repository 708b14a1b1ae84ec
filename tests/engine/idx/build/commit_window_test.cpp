// Writers held between their index step and their commit while an index
// is defined, built or removed: whatever they commit reaches the index
// (or is refused, for a duplicate of a unique index or a removed index),
// and the index ends equal to one built on an idle table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "build_fixture.h"
#include "engine/exe/executor.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/build/build_task.h"
#include "engine/idx/build/commit_check.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/number.h"

namespace qlr::engine::idx::build::test {
namespace {

constexpr int kRows = 300;

// Holds the next committing writer at its commit check until released.
class CommitLatch {
 public:
  // Holds at the point `set_pause` names instead (the first thread there).
  // The hook holds the latch's state, not the latch: a thread that took the
  // hook just before the latch went may still call it.
  explicit CommitLatch(void (*set_pause)(std::function<void()>) = set_commit_check_pause)
      : set_pause_(set_pause), state_(std::make_shared<State>()) {
    set_pause_([state = state_] {
      if (state->armed.exchange(false)) {
        state->reached.set_value();
        state->release_future.wait();
      }
    });
  }
  ~CommitLatch() {
    release();
    set_pause_({});
  }
  void wait_reached() { state_->reached_future.wait(); }
  bool reached_within(std::chrono::milliseconds limit) {
    return state_->reached_future.wait_for(limit) == std::future_status::ready;
  }
  void release() {
    if (!state_->released.exchange(true)) state_->release.set_value();
  }

 private:
  struct State {
    std::atomic<bool> armed{true};
    std::atomic<bool> released{false};
    std::promise<void> reached;
    std::future<void> reached_future = reached.get_future();
    std::promise<void> release;
    std::shared_future<void> release_future = release.get_future().share();
  };
  void (*set_pause_)(std::function<void()>);
  std::shared_ptr<State> state_;
};

// Counts the statements and blocks run again after a conflict beside a
// build while it lives.
class Reruns {
 public:
  Reruns() {
    exe::set_rerun_seen([n = n_] { n->fetch_add(1); });
  }
  ~Reruns() { exe::set_rerun_seen({}); }
  int count() const { return n_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> n_ = std::make_shared<std::atomic<int>>(0);
};

// Holds every background build's scan before its pages until the build
// `watch` names has been stopped or let go (or the holder goes). It keeps
// no hold on that build: the builder alone decides how long it lives.
class ScanHeldUntilStopped {
 public:
  ScanHeldUntilStopped() : state_(std::make_shared<State>()) {
    set_build_page_pause([state = state_] {
      state->reached.store(true);
      while (state->hold.load() && !state->stopped_or_gone())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ~ScanHeldUntilStopped() { release(); }
  void wait_reached() const {
    while (!state_->reached.load()) std::this_thread::yield();
  }
  void watch(const SharedIndexBuildTask& task) {
    state_->stopped = task;
    state_->known.store(true);
  }
  void release() {
    state_->hold.store(false);
    set_build_page_pause({});
  }

 private:
  struct State {
    std::atomic<bool> hold{true};
    std::atomic<bool> reached{false};
    std::weak_ptr<IndexBuildTask> stopped;  // set before `known`
    std::atomic<bool> known{false};
    bool stopped_or_gone() const {
      if (!known.load()) return false;
      auto task = stopped.lock();
      return !task || task->aborted.load();
    }
  };
  std::shared_ptr<State> state_;
};

class CommitWindow : public BuildTest {
 protected:
  void fill() {
    std::string batch;
    for (int i = 0; i < kRows; ++i)
      batch += "CREATE t:" + std::to_string(i) + " SET v = " + std::to_string(i % 7) + ", u = " + std::to_string(i) + ";";
    run(batch);
  }
  // Runs `define` (a background build of ix on t) and holds that build's
  // scan until it is stopped: the held build, or null.
  SharedIndexBuildTask background_held(ScanHeldUntilStopped& held, const std::string& define) {
    EXPECT_EQ(one(define), "NONE");
    held.wait_reached();
    auto background = manager_of(ds_->index_builder())->find("test", "test", "t", "ix");
    if (background) held.watch(background);
    return background;
  }
  // How many keys lie under `prefix` (at most 10).
  size_t keys_under(const kvs::Key& prefix) {
    kvs::Key end = prefix;
    end.push_back(0xFF);
    auto tx = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic).value();
    auto left = tx->keys(kvs::KeyRange(prefix, end), 10).value();
    (void)tx->cancel();
    return left.size();
  }
  // The sum of a count index's entries on t, once no queue is left under it.
  long long count_total(std::string_view ix) {
    settled(ix);
    return BuildTest::count_total("t", ix);
  }
  // The entries of `ix` once no queue is left under it.
  std::map<kvs::Key, kvs::Val> settled(std::string_view ix) {
    (void)drained("t", ix, std::chrono::seconds(10));
    return index_keys("t", ix);
  }
  // Queries on t answer through its indexes as the table's own scan does.
  void expect_answers_as_table(std::initializer_list<const char*> conditions) {
    for (const char* where : conditions)
      EXPECT_EQ(one(std::string("SELECT VALUE id FROM t WHERE ") + where),
                one(std::string("SELECT VALUE id FROM t WITH NOINDEX WHERE ") + where))
          << where;
  }
  // Waits until the registered build of ix is one opened by a DEFINE whose
  // transaction is still open.
  SharedIndexBuildTask await_open_registration(IndexBuildManager& m) {
    for (int i = 0; i < 5000; ++i) {
      auto t = m.find("test", "test", "t", "ix");
      if (t && t->uncommitted() && !t->owner.expired()) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
  // `ix` on t holds what a twin defined now from scratch as `define`
  // holds (`settle_ix`: once no queue is left under `ix` as well).
  void expect_ix_as_fresh_twin(bool settle_ix, std::string_view define = "FIELDS v") {
    run("DEFINE INDEX twin ON t " + std::string(define));
    if (define == "COUNT") {
      EXPECT_EQ(count_total("ix"), count_total("twin"));
      return;
    }
    auto built = settle_ix ? settled("ix") : index_keys("t", "ix");
    auto twin = settled("twin");
    // A DEFER index also keeps its root value and its deferred-build marker.
    const kvs::Key marker{'!', 'd', 'f'};
    std::erase_if(built, [&](const auto& kv) { return kv.first.empty() || kv.first == marker; });
    EXPECT_EQ(twin.size(), static_cast<size_t>(kRows));
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
  }
  // The COUNT index `ix` on t finishes ready, counts what the table scan
  // counts, and equals a twin built from scratch.
  void expect_count_ix_ready_and_whole() {
    ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
    EXPECT_EQ("[{ count: " + std::to_string(count_total("ix")) + " }]",
              one("SELECT count() FROM t WITH NOINDEX GROUP ALL"));
    expect_ix_as_fresh_twin(true, "COUNT");
    run("REMOVE INDEX twin ON t");
  }
};

constexpr std::string_view kRetry = "This transaction can be retried";

// A definition's clauses without CONCURRENTLY and DEFER: the twin built
// inside its own DEFINE.
std::string in_place(std::string define) {
  for (std::string_view tail : {" CONCURRENTLY", " DEFER"})
    if (define.ends_with(tail)) define.resize(define.size() - tail.size());
  return define;
}

// The writer's statement runs its index step before the index exists and
// commits after the build has read the table: while the build still takes
// changes they are queued; once it is over, the writer's snapshot cannot
// see the entries, so it runs again and updates the index as any writer
// does. No attempt is refused to the user.
TEST_F(CommitWindow, WriterCommittingAfterTheBuildReadTheTableReachesTheIndex) {
  enum class When { BuildOpen, BuildOver };
  struct Case {
    const char* define;  // after "DEFINE INDEX ix ON t "
    When when;           // how far the build is when the writer commits
    const char* write;   // the held writer's statement
    bool refused;        // a duplicate of a unique index
  };
  const Case cases[] = {
      {"FIELDS v", When::BuildOpen, "CREATE t:new SET v = 3, u = 1000", false},
      {"FIELDS v", When::BuildOpen, "UPDATE t:5 SET v = 99", false},
      {"FIELDS v", When::BuildOver, "DELETE t:6", false},
      {"FIELDS v CONCURRENTLY", When::BuildOver, "CREATE t:new SET v = 3, u = 1000", false},
      {"FIELDS v CONCURRENTLY", When::BuildOver, "UPDATE t:5 SET v = 99", false},
      {"COUNT", When::BuildOpen, "DELETE t:6", false},
      {"COUNT CONCURRENTLY", When::BuildOver, "CREATE t:new SET v = 3", false},
      {"FIELDS u UNIQUE", When::BuildOpen, "CREATE t:new SET v = 3, u = 1000", false},
      {"FIELDS u UNIQUE", When::BuildOpen, "UPDATE t:5 SET u = 2000", false},
      {"FIELDS u UNIQUE CONCURRENTLY", When::BuildOver, "UPDATE t:5 SET u = 2000", false},
      {"FIELDS u UNIQUE", When::BuildOver, "CREATE t:new SET v = 3, u = 5", true},
      {"FIELDS u UNIQUE CONCURRENTLY", When::BuildOver, "CREATE t:new SET v = 3, u = 5", true},
  };
  for (const auto& c : cases) {
    const std::string define = c.define;
    const bool concurrently = define.find("CONCURRENTLY") != std::string::npos;
    SCOPED_TRACE(define + (c.when == When::BuildOpen ? " (open) / " : " (over) / ") + c.write);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::string written;
    {
      Reruns reruns;
      CommitLatch latch;
      std::thread writer([&] { written = one(c.write); });
      latch.wait_reached();
      if (c.when == When::BuildOpen) {
        // The definition's transaction has built the index and is still
        // open when the writer commits.
        std::thread definer([&] { EXPECT_EQ(one("BEGIN; DEFINE INDEX ix ON t " + define + "; SLEEP 400ms; COMMIT"), "NONE"); });
        EXPECT_TRUE(await_open_registration(*manager_of(ds_->index_builder())));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        latch.release();
        writer.join();
        definer.join();
        EXPECT_EQ(written.find(kRetry), std::string::npos) << written;
        EXPECT_EQ(reruns.count(), 0);
      } else {
        EXPECT_EQ(one("DEFINE INDEX ix ON t " + define), "NONE");
        if (concurrently) {
          EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
        } else {
          // Drained, the build of a plain DEFINE leaves the registry.
          auto* m = manager_of(ds_->index_builder());
          while (m->find("test", "test", "t", "ix")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        latch.release();
        writer.join();
        EXPECT_EQ(written.find(kRetry), std::string::npos) << written;
        EXPECT_GE(reruns.count(), 1);
      }
    }
    if (c.refused) {
      EXPECT_NE(written.find("ERR Database index `ix` already contains 5"), std::string::npos) << written;
      EXPECT_EQ(one("SELECT VALUE id FROM t:new"), "[]");
    } else {
      EXPECT_EQ(written.rfind("ERR", 0), std::string::npos) << written;
    }
    const std::string twin_define = define.substr(0, define.find(" CONCURRENTLY"));
    run("DEFINE INDEX twin ON t " + twin_define);
    auto built = settled("ix");
    auto twin = settled("twin");
    if (twin_define == "COUNT") {
      EXPECT_EQ(one("RETURN count((SELECT id FROM t))"), std::to_string(kRows + (std::string(c.write).starts_with("CREATE") ? 1 : -1)));
      EXPECT_EQ(count_total("ix"), count_total("twin"));
      continue;
    }
    EXPECT_FALSE(twin.empty());
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
  }
}

// Two users' writes of one record conflict: the one that commits second is
// refused, whatever builds run beside it. A writer refused only because a
// build of its table wrote beside it runs again from its first statement,
// with the bindings it began with.
TEST_F(CommitWindow, ConflictOfTwoWritersIsRefusedAndABuildsIsNot) {
  struct Case {
    const char* before;  // defined before both writers
    const char* beside;  // run, and built, while the held writer waits at its commit
    const char* other;   // the other writer, meanwhile
    const char* write;   // the held writer
    const char* answer;  // the held writer's answer ("" for a refusal)
    const char* n;       // t:1's n once both have ended
  };
  const char* const kLone = "UPDATE t:1 SET n += $b RETURN VALUE n";
  const char* const kBlock = "BEGIN; UPDATE t:1 SET n += $b; LET $b = 100; SELECT VALUE n FROM ONLY t:1; COMMIT";
  const char* const kSame = "UPDATE t:1 SET n += 10 RETURN VALUE n";
  const char* const kApart = "UPDATE t:2 SET n += 10 RETURN VALUE n";
  const char* const kOnT = "DEFINE INDEX ix ON t FIELDS n CONCURRENTLY";
  const Case cases[] = {
      {"", "", kSame, kLone, "", "[10]"},
      {"", "", kSame, kBlock, "", "[10]"},
      {"DEFINE INDEX ix ON t FIELDS n DEFER", "", kSame, kLone, "", "[10]"},
      {"DEFINE INDEX ix ON t FIELDS n DEFER", "", kSame, kBlock, "", "[10]"},
      {"", kOnT, kSame, kLone, "", "[10]"},
      {"", kOnT, kSame, kBlock, "", "[10]"},
      {"", "DEFINE INDEX ix ON u FIELDS v CONCURRENTLY", kSame, kLone, "", "[10]"},
      {"", kOnT, kApart, kLone, "[1]", "[1]"},
      {"", kOnT, kApart, kBlock, "1", "[1]"},
      {"", "DEFINE INDEX ix ON t FIELDS n", kApart, kBlock, "1", "[1]"},
      // Its USE is undone too: the rerun's UPDATE is of this database's t:1.
      {"", kOnT, kApart, "BEGIN; UPDATE t:1 SET n += $b; USE DB other; COMMIT", "NONE", "[1]"},
  };
  for (const std::string endpoint : {"rocksdb://", "veldrinkv://"}) {
    close();
    std::filesystem::remove_all(dir_ / "db");
    open(endpoint);
    for (const auto& c : cases) {
      SCOPED_TRACE(endpoint + " " + c.before + " / " + c.beside + " / " + c.other + " / " + c.write);
      run("REMOVE TABLE IF EXISTS t; REMOVE TABLE IF EXISTS u");
      run("CREATE t:1 SET n = 0, v = 1; CREATE t:2 SET n = 0, v = 2; CREATE u:1 SET v = 1");
      if (*c.before) {
        EXPECT_EQ(one(c.before), "NONE");
        EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
      }
      std::string written;
      Reruns reruns;
      {
        CommitLatch latch;
        std::thread writer([&] { written = one(std::string("LET $b = 1; ") + c.write); });
        latch.wait_reached();
        EXPECT_EQ(one(c.other), "[10]");
        if (*c.beside) {
          EXPECT_EQ(one(c.beside), "NONE");
          const std::string tb = std::string(c.beside).find(" ON t ") != std::string::npos ? "t" : "u";
          if (std::string_view(c.beside).ends_with("CONCURRENTLY")) {
            EXPECT_EQ(await_status("ix", tb, {"'ready'", "'error'"}), "'ready'");
          } else {
            // Drained, the build of a plain DEFINE leaves the registry.
            auto* m = manager_of(ds_->index_builder());
            while (m->find("test", "test", tb, "ix")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
        latch.release();
        writer.join();
      }
      if (*c.answer) {
        EXPECT_EQ(written, c.answer);
        EXPECT_GE(reruns.count(), 1);
      } else {
        EXPECT_NE(written.find(kRetry), std::string::npos) << written;
        EXPECT_EQ(reruns.count(), 0);
      }
      EXPECT_EQ(one("SELECT VALUE n FROM t:1"), c.n);
      if (*c.before || std::string_view(c.beside).find(" ON t ") != std::string_view::npos) {
        EXPECT_EQ(one("SELECT VALUE id FROM t WITH INDEX ix WHERE n = 10"), one("SELECT VALUE id FROM t WITH NOINDEX WHERE n = 10"));
      }
    }
  }
}

// A block run again that then fails on its own (it now creates a record
// that exists) answers for its own statements only: those after it run.
TEST_F(CommitWindow, BlockRunAgainThatFailsLeavesTheStatementsAfterIt) {
  for (const std::string endpoint : {"rocksdb://", "veldrinkv://"}) {
    SCOPED_TRACE(endpoint);
    close();
    std::filesystem::remove_all(dir_ / "db");
    open(endpoint);
    run("CREATE t:1 SET n = 0; CREATE u:1 SET v = 5");
    std::vector<std::string> written;
    Reruns reruns;
    {
      CommitLatch latch;
      std::thread writer([&] {
        written = run("BEGIN; UPDATE t:1 SET n += 1; LET $k = (SELECT VALUE v FROM ONLY u:1); "
                      "CREATE type::thing('t', $k); COMMIT; "
                      "CREATE t:after RETURN VALUE id; SELECT VALUE id FROM t ORDER BY id");
      });
      latch.wait_reached();
      // Its snapshot lacks the index's entries: refused at its commit, it
      // runs again, and then reads 9.
      EXPECT_EQ(one("DEFINE INDEX ix ON t FIELDS n CONCURRENTLY"), "NONE");
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
      run("UPDATE u:1 SET v = 9; CREATE t:9");
      latch.release();
      writer.join();
    }
    EXPECT_GE(reruns.count(), 1);
    ASSERT_EQ(written.size(), 5u);
    for (size_t i = 0; i < 2; ++i) EXPECT_NE(written[i].find("not executed"), std::string::npos) << written[i];
    EXPECT_EQ(written[2], "ERR Database record `t:9` already exists");
    EXPECT_EQ(written[3], "[t:after]");
    EXPECT_EQ(written[4], "[t:1, t:9, t:after]");
    EXPECT_EQ(one("SELECT VALUE n FROM t:1"), "[0]");
  }
}

// A writer that still sees an index removed meanwhile cannot leave entries
// under the removed index's range: its attempt is refused, and it runs
// again without the index.
TEST_F(CommitWindow, WriterThatStillSeesARemovedIndexLeavesNoKeys) {
  const char* removals[] = {"REMOVE INDEX ix ON t", "REMOVE INDEX ix ON t; DEFINE INDEX other ON t FIELDS u"};
  for (const char* removal : removals) {
    SCOPED_TRACE(removal);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    run("DEFINE INDEX ix ON t FIELDS v");
    std::string written;
    Reruns reruns;
    {
      CommitLatch latch;
      std::thread writer([&] { written = one("CREATE t:new SET v = 3"); });
      latch.wait_reached();
      run(removal);
      latch.release();
      writer.join();
    }
    EXPECT_GE(reruns.count(), 1);
    EXPECT_EQ(written, "[{ id: t:new, v: 3 }]");
    EXPECT_TRUE(index_keys("t", "ix").empty());
  }
}

// A build that has drained its queue leaves the map; a redefinition that
// took the map meanwhile waits for it to stop: the two must not wait on
// each other, whichever way the redefinition's own DEFINE goes.
TEST_F(CommitWindow, RedefinitionMeetingADrainedBuildLeavingTheMapEnds) {
  const char* redefinitions[] = {"DEFINE INDEX OVERWRITE ix ON t FIELDS v", "DEFINE INDEX OVERWRITE ix ON t FIELDS u",
                                 "REMOVE INDEX ix ON t"};
  for (const char* redefinition : redefinitions) {
    SCOPED_TRACE(redefinition);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::promise<std::string> answer;
    std::future<std::string> answer_future = answer.get_future();
    {
      CommitLatch drained(set_drain_end_pause);
      run("DEFINE INDEX ix ON t FIELDS v");
      ASSERT_TRUE(drained.reached_within(std::chrono::seconds(20)));
      std::thread other([&] { answer.set_value(one(redefinition)); });
      // It waits for the drained build (a DEFINE while holding the map).
      EXPECT_EQ(answer_future.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      drained.release();
      if (answer_future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Both wait forever: nothing here could end the test.
        std::fprintf(stderr, "%s still waits for the drained build\n", redefinition);
        std::_Exit(1);
      }
      other.join();
    }
    EXPECT_EQ(answer_future.get(), "NONE");
    if (std::string_view(redefinition).starts_with("DEFINE")) {
      const std::string field = std::string_view(redefinition).ends_with("u") ? "u" : "v";
      settled("ix");
      EXPECT_EQ(one("SELECT count() AS n FROM t WHERE " + field + " = 3 GROUP ALL"),
                one("SELECT count() AS n FROM t WITH NOINDEX WHERE " + field + " = 3 GROUP ALL"));
    } else {
      EXPECT_TRUE(index_keys("t", "ix").empty());
    }
  }
}

// Removing the namespace or database of a running build aborts it: nothing
// is written under the removed level once the removal has returned.
TEST_F(CommitWindow, RemovingTheNamespaceOrDatabaseAbortsItsBuilds) {
  const char* removals[] = {"REMOVE DATABASE test", "REMOVE NAMESPACE test"};
  const char* builds[] = {"CONCURRENTLY", "DEFER"};
  for (const char* removal : removals) {
    for (const char* build : builds) {
      SCOPED_TRACE(std::string(removal) + " / " + build);
      run("REMOVE TABLE IF EXISTS t");
      std::string batch;
      for (int i = 0; i < 3000; ++i) batch += "CREATE t:" + std::to_string(i) + " SET v = " + std::to_string(i % 7) + ";";
      run(batch);
      EXPECT_EQ(one(std::string("DEFINE INDEX ix ON t FIELDS v ") + build), "NONE");
      EXPECT_EQ(one(removal), "NONE");
      auto* m = manager_of(ds_->index_builder());
      ASSERT_NE(m, nullptr);
      EXPECT_FALSE(m->find("test", "test", "t", "ix"));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(keys_under(key::NsRootKey{"test"}.encode().value()), 0u);
      run("DEFINE NAMESPACE IF NOT EXISTS test; DEFINE DATABASE IF NOT EXISTS test");
    }
  }
}

// A writer that commits after the defining transaction began but before
// its DEFINE ran: the definition's older snapshot does not hold the write,
// the build reads the table as it registers.
TEST_F(CommitWindow, WriterCommittingBeforeTheDefineStatementReachesTheIndex) {
  const char* defines[] = {"FIELDS v", "FIELDS u UNIQUE", "COUNT"};
  for (const char* define : defines) {
    SCOPED_TRACE(define);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::thread definer([&] {
      EXPECT_EQ(one(std::string("BEGIN; SLEEP 400ms; DEFINE INDEX ix ON t ") + define + "; COMMIT"), "NONE");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(one("CREATE t:new SET v = 3, u = 1000 RETURN VALUE id"), "[t:new]");
    EXPECT_EQ(one("UPDATE t:5 SET v = 99, u = 5000 RETURN VALUE v"), "[99]");
    definer.join();
    run(std::string("DEFINE INDEX twin ON t ") + define);
    if (std::string(define) == "COUNT") {
      EXPECT_EQ(count_total("ix"), kRows + 1);
      continue;
    }
    auto built = settled("ix");
    auto twin = settled("twin");
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
  }
}

// Right after a DEFINE that built in its own transaction commits, a writer
// that could not see it queued a change of a record, and a writer that can
// see it changes the same record again: the second waits for the queue, so
// the first change is never replayed over the second.
TEST_F(CommitWindow, WriterSeeingTheDefinitionWaitsForTheQueuedChangesOfOthers) {
  const char* defines[] = {"FIELDS v", "FIELDS u UNIQUE", "COUNT"};
  for (const char* define : defines) {
    SCOPED_TRACE(define);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::thread definer([&] {
      EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX ix ON t ") + define + "; SLEEP 1000ms; COMMIT"), "NONE");
    });
    auto* m = manager_of(ds_->index_builder());
    if (!await_open_registration(*m)) {
      definer.join();
      FAIL() << "the definition's registration was not seen while its transaction was open";
    }
    // Its snapshot predates the definition; it commits after it.
    EXPECT_EQ(one("BEGIN; UPDATE t:5 SET v = 50, u = 5050; UPDATE t:7 SET v = 51, u = 5051; SLEEP 1500ms; COMMIT; "
                  "RETURN 1"),
              "1");
    EXPECT_EQ(one("UPDATE t:5 SET v = 70, u = 7070 RETURN VALUE v"), "[70]");
    EXPECT_EQ(one("DELETE t:7 RETURN BEFORE"), "[{ id: t:7, u: 5051, v: 51 }]");
    definer.join();
    run(std::string("DEFINE INDEX twin ON t ") + define);
    if (std::string(define) == "COUNT") {
      EXPECT_EQ(count_total("ix"), count_total("twin"));
      continue;
    }
    auto built = settled("ix");
    auto twin = settled("twin");
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
  }
}

// A writer that sees the definition a DEFINE … OVERWRITE is replacing waits
// for it: cancelled, the old index takes the write; committed, the writer
// is refused (its entries would be the old definition's) and its retry
// writes the new one's. A background build the redefinition stopped is
// taken up again when it is cancelled.
TEST_F(CommitWindow, RedefinitionInFlightKeepsBothDefinitionsWhole) {
  struct Case {
    const char* before;  // the index the redefinition replaces
    const char* end;     // how the redefinition ends
  };
  const Case cases[] = {
      {"FIELDS v", "CANCEL"},
      {"FIELDS v", "COMMIT"},
      {"FIELDS v CONCURRENTLY", "CANCEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.end);
    run("REMOVE TABLE IF EXISTS t");
    std::string batch;
    for (int i = 0; i < 3000; ++i) batch += "CREATE t:" + std::to_string(i) + " SET v = " + std::to_string(i % 7) + ", u = " + std::to_string(i) + ";";
    run(batch);
    run(std::string("DEFINE INDEX ix ON t ") + c.before);
    std::thread definer([&] {
      EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u; SLEEP 300ms; ") + c.end + "; RETURN 1"), "1");
    });
    auto* m = manager_of(ds_->index_builder());
    // The redefinition's build: its transaction is still open.
    EXPECT_TRUE(await_open_registration(*m));
    Reruns reruns;
    const std::string first = one("UPDATE t:5 SET v = 99, u = 5000 RETURN VALUE v");
    definer.join();
    const bool committed = std::string(c.end) == "COMMIT";
    // Committed, the redefinition dropped the entries the writer would
    // have changed: it runs again, against the new definition.
    EXPECT_EQ(first, "[99]");
    if (committed) {
      EXPECT_GE(reruns.count(), 1);
    }
    if (!committed && std::string(c.before).ends_with("CONCURRENTLY")) {
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'", "'aborted'"}), "'ready'");
    }
    run(std::string("DEFINE INDEX twin ON t ") + (committed ? "FIELDS u" : "FIELDS v"));
    auto built = settled("ix");
    auto twin = settled("twin");
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
  }
}

// Holds background scans before their pages once `pass` pages have gone
// through, until released. The first scan held is let go once `first` (that
// scan's build) is aborted, so that a redefinition can stop it; any scan
// after it is held again.
class ScanGate {
 public:
  explicit ScanGate(int pass) : state_(std::make_shared<State>()) {
    state_->pass = pass;
    set_build_page_pause([s = state_] {
      const int n = s->calls.fetch_add(1);
      if (n < s->pass) return;
      {
        std::lock_guard g(s->lock);
        if (!s->held_thread) s->held_thread = std::this_thread::get_id();
      }
      while (!s->open.load()) {
        {
          std::lock_guard g(s->lock);
          if (s->first && s->first->aborted.load() && s->held_thread == std::this_thread::get_id() &&
              std::exchange(s->token, false))
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ScanGate() {
    release();
    set_build_page_pause({});
  }
  void watch(SharedIndexBuildTask first) {
    std::lock_guard g(state_->lock);
    state_->first = std::move(first);
  }
  // Waits until the scans have asked for `n` pages in all; false on time-out.
  bool await_calls(int n) const {
    for (int i = 0; i < 1000 && state_->calls.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state_->calls.load() >= n;
  }
  // A scan has asked for a page it is held before.
  bool reached() const { return state_->calls.load() > state_->pass; }
  // The pages the scans have asked for so far.
  int calls() const { return state_->calls.load(); }
  void release() { state_->open.store(true); }

 private:
  struct State {
    int pass = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> open{false};
    std::mutex lock;
    std::optional<std::thread::id> held_thread;
    bool token = true;  // under `lock`: the held scan is let go once
    SharedIndexBuildTask first;
  };
  std::shared_ptr<State> state_;
};

// A removal whose transaction began while a background build was running
// commits, whatever the build wrote meanwhile (its later pages, totals and
// build marker): nothing of the build stays registered and no key is left
// under the removed level.
TEST_F(CommitWindow, RemovalBegunDuringABuildCommits) {
  struct Level {
    const char* removal;
    std::vector<kvs::Key> prefixes;  // all under the removed level
  };
  const auto totals = key::IndexKeyPrefix::make("test", "test", "t", "ix")->new_bs_key().value();
  const Level levels[] = {
      {"REMOVE NAMESPACE test", {key::NsRootKey{"test"}.encode().value()}},
      {"REMOVE DATABASE test", {key::DbRootKey{"test", "test"}.encode().value()}},
      {"REMOVE TABLE t", {key::TableRootKey{"test", "test", "t"}.encode().value()}},
      {"REMOVE INDEX ix ON t", {key::IndexRootKey{"test", "test", "t", "ix"}.encode().value(), totals}},
  };
  const char* defines[] = {"FIELDS v", "FIELDS txt SEARCH ANALYZER simple BM25"};
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& level : levels) {
    for (const char* define : defines) {
      SCOPED_TRACE(std::string(level.removal) + " / " + define);
      run("DEFINE NAMESPACE IF NOT EXISTS test; DEFINE DATABASE IF NOT EXISTS test; REMOVE TABLE IF EXISTS t; "
          "DEFINE ANALYZER IF NOT EXISTS simple TOKENIZERS blank");
      std::string batch;
      for (int i = 0; i < 600; ++i)
        batch += "CREATE t:" + std::to_string(i) + " SET v = " + std::to_string(i % 7) + ", txt = 'w" +
                 std::to_string(i % 5) + " x';";
      run(batch);
      std::vector<std::string> removed;
      {
        // The first page (and the full-text totals) commit before the
        // removal begins, the rest of the build while it is open.
        ScanGate gate(1);
        EXPECT_EQ(one(std::string("DEFINE INDEX ix ON t ") + define + " CONCURRENTLY"), "NONE");
        ASSERT_TRUE(gate.await_calls(2));
        std::thread remover([&] { removed = run(std::string("BEGIN; SLEEP 1500ms; ") + level.removal + "; COMMIT"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.release();
        EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}, std::chrono::seconds(30)), "'ready'");
        remover.join();
      }
      for (const auto& out : removed) EXPECT_FALSE(out.starts_with("ERR")) << out;
      EXPECT_FALSE(m->find("test", "test", "t", "ix"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (const auto& prefix : level.prefixes) EXPECT_EQ(keys_under(prefix), 0u);
    }
  }
}

// A definition whose transaction began before a removal of its namespace,
// database or table committed, and that registers its build only after the
// removal has stopped the builds under it, is refused (its retry sees the
// removal): no build of it runs and nothing of it is left under the
// removed level.
TEST_F(CommitWindow, DefinitionBegunBeforeARemovalOfItsLevelIsRefused) {
  // The table defined on exists before the removal, or is new (its
  // definition then writes no key the removal deletes).
  struct Case {
    const char* removal;
    const char* table;
  };
  const Case cases[] = {{"REMOVE NAMESPACE test", "t"}, {"REMOVE NAMESPACE test", "fresh"},
                        {"REMOVE DATABASE test", "t"},  {"REMOVE DATABASE test", "fresh"},
                        {"REMOVE TABLE t", "t"}};
  const char* builds[] = {"CONCURRENTLY", ""};
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& [removal, table] : cases) {
    for (const char* build : builds) {
      SCOPED_TRACE(std::string(removal) + " / " + build + " / " + table);
      run("DEFINE NAMESPACE IF NOT EXISTS test; DEFINE DATABASE IF NOT EXISTS test; REMOVE TABLE IF EXISTS t; "
          "REMOVE TABLE IF EXISTS fresh");
      fill();
      std::vector<std::string> defined;
      std::thread definer([&] {
        defined = run(std::string("BEGIN; SLEEP 500ms; DEFINE INDEX ix ON ") + table + " FIELDS v " + build + "; COMMIT");
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(one(removal), "NONE");
      definer.join();
      ASSERT_FALSE(defined.empty());
      EXPECT_NE(defined.back().find("This transaction can be retried"), std::string::npos) << defined.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(m->find("test", "test", table, "ix"));
      EXPECT_EQ(keys_under(key::TableRootKey{"test", "test", table}.encode().value()), 0u);
    }
  }
}

// A background build (CONCURRENTLY, DEFER) defined inside a transaction
// starts only once that transaction commits: a cancelled one, with a write
// of its own, leaves no entries, queue, registration or status of its own,
// and the committed index it would have replaced stays whole and answers
// queries.
TEST_F(CommitWindow, CancelledBackgroundDefinitionLeavesNoTrace) {
  struct Case {
    const char* committed;  // after "DEFINE INDEX ix ON t ", or none
    const char* cancelled;  // after "DEFINE INDEX OVERWRITE ix ON t "
  };
  const Case cases[] = {
      {"FIELDS v", "FIELDS u CONCURRENTLY"},
      {"FIELDS v", "FIELDS u DEFER CONCURRENTLY"},
      {"FIELDS v CONCURRENTLY", "FIELDS u CONCURRENTLY"},
      {"FIELDS v DEFER", "FIELDS u CONCURRENTLY"},
      {"COUNT", "FIELDS u CONCURRENTLY"},
      {"FIELDS u UNIQUE", "FIELDS v DEFER CONCURRENTLY"},
      {"FIELDS u UNIQUE CONCURRENTLY", "COUNT CONCURRENTLY"},
      // Redefined twice in the one transaction.
      {"FIELDS v CONCURRENTLY", "FIELDS u CONCURRENTLY; DEFINE INDEX OVERWRITE ix ON t COUNT DEFER"},
      {"FIELDS v DEFER", "FIELDS u; DEFINE INDEX OVERWRITE ix ON t FIELDS u, v CONCURRENTLY"},
      {nullptr, "FIELDS v CONCURRENTLY"},
      {nullptr, "FIELDS v DEFER CONCURRENTLY"},
      {nullptr, "COUNT CONCURRENTLY"},
      {nullptr, "FIELDS u UNIQUE CONCURRENTLY"},
  };
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.committed ? c.committed : "none") + " / " + c.cancelled);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::string twin;
    if (c.committed) {
      const std::string committed = c.committed;
      run("DEFINE INDEX ix ON t " + committed);
      twin = in_place(committed);
      if (twin != committed) {
        ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
      }
    }
    // A plain definition's drain leaves the registry once it is over.
    for (int i = 0; i < 1500; ++i) {
      auto drain = m->find("test", "test", "t", "ix");
      if (!drain || !drain->inline_build) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto build = m->find("test", "test", "t", "ix");
    const auto keys = settled("ix");
    const long long total = count_total("ix");
    const std::string before = info("ix", "t");
    EXPECT_EQ(one("BEGIN; DEFINE INDEX OVERWRITE ix ON t " + std::string(c.cancelled) +
                  "; UPDATE t:3 SET v = 50, u = 5003; CANCEL; RETURN 1"),
              "1");
    EXPECT_TRUE(m->find("test", "test", "t", "ix") == build) << "the cancelled definition's build is registered";
    EXPECT_EQ(info("ix", "t"), before);
    EXPECT_TRUE(settled("ix") == keys) << "the index's entries changed";
    EXPECT_EQ(count_total("ix"), total);
    if (!c.committed) {
      EXPECT_TRUE(keys.empty());
      continue;
    }
    expect_answers_as_table({"v = 1", "v = 6", "u = 3", "v = 50"});
    EXPECT_EQ(one("SELECT count() FROM t GROUP ALL"), one("SELECT count() FROM t WITH NOINDEX GROUP ALL"));
    EXPECT_EQ(one("SELECT id FROM t WHERE v = 1 AND u = 1"), "[{ id: t:1 }]");
    expect_ix_as_fresh_twin(true, twin);
  }
}

// Writers while a background definition's transaction is open and around
// its commit. For a new index, a writer committing while it is open is in
// the build's scan, and one whose step met the open definition but that
// commits after the scan read its record hands its change to the build at
// its commit. A writer that sees the definition being replaced waits for
// the definition to end: cancelled, it updates the index it sees; committed,
// it is refused with a retryable error and its retry writes the new one.
// Until the commit the build reads no page and no entry changes.
TEST_F(CommitWindow, WritersAroundAnOpenBackgroundDefinitionReachTheIndex) {
  struct Case {
    const char* define;  // after "DEFINE INDEX [OVERWRITE] ix ON t "
    bool overwrite;      // over a committed FIELDS u
    bool commit;         // how the definition's transaction ends
  };
  const Case cases[] = {
      {"FIELDS v CONCURRENTLY", false, true}, {"FIELDS v CONCURRENTLY", false, false},
      {"FIELDS v CONCURRENTLY", true, true},  {"FIELDS v CONCURRENTLY", true, false},
      {"FIELDS v DEFER CONCURRENTLY", false, true}, {"FIELDS v DEFER CONCURRENTLY", false, false},
      {"FIELDS v DEFER CONCURRENTLY", true, true},  {"FIELDS v DEFER CONCURRENTLY", true, false},
  };
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.overwrite ? "OVERWRITE " : "") + c.define + (c.commit ? " / COMMIT" : " / CANCEL"));
    run("REMOVE TABLE IF EXISTS t");
    fill();
    if (c.overwrite) run("DEFINE INDEX ix ON t FIELDS u");
    const auto before = settled("ix");
    // The build's scan reads its first page (t:6 in it) and is held before
    // the next.
    ScanGate scan(1);
    std::thread definer([&] {
      EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX ") + (c.overwrite ? "OVERWRITE " : "") + "ix ON t " + c.define +
                    "; SLEEP 500ms; " + (c.commit ? "COMMIT" : "CANCEL") + "; RETURN 1"),
                "1");
    });
    const auto opened = await_open_registration(*m);
    if (!opened) {
      definer.join();
      FAIL() << "no open registration while the definition is open";
    }
    std::string early;
    std::string late;
    std::thread early_writer;
    {
      CommitLatch latch;
      std::thread late_writer([&] { late = one("UPDATE t:6 SET v = 98, u = 5006 RETURN VALUE v"); });
      // A new index: the step passes the open definition and the writer is
      // held at its commit.
      if (!c.overwrite) latch.wait_reached();
      early_writer = std::thread([&] { early = one("UPDATE t:5 SET v = 99, u = 5005 RETURN VALUE v"); });
      if (!c.overwrite) {
        early_writer.join();
        EXPECT_EQ(early, "[99]") << "a writer of a new index waited for its open definition";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(scan.calls(), 0) << "the build scans before its definition commits";
      EXPECT_TRUE(index_keys("t", "ix") == before) << "the index changed before its definition committed";
      EXPECT_TRUE(m->find("test", "test", "t", "ix") == opened);
      definer.join();
      if (c.commit) {
        EXPECT_TRUE(scan.await_calls(2)) << "the build did not start on commit";
      }
      latch.release();
      late_writer.join();
    }
    if (early_writer.joinable()) early_writer.join();
    // Beside a committed redefinition, whose entries their snapshots lack,
    // they run again: neither is refused.
    EXPECT_EQ(early, "[99]");
    EXPECT_EQ(late, "[98]");
    EXPECT_EQ(one("UPDATE t:7 SET v = 97, u = 5007 RETURN VALUE v"), "[97]");
    scan.release();
    if (c.commit) {
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    }
    expect_answers_as_table({"v = 99", "v = 98", "v = 97", "v = 1", "u = 5005", "u = 5006", "u = 3"});
    if (c.commit) {
      expect_ix_as_fresh_twin(true, "FIELDS v");
    } else if (c.overwrite) {
      expect_ix_as_fresh_twin(true, "FIELDS u");
    } else {
      EXPECT_FALSE(m->find("test", "test", "t", "ix"));
      EXPECT_TRUE(index_keys("t", "ix").empty());
    }
  }
}

// Two transactions define the same index at once: the second is refused
// with a retryable conflict while the first is open (only one of them
// could commit), so the first's build is never left unregistered, and a
// retry once it has ended succeeds.
TEST_F(CommitWindow, SecondOpenDefinitionOfAnIndexIsRefused) {
  for (const char* first_end : {"COMMIT", "CANCEL"}) {
    SCOPED_TRACE(first_end);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    run("DEFINE INDEX ix ON t FIELDS v");
    auto* m = manager_of(ds_->index_builder());
    ASSERT_NE(m, nullptr);
    std::thread first([&] {
      EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u CONCURRENTLY; SLEEP 400ms; ") +
                    first_end + "; RETURN 1"),
                "1");
    });
    const auto opened = await_open_registration(*m);
    const auto second = run("BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u, v CONCURRENTLY; SLEEP 800ms; COMMIT");
    first.join();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const std::string& o) {
      return o.find(kRetry) != std::string::npos;
    })) << second.back();
    const bool committed = std::string(first_end) == "COMMIT";
    if (committed) {
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    }
    expect_answers_as_table({"u = 3", "v = 1"});
    expect_ix_as_fresh_twin(true, committed ? "FIELDS u" : "FIELDS v");
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS u, v CONCURRENTLY"), "NONE");
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    expect_answers_as_table({"u = 3 AND v = 3", "v = 1"});
  }
}

// The committed paths: the build starts as the defining transaction (or
// the statement's own) commits, and serves the index once ready.
TEST_F(CommitWindow, CommittedBackgroundDefinitionBuildsTheIndex) {
  for (const char* text : {"DEFINE INDEX ix ON t FIELDS v CONCURRENTLY",
                           "BEGIN; DEFINE INDEX ix ON t FIELDS v CONCURRENTLY; COMMIT",
                           "BEGIN; DEFINE INDEX ix ON t FIELDS v CONCURRENTLY; UPDATE t:5 SET v = 1; COMMIT",
                           "BEGIN; UPDATE t:5 SET v = 1; DEFINE INDEX ix ON t FIELDS v DEFER CONCURRENTLY; COMMIT",
                           "BEGIN; DEFINE INDEX ix ON t FIELDS u CONCURRENTLY; DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY; COMMIT"}) {
    SCOPED_TRACE(text);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    auto* m = manager_of(ds_->index_builder());
    ASSERT_NE(m, nullptr);
    for (const auto& out : run(text)) EXPECT_FALSE(out.starts_with("ERR")) << out;
    EXPECT_TRUE(m->find("test", "test", "t", "ix")) << "no build registered on commit";
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    expect_answers_as_table({"v = 1", "v = 6", "u = 5"});
    expect_ix_as_fresh_twin(true);
  }
}

// A background build that cannot start: with the builder stopped the
// definition is refused and the committed one stays whole; when the
// builder stops while the definition's transaction is open, the committed
// definition is withdrawn as a failed build's is, so no index is left over
// a range it never built. Queries read the table either way.
TEST_F(CommitWindow, BackgroundDefinitionWhoseBuildCannotStart) {
  for (const bool stop_while_open : {false, true}) {
    SCOPED_TRACE(stop_while_open ? "stopped while open" : "stopped before");
    close();
    open();
    run("REMOVE TABLE IF EXISTS t");
    fill();
    run("DEFINE INDEX ix ON t FIELDS v");
    const auto keys = settled("ix");
    auto* m = manager_of(ds_->index_builder());
    ASSERT_NE(m, nullptr);
    const std::string missing = info("nothing", "t");
    const std::string define = "BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u CONCURRENTLY; SLEEP 300ms; COMMIT";
    if (!stop_while_open) {
      m->stop();
      const auto out = run(define);
      EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                              [](const std::string& o) { return o == "ERR Index building has been cancelled"; }))
          << out.front();
      EXPECT_NE(one("INFO FOR TABLE t").find("DEFINE INDEX ix ON t FIELDS v"), std::string::npos);
      EXPECT_TRUE(index_keys("t", "ix") == keys);
    } else {
      std::thread definer([&] { run(define); });
      EXPECT_TRUE(await_open_registration(*m));
      m->stop();
      definer.join();
      EXPECT_EQ(info("ix", "t"), std::string(missing).replace(missing.find("nothing"), 7, "ix"));
      EXPECT_TRUE(index_keys("t", "ix").empty());
    }
    expect_answers_as_table({"u = 3", "v = 1"});
  }
}

// A DEFINE … OVERWRITE cancelled while the definition it replaces is still
// draining its queue (a writer that could not see that definition is
// open) leaves the earlier index whole: its drain goes on, and no rebuild
// clears its entries meanwhile.
TEST_F(CommitWindow, CancelledRedefinitionLeavesADrainingIndexWhole) {
  fill();
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  std::thread definer([&] { EXPECT_EQ(one("BEGIN; DEFINE INDEX ix ON t FIELDS v; SLEEP 300ms; COMMIT"), "NONE"); });
  EXPECT_TRUE(await_open_registration(*m));
  ScanGate scan(0);
  std::string written;
  {
    CommitLatch latch;
    // Its catalog predates the definition: it queues its change, and its
    // batch keeps the drain going once the definition has committed.
    std::thread writer([&] { written = one("UPDATE t:5 SET v = 99 RETURN VALUE v"); });
    latch.wait_reached();
    definer.join();
    auto drain = m->find("test", "test", "t", "ix");
    ASSERT_TRUE(drain && drain->outcome.load() == 1);
    EXPECT_EQ(one("BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u; CANCEL; RETURN 1"), "1");
    latch.release();
    writer.join();
  }
  EXPECT_EQ(written, "[99]");
  // Drained, the build leaves the registry; a rebuild would stop at its
  // first page.
  for (int i = 0; i < 1500 && !scan.reached() && m->find("test", "test", "t", "ix"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(scan.reached()) << "the earlier index is built again from an emptied range";
  EXPECT_EQ(one("SELECT VALUE id FROM t WHERE v = 99"), "[t:5]");
  expect_ix_as_fresh_twin(false);
  scan.release();
}

// The same over a definition built CONCURRENTLY, whose finished build
// stays registered: the cancel leaves that build and its entries as they
// were, with no rebuild from an emptied range.
TEST_F(CommitWindow, CancelledRedefinitionLeavesAFinishedBackgroundBuildWhole) {
  fill();
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  run("DEFINE INDEX ix ON t FIELDS v CONCURRENTLY");
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
  auto first = m->find("test", "test", "t", "ix");
  ASSERT_TRUE(first);
  ScanGate scan(0);
  EXPECT_EQ(one("BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u; CANCEL; RETURN 1"), "1");
  EXPECT_TRUE(m->find("test", "test", "t", "ix") == first) << "the earlier index is built again";
  EXPECT_EQ(one("UPDATE t:5 SET v = 99 RETURN VALUE v"), "[99]");
  EXPECT_EQ(one("SELECT VALUE id FROM t WHERE v = 99"), "[t:5]");
  EXPECT_FALSE(scan.reached()) << "the earlier index is built again from an emptied range";
  expect_ix_as_fresh_twin(false);
  scan.release();
}


// A DEFINE … OVERWRITE cancelled while the background build of the
// definition it replaces was scanning, draining its queue or, for a DEFER
// index, appending (the redefinition built inline or in the background):
// that build is taken up where it stopped, so the entries it had written
// stay (no rebuild clears them while queries use the index), a writer's
// change queued to it is applied, and the index ends equal to a twin built
// from scratch.
TEST_F(CommitWindow, CancelledRedefinitionResumesAStoppedBackgroundBuild) {
  enum class Phase { Scanning, Draining, Appending };
  struct Case {
    const char* define;  // after "DEFINE INDEX ix ON t "
    Phase phase;         // where the build is when the redefinition stops it
  };
  const Case cases[] = {
      {"FIELDS v CONCURRENTLY", Phase::Scanning},    {"COUNT CONCURRENTLY", Phase::Scanning},
      {"FIELDS u UNIQUE CONCURRENTLY", Phase::Scanning}, {"FIELDS v DEFER CONCURRENTLY", Phase::Scanning},
      {"FIELDS v CONCURRENTLY", Phase::Draining},    {"FIELDS v DEFER CONCURRENTLY", Phase::Draining},
      {"FIELDS v DEFER CONCURRENTLY", Phase::Appending},
  };
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& c : cases)
  for (const char* redefine : {"FIELDS u", "FIELDS u CONCURRENTLY", "FIELDS u DEFER"}) {
    const std::string define = c.define;
    const std::string twin_define = in_place(define);
    const bool count = twin_define == "COUNT";
    SCOPED_TRACE(define + (c.phase == Phase::Scanning ? " / scanning" : c.phase == Phase::Draining ? " / draining" : " / appending") +
                 " / " + redefine);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    auto entries = [&] {
      if (count) return count_total("ix");
      auto keys = index_keys("t", "ix");
      return static_cast<long long>(std::count_if(keys.begin(), keys.end(), [](const auto& kv) {
        return !kv.first.empty() && kv.first[0] != '!';
      }));
    };
    // Scanning: the first page goes through, the scan is held before the
    // second. Draining: the scan waits until a writer has queued a change.
    ScanGate gate(c.phase == Phase::Scanning ? 1 : 0);
    std::string written;
    std::optional<CommitLatch> latch;
    std::thread writer;
    EXPECT_EQ(one("DEFINE INDEX ix ON t " + define), "NONE");
    SharedIndexBuildTask first;
    for (int i = 0; i < 1000 && !(first = m->find("test", "test", "t", "ix")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(first);
    gate.watch(first);
    if (c.phase == Phase::Scanning) {
      ASSERT_TRUE(gate.await_calls(2));
    } else if (c.phase == Phase::Draining) {
      // The writer's change is queued and its transaction stays open, so
      // the build's queue cannot drain.
      ASSERT_TRUE(gate.await_calls(1));
      latch.emplace();
      writer = std::thread([&] { written = one("UPDATE t:5 SET v = 99 RETURN VALUE v"); });
      latch->wait_reached();
      gate.release();
      for (int i = 0; i < 1000 && !first->scan_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(first->scan_done.load());
    } else {
      gate.release();
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    }
    const long long before = entries();
    // What a query through the index answers: stopped half way, the build
    // has indexed some of the matching records.
    const std::string query = "SELECT VALUE id FROM t WHERE " + std::string(count ? "v" : twin_define.substr(7, 1)) + " = 3";
    const std::string answer = one(query);
    EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX OVERWRITE ix ON t ") + redefine + "; CANCEL; RETURN 1"), "1");
    EXPECT_TRUE(m->find("test", "test", "t", "ix") == first) << "the earlier index is built again";
    if (c.phase == Phase::Scanning) {
      // The next page asked for: the stopped scan's second one, or a
      // rebuild's first after it has cleared the index.
      EXPECT_TRUE(gate.await_calls(3));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(entries(), before) << "entries cleared while the index answers queries";
    if (!count) {
      EXPECT_EQ(one(query), answer);
    }
    gate.release();
    if (latch) {
      latch->release();
      writer.join();
      EXPECT_EQ(written, "[99]");
    } else {
      // Beside the resumed scan's commits it runs again if it must.
      EXPECT_EQ(one("UPDATE t:5 SET v = 99 RETURN VALUE v"), "[99]");
    }
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    settled("ix");
    if (!count) {
      EXPECT_EQ(one("SELECT VALUE id FROM t WHERE v = 99"), "[t:5]");
    }
    expect_ix_as_fresh_twin(true, twin_define);
  }
}

// A writer whose snapshot predates a committed definition writes while a
// DEFINE … OVERWRITE of that index is open in another transaction: it can
// tell neither definition's values, so its attempt is refused, and it runs
// again until it meets the definition that stood. Queued to the
// redefinition instead, its change was lost to the earlier index once the
// redefinition was cancelled, or, while the earlier definition was still
// draining, had that index rebuilt, and a unique one withdrawn over the
// duplicate the change had committed.
TEST_F(CommitWindow, WriterBlindToADefinitionIsNotQueuedToItsCancelledRedefinition) {
  struct Case {
    const char* define;  // after "DEFINE INDEX ix ON t "
    const char* write;   // the blind writer's statement
    const char* answer;  // what it answers once it meets the definition
    bool draining;       // the definition's queue still waits for a writer
    const char* redefine = "FIELDS u, v";  // the cancelled redefinition
  };
  const Case cases[] = {
      {"FIELDS v", "UPDATE t:5 SET v = 99 RETURN VALUE v", "[99]", false},
      {"FIELDS v", "UPDATE t:5 SET v = 99 RETURN VALUE v", "[99]", true},
      {"FIELDS u UNIQUE", "CREATE t:dup SET v = 1, u = 5 RETURN VALUE id", "ERR Database index `ix` already contains 5, with record `t:5`", false},
      {"FIELDS u UNIQUE", "CREATE t:dup SET v = 1, u = 5 RETURN VALUE id", "ERR Database index `ix` already contains 5, with record `t:5`", true},
      {"FIELDS v", "UPDATE t:5 SET v = 99 RETURN VALUE v", "[99]", false, "FIELDS u, v CONCURRENTLY"},
      {"FIELDS u UNIQUE", "CREATE t:dup SET v = 1, u = 5 RETURN VALUE id", "ERR Database index `ix` already contains 5, with record `t:5`", true, "FIELDS u, v DEFER"},
  };
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.define) + " / " + c.write + (c.draining ? " / draining" : "") + " / " + c.redefine);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    std::vector<std::string> keeper_out;
    std::vector<std::string> written;
    std::atomic<bool> written_done{false};
    std::thread keeper;
    std::optional<std::thread> writer;
    {
      CommitLatch latch;
      std::thread first([&] {
        EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX ix ON t ") + c.define + "; SLEEP 700ms; COMMIT"), "NONE");
      });
      for (int i = 0; i < 5000; ++i) {
        auto t = m->find("test", "test", "t", "ix");
        if (t && t->inline_build && !t->owner.expired()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Both transactions begin while the definition is not committed. The
      // keeper queues a change to its build and commits last, so that the
      // queue drains only then.
      if (c.draining)
        keeper = std::thread([&] { keeper_out = run("BEGIN; UPDATE t:7 SET v = 50, u = 5050; SLEEP 4000ms; COMMIT"); });
      writer.emplace([&] {
        written = run(std::string("BEGIN; SELECT VALUE id FROM t:2; SLEEP 1600ms; ") + c.write + "; COMMIT");
        written_done.store(true);
      });
      first.join();
      if (c.draining) {
        auto drain = m->find("test", "test", "t", "ix");
        EXPECT_TRUE(drain && drain->inline_build && drain->outcome.load() == 1);
      } else {
        for (int i = 0; i < 1000 && m->find("test", "test", "t", "ix"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(m->find("test", "test", "t", "ix"));
      }
      std::thread definer([&] {
        EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX OVERWRITE ix ON t ") + c.redefine + "; SLEEP 2500ms; CANCEL; RETURN 1"), "1");
      });
      SharedIndexBuildTask redefinition;
      for (int i = 0; i < 2000; ++i) {
        redefinition = m->find("test", "test", "t", "ix");
        if (redefinition && redefinition->uncommitted() && !redefinition->owner.expired()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(redefinition && redefinition->outcome.load() == 0);
      // Refused at its index step while the redefinition is open, the
      // writer runs again until it meets the definition that stood.
      while (!written_done.load() && !latch.reached_within(std::chrono::milliseconds(5))) {
      }
      latch.release();
      writer->join();
      definer.join();
    }
    if (keeper.joinable()) keeper.join();
    if (c.draining) {
      ASSERT_FALSE(keeper_out.empty());
      EXPECT_EQ(keeper_out.back(), "NONE");
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), c.answer);
    EXPECT_NE(one("INFO FOR TABLE t").find(std::string("DEFINE INDEX ix ON t ") + c.define), std::string::npos)
        << "the definition was withdrawn";
    EXPECT_NE(info("ix", "t").find("status: 'ready'"), std::string::npos) << info("ix", "t");
    EXPECT_EQ(one("SELECT VALUE id FROM t:dup"), "[]");
    EXPECT_EQ(one("SELECT VALUE id FROM t WHERE v = 99"), std::string(c.write).starts_with("UPDATE") ? "[t:5]" : "[]");
    expect_ix_as_fresh_twin(true, c.define);
  }
}

// A writer whose step updated the committed index, and which commits while
// a redefinition of it as it stands (REBUILD, OVERWRITE with the same
// clauses) is open, is not refused: the redefinition takes its change too,
// and when it is cancelled that queued copy goes, leaving the committed
// index as a fresh twin.
TEST_F(CommitWindow, WriterBesideAnOpenRedefinitionAsItStandsCommits) {
  struct Case {
    const char* redefine;
    const char* end;
  };
  const Case cases[] = {
      {"REBUILD INDEX ix ON t", "COMMIT"},
      {"REBUILD INDEX ix ON t", "CANCEL"},
      {"DEFINE INDEX OVERWRITE ix ON t FIELDS v", "COMMIT"},
      {"DEFINE INDEX OVERWRITE ix ON t FIELDS v", "CANCEL"},
  };
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.redefine) + " / " + c.end);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    run("DEFINE INDEX ix ON t FIELDS v");
    for (int i = 0; i < 1000 && m->find("test", "test", "t", "ix"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(m->find("test", "test", "t", "ix"));
    std::string written;
    std::thread definer;
    {
      CommitLatch latch;
      // A new record: its entry is no key the redefinition writes.
      std::thread writer([&] { written = one("CREATE t:new SET v = 3, u = 1000 RETURN VALUE id"); });
      latch.wait_reached();
      definer = std::thread([&] {
        EXPECT_EQ(one(std::string("BEGIN; ") + c.redefine + "; SLEEP 300ms; " + c.end + "; RETURN 1"), "1");
      });
      ASSERT_TRUE(await_open_registration(*m));
      latch.release();
      writer.join();
    }
    definer.join();
    EXPECT_EQ(written, "[t:new]");
    if (std::string_view(c.end) == "COMMIT") {
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
    }
    run("DEFINE INDEX twin ON t FIELDS v");
    auto built = settled("ix");
    auto twin = settled("twin");
    EXPECT_EQ(twin.size(), static_cast<size_t>(kRows) + 1);
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
    expect_answers_as_table({"v = 3", "v = 1"});
  }
}

// The same for a count index: the writer counted the record itself, and
// its count stands once the open redefinition has committed (its scan ran
// on a snapshot without the write) or has been cancelled (the committed
// index keeps it).
TEST_F(CommitWindow, CountWrittenBesideAnOpenRedefinitionIsCountedOnce) {
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const char* redefine : {"REBUILD INDEX ix ON t", "DEFINE INDEX OVERWRITE ix ON t COUNT"}) {
    for (const char* write : {"CREATE t:new SET v = 3", "DELETE t:1"}) {
      for (const char* end : {"COMMIT", "CANCEL"}) {
        SCOPED_TRACE(std::string(redefine) + " / " + write + " / " + end);
        run("REMOVE TABLE IF EXISTS t");
        fill();
        ASSERT_EQ(one("DEFINE INDEX ix ON t COUNT"), "NONE");
        for (int i = 0; i < 1000 && m->find("test", "test", "t", "ix"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(m->find("test", "test", "t", "ix"));
        std::string written;
        std::thread definer;
        {
          CommitLatch latch;
          std::thread writer([&] { written = one(write); });
          latch.wait_reached();
          definer = std::thread([&] {
            EXPECT_EQ(one(std::string("BEGIN; ") + redefine + "; SLEEP 300ms; " + end + "; RETURN 1"), "1");
          });
          ASSERT_TRUE(await_open_registration(*m));
          latch.release();
          writer.join();
        }
        definer.join();
        EXPECT_EQ(written.rfind("ERR", 0), std::string::npos) << written;
        expect_count_ix_ready_and_whole();
      }
    }
  }
}

// A definition or rebuild of an index run alone, which meets another
// transaction's open definition of it, runs again once that has ended
// instead of being refused.
TEST_F(CommitWindow, DefinitionAloneBesideAnOpenDefinitionRunsOnceItEnds) {
  struct Case {
    const char* statement;
    const char* end;
    const char* ends_as;  // the index's definition afterwards
  };
  const Case cases[] = {
      {"DEFINE INDEX OVERWRITE ix ON t FIELDS u, v", "COMMIT", "FIELDS u, v"},
      {"DEFINE INDEX OVERWRITE ix ON t FIELDS u, v", "CANCEL", "FIELDS u, v"},
      {"REBUILD INDEX ix ON t", "COMMIT", "FIELDS u"},
      {"REBUILD INDEX ix ON t", "CANCEL", "FIELDS v"},
  };
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + " / " + c.end);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    run("DEFINE INDEX ix ON t FIELDS v");
    std::thread first([&] {
      EXPECT_EQ(one(std::string("BEGIN; DEFINE INDEX OVERWRITE ix ON t FIELDS u CONCURRENTLY; SLEEP 60ms; ") + c.end +
                    "; RETURN 1"),
                "1");
    });
    ASSERT_TRUE(await_open_registration(*m));
    EXPECT_EQ(one(c.statement), "NONE");
    first.join();
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
    expect_ix_as_fresh_twin(true, c.ends_as);
    run("REMOVE INDEX twin ON t");
  }
}

// A writer that queued a change to a background build which a DEFINE …
// OVERWRITE has stopped to build the index again commits: its queued change
// leaves the range with the stopped build, and the new build's scan reads
// the record.
TEST_F(CommitWindow, WriterOfAStoppedBuildCommitsWhenTheIndexIsBuiltAgain) {
  fill();
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  // Holds every scan before its pages; the first build, once stopped, is
  // let through once so that it ends.
  struct Pause {
    std::atomic<bool> hold{true};
    std::atomic<bool> reached{false};
    std::atomic<bool> token{true};
    SharedIndexBuildTask stopped;  // set before any scan reads it again
    std::atomic<bool> known{false};
  };
  auto p = std::make_shared<Pause>();
  struct Unset {
    std::shared_ptr<Pause> p;
    ~Unset() {
      p->hold.store(false);
      set_build_page_pause({});
    }
  } unset{p};
  set_build_page_pause([p] {
    p->reached.store(true);
    while (p->hold.load()) {
      if (p->known.load() && p->stopped->aborted.load() && p->token.exchange(false)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  run("DEFINE INDEX ix ON t FIELDS v CONCURRENTLY");
  while (!p->reached.load()) std::this_thread::yield();
  auto first = m->find("test", "test", "t", "ix");
  ASSERT_TRUE(first);
  p->stopped = first;
  p->known.store(true);
  std::string written;
  {
    CommitLatch latch;
    std::thread writer([&] { written = one("UPDATE t:5 SET v = 99 RETURN VALUE v"); });
    latch.wait_reached();
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY"), "NONE");
    auto again = m->find("test", "test", "t", "ix");
    ASSERT_TRUE(again && again != first);
    // Past its cleaning: a writer that commits before takes no part in the
    // new build (its scan reads the record).
    while (again->pending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    latch.release();
    writer.join();
  }
  p->hold.store(false);
  set_build_page_pause({});
  EXPECT_EQ(written, "[99]");
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
  EXPECT_EQ(one("SELECT VALUE v FROM t:5"), "[99]");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 5"});
}

// The same, stopped by a definition in place: its scan predates the write,
// so its drain waits for the writer, whose commit hands it the change,
// instead of ending without it. Nothing here holds the stopped build once
// the definition has committed, as nothing does beside real writers.
TEST_F(CommitWindow, WriterOfAStoppedBuildReachesTheInPlaceBuildThatStoppedIt) {
  fill();
  ScanHeldUntilStopped held;
  // The handle goes at once: only the builder holds the build.
  ASSERT_TRUE(background_held(held, "DEFINE INDEX ix ON t FIELDS v CONCURRENTLY"));
  std::string written;
  {
    CommitLatch latch;
    std::thread writer([&] { written = one("UPDATE t:5 SET v = 99 RETURN VALUE v"); });
    latch.wait_reached();
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
    // Time for a drain that did not wait to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    latch.release();
    writer.join();
  }
  held.release();
  EXPECT_EQ(written, "[99]");
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 5"});
}

// The same writer, in a block that writes the index again after the
// DEFINE in place has committed: the drain waits for the writer's batch
// in the stopped build, so the writer cannot wait for the drain. Its
// attempt is refused, it runs again, and the index ends whole.
TEST_F(CommitWindow, BlockHoldingAStoppedBatchIsNotLeftWaitingOnTheDrain) {
  fill();
  ScanHeldUntilStopped held;
  auto first = background_held(held, "DEFINE INDEX ix ON t FIELDS v CONCURRENTLY");
  ASSERT_TRUE(first);
  Reruns reruns;
  auto written = std::async(std::launch::async, [&] {
    return one("BEGIN; UPDATE t:5 SET v = 99; SLEEP 600ms; UPDATE t:6 SET v = 98 RETURN VALUE v; COMMIT");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
  if (written.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the block and the drain wait for each other";
    std::abort();
  }
  EXPECT_EQ(written.get(), "[98]");
  EXPECT_GE(reruns.count(), 1);
  held.release();
  EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 98", "v = 5", "v = 6"});
}

// A writer whose transaction still sees the definition that a DEFINE …
// OVERWRITE with a background build replaces (same name, other fields or
// kind) hands its change to that build: what reaches the new index is
// computed with the new definition, so the index ends equal to its twin.
TEST_F(CommitWindow, WriterUnderTheReplacedDefinitionGivesTheBuildItsOwnValues) {
  struct Case {
    const char* redefine;  // after "DEFINE INDEX OVERWRITE ix ON t "
    const char* write;     // the writer's statement, under FIELDS v
  };
  const Case cases[] = {
      {"FIELDS u CONCURRENTLY", "UPDATE t:12 SET v = 99, u = 5000"},
      {"FIELDS u CONCURRENTLY", "CREATE t:new SET v = 3, u = 1000"},
      {"FIELDS u CONCURRENTLY", "DELETE t:12"},
      {"FIELDS u UNIQUE CONCURRENTLY", "UPDATE t:12 SET v = 99, u = 5000"},
      {"FIELDS u, v DEFER", "UPDATE t:12 SET v = 99, u = 5000"},
  };
  for (const auto& c : cases) {
    const std::string redefine = c.redefine;
    SCOPED_TRACE(redefine + " / " + c.write);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    run("DEFINE INDEX ix ON t FIELDS v");
    const std::string write = std::string(c.write) + " RETURN NONE";
    std::vector<std::string> written;
    std::thread writer([&] { written = run("BEGIN; SELECT VALUE id FROM t:1; SLEEP 400ms; " + write + "; COMMIT"); });
    // The writer's snapshot and catalog hold FIELDS v; it writes once the
    // new definition has committed and its build has registered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t " + redefine), "NONE");
    writer.join();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "[]");
    const std::string twin_define = redefine.substr(0, redefine.rfind(' '));
    if (redefine.ends_with("CONCURRENTLY")) {
      EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'");
    }
    run("DEFINE INDEX twin ON t " + twin_define);
    auto built = settled("ix");
    auto twin = settled("twin");
    // A DEFER index also keeps its build's state beside its entries.
    std::erase_if(built, [](const auto& kv) { return kv.first.empty() || kv.first[0] == '!'; });
    EXPECT_FALSE(twin.empty());
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
  }
}

// A build starting anew first empties the index's range, queue included:
// changes queued by writers that committed before its snapshot go, and
// with them the pointer naming a record's first queued change. A later
// change of the record, queued by a writer whose snapshot still held that
// pointer, is refused when it commits after the emptying (else it would be
// replayed over a state the scan never indexed: a count index ended one
// off the table), and empties the range again when it commits inside it.
TEST_F(CommitWindow, ChangeQueuedOverAPointerTheCleaningDeletesIsNotReplayedAlone) {
  struct Case {
    const char* first;   // committed while the build waits to clean
    const char* second;  // its step before the cleaning, its commit after
  };
  const Case cases[] = {
      {"CREATE t:new SET v = 1", "DELETE t:new"},
      {"DELETE t:1", "UPSERT t:1 SET v = 8"},
      {"UPDATE t:1 SET v = 5", "UPDATE t:1 SET v = 6"},
  };
  // Holds the build at the first two calls of a pause until each is
  // released; later calls pass.
  struct Stops {
    std::promise<void> reached[2];
    std::promise<void> release[2];
    std::shared_future<void> released[2] = {release[0].get_future().share(), release[1].get_future().share()};
    std::atomic<int> calls{0};
    std::function<void()> pause() {
      return [this] {
        const int n = calls.fetch_add(1);
        if (n > 1) return;
        reached[n].set_value();
        released[n].wait();
      };
    }
    void pass(int n) {
      reached[n].get_future().wait();
      release[n].set_value();
    }
  };
  auto release_all = [](Stops& stops, int from) {
    for (int n = from; n < 2; ++n) stops.release[n].set_value();
  };
  struct Unpause {
    ~Unpause() {
      set_build_cleaning_pause({});
      set_build_page_pause({});
    }
  } unpause;
  for (const char* define : {"COUNT", "FIELDS v"}) {
    for (const auto& c : cases) {
      for (const bool inside : {false, true}) {
        SCOPED_TRACE(std::string(define) + ": " + c.first + " / " + c.second + (inside ? " inside" : " after"));
        run("REMOVE TABLE IF EXISTS t");
        fill();
        Stops cleaning, scan;
        set_build_cleaning_pause(cleaning.pause());
        set_build_page_pause(scan.pause());
        ASSERT_EQ(one(std::string("DEFINE INDEX ix ON t ") + define + " CONCURRENTLY"), "NONE");
        cleaning.reached[0].get_future().wait();
        EXPECT_EQ(run(c.first).back().rfind("ERR", 0), std::string::npos);
        std::string second;
        {
          CommitLatch latch;
          std::thread writer([&] { second = one(c.second); });
          latch.wait_reached();
          cleaning.release[0].set_value();
          // Held before the cleaning commits, or before the scan's first
          // page once it has.
          if (inside) {
            cleaning.reached[1].get_future().wait();
          } else {
            cleaning.pass(1);
            scan.reached[0].get_future().wait();
          }
          latch.release();
          writer.join();
        }
        release_all(cleaning, inside ? 1 : 2);
        release_all(scan, 0);
        set_build_cleaning_pause({});
        set_build_page_pause({});
        ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
        EXPECT_EQ(second.rfind("ERR", 0), std::string::npos) << second;
        expect_ix_as_fresh_twin(true, define);
        expect_answers_as_table({"v = 1", "v = 5", "v = 6", "v = 8"});
      }
    }
  }
}

// A writer whose transaction begins before a background DEFINE or while
// its build is held at its first step, and whose write comes once the
// build has scanned and drained: the build waits for it before it reports
// ready, so the write is queued and commits (no retry), and the index ends
// as one built afresh.
TEST_F(CommitWindow, WriterBegunDuringABuildCommitsAfterItsDrain) {
  const char* defines[] = {"FIELDS v", "COUNT"};
  const char* writes[] = {"DELETE t:6 RETURN BEFORE", "UPDATE t:5 SET v = 99 RETURN AFTER",
                          "CREATE t:new SET v = 3, u = 1000"};
  for (const char* define : defines) {
    for (const char* write : writes) {
      for (const bool before_define : {false, true}) {
        SCOPED_TRACE(std::string(define) + " / " + write + (before_define ? " / begun before the DEFINE" : ""));
        run("REMOVE TABLE IF EXISTS t");
        fill();
        std::vector<std::string> written;
        {
          CommitLatch cleaning(set_build_cleaning_pause);
          std::thread writer;
          auto start_writer = [&] {
            writer = std::thread([&] {
              written = run(std::string("BEGIN; SELECT VALUE id FROM ONLY t:0; SLEEP 250ms; ") + write + "; COMMIT");
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          };
          if (before_define) start_writer();
          EXPECT_EQ(one(std::string("DEFINE INDEX ix ON t ") + define + " CONCURRENTLY"), "NONE");
          cleaning.wait_reached();
          if (!before_define) start_writer();
          cleaning.release();
          writer.join();
        }
        for (const auto& out : written) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
        ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
        run(std::string("DEFINE INDEX twin ON t ") + define);
        if (std::string_view(define) == "COUNT") {
          EXPECT_EQ(count_total("ix"), count_total("twin"));
          EXPECT_EQ(one("SELECT count() FROM t GROUP ALL"), one("SELECT count() FROM t WITH NOINDEX GROUP ALL"));
        } else {
          EXPECT_TRUE(settled("ix") == settled("twin"));
          expect_answers_as_table({"v = 3", "v = 5", "v = 6", "v = 99"});
        }
      }
    }
  }
}

// A transaction writing several records (one twice, one removed) holds at
// its commit check while a build registers, and writers before, during and
// after the build, with the notes' record keys encoded only when first
// needed: the build's entries are those of a twin built afresh, and the
// index answers as the table scan does.
TEST_F(CommitWindow, DeferredRecordKeysLeaveTheBuildAsAFreshTwin) {
  struct Case {
    const char* define;  // after "DEFINE INDEX ix ON t "
    const char* held;    // the held writer's transaction body
  };
  const Case cases[] = {
      {"FIELDS v", "CREATE t:new SET v = 3, u = 1000; UPDATE t:5 SET v = 99; UPDATE t:5 SET v = 98; DELETE t:6"},
      {"FIELDS u UNIQUE", "UPDATE t:7 SET u = 2000; CREATE t:['a', 1] SET v = NONE, u = 3000; DELETE t:8"},
      {"FIELDS v", "CREATE other:1 SET v = 1; UPDATE t:9 SET v = 1.5; CREATE t:⟨x y⟩ SET v = [1, 2]"},
      {"COUNT", "CREATE t:new SET v = 3; DELETE t:6; DELETE t:7"},
      {"FIELDS v", ""},
  };
  struct Outcome {
    std::string held;
    std::string during;
    std::map<kvs::Key, kvs::Val> entries;
  };
  auto outcome = [&](const Case& c) {
    Outcome o;
    run("REMOVE TABLE IF EXISTS t; REMOVE TABLE IF EXISTS other");
    fill();
    run("UPDATE t:1 SET v = 50; DELETE t:2");
    const std::string body = c.held;
    {
      CommitLatch latch;
      std::thread writer;
      if (!body.empty()) {
        writer = std::thread([&] { o.held = one("BEGIN; " + body + "; COMMIT"); });
        latch.wait_reached();
      }
      std::thread definer([&] {
        EXPECT_EQ(one("BEGIN; DEFINE INDEX ix ON t " + std::string(c.define) + "; SLEEP 300ms; COMMIT"), "NONE");
      });
      EXPECT_TRUE(await_open_registration(*manager_of(ds_->index_builder())));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      latch.release();
      if (writer.joinable()) writer.join();
      o.during = one("UPDATE t:3 SET v = 4") + one("CREATE t:during SET v = 6, u = 4000");
      definer.join();
    }
    o.held += " / " + one("UPDATE t:4 SET v = 5") + one("DELETE t:10");
    run("DEFINE INDEX twin ON t " + std::string(c.define));
    if (std::string_view(c.define) == "COUNT") {
      EXPECT_EQ(count_total("ix"), count_total("twin"));
    } else {
      o.entries = settled("ix");
      EXPECT_TRUE(o.entries == settled("twin"));
    }
    for (const char* where : {"v = 3", "v = 99", "v = 98", "v = 1", "v = 6"})
      EXPECT_EQ(one(std::string("SELECT VALUE id FROM t WHERE ") + where),
                one(std::string("SELECT VALUE id FROM t WITH NOINDEX WHERE ") + where))
          << where;
    return o;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.define) + " / " + c.held);
    const Outcome o = outcome(c);
    EXPECT_EQ(o.held.find("ERR"), std::string::npos) << o.held;
    EXPECT_EQ(o.entries.empty(), std::string_view(c.define) == "COUNT");
  }
}

// The catalog changes kept for transactions that began before them go once
// no such transaction is held: many definitions and removals leave a few,
// while one transaction held open keeps, and is answered with, every change
// since it began.
TEST_F(CommitWindow, CatalogChangesAreKeptOnlyForTransactionsThatMayMissThem) {
  auto* m = manager_of(ds_->index_builder());
  ASSERT_NE(m, nullptr);
  fill();
  auto churn = [&](int from, int to, std::vector<std::string>& noted) {
    for (int i = from; i < to; ++i) {
      const std::string name = "ix" + std::to_string(i);
      ASSERT_EQ(one("DEFINE INDEX " + name + " ON t FIELDS v"), "NONE");
      ASSERT_EQ(one("REMOVE INDEX " + name + " ON t"), "NONE");
      noted.push_back(name + " defined");
      noted.push_back(name + " removed");
    }
  };
  std::vector<std::string> noted;
  churn(0, 200, noted);
  EXPECT_LE(m->catalog_changes_held(), 4u);

  auto held = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic).value();
  const uint64_t epoch = held->cache().shared_epoch();
  noted.clear();
  churn(200, 260, noted);
  std::vector<std::string> seen;
  for (const auto& c : m->catalog_changes_since("test", "test", "t", epoch))
    seen.push_back(c.ix + (c.def ? " defined" : " removed"));
  EXPECT_EQ(seen, noted);
  (void)held->cancel();
  churn(260, 261, noted);
  EXPECT_LE(m->catalog_changes_held(), 4u);
}


// A writer whose step counts a record itself, before a count index is
// defined again in the background, commits while the new build cleans
// (after its snapshot) or once it scans: the change reaches the new index
// once, through its scan or its queue, and the index counts the table.
TEST_F(CommitWindow, CountWrittenBeforeARedefinitionIsCountedOnce) {
  struct Stops {
    std::promise<void> reached[2];
    std::promise<void> release[2];
    std::atomic<int> calls{0};
    std::shared_future<void> released[2] = {release[0].get_future().share(), release[1].get_future().share()};
    std::function<void()> pause() {
      return [this] {
        const int n = calls.fetch_add(1);
        if (n > 1) return;
        reached[n].set_value();
        released[n].wait();
      };
    }
    void open_from(int from) {
      for (int n = from; n < 2; ++n) release[n].set_value();
    }
  };
  struct Unpause {
    ~Unpause() {
      set_build_cleaning_pause({});
      set_build_page_pause({});
    }
  } unpause;
  for (const char* write : {"DELETE t:1", "CREATE t:new SET v = 1", "UPSERT t:2 SET v = 3"}) {
    for (const bool cleaning_held : {true, false}) {
      SCOPED_TRACE(std::string(write) + (cleaning_held ? " / during the cleaning" : " / during the scan"));
      run("REMOVE TABLE IF EXISTS t");
      fill();
      if (std::string_view(write).starts_with("UPSERT")) run("DELETE t:2");
      ASSERT_EQ(one("DEFINE INDEX ix ON t COUNT"), "NONE");
      Stops cleaning, scan;
      set_build_cleaning_pause(cleaning.pause());
      set_build_page_pause(scan.pause());
      std::string written;
      {
        CommitLatch latch;
        std::thread writer([&] { written = one(write); });
        latch.wait_reached();
        ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t COUNT CONCURRENTLY"), "NONE");
        cleaning.reached[0].get_future().wait();
        cleaning.release[0].set_value();
        // Its snapshot taken, the cleaning waits to commit.
        cleaning.reached[1].get_future().wait();
        if (!cleaning_held) {
          cleaning.release[1].set_value();
          scan.reached[0].get_future().wait();
        }
        latch.release();
        writer.join();
      }
      cleaning.open_from(cleaning_held ? 1 : 2);
      scan.open_from(0);
      set_build_cleaning_pause({});
      set_build_page_pause({});
      EXPECT_EQ(written.rfind("ERR", 0), std::string::npos) << written;
      expect_count_ix_ready_and_whole();
    }
  }
}


// A writer counts a record itself and commits after a transaction began
// that then defines the count index again in place: the redefinition's
// scan, which sees the write, and the writer's entry, which its deletion
// cannot see, count the change once between them.
TEST_F(CommitWindow, CountWrittenBeforeAnInPlaceRedefinitionIsCountedOnce) {
  for (const char* define : {"REBUILD INDEX ix ON t", "DEFINE INDEX OVERWRITE ix ON t COUNT"}) {
    for (const char* write : {"DELETE t:1", "CREATE t:new SET v = 1"}) {
      SCOPED_TRACE(std::string(define) + " / " + write);
      run("REMOVE TABLE IF EXISTS t");
      fill();
      ASSERT_EQ(one("DEFINE INDEX ix ON t COUNT"), "NONE");
      std::vector<std::string> defined;
      std::thread definer([&] { defined = run(std::string("BEGIN; SLEEP 300ms; ") + define + "; COMMIT"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string written = one(write);
      definer.join();
      EXPECT_EQ(written.rfind("ERR", 0), std::string::npos) << written;
      for (const auto& out : defined) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
      expect_count_ix_ready_and_whole();
    }
  }
}


// A writer whose changes were queued to a build that a background
// redefinition stops commits while the new build cleans, after its
// snapshot: those changes would stay in the new build's queue beside its
// own and be replayed out of order, so they leave the writer's
// transaction, which commits; the new build's scan reads its records and
// the index ends as a fresh twin.
TEST_F(CommitWindow, ChangeQueuedToAStoppedBuildIsNotLeftToTheNextOne) {
  struct Stops {
    std::promise<void> reached[2];
    std::promise<void> release[2];
    std::atomic<int> calls{0};
    std::shared_future<void> released[2] = {release[0].get_future().share(), release[1].get_future().share()};
    std::function<void()> pause() {
      return [this] {
        const int n = calls.fetch_add(1);
        if (n > 1) return;
        reached[n].set_value();
        released[n].wait();
      };
    }
  };
  struct Unpause {
    ~Unpause() { set_build_cleaning_pause({}); }
  } unpause;
  fill();
  const std::string write = "BEGIN; UPDATE t:2 SET v = 10; UPDATE t:1 SET v = 10; COMMIT";
  std::vector<std::string> written;
  Stops cleaning;
  {
    CommitLatch commit;
    std::thread writer;
    {
      CommitLatch first_page(set_build_page_pause);
      ASSERT_EQ(one("DEFINE INDEX ix ON t FIELDS v CONCURRENTLY"), "NONE");
      first_page.wait_reached();
      writer = std::thread([&] { written = run(write); });
      commit.wait_reached();
    }
    set_build_cleaning_pause(cleaning.pause());
    ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY"), "NONE");
    cleaning.reached[0].get_future().wait();
    cleaning.release[0].set_value();
    cleaning.reached[1].get_future().wait();
    commit.release();
    writer.join();
  }
  {
    CommitLatch first_page(set_build_page_pause);
    cleaning.release[1].set_value();
    first_page.wait_reached();
    EXPECT_EQ(one("UPDATE t:1 SET v = 11 RETURN NONE"), "[]");
  }
  set_build_cleaning_pause({});
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  ASSERT_EQ(written.size(), 2u);
  for (const auto& out : written) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 1", "v = 2", "v = 10", "v = 11"});
}


// Holds the first callers of a pause (two, or as many as the test waits
// for), each until let go; later callers pass, so that a test never waits
// for a caller it does not let go: a writer whose statement runs again
// after a conflict beside a build reaches the pause again.
struct TwoHolds {
  explicit TwoHolds(int holds = 2) : holds(holds) {}
  const int holds;
  std::promise<void> reached[2];
  std::shared_future<void> arrived[2] = {reached[0].get_future().share(), reached[1].get_future().share()};
  std::promise<void> release[2];
  std::shared_future<void> released[2] = {release[0].get_future().share(), release[1].get_future().share()};
  std::atomic<int> calls{0};
  std::atomic<bool> gone[2] = {false, false};
  static std::function<void()> pause(std::shared_ptr<TwoHolds> h) {
    return [h] {
      const int n = h->calls.fetch_add(1);
      if (n >= h->holds) return;
      h->reached[n].set_value();
      h->released[n].wait();
    };
  }
  void let_go(int n) {
    if (!gone[n].exchange(true)) release[n].set_value();
  }
  void let_all_go() {
    let_go(0);
    let_go(1);
  }
};

// Two holds for the pause a test sets through `unset`'s hook: all let go
// and the pause removed when the scope ends.
struct HeldPause {
  void (*unset)(std::function<void()>);
  int holds = 2;
  std::shared_ptr<TwoHolds> h = std::make_shared<TwoHolds>(holds);
  ~HeldPause() {
    h->let_all_go();
    unset({});
  }
};

// The stores take their snapshots differently: each case below runs on both.
class CommitWindowOnStores : public CommitWindow, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    exe::install_seams();
    open(GetParam());
  }
  // Fills t, defines ix with `clauses` in place, then redefines it the same
  // way CONCURRENTLY, with that build's scan held until it is stopped: the
  // held build.
  SharedIndexBuildTask redefined_in_background(ScanHeldUntilStopped& held, const std::string& clauses) {
    fill();
    EXPECT_EQ(one("DEFINE INDEX ix ON t " + clauses), "NONE");
    return background_held(held, "DEFINE INDEX OVERWRITE ix ON t " + clauses + " CONCURRENTLY");
  }
  // Runs `text` in a writer of its own, its answer in `out`, and waits
  // until `holds` holds it at its commit check as arrival `n`.
  std::thread held_writer(const std::shared_ptr<TwoHolds>& holds, int n, std::string text, std::string& out) {
    std::thread w([this, text = std::move(text), &out] { out = one(text); });
    holds->arrived[n].wait();
    return w;
  }
};

// A change that a writer's commit check hands to a definition in place
// still draining, committed after the transaction of a second definition
// in place began and before that one stopped the first: the second's scan
// reads the record, so the queued copy goes with the range the second
// empties instead of being replayed by its drain as well.
TEST_P(CommitWindowOnStores, ChangeQueuedToADrainingInPlaceBuildIsCountedOnceByTheNextOne) {
  HeldPause held_checks{set_commit_check_pause};
  const auto& holds = held_checks.h;
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "COUNT");
  ASSERT_TRUE(background);
  // Two writers queue a new record each to the background build and wait
  // at their commit checks.
  set_commit_check_pause(TwoHolds::pause(holds));
  std::string kept_open, handed;
  std::thread first = held_writer(holds, 0, "CREATE t:new0 SET v = 1 RETURN NONE", kept_open);
  std::thread second = held_writer(holds, 1, "CREATE t:new1 SET v = 1 RETURN NONE", handed);
  // Stops the background build; its drain waits for both writers.
  ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t COUNT"), "NONE");
  held.release();
  std::vector<std::string> defined;
  {
    // The second definition's drain waits for the first writer as well,
    // which holds a batch of the build two definitions back: its commit
    // hands the change to that drain.
    CommitLatch drained(set_drain_end_pause);
    std::thread definer([&] { defined = run("BEGIN; SLEEP 400ms; DEFINE INDEX OVERWRITE ix ON t COUNT; COMMIT"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Handed to the first definition's queue while the second's
    // transaction is open.
    holds->let_go(1);
    second.join();
    definer.join();
    EXPECT_FALSE(drained.reached_within(std::chrono::milliseconds(300)));
    holds->let_go(0);
    first.join();
    EXPECT_TRUE(drained.reached_within(std::chrono::seconds(10)));
  }
  EXPECT_EQ(kept_open, "[]");
  EXPECT_EQ(handed, "[]");
  for (const auto& out : defined) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  expect_count_ix_ready_and_whole();
}

// A definition in place is ready once its DEFINE has committed, while its
// drain still waits for the writers holding batches of the build it
// stopped: a deletion one of them commits meanwhile is queued, not yet
// replayed. Queries leave the index alone until the drain has ended, and
// once its queue is empty the full-text totals count the table's records.
TEST_P(CommitWindowOnStores, InPlaceTextIndexReadyBeforeItsDrainCountsTheTableOnceDrained) {
  HeldPause held_checks{set_commit_check_pause};
  const auto& holds = held_checks.h;
  const std::string search = "FIELDS txt SEARCH ANALYZER simple BM25";
  auto doc_count = [&](const std::string& ix) { return ft_totals("t", ix).doc_count; };
  run("DEFINE ANALYZER simple TOKENIZERS blank");
  fill();
  run("UPDATE t SET txt = 'alpha bravo'");
  ASSERT_EQ(one("DEFINE INDEX ix ON t " + search), "NONE");
  ScanHeldUntilStopped held;
  ASSERT_TRUE(background_held(held, "DEFINE INDEX OVERWRITE ix ON t " + search + " CONCURRENTLY"));
  // Two writers queue a deletion each to the background build and wait at
  // their commit checks.
  set_commit_check_pause(TwoHolds::pause(holds));
  std::string first_out, second_out;
  std::thread first = held_writer(holds, 0, "DELETE t:5", first_out);
  std::thread second = held_writer(holds, 1, "DELETE t:6", second_out);
  // Stops the background build; its drain waits for both writers.
  ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t " + search), "NONE");
  held.release();
  holds->let_go(0);
  first.join();
  // Ready, with the first deletion queued behind the second writer.
  EXPECT_EQ(status("ix", "t"), "'ready'");
  const std::string count = " FROM t WITH INDEX ix WHERE txt @@ 'alpha' GROUP ALL";
  EXPECT_EQ(one("SELECT count()" + count), "ERR There was no suitable index supporting the expression: txt @@ 'alpha'");
  holds->let_go(1);
  second.join();
  EXPECT_EQ(first_out, "[]");
  EXPECT_EQ(second_out, "[]");
  settled("ix");
  ASSERT_EQ(one("DEFINE INDEX twin ON t " + search), "NONE");
  EXPECT_EQ(doc_count("ix"), 298u);
  EXPECT_EQ(doc_count("ix"), doc_count("twin"));
  EXPECT_EQ(one("SELECT count()" + count), "[{ count: 298 }]");
}

// A writer whose snapshot predates a definition in place that stopped an
// unfinished background build, and whose step comes once that definition
// has drained, sees the stopped build's entries, not the new ones: its
// own update of the index, which removes only the entries it sees, is
// refused, and the writer runs again, instead of leaving the new entry of
// a deleted record.
TEST_P(CommitWindowOnStores, WriterOlderThanAnInPlaceBuildThatStoppedAnotherRunsAgain) {
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "FIELDS v");
  ASSERT_TRUE(background);
  // Queued to the background build, which applies nothing while held.
  ASSERT_EQ(one("UPDATE t:5 SET v = 99 RETURN NONE"), "[]");
  const std::string remove = "BEGIN; SLEEP 400ms; DELETE t:5; COMMIT";
  std::string removed;
  std::thread writer([&] { removed = one(remove); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
  held.release();
  writer.join();
  EXPECT_EQ(removed, "[]");
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  EXPECT_EQ(one("SELECT VALUE id FROM t WHERE v = 99"), "[]");
  EXPECT_EQ(one("SELECT count() FROM ONLY t:5"), "NONE");
  run("DEFINE INDEX twin ON t FIELDS v");
  auto built = settled("ix");
  auto twin = settled("twin");
  EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
}

// A reader whose snapshot predates a definition in place that stopped an
// unfinished background build holds that build's entries only: until the
// definition's drain has ended, it answers from the table, not from them.
TEST_P(CommitWindowOnStores, ReaderOlderThanAnInPlaceBuildThatStoppedAnotherScansTheTable) {
  HeldPause held_checks{set_commit_check_pause, 1};
  const auto& holds = held_checks.h;
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "FIELDS v");
  ASSERT_TRUE(background);
  // A writer holds a batch of the background build at its commit check:
  // the drain of the definition in place waits for it.
  set_commit_check_pause(TwoHolds::pause(holds));
  std::string written;
  std::thread writer = held_writer(holds, 0, "UPDATE t:5 SET v = 99 RETURN NONE", written);
  std::vector<std::string> read;
  std::thread reader([&] { read = run("BEGIN; SLEEP 400ms; SELECT count() FROM t WHERE v = 3 GROUP ALL; COMMIT"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
  held.release();
  reader.join();
  holds->let_go(0);
  writer.join();
  EXPECT_EQ(written, "[]");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1], "[{ count: 43 }]");
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 3", "v = 99"});
}

// A writer holding a batch of a background build that a definition in
// place stopped hands its change to that definition's drain at its commit
// check. The batch keeps the drain waiting until the change is in its
// queue, however long the writer takes to get there: the index ends with
// the change, and the writer commits at its first attempt.
TEST_P(CommitWindowOnStores, ChangeHandedToAnInPlaceDrainKeepsTheDrainWaiting) {
  HeldPause held_checks{set_commit_check_pause, 1};
  const auto& holds = held_checks.h;
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "FIELDS v");
  ASSERT_TRUE(background);
  set_commit_check_pause(TwoHolds::pause(holds));
  std::string written;
  std::thread writer = held_writer(holds, 0, "UPDATE t:5 SET v = 99 RETURN NONE", written);
  ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
  held.release();
  Reruns reruns;
  {
    // Several passes of the drain go by before the hand-over.
    HeldPause slow_hand_over{set_hand_over_pause};
    set_hand_over_pause([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    holds->let_go(0);
    writer.join();
  }
  EXPECT_EQ(written, "[]");
  EXPECT_EQ(reruns.count(), 0);
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 5", "v = 99"});
}

// A row that INSERT IGNORE skips takes back the count its step wrote: a
// build cleaning when the transaction commits is not handed a count the
// transaction never kept.
TEST_P(CommitWindowOnStores, CountOfASkippedRowIsNotUndoneBesideACleaningBuild) {
  HeldPause holds{set_build_cleaning_pause};
  const auto& cleaning = holds.h;
  fill();
  ASSERT_EQ(one("DEFINE INDEX ix ON t COUNT"), "NONE");
  std::string skipped;
  {
    CommitLatch latch;
    std::thread writer([&] { skipped = one("INSERT IGNORE INTO t { id: t:1, v: 1 } RETURN NONE"); });
    latch.wait_reached();
    set_build_cleaning_pause(TwoHolds::pause(cleaning));
    ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t COUNT CONCURRENTLY"), "NONE");
    cleaning->arrived[0].wait();
    cleaning->let_go(0);
    // Held before the cleaning commits: its snapshot predates the writer's.
    cleaning->arrived[1].wait();
    latch.release();
    writer.join();
  }
  cleaning->let_go(1);
  set_build_cleaning_pause({});
  EXPECT_EQ(skipped.rfind("ERR", 0), std::string::npos) << skipped;
  expect_count_ix_ready_and_whole();
}

// A writer whose step wrote a new record's entries itself, before a
// background redefinition registered, commits while that build cleans,
// after the cleaning's snapshot: the cleaning cannot delete what it does
// not see, and the scan, which starts once the writer has committed,
// indexes the record again. A later write of the record while the build
// still cleans leaves the index alone, in another transaction or in the
// writer's own, which then runs again. The build ends ready and as a
// fresh twin, with no entry left of the record's earlier value or of the
// definition it replaced.
TEST_P(CommitWindowOnStores, EntryWrittenBeforeARedefinitionCleansIsIndexedOnce) {
  struct Case {
    const char* define;    // after "DEFINE INDEX ix ON t "
    const char* redefine;  // after "DEFINE INDEX OVERWRITE ix ON t ", then CONCURRENTLY
    const char* write;     // the held writer: its (first) step before the redefinition
    const char* later;     // committed while the cleaning is held ("" for none)
  };
  const char* const kCreate = "CREATE t:new SET v = 3, u = 1000 RETURN NONE";
  // Its second step comes while the cleaning is held.
  const char* const kCreateThenUpdate =
      "BEGIN; CREATE t:new SET v = 3, u = 1000 RETURN NONE; SLEEP 300ms; UPDATE t:new SET u = 1001 RETURN NONE; COMMIT";
  const Case cases[] = {
      {"FIELDS u UNIQUE", "FIELDS u UNIQUE", kCreate, ""},
      {"FIELDS u UNIQUE", "FIELDS u UNIQUE", kCreate, "UPDATE t:new SET u = 1001 RETURN NONE"},
      {"FIELDS u UNIQUE", "FIELDS u UNIQUE", kCreateThenUpdate, ""},
      {"FIELDS v", "FIELDS v", kCreate, "UPDATE t:new SET v = 4 RETURN NONE"},
      {"FIELDS v", "FIELDS u", kCreate, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.define) + " -> " + c.redefine + " / " + c.write + " / " + c.later);
    HeldPause holds{set_build_cleaning_pause};
    const auto& cleaning = holds.h;
    run("REMOVE TABLE IF EXISTS t");
    fill();
    ASSERT_EQ(one(std::string("DEFINE INDEX ix ON t ") + c.define), "NONE");
    const bool block = std::string_view(c.write).starts_with("BEGIN");
    std::vector<std::string> written;
    {
      CommitLatch latch;
      std::thread writer([&] { written = run(c.write); });
      if (block) {
        // Its first step done, the block sleeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else {
        latch.wait_reached();
      }
      set_build_cleaning_pause(TwoHolds::pause(cleaning));
      ASSERT_EQ(one(std::string("DEFINE INDEX OVERWRITE ix ON t ") + c.redefine + " CONCURRENTLY"), "NONE");
      cleaning->arrived[0].wait();
      if (block) latch.wait_reached();
      cleaning->let_go(0);
      // Held before the cleaning commits: its snapshot predates the writer's.
      cleaning->arrived[1].wait();
      latch.release();
      writer.join();
    }
    for (const auto& out : written) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
    if (*c.later) {
      EXPECT_EQ(one(c.later), "[]");
    }
    cleaning->let_go(1);
    set_build_cleaning_pause({});
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
    run(std::string("DEFINE INDEX twin ON t ") + c.redefine);
    auto built = settled("ix");
    auto twin = settled("twin");
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
    expect_answers_as_table({"u = 1000", "u = 1001", "v = 3", "v = 4"});
  }
}

// A writer holding a change queued to a background build that a definition
// in place stopped, whose drain a second definition in place stopped in
// turn: the second drain waits for that writer too, whose commit hands it
// the change, instead of ending without it and leaving the change queued
// where nothing replays it.
TEST_P(CommitWindowOnStores, WriterOfABuildStoppedTwoDefinitionsBackReachesTheLast) {
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "FIELDS v");
  ASSERT_TRUE(background);
  auto* m = manager_of(ds_->index_builder());
  std::string written;
  {
    CommitLatch latch;
    std::thread writer([&] { written = one("UPDATE t:5 SET v = 99 RETURN VALUE v"); });
    latch.wait_reached();
    // The first drain waits for the writer; the second stops it.
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
    // Time for a drain that did not wait to leave.
    for (int i = 0; i < 100 && m->find("test", "test", "t", "ix"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    latch.release();
    writer.join();
  }
  held.release();
  EXPECT_EQ(written, "[99]");
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 5"});
}

// A writer holding a change queued to a background build that a background
// redefinition stopped commits long after the new build is over (past its
// settle wait): the new build, still registered, is handed the change and
// refuses it, as its scan predates the write; the writer runs again and the
// index ends whole.
TEST_P(CommitWindowOnStores, WriterOfAStoppedBuildCommittingAfterTheNextIsOverRunsAgain) {
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "FIELDS v");
  ASSERT_TRUE(background);
  Reruns reruns;
  std::string written;
  {
    CommitLatch latch;
    std::thread writer([&] { written = one("UPDATE t:5 SET v = 99 RETURN VALUE v"); });
    latch.wait_reached();
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY"), "NONE");
    EXPECT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    latch.release();
    writer.join();
  }
  held.release();
  EXPECT_EQ(written, "[99]");
  EXPECT_GE(reruns.count(), 1);
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 5"});
}

// A block holds a change queued to the stopped build of ix, whose drain in
// place waits for it, and then writes iy, whose build waits for a second
// block that writes ix next: the drain of iy's definition in place, which
// waits for that block's batch of iy's stopped build, or iy's background
// redefinition that the block itself has not committed yet. A block
// holding a batch that a drain waits for does not wait for another build:
// one block runs again, and both indexes end whole.
TEST_P(CommitWindowOnStores, BlockHoldingABatchADrainWaitsForDoesNotWaitForAnotherBuild) {
  struct Case {
    const char* name;
    const char* second;  // the block writing u first, then v
    bool iy_in_place;    // iy redefined in place (its batch held by `second`)
  };
  const Case cases[] = {
      {"two drains in place",
       "BEGIN; UPDATE t:2 SET u = 1002; SLEEP 600ms; UPDATE t:3 SET v = 97 RETURN VALUE v; COMMIT", true},
      {"a drain and an open background definition",
       "BEGIN; DEFINE INDEX OVERWRITE iy ON t FIELDS u CONCURRENTLY; SLEEP 600ms; UPDATE t:2 SET u = 1002; "
       "UPDATE t:3 SET v = 97 RETURN VALUE v; COMMIT",
       false},
  };
  auto* m = manager_of(ds_->index_builder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("REMOVE TABLE IF EXISTS t");
    fill();
    ASSERT_EQ(one("DEFINE INDEX ix ON t FIELDS v"), "NONE");
    ASSERT_EQ(one("DEFINE INDEX iy ON t FIELDS u"), "NONE");
    std::vector<std::string> background = {"ix"};
    if (c.iy_in_place) background.push_back("iy");
    ScanHeldUntilStopped held;
    for (const auto& name : background) {
      ASSERT_EQ(one("DEFINE INDEX OVERWRITE " + name + " ON t FIELDS " + (name == "ix" ? "v" : "u") + " CONCURRENTLY"),
                "NONE");
      for (int i = 0; i < 5000; ++i) {
        auto t = m->find("test", "test", "t", name);
        if (t && !t->pending.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    Reruns reruns;
    // Each first write queues to one background build only.
    auto first = std::async(std::launch::async, [&] {
      return one("BEGIN; UPDATE t:1 SET v = 99; SLEEP 600ms; UPDATE t:4 SET u = 1004 RETURN VALUE u; COMMIT");
    });
    auto second = std::async(std::launch::async, [&] { return one(c.second); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.release();
    if (c.iy_in_place) {
      EXPECT_EQ(one("DEFINE INDEX OVERWRITE iy ON t FIELDS u"), "NONE");
    }
    EXPECT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"), "NONE");
    for (auto* f : {&first, &second}) {
      if (f->wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the blocks and the builds wait for each other";
        std::abort();
      }
    }
    EXPECT_EQ(first.get(), "[1004]");
    EXPECT_EQ(second.get(), "[97]");
    EXPECT_GE(reruns.count(), 1);
    for (const char* name : {"ix", "iy"})
      ASSERT_EQ(await_status(name, "t", {"'ready'", "'error'"}), "'ready'") << info(name, "t");
    expect_ix_as_fresh_twin(true);
    run("DEFINE INDEX twin_u ON t FIELDS u");
    auto built = settled("iy");
    auto twin = settled("twin_u");
    EXPECT_TRUE(built == twin) << built.size() << " keys against " << twin.size();
    expect_answers_as_table({"v = 99", "v = 97", "u = 1004", "u = 1002", "v = 1", "u = 2"});
  }
}

// A transaction whose snapshot predates a build of an HNSW index, in place
// or in the background, searches the index its snapshot holds, though the
// graph a newer reader brought in has the same stored state: each build
// starts its graph again from the empty state, and its one element sits
// where the older one did, with another vector.
TEST_P(CommitWindowOnStores, SnapshotOlderThanAnHnswBuildSearchesTheGraphItHolds) {
  const std::string hnsw = "FIELDS v HNSW DIMENSION 3 DIST EUCLIDEAN TYPE F64 LM 0";
  for (const std::string redefine : {"", " CONCURRENTLY"}) {
    SCOPED_TRACE(redefine);
    run("REMOVE TABLE IF EXISTS t");
    run("CREATE t:1 SET v = [0.0, 0.0, 0.0]");
    ASSERT_EQ(one("DEFINE INDEX ih ON t " + hnsw), "NONE");
    auto older = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic).value();
    run("UPDATE t:1 SET v = [5.0, 5.0, 5.0]");
    ASSERT_EQ(one("DEFINE INDEX OVERWRITE ih ON t " + hnsw + redefine), "NONE");
    ASSERT_EQ(await_status("ih", "t", {"'ready'", "'error'"}), "'ready'") << info("ih", "t");
    const std::string knn = "SELECT id, vector::distance::knn() AS d FROM t WHERE v <|1,10|> [0.0, 0.0, 0.0]";
    EXPECT_EQ(one(knn), "[{ d: 8.660254037844387f, id: t:1 }]");
    // The older snapshot's search, as a plan of it reads the index.
    dbs::Context c = dbs::Context::new_root();
    c.replace_transaction(older);
    c.set_index_caches(ds_->index_caches());
    const dbs::FrozenContext ctx = dbs::Context::freeze(std::move(c));
    dbs::Options opt;
    opt.ns_name = std::make_shared<const std::string>("test");
    opt.db_name = std::make_shared<const std::string>("test");
    auto defined = older->all_tb_indexes("test", "test", "t").value();
    ASSERT_EQ(defined->size(), 1u);
    auto index = vec::VectorIndex::get(ctx, opt, defined->front()).value();
    const std::vector<sql::Number> origin(3, sql::Number(0.0));
    auto hits = index->knn_search(origin, 10, 10, nullptr);
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().rid.to_sql(), "t:1");
    EXPECT_EQ(hits->front().distance, 0.0);
    (void)older->cancel();
  }
}

// A block holds a change queued to the drain of a definition in place of
// ix, which waits for it, and then writes s, whose iy a second block
// redefines in place; that block writes t next and waits for ix's drain.
TEST_P(CommitWindowOnStores, BlockHoldingABatchOfACurrentDrainDoesNotWaitForAnotherBuild) {
  run("REMOVE TABLE IF EXISTS t");
  fill();
  run("CREATE s:1 SET u = 1, w = 1; CREATE s:2 SET u = 2, w = 2");
  ASSERT_EQ(one("DEFINE INDEX iy ON s FIELDS u"), "NONE");
  Reruns reruns;
  auto definer = std::async(std::launch::async, [&] { return run("BEGIN; DEFINE INDEX ix ON t FIELDS v; SLEEP 500ms; COMMIT"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Its snapshot lacks ix: it queues to ix's build.
  auto first = std::async(std::launch::async, [&] {
    return one("BEGIN; UPDATE t:1 SET v = 99; SLEEP 700ms; UPDATE s:1 SET u = 5 RETURN VALUE u; COMMIT");
  });
  definer.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = std::async(std::launch::async, [&] {
    return one("BEGIN; DEFINE INDEX OVERWRITE iy ON s FIELDS w; SLEEP 300ms; UPDATE t:3 SET v = 97 RETURN VALUE v; COMMIT");
  });
  for (auto* f : {&first, &second}) {
    if (f->wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the blocks and the drain wait for each other";
      std::fflush(stdout);
      std::abort();
    }
  }
  for (const auto& out : definer.get()) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  EXPECT_EQ(first.get(), "[5]");
  EXPECT_EQ(second.get(), "[97]");
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 97", "v = 1"});
}

// A block holding a change queued to an open definition in place of ix,
// whose drain has not begun, waits for another open definition in place:
// nothing waits for it in turn, and run again it would queue to ix again.
TEST_P(CommitWindowOnStores, BlockHoldingABatchOfAnOpenDefinitionWaitsForAnotherOne) {
  run("REMOVE TABLE IF EXISTS t");
  fill();
  run("CREATE s:1 SET u = 1, w = 1; CREATE s:2 SET u = 2, w = 2");
  ASSERT_EQ(one("DEFINE INDEX iy ON s FIELDS u"), "NONE");
  auto definer = std::async(std::launch::async, [&] { return run("BEGIN; DEFINE INDEX ix ON t FIELDS v; SLEEP 1500ms; COMMIT"); });
  auto redefiner = std::async(std::launch::async, [&] {
    return run("BEGIN; DEFINE INDEX OVERWRITE iy ON s FIELDS w; SLEEP 1500ms; COMMIT");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(one("BEGIN; UPDATE t:1 SET v = 99; UPDATE s:1 SET u = 5 RETURN VALUE u; COMMIT"), "[5]");
  for (auto* f : {&definer, &redefiner})
    for (const auto& out : f->get()) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 1"});
}

// A definition in place that stops a background build still at work builds
// apart, in a transaction committed right after the DEFINE's. A writer whose
// snapshot lies between the two commits holds the new definition and the
// stopped build's entries; its step waits for the new ones, and once the
// drain is over its own update of the index is refused at its commit check
// and runs again, instead of failing over the index's stored state.
TEST_P(CommitWindowOnStores, WriterBetweenADefinitionAndItsEntriesBuiltApartRunsAgain) {
  const std::string search = "FIELDS txt SEARCH ANALYZER simple BM25";
  run("DEFINE ANALYZER simple TOKENIZERS blank");
  fill();
  run("UPDATE t SET txt = 'alpha bravo'");
  ScanHeldUntilStopped held;
  ASSERT_TRUE(background_held(held, "DEFINE INDEX ix ON t " + search + " CONCURRENTLY"));
  Reruns reruns;
  std::string defined, written;
  {
    CommitLatch entries(set_apart_commit_pause);
    std::thread definer([&] { defined = one("DEFINE INDEX OVERWRITE ix ON t " + search); });
    entries.wait_reached();
    std::thread writer([&] { written = one("UPDATE t:7 SET txt = 'charlie' RETURN NONE"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    entries.release();
    definer.join();
    writer.join();
  }
  EXPECT_EQ(defined, "NONE");
  EXPECT_EQ(written, "[]");
  EXPECT_GE(reruns.count(), 1);
  settled("ix");
  ASSERT_EQ(one("DEFINE INDEX twin ON t " + search), "NONE");
  EXPECT_EQ(ft_totals("t", "ix").doc_count, 300u);
  EXPECT_TRUE(ft_totals("t", "ix").total_length == ft_totals("t", "twin").total_length);
  EXPECT_EQ(one("SELECT VALUE id FROM t WITH INDEX ix WHERE txt @@ 'charlie'"), "[t:7]");
  EXPECT_EQ(one("SELECT count() FROM t WITH INDEX ix WHERE txt @@ 'alpha' GROUP ALL"), "[{ count: 299 }]");
}

// A definition in place that scans in its own transaction, older than a
// change queued to the background build it stops, replays that change from
// the range; a change a writer of that build hands it at its commit takes
// an appending id of its own instead of writing over the first one.
TEST_P(CommitWindowOnStores, ChangeHandedToAnInPlaceBuildKeepsAChangeLeftInTheRange) {
  HeldPause held_checks{set_commit_check_pause};
  const auto& holds = held_checks.h;
  ScanHeldUntilStopped held;
  auto background = redefined_in_background(held, "FIELDS v");
  ASSERT_TRUE(background);
  // Its first write leaves the index alone but writes the table: the
  // definition scans in this transaction's snapshot.
  std::vector<std::string> defined;
  std::thread definer([&] {
    defined = run("BEGIN; UPDATE t:0 SET w = 1 RETURN NONE; SLEEP 500ms; DEFINE INDEX OVERWRITE ix ON t FIELDS v; COMMIT");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Queued to the background build after that snapshot.
  ASSERT_EQ(one("UPDATE t:5 SET v = 99 RETURN NONE"), "[]");
  set_commit_check_pause(TwoHolds::pause(holds));
  std::string handed;
  std::thread writer = held_writer(holds, 0, "UPDATE t:6 SET v = 98 RETURN NONE", handed);
  // The definition's own commit passes.
  holds->let_go(1);
  definer.join();
  held.release();
  holds->let_go(0);
  writer.join();
  for (const auto& out : defined) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  EXPECT_EQ(handed, "[]");
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 98", "v = 5"});
}

// A writer whose step meets a background build still cleaning leaves its
// change to that build's scan. A definition in place that stops the build
// and has drained by the time the writer commits never saw the change
// either: the writer runs again instead of committing it past the index.
TEST_P(CommitWindowOnStores, WriterLeavingItsChangeToAStoppedStartingBuildRunsAgain) {
  HeldPause held_cleaning{set_build_cleaning_pause};
  const auto& cleaning = held_cleaning.h;
  fill();
  ASSERT_EQ(one("DEFINE INDEX ix ON t FIELDS v"), "NONE");
  set_build_cleaning_pause(TwoHolds::pause(cleaning));
  ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS v CONCURRENTLY"), "NONE");
  cleaning->arrived[0].wait();
  Reruns reruns;
  std::vector<std::string> written;
  std::thread writer([&] { written = run("BEGIN; UPDATE t:5 SET v = 99 RETURN NONE; SLEEP 1s; COMMIT"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string defined;
  std::thread definer([&] { defined = one("DEFINE INDEX OVERWRITE ix ON t FIELDS v"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cleaning->let_all_go();
  definer.join();
  auto* m = manager_of(ds_->index_builder());
  for (int i = 0; i < 500 && m->find("test", "test", "t", "ix"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  writer.join();
  EXPECT_EQ(defined, "NONE");
  for (const auto& out : written) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  EXPECT_GE(reruns.count(), 1);
  ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
  expect_ix_as_fresh_twin(true);
  expect_answers_as_table({"v = 99", "v = 5"});
}

// A block writes a record's unique entry itself, then a background
// redefinition starts and the block deletes the record, leaving that to
// the build. The cleaning's snapshot predates the block's commit, so the
// entry written first is not among what it deletes: the block runs again,
// committed while the build still cleans or once it scans.
TEST_P(CommitWindowOnStores, BlockWritingAnEntryThenLeavingTheRecordToABuildRunsAgain) {
  for (const bool commit_after_start : {false, true}) {
    SCOPED_TRACE(commit_after_start ? "committed once the build scans" : "committed while the build cleans");
    run("REMOVE TABLE IF EXISTS t");
    fill();
    ASSERT_EQ(one("DEFINE INDEX ix ON t FIELDS u UNIQUE"), "NONE");
    HeldPause held_cleaning{set_build_cleaning_pause};
    HeldPause held_checks{set_commit_check_pause};
    const auto& cleaning = held_cleaning.h;
    const auto& checks = held_checks.h;
    set_build_cleaning_pause(TwoHolds::pause(cleaning));
    if (commit_after_start) set_commit_check_pause(TwoHolds::pause(checks));
    Reruns reruns;
    std::vector<std::string> written;
    std::thread writer([&] {
      written = run("BEGIN; CREATE t:new SET v = 1, u = 1000 RETURN NONE; SLEEP 300ms; DELETE t:new; COMMIT");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(one("DEFINE INDEX OVERWRITE ix ON t FIELDS u UNIQUE CONCURRENTLY"), "NONE");
    cleaning->arrived[0].wait();
    cleaning->let_go(0);
    // Its snapshot is taken and its deletions are written.
    cleaning->arrived[1].wait();
    if (commit_after_start) {
      checks->arrived[0].wait();
      cleaning->let_go(1);
      auto* m = manager_of(ds_->index_builder());
      for (int i = 0; i < 2000; ++i) {
        auto task = m->find("test", "test", "t", "ix");
        if (!task || (!task->pending.load() && !task->starting.load())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      checks->let_all_go();
    }
    writer.join();
    cleaning->let_all_go();
    for (const auto& out : written) EXPECT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
    EXPECT_GE(reruns.count(), 1);
    ASSERT_EQ(await_status("ix", "t", {"'ready'", "'error'"}), "'ready'") << info("ix", "t");
    expect_ix_as_fresh_twin(true, "FIELDS u UNIQUE");
    expect_answers_as_table({"u = 1000", "u = 5"});
    run("REMOVE INDEX twin ON t");
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CommitWindowOnStores, ::testing::Values("rocksdb://", "veldrinkv://"),
                         [](const auto& info) { return std::string(info.param).substr(0, info.param[0] == 'r' ? 7 : 9); });

}  // namespace
}  // namespace qlr::engine::idx::build::test
