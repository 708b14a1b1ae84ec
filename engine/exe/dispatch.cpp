// Statement dispatch and the control statements: LET, IF/ELSE, RETURN, FOR,
// BREAK, CONTINUE, SLEEP and THROW.
#include "engine/exe/dispatch.h"

#include <algorithm>
#include <thread>

#include "engine/cnf/settings.h"
#include "engine/dbs/options.h"
#include "engine/dbs/unreachable.h"
#include "engine/ddl/ddl.h"
#include "engine/eval/compute.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/value/datetime.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/range.h"
#include "engine/sql/text/render_debug_statements.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::exe {

using sql::Statement;
using sql::StatementKind;
using sql::Value;

// Evaluates one parsed statement according to its kind, running the control statements here and
// handing the others to their own evaluators. Control flow travels on the error side of
// EngineResult: BREAK, CONTINUE, RETURN and THROW all fail with a code of their own, which passes
// up until something interprets it. The FOR loop consumes Break and Continue and lets every other
// error through to its caller. Variables live in a frozen context, so binding one means replacing
// the handle; computing a LET value and binding it are separate steps.
std::string raw_text(const Value& v) {
  switch (v.kind()) {
    case sql::ValueKind::Strand: return v.as_text();
    case sql::ValueKind::Datetime: return v.as_datetime().to_rfc3339();
    case sql::ValueKind::Uuid: return v.as_uuid().to_string();
    default: return v.to_sql();
  }
}

// Every kind that can be evaluated returns from inside the switch. Whatever breaks out of it, or
// matches no case, ends in the unreachable error at the bottom.
EngineResult<Value> compute_statement(const Statement& stm, QLR_EXE_ARGS) {
  switch (stm.kind()) {
    case StatementKind::Value: {
      // An expression statement evaluates futures; RETURN leaves it as the
      // Return error for its caller to interpret.
      dbs::Options o = opt.with_futures(true);
      return eval::evaluate_variant(*stm.value(), stk, ctx, o, doc);
    }
    // The error unwinds through enclosing IF bodies until compute_foreach catches it. With no loop
    // around it, it reaches the caller as an ordinary failure.
    case StatementKind::Break: return fail(EngineError(ErrorCode::Break));
    case StatementKind::Continue: return fail(EngineError(ErrorCode::Continue));
    case StatementKind::Sleep: return compute_sleep(*stm.get<sql::SleepStatement>(), stk, ctx, opt, doc);
    case StatementKind::Analyze: return compute_analyze(*stm.get<sql::AnalyzeStatement>(), stk, ctx, opt, doc);
    case StatementKind::Create: return compute_create(*stm.get<sql::CreateStatement>(), stk, ctx, opt, doc);
    case StatementKind::Define: return ddl::compute_define(*stm.get<sql::DefineStatement>(), stk, ctx, opt, doc);
    case StatementKind::Delete: return compute_delete(*stm.get<sql::DeleteStatement>(), stk, ctx, opt, doc);
    case StatementKind::Foreach: return compute_foreach(*stm.get<sql::ForeachStatement>(), stk, ctx, opt, doc);
    case StatementKind::Ifelse: return compute_ifelse(*stm.get<sql::IfelseStatement>(), stk, ctx, opt, doc);
    case StatementKind::Info: return ddl::compute_info(*stm.get<sql::InfoStatement>(), stk, ctx, opt, doc);
    case StatementKind::Insert: return compute_insert(*stm.get<sql::InsertStatement>(), stk, ctx, opt, doc);
    case StatementKind::Kill: return compute_kill(*stm.get<sql::KillStatement>(), stk, ctx, opt, doc);
    case StatementKind::Live: return compute_live(*stm.get<sql::LiveStatement>(), stk, ctx, opt, doc);
    case StatementKind::Output: return compute_output(*stm.get<sql::OutputStatement>(), stk, ctx, opt, doc);
    case StatementKind::Relate: return compute_relate(*stm.get<sql::RelateStatement>(), stk, ctx, opt, doc);
    case StatementKind::Remove: return ddl::compute_remove(*stm.get<sql::RemoveStatement>(), stk, ctx, opt, doc);
    case StatementKind::Select: return compute_select(*stm.get<sql::SelectStatement>(), stk, ctx, opt, doc);
    case StatementKind::Set: return compute_set(*stm.get<sql::SetStatement>(), stk, ctx, opt, doc);
    case StatementKind::Show: return compute_show(*stm.get<sql::ShowStatement>(), stk, ctx, opt, doc);
    case StatementKind::Update: {
      const auto& u = *stm.get<sql::UpdateStatement>();
      // The upsert below is filled by position, so its initialisers must keep the order in which
      // UpsertStatement takes them.
      if (!opt.import) return compute_update(u, stk, ctx, opt, doc);
      // Restored records may not exist yet: an imported UPDATE upserts.
      sql::UpsertStatement up{u.only, u.what, u.with, u.data, u.cond, u.output, u.timeout, u.parallel, u.explain};
      return compute_upsert(up, stk, ctx, opt, doc);
    }
    case StatementKind::Throw: return compute_throw(*stm.get<sql::ThrowStatement>(), stk, ctx, opt, doc);
    case StatementKind::Rebuild: return compute_rebuild(*stm.get<sql::RebuildStatement>(), stk, ctx, opt, doc);
    case StatementKind::Upsert: return compute_upsert(*stm.get<sql::UpsertStatement>(), stk, ctx, opt, doc);
    case StatementKind::Alter: return ddl::compute_alter(*stm.get<sql::AlterStatement>(), stk, ctx, opt, doc);
    case StatementKind::Access: return ddl::compute_access(*stm.get<sql::AccessStatement>(), stk, ctx, opt, doc);
    case StatementKind::Begin:
    case StatementKind::Cancel:
    case StatementKind::Commit:
    case StatementKind::Option:
    case StatementKind::Use: break;
  }
  return fail(dbs::unreachable_at("Unexpected statement type encountered: " + sql::debug_form(stm)));
}

