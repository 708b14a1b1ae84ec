// The statement loop, transaction blocks and the single-statement run.
#include "engine/exe/executor.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "engine/dbs/session.h"
#include "engine/dbs/unreachable.h"
#include "engine/exe/dispatch.h"
#include "engine/exe/slow_log.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"
#include "platform/test_hook.h"
#include "platform/trace.h"

namespace qlr::engine::exe {

using sql::Statement;
using sql::StatementKind;
using sql::Value;
using Level = platform::trace::Level;

namespace {

// Takes statements one at a time from a source, runs them against the datastore and collects their
// responses. A statement outside a block gets a transaction of its own, while BEGIN hands the
// source to run_block, which runs everything up to COMMIT or CANCEL in one write transaction.
// Options and context belong to the Executor and carry over, so USE, OPTION and LET affect later
// statements. The context is frozen and can be changed only while nothing else holds it.
// Notifications go to a buffer during a transaction and are forwarded only after its commit.
constexpr std::string_view kTraceDbs = "veldrindb::core::dbs";

sql::Duration elapsed_since(Executor::Clock::time_point start) {
  auto d = Executor::Clock::now() - start;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // A negative difference counts as zero, since the cast to unsigned would turn it into a huge
  // duration.
  return sql::Duration::from_nanos(ns < 0 ? 0 : static_cast<uint64_t>(ns));
}

// The mark holds only while the statement stands: rewrite sets it back to Other when a block is
// undone.
QueryType query_type_of(const Statement& stm) {
  switch (stm.kind()) {
    case StatementKind::Live: return QueryType::Live;
    case StatementKind::Kill: return QueryType::Kill;
    default: return QueryType::Other;
  }
}

// Every reason other than a timeout is reported as a cancellation.
EngineError stop_error(dbs::StopReason r) {
  return EngineError(r == dbs::StopReason::TimedOut ? ErrorCode::QueryTimedout : ErrorCode::QueryCancelled);
}

EngineError not_executed_detail(std::string message) {
  return EngineError::make(ErrorCode::QueryNotExecutedDetail, std::move(message));
}

std::string statement_text(const Statement& stm) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(stm, w);
  return out;
}

// An unbounded buffer whose sender replaces the options' sender, so that
// notifications wait for the commit.
std::optional<dbs::NotificationReceiver> make_buffer(const dbs::FrozenContext& ctx, dbs::Options& opt) {
  // Without a subscriber channel in the context there is nothing to buffer for, and the options
  // are left as they are.
  if (!ctx->has_notification_sender()) return std::nullopt;
  // The buffer is drained only after the commit, so a bounded one could fill up and block the
  // statement that is writing to it.
  auto ch = platform::make_channel<dbs::Notification>(SIZE_MAX);
  opt.sender = std::move(ch.sender);
  return std::move(ch.receiver);
}

void release_buffer(const dbs::FrozenContext& ctx, dbs::Options& opt, std::optional<dbs::NotificationReceiver> buffer) {
  if (!buffer) return;
  // The options' sending end goes first, because forward_notifications takes an empty buffer to
  // mean that no more will come.
  opt.sender.reset();
  if (auto sender = ctx->notification_sender()) forward_notifications(std::move(*buffer), std::move(*sender));
}

}  // namespace

StatementSource::~StatementSource() = default;

// Statements are moved out, so the list can be walked only once. Past its end each further call
// gives a default Item.
StatementSource::Item ListSource::next() {
  if (pos_ >= statements_.size()) return Item{};
  Item item;
  item.kind = Item::Kind::Statement;
  item.statement = std::move(statements_[pos_++]);
  return item;
}

