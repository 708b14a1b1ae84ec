/*
 * Opens a storage backend from a connection string, joins it with a clock and shared caches in one
 * movable handle, and begins transactions on it. open_inner picks the backend by the path's
 * prefix; the constructor then shares backend, clock and cache with the index builder, so the
 * builder and the handle both begin transactions through begin_on. The builder steps consume the
 * handle and give it back. Index builds must not outlast the backend they use, so assignment,
 * shutdown and destruction each call stop_builds before they let the backend go.
 */
#include "engine/kvs/datastore.h"

#include "engine/cnf/clock.h"
#include "engine/dbs/notification.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/storage_version.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "engine/kvs/worker_pools.h"
#include "engine/syn/text_readers.h"
#include "platform/channel.h"
#include "platform/trace.h"

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;

constexpr std::string_view kTraceDsModule = "veldrindb_core::kvs::ds";

EngineError ds_error(std::string_view text) { return EngineError::make(ErrorCode::Ds, text); }

std::string_view strip_all(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// A pool that cannot be built leaves the backends running their reads on
// the calling thread, which gives the same results; opening goes on.
void build_thread_pool() { (void)build_worker_pool(); }

// `rest` is the location the backend opens; `path` is the full connection string and serves only
// the log.
EngineResult<std::shared_ptr<DatastoreBackend>> open_rocksdb(std::string_view path, std::string_view rest,
                                                             RocksdbOptions options = {}) {
  auto db = RocksdbDatastore::open(std::string(rest), options);
  QLR_EVENT(Level::info, kTraceDs, "Started kvs store at " + std::string(path));
  if (!db) return fail(std::move(db).error());
  return std::make_shared<DatastoreBackend>(std::move(*db));
}


// Takes the shared parts rather than a datastore, so that the index builder can call it without
// holding a handle. The order matters: pin, epoch and the two clocks are read first, then the
// backend begins, and the finished handle receives the earlier readings.
EngineResult<std::shared_ptr<KvTransaction>> begin_on(const std::shared_ptr<DatastoreBackend>& backend_,
                                                     const std::shared_ptr<DatastoreClock>& clock_,
                                                     const std::shared_ptr<DatastoreCache>& cache_,
                                                     TransactionMode mode, LockMode lock) {
  const bool write = mode == TransactionMode::Write;
  const bool pessimistic = lock == LockMode::Pessimistic;
  // Taken before the backend's snapshot: an invalidation after this point
  // keeps the transaction from filling the shared cache, a clearing of
  // index trees from their shared node caches, and an index's replayed
  // changes from plans (its snapshot may not hold them).
  auto pin = cache_ ? cache_->pin(write) : nullptr;
  // Read after the pin. The epoch only rises, so the pin may name an older epoch than this one but
  // never a newer: if an invalidation falls between the two lines, the pin can say 4 and this 5.
  const uint64_t cache_epoch = cache_ ? cache_->epoch() : 0;
  const uint64_t tree_life = tree_life_clock().load();
  const uint64_t replays = index_replay_clock().load();
  std::unique_ptr<BackendTransaction> tx;
  // A backend holds exactly one of the two stores, so a null rocksdb() means that veldrinkv() is
  // set.
  if (RocksdbDatastore* db = backend_->rocksdb()) {
    tx = QLR_TRY(db->transaction(write, pessimistic, std::nullopt, backend_->shortcuts()));
  } else {
    tx = QLR_TRY(backend_->veldrinkv()->transaction(write, pessimistic));
  }
  // The transactor keeps the clock alive for as long as the transaction
  // lives, whatever becomes of this handle.
  KvTransactor transactor(std::move(tx), clock_);
  auto handle = std::make_shared<KvTransaction>(true, write, std::move(transactor));
  // The pin moves into the transaction's own cache, which is what keeps its epoch counted as held.
  // Without a shared cache the transaction is simply left unlinked.
  if (cache_) handle->cache().link_shared(cache_, cache_epoch, std::move(pin));
  handle->set_tree_life(tree_life);
  handle->set_replays_seen(replays);
  handle->set_shortcuts(backend_->shortcuts());
  return handle;
}

}  // namespace

