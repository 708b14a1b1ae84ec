// The execution context chain. A context is built mutable (root or child),
// given its variables and handles, then frozen into a shared, read-only
// handle that the evaluation below it uses from any thread. Children are
// built from frozen parents only and share every handle of their parent;
// after freezing only the cancellation flag (an atomic) changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/dbs/shortcuts.h"
#include "engine/err/engine_error.h"

namespace qlr::platform {
template <class T>
class Sender;
}  // namespace qlr::platform

namespace qlr::engine::sql {
class Value;
}  // namespace qlr::engine::sql

namespace qlr::engine::cnf {
struct Capabilities;
}  // namespace qlr::engine::cnf

namespace qlr::engine::kvs {
class KvTransaction;
struct IndexStoreRegistry;
struct IndexBuilder;
struct DatastoreCache;
struct SlowLog;
}  // namespace qlr::engine::kvs

namespace qlr::engine::idx {
class QueryPlanner;
class QueryExecutor;
}  // namespace qlr::engine::idx

namespace qlr::engine::dbs {

namespace detail {
// Every cancel() counts here once its flag is set: a context that sees the
// count it was built with knows no flag of its chain has been set since.
extern std::atomic<uint64_t> g_cancels;
}  // namespace detail

struct Notification;
using NotificationSender = platform::Sender<Notification>;

enum class StopReason : uint8_t { TimedOut, Cancelled };

class Context;
using FrozenContext = std::shared_ptr<const Context>;
using SharedValue = std::shared_ptr<const sql::Value>;

// "access", "auth", "token", "session": seen through isolation, and never
// settable as query variables.
[[nodiscard]] bool is_protected_name(std::string_view name);

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // No parent, deadline, sender, planner, executor or transaction; the
  // default capabilities and a fresh index store registry.
  [[nodiscard]] static Context new_root();
  [[nodiscard]] static Context new_child(const FrozenContext& parent);
  // As new_child, but the parent's variables stay hidden apart from the
  // protected names (custom functions, closures, API invocations).
  [[nodiscard]] static Context new_isolated_child(const FrozenContext& parent);
  [[nodiscard]] static FrozenContext freeze(Context ctx);
  // Takes the context back when releasing `ctx` drops the last reference
  // (of several racing unfreezers, exactly one wins); the handle is
  // consumed either way.
  [[nodiscard]] static EngineResult<Context> unfreeze(FrozenContext ctx);

  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  // Shortens the deadline to now + the duration; never moves it later.
  // InvalidTimeout when the deadline cannot be represented.
  EngineResult<void> limit_by_timeout(uint64_t secs, uint32_t nanos);
  [[nodiscard]] std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Walks to the root: a set cancellation flag first, then (when asked) a
  // passed deadline, level by level.
  [[nodiscard]] std::optional<StopReason> stop_reason(bool check_deadlines) const;
  // The per-record check: the flag always, the clock on records 1, 2, 4,
  // 8, 16, 32 and every 64th (and whenever there is no count). Between the
  // clock checks, the walk of the flags is skipped while no context has been
  // cancelled since this one was built (a skipped check).
  [[nodiscard]] bool check_done_with_budget(std::optional<uint64_t> count) const {
    if (count && quiet_record(*count)) return false;
    return check_done_called(count);
  }
  // The same check, always out of line.
  [[nodiscard]] bool check_done_called(std::optional<uint64_t> count) const;
  // Sets this context's flag: it and everything below it must stop.
  void cancel() const;
  // The records whose check also reads the clock: 1, 2, 4, 8, 16, 32, every
  // 64th, and 0.
  [[nodiscard]] static constexpr bool clock_record(uint64_t n) {
    return (n & 63) == 0 || (n <= 32 && (n & (n - 1)) == 0);
  }
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& cancellation() const { return cancelled_; }

  // Own binding first, then the parents (only the protected names when
  // isolated); null when unbound.
  [[nodiscard]] SharedValue lookup_value(std::string_view name) const;
  // Binds at this level, replacing an earlier binding of the same name here.
  void add_value(std::string name, SharedValue value);
  // This level's own bindings, as a whole: a block run again starts from
  // those it began with.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  using ValueMap = std::unordered_map<std::string, SharedValue, NameHash, std::equal_to<>>;
  [[nodiscard]] const ValueMap& own_values() const { return values_; }
  void replace_values(ValueMap values) { values_ = std::move(values); }

  [[nodiscard]] const FrozenContext& parent() const { return parent_; }
  [[nodiscard]] bool is_isolated() const { return isolated_; }

