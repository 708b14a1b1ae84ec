// The HNSW graph beside hnswlib, in one run, on the same vectors: 10,000
// random 128-d vectors (uniform in [-1, 1], fixed seed; QLR_HNSW_BENCH_N and
// QLR_HNSW_BENCH_DIM to change them; QLR_HNSW_BENCH_LATENT=L draws them
// instead as a fixed random projection of L-d Gaussian points plus a little
// noise, shaped like embeddings), Euclidean distance, M 12 (M0 24),
// ef_construction 150, then 1,000 queries at ef 64 (QLR_HNSW_BENCH_EF) asking
// for ten. The engine's indexes hold F64 elements unless QLR_HNSW_BENCH_TYPE
// is F32 (the values are the same floats either way).
//
//   BM_Build_*   one whole build per iteration; per_insert = time / vectors
//   BM_Query_*   one query per iteration (queries per second = 1 / time);
//                recall10 = share of the exact ten nearest returned;
//                BM_Query_Hnswlib_EqualRecall raises hnswlib's ef until its
//                recall10 reaches the engine's (the ef is reported)
//   BM_Stored_*  the engine's stored index through RocksDB transactions
//                (one transaction per 500 insertions), build and query;
//                queries also from 4 threads at once (items_per_second:
//                queries per second of all threads together)
//   BM_MTree_*   the stored M-tree on the first QLR_MTREE_BENCH_N vectors
//                (default 2,000), CAPACITY 40: build per insert, exact
//                queries (exact10 = share of the brute-force ten returned),
//                beside a brute-force scan of the same vectors; the index's
//                MTREE_CACHE is QLR_MTREE_BENCH_CACHE (default 100, the
//                engine's default; 0 keeps every node)
#include <benchmark/benchmark.h>
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/idx/vec/hnsw.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/idx/vec/vector.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;
using idx::vec::Hnsw;
using idx::vec::Vector;

// An unset variable gives def. One that is set but does not start with a number gives 0, because
// strtoull then converts nothing.
size_t env_size(const char* name, size_t def) {
  const char* v = std::getenv(name);
  return v ? size_t(std::strtoull(v, nullptr, 10)) : def;
}

constexpr size_t kM = 12, kEfc = 150, kK = 10, kQueries = 1000;
// Read during static initialisation, before main runs, so it is fixed for the whole process.
const size_t kEf = env_size("QLR_HNSW_BENCH_EF", 64);

// One index ties the members together: f32[i] and vec[i] are the same vector, qf32[q] and qvec[q]
// the same query, and truth[q] holds the indexes i of that query's ten nearest. The indexes built
// from it must return these same numbers for recall to mean anything.
struct Data {
  size_t n, dim;
  std::vector<std::vector<float>> f32;  // hnswlib works on floats
  std::vector<Vector> vec;              // the engine's vectors of the same values
  std::vector<std::vector<float>> qf32;
  std::vector<Vector> qvec;
  std::vector<std::set<size_t>> truth;
};

// Only the exact text F32 selects 32-bit elements; any other value, "f32" included, leaves F64.
const bool kF32 = [] {
  const char* t = std::getenv("QLR_HNSW_BENCH_TYPE");
  return t && std::string(t) == "F32";
}();

Vector to_vector(const std::vector<float>& v) {
  Vector out;
  if (kF32) {
    out.kind = sql::SharedVector::Kind::F32;
    out.f32 = v;
  } else {
    out.kind = sql::SharedVector::Kind::F64;
    // Widening a float to a double is exact, so both element types describe the same points and
    // share one ground truth.
    out.f64.assign(v.begin(), v.end());
  }
  return out;
}