DatastoreClock::~DatastoreClock() = default;
Timestamp DatastoreClock::now() const { return Timestamp{cnf::clock_now_millis()}; }

// The overload chosen decides which pointer stays null, and that null is the only mark of the
// backend's kind that the rest of the code tests.
DatastoreBackend::DatastoreBackend(std::unique_ptr<RocksdbDatastore> db) : rocksdb_(std::move(db)) {}
DatastoreBackend::DatastoreBackend(std::unique_ptr<VeldrinkvDatastore> db) : veldrinkv_(std::move(db)) {}
// Defined here because the header only declares the two store types, and unique_ptr needs the
// complete type to destroy its object.
DatastoreBackend::~DatastoreBackend() = default;

// The node id is random, so opening the same store twice gives two different nodes unless
// with_cluster_node_id sets one. Set it before the node is registered, since shutdown archives the
// record of whatever id is held then.
KvDatastore::KvDatastore(std::shared_ptr<DatastoreBackend> backend, std::shared_ptr<DatastoreClock> clock)
    : node_id_(platform::Uuid::v4()),
      clock_(std::move(clock)),
      backend_(std::move(backend)),
      capabilities_(std::make_shared<const cnf::Capabilities>(cnf::Capabilities::default_capabilities())),
      index_caches_(std::make_shared<IndexStoreRegistry>()),
      cache_(std::make_shared<DatastoreCache>()),
      index_builder_(std::make_shared<IndexBuilder>()) {
  // Uses the members, not the parameters: the initialiser list has already moved the parameters
  // away, and they are null here.
  index_builder_->clock = clock_;
  index_builder_->backend = backend_;
  // The builder's threads outlive no statement but may outlive a moved-from
  // handle: they hold the backend, clock and cache, never the datastore.
  index_builder_->begin = [backend = backend_, clock = clock_, cache = cache_](TransactionMode mode, LockMode lock) {
    return begin_on(backend, clock, cache, mode, lock);
  };
}

// Copies the callback under the lock and runs it after releasing the lock. `stop` joins the build
// threads, and a thread needing stop_lock at that moment would otherwise wait for ever. The
// callback stays in place, so it must bear being called again, as happens when shutdown is
// followed by the destructor. An empty callback means there is nothing to stop.
void IndexBuilder::stop_builds() {
  std::function<void()> fn;
  {
    std::lock_guard g(stop_lock);
    fn = stop;
  }
  if (fn) fn();
}

// Leaves the source without a builder or backend, which is why the destructor and the assignment
// test index_builder_ for null.
KvDatastore::KvDatastore(KvDatastore&&) noexcept = default;
// Written out by hand because the builds of the handle being overwritten have to end before its
// backend is replaced. A field added to the class must be added to this list too, or assignment
// will silently keep the old value.
KvDatastore& KvDatastore::operator=(KvDatastore&& other) noexcept {
  if (this != &other && index_builder_ && index_builder_ != other.index_builder_) index_builder_->stop_builds();
  node_id_ = other.node_id_;
  strict_ = other.strict_;
  auth_enabled_ = other.auth_enabled_;
  parse_cache_ = other.parse_cache_;
  query_timeout_ = std::move(other.query_timeout_);
  transaction_timeout_ = std::move(other.transaction_timeout_);
  clock_ = std::move(other.clock_);
  backend_ = std::move(other.backend_);
  capabilities_ = std::move(other.capabilities_);
  index_caches_ = std::move(other.index_caches_);
  cache_ = std::move(other.cache_);
  index_builder_ = std::move(other.index_builder_);
  notifications_ = std::move(other.notifications_);
  temporary_directory_ = std::move(other.temporary_directory_);
  slow_log_ = std::move(other.slow_log_);
  return *this;
}
// Runs before the members are released, so the build threads are joined while the backend still
// exists. A moved-from handle has no builder and skips this.
KvDatastore::~KvDatastore() {
  if (index_builder_) index_builder_->stop_builds();
}

EngineResult<KvDatastore> KvDatastore::open(std::string_view path) { return open_inner(path, nullptr); }

