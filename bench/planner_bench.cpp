// Index plans against table scans: a point lookup, a 1%-selective range and
// the first rows by the indexed field (ORDER BY ... LIMIT 10) over one table
// (1,000,000 records by default, QLR_PLANNER_BENCH_RECORDS to change), with
// the index and WITH NOINDEX, beside SQLite with the same index, in one run;
// and 2000 point lookups in one FOR loop beside 2000 statements that SQLite
// prepares and runs one by one, as its shell does. A text lookup is measured
// on its own tables (100,000 texts, QLR_PLANNER_BENCH_TEXTS to change): one
// whose index holds no regex, and one whose index holds five, which every
// lookup of a text reads and matches.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/big_stack_main.h"
#include "bench/bench_support.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;

int64_t records() { return qlr::bench::env_count("QLR_PLANNER_BENCH_RECORDS", 1000000); }

struct Store {
  std::filesystem::path dir;
  kvs::KvDatastore ds;
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");
  sqlite3* lite = nullptr;

  Store()
      : dir(std::filesystem::temp_directory_path() / ("qlr-planner-bench-" + std::to_string(::getpid()))),
        ds(open(dir)) {
    exe::install_seams();
    run("DEFINE INDEX t_v ON t FIELDS v;");
    const int64_t n = records();
    constexpr int64_t kChunk = 10000;
    for (int64_t from = 0; from < n; from += kChunk) {
      std::string text = "INSERT INTO t [";
      for (int64_t i = from; i < std::min(n, from + kChunk); ++i) {
        if (i != from) text += ",";
        text += "{id:" + std::to_string(i) + ",v:" + std::to_string(i) + ",w:'x'}";
      }
      text += "] RETURN NONE;";
      run(text);
    }
    if (sqlite3_open((dir / "lite.db").c_str(), &lite) != SQLITE_OK) throw std::runtime_error("sqlite open");
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, w TEXT); BEGIN;");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO t VALUES (?, ?, 'x')", -1, &ins, nullptr);
    for (int64_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_int64(ins, 2, i);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT; CREATE INDEX t_v ON t (v);");
  }
  ~Store() {
    sqlite3_close(lite);
    (void)ds.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static kvs::KvDatastore open(const std::filesystem::path& dir) {
    return qlr::bench::open_engine("veldrinkv://" + (dir / "db").string());
  }

  size_t run(const std::string& text) {
    auto r = exe::execute(ds, text, session, std::nullopt);
    if (!r) throw std::runtime_error(r.error().message());
    size_t rows = 0;
    for (auto& x : *r) {
      if (!x.result) throw std::runtime_error(x.result.error().message());
      if (x.result->is_array()) rows += x.result->as_array().size();
    }
    return rows;
  }

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(lite, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "sqlite";
      sqlite3_free(err);
      throw std::runtime_error(m);
    }
  }

  size_t lite_rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr);
    size_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    return rows;
  }
};

Store& store() {
  static Store s;
  return s;
}

// Texts in tables of their own, loaded only when a text lookup is measured:
// `s` with no regex, `r` with the same texts and five regexes.
struct TextStore {
  std::filesystem::path dir;
  kvs::KvDatastore ds;
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");