// Builds the data once, on the first call. One generator supplies the projection, then the
// vectors, then the queries, so a change of vector count, dimension or latent size also changes
// the queries drawn.
const Data& data() {
  static const Data d = [] {
    Data x;
    x.n = env_size("QLR_HNSW_BENCH_N", 10000);
    x.dim = env_size("QLR_HNSW_BENCH_DIM", 128);
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> u(-1, 1);
    std::normal_distribution<float> g(0, 1);
    const size_t latent = env_size("QLR_HNSW_BENCH_LATENT", 0);
    // One row of dim values per latent axis. With latent 0 it is empty and takes nothing from the
    // generator.
    std::vector<float> proj(latent * x.dim);
    for (auto& c : proj) c = g(rng);
    auto fill = [&](size_t count, auto& f, auto& v) {
      for (size_t i = 0; i < count; ++i) {
        std::vector<float> e(x.dim);
        if (latent == 0) {
          for (auto& c : e) c = u(rng);
        } else {
          std::vector<float> z(latent);
          for (auto& c : z) c = g(rng);
          for (size_t k = 0; k < x.dim; ++k) {
            float s = 0;
            for (size_t l = 0; l < latent; ++l) s += z[l] * proj[l * x.dim + k];
            e[k] = s + 0.1f * g(rng);
          }
        }
        // The engine's copy is made first because the next line moves e away.
        v.push_back(to_vector(e));
        f.push_back(std::move(e));
      }
    };
    fill(x.n, x.f32, x.vec);
    fill(kQueries, x.qf32, x.qvec);
    for (const auto& q : x.qf32) {
      // Squared distances are enough here, since leaving out the square root does not change the
      // order. Pairs compare by distance first, so equal distances are settled by the lower index.
      std::vector<std::pair<double, size_t>> all;
      for (size_t i = 0; i < x.n; ++i) {
        double s = 0;
        for (size_t j = 0; j < x.dim; ++j) s += (double(q[j]) - x.f32[i][j]) * (double(q[j]) - x.f32[i][j]);
        all.emplace_back(s, i);
      }
      // Needs at least kK vectors, as the middle iterator must lie within the list.
      std::partial_sort(all.begin(), all.begin() + kK, all.end());
      std::set<size_t> t;
      for (size_t i = 0; i < kK; ++i) t.insert(all[i].second);
      x.truth.push_back(std::move(t));
    }
    return x;
  }();
  return d;
}

// Shared by the in-memory graph and the stored index so that both are built alike. The dimension
// is narrowed to 16 bits and so must not exceed 65535. With M 12, ml is 1 / ln 12, about 0.402.
sql::HnswParams params(size_t dim) {
  sql::HnswParams p;
  p.dimension = uint16_t(dim);
  p.distance.kind = sql::Distance::Kind::Euclidean;
  p.vector_type = kF32 ? sql::VectorType::F32 : sql::VectorType::F64;
  p.m = kM;
  p.m0 = 2 * kM;
  p.ef_construction = kEfc;
  p.ml = sql::Number(1.0 / std::log(double(kM)));
  return p;
}

// Inserts in index order. Recall and links_print both take element i of the graph to be vector i,
// so the order must not change.
std::unique_ptr<Hnsw> build_engine() {
  const Data& d = data();
  auto g = std::move(*Hnsw::create(params(d.dim), 1));
  for (const auto& v : d.vec) (void)g->insert(v);
  return g;
}

// The graph keeps pointers into space, so space is declared first, which destroys it last, and the
// whole struct lives on the heap, where its address stays put.
struct Lib {
  hnswlib::L2Space space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> g;
  explicit Lib(size_t dim) : space(dim) {}
};

std::unique_ptr<Lib> build_lib() {
  const Data& d = data();
  auto l = std::make_unique<Lib>(d.dim);
  l->g = std::make_unique<hnswlib::HierarchicalNSW<float>>(&l->space, d.n, kM, kEfc, 1);
  // The label given to each point is its index in the data, which is what searchKnn hands back and
  // truth is compared with.
  for (size_t i = 0; i < d.n; ++i) l->g->addPoint(d.f32[i].data(), i);
  l->g->setEf(kEf);
  return l;
}

