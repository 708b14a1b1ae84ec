#include "store/memory_store.h"

#include <string>
#include <system_error>

#include "engine/err/engine_error.h"
#include "engine/kvs/storage_version.h"
#include "platform/env.h"
#include "platform/uuid.h"
#include "ports/port_error_from.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

namespace {

using ports::PortError;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

ports::Result<void> check_durability_settings() {
  // Exact texts only: "TRUE", "1" or " true" do not make writes durable.
  if (platform::env_get("VELDRIN_SYNC_DATA") != std::optional<std::string>("true")) {
    return fail(PortError::store("démarrer le processus avec VELDRIN_SYNC_DATA=true"));
  }
  if (platform::env_get("VELDRIN_ROCKSDB_BACKGROUND_FLUSH") == std::optional<std::string>("true")) {
    return fail(PortError::store("le flush différé du WAL doit être désactivé"));
  }
  return {};
}

// A read-only opening meets the engine's refusal of a write where a step
// would have had to write: the store is refused, naming what is missing.
bool write_refused(const engine::EngineError& error) { return error.is(engine::ErrorCode::TxReadonly); }
bool write_refused(const PortError& error) {
  const auto* store = error.get_if<PortError::Store>();
  return store != nullptr && store->text == engine::EngineError(engine::ErrorCode::TxReadonly).message();
}
PortError needs_writing(std::string_view what) {
  return PortError::store("ouverture en lecture seule impossible : " + std::string(what));
}

ports::Result<engine::kvs::KvDatastore> open_datastore(const std::string& directory, bool read_only) {
  using engine::kvs::KvDatastore;
  // The folder itself, never its parents: on a medium gone, they would be
  // made on whatever disk lies under its mount point.
  auto opened = read_only ? KvDatastore::open_read_only("rocksdb:" + directory)
                          : KvDatastore::open_without_parents("rocksdb:" + directory);
  if (!opened) return fail(ports::from_engine_error_ref(opened.error()));
  // Every opening registers the same nil node id, so the membership record
  // of an earlier opening is found and refreshed instead of piling up.
  KvDatastore ds =
      std::move(*opened).with_strict_mode(true).with_cluster_node_id(platform::Uuid::nil());
  if (auto version = ds.check_version(); !version) {
    if (read_only && write_refused(version.error())) return fail(needs_writing("version du stockage absente"));
    return fail(ports::from_engine_error_ref(version.error()));
  }
  // A check is no member of the cluster.
  if (read_only) return ds;
  if (auto inserted = ds.insert_node(ds.cluster_node_id()); !inserted) {
    if (!inserted.error().is(engine::ErrorCode::ClAlreadyExists)) {
      return fail(ports::from_engine_error_ref(inserted.error()));
    }
    if (auto updated = ds.update_node(ds.cluster_node_id()); !updated) {
      return fail(ports::from_engine_error_ref(updated.error()));
    }
  }
  return ds;
}

ports::Result<void> check_journal_record(const MemoryStore& store) {
  auto versions = QLR_TRY(run_query(store, texts::kSelectJournalVersion, std::nullopt));
  std::uint64_t version = 0;
  bool readable = !versions.empty() && versions.back().is_integer() && versions.back().get_u64(version);
  if (!readable || version != 1) return fail(PortError::store("version du magasin incompatible ou illisible"));

  auto position = QLR_TRY(read_u64_by_id(store, texts::kSelectPositionById, record_id("qn_meta", "journal")));
  if (!position) return fail(PortError::store("position du journal absente"));
  return {};
}

}  // namespace

StoreShared::StoreShared(engine::dbs::Session session_, std::filesystem::path root_,
                         engine::kvs::KvDatastore datastore_)
    : session(std::move(session_)), root(std::move(root_)), datastore(std::move(datastore_)) {}

ports::Result<MemoryStore> MemoryStore::open(const std::filesystem::path& directory, ports::ClockHandle clock,
                                             engine::dbs::Shortcuts shortcuts) {
  return open_with(directory, std::move(clock), shortcuts, false);
}

ports::Result<MemoryStore> MemoryStore::open_read_only(const std::filesystem::path& directory,
                                                       ports::ClockHandle clock, engine::dbs::Shortcuts shortcuts) {
  return open_with(directory, std::move(clock), shortcuts, true);
}

ports::Result<MemoryStore> MemoryStore::open_with(const std::filesystem::path& directory, ports::ClockHandle clock,
                                                  engine::dbs::Shortcuts shortcuts, bool read_only) {
  // Before anything touches the disk: a misconfigured process changes nothing.
  QLR_TRY_VOID(check_durability_settings());
  const std::string& text = directory.native();
  if (!is_utf8(text)) return fail(PortError::store("chemin RocksDB non UTF-8"));

  auto datastore = QLR_TRY(open_datastore(text, read_only));
  datastore.set_shortcuts_for_tests(shortcuts);

  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(directory, ec);
  if (ec) return fail(ports::from_io_error(ec));

  engine::dbs::Session session = engine::dbs::Session::owner().with_ns("quorin").with_db("cognition");
  auto shared = std::make_shared<StoreShared>(std::move(session), std::move(root), std::move(datastore));
  MemoryStore store(std::move(shared), std::move(clock));

  // Read-only, the schema runs all the same: where every definition and the
  // journal record are there it writes nothing.
  if (auto schema = run_query(store, texts::kSchema, std::nullopt); !schema) {
    if (read_only && write_refused(schema.error())) return fail(needs_writing("schéma du magasin incomplet"));
    return fail(std::move(schema.error()));
  }
  QLR_TRY_VOID(check_journal_record(store));
  if (auto labels = migrate_node_labels(store); !labels) {
    if (read_only && write_refused(labels.error())) return fail(needs_writing("labels natifs à migrer"));
    return fail(std::move(labels.error()));
  }
  return store;
}

bool MemoryStore::shortcut(engine::dbs::Shortcut s) const { return shared_->datastore.shortcuts().on(s); }

ports::Result<void> MemoryStore::close() const {
  StoreShared& s = *shared_;
  platform::FifoGuard writer(s.write_lock);
  s.closed.store(true, std::memory_order_release);
  // Feeds waiting for appends wake, see the flag and end.
  s.journal_notify.notify_waiters();

  std::vector<FeedTask> tasks;
  {
    std::lock_guard<std::mutex> guard(s.feed_tasks_mutex);
    tasks.swap(s.feed_tasks);
  }
  for (FeedTask& task : tasks) task.request_stop();

  std::optional<PortError> outcome;
  for (FeedTask& task : tasks) {
    if (!task.valid()) continue;
    // A feed ends normally when asked to stop; only a failure inside a
    // task is reported, the last one winning.
    auto ended = task.wait();
    if (!ended && !ended.error().message.starts_with("task cancelled")) {
      outcome = PortError::store(ended.error().message);
    }
  }

  s.kept_reads.drop();
  if (auto down = s.datastore.shutdown(); !down) return fail(ports::from_engine_error_ref(down.error()));
  if (outcome) return fail(std::move(*outcome));
  return {};
}

}  // namespace qlr::store
