// The document pipeline on a write-heavy workload, in one run: CREATE of
// 100,000 records (QLR_DOC_BENCH_RECORDS to change) into a table with two
// plain indexes and one unique index, then UPDATE of every tenth record
// changing all three indexed fields, on VeldrinKV and on RocksDB, beside
// SQLite inserting and updating the same rows with the same indexes (with
// its default journal and with WAL). Every write is its own statement and
// its own transaction on every side, so the per-write cost of finding the
// table's definitions is in the figures.
// Stores live under /dev/shm when it exists, so the disk is out of the
// comparison.
//
// Counter `agree` is 1 when the system holds the same rows as SQLite after
// the step (record count and the number of rows carrying the updated
// unique value form).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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

int64_t records() { return qlr::bench::env_count("QLR_DOC_BENCH_RECORDS", 100000); }

// Row i: `a` repeats every 1000 rows, `b` is a scattered text, `u` unique.
struct Row {
  int64_t a;
  std::string b, u;
};
Row created(int64_t i) {
  return Row{i % 1000, "name-" + std::to_string((i * 7919) % records()), "u-" + std::to_string(i)};
}
Row updated(int64_t i) {
  return Row{(i + 1) % 1000, "renamed-" + std::to_string(i), "v-" + std::to_string(i)};
}
bool is_updated(int64_t i) { return i % 10 == 0; }

// Statements per engine call: each still runs in a transaction of its own.
constexpr int64_t kChunk = 1000;

struct Engine {
  std::string scheme;
  std::filesystem::path dir;
  std::unique_ptr<kvs::KvDatastore> ds;
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");

  explicit Engine(std::string s) : scheme(std::move(s)) {}
  ~Engine() { close(); }

  void close() {
    if (ds) (void)ds->shutdown();
    ds.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  void open() {
    close();
    dir = qlr::bench::scratch("doc", scheme);
    ds = std::make_unique<kvs::KvDatastore>(qlr::bench::open_engine(scheme + "://" + (dir / "db").string()));
    run("DEFINE TABLE t SCHEMALESS; DEFINE INDEX t_a ON t FIELDS a; DEFINE INDEX t_b ON t FIELDS b; "
        "DEFINE INDEX t_u ON t FIELDS u UNIQUE;");
  }

  sql::Value run(const std::string& text) {
    auto r = exe::execute(*ds, text, session, std::nullopt);
    if (!r) throw std::runtime_error(r.error().message());
    for (auto& x : *r)
      if (!x.result) throw std::runtime_error(x.result.error().message());
    return std::move(*r->back().result);
  }

  static std::string fields(const Row& r) {
    return "a = " + std::to_string(r.a) + ", b = '" + r.b + "', u = '" + r.u + "'";
  }
  void create_all() {
    const int64_t n = records();
    for (int64_t from = 0; from < n; from += kChunk) {
      std::string text;
      for (int64_t i = from; i < std::min(n, from + kChunk); ++i)
        text += "CREATE t:" + std::to_string(i) + " SET " + fields(created(i)) + " RETURN NONE;";
      run(text);
    }
  }
  void update_tenth() {
    const int64_t n = records();
    for (int64_t from = 0; from < n; from += kChunk * 10) {
      std::string text;
      for (int64_t i = from; i < std::min(n, from + kChunk * 10); ++i)
        if (is_updated(i)) text += "UPDATE t:" + std::to_string(i) + " SET " + fields(updated(i)) + " RETURN NONE;";
      run(text);
    }
  }
  int64_t count(const std::string& where) {
    auto v = run("SELECT count() FROM t" + where + " GROUP ALL;");
    const auto& rows = v.as_array();
    return rows.empty() ? 0 : rows[0].as_object().get("count")->as_number().as_int();
  }
};

// `wal`: WAL journal with synchronous=NORMAL, which like the engines here
// does not sync at every commit; otherwise SQLite's defaults (rollback
// journal, a sync per commit).
struct Sqlite {
  bool wal = false;
  std::filesystem::path dir;
  sqlite3* db = nullptr;