void forward_notifications(dbs::NotificationReceiver buffer, dbs::NotificationSender sender) {
  // Handed over at once while the channel has room, so that successive
  // commits reach the subscribers in commit order; only a full channel
  // leaves the rest to a thread that waits for room.
  std::optional<dbs::Notification> held;
  while (!held) {
    auto n = buffer.try_recv();
    if (!n) return;  // empty and closed: every sending end is gone by now
    auto sent = sender.try_send(std::move(*n));
    if (sent) continue;
    // The receiving side has gone, so the remaining notifications are dropped.
    if (sent.error().reason == platform::SendFailure::closed) return;
    // A full channel hands the notification back inside the error; keeping it here saves it from
    // being lost and ends the loop.
    held = std::move(sent.error().value);
  }
  // The thread owns all it uses, since the caller does not wait for it. It sends the held
  // notification first to keep the order, then drains the buffer, and stops early if the channel
  // closes.
  std::thread([held = std::move(held), buffer = std::move(buffer), sender = std::move(sender)]() mutable {
    if (!sender.send(std::move(*held))) return;
    while (true) {
      auto n = buffer.try_recv();
      if (!n) break;
      if (!sender.send(std::move(*n))) break;
    }
  }).detach();
}

Executor::Executor(dbs::FrozenContext ctx, dbs::Options opt) : options_(std::move(opt)), context_(std::move(ctx)) {}

// Success moves context_ out, so the caller must store a newly frozen context before anything
// reads it again. When another holder exists the call fails and context_ is untouched.
EngineResult<dbs::Context> Executor::unfreeze_context() {
  if (context_.use_count() != 1) return fail(dbs::unreachable_at("Tried to unfreeze a Context with multiple references"));
  return dbs::Context::unfreeze(std::move(context_));
}

EngineResult<void> Executor::set_option(const sql::OptionStatement& stm) {
  QLR_TRY_VOID(options_.check_action_allowed(iam::Action::Edit, sql::ResourceKind::Tag::Option,
                                             sql::Base{sql::Base::Kind::Db, {}}));
  std::string name = stm.name;
  // Names match in any ASCII case, so import and IMPORT are the same option. A name that matches
  // none of those below changes nothing and still succeeds.
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name == "IMPORT") {
    options_.import = stm.what;
  } else if (name == "FORCE") {
    options_.force = stm.what ? dbs::Force::all() : dbs::Force::none();
  } else if (name == "FUTURES") {
    // Never is final: after FUTURES has been set to false, setting it to true leaves futures at
    // Never.
    if (!stm.what)
      options_.futures = dbs::Futures::Never;
    else if (options_.futures != dbs::Futures::Never)
      options_.futures = dbs::Futures::Enabled;
  }
  return {};
}

EngineResult<void> Executor::apply_use(const sql::UseStatement& stm) {
  // Taken before any option is changed, so a context that is still shared fails the statement with
  // namespace and database as they were.
  dbs::Context ctx = QLR_TRY(unfreeze_context());
  auto set_session = [&](std::string_view field, const std::string& name) {
    // Stored values are shared and const, so the session is copied, changed and bound again under
    // the same name. The options and this variable must change together, or queries reading the
    // session would see another namespace than the one in use.
    auto cur = ctx.lookup_value("session");
    Value session = cur ? *cur : Value::none();
    std::vector<sql::Part> path{sql::Part::field(std::string(field))};
    sql::put(session, path, Value::strand(name));
    ctx.add_value("session", std::make_shared<const Value>(std::move(session)));
  };
  // The two parts are independent: USE DB alone keeps the current namespace.
  if (stm.ns) {
    options_.ns_name = std::make_shared<const std::string>(*stm.ns);
    set_session("ns", *stm.ns);
  }
  if (stm.db) {
    options_.db_name = std::make_shared<const std::string>(*stm.db);
    set_session("db", *stm.db);
  }
  context_ = dbs::Context::freeze(std::move(ctx));
  return {};
}

// A context without a slow log gives a null pointer, and nothing is checked.
void Executor::check_slow_log(Clock::time_point start, const Statement& stm) const {
  if (const kvs::SlowLog* log = context_->slow_log()) slow_log_check(*log, *context_, start, stm);
}

void Executor::check_slow_log_value(Clock::time_point start, const Value& v) const {
  if (const kvs::SlowLog* log = context_->slow_log()) slow_log_check(*log, *context_, start, v);
}

