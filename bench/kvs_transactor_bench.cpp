// The transactor over each backend beside the raw RocksDB API, on one
// workload and in one run: point gets of present keys, put+commit of one
// new key with and without sync, and a read of a whole 100k-key range.
// Raw RocksDB runs optimistic transactions with a snapshot on the RocksDB
// datastore's own database, so the difference is the cost of our layer.
#include <benchmark/benchmark.h>
#include <rocksdb/options.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/transactor.h"
#include "engine/kvs/veldrinkv_datastore.h"

namespace {

using namespace qlr::engine::kvs;

constexpr size_t kKeys = 100000;
constexpr size_t kValueSize = 100;

std::string temp_dir() {
  std::string templ = std::filesystem::temp_directory_path().string() + "/kvsbench-XXXXXX";
  return ::mkdtemp(templ.data());
}

// The result is 18 bytes, the two-character prefix and 16 hex digits, without the terminating
// zero: 255 gives /b00000000000000ff. A change to the format must also change the 18.
Key make_key(uint64_t i) {
  char k[24];
  std::snprintf(k, sizeof k, "/b%016llx", static_cast<unsigned long long>(i));
  return Key(k, k + 18);
}

// Built once from a fixed seed, so both datastores are loaded with the same keys and the get
// benchmarks walk them in the same random order.
const std::vector<Key>& keys() {
  static const std::vector<Key> k = [] {
    std::vector<Key> out;
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kKeys; ++i) out.push_back(make_key(rng()));
    return out;
  }();
  return k;
}

// Keys the put+commit cases add, outside the scanned range: however many
// iterations each engine runs, the scans read the same 100k keys.
Key make_put_key(uint64_t i) {
  char k[24];
  std::snprintf(k, sizeof k, "/p%016llx", static_cast<unsigned long long>(i));
  return Key(k, k + 18);
}

Val value() { return Val(kValueSize, 'v'); }

// Keys from make_key start with /b, so they sort at or after the first bound and before the
// second; those from make_put_key start with /p and fall outside.
const KeyRange kAll{{'/', 'b'}, {'/', 'c'}};

// The slice only points at the key's bytes, so the key must outlive every use of it.
rocksdb::Slice slice(const Key& k) { return rocksdb::Slice(reinterpret_cast<const char*>(k.data()), k.size()); }

// One of our datastores, filled through the transactor.
struct Ours {
  std::string dir = temp_dir();
  // The constructor sets exactly one of these two pointers, and begin and the destructor choose
  // the backend by testing which one it is.
  std::unique_ptr<RocksdbDatastore> rocks;
  std::unique_ptr<VeldrinkvDatastore> log;
  explicit Ours(bool use_rocks) {
    if (use_rocks) {
      rocks = std::move(RocksdbDatastore::open(dir + "/db").value());
    } else {
      log = std::move(VeldrinkvDatastore::open(dir + "/db", false).value());
    }
    // The whole load is one write transaction without sync, so the store holds either all the keys
    // or, if the commit fails, the process aborts.
    auto tx = begin(true, false);
    for (const auto& k : keys()) (void)tx.set(k, value());
    if (!tx.commit()) std::abort();
  }
  KvTransactor begin(bool write, bool sync) {
    if (rocks) return KvTransactor(std::move(rocks->transaction(write, false, sync).value()));
    return KvTransactor(std::move(log->transaction(write, false, sync).value()));
  }
  ~Ours() {
    // The order matters: shut the datastore down, release it, and only then delete the directory
    // its files live in.
    if (rocks) rocks->shutdown();
    if (log) log->shutdown();
    rocks.reset();
    log.reset();
    std::filesystem::remove_all(dir);
  }
};

// Opened and filled on first use and kept until the process exits, so the get, put and scan
// benchmarks of this backend, raw ones included, share one database.
Ours& ours_rocks() {
  static Ours o(true);
  return o;
}
Ours& ours_log() {
  static Ours o(false);
  return o;
}

// Raw RocksDB works on the very database of the RocksDB datastore: same
// options, same data, so only our layer differs.
struct Raw {
  rocksdb::OptimisticTransactionDB* db;
};
// The pointer is borrowed: the datastore from ours_rocks goes on owning the database, so nothing
// here may delete it. The first call also opens and fills that datastore.
Raw raw() { return Raw{ours_rocks().rocks->database().get()}; }

void BM_Get_RawRocksdb(benchmark::State& state) {
  auto r = raw();
  std::unique_ptr<rocksdb::Transaction> t(r.db->BeginTransaction(rocksdb::WriteOptions()));
  rocksdb::ReadOptions ro;
  ro.snapshot = t->GetSnapshot();
  size_t i = 0;
  for (auto _ : state) {
    rocksdb::PinnableSlice v;
    (void)t->Get(ro, r.db->DefaultColumnFamily(), slice(keys()[i++ % kKeys]), &v);
    // A PinnableSlice may refer to memory that RocksDB holds, so the bytes are copied to make the
    // raw case produce an owned value too.
    Val copy(v.data(), v.data() + v.size());
    benchmark::DoNotOptimize(copy);
  }
}