// A rate that is inverted: the time divided by vectors times iterations. A build of 10,000 vectors
// that takes 2 s shows as 0.0002 s, or 200 microseconds, per insertion.
void per_insert(benchmark::State& state) {
  state.counters["per_insert"] =
      benchmark::Counter(double(data().n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A fingerprint of the graph's links (six digits, as counters print): equal
// across builds of the code that must give the same graph.
double links_print(const Hnsw& g) {
  // The mixing depends on order, so the same links listed in another order give another value.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  for (size_t lv = 0; lv <= g.upper_layers(); ++lv)
    for (uint64_t e = 0; e < data().n; ++e) {
      // Mixing in the element ahead of its neighbours marks where each list starts, so a link that
      // moves from one element to the next changes the result.
      mix(e);
      for (uint64_t n : g.neighbours(lv, e)) mix(n);
    }
  mix(g.entry_point().value_or(~0ull));
  return double(h % 1000000);
}

void BM_Build_Engine(benchmark::State& state) {
  // Generates the vectors and the exact answers now, so that this does not fall inside the timed
  // loop.
  data();
  double print = 0;
  for (auto _ : state) {
    auto g = build_engine();
    // The fingerprint walks the whole graph and is kept out of the timing. The graph is freed
    // after timing resumes, just as the hnswlib build frees its own within the timed loop.
    state.PauseTiming();
    print = links_print(*g);
    state.ResumeTiming();
  }
  per_insert(state);
  state.counters["links"] = print;
}

void BM_Build_Hnswlib(benchmark::State& state) {
  data();
  for (auto _ : state) benchmark::DoNotOptimize(build_lib());
  per_insert(state);
}

// Runs every query once and counts the returned ids that are among the true ten, whatever their
// order. With 9,500 hits out of 1,000 times 10 the result is 0.95.
template <class F>
double recall_of(F&& search) {
  const Data& d = data();
  size_t found = 0;
  for (size_t q = 0; q < kQueries; ++q)
    for (size_t id : search(q)) found += d.truth[q].count(id);
  return double(found) / double(kQueries * kK);
}

const Hnsw& engine_graph() {
  static auto g = build_engine();
  return *g;
}

std::vector<size_t> engine_search(size_t q) {
  std::vector<size_t> out;
  auto found = engine_graph().knn_search(data().qvec[q], kK, kEf);  // held: a range over *temporary would dangle
  for (const auto& [dist, e] : *found) out.push_back(size_t(e));
  return out;
}

void BM_Query_Engine(benchmark::State& state) {
  // Builds the shared graph before the loop; otherwise the first timed query would include the
  // build.
  engine_graph();
  auto search = [](size_t q) { return engine_search(q); };
  size_t q = 0;
  for (auto _ : state) benchmark::DoNotOptimize(search(q++ % kQueries));
  state.counters["recall10"] = recall_of(search);
}

// One index shared by both hnswlib query benchmarks, and its ef is mutable state, so each of them
// sets ef before it measures.
Lib& lib() {
  static auto l = build_lib();
  return *l;
}

// searchKnn returns a priority queue with the farthest hit on top, so the ids come out farthest
// first. That is enough for recall, which ignores order.
std::vector<size_t> lib_search(size_t q) {
  std::vector<size_t> out;
  auto r = lib().g->searchKnn(data().qf32[q].data(), kK);
  while (!r.empty()) {
    out.push_back(r.top().second);
    r.pop();
  }
  return out;
}

void BM_Query_Hnswlib(benchmark::State& state) {
  lib().g->setEf(kEf);
  size_t q = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib_search(q++ % kQueries));
  state.counters["recall10"] = recall_of(lib_search);
}

void BM_Query_Hnswlib_EqualRecall(benchmark::State& state) {
  // Found once and kept, since the library may call this function several times while it settles
  // on an iteration count, and each trial costs a full pass over the queries.
  static const size_t ef = [] {
    const double want = recall_of(engine_search);
    size_t e = kEf;
    // With the default ef of 64 this tries 64, 68, 72 and so on up to 252. If none reaches the
    // engine's recall, the loop ends at 256 and that value is used.
    for (; e < 4 * kEf; e += 4) {
      lib().g->setEf(e);
      if (recall_of(lib_search) >= want) break;
    }
    return e;
  }();
  lib().g->setEf(ef);
  size_t q = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib_search(q++ % kQueries));
  state.counters["recall10"] = recall_of(lib_search);
  state.counters["ef"] = double(ef);
  // Puts the shared index back to the common ef.
  lib().g->setEf(kEf);
}

// The stored index: every insertion writes its vector, the changed nodes
// and the state through a RocksDB transaction.
struct StoredDb {
  std::filesystem::path dir;
  std::unique_ptr<kvs::RocksdbDatastore> ds;
  std::shared_ptr<kvs::IndexStoreRegistry> reg = std::make_shared<kvs::IndexStoreRegistry>();
  dbs::Options opt;
  sql::DefineIndexStatement ix;

  // Fills in the settings of both index kinds from the same data; kind decides which of them
  // applies. The process id and a running counter give each store a directory of its own, so
  // several can exist in one run.
  explicit StoredDb(sql::Index::Kind kind = sql::Index::Kind::Hnsw) {
    const char* shm = "/dev/shm";
    dir = std::filesystem::path(std::filesystem::exists(shm) ? shm : "/tmp") /
          ("qlr-hnsw-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    ds = std::move(*kvs::RocksdbDatastore::open(dir.string()));
    opt.ns_name = std::make_shared<const std::string>("n");
    opt.db_name = std::make_shared<const std::string>("d");
    ix.name = "ix";
    ix.what = "t";
    ix.index.kind = kind;
    ix.index.hnsw = params(data().dim);
    ix.index.mtree.dimension = uint16_t(data().dim);
    ix.index.mtree.distance.kind = sql::Distance::Kind::Euclidean;
    ix.index.mtree.vector_type = kF32 ? sql::VectorType::F32 : sql::VectorType::F64;
    ix.index.mtree.mtree_cache = uint32_t(env_size("QLR_MTREE_BENCH_CACHE", 100));
  }
  // The datastore is shut down and destroyed before its files are deleted.
  ~StoredDb() {
    ds->shutdown();
    ds.reset();
    std::filesystem::remove_all(dir);
  }
  static int& counter() {
    static int c = 0;
    return c;
  }
  // Each call makes a new transaction and a context that carries it, while the registry is the
  // same object every time, so what it holds outlasts a single transaction. The caller ends the
  // transaction with commit or cancel.
  std::pair<std::shared_ptr<kvs::KvTransaction>, dbs::FrozenContext> begin(bool write) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, write, kvs::KvTransactor(std::move(*ds->transaction(write, false))));
    dbs::Context c = dbs::Context::new_root();
    c.replace_transaction(tx);
    c.set_index_caches(reg);
    return {tx, dbs::Context::freeze(std::move(c))};
  }
  // Stores the first n vectors, with a new transaction and context for every 500. Vector i is
  // stored under record id i, which lets the searches turn a hit's record id straight back into an
  // index of the data.
  void fill(size_t n = data().n) {
    const Data& d = data();
    for (size_t at = 0; at < n; at += 500) {
      auto [tx, ctx] = begin(true);
      for (size_t i = at; i < std::min(n, at + 500); ++i) {
        sql::Array a;
        for (float x : d.f32[i]) a.emplace_back(double(x));
        (void)idx::vec::index_vector(ctx, opt, ix, std::nullopt, std::vector<sql::Value>{sql::Value(std::move(a))},
                                     sql::Thing{"t", sql::Id(int64_t(i))});
      }
      (void)tx->commit();
    }
  }
};