// Puts the transaction into the context, runs the statement and leaves commit or cancel to the
// caller. LET is handled here and not through the dispatch, because its variable has to be bound
// in the Executor's own context to outlast the statement.
EngineResult<Value> Executor::execute_statement(std::shared_ptr<kvs::KvTransaction> tx, Clock::time_point start,
                                                const Statement& stm) {
  EngineResult<Value> res = Value::none();
  // A block's statements share one transaction: once the context holds it,
  // and nothing else holds the context, taking it back only to put the same
  // transaction in again would move the whole context twice a statement.
  const bool held = context_.use_count() == 1 && context_->transaction_ptr() == tx.get();
  if (!held && context_.use_count() == 1) {
    // What unfreeze and freeze would give, without moving the context out
    // and into a new allocation: nothing else can see it, and freeze
    // allocates every context non-const. The fence orders the write after
    // whatever a holder that let go on another thread last read.
    std::atomic_thread_fence(std::memory_order_acquire);
    const_cast<dbs::Context&>(*context_).replace_transaction(std::move(tx));
  } else if (!held) {
    // Reached when something else holds the context. Unless that holder has let go in the
    // meantime, unfreeze_context refuses and the statement fails without running.
    auto ctx = unfreeze_context();
    if (!ctx) return fail(std::move(ctx).error());
    ctx->replace_transaction(std::move(tx));
    context_ = dbs::Context::freeze(std::move(*ctx));
  }
  if (const auto* set = stm.get<sql::SetStatement>()) {
    res = compute_set(*set, stack_, context_, options_, nullptr);
    if (const kvs::SlowLog* log = context_->slow_log()) slow_log_check(*log, *context_, start, *set);
    if (res) {
      // compute_set only borrowed the context, so it can be taken back here to add the variable.
      auto ctx = unfreeze_context();
      if (!ctx) return fail(std::move(ctx).error());
      ctx->add_value(set->name, std::make_shared<const Value>(std::move(*res)));
      context_ = dbs::Context::freeze(std::move(*ctx));
      check_slow_log_value(start, set->what);
      // The value was moved into the context; the statement itself answers NONE.
      res = Value::none();
    }
  } else {
    res = compute_statement(stm, stack_, context_, options_, nullptr);
    check_slow_log(start, stm);
  }
  // Checked again after the run and put before the result: a write that finished too late comes
  // back as an error, so the callers cancel its transaction instead of committing it.
  if (auto reason = context_->stop_reason(true)) return fail(stop_error(*reason));
  return res;
}

namespace {

// A definition or rebuild of an index, alone in its transaction, writes only
// the index's definition and range: a conflict there is with the index's own
// upkeep (entries writers or a build wrote meanwhile) or with another
// definition of it, and running the statement again on a fresh snapshot is
// what it would have done a moment later. It is run again instead of
// refused; any other statement's conflict may involve what its user read.
bool reruns_on_conflict(const Statement& stm) {
  if (stm.kind() == StatementKind::Rebuild) return true;
  const auto* define = stm.get<sql::DefineStatement>();
  return define && define->kind() == sql::DefineKind::Index;
}

// A write that failed on a conflict beside an index build (a build refused
// it, or wrote where it wrote while it ran) is run again as well: a build
// may not make a write fail, and nothing of the failed attempt was kept or
// seen. A conflict between two users' transactions alone is not.
constexpr int kConflictAttempts = 20;
// A definition built in place writes the whole index in its transaction:
// beside steady writers it loses more often, and it is given longer (about
// two seconds of pauses).
constexpr int kDefinitionAttempts = 100;

// Run each time a statement or a block is about to be repeated because of an index build, before
// the pause.
platform::TestHook rerun_seen;

// Pauses grow by a millisecond up to 20 ms. Twenty attempts have 19 pauses, 190 ms together; a
// hundred have 99, which is 210 + 79 * 20 = 1790 ms.
void pause_before(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20))); }

}  // namespace

void set_rerun_seen(std::function<void()> seen) { rerun_seen.set(std::move(seen)); }

