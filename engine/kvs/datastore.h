// KvDatastore: the engine's top-level handle over one storage backend. It
// is opened from a connection string, adjusted by builder steps while one
// owner holds it, then shared; its scalar settings do not change after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/shortcuts.h"
#include "engine/err/engine_error.h"
#include "engine/sql/value/duration.h"
#include "platform/uuid.h"

namespace qlr::platform {
template <class T>
class Receiver;
template <class T>
class Sender;
template <class T>
struct Channel;
}  // namespace qlr::platform

// Options, Session, Context and Notification are the executor's types
// (engine/dbs); the request preparations that need them are defined there,
// in engine/dbs/datastore_requests.cpp.
namespace qlr::engine::dbs {
struct Options;
struct Session;
class Context;
struct Notification;
}  // namespace qlr::engine::dbs

namespace qlr::engine::iam {
struct Error;
}  // namespace qlr::engine::iam

namespace qlr::engine::kvs {

class RocksdbDatastore;
class VeldrinkvDatastore;
class KvTransaction;
class StorageVersion;
class Versionstamp;
class ExportJob;
struct ExportConfig;

// What a transaction may do. A Read transaction refuses every write.
enum class TransactionMode : uint8_t { Read = 0, Write = 1 };
// Carried to the backends, which both ignore it: beginning never waits, and
// conflicts between writers surface at commit.
enum class LockMode : uint8_t { Pessimistic = 0, Optimistic = 1 };

// Milliseconds since the Unix epoch.
struct Timestamp {
  uint64_t value = 0;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The datastore's source of Timestamps; the system clock unless a caller
// (a test) supplies another.
class DatastoreClock {
 public:
  virtual ~DatastoreClock();
  [[nodiscard]] virtual Timestamp now() const;
};

// Exactly one opened backend; every transaction of the datastore is begun
// on it.
class DatastoreBackend {
 public:
  explicit DatastoreBackend(std::unique_ptr<RocksdbDatastore> db);
  explicit DatastoreBackend(std::unique_ptr<VeldrinkvDatastore> db);
  ~DatastoreBackend();
  DatastoreBackend(const DatastoreBackend&) = delete;
  DatastoreBackend& operator=(const DatastoreBackend&) = delete;

  // Null for the other backend.
  [[nodiscard]] RocksdbDatastore* rocksdb() const { return rocksdb_.get(); }
  [[nodiscard]] VeldrinkvDatastore* veldrinkv() const { return veldrinkv_.get(); }

  // The datastore's shortcut set (see dbs/shortcuts.h); every transaction
  // and query context begun afterwards takes a copy.
  [[nodiscard]] dbs::Shortcuts shortcuts() const {
    return dbs::Shortcuts::from_bits(shortcuts_off_.load(std::memory_order_relaxed));
  }
  void replace_shortcuts(dbs::Shortcuts s) { shortcuts_off_.store(s.off_bits(), std::memory_order_relaxed); }

 private:
  std::atomic<uint16_t> shortcuts_off_{0};
  std::unique_ptr<RocksdbDatastore> rocksdb_;
  std::unique_ptr<VeldrinkvDatastore> veldrinkv_;
};

// Shared stores that the datastore creates once and hands to every query
// context. The index and slow-log ones belong to code that is not built
// yet; for now they carry identity (and the builder its clock and backend).
// The index layer (engine/idx/tree) creates the shared index stores it
// holds in `slot` on first use: tree caches of committed generations, mapper
// files, vector index objects.
// How the full-text readers of one datastore read (engine/idx/ft).
struct FullTextReadOptions {
  // Readers of one index state share what they read: term ids, document
  // lists, frequencies, lengths, record keys.
  bool read_memo = true;
  // Ties at the k-th best score are cut through record-id ranks the readers
  // share once at least this many hits reach that score (and a quarter of
  // the index's documents); SIZE_MAX: always by comparing records.
  size_t ranked_tie_floor = 256;
};
struct IndexStoreRegistry {
  std::once_flag once;
  std::shared_ptr<void> slot;
  FullTextReadOptions fulltext;
};
class DatastoreCache;  // engine/kvs/datastore_cache.h
// The concurrent index builder's hold on the datastore: how it begins its
// own transactions, and the manager itself (engine/idx/build), created in
// `slot` on first use. `stop` aborts the builds and joins their threads;
// the datastore calls it before the backend goes away.
struct IndexBuilder {
  std::shared_ptr<DatastoreClock> clock;
  std::shared_ptr<DatastoreBackend> backend;
  std::function<EngineResult<std::shared_ptr<KvTransaction>>(TransactionMode, LockMode)> begin;
  std::once_flag once;
  std::shared_ptr<void> slot;
  std::mutex stop_lock;
  std::function<void()> stop;

