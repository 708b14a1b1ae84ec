// Index builds on 1,000,000 rows of one integer field
// (QLR_INDEX_BUILD_BENCH_ROWS to change), in one run:
// - the time of DEFINE INDEX … FIELDS v on VeldrinKV, in memory (a store
//   under /dev/shm) and on disk, beside SQLite's CREATE INDEX on the same
//   rows (in memory, and on a WAL file with synchronous=NORMAL);
// - the writers' throughput (two threads upserting random rows, one
//   statement per transaction, for QLR_INDEX_BUILD_BENCH_WINDOW_MS) while a
//   DEFINE INDEX … CONCURRENTLY runs, against the same writers without one.
// The store on disk and SQLite's file live in the temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/big_stack_main.h"
#include "bench/bench_support.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/value.h"
#include "platform/thread.h"

namespace {

using namespace qlr::engine;

int64_t rows() { return qlr::bench::env_count("QLR_INDEX_BUILD_BENCH_ROWS", 1000000); }
int64_t window_ms() { return qlr::bench::env_count("QLR_INDEX_BUILD_BENCH_WINDOW_MS", 3000); }
int64_t value_of(int64_t i) { return (i * 7919) % 1000; }

std::filesystem::path scratch(const std::string& what, bool shm = false) {
  auto dir = (shm && std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path()) /
             ("qlr-index-build-bench-" + std::to_string(::getpid()) + "-" + what);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct Engine {
  std::filesystem::path dir;
  kvs::KvDatastore ds;
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");

  Engine(const std::string& what, bool shm)
      : dir(scratch(what, shm)), ds(qlr::bench::open_engine("veldrinkv://" + (dir / "db").string())) {
    const int64_t n = rows();
    constexpr int64_t kChunk = 5000;
    for (int64_t from = 0; from < n; from += kChunk) {
      std::string text = "INSERT INTO t [";
      for (int64_t i = from; i < std::min(n, from + kChunk); ++i) {
        if (i != from) text += ",";
        text += "{id:" + std::to_string(i) + ",v:" + std::to_string(value_of(i)) + "}";
      }
      text += "] RETURN NONE;";
      run(text);
    }
  }
  ~Engine() {
    (void)ds.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  sql::Value run(const std::string& text) {
    auto r = exe::execute(ds, text, session, std::nullopt);
    if (!r) throw std::runtime_error(r.error().message());
    for (auto& x : *r)
      if (!x.result) throw std::runtime_error(x.result.error().message());
    return std::move(*r->back().result);
  }
  // A statement that may lose a write conflict to another writer.
  bool try_run(const std::string& text) {
    auto r = exe::execute(ds, text, session, std::nullopt);
    return r && !r->empty() && r->back().result;
  }
};

struct Sqlite {
  std::filesystem::path dir = scratch("sqlite");
  sqlite3* db = nullptr;

  explicit Sqlite(bool memory) {
    const std::string path = memory ? ":memory:" : (dir / "t.db").string();
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    if (!memory) exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER); BEGIN;");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?)", -1, &ins, nullptr);
    for (int64_t i = 0; i < rows(); ++i) {
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_int64(ins, 2, value_of(i));
      if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT;");
  }
  ~Sqlite() {
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void exec(const char* sql) { qlr::bench::sqlite_exec(db, sql); }
};

// Loaded once, on first use, outside the timing.
Engine& memory() {
  static Engine e("memory", true);
  return e;
}
Engine& veldrinkv() {
  static Engine e("veldrinkv", false);
  return e;
}

void build_bench(benchmark::State& st, Engine& e) {
  for (auto _ : st) {
    e.run("DEFINE INDEX ix ON t FIELDS v");
    st.PauseTiming();
    e.run("REMOVE INDEX ix ON t");
    st.ResumeTiming();
  }
  st.counters["rows"] = static_cast<double>(rows());
  st.counters["us_per_row"] =
      benchmark::Counter(static_cast<double>(rows()), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void sqlite_bench(benchmark::State& st, bool in_memory) {
  Sqlite s(in_memory);
  for (auto _ : st) {
    s.exec("CREATE INDEX ix ON t (v)");
    st.PauseTiming();
    s.exec("DROP INDEX ix");
    st.ResumeTiming();
  }
  st.counters["rows"] = static_cast<double>(rows());
}

// Writes committed by two writer threads in the window.
int64_t writes_in_window(Engine& e) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};
  // Big-stack threads, as the tool's own: an ordinary thread would start
  // helper threads for every statement.
  std::vector<qlr::platform::Thread> writers;
  for (int w = 0; w < 2; ++w) {
    auto t = qlr::platform::Thread::start("bench-writer", qlr::platform::kBigStackBytes, [&, w] {
      std::mt19937_64 rng(17 + w);
      while (!stop.load()) {
        const int64_t id = static_cast<int64_t>(rng() % static_cast<uint64_t>(rows()));
        if (e.try_run("UPSERT t:" + std::to_string(id) + " SET v = " + std::to_string(rng() % 1000) + " RETURN NONE"))
          done.fetch_add(1);
      }
    });
    if (!t) throw std::runtime_error(t.error().message);
    writers.push_back(std::move(*t));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(window_ms()));
  stop.store(true);
  for (auto& t : writers) (void)t.join();
  return done.load();
}

void writers_bench(benchmark::State& st, Engine& e) {
  double idle = 0;
  double building = 0;
  for (auto _ : st) {
    idle = static_cast<double>(writes_in_window(e));
    e.run("DEFINE INDEX cx ON t FIELDS v CONCURRENTLY");
    building = static_cast<double>(writes_in_window(e));
    const std::string status = e.run("INFO FOR INDEX cx ON t").to_sql();
    st.counters["still_building"] = status.find("'ready'") == std::string::npos ? 1 : 0;
    // The removal may lose a conflict with the build's own writes.
    for (int i = 0; i < 20 && !e.try_run("REMOVE INDEX cx ON t"); ++i) {
    }
  }
  const double seconds = static_cast<double>(window_ms()) / 1000.0;
  st.counters["writes_per_s_idle"] = idle / seconds;
  st.counters["writes_per_s_building"] = building / seconds;
  st.counters["building_over_idle"] = idle > 0 ? building / idle : 0;
}

void BM_DefineIndexMemory(benchmark::State& st) { build_bench(st, memory()); }
void BM_DefineIndexVeldrinkv(benchmark::State& st) { build_bench(st, veldrinkv()); }
void BM_CreateIndexSqliteMemory(benchmark::State& st) { sqlite_bench(st, true); }
void BM_CreateIndexSqliteWal(benchmark::State& st) { sqlite_bench(st, false); }
void BM_WritersDuringConcurrentBuildMemory(benchmark::State& st) { writers_bench(st, memory()); }

BENCHMARK(BM_DefineIndexMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_CreateIndexSqliteMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_DefineIndexVeldrinkv)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_CreateIndexSqliteWal)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(BM_WritersDuringConcurrentBuildMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