// Two callers do the binding: run_entry inside a loop body and Executor::execute_statement outside
// one. The name is checked first, so the expression of a protected name is not evaluated at all.
EngineResult<Value> compute_set(const sql::SetStatement& stm, QLR_EXE_ARGS) {
  if (dbs::is_protected_name(stm.name)) return fail(EngineError::make(ErrorCode::InvalidParam, stm.name));
  Value v = QLR_TRY(eval::compute(stm.what, stk, ctx, opt, doc));
  if (!stm.kind) return v;
  // Rendered before the move, because coerce_to consumes the value and the error still has to show
  // it.
  std::string text = v.to_sql();
  auto coerced = sql::coerce_to(std::move(v), *stm.kind);
  if (coerced) return std::move(*coerced);
  // Only a failed coercion is reworded, so that it names the variable; other errors pass through
  // unchanged.
  if (coerced.error().is(ErrorCode::CoerceTo)) {
    const std::string* into = coerced.error().text("into");
    return fail(EngineError::make(ErrorCode::SetCheck, std::move(text), stm.name,
                                  into ? *into : stm.kind->to_string()));
  }
  return fail(std::move(coerced).error());
}

// Conditions are evaluated in order and stop at the first truthy one, so later conditions have no
// effect. Without a match and without an ELSE the result is NONE.
EngineResult<Value> compute_ifelse(const sql::IfelseStatement& stm, QLR_EXE_ARGS) {
  for (const auto& [cond, body] : stm.exprs) {
    Value c = QLR_TRY(eval::compute(cond, stk, ctx, opt, doc));
    if (c.is_truthy()) return eval::evaluate_variant(body, stk, ctx, opt, doc);
  }
  if (stm.close) return eval::evaluate_variant(*stm.close, stk, ctx, opt, doc);
  return Value::none();
}

EngineResult<Value> compute_output(const sql::OutputStatement& stm, QLR_EXE_ARGS) {
  // Futures are switched on in a copy, which FETCH uses too; the caller's options keep their
  // setting.
  dbs::Options o = opt.with_futures(true);
  Value v = QLR_TRY(eval::compute(stm.what, stk, ctx, o, doc));
  if (stm.fetch) v = QLR_TRY(fetch_value(std::move(v), *stm.fetch, stk, ctx, o));
  // Even success leaves as an error. A failure in the expression or in FETCH has already left with
  // its own code, so a caller can tell the two apart by ErrorCode::Return.
  return fail(sql::return_error(std::move(v)));
}

