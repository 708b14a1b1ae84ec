// The executor on a scan-heavy workload, in one run: a filtered
// `ORDER BY … LIMIT 10` and a filtered `count() … GROUP ALL` over 100,000
// records of 10 fields (QLR_EXECUTOR_BENCH_RECORDS to change), on VeldrinKV
// and on RocksDB, beside SQLite running the same queries over the same rows.
// Every store lives under /dev/shm when it exists, so the disk is out of the
// comparison. No index is defined anywhere: each system scans.
//
// Counter `agree` is 1 when the system's answer equals SQLite's. On RocksDB,
// the sorted runs a scan merges as the timing starts (`memtables`, `l0`
// files, `levels` holding files) and `settling`, 1 while the store still
// flushes or compacts, so that a figure from a store not yet settled shows.
#include <benchmark/benchmark.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/big_stack_main.h"
#include "bench/bench_support.h"
#include "engine/dbs/session.h"
#include "engine/doc/scan_filter.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/rocksdb_transaction.h"
#include "kv/transaction.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;

// Read from the environment at every call, both while loading and in the SQLite loop condition, so
// the variable must keep one value for the whole run or the stores would hold different rows.
int64_t records() { return qlr::bench::env_count("QLR_EXECUTOR_BENCH_RECORDS", 100000); }

// The ten fields of row i; b is distinct per row so that the top 10 is one.
struct Row {
  int64_t a, e, g, i;
  std::string c, d, f, h, j;
  double b;
};
// Every field is computed from i alone, so each system can load the same rows without sharing a
// table. Row 13, for example, has a = 102947 % 100000 = 2947, b = 361474 / 8 = 45184.25 and c =
// "k3".
Row row(int64_t i) {
  Row r;
  r.a = (i * 7919) % 100000;
  // 1000003 is prime, so b stays distinct for every i below it. Dividing by 8 leaves at most three
  // decimals, which the six digits of std::to_string print in full, so the engines parse the same
  // value that SQLite gets bound as a double.
  r.b = static_cast<double>((i * 104729) % 1000003) / 8.0;
  r.c = "k" + std::to_string(i % 10);
  r.d = "name-" + std::to_string(i);
  r.e = i % 1000;
  r.f = "some filler text for record " + std::to_string(i % 97);
  r.g = i * 3;
  r.h = (i % 2) ? "odd" : "even";
  r.i = i % 7;
  r.j = "tag" + std::to_string(i % 13);
  return r;
}

// The same two questions for every system.
constexpr const char* kTopEngine = "SELECT id, a, b FROM t WHERE a < 50000 AND c = 'k3' ORDER BY b DESC LIMIT 10;";
// At the default 100,000 records, a takes each value from 0 to 99999 once, and the 'k3' rows are
// those whose a ends in 7, so both count queries should give 5000.
constexpr const char* kCountEngine = "SELECT count() FROM t WHERE a < 50000 AND c = 'k3' GROUP ALL;";
constexpr const char* kTopSqlite = "SELECT id, a, b FROM t WHERE a < 50000 AND c = 'k3' ORDER BY b DESC LIMIT 10";
constexpr const char* kCountSqlite = "SELECT count(*) FROM t WHERE a < 50000 AND c = 'k3'";

struct Engine {
  // Must stay declared before ds: members are initialised in declaration order, and the URL that
  // opens ds is built from dir.
  std::filesystem::path dir;
  kvs::KvDatastore ds;
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");

