// Live-query notifications. Each live query of the changed record's table
// is looked at as the session that registered it: its WHERE, the table's
// SELECT permission and its field list run with that session's authority
// and variables only, never with those of the statement that made the
// change.
#include "engine/doc/internal.h"
#include "engine/dbs/notification.h"
#include "engine/dbs/options.h"
#include "engine/eval/fields.h"
#include "engine/eval/path.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/value/patch_operation.h"

namespace qlr::engine::doc {

namespace {

using LiveList = kvs::SharedList<sql::LiveStatement>;

// The table's live queries: read once per live-query version while the
// datastore cache keeps the list, and shared between documents.
EngineResult<LiveList> table_lives(const dbs::FrozenContext& ctx, std::string_view ns, std::string_view db,
                                   std::string_view tb) {
  auto tx = QLR_TRY(transaction(ctx));
  const auto& cache = ctx->cache();
  if (!cache) return tx->all_tb_lives(ns, db, tb);
  const platform::Uuid version = QLR_TRY(cache->live_queries_version(ns, db, tb));
  const auto lookup = kvs::ds::Lookup::list(kvs::ds::Lookup::Kind::Lvs, ns, db, tb, version);
  if (auto entry = cache->get(lookup)) return std::move(*entry).try_into_lvs();
  LiveList list = QLR_TRY(tx->all_tb_lives(ns, db, tb));
  cache->insert(lookup, kvs::ds::Entry::lvs(list));
  return list;
}

dbs::NotificationAction notification_action(Action a) {
  switch (a) {
    case Action::Create: return dbs::NotificationAction::Create;
    case Action::Update: return dbs::NotificationAction::Update;
    case Action::Delete: break;
  }
  return dbs::NotificationAction::Delete;
}

sql::Value session_field(const sql::Value& session, std::string_view key) {
  const sql::Value* v = session.is_object() ? session.as_object().get(key) : nullptr;
  return v ? *v : sql::Value::none();
}

SharedValue live_value(sql::Value v) { return std::make_shared<const sql::Value>(std::move(v)); }

// The context a live query is evaluated in: the statement's transaction
// and capabilities, and the eight variables of the registering session
// and the change; nothing the changing statement bound.
dbs::FrozenContext live_context(const dbs::FrozenContext& ctx, std::shared_ptr<kvs::KvTransaction> tx,
                                const sql::Value& session, Action action, Document& d) {
  dbs::Context c = dbs::Context::new_root();
  c.replace_transaction(std::move(tx));
  c.replace_capabilities(ctx->capabilities_handle());
  c.set_index_caches(ctx->index_caches());
  c.set_cache(ctx->cache());
  c.add_value("access", live_value(session_field(session, "ac")));
  c.add_value("auth", live_value(session_field(session, "rd")));
  c.add_value("token", live_value(session_field(session, "tk")));
  c.add_value("session", live_value(session));
  c.add_value("event", live_value(sql::Value::strand(std::string(
                           dbs::notification_action_text(notification_action(action))))));
  c.add_value("value", d.current.value_handle());
  c.add_value("after", d.current.value_handle());
  c.add_value("before", d.initial.value_handle());
  return dbs::Context::freeze(std::move(c));
}

bool is_live_ignore(const EngineError& e) { return e.is(ErrorCode::Ignore); }

// The value a CREATE or UPDATE notification carries: the live query's
// field list over the record, or for the DIFF form the patch from the
// record before (as far as the session may see it) to the record after.
EngineResult<sql::Value> lq_pluck(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt, const sql::LiveStatement& lq,
                                  const eval::CursorDoc& doc) {
  if (!lq.expr.fields.empty()) return eval::compute_fields(lq.expr, stk, ctx, opt, &doc, false);
  sql::Value start = d.initial.value();
  if (d.record_id && QLR_TRY(opt.check_perms(iam::Action::View))) {
    QLR_TRY(d.reduced(stk, ctx, opt, DocSide::Initial));
    start = d.initial_reduced.value();
  }
  return sql::Operation::list_to_value(start.diff(doc.value(), sql::Idiom{}));
}

// Whether the table's SELECT permission lets the live query's session see
// the record; always checked against the record after the change.
EngineResult<bool> live_may_select(Document& d, eval::Stk& stk, const dbs::FrozenContext& lctx,
                                   const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                   const dbs::Options& lqopt) {
  auto tb = QLR_TRY(d.table(ctx, opt));
  const sql::Permission& p = tb->permissions.select;
  switch (p.kind) {
    case sql::Permission::Kind::None: return false;
    case sql::Permission::Kind::Full: return true;
    case sql::Permission::Kind::Specific: break;
  }
  auto r = eval::compute(p.cond, stk, lctx, lqopt.with_permissions(false), &d.current);
  if (!r) {
    if (is_live_ignore(r.error())) return false;
    return fail(std::move(r).error());
  }
  return r->is_truthy();
}

}  // namespace

EngineResult<void> Steps::notify_live_queries(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                              const dbs::Options& opt, const StatementRef& stm) {
  if (opt.import || !opt.sender) return {};
  if (!d.changed()) return {};
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tb = QLR_TRY(d.table(ctx, opt));
  const LiveList lives = QLR_TRY(table_lives(ctx, ns, db, tb->name));
  if (!lives || lives->empty()) return {};
  dbs::NotificationSender sender = *opt.sender;
  const Action action = action_of(d, stm);
  const bool deleting = stm.is(StatementKind::Delete);
  for (const sql::LiveStatement& lq : *lives) {
    if (!d.record_id) return fail(unreachable("Processing live query for record without a Record ID"));
    // A live query is evaluated as the session that registered it; one
    // stored without that session is not told.
    if (!lq.session || !lq.auth) continue;
    auto tx = QLR_TRY(transaction(ctx));
    const dbs::FrozenContext lctx = live_context(ctx, std::move(tx), *lq.session, action, d);
    dbs::Options lqopt = opt.with_permissions(true);
    lqopt.auth = std::make_shared<const iam::Auth>(iam::Actor{lq.auth->res, lq.auth->roles});
    const bool restricted = QLR_TRY(lqopt.check_perms(iam::Action::View));
    // What the live query sees: the record as it was for a DELETE, else as
    // it is now, without the fields its session may not select.
    const DocSide side = deleting ? DocSide::Initial : DocSide::Current;
    eval::CursorDoc doc = deleting ? d.initial : d.current;
    if (restricted && QLR_TRY(d.reduced(stk, lctx, lqopt, side)))
      doc = deleting ? d.initial_reduced : d.current_reduced;
    if (lq.cond) {
      auto holds = eval::compute(lq.cond->value, stk, lctx, lqopt, &doc);
      if (!holds) {
        if (is_live_ignore(holds.error())) continue;
        return fail(std::move(holds).error());
      }
      if (!holds->is_truthy()) continue;
    }
    if (restricted && !QLR_TRY(live_may_select(d, stk, lctx, ctx, opt, lqopt))) continue;
    const platform::Uuid node = QLR_TRY(opt.id());
    if (node != lq.node) continue;
    EngineResult<sql::Value> result = std::unexpected(EngineError::make(ErrorCode::Ignore));
    if (deleting) {
      result = eval::compute(doc.value(), stk, lctx, lqopt.with_futures(true), &doc);
      if (result) {
        auto cut = value_del(*result, stk, lctx, lqopt, path_edge().parts);
        if (!cut) result = std::unexpected(std::move(cut).error());
      }
    } else {
      result = lq_pluck(d, stk, lctx, lqopt, lq, doc);
    }
    if (!result) {
      if (is_live_ignore(result.error())) continue;
      return fail(std::move(result).error());
    }
    if (lq.fetch) {
      std::vector<sql::Idiom> idioms;
      for (const auto& f : *lq.fetch) QLR_TRY_VOID(eval::resolve_fetch(f, stk, lctx, lqopt, idioms));
      for (const auto& i : idioms) QLR_TRY_VOID(eval::fetch(*result, stk, lctx, lqopt, i.parts));
    }
    dbs::Notification n{lq.id, notification_action(action), thing_value(*d.record_id), std::move(*result)};
    // A closed channel has nobody left to tell; the change itself stands.
    if (!sender.send(std::move(n))) return {};
  }
  return {};
}

}  // namespace qlr::engine::doc