// Repeats a failed attempt while its conflict allows it and returns the last result, whatever it
// is, once the attempts run out. Every attempt gets the same start, so the slow log sees the time
// of the earlier ones too.
EngineResult<Value> Executor::execute_statement_alone(const kvs::KvDatastore& ds, Clock::time_point start,
                                                      const Statement& stm) {
  Conflict conflict = Conflict::None;
  EngineResult<Value> res = execute_statement_once(ds, start, stm, conflict);
  const int attempts = reruns_on_conflict(stm) ? kDefinitionAttempts : kConflictAttempts;
  // The first run above counts as an attempt, so a limit of 20 means at most 19 repeats.
  for (int attempt = 1; attempt < attempts; ++attempt) {
    const bool again = conflict == Conflict::BesideBuild || (conflict == Conflict::Other && reruns_on_conflict(stm));
    if (!again) break;
    if (conflict == Conflict::BesideBuild) rerun_seen.run();
    pause_before(attempt);
    // An attempt sets this only when it meets a conflict, so a stale value would repeat a
    // statement that has just succeeded.
    conflict = Conflict::None;
    res = execute_statement_once(ds, start, stm, conflict);
  }
  return res;
}

EngineResult<Value> Executor::execute_statement_once(const kvs::KvDatastore& ds, Clock::time_point start,
                                                     const Statement& stm, Conflict& conflict) {
  if (auto reason = context_->stop_reason(true)) return fail(stop_error(*reason));
  // USE changes only the Executor's state and needs no transaction.
  if (const auto* use = stm.get<sql::UseStatement>()) {
    QLR_TRY_VOID(apply_use(*use));
    return Value::none();
  }
  const bool write = sql::is_write(stm);
  auto tx = QLR_TRY(ds.transaction(write ? kvs::TransactionMode::Write : kvs::TransactionMode::Read,
                                   kvs::LockMode::Optimistic));
  auto buffer = make_buffer(context_, options_);
  // The transaction is passed as a second handle, since this function still has to commit or
  // cancel it.
  EngineResult<Value> res = execute_statement(tx, start, stm);
  Value held;
  if (res) {
    // A RETURN outside a block arrives as an error but is a success: its value is taken out, and
    // the transaction goes on to the commit below.
    held = std::move(*res);
  } else if (res.error().is(ErrorCode::Return)) {
    const Value* v = sql::error_value(res.error(), "value");
    held = v ? *v : Value::none();
  } else {
    // Read from the original error, before the transaction is cancelled.
    conflict = conflict_of(res.error(), *tx);
    (void)tx->cancel();
    return res;
  }
  // A read has nothing to keep, so its transaction is simply given up.
  if (!write) {
    (void)tx->cancel();
    return held;
  }
  // Written before the commit, so that the change feed entries and the changes they describe are
  // stored together or not at all.
  if (auto done = tx->lock()->write_change_feed_entries(); !done) {
    (void)tx->cancel();
    return fail(not_executed_detail(done.error().message()));
  }
  if (auto done = tx->commit(); !done) {
    // Must come before the error is wrapped: the wrapped error has another code, and conflict_of
    // would no longer recognise TxRetryable.
    conflict = conflict_of(done.error(), *tx);
    return fail(not_executed_detail(done.error().message()));
  }
  release_buffer(context_, options_, std::move(buffer));
  return held;
}

// Only a retryable error counts as a conflict; the transaction then tells whether an index build
// was involved.
Executor::Conflict Executor::conflict_of(const EngineError& err, kvs::KvTransaction& tx) {
  if (!err.is(ErrorCode::TxRetryable)) return Conflict::None;
  return tx.failed_beside_build() ? Conflict::BesideBuild : Conflict::Other;
}

// Replaces the outcome of every response from start onwards but keeps its time. With start 2 and
// five responses, those at 2, 3 and 4 change and the first two stay.
void Executor::rewrite(size_t start, const EngineError& err) {
  for (size_t i = start; i < results_.size(); ++i) {
    results_[i].query_type = QueryType::Other;
    results_[i].result = fail(err);
  }
}

// Reads on to the end of a failed block, so that its remaining statements are not taken for
// standalone ones and run. Each skipped statement is answered with err; the closing COMMIT or
// CANCEL gets no response.
Executor::BlockEnd Executor::skip_block(StatementSource& source, const EngineError& err,
                                        std::optional<EngineError>& failure) {
  while (true) {
    auto item = source.next();
    if (item.kind == StatementSource::Item::Kind::End) return BlockEnd::SourceEnded;
    if (item.kind == StatementSource::Item::Kind::Error) {
      failure = std::move(item.error);
      return BlockEnd::SourceFailed;
    }
    auto k = item.statement.kind();
    if (k == StatementKind::Commit || k == StatementKind::Cancel) return BlockEnd::Normal;
    results_.push_back(Response{sql::Duration(), fail(err), QueryType::Other});
  }
}