  // Loads the whole table in INSERT statements of up to 2,000 rows each. The scheme serves both as
  // the scratch directory's label and as the URL prefix that selects the store.
  explicit Engine(const std::string& scheme) : dir(qlr::bench::scratch("executor", scheme)), ds(open(scheme + "://" + (dir / "db").string())) {
    const int64_t n = records();
    constexpr int64_t kChunk = 2000;
    for (int64_t from = 0; from < n; from += kChunk) {
      std::string text = "INSERT INTO t [";
      for (int64_t i = from; i < std::min(n, from + kChunk); ++i) {
        const Row r = row(i);
        if (i != from) text += ",";
        // The generated strings contain no quote characters, so they go between single quotes
        // without escaping. A new field text with a quote in it would break the statement.
        text += "{id:" + std::to_string(i) + ",a:" + std::to_string(r.a) + ",b:" + std::to_string(r.b) + ",c:'" +
                r.c + "',d:'" + r.d + "',e:" + std::to_string(r.e) + ",f:'" + r.f + "',g:" + std::to_string(r.g) +
                ",h:'" + r.h + "',i:" + std::to_string(r.i) + ",j:'" + r.j + "'}";
      }
      text += "] RETURN NONE;";
      run(text);
    }
  }
  // The store is shut down before its directory is removed. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Engine() {
    (void)ds.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static kvs::KvDatastore open(const std::string& url) { return qlr::bench::open_engine(url); }

  // Errors are checked at two levels, the call as a whole and then each statement's own result,
  // and either one throws. On success only the last statement's value is returned, so text must
  // hold at least one statement.
  sql::Value run(const std::string& text) {
    auto r = exe::execute(ds, text, session, std::nullopt);
    if (!r) throw std::runtime_error(r.error().message());
    for (auto& x : *r)
      if (!x.result) throw std::runtime_error(x.result.error().message());
    return std::move(*r->back().result);
  }

  // Answers with the a values in result order, the same form Sqlite::top() gives, so that the two
  // vectors compare directly. Up to 100,000 records a is distinct per row and so identifies it.
  std::vector<int64_t> top() {
    std::vector<int64_t> out;
    const sql::Value rows = run(kTopEngine);
    for (const auto& r : rows.as_array()) out.push_back(r.as_object().get("a")->as_number().as_int());
    return out;
  }
  int64_t count() {
    auto v = run(kCountEngine);
    const auto& rows = v.as_array();
    // An empty result array is read as a count of zero instead of indexing a row that is not
    // there.
    return rows.empty() ? 0 : rows[0].as_object().get("count")->as_number().as_int();
  }
};

struct Sqlite {
  std::filesystem::path dir = qlr::bench::scratch("executor", "sqlite");
  sqlite3* db = nullptr;

  // All rows go in through one prepared statement inside one transaction, opened by the BEGIN that
  // ends the schema text and closed by COMMIT. Without it SQLite would commit after every row.
  Sqlite() {
    if (sqlite3_open((dir / "t.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b REAL, c TEXT, d TEXT, e INTEGER, f TEXT, g INTEGER, "
         "h TEXT, i INTEGER, j TEXT); BEGIN;");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    for (int64_t i = 0; i < records(); ++i) {
      const Row r = row(i);
      // Bind positions start at 1 and the first is the id, so the fields of Row begin at 2.
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_int64(ins, 2, r.a);
      sqlite3_bind_double(ins, 3, r.b);
      // SQLITE_TRANSIENT makes SQLite copy the text at once. The strings belong to r, which is
      // gone by the next iteration.
      sqlite3_bind_text(ins, 4, r.c.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, r.d.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 6, r.e);
      sqlite3_bind_text(ins, 7, r.f.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 8, r.g);
      sqlite3_bind_text(ins, 9, r.h.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 10, r.i);
      sqlite3_bind_text(ins, 11, r.j.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      // A stepped statement has to be reset before it accepts new bindings.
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
  // Result columns count from 0, unlike bind positions, so column 1 is a, the second name in the
  // SELECT.
  std::vector<int64_t> top() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kTopSqlite, -1, &st, nullptr);
    std::vector<int64_t> out;
    while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 1));
    sqlite3_finalize(st);
    return out;
  }
  int64_t count() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, kCountSqlite, -1, &st, nullptr);
    // -1 stands for a query that gave no row. No real count can equal it, so a failure shows as a
    // disagreement.
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
};

