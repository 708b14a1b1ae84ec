// VeldrinKV beside RocksDB on one workload, in one run: random 100-byte
// puts in batches of 100 (with and without sync), random point gets of
// present keys, and a full scan; and VeldrinKV's bounded scans of 10,000
// keys from random starts, its queue fills on and off in turn.
#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kv/store.h"
#include "kv/transaction.h"

namespace {

constexpr int kBatch = 100;
constexpr int kValueSize = 100;

// mkdtemp overwrites the six X characters in place, which is why the template is a writable local
// string. The returned pointer points into that local and is copied into the result before it goes
// away.
std::string temp_dir() {
  std::string templ = std::filesystem::temp_directory_path().string() + "/kvbench-XXXXXX";
  return ::mkdtemp(templ.data());
}

// The fixed seed gives both engines identical data. Keys and values are drawn from one generator
// in turn, so a workload of 20,000 entries equals the first 20,000 of a larger one.
struct Workload {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  explicit Workload(size_t n) {
    std::mt19937_64 rng(42);
    keys.reserve(n);
    values.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // Room for 16 hex digits and the terminating zero, which the length 16 below leaves out of
      // the key. Zero padding keeps the byte order equal to the numeric order: 255 becomes
      // 00000000000000ff.
      char k[17];
      std::snprintf(k, sizeof k, "%016llx", static_cast<unsigned long long>(rng()));
      keys.emplace_back(k, 16);
      std::string v(kValueSize, '\0');
      for (auto& c : v) c = static_cast<char>('a' + rng() % 26);
      values.push_back(std::move(v));
    }
  }
};

// One workload per size, kept until the process exits. The map holds pointers, so a reference
// handed out earlier stays valid when another size is added.
const Workload& workload(size_t n) {
  static std::map<size_t, std::unique_ptr<Workload>> cache;
  auto& w = cache[n];
  if (!w) w = std::make_unique<Workload>(n);
  return *w;
}

// Resident memory of the process, from /proc/self/status.
double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      // The number after the label is in kB, so 2048 gives 2 MiB. If the file can't be opened or
      // has no such label, the loop ends and the result is 0.
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
  return 0;
}

// ---- the two engines behind one small interface ----

struct Engine {
  virtual ~Engine() = default;
  virtual void put_batch(const Workload& w, size_t from, size_t to, bool sync) = 0;
  virtual bool get(const std::string& key, std::string* out) = 0;
  virtual size_t scan_all() = 0;
};

// The store sits in an optional so that the destructor can close it before the directory under it
// is deleted.
struct Veldrin : Engine {
  std::string dir = temp_dir();
  std::optional<qlr::kv::Store> store;
  Veldrin() {
    qlr::kv::Options o;
    o.dir = dir;
    o.keep_versions = false;
    store.emplace(std::move(qlr::kv::Store::open(o).value()));
  }
  ~Veldrin() override {
    store.reset();
    std::filesystem::remove_all(dir);
  }
  // The whole batch shares one transaction, so with sync on the flush is requested once per commit
  // and not once per put. Rocks does the same with a single WriteBatch.
  void put_batch(const Workload& w, size_t from, size_t to, bool sync) override {
    auto txn = store->begin(qlr::kv::TransactionMode::ReadWrite).value();
    txn.set_sync_on_commit(sync);
    for (size_t i = from; i < to; ++i) (void)txn.set(w.keys[i], w.values[i]);
    if (!txn.commit()) std::abort();
  }
  // Opens a read-only transaction for each call, so the measured time of a get includes starting
  // and ending one. An absent key returns false and leaves out untouched.
  bool get(const std::string& key, std::string* out) override {
    auto txn = store->begin(qlr::kv::TransactionMode::ReadOnly).value();
    auto v = txn.get(key).value();
    if (!v) return false;
    *out = std::move(*v);
    return true;
  }
  size_t scan_all() override {
    auto txn = store->begin(qlr::kv::TransactionMode::ReadOnly).value();
    // Keys are 16 hex digits, so the empty string sorts below them and 17 bytes of 0xff sort above
    // them: the bounds take in the whole workload.
    auto it = txn.scan("", std::string(17, '\xff')).value();
    size_t n = 0;
    while (auto item = it.next()) n += item->key.size() + item->value.value().size();
    return n;
  }
};

struct Rocks : Engine {
  std::string dir = temp_dir();
  std::unique_ptr<rocksdb::DB> db;
  Rocks() {
    rocksdb::Options o;
    o.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    if (!rocksdb::DB::Open(o, dir, &raw).ok()) std::abort();
    // Open hands back a raw pointer that the caller owns. From here the unique_ptr holds it, and
    // the destructor resets it first so the database is closed before its files are removed.
    db.reset(raw);
  }
  ~Rocks() override {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  void put_batch(const Workload& w, size_t from, size_t to, bool sync) override {
    rocksdb::WriteBatch batch;
    for (size_t i = from; i < to; ++i) batch.Put(w.keys[i], w.values[i]);
    rocksdb::WriteOptions wo;
    wo.sync = sync;
    if (!db->Write(wo, &batch).ok()) std::abort();
  }
  // A missing key and a read error both come back as false; BM_Get asks for present keys only and
  // aborts on either.
  bool get(const std::string& key, std::string* out) override {
    return db->Get(rocksdb::ReadOptions(), key, out).ok();
  }
  size_t scan_all() override {
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
    size_t n = 0;
    // Owned copies, as the engine's backend keeps them in its pages.
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      std::string key = it->key().ToString(), value = it->value().ToString();
      n += key.size() + value.size();
    }
    return n;
  }
};

