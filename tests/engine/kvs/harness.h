// Opens a real datastore of either backend in a scratch directory and
// begins transactions on it through the transactor.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/transactor.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "support/temp_dir.h"

namespace qlr::engine::kvs::test {

// Byte keys with embedded NULs: "a\0b"_k.
inline Key operator""_k(const char* s, size_t n) { return Key(s, s + n); }

// The choice picks the class that open() creates; VeldrinkvVersioned differs from Veldrinkv only
// in the true passed as the second argument of VeldrinkvDatastore::open.
enum class Store { Rocksdb, Veldrinkv, VeldrinkvVersioned };

inline std::string store_name(Store s) {
  switch (s) {
    case Store::Rocksdb: return "Rocksdb";
    case Store::Veldrinkv: return "Veldrinkv";
    case Store::VeldrinkvVersioned: return "VeldrinkvVersioned";
  }
  // Reached only by a value that is none of the enumerators; it gives such a call a defined
  // result.
  return "?";
}

class Harness {
 public:
  explicit Harness(Store store, RocksdbOptions rocksdb_options = {})
      : store_(store), rocksdb_options_(rocksdb_options) {
    open();
  }
  ~Harness() { close(); }

  // The path is the same on every call, so reopen() finds what was committed earlier. A failed
  // open throws before either pointer is assigned.
  void open() {
    std::string path = (dir_ / "db").string();
    if (store_ == Store::Rocksdb) {
      auto ds = RocksdbDatastore::open(path, rocksdb_options_);
      if (!ds) throw std::runtime_error(ds.error().message());
      rocks_ = std::move(*ds);
    } else {
      auto ds = VeldrinkvDatastore::open(path, store_ == Store::VeldrinkvVersioned);
      if (!ds) throw std::runtime_error(ds.error().message());
      log_ = std::move(*ds);
    }
  }

  // Null pointers are skipped, so this may run again after a reopen() whose open() threw, when the
  // destructor follows with both pointers empty. Each store is shut down before its object is
  // destroyed.
  void close() {
    if (rocks_) rocks_->shutdown();
    if (log_) log_->shutdown();
    rocks_.reset();
    log_.reset();
  }

  void reopen() {
    close();
    open();
  }

  // `shortcuts` reach the RocksDB transaction; VeldrinKV's take none.
  KvTransactor begin(bool write, dbs::Shortcuts shortcuts = {}) {
    // After open() exactly one pointer is set, so a null rocks_ means the store is log_. Calling
    // this between close() and open() would dereference null.
    if (rocks_) {
      auto t = rocks_->transaction(write, false, std::nullopt, shortcuts);
      if (!t) throw std::runtime_error(t.error().message());
      return KvTransactor(std::move(*t));
    }
    auto t = log_->transaction(write, false);
    if (!t) throw std::runtime_error(t.error().message());
    return KvTransactor(std::move(*t));
  }

  Store store() const { return store_; }
  RocksdbDatastore* rocks() { return rocks_.get(); }
  VeldrinkvDatastore* log() { return log_.get(); }
  const qlr::test::TempDir& dir() const { return dir_; }

 private:
  Store store_;
  RocksdbOptions rocksdb_options_;
  // Declared ahead of the stores, so members destroyed in reverse order release the directory
  // last.
  qlr::test::TempDir dir_;
  std::unique_ptr<RocksdbDatastore> rocks_;
  std::unique_ptr<VeldrinkvDatastore> log_;
};

}  // namespace qlr::engine::kvs::test