namespace {

bool ends_block(const StatementSource::Item& item) {
  if (item.kind != StatementSource::Item::Kind::Statement) return false;
  const auto k = item.statement.kind();
  return k == StatementKind::Commit || k == StatementKind::Cancel;
}

}  // namespace

// Goes through the statements already read and turns to the source only if the block's end is not
// among them. Reading on past that end would swallow statements that follow the block.
Executor::BlockEnd Executor::skip_rest(std::vector<StatementSource::Item>& taken, size_t from, StatementSource& source,
                                       const EngineError& err, std::optional<EngineError>& failure) {
  // An earlier attempt may have read the block to its end already.
  for (size_t i = from; i < taken.size(); ++i) {
    auto& item = taken[i];
    if (item.kind == StatementSource::Item::Kind::End) return BlockEnd::SourceEnded;
    if (item.kind == StatementSource::Item::Kind::Error) {
      failure = std::move(item.error);
      return BlockEnd::SourceFailed;
    }
    if (ends_block(item)) return BlockEnd::Normal;
    results_.push_back(Response{sql::Duration(), fail(err), QueryType::Other});
  }
  return skip_block(source, err, failure);
}

Executor::BlockEnd Executor::run_block(const kvs::KvDatastore& ds, StatementSource& source,
                                       std::optional<EngineError>& failure) {
  // The statements are kept until the block ends, and so are the options
  // and the bindings it began with: a block that failed on a conflict
  // beside an index build runs again from its first statement.
  std::vector<StatementSource::Item> taken;
  // Responses before this index belong to earlier statements, and no rerun or rollback of this
  // block may touch them.
  const size_t start = results_.size();
  const dbs::Options options = options_;
  const dbs::Context::ValueMap values = context_->own_values();
  for (int attempt = 1;; ++attempt) {
    bool rerun = false;
    // Bindings are put back through a context nothing else holds.
    const bool may_rerun = attempt < kConflictAttempts;
    const BlockEnd end = run_block_once(ds, source, taken, may_rerun, rerun, failure);
    if (!rerun) return end;
    rerun_seen.run();
    // Everything the failed attempt left behind is undone here: its responses, its options (USE
    // and OPTION included) and its variables.
    results_.resize(start);
    options_ = options;
    // Compared first, so a block that bound nothing does not need to unfreeze the context.
    if (context_->own_values() != values) {
      auto ctx = unfreeze_context();
      if (!ctx) {
        // Its statements were run and refused: the block answers as failed.
        results_.push_back(Response{sql::Duration(), fail(std::move(ctx).error()), QueryType::Other});
        return skip_rest(taken, 0, source, EngineError(ErrorCode::QueryNotExecuted), failure);
      }
      ctx->replace_values(values);
      context_ = dbs::Context::freeze(std::move(*ctx));
    }
    pause_before(attempt);
  }
}