  void stop_builds();
};
// Slow-query log settings: statements running at least `threshold` are
// reported with the parameters they read (never those denied, and only
// those allowed when the allow list is not empty). Names carry no "$".
struct SlowLog {
  sql::Duration threshold;
  std::vector<std::string> param_allow;
  std::vector<std::string> param_deny;
};

using NotificationChannel = platform::Channel<dbs::Notification>;
using NotificationReceiver = platform::Receiver<dbs::Notification>;

inline constexpr size_t kNotificationCapacity = 15000;

class KvDatastore {
 public:
  // Opens the backend named by a connection string: "rocksdb:<path>",
  // "file:<path>" (deprecated), "veldrinkv://<path>" or
  // "veldrinkv+versioned://<path>". Everything else is refused with Ds.
  [[nodiscard]] static EngineResult<KvDatastore> open(std::string_view path);
  // As open, reading time from `clock` (the system clock when null).
  [[nodiscard]] static EngineResult<KvDatastore> open_inner(std::string_view path,
                                                            std::shared_ptr<DatastoreClock> clock);
  // As open, for "rocksdb:<path>" only (Ds otherwise), with the database
  // opened read-only (see RocksdbOptions::read_only): every write fails,
  // and shutdown neither archives a node record nor flushes.
  [[nodiscard]] static EngineResult<KvDatastore> open_read_only(std::string_view path);
  // As open, for "rocksdb:<path>" only (Ds otherwise), making the
  // database's folder when missing but never its missing parents, which
  // fail the open (see RocksdbOptions::make_parents).
  [[nodiscard]] static EngineResult<KvDatastore> open_without_parents(std::string_view path);

  KvDatastore(KvDatastore&&) noexcept;
  KvDatastore& operator=(KvDatastore&&) noexcept;
  ~KvDatastore();

  // Builder steps: each replaces one setting and hands the datastore back.
  [[nodiscard]] KvDatastore with_strict_mode(bool strict) &&;
  [[nodiscard]] KvDatastore with_auth_required(bool required) &&;
  [[nodiscard]] KvDatastore with_capability_set(cnf::Capabilities caps) &&;
  // A new channel of capacity 15000; an earlier pair is dropped (receivers
  // already handed out stay on the old channel).
  [[nodiscard]] KvDatastore with_notification_channel() &&;
  [[nodiscard]] KvDatastore with_query_time_limit(std::optional<sql::Duration> limit) &&;
  [[nodiscard]] KvDatastore with_second_time_limit(std::optional<sql::Duration> limit) &&;
  // None clears the directory.
  [[nodiscard]] KvDatastore with_temp_directory(std::optional<std::string> dir) &&;
  [[nodiscard]] KvDatastore with_cluster_node_id(platform::Uuid id) &&;
  // Whether the executor keeps the parsed form of short texts this
  // datastore runs, so that a text run again is copied instead of parsed
  // (on by default).
  [[nodiscard]] KvDatastore with_parse_cache(bool keep) && {
    parse_cache_ = keep;
    return std::move(*this);
  }
  [[nodiscard]] bool parse_cache() const { return parse_cache_; }
  [[nodiscard]] KvDatastore with_fulltext_read_options(FullTextReadOptions o) && {
    index_caches_->fulltext = o;
    return std::move(*this);
  }
  // Slow-query log settings for every query context; null turns it off.
  [[nodiscard]] KvDatastore with_slow_log(std::shared_ptr<const SlowLog> log) && {
    slow_log_ = std::move(log);
    return std::move(*this);
  }