void BM_Stored_Build_Engine(benchmark::State& state) {
  data();
  for (auto _ : state) {
    // Created and destroyed within the timed loop, so opening the store and deleting its directory
    // are part of the figure.
    StoredDb db;
    db.fill();
  }
  per_insert(state);
}

void BM_Stored_Query_Engine(benchmark::State& state) {
  // With several threads, the first to arrive loads the store and the others wait, as C++
  // guarantees for a local static.
  static auto db = [] {
    auto p = std::make_unique<StoredDb>();
    p->fill();
    return p;
  }();
  const Data& d = data();
  auto search = [&](size_t q) {
    std::vector<size_t> out;
    // Every search begins its own read transaction and fetches the index through it, so that cost
    // belongs to the time per query.
    auto [tx, ctx] = db->begin(false);
    auto index = *idx::vec::VectorIndex::get(ctx, db->opt, db->ix);
    std::vector<sql::Number> query;
    for (float x : d.qf32[q]) query.emplace_back(double(x));
    auto found = index->knn_search(query, kK, kEf, nullptr);
    for (const auto& h : *found) out.push_back(size_t(h.rid.id.as_number()));
    (void)tx->cancel();
    return out;
  };
  // Spreads the threads over the query list: four threads start at queries 0, 97, 194 and 291
  // instead of all running the same one together.
  size_t q = size_t(state.thread_index()) * 97;
  for (auto _ : state) benchmark::DoNotOptimize(search(q++ % kQueries));
  state.SetItemsProcessed(int64_t(state.iterations()));  // queries per second, all threads
  // Counters of the threads are added up, so just one thread may set it. Four threads each
  // reporting 0.95 would show 3.8.
  if (state.thread_index() == 0) state.counters["recall10"] = recall_of(search);
}