Executor::BlockEnd Executor::run_block_once(const kvs::KvDatastore& ds, StatementSource& source,
                                            std::vector<StatementSource::Item>& taken, bool may_rerun,
                                            bool& rerun, std::optional<EngineError>& failure) {
  // Opened for writing whatever the block holds, since its statements are not known yet.
  auto opened = ds.transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic);
  // Without a transaction no statement can run, so each one up to the block's end is answered as
  // not executed.
  if (!opened) return skip_rest(taken, 0, source, EngineError(ErrorCode::QueryNotExecuted), failure);
  std::shared_ptr<kvs::KvTransaction> tx = std::move(*opened);
  auto buffer = make_buffer(context_, options_);
  const size_t start = results_.size();
  // Set by RETURN; from then on only COMMIT or CANCEL is acted on, and the statements between are
  // passed over without a response.
  bool returned = false;
  auto cancel = [&] { (void)tx->cancel(); };
  // A conflict beside a build, where the block may run again: nothing of
  // this attempt is answered.
  auto rerun_after = [&](const EngineError& err) {
    if (!may_rerun || conflict_of(err, *tx) != Conflict::BesideBuild) return false;
    if (context_.use_count() != 1) return false;
    rerun = true;
    options_.sender.reset();
    return true;
  };
  for (size_t next = 0;; ++next) {
    // A repeat first replays the kept statements and reads the source only beyond them. The vector
    // grows only here, so the reference below stays valid for the whole iteration.
    if (next == taken.size()) taken.push_back(source.next());
    auto& item = taken[next];
    // A block that never reaches COMMIT is rolled back, and the responses already given are turned
    // into failures.
    if (item.kind == StatementSource::Item::Kind::End) {
      cancel();
      rewrite(start, not_executed_detail("Missing COMMIT statement"));
      options_.sender.reset();
      return BlockEnd::SourceEnded;
    }
    if (item.kind == StatementSource::Item::Kind::Error) {
      cancel();
      failure = std::move(item.error);
      return BlockEnd::SourceFailed;
    }
    const Statement& stm = item.statement;
    if (auto reason = context_->stop_reason(true)) {
      cancel();
      rewrite(start, EngineError(ErrorCode::QueryCancelled));
      options_.sender.reset();
      // If the statement just read closes the block, skipping on would consume what comes after
      // it.
      if (ends_block(item)) return BlockEnd::Normal;
      return skip_rest(taken, next + 1, source, stop_error(*reason), failure);
    }
    const auto kind = stm.kind();
    if (returned && kind != StatementKind::Commit && kind != StatementKind::Cancel) continue;
    // The text is rendered only when the trace event is wanted.
    if (platform::trace::level_enabled(Level::trace) && platform::trace::enabled(Level::trace, kTraceDbs))
      platform::trace::event(Level::trace, kTraceDbs, "Executing statement", {{"statement", statement_text(stm)}});
    const QueryType qt = query_type_of(stm);
    const auto t0 = Clock::now();
    switch (kind) {
      case StatementKind::Begin: {
        // A BEGIN inside a block undoes the whole block; it is answered with its own error,
        // between the rewritten responses and the skipped ones.
        cancel();
        rewrite(start, EngineError(ErrorCode::QueryNotExecuted));
        results_.push_back(Response{
            sql::Duration(), fail(not_executed_detail("Tried to start a transaction while another transaction was open")),
            QueryType::Other});
        options_.sender.reset();
        return skip_rest(taken, next + 1, source, EngineError(ErrorCode::QueryNotExecuted), failure);
      }
      case StatementKind::Commit: {
        if (auto done = tx->lock()->write_change_feed_entries(); !done) {
          cancel();
          rewrite(start, not_executed_detail(done.error().message()));
          options_.sender.reset();
        } else if (auto committed = tx->commit(); !committed) {
          // A repeat is decided before any response is rewritten, and run_block then drops them
          // all.
          if (rerun_after(committed.error())) return BlockEnd::Normal;
          rewrite(start, not_executed_detail(committed.error().message()));
          options_.sender.reset();
        } else {
          // Only here do subscribers learn of the block's changes; the other outcomes leave the
          // buffer unforwarded.
          release_buffer(context_, options_, std::move(buffer));
        }
        return BlockEnd::Normal;
      }
      case StatementKind::Cancel: {
        cancel();
        // CANCEL turns even the successful responses of the block into cancelled ones, since their
        // changes are gone.
        rewrite(start, EngineError(ErrorCode::QueryCancelled));
        options_.sender.reset();
        return BlockEnd::Normal;
      }
      case StatementKind::Option: {
        // OPTION answers only when it fails, while USE always answers. Neither failure ends the
        // block.
        if (auto r = set_option(*stm.get<sql::OptionStatement>()); !r)
          results_.push_back(Response{elapsed_since(t0), fail(std::move(r).error()), qt});
        continue;
      }
      case StatementKind::Use: {
        auto r = apply_use(*stm.get<sql::UseStatement>());
        results_.push_back(Response{elapsed_since(t0),
                                    r ? EngineResult<Value>(Value::none()) : fail(std::move(r).error()), qt});
        continue;
      }
      default: break;
    }
    EngineResult<Value> res = execute_statement(tx, t0, stm);
    if (res) {
      results_.push_back(Response{elapsed_since(t0), std::move(res), qt});
    } else if (res.error().is(ErrorCode::Return)) {
      const Value* v = sql::error_value(res.error(), "value");
      Value carried = v ? *v : Value::none();
      returned = true;
      // RETURN replaces all responses of the block by a single one: after three statements, RETURN
      // 5 leaves one response holding 5.
      results_.resize(start);
      results_.push_back(Response{elapsed_since(t0), std::move(carried), qt});
    } else {
      if (rerun_after(res.error())) {
        cancel();
        return BlockEnd::Normal;
      }
      // The rewrite comes before the push, so earlier statements read as not executed while the
      // failing one keeps its own error.
      rewrite(start, EngineError(ErrorCode::QueryNotExecuted));
      results_.push_back(Response{elapsed_since(t0), std::move(res), qt});
      cancel();
      options_.sender.reset();
      return skip_rest(taken, next + 1, source, EngineError(ErrorCode::QueryNotExecuted), failure);
    }
  }
}