  // The one test-control entry: turns groups of shortcuts off (or back on)
  // for every transaction and query context begun afterwards. Products
  // never call it; the answers are the same either way.
  void set_shortcuts_for_tests(dbs::Shortcuts s) const { backend_->replace_shortcuts(s); }
  [[nodiscard]] dbs::Shortcuts shortcuts() const { return backend_->shortcuts(); }

  [[nodiscard]] const cnf::Capabilities& get_capabilities() const { return *capabilities_; }
  [[nodiscard]] const SlowLog* slow_log() const { return slow_log_.get(); }
  [[nodiscard]] platform::Uuid cluster_node_id() const { return node_id_; }
  // A further receiver of the notification channel, or none without one.
  [[nodiscard]] std::optional<NotificationReceiver> notifications() const;
  [[nodiscard]] Timestamp clock_now() const { return clock_->now(); }

  [[nodiscard]] bool strict() const { return strict_; }
  [[nodiscard]] bool read_only() const;
  [[nodiscard]] bool auth_required() const { return auth_enabled_; }
  [[nodiscard]] const std::optional<sql::Duration>& query_time_limit() const { return query_timeout_; }
  [[nodiscard]] const std::optional<sql::Duration>& second_time_limit() const { return transaction_timeout_; }
  [[nodiscard]] const std::shared_ptr<const std::string>& temp_directory() const { return temporary_directory_; }
  [[nodiscard]] bool has_notification_channel() const { return notifications_ != nullptr; }
  [[nodiscard]] const std::shared_ptr<DatastoreBackend>& backend() const { return backend_; }
  [[nodiscard]] const std::shared_ptr<IndexStoreRegistry>& index_caches() const { return index_caches_; }
  [[nodiscard]] const std::shared_ptr<DatastoreCache>& cache() const { return cache_; }
  [[nodiscard]] const std::shared_ptr<IndexBuilder>& index_builder() const { return index_builder_; }

  // Request preparation, in the order the query entries use them.
  // NotAllowed for "anonymous" when authentication is required, the session
  // is anonymous and guest access is off; none otherwise.
  [[nodiscard]] std::optional<iam::Error> anonymous_access_error(const dbs::Session& session) const;
  [[nodiscard]] dbs::Options session_options(const dbs::Session& session) const;
  // A root context with the datastore's shared parts, the query time limit
  // as its deadline (InvalidTimeout when that overflows) and a sender on
  // the notification channel when there is one.
  [[nodiscard]] EngineResult<dbs::Context> query_context() const;

  // A fresh transaction on the backend, shared by the caller and the
  // contexts it hands the transaction to. The caller ends it with commit or
  // cancel. Fails only when the backend refuses to begin.
  [[nodiscard]] EngineResult<std::shared_ptr<KvTransaction>> transaction(TransactionMode mode, LockMode lock) const;
  [[nodiscard]] EngineResult<std::shared_ptr<KvTransaction>> begin_backend_transaction(TransactionMode mode,
                                                                                     LockMode lock) const;

  // The storage version; a store without one gets it recorded (see
  // storage_version.h). check_version refuses all but the latest.
  [[nodiscard]] EngineResult<StorageVersion> get_version() const;
  [[nodiscard]] EngineResult<StorageVersion> check_version() const;

