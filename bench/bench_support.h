// What the engine benchmarks share: a scratch folder per case (in memory
// when /dev/shm exists), an engine datastore opened with the executor's
// seams, and SQLite statements run for the peers.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/rocksdb_transaction.h"
#include "engine/kvs/veldrinkv_transaction.h"
#include "kv/index.h"
#include "kv/transaction.h"

namespace qlr::bench {

// The positive number in environment variable `name`, else `fallback`: the
// benchmarks take their sizes from it for quick runs.
inline long long env_count(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  const long long n = v != nullptr ? std::atoll(v) : 0;
  return n > 0 ? n : fallback;
}

// A fresh empty folder "qlr-<bench>-bench-<pid>-<what>-<n>".
inline std::filesystem::path scratch(const std::string& bench, const std::string& what) {
  std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                   : std::filesystem::temp_directory_path();
  static int serial = 0;
  auto dir = base / ("qlr-" + bench + "-bench-" + std::to_string(::getpid()) + "-" + what + "-" +
                     std::to_string(serial++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The key-value read path's reference forms, for old-against-new runs of
// one binary: QLR_BENCH_FLAT_PAGES=0 for RocksDB lists of pairs,
// QLR_BENCH_UNCOUNTED_READS=0 for RocksDB reads at the thread's own perf
// level, QLR_BENCH_KEPT_BOUNDS=0 for RocksDB range reads without kept
// bounds; QLR_BENCH_LENT_PAGE_FILLS=0 for VeldrinKV
// pages lent pair by pair.
inline void apply_read_switches() {
  if (const char* v = std::getenv("QLR_BENCH_LENT_PAGE_FILLS")) {
    engine::kvs::set_lent_page_fills(std::string(v) != "0");
  }
  if (const char* v = std::getenv("QLR_BENCH_FLAT_PAGES")) engine::kvs::set_flat_range_pages(std::string(v) != "0");
  if (const char* v = std::getenv("QLR_BENCH_UNCOUNTED_READS")) {
    engine::kvs::set_uncounted_reads(std::string(v) != "0");
  }
  if (const char* v = std::getenv("QLR_BENCH_KEPT_BOUNDS")) engine::kvs::set_iterator_kept_bounds(std::string(v) != "0");
}

// The write path's reference forms: QLR_BENCH_RECENT_DEFINITIONS=0 for
// every definition lookup going to the datastore cache.
inline void apply_write_switches() {
  if (const char* v = std::getenv("QLR_BENCH_RECENT_DEFINITIONS")) {
    engine::kvs::set_recent_definition_hits(std::string(v) != "0");
  }
}

// The datastore at `url` (veldrinkv://..., rocksdb://...), ready for queries.
inline engine::kvs::KvDatastore open_engine(const std::string& url) {
  apply_read_switches();
  apply_write_switches();
  engine::exe::install_seams();
  auto ds = engine::kvs::KvDatastore::open(url);
  if (!ds) throw std::runtime_error(ds.error().message());
  return std::move(*ds);
}

inline void sqlite_exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "sqlite";
    sqlite3_free(err);
    throw std::runtime_error(m);
  }
}

}  // namespace qlr::bench
