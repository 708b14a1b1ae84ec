/*
 * Binds the tool's abstract seams to the real engine client, memory store and content archive. The
 * two factory functions return callables that open these objects and wrap them in small adapters,
 * turning library errors into the tool's own Results. An import opens a store and an archive
 * separately, then joins them into a session working on the same shared objects.
 */
#include "app/real_ports.h"

#include <algorithm>

#include "archive/content_archive.h"
#include "engine/client/client.h"
#include "ports/archived_store.h"
#include "ports/clock.h"
#include "store/memory_store.h"

namespace qlr::app {

namespace {

namespace client = engine::client;

// Field by field copy, which keeps the engine's own report type out of the seam; a field added to
// CopyRepair must be filled here too.
CopyRepair copy_repair(const kv::RepairReport& r) {
  CopyRepair out;
  out.segment_id = r.segment_id;
  out.damage_offset = r.damage_offset;
  out.damage = r.damage;
  out.records_kept = r.records_kept;
  out.bytes_removed = r.bytes_removed;
  out.partial_commit_records = r.partial_commit_records;
  out.cut_off_at_end = r.cut_off_at_end;
  out.last_commit_may_be_partial = r.last_commit_may_be_partial;
  out.header_cut = r.header_cut;
  out.sole_segment = r.sole_segment;
  return out;
}

class RealClient final : public EngineClient {
 public:
  explicit RealClient(client::ClientHandle db) : db_(std::move(db)) {}

  // Waits for the client's answer, so the namespace and database are selected, or the failure
  // known, on return.
  Result<void> use_ns_db(std::string_view ns, std::string_view db) override {
    auto used = db_.use_ns(ns).use_db(db).wait();
    if (!used) return fail(used.error().message());
    return {};
  }

  // Failures have two levels: a query that fails as a whole fails the call, while a failed
  // statement fails its own slot and leaves the other results readable.
  Result<QueryResponse> query(std::string_view text) override {
    auto answered = db_.query(text).wait();
    if (!answered) return fail(answered.error().message());
    QueryResponse out;
    // Entries carry their statement's index; a statement without one gives
    // no rows, as take_rows expects of a missing index.
    std::size_t count = 0;
    // The highest index sets the size, not the number of entries: entries 0 and 3 give four slots,
    // with 1 and 2 left as empty arrays. No entries at all give an empty list.
    for (const auto& entry : answered->results) count = std::max(count, entry.first + 1);
    out.results.assign(count, Result<json::Value>(json::Value::array()));
    for (auto& [index, result] : answered->results) {
      auto& outcome = result.second;
      if (outcome)
        out.results[index] = outcome->into_json();
      else
        out.results[index] = fail(outcome.error().message());
    }
    return out;
  }

  // Absent when the client holds no repair report.
  std::optional<CopyRepair> repair() const override {
    if (const auto& r = db_.repair_report()) return copy_repair(*r);
    return std::nullopt;
  }

 private:
  client::ClientHandle db_;
};

// Shares ownership of the store, so the reference from nodes() stays valid at least as long as
// this wrapper. handle() gives the concrete store to the join below.
class RealStore final : public OpenStore {
 public:
  explicit RealStore(std::shared_ptr<store::MemoryStore> s) : store_(std::move(s)) {}
  ports::NodeStore& nodes() override { return *store_; }
  ports::Result<void> close() override { return store_->close(); }
  const std::shared_ptr<store::MemoryStore>& handle() const { return store_; }

 private:
  std::shared_ptr<store::MemoryStore> store_;
};

class RealArchive final : public OpenArchive {
 public:
  explicit RealArchive(std::shared_ptr<archive::ContentArchive> a) : archive_(std::move(a)) {}
  ports::Result<void> close() override { return archive_->close(); }
  const std::shared_ptr<archive::ContentArchive>& handle() const { return archive_; }

 private:
  std::shared_ptr<archive::ContentArchive> archive_;
};

// One adapter over both handles fills all four ports, so what an import does through one port goes
// to the same store and archive as the others.
class RealSession final : public ImportSession {
 public:
  RealSession(ports::StoreHandle s, ports::ArchiveHandle a) : adapter_(std::move(s), std::move(a)) {}
  ImportPorts ports() override { return {adapter_, adapter_, adapter_, adapter_}; }

 private:
  ports::ArchivedStore adapter_;
};

// Takes the outcome of an open, whichever mode was used, so that both opening functions treat
// failure alike. On success the store moves to the heap, where the wrapper and a session can share
// it.
ports::Result<std::shared_ptr<OpenStore>> real_store(ports::Result<store::MemoryStore> opened) {
  if (!opened) return fail(std::move(opened.error()));
  auto handle = std::make_shared<store::MemoryStore>(std::move(*opened));
  return std::shared_ptr<OpenStore>(std::make_shared<RealStore>(std::move(handle)));
}

}  // namespace

EngineConnector engine_connector() {
  return [](const std::string& path) -> Result<std::unique_ptr<EngineClient>> {
    auto db = client::connect_address("veldrinkv://" + path).wait();
    if (!db) return fail(db.error().message());
    return std::unique_ptr<EngineClient>(std::make_unique<RealClient>(std::move(*db)));
  };
}

StoreFactory store_factory() {
  StoreFactory f;
  f.open_store = [](const std::filesystem::path& cognition) {
    return real_store(store::MemoryStore::open(cognition, std::make_shared<ports::SystemClock>()));
  };
  f.open_store_read_only = [](const std::filesystem::path& cognition) {
    return real_store(store::MemoryStore::open_read_only(cognition, std::make_shared<ports::SystemClock>()));
  };
  f.open_archive = [](const std::filesystem::path& folder) -> ports::Result<std::shared_ptr<OpenArchive>> {
    auto opened = archive::ContentArchive::open(folder);
    if (!opened) return fail(std::move(opened.error()));
    return std::shared_ptr<OpenArchive>(std::make_shared<RealArchive>(std::move(*opened)));
  };
  // Evaluated once, while the factory is built, not at each opening.
  f.longest_archive_path = archive::longest_archive_folder_path();
  f.join = [](std::shared_ptr<OpenStore> s, std::shared_ptr<OpenArchive> a) -> std::unique_ptr<ImportSession> {
    // Both come from this factory.
    auto store = std::static_pointer_cast<RealStore>(s)->handle();
    // The cast is unchecked: an OpenArchive or OpenStore of another class passed to join would be
    // undefined behaviour. The handle is copied, so the session gets its own share.
    auto archive = std::static_pointer_cast<RealArchive>(a)->handle();
    return std::make_unique<RealSession>(store, archive);
  };
  return f;
}

}  // namespace qlr::app