// The RocksDB store's sorted runs and whether it is still settling.
struct Shape {
  uint64_t memtables = 0, l0 = 0, levels = 0;
  bool settling = false;
};
// Leaves everything at zero for a store that is not RocksDB. A RocksDB store reports at least one
// memtable, so the two cases can be told apart.
Shape shape_of(Engine& e) {
  Shape out;
  const kvs::RocksdbDatastore* store = e.ds.backend()->rocksdb();
  if (store == nullptr) return out;
  rocksdb::DB& db = *store->database();
  auto property = [&](const std::string& name) {
    uint64_t v = 0;
    // A property the database cannot supply counts as 0.
    return db.GetIntProperty(name, &v) ? v : 0;
  };
  // The property covers only the immutable memtables; the 1 adds the active one.
  out.memtables = 1 + property("rocksdb.num-immutable-mem-table");
  out.l0 = property("rocksdb.num-files-at-level0");
  // Level 0 files may overlap, so each is a sorted run of its own, whereas a deeper level forms
  // one run however many files it has. With 3 files at level 1 and 40 at level 2, levels is 2.
  for (int level = 1; level < db.NumberLevels(); ++level)
    out.levels += property("rocksdb.num-files-at-level" + std::to_string(level)) > 0 ? 1 : 0;
  out.settling = property("rocksdb.mem-table-flush-pending") + property("rocksdb.compaction-pending") +
                     property("rocksdb.num-running-flushes") + property("rocksdb.num-running-compactions") >
                 0;
  return out;
}
// Has to be called before the timing loop, as the counters are meant to describe the store the
// first scan meets.
void note_shape(benchmark::State& st, Engine& e) {
  const Shape shape = shape_of(e);
  st.counters["memtables"] = static_cast<double>(shape.memtables);
  st.counters["l0"] = static_cast<double>(shape.l0);
  st.counters["levels"] = static_cast<double>(shape.levels);
  st.counters["settling"] = shape.settling ? 1 : 0;
}

// Loaded once, on first use, outside the timing.
Sqlite& sqlite() {
  static Sqlite s;
  return s;
}
Engine& veldrinkv() {
  static Engine e("veldrinkv");
  return e;
}
Engine& rocksdb() {
  static Engine e("rocksdb");
  return e;
}

// The argument s is a store its caller has already loaded, so only the queries are timed. The last
// answer is kept for the check after the loop.
template <class S>
void top_bench(benchmark::State& st, S& s) {
  std::vector<int64_t> got;
  for (auto _ : st) got = s.top();
  // The comparison includes the order, which the distinct b values fix. The size test rejects
  // short answers even when they match: with 100 records only ten rows have c = 'k3' and row 23
  // has a = 82137, so fewer than ten pass the filter and agree is 0.
  st.counters["agree"] = got == sqlite().top() && got.size() == 10 ? 1 : 0;
}
template <class S>
void count_bench(benchmark::State& st, S& s) {
  int64_t got = 0;
  for (auto _ : st) got = s.count();
  st.counters["agree"] = got == sqlite().count() ? 1 : 0;
  st.counters["count"] = static_cast<double>(got);
}

void BM_TopVeldrinkv(benchmark::State& st) { top_bench(st, veldrinkv()); }
void BM_TopRocksdb(benchmark::State& st) {
  note_shape(st, rocksdb());
  top_bench(st, rocksdb());
}
void BM_TopSqlite(benchmark::State& st) { top_bench(st, sqlite()); }
void BM_CountVeldrinkv(benchmark::State& st) { count_bench(st, veldrinkv()); }
void BM_CountRocksdb(benchmark::State& st) {
  note_shape(st, rocksdb());
  count_bench(st, rocksdb());
}
void BM_CountSqlite(benchmark::State& st) { count_bench(st, sqlite()); }

// Real time is used throughout so that work a system does on other threads counts in its figure.
BENCHMARK(BM_TopVeldrinkv)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_TopRocksdb)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_TopSqlite)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CountVeldrinkv)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CountRocksdb)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CountSqlite)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