EngineResult<Value> compute_throw(const sql::ThrowStatement& stm, QLR_EXE_ARGS) {
  Value v = QLR_TRY(eval::compute(stm.error, stk, ctx, opt, doc));
  // raw_text leaves the quotes off a string: THROW 'gone' carries the text gone. If evaluating the
  // argument fails, that error is returned instead of Thrown.
  return fail(EngineError::make(ErrorCode::Thrown, raw_text(v)));
}

EngineResult<Value> compute_sleep(const sql::SleepStatement& stm, QLR_EXE_ARGS) {
  (void)stk;
  (void)doc;
  // Checked before anything else, so a refused caller does not wait.
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::Edit, sql::ResourceKind::Tag::Table,
                                        sql::Base{sql::Base::Kind::Root, {}}));
  // Seconds are capped at 2147483647, which is about 2.1e18 nanoseconds and fits a signed 64-bit
  // count (about 9.2e18). An uncapped duration could overflow in the cast below.
  auto dur = std::chrono::seconds(std::min<uint64_t>(stm.duration.secs(), INT32_MAX)) +
             std::chrono::nanoseconds(stm.duration.nanos());
  std::chrono::nanoseconds wait = std::chrono::duration_cast<std::chrono::nanoseconds>(dur);
  // The wait never outlasts the deadline: a sleep of 10 s with 3 s left lasts 3 s, and a deadline
  // already past gives no wait. The result is still NONE; reporting the timeout is left to the
  // stop_reason checks.
  if (auto deadline = ctx->deadline()) {
    auto left = *deadline - dbs::Context::Clock::now();
    if (left < std::chrono::nanoseconds(0)) left = std::chrono::nanoseconds(0);
    wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
  }
  std::this_thread::sleep_for(wait);
  return Value::none();
}

namespace {

// The integers a FOR range walks, first to last inclusive; nothing when empty.
struct Interval {
  // A default Interval is the empty one; first and last then mean nothing.
  bool empty = true;
  int64_t first = 0;
  // Inclusive, because the exclusive end of a range reaching the largest integer would not fit in
  // 64 bits.
  int64_t last = 0;
};

// Both bounds are first brought to a half-open form, lo included and hi excluded, then turned into
// the closed Interval. For example 1..=3 gives lo 1 and hi 4, hence first 1 and last 3; excluding
// the 1 as well gives first 2.
EngineResult<Interval> range_interval(const sql::Range& r) {
  // 128 bits: an excluded bound at the largest integer or an included one
  // past it must neither wrap nor trip the size check.
  __int128 lo = INT64_MIN, hi = static_cast<__int128>(INT64_MAX);
  if (r.beg_kind != sql::BoundKind::Unbounded) {
    lo = QLR_TRY(sql::bound_to_int(r.beg));
    if (r.beg_kind == sql::BoundKind::Excluded) lo += 1;
  }
  if (r.end_kind != sql::BoundKind::Unbounded) {
    hi = QLR_TRY(sql::bound_to_int(r.end));
    if (r.end_kind == sql::BoundKind::Included) hi += 1;
  }
  const uint64_t limit = cnf::generation_allocation_limit();
  // A range of exactly limit integers passes: with a limit of 1000, 0..1000 is walked and 0..1001
  // is refused.
  if (lo + static_cast<__int128>(limit) < hi) return fail(EngineError::make(ErrorCode::RangeTooBig, limit));
  // A reversed range such as 5..1 is empty, not an error.
  if (hi <= lo) return Interval{};
  // Here lo < hi and hi is at most one past the largest integer, so both lo and hi - 1 fit in 64
  // bits.
  return Interval{false, static_cast<int64_t>(lo), static_cast<int64_t>(hi - 1)};
}

// Consumes the handle and returns a new one, so the caller must move its context in and store the
// result before using it again.
EngineResult<dbs::FrozenContext> bind(dbs::FrozenContext pass, const std::string& name, Value v) {
  dbs::Context c = QLR_TRY(dbs::Context::unfreeze(std::move(pass)));
  c.add_value(name, std::make_shared<const Value>(std::move(v)));
  return dbs::Context::freeze(std::move(c));
}

// One entry of a loop body; the outcome travels as for blocks.
EngineResult<Value> run_entry(const sql::Entry& e, dbs::FrozenContext& pass, eval::Stk& stk, const dbs::Options& opt,
                              const eval::CursorDoc* doc) {
  using K = sql::Entry::Kind;
  switch (e.kind) {
    case K::Value: return eval::compute(e.value, stk, pass, opt, doc);
    case K::Set: {
      const auto& set = *e.statement->get<sql::SetStatement>();
      Value v = QLR_TRY(compute_set(set, stk, pass, opt, doc));
      // pass is the caller's own handle, so replacing it lets the later entries of the same
      // iteration see the variable.
      pass = QLR_TRY(bind(std::move(pass), set.name, std::move(v)));
      return Value::none();
    }
    case K::Break: return fail(EngineError(ErrorCode::Break));
    case K::Continue: return fail(EngineError(ErrorCode::Continue));
    // A nested FOR lands here and consumes its own Break and Continue; an IF hands those of its
    // body on to this loop.
    default: return compute_statement(*e.statement, stk, pass, opt, doc);
  }
}

}  // namespace