  // The textual export of the session's database (datastore_export.cpp):
  // refuses an expired session (ExpiredSession), then one without namespace
  // (NsEmpty) or database (DbEmpty), opens one read transaction and hands
  // back the job, not yet run. `export_` is the default configuration. A
  // version-3 job computes records' futures on this datastore: it runs
  // while the datastore lives.
  [[nodiscard]] EngineResult<ExportJob> export_(const dbs::Session& session,
                                                platform::Sender<std::vector<uint8_t>> out) const;
  [[nodiscard]] EngineResult<ExportJob> export_with_config(const dbs::Session& session,
                                                           platform::Sender<std::vector<uint8_t>> out,
                                                           ExportConfig config) const;

  // This node's record among the cluster nodes (datastore_node.h).
  // insert_node fails with ClAlreadyExists when the id is registered;
  // update_node writes an active record whatever is stored; delete_node
  // marks the stored record archived and fails with NdNotFound without one.
  EngineResult<void> insert_node(platform::Uuid id) const;
  EngineResult<void> update_node(platform::Uuid id) const;
  EngineResult<void> delete_node(platform::Uuid id) const;
  // Archives, in one write transaction, every active node record whose
  // heartbeat is more than 30 s behind the clock, this node's included.
  EngineResult<void> expire_nodes() const;
  // Removes every archived node record with the live queries registered
  // under it, one write transaction per node (datastore_membership.cpp).
  EngineResult<void> remove_nodes() const;
  // The entries of the membership maintenance loops: this node's refresh,
  // the archiving of silent nodes and the clean-up of archived ones.
  EngineResult<void> node_membership_update() const;
  EngineResult<void> node_membership_expire() const;
  EngineResult<void> node_membership_remove() const;

  // Change-feed upkeep (changefeed_timestamps.cpp, changefeed_gc.cpp): maps
  // the second `ts` to a fresh versionstamp in every database, then deletes
  // the entries that have left each database's retention window.
  EngineResult<std::optional<Versionstamp>> changefeed_versionstamp(uint64_t ts) const;
  EngineResult<void> changefeed_cleanup(uint64_t ts) const;
  EngineResult<void> changefeed_process() const;

  // Folds the count entries of every queued Count index into one total and
  // empties the compaction queue, pass after pass, while this node holds the
  // IndexCompaction lease (datastore_index_compaction.cpp).
  EngineResult<void> index_compaction(sql::Duration interval) const;

  // Creates the first root user, an owner, from start-up credentials,
  // unless the store already has root users, in which case it only warns
  // (datastore_credentials.h). The password is hashed and never logged.
  EngineResult<void> initialise_credentials(std::string_view user, std::string_view password) const;

  // Archives this node's record, then flushes and closes the backend. Only
  // the archiving can fail, and then the backend stays open. A read-only
  // datastore has no record to archive and nothing to flush. The handle
  // must not begin transactions afterwards; the backend's files are
  // released with the last reference to it.
  EngineResult<void> shutdown() const;

 private:
  KvDatastore(std::shared_ptr<DatastoreBackend> backend, std::shared_ptr<DatastoreClock> clock);

  platform::Uuid node_id_;
  bool strict_ = false;
  bool auth_enabled_ = false;
  bool parse_cache_ = true;
  std::optional<sql::Duration> query_timeout_;
  std::optional<sql::Duration> transaction_timeout_;
  std::shared_ptr<DatastoreClock> clock_;
  std::shared_ptr<DatastoreBackend> backend_;
  std::shared_ptr<const cnf::Capabilities> capabilities_;
  std::shared_ptr<IndexStoreRegistry> index_caches_;
  std::shared_ptr<DatastoreCache> cache_;
  std::shared_ptr<IndexBuilder> index_builder_;
  std::unique_ptr<NotificationChannel> notifications_;
  std::shared_ptr<const std::string> temporary_directory_;
  std::shared_ptr<const SlowLog> slow_log_;
};

}  // namespace qlr::engine::kvs