  ~Sqlite() { close(); }
  void close() {
    if (db != nullptr) sqlite3_close(db);
    db = nullptr;
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  void open() {
    close();
    dir = qlr::bench::scratch("doc", "sqlite");
    if (sqlite3_open((dir / "t.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    if (wal) {
      qlr::bench::sqlite_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      // The pragmas answer rather than fail when a mode cannot be had.
      if (pragma("journal_mode") != "wal" || pragma("synchronous") != "1")
        throw std::runtime_error("sqlite: WAL with synchronous=NORMAL not in force");
    }
    qlr::bench::sqlite_exec(db,
                            "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, u TEXT); "
                            "CREATE INDEX t_a ON t(a); CREATE INDEX t_b ON t(b); CREATE UNIQUE INDEX t_u ON t(u);");
  }
  std::string pragma(const std::string& name) {
    sqlite3_stmt* st = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      if (const unsigned char* text = sqlite3_column_text(st, 0)) v = reinterpret_cast<const char*>(text);
    sqlite3_finalize(st);
    return v;
  }
  // Autocommit: one transaction per statement, as on the engine side.
  void each(const char* sql, bool only_updated, Row (*make)(int64_t)) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    for (int64_t i = 0; i < records(); ++i) {
      if (only_updated && !is_updated(i)) continue;
      const Row r = make(i);
      sqlite3_bind_int64(st, 1, r.a);
      sqlite3_bind_text(st, 2, r.b.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, r.u.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 4, i);
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  void create_all() { each("INSERT INTO t (a, b, u, id) VALUES (?, ?, ?, ?)", false, created); }
  void update_tenth() { each("UPDATE t SET a = ?, b = ?, u = ? WHERE id = ?", true, updated); }
  int64_t count(const std::string& where) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM t" + where).c_str(), -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
};

Engine& veldrinkv() {
  static Engine e("veldrinkv");
  return e;
}
Engine& rocksdb_engine() {
  static Engine e("rocksdb");
  return e;
}
Sqlite& sqlite() {
  static Sqlite s;
  return s;
}
Sqlite& sqlite_wal() {
  static Sqlite s{true};
  return s;
}

// The same answers from the system and from SQLite, both after the same step.
template <class S>
double agree(S& s) {
  const std::string renamed = " WHERE u = 'v-" + std::to_string(records() / 2 / 10 * 10) + "'";
  return s.count("") == sqlite().count("") && s.count(renamed) == sqlite().count(renamed) ? 1 : 0;
}

template <class S>
void create_bench(benchmark::State& st, S& s) {
  for (auto _ : st) {
    st.PauseTiming();
    s.open();
    st.ResumeTiming();
    s.create_all();
  }
  st.counters["records"] = static_cast<double>(records());
  st.counters["us_per_record"] =
      benchmark::Counter(static_cast<double>(records()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Runs on the store the create case left.
template <class S>
void update_bench(benchmark::State& st, S& s) {
  for (auto _ : st) s.update_tenth();
  st.counters["records"] = static_cast<double>(records() / 10);
  st.counters["us_per_record"] = benchmark::Counter(static_cast<double>(records() / 10),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CreateSqlite(benchmark::State& st) { create_bench(st, sqlite()); }
void BM_CreateSqliteWal(benchmark::State& st) {
  create_bench(st, sqlite_wal());
  st.counters["agree"] = agree(sqlite_wal());
}
void BM_CreateVeldrinkv(benchmark::State& st) {
  create_bench(st, veldrinkv());
  st.counters["agree"] = agree(veldrinkv());
}
void BM_CreateRocksdb(benchmark::State& st) {
  create_bench(st, rocksdb_engine());
  st.counters["agree"] = agree(rocksdb_engine());
}
void BM_UpdateSqlite(benchmark::State& st) { update_bench(st, sqlite()); }
void BM_UpdateSqliteWal(benchmark::State& st) {
  update_bench(st, sqlite_wal());
  st.counters["agree"] = agree(sqlite_wal());
}
// The stores close here, before the engine's own statics go at exit.
void BM_UpdateVeldrinkv(benchmark::State& st) {
  update_bench(st, veldrinkv());
  st.counters["agree"] = agree(veldrinkv());
  veldrinkv().close();
}
void BM_UpdateRocksdb(benchmark::State& st) {
  update_bench(st, rocksdb_engine());
  st.counters["agree"] = agree(rocksdb_engine());
  rocksdb_engine().close();
}

// One pass each; the update cases follow their create case on its store,
// and SQLite runs first on each step so that `agree` compares like with like.
BENCHMARK(BM_CreateSqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CreateSqliteWal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CreateVeldrinkv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CreateRocksdb)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UpdateSqlite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UpdateSqliteWal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UpdateVeldrinkv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UpdateRocksdb)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// A filter that runs no update case leaves its stores open: they close here,
// before the engine's own statics go at exit.
int main(int argc, char** argv) {
  const int rc = qlr::bench::big_stack_main(argc, argv);
  veldrinkv().close();
  rocksdb_engine().close();
  return rc;
}