// Each branch that opens a store builds the worker pool first; a refused path returns without
// building one. The first failure ends the open, and no handle is made.
EngineResult<KvDatastore> KvDatastore::open_inner(std::string_view path, std::shared_ptr<DatastoreClock> clock) {
  // Casts of texts to record ids, datetimes and durations read them with the
  // query parser from here on.
  syn::install_text_readers();
  if (path == "memory")
    return fail(ds_error("Cannot connect to the `memory` storage engine as it is not enabled in this build of VeldrinDB"));
  std::shared_ptr<DatastoreBackend> backend;
  if (path.starts_with("file:")) {
    build_thread_pool();
    QLR_EVENT(Level::info, kTraceDs, "Starting kvs store at " + std::string(path));
    QLR_EVENT(Level::warn, kTraceDsModule, "file:// is deprecated, please use veldrinkv:// or rocksdb://");
    backend = QLR_TRY(open_rocksdb(path, strip_all(strip_all(path, "file://"), "file:")));
  } else if (path.starts_with("rocksdb:")) {
    build_thread_pool();
    QLR_EVENT(Level::info, kTraceDs, "Starting kvs store at " + std::string(path));
    backend = QLR_TRY(open_rocksdb(path, strip_all(strip_all(path, "rocksdb://"), "rocksdb:")));
  } else if (path.starts_with("veldrinkv")) {
    build_thread_pool();
    QLR_EVENT(Level::info, kTraceDs, "Starting kvs store at " + std::string(path));
    auto [rest, versioned] = QLR_TRY(parse_start_string(path));
    auto db = VeldrinkvDatastore::open(rest, versioned);
    QLR_EVENT(Level::info, kTraceDs,
              "Started kvs store at " + rest + " with versions " + (versioned ? "enabled" : "disabled"));
    if (!db) return fail(std::move(db).error());
    backend = std::make_shared<DatastoreBackend>(std::move(*db));
  } else if (path.starts_with("reduduzid:")) {
    return fail(ds_error("Cannot connect to the `reduduzid` storage engine as it is not enabled in this build of VeldrinDB"));
  } else if (path.starts_with("indexeddb:")) {
    return fail(ds_error("Cannot connect to the `indexeddb` storage engine as it is not enabled in this build of VeldrinDB"));
  } else if (path.starts_with("tikv:")) {
    return fail(ds_error("Cannot connect to the `tikv` storage engine as it is not enabled in this build of VeldrinDB"));
  } else if (path.starts_with("fdb:")) {
    return fail(
        ds_error("Cannot connect to the `foundationdb` storage engine as it is not enabled in this build of VeldrinDB"));
  } else {
    // The prefixes are matched exactly, colon and case included, so "rocksdb" alone or
    // "ROCKSDB:/data" ends up here.
    QLR_EVENT(Level::info, kTraceDs, "Unable to load the specified datastore " + std::string(path));
    return fail(ds_error("Unable to load the specified datastore"));
  }
  if (!clock) clock = std::make_shared<DatastoreClock>();
  return KvDatastore(std::move(backend), std::move(clock));
}

// The prefix is checked before the pool is built. "file:" paths are refused as well, although open
// serves them with the same backend.
EngineResult<KvDatastore> KvDatastore::open_read_only(std::string_view path) {
  syn::install_text_readers();
  if (!path.starts_with("rocksdb:")) return fail(ds_error("Only the `rocksdb` storage engine opens read-only"));
  build_thread_pool();
  QLR_EVENT(Level::info, kTraceDs, "Starting kvs store at " + std::string(path) + " read-only");
  auto backend = QLR_TRY(open_rocksdb(path, strip_all(strip_all(path, "rocksdb://"), "rocksdb:"),
                                      RocksdbOptions{.read_only = true}));
  return KvDatastore(std::move(backend), std::make_shared<DatastoreClock>());
}

EngineResult<KvDatastore> KvDatastore::open_without_parents(std::string_view path) {
  syn::install_text_readers();
  if (!path.starts_with("rocksdb:"))
    return fail(ds_error("Only the `rocksdb` storage engine opens without making its parent folders"));
  build_thread_pool();
  QLR_EVENT(Level::info, kTraceDs, "Starting kvs store at " + std::string(path));
  auto backend = QLR_TRY(open_rocksdb(path, strip_all(strip_all(path, "rocksdb://"), "rocksdb:"),
                                      RocksdbOptions{.make_parents = false}));
  return KvDatastore(std::move(backend), std::make_shared<DatastoreClock>());
}