  TextStore()
      : dir(std::filesystem::temp_directory_path() / ("qlr-planner-bench-texts-" + std::to_string(::getpid()))),
        ds(Store::open(dir)) {
    exe::install_seams();
    run("DEFINE INDEX s_v ON s FIELDS v; DEFINE INDEX r_v ON r FIELDS v;");
    const int64_t n = qlr::bench::env_count("QLR_PLANNER_BENCH_TEXTS", 100000);
    constexpr int64_t kChunk = 10000;
    for (const char* tb : {"s", "r"}) {
      for (int64_t from = 0; from < n; from += kChunk) {
        std::string text = std::string("INSERT INTO ") + tb + " [";
        for (int64_t i = from; i < std::min(n, from + kChunk); ++i) {
          if (i != from) text += ",";
          text += "{id:" + std::to_string(i) + ",v:'k" + std::to_string(i) + "'}";
        }
        text += "] RETURN NONE;";
        run(text);
      }
    }
    run("INSERT INTO r [{v:/^x/},{v:/y$/},{v:/^k9+$/},{v:/zz/},{v:/^q[0-9]/}] RETURN NONE;");
  }
  ~TextStore() {
    (void)ds.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  size_t run(const std::string& text) {
    auto r = exe::execute(ds, text, session, std::nullopt);
    if (!r) throw std::runtime_error(r.error().message());
    size_t rows = 0;
    for (auto& x : *r) {
      if (!x.result) throw std::runtime_error(x.result.error().message());
      if (x.result->is_array()) rows += x.result->as_array().size();
    }
    return rows;
  }
};

TextStore& texts() {
  static TextStore s;
  return s;
}

std::string point() { return std::to_string(records() / 2 + 7); }
std::string range_from() { return std::to_string(records() / 3); }
std::string range_to() { return std::to_string(records() / 3 + records() / 100); }

void BM_PointIndex(benchmark::State& st) {
  const std::string q = "SELECT id FROM t WHERE v = " + point() + ";";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) benchmark::DoNotOptimize(store().run(q));
}
void BM_PointScan(benchmark::State& st) {
  const std::string q = "SELECT id FROM t WITH NOINDEX WHERE v = " + point() + ";";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) benchmark::DoNotOptimize(store().run(q));
}
void BM_PointSqlite(benchmark::State& st) {
  const std::string q = "SELECT id FROM t WHERE v = " + point();
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) benchmark::DoNotOptimize(store().lite_rows(q));
}
void BM_RangeIndex(benchmark::State& st) {
  const std::string q = "SELECT id FROM t WHERE v >= " + range_from() + " AND v < " + range_to() + ";";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) st.counters["rows"] = static_cast<double>(store().run(q));
}
void BM_RangeScan(benchmark::State& st) {
  const std::string q = "SELECT id FROM t WITH NOINDEX WHERE v >= " + range_from() + " AND v < " + range_to() + ";";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) st.counters["rows"] = static_cast<double>(store().run(q));
}
void BM_RangeSqlite(benchmark::State& st) {
  const std::string q = "SELECT id FROM t WHERE v >= " + range_from() + " AND v < " + range_to();
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) st.counters["rows"] = static_cast<double>(store().lite_rows(q));
}

std::string ordered_tail() { return " ORDER BY v LIMIT 10"; }
void BM_OrderedLimitIndex(benchmark::State& st) {
  const std::string q = "SELECT id, v FROM t" + ordered_tail() + ";";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) st.counters["rows"] = static_cast<double>(store().run(q));
}
void BM_OrderedLimitScan(benchmark::State& st) {
  const std::string q = "SELECT id, v FROM t WITH NOINDEX" + ordered_tail() + ";";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) st.counters["rows"] = static_cast<double>(store().run(q));
}
void BM_OrderedLimitSqlite(benchmark::State& st) {
  const std::string q = "SELECT id, v FROM t" + ordered_tail();
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) st.counters["rows"] = static_cast<double>(store().lite_rows(q));
}

void BM_TextPointIndex(benchmark::State& st) {
  const std::string q = "SELECT id FROM s WHERE v = 'k50007';";
  texts();  // the data is loaded once, outside the timing
  for (auto _ : st) benchmark::DoNotOptimize(texts().run(q));
}
void BM_TextPointIndexFiveRegexes(benchmark::State& st) {
  const std::string q = "SELECT id FROM r WHERE v = 'k50007';";
  texts();  // the data is loaded once, outside the timing
  for (auto _ : st) benchmark::DoNotOptimize(texts().run(q));
}

constexpr int64_t kLoopLookups = 2000;
// Spread over the table, so that the lookups do not read one page.
int64_t loop_key(int64_t i) { return (i * 7919) % records(); }
void BM_PointLoopIndex(benchmark::State& st) {
  std::string q = "FOR $k IN [";
  for (int64_t i = 0; i < kLoopLookups; ++i) q += (i ? "," : "") + std::to_string(loop_key(i));
  q += "] { SELECT id FROM t WHERE v = $k; };";
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) benchmark::DoNotOptimize(store().run(q));
}
void BM_PointLoopSqlite(benchmark::State& st) {
  store();  // the data is loaded once, outside the timing
  for (auto _ : st) {
    size_t rows = 0;
    for (int64_t i = 0; i < kLoopLookups; ++i)
      rows += store().lite_rows("SELECT id FROM t WHERE v = " + std::to_string(loop_key(i)));
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_PointIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PointSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RangeSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedLimitIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderedLimitScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrderedLimitSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextPointIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextPointIndexFiveRegexes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointLoopIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointLoopSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
