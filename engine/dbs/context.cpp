/*
 * Builds contexts, moves them in and out of their frozen form, and answers stop checks and
 * variable lookups by walking the parent links towards the root. A child copies its parent's
 * handles and deadline, so replacing one on the child leaves the parent as it was, while variables
 * and cancellation flags stay on their own level and are found by the walk. Cancelling and
 * building a child meet in one process-wide counter, whose order against the flags lets the
 * per-record check skip the walk while the count stands still.
 */
#include "engine/dbs/context.h"

#include <functional>
#include <limits>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/notification.h"
#include "engine/dbs/unreachable.h"
#include "engine/kvs/datastore.h"
#include "platform/trace.h"

namespace qlr::engine::dbs {

namespace {
constexpr std::string_view kCapabilityTarget = "veldrindb::core::ctx";
constexpr std::string_view kProtected[] = {"access", "auth", "token", "session"};
}  // namespace

namespace detail {
// Shared by all chains, so a cancel elsewhere also ends the skipping for contexts already built.
// That costs them the walk on later records but never stops them wrongly, since the flags still
// decide.
std::atomic<uint64_t> g_cancels{0};
}  // namespace detail

using detail::g_cancels;

bool is_protected_name(std::string_view name) {
  for (auto p : kProtected)
    if (p == name) return true;
  return false;
}

// Transparent hashing lets a lookup by string_view go without a temporary std::string; the
// standard guarantees equal hashes for both types.
size_t Context::NameHash::operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }

Context::Context()
    : cancelled_(std::make_shared<std::atomic<bool>>(false)),
      capabilities_(std::make_shared<const cnf::Capabilities>(cnf::Capabilities::default_capabilities())),
      index_caches_(std::make_shared<kvs::IndexStoreRegistry>()),
      cancels_seen_(g_cancels.load(std::memory_order_acquire)) {}

Context::Context(const FrozenContext& parent, bool isolated)
    : parent_(parent),
      deadline_(parent->deadline_),
      cancelled_(std::make_shared<std::atomic<bool>>(false)),
      notifications_(parent->notifications_),
      query_planner_(parent->query_planner_),
      query_executor_(parent->query_executor_),
      capabilities_(parent->capabilities_),
      transaction_(parent->transaction_),
      index_caches_(parent->index_caches_),
      index_builder_(parent->index_builder_),
      cache_(parent->cache_),
      slow_log_(parent->slow_log_),
      temporary_directory_(parent->temporary_directory_),
      shortcuts_(parent->shortcuts_),
      // The count first: a cancel it does not include sets its flag later.
      cancels_seen_(g_cancels.load(std::memory_order_acquire)),
      isolated_(isolated) {
  // A cancel already included in the count will not show up later as a change, so its flag must be
  // found here. Once born_stopped_ is true, this context never skips a check.
  for (const Context* c = parent.get(); c != nullptr && !born_stopped_; c = c->parent_.get())
    born_stopped_ = c->cancelled_->load(std::memory_order_acquire);
}

Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

Context Context::new_root() { return Context(); }
Context Context::new_child(const FrozenContext& parent) { return Context(parent, false); }
Context Context::new_isolated_child(const FrozenContext& parent) { return Context(parent, true); }

namespace {
// Set by unfreeze around the release of its reference. When that release
// is the last one, the deleter runs right there, on this thread, and hands
// the context over instead of destroying it. Deciding by the release itself
// (not by a prior look at the count) lets exactly one of several concurrent
// unfreezers win, where a count check would let all of them lose.
thread_local const Context* t_unfreezing = nullptr;
thread_local std::optional<Context>* t_taken = nullptr;
}  // namespace

// Allocated non-const so that the deleter may move the context out.
FrozenContext Context::freeze(Context ctx) {
  return FrozenContext(new Context(std::move(ctx)), [](const Context* frozen) {
    auto* owned = const_cast<Context*>(frozen);
    // This deleter runs for the last release of any frozen context, on whichever thread that
    // happens. The address test moves out only the one being unfrozen; the emptied object is still
    // deleted below.
    if (frozen == t_unfreezing && t_taken != nullptr) t_taken->emplace(std::move(*owned));
    delete owned;
  });
}

EngineResult<Context> Context::unfreeze(FrozenContext ctx) {
  std::optional<Context> taken;
  // Both pointers must be set before the reset, which may run the deleter, and cleared after it,
  // because `taken` is a local that dies with this call. A null handle runs no deleter and ends in
  // the same error as a shared one.
  t_unfreezing = ctx.get();
  t_taken = &taken;
  ctx.reset();
  t_unfreezing = nullptr;
  t_taken = nullptr;
  if (!taken) return fail(unreachable_at("Tried to unfreeze a Context with multiple references"));
  return std::move(*taken);
}