// Drives one Executor over the whole source. A failure of a single statement becomes a response
// and the run goes on.
EngineResult<std::vector<Response>> Executor::execute(const kvs::KvDatastore& ds, dbs::FrozenContext ctx,
                                                      dbs::Options opt, bool skip_success_results,
                                                      StatementSource& source) {
  std::optional<platform::trace::ScopedSpan> span;
  if (platform::trace::level_enabled(Level::debug) && platform::trace::enabled(Level::debug, kTraceDbs))
    span.emplace(Level::debug, kTraceDbs, "executor");
  Executor ex(std::move(ctx), std::move(opt));
  while (true) {
    auto item = source.next();
    if (item.kind == StatementSource::Item::Kind::End) break;
    if (item.kind == StatementSource::Item::Kind::Error) {
      // The source cannot go on after an error, so it becomes the last response, after those
      // already collected.
      ex.results_.push_back(Response{sql::Duration(), fail(std::move(*item.error)), QueryType::Other});
      break;
    }
    const Statement& stm = item.statement;
    if (stm.kind() == StatementKind::Begin) {
      std::optional<EngineError> failure;
      // run_block consumes the block up to and including its COMMIT or CANCEL, so the next item
      // read is the first one after it.
      auto end = ex.run_block(ds, source, failure);
      if (end == BlockEnd::SourceFailed) {
        ex.results_.push_back(Response{sql::Duration(), fail(std::move(*failure)), QueryType::Other});
        break;
      }
      if (end == BlockEnd::SourceEnded) break;
      continue;
    }
    if (const auto* o = stm.get<sql::OptionStatement>()) {
      QLR_TRY_VOID(ex.set_option(*o));
      continue;
    }
    const QueryType qt = query_type_of(stm);
    const auto t0 = Clock::now();
    EngineResult<Value> res = ex.execute_statement_alone(ds, t0, stm);
    // Leaves out only successes of standalone statements; failures and the responses of blocks are
    // kept either way.
    if (skip_success_results && res) continue;
    ex.results_.push_back(Response{elapsed_since(t0), std::move(res), qt});
  }
  return std::move(ex.results_);
}

// Opens no transaction itself: the list runs like any other source, and its statements share a
// transaction only between a BEGIN and COMMIT of their own.
EngineResult<std::vector<Response>> Executor::execute_with_transaction(const kvs::KvDatastore& ds,
                                                                       dbs::FrozenContext ctx, dbs::Options opt,
                                                                       std::vector<Statement> stms) {
  std::optional<platform::trace::ScopedSpan> span;
  if (platform::trace::level_enabled(Level::debug) && platform::trace::enabled(Level::debug, kTraceDbs))
    span.emplace(Level::debug, kTraceDbs, "executor");
  ListSource source(std::move(stms));
  return execute(ds, std::move(ctx), std::move(opt), false, source);
}

}  // namespace qlr::engine::exe