// The range is evaluated once, before the first iteration. Values produced by the body are
// dropped, and a loop that ends normally or by BREAK yields NONE.
EngineResult<Value> compute_foreach(const sql::ForeachStatement& stm, QLR_EXE_ARGS) {
  Value range = QLR_TRY(eval::compute(stm.range, stk, ctx, opt, doc));
  // The walk: the array's elements, or the integers of the interval.
  std::optional<Interval> interval;
  sql::Array elements;
  if (range.is_array()) {
    elements = std::move(range.as_array_mut());
  } else if (range.is(sql::ValueKind::Range)) {
    interval = QLR_TRY(range_interval(range.as_range()));
  } else {
    return fail(EngineError::make(ErrorCode::InvalidStatementTarget, range.to_sql()));
  }
  size_t index = 0;
  int64_t next = interval ? interval->first : 0;
  bool done = interval && interval->empty;
  while (true) {
    Value element;
    if (interval) {
      if (done) break;
      element = Value(static_cast<long long>(next));
      // The end is flagged rather than stepped past, since incrementing next beyond the largest
      // integer would overflow. With first 1 and last 3, the pass for 3 sets done and next stays
      // at 3.
      if (next == interval->last)
        done = true;
      else
        ++next;
    } else {
      if (index >= elements.size()) break;
      element = std::move(elements[index++]);
    }
    // Looked at before each iteration, so that a long loop with an empty body still times out.
    if (auto reason = ctx->stop_reason(true); reason && *reason == dbs::StopReason::TimedOut)
      return fail(EngineError(ErrorCode::QueryTimedout));
    // Each iteration gets its own child context: a LET in the body is gone in the next iteration,
    // while outer variables stay visible.
    dbs::FrozenContext pass = dbs::Context::freeze(dbs::Context::new_child(ctx));
    // Computed before the loop parameter is bound, so an element cannot refer to it.
    Value v = QLR_TRY(eval::compute(element, stk, pass, opt, doc));
    pass = QLR_TRY(bind(std::move(pass), stm.param, std::move(v)));
    for (const auto& e : stm.block.entries) {
      // Both kinds end the whole loop, so their error goes straight to the caller.
      if (e.kind == sql::Entry::Kind::Output || e.kind == sql::Entry::Kind::Throw) {
        auto r = compute_statement(*e.statement, stk, pass, opt, doc);
        if (!r) return r;
        return fail(dbs::unreachable_at("RETURN and THROW always end with an error"));
      }
      auto r = run_entry(e, pass, stk, opt, doc);
      if (r) continue;
      // The C++ break leaves only the loop over entries, which moves on to the next element; the
      // query's BREAK returns from the function instead.
      if (r.error().is(ErrorCode::Continue)) break;
      if (r.error().is(ErrorCode::Break)) return Value::none();
      return r;
    }
  }
  return Value::none();
}

}  // namespace qlr::engine::exe