size_t mtree_n() { return std::min(data().n, env_size("QLR_MTREE_BENCH_N", 2000)); }

// The exact ten nearest among the first mtree_n() vectors.
const std::vector<std::set<size_t>>& mtree_truth() {
  // Computed apart from Data::truth, which ranks all the vectors and would name neighbours that
  // the smaller M-tree does not hold.
  static const auto t = [] {
    const Data& d = data();
    std::vector<std::set<size_t>> out;
    for (const auto& q : d.qf32) {
      std::vector<std::pair<double, size_t>> all;
      for (size_t i = 0; i < mtree_n(); ++i) {
        double s = 0;
        for (size_t j = 0; j < d.dim; ++j) s += (double(q[j]) - d.f32[i][j]) * (double(q[j]) - d.f32[i][j]);
        all.emplace_back(s, i);
      }
      // As in data(), at least kK vectors are needed, so QLR_MTREE_BENCH_N must not go below 10.
      std::partial_sort(all.begin(), all.begin() + kK, all.end());
      std::set<size_t> one;
      for (size_t i = 0; i < kK; ++i) one.insert(all[i].second);
      out.push_back(std::move(one));
    }
    return out;
  }();
  return t;
}

void BM_MTree_Build_Engine(benchmark::State& state) {
  data();
  for (auto _ : state) {
    StoredDb db(sql::Index::Kind::MTree);
    // Loads only the subset that mtree_truth() ranks; the two must use the same count.
    db.fill(mtree_n());
  }
  state.counters["per_insert"] =
      benchmark::Counter(double(mtree_n()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MTree_Query_Engine(benchmark::State& state) {
  static auto db = [] {
    auto p = std::make_unique<StoredDb>(sql::Index::Kind::MTree);
    p->fill(mtree_n());
    return p;
  }();
  const Data& d = data();
  auto search = [&](size_t q) {
    std::vector<size_t> out;
    auto [tx, ctx] = db->begin(false);
    auto index = *idx::vec::VectorIndex::get(ctx, db->opt, db->ix);
    std::vector<sql::Number> query;
    for (float x : d.qf32[q]) query.emplace_back(double(x));
    auto found = index->knn_search(query, kK, 0, nullptr);
    for (const auto& h : *found) out.push_back(size_t(h.rid.id.as_number()));
    (void)tx->cancel();
    return out;
  };
  size_t q = 0;
  for (auto _ : state) benchmark::DoNotOptimize(search(q++ % kQueries));
  size_t found = 0;
  // Searches all the queries again, untimed, since the timed loop may have covered just some of
  // them and discards its answers.
  for (size_t i = 0; i < kQueries; ++i)
    for (size_t id : search(i)) found += mtree_truth()[i].count(id);
  state.counters["exact10"] = double(found) / double(kQueries * kK);
}

// The same vectors scanned whole with the engine's distance.
void BM_MTree_Query_BruteForce(benchmark::State& state) {
  const Data& d = data();
  sql::Distance dist;
  dist.kind = sql::Distance::Kind::Euclidean;
  size_t q = 0;
  for (auto _ : state) {
    // Building the list and picking the ten nearest are both timed, as they are the whole work of
    // a scan without an index.
    std::vector<std::pair<double, size_t>> all;
    all.reserve(mtree_n());
    const Vector& qv = d.qvec[q++ % kQueries];
    for (size_t i = 0; i < mtree_n(); ++i) all.emplace_back(idx::vec::compute_distance(dist, qv, d.vec[i]), i);
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    benchmark::DoNotOptimize(all.data());
  }
}

// One iteration is a full build, so the count is fixed at 1 instead of being raised until the
// timing is stable.
BENCHMARK(BM_Build_Engine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Build_Hnswlib)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Query_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query_Hnswlib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Query_Hnswlib_EqualRecall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stored_Build_Engine)->Unit(benchmark::kMillisecond)->Iterations(1);
// Registers two runs, one with a single thread and one with four. Wall time is used so that the
// rate reflects queries finished per elapsed second.
BENCHMARK(BM_Stored_Query_Engine)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MTree_Build_Engine)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MTree_Query_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MTree_Query_BruteForce)->Unit(benchmark::kMicrosecond);

}  // namespace
