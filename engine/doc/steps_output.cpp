// The steps after the write: table events, the change-feed entry and the
// statement's output for the record.
#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/path.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/document_value.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/value/patch_operation.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

std::string_view action_text(Action a) {
  switch (a) {
    case Action::Create: return "CREATE";
    case Action::Update: return "UPDATE";
    case Action::Delete: return "DELETE";
  }
  return "CREATE";
}

EngineError ignore_error() { return EngineError::make(ErrorCode::Ignore); }

}  // namespace

EngineResult<void> Steps::run_events(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, const StatementRef& stm) {
  if (opt.import) return {};
  if (!d.changed()) return {};
  const dbs::Options off = opt.with_permissions(false);
  auto evs = QLR_TRY(d.events(ctx, off));
  const Action action = action_of(d, stm);
  for (const sql::DefineEventStatement& ev : *evs) {
    const dbs::Options eopt = off.with_auth_limit(ev.auth_limit);
    const eval::CursorDoc& record = action == Action::Delete ? d.initial : d.current;
    auto child = dbs::Context::new_child(ctx);
    child.add_value("event", std::make_shared<const sql::Value>(sql::Value::strand(std::string(action_text(action)))));
    child.add_value("value", std::make_shared<const sql::Value>(record.value()));
    child.add_value("after", d.current.value_handle());
    child.add_value("before", d.initial.value_handle());
    const dbs::FrozenContext ectx = dbs::Context::freeze(std::move(child));
    sql::Value when = QLR_TRY(eval::compute(ev.when, stk, ectx, eopt, &record));
    if (!when.is_truthy()) continue;
    for (const sql::Value& then : ev.then) QLR_TRY_VOID(eval::compute(then, stk, ectx, eopt, &record));
  }
  return {};
}

EngineResult<void> Steps::record_change(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        const StatementRef&) {
  if (!d.changed()) return {};
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tb = QLR_TRY(d.table(ctx, opt));
  auto tx = QLR_TRY(transaction(ctx));
  auto dbdef = QLR_TRY(kvs::shared_db(*tx, ns, db, opt.strict));
  if (!dbdef->changefeed && !tb->changefeed) return {};
  const bool store_diff = dbdef->changefeed ? dbdef->changefeed->store_diff : tb->changefeed->store_diff;
  if (!d.record_id) return {};
  auto t = tx->lock();
  t->record_document_change(ns, db, tb->name, *d.record_id, kvs::DocumentValue(d.initial.value_handle()),
                            kvs::DocumentValue(d.current.value_handle()), store_diff);
  return {};
}

EngineResult<sql::Value> Steps::pluck(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const StatementRef& stm) {
  const dbs::Options fopt = opt.with_futures(true);
  // View permission of the table.
  if (d.record_id && QLR_TRY(fopt.check_perms(iam::Action::View))) {
    auto tb = QLR_TRY(d.table(ctx, fopt));
    const sql::Permission& p = tb->permissions.select;
    if (p.kind == sql::Permission::Kind::None) return fail(ignore_error());
    if (p.kind == sql::Permission::Kind::Specific) {
      const eval::CursorDoc& side = stm.is(StatementKind::Delete) ? d.initial : d.current;
      sql::Value r = QLR_TRY(eval::compute(p.cond, stk, ctx, fopt.with_permissions(false), &side));
      if (!r.is_truthy()) return fail(ignore_error());
    }
  }
  sql::Value out;
  auto side_value = [&](DocSide s) -> EngineResult<sql::Value> {
    const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, s));
    if (s == DocSide::Current) {
      if (reduced) return d.current_reduced.value();
      return eval::compute(d.current.value(), stk, ctx, fopt, &d.current);
    }
    if (reduced) return d.initial_reduced.value();
    return eval::compute(d.initial.value(), stk, ctx, fopt, &d.initial);
  };
  const sql::Output* o = stm.output();
  if (o != nullptr) {
    using K = sql::Output::Kind;
    switch (o->kind) {
      case K::None: return fail(ignore_error());
      case K::Null: out = sql::Value::null(); break;
      case K::Diff: {
        const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, DocSide::Both));
        const sql::Value& before = reduced ? d.initial_reduced.value() : d.initial.value();
        const sql::Value& after = reduced ? d.current_reduced.value() : d.current.value();
        out = sql::Operation::list_to_value(before.diff(after, sql::Idiom{}));
        break;
      }
      case K::After: out = QLR_TRY(side_value(DocSide::Current)); break;
      case K::Before: out = QLR_TRY(side_value(DocSide::Initial)); break;
      case K::Fields: {
        const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, DocSide::Both));
        eval::CursorDoc& cur = reduced ? d.current_reduced : d.current;
        eval::CursorDoc& ini = reduced ? d.initial_reduced : d.initial;
        auto child = dbs::Context::new_child(ctx);
        child.add_value("after", cur.value_handle());
        child.add_value("before", ini.value_handle());
        const dbs::FrozenContext cctx = dbs::Context::freeze(std::move(child));
        out = QLR_TRY(doc::compute_fields(o->fields, stk, cctx, fopt, &cur, false));
        break;
      }
    }
  } else {
    switch (stm.kind()) {
      case StatementKind::Live: return fail(unreachable(".lives() uses .lq_pluck(), not .pluck()"));
      case StatementKind::Select: {
        const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, DocSide::Current));
        out = QLR_TRY(doc::compute_fields(*stm.expr(), stk, ctx, fopt, reduced ? &d.current_reduced : &d.current,
                                     stm.group() != nullptr));
        break;
      }
      case StatementKind::Show:
      case StatementKind::Delete: return fail(ignore_error());
      default: out = QLR_TRY(side_value(DocSide::Current)); break;
    }
  }
  // Field permissions.
  if (d.record_id && QLR_TRY(fopt.check_perms(iam::Action::View))) {
    auto fds = QLR_TRY(d.fields(ctx, fopt));
    for (const auto& fd : *fds) {
      const auto paths = value_each(out, fd.name);
      for (const auto& path : paths) {
        const sql::Permission& p = fd.permissions.select;
        if (p.kind == sql::Permission::Kind::Full) continue;
        if (p.kind == sql::Permission::Kind::None) {
          QLR_TRY_VOID(value_del(out, stk, ctx, fopt, path));
          continue;
        }
        const dbs::Options popt = fopt.with_permissions(false).with_auth_limit(fd.auth_limit);
        auto child = dbs::Context::new_child(ctx);
        child.add_value("value", std::make_shared<const sql::Value>(sql::pick(d.current.value(), path)));
        const dbs::FrozenContext cctx = dbs::Context::freeze(std::move(child));
        sql::Value r = QLR_TRY(eval::compute(p.cond, stk, cctx, popt, &d.current));
        if (!r.is_truthy()) sql::cut(out, path);
      }
    }
  }
  if (const auto* omit = stm.omit()) {
    for (const sql::Idiom& i : *omit) QLR_TRY_VOID(value_del(out, stk, ctx, fopt, i.parts));
  }
  sql::cut(out, path_edge().parts);
  return out;
}

}  // namespace qlr::engine::doc
