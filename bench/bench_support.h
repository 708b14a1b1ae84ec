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

// The datastore at `url` (veldrinkv://..., rocksdb://...), ready for queries.
inline engine::kvs::KvDatastore open_engine(const std::string& url) {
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