EngineResult<void> Context::limit_by_timeout(uint64_t secs, uint32_t nanos) {
  const auto invalid = [&] { return fail(EngineError::make(ErrorCode::InvalidTimeout, secs)); };
  using Rep = Clock::duration::rep;
  constexpr Rep kMax = std::numeric_limits<Rep>::max();
  // With a nanosecond clock this is 1000000000, so the largest `secs` to pass the next test is
  // 9223372036.
  const Rep per_sec = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  // The duration itself, then now + duration, must fit the clock's count.
  if (secs > static_cast<uint64_t>(kMax / per_sec)) return invalid();
  Rep span = static_cast<Rep>(secs) * per_sec;
  const Rep extra = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos)).count();
  // Written as a subtraction because the sum itself could overflow, which is undefined for signed
  // types. The test against `now` below follows the same pattern.
  if (span > kMax - extra) return invalid();
  span += extra;
  const Rep now = Clock::now().time_since_epoch().count();
  if (now > 0 && span > kMax - now) return invalid();
  const Clock::time_point next{Clock::duration(now + span)};
  // With 5 s left, a limit of 10 s changes nothing and one of 2 s takes over. The failing returns
  // above leave the old deadline in place.
  if (!deadline_ || next <= *deadline_) deadline_ = next;
  return {};
}

std::optional<StopReason> Context::stop_reason(bool check_deadlines) const {
  // The nearest level answers first. If a parent is cancelled after the deadline its child copied
  // has passed, a check on the child that includes deadlines reports TimedOut, not Cancelled.
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->cancelled_->load(std::memory_order_acquire)) return StopReason::Cancelled;
    if (check_deadlines && c->deadline_ && Clock::now() >= *c->deadline_) return StopReason::TimedOut;
  }
  return std::nullopt;
}

bool Context::check_done_called(std::optional<uint64_t> count) const {
  // No cooperative scheduler runs these tasks, so the budget step of every
  // 32nd record has nothing to yield to.
  const bool deep = !count || clock_record(*count);
  // Without a count `deep` is true, so the empty optional is not dereferenced. Record 5 can return
  // here, while record 64 goes on to read the clock.
  if (!deep && quiet_record(*count)) return false;
  return stop_reason(deep).has_value();
}

void Context::cancel() const {
  // The flag must be set before the count rises. In the other order, a context built between the
  // two steps could record the new count, find the flag still clear, and then skip its checks past
  // this cancel.
  cancelled_->store(true, std::memory_order_release);
  g_cancels.fetch_add(1, std::memory_order_acq_rel);
}

SharedValue Context::lookup_value(std::string_view name) const {
  for (const Context* c = this; c != nullptr;) {
    // A name bound to a null value also ends the search, so it hides a parent's binding of that
    // name.
    if (auto it = c->values_.find(name); it != c->values_.end()) return it->second;
    // Tested at every level after its own bindings: an isolated context further up hides what lies
    // above it from all its descendants too.
    if (c->isolated_ && !is_protected_name(name)) return nullptr;
    c = c->parent_.get();
  }
  return nullptr;
}

void Context::add_value(std::string name, SharedValue value) { values_.insert_or_assign(std::move(name), std::move(value)); }

EngineResult<std::shared_ptr<kvs::KvTransaction>> Context::transaction_handle() const {
  if (!transaction_)
    return fail(EngineError::make(ErrorCode::Unreachable, "The context was not associated with a transaction"));
  return transaction_;
}

void Context::replace_transaction(std::shared_ptr<kvs::KvTransaction> tx) { transaction_ = std::move(tx); }

void Context::replace_capabilities(std::shared_ptr<const cnf::Capabilities> caps) { capabilities_ = std::move(caps); }

EngineResult<void> Context::allows_function(std::string_view name) const {
  if (capabilities_->allows_function_name(name)) {
    QLR_EVENT(platform::trace::Level::trace, kCapabilityTarget,
              "Capabilities allowed function execution, target: '" + std::string(name) + "'");
    return {};
  }
  QLR_EVENT(platform::trace::Level::warn, kCapabilityTarget,
            "Capabilities denied function execution attempt, target: '" + std::string(name) + "'");
  return fail(EngineError::make(ErrorCode::FunctionNotAllowed, std::string(name)));
}

std::optional<NotificationSender> Context::notification_sender() const {
  if (!notifications_) return std::nullopt;
  return *notifications_;
}

void Context::replace_notification_sender(const NotificationSender* sender) {
  notifications_ = sender ? std::make_shared<NotificationSender>(*sender) : nullptr;
}

void Context::replace_query_planner(std::shared_ptr<idx::QueryPlanner> planner) { query_planner_ = std::move(planner); }
void Context::replace_query_executor(std::shared_ptr<idx::QueryExecutor> executor) {
  query_executor_ = std::move(executor);
}
void Context::set_index_caches(std::shared_ptr<kvs::IndexStoreRegistry> caches) { index_caches_ = std::move(caches); }
void Context::set_index_builder(std::shared_ptr<kvs::IndexBuilder> builder) { index_builder_ = std::move(builder); }
void Context::set_cache(std::shared_ptr<kvs::DatastoreCache> cache) { cache_ = std::move(cache); }
void Context::set_slow_log(std::shared_ptr<const kvs::SlowLog> slow_log) { slow_log_ = std::move(slow_log); }
void Context::set_temporary_directory(std::shared_ptr<const std::string> dir) { temporary_directory_ = std::move(dir); }

}  // namespace qlr::engine::dbs