  [[nodiscard]] bool has_transaction() const { return transaction_ != nullptr; }
  // The transaction itself, or null; for identity checks that must not pay
  // for a handle.
  [[nodiscard]] const kvs::KvTransaction* transaction_ptr() const { return transaction_.get(); }
  // Unreachable "The context was not associated with a transaction" when
  // none is attached.
  [[nodiscard]] EngineResult<std::shared_ptr<kvs::KvTransaction>> transaction_handle() const;
  void replace_transaction(std::shared_ptr<kvs::KvTransaction> tx);

  [[nodiscard]] std::shared_ptr<const cnf::Capabilities> capabilities_handle() const { return capabilities_; }
  [[nodiscard]] const cnf::Capabilities& capabilities() const { return *capabilities_; }
  void replace_capabilities(std::shared_ptr<const cnf::Capabilities> caps);
  // FunctionNotAllowed when the capabilities refuse the named function;
  // both outcomes are logged.
  [[nodiscard]] EngineResult<void> allows_function(std::string_view name) const;

  [[nodiscard]] bool has_notification_sender() const { return notifications_ != nullptr; }
  // A new sender on the live-query channel (one more sender registered).
  [[nodiscard]] std::optional<NotificationSender> notification_sender() const;
  // Installs a clone of `sender` (or none).
  void replace_notification_sender(const NotificationSender* sender);

  [[nodiscard]] const std::shared_ptr<idx::QueryPlanner>& query_planner() const { return query_planner_; }
  void replace_query_planner(std::shared_ptr<idx::QueryPlanner> planner);
  [[nodiscard]] const std::shared_ptr<idx::QueryExecutor>& query_executor() const { return query_executor_; }
  void replace_query_executor(std::shared_ptr<idx::QueryExecutor> executor);

  // Shared stores of the datastore, handed down unchanged.
  [[nodiscard]] const std::shared_ptr<kvs::IndexStoreRegistry>& index_caches() const { return index_caches_; }
  void set_index_caches(std::shared_ptr<kvs::IndexStoreRegistry> caches);
  [[nodiscard]] const std::shared_ptr<kvs::IndexBuilder>& index_builder() const { return index_builder_; }
  void set_index_builder(std::shared_ptr<kvs::IndexBuilder> builder);
  [[nodiscard]] const std::shared_ptr<kvs::DatastoreCache>& cache() const { return cache_; }
  void set_cache(std::shared_ptr<kvs::DatastoreCache> cache);
  // Null when slow-query logging is off.
  [[nodiscard]] const kvs::SlowLog* slow_log() const { return slow_log_.get(); }
  void set_slow_log(std::shared_ptr<const kvs::SlowLog> slow_log);

  // The directory for temporary files (file-backed collectors); null when
  // none is set.
  [[nodiscard]] const std::shared_ptr<const std::string>& temporary_directory() const {
    return temporary_directory_;
  }
  void set_temporary_directory(std::shared_ptr<const std::string> dir);
  // The datastore's shortcut set, handed on to every child.
  [[nodiscard]] Shortcuts shortcuts() const { return shortcuts_; }
  void set_shortcuts(Shortcuts s) { shortcuts_ = s; }

 private:
  Context();
  Context(const FrozenContext& parent, bool isolated);

  FrozenContext parent_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  ValueMap values_;
  std::shared_ptr<NotificationSender> notifications_;
  std::shared_ptr<idx::QueryPlanner> query_planner_;
  std::shared_ptr<idx::QueryExecutor> query_executor_;
  std::shared_ptr<const cnf::Capabilities> capabilities_;
  std::shared_ptr<kvs::KvTransaction> transaction_;
  std::shared_ptr<kvs::IndexStoreRegistry> index_caches_;
  std::shared_ptr<kvs::IndexBuilder> index_builder_;
  std::shared_ptr<kvs::DatastoreCache> cache_;
  std::shared_ptr<const kvs::SlowLog> slow_log_;
  std::shared_ptr<const std::string> temporary_directory_;
  Shortcuts shortcuts_;
  // The count of cancellations when this context was built, and whether a
  // flag of its chain was set by then.
  uint64_t cancels_seen_ = 0;
  bool born_stopped_ = false;
  bool isolated_ = false;

  // A record between the clock checks (none on 1, 2, 4, 8, 16, 32 and
  // every 64th) while no flag of the chain can have been set.
  [[nodiscard]] bool quiet_record(uint64_t n) const {
    return !clock_record(n) && !born_stopped_ && shortcuts_.on(Shortcut::SkippedChecks) &&
           detail::g_cancels.load(std::memory_order_acquire) == cancels_seen_;
  }
};

}  // namespace qlr::engine::dbs