void get_ours(benchmark::State& state, Ours& o) {
  // One read transaction serves the whole loop, as in the raw case, so the time per get doesn't
  // include opening one.
  auto tx = o.begin(false, false);
  size_t i = 0;
  for (auto _ : state) {
    auto v = tx.get(keys()[i++ % kKeys]);
    benchmark::DoNotOptimize(v);
  }
  (void)tx.cancel();
}
void BM_Get_TransactorRocksdb(benchmark::State& state) { get_ours(state, ours_rocks()); }
void BM_Get_TransactorVeldrinkv(benchmark::State& state) { get_ours(state, ours_log()); }

void BM_PutCommit_RawRocksdb(benchmark::State& state) {
  auto r = raw();
  rocksdb::WriteOptions w;
  w.sync = state.range(0) != 0;
  rocksdb::OptimisticTransactionOptions to;
  // Takes the snapshot when the transaction begins, so the commit checks its key for writes made
  // since that point.
  to.set_snapshot = true;
  // The seed is the same as in put_ours, and both write to one RocksDB database. Flipping the
  // lowest bit of each number below keeps the two sets of keys apart: a number ending in 6 becomes
  // one ending in 7.
  std::mt19937_64 rng(7);
  Val v = value();
  for (auto _ : state) {
    std::unique_ptr<rocksdb::Transaction> t(r.db->BeginTransaction(w, to));
    (void)t->Put(slice(make_put_key(rng() ^ 1)), slice(v));
    if (!t->Commit().ok()) state.SkipWithError("commit failed");
  }
}

void put_ours(benchmark::State& state, Ours& o) {
  std::mt19937_64 rng(7);
  const bool sync = state.range(0) != 0;
  // Beginning the transaction, building the key and value, the write and the commit are all inside
  // the timed part.
  for (auto _ : state) {
    auto tx = o.begin(true, sync);
    (void)tx.set(make_put_key(rng()), value());
    if (!tx.commit()) state.SkipWithError("commit failed");
  }
}
void BM_PutCommit_TransactorRocksdb(benchmark::State& state) { put_ours(state, ours_rocks()); }
void BM_PutCommit_TransactorVeldrinkv(benchmark::State& state) { put_ours(state, ours_log()); }

void BM_Scan100k_RawRocksdb(benchmark::State& state) {
  auto r = raw();
  for (auto _ : state) {
    std::unique_ptr<rocksdb::Transaction> t(r.db->BeginTransaction(rocksdb::WriteOptions()));
    rocksdb::ReadOptions ro;
    ro.snapshot = t->GetSnapshot();
    // ReadOptions stores pointers to these two slices, so they have to be named locals that live
    // as long as the iterator. The bytes they refer to belong to kAll, which lasts for the whole
    // run.
    rocksdb::Slice lo = slice(kAll.first), hi = slice(kAll.second);
    ro.iterate_lower_bound = &lo;
    ro.iterate_upper_bound = &hi;
    // Declared after the transaction and the bounds, and so destroyed before them, which an
    // iterator that reads through them needs.
    std::unique_ptr<rocksdb::Iterator> it(t->GetIterator(ro));
    std::vector<KeyVal> out;
    // No comparison with the end key is needed: the upper bound makes Valid() false once the
    // iterator reaches /c.
    for (it->Seek(lo); it->Valid(); it->Next()) {
      auto k = it->key(), v = it->value();
      out.emplace_back(Key(k.data(), k.data() + k.size()), Val(v.data(), v.data() + v.size()));
    }
    benchmark::DoNotOptimize(out);
  }
}

void scan_ours(benchmark::State& state, Ours& o) {
  for (auto _ : state) {
    auto tx = o.begin(false, false);
    auto all = tx.getr(kAll);
    // The put benchmarks write outside kAll, so they can't make up for missing keys here: a result
    // under 100,000 entries is reported as an error, not timed as a fast scan.
    if (!all || all->size() < kKeys) state.SkipWithError("short read");
    benchmark::DoNotOptimize(all);
    (void)tx.cancel();
  }
}
void BM_Scan100k_TransactorRocksdb(benchmark::State& state) { scan_ours(state, ours_rocks()); }
void BM_Scan100k_TransactorVeldrinkv(benchmark::State& state) { scan_ours(state, ours_log()); }

BENCHMARK(BM_Get_RawRocksdb);
BENCHMARK(BM_Get_TransactorRocksdb);
BENCHMARK(BM_Get_TransactorVeldrinkv);
// The argument is what state.range(0) reads, 0 for a commit without sync and 1 for one with it;
// ArgName makes it show as sync:0 and sync:1 in the results.
BENCHMARK(BM_PutCommit_RawRocksdb)->Arg(0)->Arg(1)->ArgName("sync");
BENCHMARK(BM_PutCommit_TransactorRocksdb)->Arg(0)->Arg(1)->ArgName("sync");
BENCHMARK(BM_PutCommit_TransactorVeldrinkv)->Arg(0)->Arg(1)->ArgName("sync");
BENCHMARK(BM_Scan100k_RawRocksdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan100k_TransactorRocksdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan100k_TransactorVeldrinkv)->Unit(benchmark::kMillisecond);

}  // namespace