// There is one static engine per type E, not per n: the first call creates and fills it, and later
// calls return it whatever n they pass. The callers here all pass kLoaded. They call it ahead of
// their timing loops, so the fill isn't measured.
template <class E>
Engine& loaded(size_t n) {
  static std::unique_ptr<E> engine;
  if (!engine) {
    engine = std::make_unique<E>();
    const Workload& w = workload(n);
    // The last batch is cut at n: 250 entries would go in as 0 to 100, 100 to 200 and 200 to 250.
    for (size_t i = 0; i < n; i += kBatch) engine->put_batch(w, i, std::min(n, i + kBatch), false);
  }
  return *engine;
}

// ---- benchmarks ----

template <class E>
void BM_Put(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool sync = state.range(1) != 0;
  const Workload& w = workload(n);
  for (auto _ : state) {
    state.PauseTiming();
    // Read after the workload has been built and before the engine is opened, so the difference
    // taken below leaves out the memory of the keys and values.
    const double before = rss_mib();
    auto engine = std::make_unique<E>();
    state.ResumeTiming();
    for (size_t i = 0; i < n; i += kBatch) engine->put_batch(w, i, std::min(n, i + kBatch), sync);
    state.PauseTiming();
    // What the engine holds resident once the puts are done.
    state.counters["rss_MiB"] = rss_mib() - before;
    // Destroyed while the timer is paused, so closing the store and deleting its files don't
    // count, and only after the memory reading, which needs the engine still open.
    engine.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

constexpr int64_t kLoaded = 1000000;

template <class E>
void BM_Get(benchmark::State& state) {
  Engine& engine = loaded<E>(kLoaded);
  const Workload& w = workload(kLoaded);
  // The same seed for each engine means the same sequence of lookups. The index is taken modulo
  // the key count, so each key was loaded and a failed get is a real error.
  std::mt19937_64 rng(7);
  std::string out;
  for (auto _ : state) {
    if (!engine.get(w.keys[rng() % w.keys.size()], &out)) std::abort();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

template <class E>
void BM_Scan(benchmark::State& state) {
  Engine& engine = loaded<E>(kLoaded);
  for (auto _ : state) benchmark::DoNotOptimize(engine.scan_all());
  state.SetItemsProcessed(state.iterations() * kLoaded);
}

// Windows of 10,000 keys from random starts over the loaded store: each
// reads leaves, entries and keys far from the last window's, as a range
// over a large table does.
void BM_Window(benchmark::State& state) {
  constexpr size_t kWindow = 10000;
  // The cast is valid because loaded<Veldrin> creates exactly that type; it is needed to reach the
  // store, which the common interface doesn't expose.
  Veldrin& engine = static_cast<Veldrin&>(loaded<Veldrin>(kLoaded));
  // A sorted copy, because the workload keeps its keys in random order. It is static since the
  // library may call this function several times while it settles on an iteration count.
  static const std::vector<std::string> sorted = [] {
    std::vector<std::string> k = workload(kLoaded).keys;
    std::sort(k.begin(), k.end());
    return k;
  }();
  std::mt19937_64 rng(11);
  size_t bytes = 0;
  for (auto _ : state) {
    // With 1,000,000 keys the start is at most 989,999, so the end key at from + kWindow is at
    // most index 999,999 and stays inside the vector.
    const size_t from = rng() % (sorted.size() - kWindow);
    auto txn = engine.store->begin(qlr::kv::TransactionMode::ReadOnly).value();
    auto it = txn.scan(sorted[from], sorted[from + kWindow]).value();
    while (auto item = it.next_ref()) bytes += item->key.size() + item->value.value().size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWindow));
}

// Synced puts are bounded by the disk's flush latency, so that case runs a
// smaller count (still batches of 100).
BENCHMARK(BM_Put<Veldrin>)->Name("Put/veldrinkv")->Args({1000000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
// The first argument is the number of puts and the second the sync flag. One iteration is a
// complete load of a fresh store, so the count is fixed at 1 instead of being left to the library.
BENCHMARK(BM_Put<Rocks>)->Name("Put/rocksdb")->Args({1000000, 0})->Args({20000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get<Veldrin>)->Name("Get/veldrinkv");
BENCHMARK(BM_Get<Rocks>)->Name("Get/rocksdb");
BENCHMARK(BM_Scan<Veldrin>)->Name("Scan/veldrinkv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan<Rocks>)->Name("Scan/rocksdb")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Window)->Name("Window/veldrinkv")->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
