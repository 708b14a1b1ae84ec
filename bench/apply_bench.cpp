// The three commands at scale on real files: apply of a bundle of 10k atoms
// and 10k relations (wall time beside the synced commits it makes times this
// disk's fsync latency, measured in the same run), export of the same memory
// from a 0.2 store, and the store operations the import leans on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bundle_import.h"
#include "app/json_file.h"
#include "app/legacy_bundle.h"
#include "app/legacy_mapping.h"
#include "app/real_ports.h"
#include "app/recovery_commands.h"
#include "archive/content_archive.h"
#include "bench/big_stack_main.h"
#include "engine/client/client.h"
#include "model/embedding.h"
#include "platform/env.h"
#include "ports/archived_store.h"
#include "ports/node_records.h"
#include "ports/search_index.h"
#include "store/memory_store.h"

namespace {

namespace fs = std::filesystem;
using namespace qlr;

// QLR_BENCH_ATOMS scales the bundle down for a quick run.
int bundle_atoms() {
  const char* v = std::getenv("QLR_BENCH_ATOMS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 10000;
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

void BM_Apply(benchmark::State& state) {
  const fs::path dir = scratch("apply");
  const fs::path bundle_path = dir / "legacy-memory.bundle.json";
  auto bundle_json = app::to_json(big_bundle());
  if (!bundle_json || !app::write_json_pretty(bundle_path, *bundle_json)) {
    state.SkipWithError("écriture du bundle");
    return;
  }
  const double fsync = fsync_seconds(dir);
  std::uint64_t commits = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path profile = dir / ("p" + std::to_string(run++));
    fs::create_directories(profile / "cognition");
    state.ResumeTiming();
    auto applied = app::apply_command({profile.string(), bundle_path.string(), std::nullopt}, app::store_factory());
    if (!applied) {
      state.SkipWithError(applied.error().c_str());
      break;
    }
    // Each node, text entry, relation and blob is one write, synced on its own.
    const app::ImportReport& r = applied->report;
    commits = r.workspaces_created + r.subjects_created + 2 * r.knowledge_created + r.relations_created_or_existing;
  }
  state.counters["synced_commits"] = static_cast<double>(commits);
  state.counters["fsync_ms"] = fsync * 1e3;
  state.counters["commits_x_fsync_s"] = static_cast<double>(commits) * fsync;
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
struct OpenProfile {
  fs::path dir = scratch("ops");
  std::shared_ptr<store::MemoryStore> store;
  std::shared_ptr<archive::ContentArchive> archive;
  std::unique_ptr<ports::ArchivedStore> adapter;
  std::string error;

  OpenProfile() {
    (void)platform::env_set("VELDRIN_SYNC_DATA", "true");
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
    fs::remove_all(dir);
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

void BM_StoreOperations(benchmark::State& state) {
  OpenProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const int op = static_cast<int>(state.range(0));
  // A few hundred nodes with texts, embeddings and relations to read.
  constexpr int kSeed = 200;
  app::NodeTable table;
  for (int i = 0; i < kSeed; ++i) {
    auto made = app::import_atom(p.ports(), bench_atom(i), model::Scope::profile());
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    table.emplace(bench_atom(i).id, made->first);
    auto e = model::Embedding::create(made->first, "bench-model", "v1", unit_vector(i), platform::now(),
                                      model::ContentHash::of_text(bench_atom(i).content));
    if (!e || !p.adapter->upsert_embedding(std::move(*e))) {
      state.SkipWithError("écriture d'un vecteur");
      return;
    }
  }
  int i = kSeed;
  for (auto _ : state) {
    bool ok = true;
    switch (op) {
      case 0: ok = app::import_atom(p.ports(), bench_atom(i), model::Scope::profile()).has_value(); break;
      case 1: ok = p.adapter->by_logical_key(*app::legacy_logical_key("memory", "op" + std::to_string(i % kSeed))).has_value(); break;
      case 2: {
        app::LegacyRelation r;
        r.id = "r" + std::to_string(i);
        r.from_atom = "op" + std::to_string(i % kSeed);
        r.to_atom = "op" + std::to_string((i * 13 + 1) % kSeed);
        r.relation_type = "Confirms";
        r.status = "Validé";
        ok = app::import_relation(p.ports(), r, table).has_value();
        break;
      }
      case 3: ok = p.adapter->search_text("vanne écluse", ports::NodeFilter{}, 10).has_value(); break;
      case 4: ok = p.adapter->knn("bench-model", unit_vector(i), ports::NodeFilter{}, 10).has_value(); break;
    }
    if (!ok) {
      state.SkipWithError("opération refusée par le magasin");
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
// 0 node import (key lookup, node, text), 1 get by logical key, 2 relation
// write, 3 lexical search, 4 vector search.
BENCHMARK(BM_StoreOperations)->DenseRange(0, 4)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace


int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