// False for the other backend, which has no read-only form here; shutdown relies on this to decide
// whether there is a node record to archive.
bool KvDatastore::read_only() const { return backend_->rocksdb() != nullptr && backend_->rocksdb()->read_only(); }

// Like the steps below, callable only on an rvalue: the handle is moved into the result, so the
// caller must keep the result and drop the source.
KvDatastore KvDatastore::with_strict_mode(bool strict) && {
  strict_ = strict;
  return std::move(*this);
}

KvDatastore KvDatastore::with_auth_required(bool required) && {
  auth_enabled_ = required;
  return std::move(*this);
}

// Puts a new immutable object in place instead of changing the old one, so whoever shares the
// earlier set keeps it unchanged.
KvDatastore KvDatastore::with_capability_set(cnf::Capabilities caps) && {
  capabilities_ = std::make_shared<const cnf::Capabilities>(std::move(caps));
  return std::move(*this);
}

KvDatastore KvDatastore::with_notification_channel() && {
  notifications_ =
      std::make_unique<NotificationChannel>(platform::make_channel<dbs::Notification>(kNotificationCapacity));
  return std::move(*this);
}

// An empty limit removes an earlier one.
KvDatastore KvDatastore::with_query_time_limit(std::optional<sql::Duration> limit) && {
  query_timeout_ = limit;
  return std::move(*this);
}

KvDatastore KvDatastore::with_second_time_limit(std::optional<sql::Duration> limit) && {
  transaction_timeout_ = limit;
  return std::move(*this);
}

KvDatastore KvDatastore::with_temp_directory(std::optional<std::string> dir) && {
  temporary_directory_ = dir ? std::make_shared<const std::string>(std::move(*dir)) : nullptr;
  return std::move(*this);
}

KvDatastore KvDatastore::with_cluster_node_id(platform::Uuid id) && {
  node_id_ = id;
  return std::move(*this);
}

std::optional<NotificationReceiver> KvDatastore::notifications() const {
  platform::trace::ScopedSpan span(Level::debug, kTraceDs, "notifications");
  if (!notifications_) return std::nullopt;
  // Hands out a copy and keeps the datastore's own receiver, so this can be called repeatedly.
  return notifications_->receiver;
}

EngineResult<std::shared_ptr<KvTransaction>> KvDatastore::transaction(TransactionMode mode, LockMode lock) const {
  return begin_backend_transaction(mode, lock);
}

EngineResult<std::shared_ptr<KvTransaction>> KvDatastore::begin_backend_transaction(TransactionMode mode,
                                                                                    LockMode lock) const {
  return begin_on(backend_, clock_, cache_, mode, lock);
}


// Passes a way to begin a transaction, not a transaction. It is a write one even though the
// version is mostly read, because a store without a version gets one recorded.
EngineResult<StorageVersion> KvDatastore::get_version() const {
  return get_storage_version([this] { return transaction(TransactionMode::Write, LockMode::Pessimistic); });
}

EngineResult<StorageVersion> KvDatastore::check_version() const {
  return check_storage_version([this] { return transaction(TransactionMode::Write, LockMode::Pessimistic); });
}

EngineResult<void> KvDatastore::shutdown() const {
  KVS_SPAN(span, kTraceDs, "shutdown");
  QLR_EVENT(Level::trace, kTraceDs, "Running datastore shutdown operations");
  // Comes first because archiving needs a working backend. If it fails, the function returns at
  // once, with builds still running and the backend open.
  if (!read_only()) QLR_TRY_VOID(delete_node(node_id_));
  // Builds stop before the backend closes under them; a DEFER build takes
  // up its stored queue at the next start.
  if (index_builder_) index_builder_->stop_builds();
  if (RocksdbDatastore* db = backend_->rocksdb()) {
    db->shutdown();
  } else {
    backend_->veldrinkv()->shutdown();
  }
  return {};
}

}  // namespace qlr::engine::kvs
