// The three commands at scale on real files: apply of a bundle of 10k atoms
// and 10k relations (wall time beside the synced commits it makes times this
// disk's fsync latency, measured in the same run), export of the same memory
// from a 0.2 store, the store operations the import leans on, and the
// store's vector searches from several threads at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/bundle/bundle_import.h"
#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/bundle_input.h"
#include "app/common/json_file.h"
#include "app/real_ports.h"
#include "app/recovery_commands.h"
#include "archive/content_archive.h"
#include "bench/big_stack_main.h"
#include "engine/client/client.h"
#include "engine/idx/ft/stores.h"
#include "engine/idx/tree/lru.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/kvs/rocksdb_transaction.h"
#include "model/canonical_size.h"
#include "model/embedding.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "ports/archived_store.h"
#include "ports/node_records.h"
#include "ports/search_index.h"
#include "ports/store_records.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "store/relation_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace qlr;

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// QLR_BENCH_ATOMS scales the bundle (QLR_BENCH_NODES the operations' store)
// down for a quick run, or up for a large one.
int bundle_atoms() { return env_count("QLR_BENCH_ATOMS", 10000); }
int store_nodes() { return env_count("QLR_BENCH_NODES", 10000); }

// The resident high-water mark of the process so far.
double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

fs::path scratch(const std::string& name) {
  const char* base = std::getenv("QLR_BENCH_TMP");
  fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
  std::string pattern = (root / ("qlr-bench-" + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Mean time of a 4 KiB write followed by fdatasync on this disk.
double fsync_seconds(const fs::path& dir) {
  const fs::path file = dir / "fsync-probe";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::string block(4096, 'x');
  constexpr int kRounds = 64;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    if (::pwrite(fd, block.data(), block.size(), 0) < 0 || ::fdatasync(fd) != 0) break;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  fs::remove(file);
  return took.count() / kRounds;
}

app::LegacyBundle big_bundle() {
  const int kAtoms = bundle_atoms();
  app::LegacyBundle b;
  b.format = std::string(app::kBundleFormat);
  b.exported_at = platform::now();
  b.source = "bench";
  app::LegacyWorkspace w;
  w.id = "w";
  w.name = "Banc d'essai";
  b.workspaces.push_back(w);
  for (int s = 0; s < 10; ++s) {
    app::LegacySubject subject;
    subject.id = "s" + std::to_string(s);
    subject.workspace_id = "w";
    subject.name = "Sujet n° " + std::to_string(s);
    b.subjects.push_back(subject);
  }
  for (int i = 0; i < kAtoms; ++i) {
    app::LegacyAtom a;
    a.id = "a" + std::to_string(i);
    a.scope = i % 2 == 0 ? "Profile" : "Subject";
    if (i % 2 != 0) a.subject_id = "s" + std::to_string(i % 10);
    a.title = "Souvenir " + std::to_string(i);
    a.content = "Contenu du souvenir " + std::to_string(i) + " : écluse, vanne, crémaillère.";
    a.status = "Actif";
    b.atoms.push_back(a);
  }
  for (int i = 0; i < kAtoms; ++i) {
    app::LegacyRelation r;
    r.id = "r" + std::to_string(i);
    r.from_atom = "a" + std::to_string(i);
    r.to_atom = "a" + std::to_string((i + 1) % kAtoms);
    r.relation_type = i % 2 == 0 ? "Confirms" : "ResonatesWith";
    r.status = "Validé";
    b.relations.push_back(r);
  }
  return b;
}

// The write paths' switches both benchmarks take from the environment.
void set_write_switches() {
}

void BM_Apply(benchmark::State& state) {
  set_write_switches();
  const fs::path dir = scratch("apply");
  const fs::path bundle_path = dir / "legacy-memory.bundle.json";
  {
    // Dropped once written: the peak below is the tool's, not this copy's.
    auto bundle_json = app::to_json(big_bundle());
    if (!bundle_json || !app::write_json_pretty(bundle_path, *bundle_json)) {
      state.SkipWithError("écriture du bundle");
      return;
    }
  }
  const double fsync = fsync_seconds(dir);
  std::uint64_t commits = 0;
  double verify_s = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path profile = dir / ("p" + std::to_string(run++));
    fs::create_directories(profile / "cognition");
    state.ResumeTiming();
    const app::BundleArgs args{profile.string(), bundle_path.string(), std::nullopt};
    auto applied = app::apply_command(args, app::store_factory());
    if (!applied) {
      state.SkipWithError(applied.error().c_str());
      break;
    }
    // Each node, text entry, relation and blob is one write, synced on its own.
    const app::ImportReport& r = applied->report;
    commits = r.workspaces_created + r.subjects_created + 2 * r.knowledge_created + r.relations_created_or_existing;
    state.PauseTiming();
    const auto verify_start = std::chrono::steady_clock::now();
    auto verified = app::verify_command(args, app::store_factory());
    verify_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - verify_start).count();
    if (!verified || !verified->verified) {
      state.SkipWithError(verified ? "vérification incomplète" : verified.error().c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["synced_commits"] = static_cast<double>(commits);
  state.counters["fsync_ms"] = fsync * 1e3;
  state.counters["commits_x_fsync_s"] = static_cast<double>(commits) * fsync;
  state.counters["verify_s"] = verify_s;
  state.counters["peak_rss_mib"] = peak_rss_mib();
  fs::remove_all(dir);
}
BENCHMARK(BM_Apply)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 0.2 store holding the bundle's memory, written through the engine.
bool write_legacy_store(const fs::path& path, const app::LegacyBundle& b) {
  auto db = engine::client::connect_address("veldrinkv://" + path.string()).wait();
  if (!db || !db->use_ns("quorin").use_db("vesk").wait()) return false;
  auto put = [&](std::string_view table, const std::string& id, json::Value doc) {
    auto& members = doc.as_object();
    std::erase_if(members, [](const json::Member& m) { return m.key == "id"; });
    auto done = db->query("CREATE type::thing($tb, $id) CONTENT $doc;")
                    .bind_host("tb", std::string(table))
                    .bind_host("id", id)
                    .bind_host("doc", doc)
                    .wait();
    return done && done->take_values(0).has_value();
  };
  for (const auto& w : b.workspaces)
    if (!put("workspace", w.id, app::to_json(w))) return false;
  for (const auto& s : b.subjects)
    if (!put("subject", s.id, app::to_json(s))) return false;
  for (const auto& a : b.atoms)
    if (!put("memory_atom", a.id, app::to_json(a))) return false;
  for (const auto& r : b.relations)
    if (!put("memory_edge", *r.id, app::to_json(r))) return false;
  return true;
}

void BM_Export(benchmark::State& state) {
  const fs::path dir = scratch("export");
  const fs::path profile = dir / "profil";
  fs::create_directories(profile);
  if (!write_legacy_store(profile / "quorin-vesk.vkv", big_bundle())) {
    state.SkipWithError("écriture du magasin 0.2");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    const fs::path output = dir / ("o" + std::to_string(run++));
    auto exported = app::export_command({profile.string(), std::nullopt, output.string()}, app::engine_connector());
    if (!exported) {
      state.SkipWithError(exported.error().c_str());
      break;
    }
    state.counters["atoms"] = static_cast<double>(exported->atoms);
    state.counters["relations"] = static_cast<double>(exported->relations);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Export)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One store and archive on a scratch profile, shared by the operation benches.
// QLR_BENCH_STORE names a folder that keeps the operations' profile across
// runs: seeded once, then reopened (a seeded 10k store takes minutes).
const char* kept_store() {
  const char* v = std::getenv("QLR_BENCH_STORE");
  return v != nullptr && *v != '\0' ? v : nullptr;
}

struct OpenProfile {
  fs::path dir = kept_store() != nullptr ? fs::path(kept_store()) : scratch("ops");
  std::shared_ptr<store::MemoryStore> store;
  std::shared_ptr<archive::ContentArchive> archive;
  std::unique_ptr<ports::ArchivedStore> adapter;
  std::string error;

  OpenProfile() {
    // The settings the tool opens a profile with.
    if (auto prepared = app::prepare_store_environment(); !prepared) {
      error = prepared.error();
      return;
    }
    auto s = store::MemoryStore::open(dir / "cognition", std::make_shared<ports::SystemClock>());
    if (!s) {
      error = s.error().to_string();
      return;
    }
    store = std::make_shared<store::MemoryStore>(std::move(*s));
    auto a = archive::ContentArchive::open(dir / "archive");
    if (!a) {
      error = a.error().to_string();
      return;
    }
    archive = std::move(*a);
    adapter = std::make_unique<ports::ArchivedStore>(store, archive);
  }
  ~OpenProfile() {
    adapter.reset();
    if (archive) (void)archive->close();
    if (store) (void)store->close();
    if (kept_store() == nullptr) fs::remove_all(dir);
  }
  app::ImportPorts ports() { return {*adapter, *adapter, *adapter, *adapter}; }
};

app::LegacyAtom bench_atom(int i) {
  app::LegacyAtom a;
  a.id = "op" + std::to_string(i);
  a.scope = "Profile";
  a.title = "Souvenir " + std::to_string(i);
  a.content = "Vanne " + std::to_string(i) + " graissée, écluse aval vérifiée.";
  a.status = "Actif";
  return a;
}

std::vector<float> unit_vector(int seed) {
  std::vector<float> v(1024, 0.0f);
  v[static_cast<std::size_t>(seed) % 1024] = 1.0f;
  v[static_cast<std::size_t>(seed * 7 + 3) % 1024] = 0.5f;
  return v;
}

// An embedding-like vector: dense, unit length, near one of 64 topics (as
// texts on a few subjects are), so that cosine distances spread out.
// `jitter` moves a query a little away from the vector it starts from.
std::vector<float> dense_vector(int seed, float jitter = 0.0f) {
  constexpr int kTopics = 64;
  std::vector<float> v(1024);
  std::mt19937 topic_rng(static_cast<unsigned>(seed % kTopics) + 1);
  std::mt19937 own_rng(static_cast<unsigned>(seed) * 2654435761u + 17);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (float& x : v) x = normal(topic_rng);
  for (float& x : v) x += 0.6f * normal(own_rng);
  if (jitter > 0) {
    std::mt19937 jitter_rng(static_cast<unsigned>(seed) + 99991u);
    for (float& x : v) x += jitter * normal(jitter_rng);
  }
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  const float scale = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& x : v) x *= scale;
  return v;
}

// The embedding-like queries of searches 0..count-1, made before the timed
// searches: three generators seeded and 3,072 normal draws took a tenth of
// a search's time.
std::vector<std::vector<float>> dense_queries(int count, int n) {
  std::vector<std::vector<float>> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(dense_vector(static_cast<int>((i * 7919LL) % n), 0.3f));
  return out;
}

// The operations' store, seeded once for all of them: QLR_BENCH_NODES nodes
// with texts and embeddings, and as many relations.
struct SeededProfile {
  OpenProfile profile;
  app::NodeTable table;
  int seeded = 0;
  double seed_s = 0;
  std::string error;

  SeededProfile() {
    if (!profile.error.empty()) {
      error = profile.error;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    seeded = store_nodes();
    if (reopen_seeded()) return;
    for (int i = 0; i < seeded && error.empty(); ++i) {
      auto made = app::import_atom(profile.ports(), bench_atom(i), model::Scope::profile());
      if (!made) {
        error = made.error();
        break;
      }
      table.emplace(bench_atom(i).id, made->first);
      auto e = model::Embedding::create(made->first, "bench-model", "v1", unit_vector(i), platform::now(),
                                        model::ContentHash::of_text(bench_atom(i).content));
      if (!e || !profile.adapter->upsert_embedding(std::move(*e))) error = "écriture d'un vecteur";
    }
    for (int i = 0; i < seeded && error.empty(); ++i) {
      if (auto r = app::import_relation(profile.ports(), bench_relation(i, seeded), table); !r || !*r) {
        error = r ? "relation sans extrémité" : r.error();
      }
    }
    seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error.empty() && kept_store() != nullptr) std::ofstream(seed_marker()) << seeded << "\n";
  }

  fs::path seed_marker() const { return profile.dir / ("seeded-" + std::to_string(seeded)); }
  fs::path dense_marker() const { return profile.dir / ("dense-" + std::to_string(seeded)); }

  // A kept profile seeded with as many nodes: its table is read back by key.
  bool reopen_seeded() {
    if (kept_store() == nullptr || !fs::exists(seed_marker())) return false;
    for (int i = 0; i < seeded && error.empty(); ++i) {
      auto key = app::legacy_logical_key("memory", bench_atom(i).id);
      if (!key) {
        error = "profil gardé illisible";
        break;
      }
      auto node = profile.adapter->by_logical_key(*key);
      if (!node || !*node) {
        error = "profil gardé illisible";
        break;
      }
      table.emplace(bench_atom(i).id, (*node)->header.id);
    }
    dense_seeded = fs::exists(dense_marker());
    return true;
  }

  // A second embedding per node, of the embedding-like kind, written on
  // the first dense search only (the other operations run without it).
  bool dense_seeded = false;
  double dense_seed_s = 0;
  void seed_dense() {
    if (dense_seeded || !error.empty()) return;
    dense_seeded = true;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < seeded && error.empty(); ++i) {
      auto e = model::Embedding::create(table.at(bench_atom(i).id), "bench-dense", "v1", dense_vector(i),
                                        platform::now(), model::ContentHash::of_text(bench_atom(i).content));
      if (!e || !profile.adapter->upsert_embedding(std::move(*e))) error = "écriture d'un vecteur dense";
    }
    dense_seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error.empty() && kept_store() != nullptr) std::ofstream(dense_marker()) << seeded << "\n";
  }

  // A relation between two seeded nodes; i beyond the seed makes new keys.
  static app::LegacyRelation bench_relation(int i, int nodes) {
    app::LegacyRelation r;
    r.id = "r" + std::to_string(i);
    r.from_atom = "op" + std::to_string(i % nodes);
    r.to_atom = "op" + std::to_string((i / nodes + 1 + i) % nodes);
    r.relation_type = "Confirms";
    r.status = "Validé";
    return r;
  }
};

// Made on first use; main closes it and removes its folder after the runs.
std::unique_ptr<SeededProfile> seeded;

SeededProfile& seeded_profile() {
  if (!seeded) seeded = std::make_unique<SeededProfile>();
  return *seeded;
}

// The store's switches the environment names, for every operation bench.
void set_store_switches() {
  set_write_switches();
}

// The seeded store for operation `op` (op 6 with its second model), or
// null with the bench skipped.
SeededProfile* store_for(benchmark::State& state, int op) {
  SeededProfile& p = seeded_profile();
  if (p.error.empty() && op == 6) p.seed_dense();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return nullptr;
  }
  return &p;
}

void BM_StoreOperations(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  SeededProfile* seeded_store = store_for(state, op);
  if (seeded_store == nullptr) return;
  SeededProfile& p = *seeded_store;
  const int n = p.seeded;
  // Writes continue after what earlier runs wrote.
  static int next_write = 0;
  set_store_switches();
  // Twenty nodes, or their keys, spread over the store.
  auto some_ids = [&](int i) {
    std::vector<model::NodeId> ids;
    for (int k = 0; k < 20; ++k) ids.push_back(p.table.at("op" + std::to_string((i * 7919 + k * 499) % n)));
    return ids;
  };
  auto some_keys = [&](int i) {
    std::vector<model::LogicalKey> keys;
    for (int k = 0; k < 20; ++k) keys.push_back(*app::legacy_logical_key("memory", "op" + std::to_string((i * 7919 + k * 499) % n)));
    return keys;
  };
  std::optional<std::string> cursor;
  int i = 0;
  // QLR_BENCH_WARMUP=W runs W operations of the same kind before the timed
  // ones (which go on from there): the figure of a store in use rather than
  // of one just opened. QLR_BENCH_WARM_WRITE=1 then writes node op0's
  // embedding again (its vector unchanged, the row newer), so that the timed
  // operations read a newer stored state than the warm-up did.
  const int warmup = env_count("QLR_BENCH_WARMUP", 0);
  const bool warm_write = platform::env_get("QLR_BENCH_WARM_WRITE").value_or("") == "1";
  const std::vector<std::vector<float>> dense =
      op == 6 ? dense_queries(warmup + static_cast<int>(state.max_iterations), n) : std::vector<std::vector<float>>();
  auto run = [&]() -> bool {
    switch (op) {
      case 0: return app::import_atom(p.profile.ports(), bench_atom(n + next_write++), model::Scope::profile()).has_value();
      case 1: return p.profile.adapter->by_logical_key(*app::legacy_logical_key("memory", "op" + std::to_string((i * 7919) % n))).has_value();
      case 2: return app::import_relation(p.profile.ports(), SeededProfile::bench_relation(n * 2 + next_write++, n), p.table).has_value();
      case 3: return p.profile.adapter->search_text("vanne écluse", ports::NodeFilter{}, 10).has_value();
      case 5: return p.profile.adapter->search_text("graissée " + std::to_string(i % n), ports::NodeFilter{}, 10).has_value();
      case 4: return p.profile.adapter->knn("bench-model", unit_vector(i), ports::NodeFilter{}, 10).has_value();
      case 6: return p.profile.adapter->knn("bench-dense", dense[static_cast<std::size_t>(i)], ports::NodeFilter{}, 10).has_value();
      case 7: return p.profile.adapter->get_many(some_ids(i)).has_value();
      case 8: return p.profile.adapter->by_logical_keys(some_keys(i)).has_value();
      case 9: {
        // Pages of twenty live nodes in creation order, from the first again
        // after the last.
        ports::PageRequest request;
        request.after = cursor;
        request.limit = 20;
        auto page = p.profile.adapter->page(ports::NodeFilter{}, request);
        if (!page) return false;
        cursor = page->next;
        return true;
      }
    }
    return false;
  };
  for (int w = 0; w < warmup; ++w, ++i) {
    if (!run()) {
      state.SkipWithError("opération refusée par le magasin");
      return;
    }
  }
  if (warm_write) {
    const std::string model = op == 6 ? "bench-dense" : "bench-model";
    auto e = model::Embedding::create(p.table.at(bench_atom(0).id), model, "v1", op == 6 ? dense_vector(0) : unit_vector(0),
                                      platform::now(), model::ContentHash::of_text(bench_atom(0).content));
    if (!e || !p.profile.adapter->upsert_embedding(std::move(*e))) {
      state.SkipWithError("écriture d'un vecteur");
      return;
    }
  }
  for (auto _ : state) {
    if (!run()) {
      state.SkipWithError("opération refusée par le magasin");
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["store_nodes"] = n;
  state.counters["seed_s"] = p.seed_s;
  if (op == 6) state.counters["dense_seed_s"] = p.dense_seed_s;
}

// Searches from several threads at once on the one store, as an
// application's readers would: QLR_BENCH_SEARCHES searches in all (each
// thread its own share of the queries), after QLR_BENCH_WARMUP ones from a
// single thread. The time is the whole batch's wall time; items_per_second
// the store's searches a second, all threads together.
void BM_StoreSearchesConcurrent(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  SeededProfile* seeded_store = store_for(state, op);
  if (seeded_store == nullptr) return;
  SeededProfile& p = *seeded_store;
  const int n = p.seeded;
  const int warmup = env_count("QLR_BENCH_WARMUP", 0);
  const int total = env_count("QLR_BENCH_SEARCHES", 1000);
  const std::vector<std::vector<float>> dense =
      op == 6 ? dense_queries(warmup + total, n) : std::vector<std::vector<float>>();
  set_store_switches();
  auto search = [&](int i) {
    return op == 6 ? p.profile.adapter->knn("bench-dense", dense[static_cast<std::size_t>(i)], ports::NodeFilter{}, 10).has_value()
                   : p.profile.adapter->knn("bench-model", unit_vector(i), ports::NodeFilter{}, 10).has_value();
  };
  for (int i = 0; i < warmup; ++i) {
    if (!search(i)) {
      state.SkipWithError("opération refusée par le magasin");
      return;
    }
  }
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<platform::Thread> workers;
    for (int t = 0; t < threads; ++t) {
      auto w = platform::Thread::start("bench-search", platform::kBigStackBytes, [&, t] {
        for (int i = warmup + t; i < warmup + total; i += threads)
          if (!search(i)) failed.store(true);
      });
      if (!w) {
        failed.store(true);
        break;
      }
      workers.push_back(std::move(*w));
    }
    // A worker that panicked did not finish its share.
    for (auto& w : workers)
      if (!w.join()) failed.store(true);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (failed.load()) {
      state.SkipWithError("opération refusée par le magasin");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * total);
  state.counters["threads"] = threads;
}

// 0 node import (key lookup, node, text), 1 get by logical key, 2 relation
// write, 3 lexical search on two words every text holds, 4 vector search,
// 5 lexical search on a common word and a rare one, 6 vector search among
// embedding-like vectors (4's have two non-zero values of 1024, so most
// cosine distances there are exactly 1), 7 twenty nodes by id, 8 twenty
// nodes by logical key, 9 a page of twenty nodes. QLR_BENCH_SEARCHES sets
// the number of searches.
BENCHMARK(BM_StoreOperations)->Arg(0)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(2)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(3)->Iterations(env_count("QLR_BENCH_SEARCHES", 1000))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(4)->Iterations(env_count("QLR_BENCH_SEARCHES", 1000))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(5)->Iterations(env_count("QLR_BENCH_SEARCHES", 1000))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(6)->Iterations(env_count("QLR_BENCH_SEARCHES", 1000))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(7)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(8)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreOperations)->Arg(9)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// After the single searches: its op 6 cases seed the second model, which
// the single op 4 would otherwise search beside its own.
BENCHMARK(BM_StoreSearchesConcurrent)->ArgsProduct({{4, 6}, {1, 2, 4}})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace


int main(int argc, char** argv) {
  const int rc = qlr::bench::big_stack_main(argc, argv);
  seeded.reset();
  return rc;
}
