// Per-document processing: one record through its statement's pipeline,
// with id generation, the savepoint of UPSERT and INSERT, the retry of a
// record that turned out to exist, and the duplicate handling.
#include <set>

#include "engine/doc/document.h"
#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/kvs/transactor.h"
#include "engine/dbs/notification.h"
#include "platform/channel.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::doc {

namespace {

// ---------------------------------------------------------------------------
// Id generation.

bool is_id_path(const sql::Idiom& i) {
  return i.parts.size() == 1 && i.parts[0].kind == sql::Part::Kind::Field && i.parts[0].name == "id";
}

// The record id a data clause gives: the value SET assigns to `id`, or the
// `id` field of the object (or parameter) of MERGE, REPLACE and CONTENT.
EngineResult<std::optional<sql::Value>> evaluate_record_id(const sql::Data& data, eval::Stk& stk,
                                                           const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  using K = sql::Data::Kind;
  switch (data.kind) {
    case K::SetExpression:
    case K::UpdateExpression:
      for (const auto& a : data.assignments) {
        if (is_id_path(a.path) && a.op.tag == sql::Operator::Tag::Equal) {
          sql::Value v = QLR_TRY(eval::compute(a.value, stk, ctx, opt, nullptr));
          if (v.is_none()) return std::optional<sql::Value>();
          return std::optional<sql::Value>(std::move(v));
        }
      }
      return std::optional<sql::Value>();
    case K::MergeExpression:
    case K::ReplaceExpression:
    case K::ContentExpression: {
      const sql::Value* obj = &data.value;
      sql::Value computed;
      if (data.value.is(sql::ValueKind::Param)) {
        computed = QLR_TRY(eval::compute(data.value, stk, ctx, opt, nullptr));
        obj = &computed;
      }
      if (!obj->is_object()) return std::optional<sql::Value>();
      const sql::Value* id = obj->as_object().get("id");
      if (id == nullptr) return std::optional<sql::Value>();
      sql::Value v = QLR_TRY(eval::compute(*id, stk, ctx, opt, nullptr));
      if (v.is_none()) return std::optional<sql::Value>();
      return std::optional<sql::Value>(std::move(v));
    }
    default: return std::optional<sql::Value>();
  }
}

EngineResult<void> generate_record_id(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const StatementRef& stm) {
  if (!d.generate_table || !std::holds_alternative<extras::Normal>(d.extras)) return {};
  std::optional<sql::Value> given;
  if (!stm.is(StatementKind::Delete)) {
    if (const sql::Data* data = stm.data()) given = QLR_TRY(evaluate_record_id(*data, stk, ctx, opt));
  }
  sql::Thing rid;
  if (given) {
    rid = QLR_TRY(sql::generate_record_id(std::move(*given), *d.generate_table));
  } else {
    rid = sql::Thing{*d.generate_table, sql::Id::random()};
  }
  if (rid.id.kind() == sql::Id::Kind::Range) {
    return fail(EngineError::make(ErrorCode::IdInvalid, rid.to_sql()));
  }
  d.record_id = std::make_shared<const sql::Thing>(std::move(rid));
  return {};
}

// ---------------------------------------------------------------------------
// The pipelines.

using S = Steps;

EngineResult<void> check_record_exists(const Document& d) {
  if (d.record_id && d.current.value().is_none()) return fail(EngineError::make(ErrorCode::Ignore));
  return {};
}

EngineResult<void> done_check(const dbs::FrozenContext& ctx) {
  if (ctx->check_done_with_budget(std::nullopt)) return fail(EngineError::make(ErrorCode::Ignore));
  return {};
}

#define STEP(expr) QLR_TRY_VOID(expr)
#define ARGS d, stk, ctx, opt, stm
#define ARGS_NOSTK d, ctx, opt, stm

EngineResult<sql::Value> select_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(check_record_exists(d));
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::check_where(ARGS));
  STEP(S::check_record_permission(ARGS));
  return S::pluck(ARGS);
}

// From the field definitions to the output: the tail every writing
// pipeline shares, with the orders that differ between them.
enum class Tail : uint8_t { StoreFirst, IndexFirst, ChangeFeedFirst };

// How far a new record of UPSERT or INSERT got. Before its store, a failure
// concerns the values only; once the record and its indexes are written,
// what fails (views, events, whatever they run) is never a duplicate of it.
enum class Reached : uint8_t { Checks, Values, Store, Written };

EngineResult<sql::Value> write_tail(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt, const StatementRef& stm, Tail tail,
                                    Reached* reached = nullptr) {
  if (reached != nullptr) *reached = Reached::Values;
  STEP(S::apply_field_definitions(ARGS));
  STEP(S::drop_undefined_fields(ARGS));
  STEP(S::set_default_id_fields(ARGS_NOSTK));
  STEP(S::check_record_permission(ARGS));
  d.settle_change(*ctx);
  if (tail == Tail::IndexFirst) {
    STEP(S::update_indexes(ARGS));
    if (reached != nullptr) *reached = Reached::Store;
    STEP(S::write_record(ARGS_NOSTK));
  } else {
    STEP(S::write_record(ARGS_NOSTK));
    STEP(S::update_indexes(ARGS));
  }
  if (reached != nullptr) *reached = Reached::Written;
  STEP(S::update_views(ARGS));
  STEP(S::notify_live_queries(ARGS));
  if (tail == Tail::ChangeFeedFirst) {
    STEP(S::record_change(ARGS_NOSTK));
    STEP(S::run_events(ARGS));
  } else {
    STEP(S::run_events(ARGS));
    STEP(S::record_change(ARGS_NOSTK));
  }
  return S::pluck(ARGS);
}

EngineResult<sql::Value> create_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::check_table_kind(ARGS_NOSTK));
  STEP(S::validate_id_in_out(ARGS));
  STEP(S::apply_data_clause(ARGS));
  return write_tail(ARGS, Tail::StoreFirst);
}

EngineResult<sql::Value> update_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(check_record_exists(d));
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::validate_id_in_out(ARGS));
  STEP(S::check_where(ARGS));
  STEP(S::check_record_permission(ARGS));
  STEP(S::apply_data_clause(ARGS));
  return write_tail(ARGS, Tail::StoreFirst);
}

bool explicit_record_id(const Document& d) {
  if (std::holds_alternative<extras::Normal>(d.extras)) return !d.generate_table.has_value();
  if (const auto* ins = std::get_if<extras::Insert>(&d.extras)) {
    if (!ins->data || !ins->data->is_object()) return false;
    const sql::Value* id = ins->data->as_object().get("id");
    return id != nullptr && !id->is_nullish();
  }
  return false;
}

EngineError retry_with(const sql::Value& id) { return EngineError::make(ErrorCode::RetryWithId, sql::error_object(id)); }

const sql::Value* error_thing(const EngineError& e) { return sql::error_value(e, "thing"); }

EngineResult<sql::Value> upsert_duplicates(Document& d, const StatementRef& stm, EngineResult<sql::Value> res) {
  if (res) return res;
  const EngineError& e = res.error();
  if (e.is(ErrorCode::RecordExists)) {
    if (const sql::Value* t = error_thing(e)) return fail(retry_with(*t));
    return res;
  }
  if (e.is(ErrorCode::IndexExists)) {
    if (explicit_record_id(d)) return res;
    if (const sql::Value* t = error_thing(e)) return fail(retry_with(*t));
    return res;
  }
  if (e.is(ErrorCode::FieldCheck) || e.is(ErrorCode::FieldValue) || e.is(ErrorCode::FieldReadonly) ||
      e.is(ErrorCode::FieldUndefined)) {
    const sql::Data* data = stm.data();
    const bool retry = stm.cond() == nullptr && data != nullptr &&
                       data->kind != sql::Data::Kind::ReplaceExpression &&
                       data->kind != sql::Data::Kind::ContentExpression;
    if (!retry) return res;
    const SharedThing rid = QLR_TRY(d.id());
    return fail(retry_with(sql::Value(*rid)));
  }
  return res;
}

EngineResult<sql::Value> insert_duplicates(Document& d, const StatementRef& stm, EngineResult<sql::Value> res) {
  if (res) return res;
  const EngineError& e = res.error();
  const sql::InsertStatement* ins = stm.insert();
  const bool update = ins != nullptr && ins->update.has_value();
  const bool ignore = ins != nullptr && ins->ignore;
  auto ignored = [&]() -> EngineResult<sql::Value> {
    d.rollback_on_ignore = true;
    return fail(EngineError::make(ErrorCode::Ignore));
  };
  if (e.is(ErrorCode::RecordExists)) {
    if (update) {
      if (const sql::Value* t = error_thing(e)) return fail(retry_with(*t));
      return res;
    }
    if (ignore) return ignored();
    return res;
  }
  if (e.is(ErrorCode::IndexExists)) {
    if (update) {
      if (explicit_record_id(d)) return ignore ? ignored() : res;
      if (const sql::Value* t = error_thing(e)) return fail(retry_with(*t));
      return res;
    }
    if (ignore) return ignored();
    return res;
  }
  return res;
}

// Whether the row's own record, named by an explicit id, is stored. A new
// INSERT row is checked (fields, then unique indexes) before the store that
// would find the record, so those checks may refuse the inserted values of
// a record that exists: one that its ON DUPLICATE KEY UPDATE clause is to
// change, that IGNORE is to skip, or that a plain INSERT is to refuse.
EngineResult<bool> own_record_stored(const Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  const SharedThing rid = QLR_TRY(d.id());
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto t = QLR_TRY(transaction(ctx));
  SharedValue stored = QLR_TRY(t->get_record(ns, db, rid->tb, rid->id, opt.version));
  return !stored->is_none();
}

EngineResult<EngineError> own_record_exists(const Document& d) {
  const SharedThing rid = QLR_TRY(d.id());
  return EngineError::make(ErrorCode::RecordExists, sql::error_object(sql::Value(*rid)));
}

EngineResult<sql::Value> upsert_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(done_check(ctx));
  if (!d.retry && d.initial.value().is_none()) {
    Reached reached = Reached::Checks;
    auto seq = [&]() -> EngineResult<sql::Value> {
      STEP(S::table_permission_precheck(ARGS_NOSTK));
      STEP(S::check_table_kind(ARGS_NOSTK));
      STEP(S::validate_id_in_out(ARGS));
      STEP(S::apply_data_clause(ARGS));
      return write_tail(ARGS, Tail::StoreFirst, &reached);
    };
    EngineResult<sql::Value> res = seq();
    if (reached == Reached::Written) return res;
    return upsert_duplicates(d, stm, std::move(res));
  }
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::check_table_kind(ARGS_NOSTK));
  STEP(S::validate_id_in_out(ARGS));
  STEP(S::check_where(ARGS));
  STEP(S::check_record_permission(ARGS));
  STEP(S::apply_data_clause(ARGS));
  return write_tail(ARGS, Tail::StoreFirst);
}

EngineResult<sql::Value> insert_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(done_check(ctx));
  const sql::InsertStatement* ins = stm.insert();
  const bool update = ins != nullptr && ins->update.has_value();
  if (!d.retry && d.initial.value().is_none()) {
    Reached reached = Reached::Checks;
    auto seq = [&]() -> EngineResult<sql::Value> {
      STEP(S::table_permission_precheck(ARGS_NOSTK));
      STEP(S::check_table_kind(ARGS_NOSTK));
      STEP(S::validate_id_in_out(ARGS));
      reached = Reached::Values;
      STEP(S::insert_row_data(ARGS));
      STEP(S::write_edges(ARGS_NOSTK));
      return write_tail(ARGS, Tail::IndexFirst, &reached);
    };
    EngineResult<sql::Value> res = seq();
    if (res || reached == Reached::Written) return res;
    // The row's values were refused before the store could find its record:
    // a record that exists is a duplicate all the same. A write at a version
    // replaces what is stored, so there only an update clause looks for one.
    if (reached == Reached::Values && !res.error().is(ErrorCode::Ignore) && (update || !opt.version) &&
        explicit_record_id(d) && QLR_TRY(own_record_stored(d, ctx, opt))) {
      res = fail(QLR_TRY(own_record_exists(d)));
    }
    return insert_duplicates(d, stm, std::move(res));
  }
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::check_table_kind(ARGS_NOSTK));
  STEP(S::validate_id_in_out(ARGS));
  // A stored edge that INSERT RELATION meets without an update clause: the
  // edge it is to create exists (as the store would find it). At a version
  // the row came here as a new record.
  if (!d.retry && !update) return insert_duplicates(d, stm, fail(QLR_TRY(own_record_exists(d))));
  STEP(S::check_record_permission(ARGS));
  if (std::holds_alternative<extras::Relate>(d.extras)) STEP(S::write_edges(ARGS_NOSTK));
  STEP(S::apply_data_clause(ARGS));
  return write_tail(ARGS, Tail::IndexFirst);
}

EngineResult<sql::Value> relate_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(S::check_table_kind(ARGS_NOSTK));
  if (d.current.value().is_nullish()) {
    STEP(S::table_permission_precheck(ARGS_NOSTK));
    STEP(S::validate_id_in_out(ARGS));
    STEP(S::apply_data_clause(ARGS));
    STEP(S::write_edges(ARGS_NOSTK));
    return write_tail(ARGS, Tail::ChangeFeedFirst);
  }
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::validate_id_in_out(ARGS));
  STEP(S::check_record_permission(ARGS));
  STEP(S::write_edges(ARGS_NOSTK));
  STEP(S::apply_data_clause(ARGS));
  return write_tail(ARGS, Tail::StoreFirst);
}

EngineResult<sql::Value> delete_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm) {
  STEP(check_record_exists(d));
  STEP(S::table_permission_precheck(ARGS_NOSTK));
  STEP(S::check_where(ARGS));
  STEP(S::check_record_permission(ARGS));
  STEP(S::remove_outgoing_references(ARGS));
  d.current.as_mut_value() = sql::Value::none();
  d.settle_change(*ctx);
  STEP(S::update_indexes(ARGS));
  STEP(S::purge_record(ARGS));
  STEP(S::update_views(ARGS));
  STEP(S::notify_live_queries(ARGS));
  STEP(S::run_events(ARGS));
  STEP(S::record_change(ARGS_NOSTK));
  return S::pluck(ARGS);
}

#undef STEP
#undef ARGS
#undef ARGS_NOSTK

EngineResult<sql::Value> run_pipeline(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const StatementRef& stm) {
  switch (stm.kind()) {
    case StatementKind::Select: return select_pipeline(d, stk, ctx, opt, stm);
    case StatementKind::Create: return create_pipeline(d, stk, ctx, opt, stm);
    case StatementKind::Update: return update_pipeline(d, stk, ctx, opt, stm);
    case StatementKind::Upsert: return upsert_pipeline(d, stk, ctx, opt, stm);
    case StatementKind::Delete: return delete_pipeline(d, stk, ctx, opt, stm);
    case StatementKind::Insert: return insert_pipeline(d, stk, ctx, opt, stm);
    case StatementKind::Relate: return relate_pipeline(d, stk, ctx, opt, stm);
    default: break;
  }
  return fail(unreachable("Unexpected statement type: " +
                          std::string(stm.is(StatementKind::Live) ? "Live" : "Show")));
}

// Whether a stored edge has other ends than a row's. Graph links carry no
// version, so such a row goes the way of a stored edge, whose ends stay.
bool moves_ends(const SharedValue& stored, const sql::Thing& from, const sql::Thing& to) {
  if (!stored || !stored->is_object()) return false;
  auto same = [&](const sql::Idiom& path, const sql::Thing& want) {
    const sql::Value v = sql::pick(*stored, path.parts);
    return v.is_thing() && v.as_thing().tb == want.tb && sql::node_eq(v.as_thing().id, want.id);
  };
  return !same(path_in(), from) || !same(path_out(), to);
}

// Whether an INSERT row is written as given at its statement's version,
// whatever the record holds now.
bool row_is_version(const StatementRef& stm, const dbs::Options& opt) {
  const sql::InsertStatement* ins = stm.insert();
  return ins != nullptr && !ins->update.has_value() && opt.version.has_value();
}

// Whether a record of this statement runs under a savepoint: UPSERT, and
// every INSERT that can retry or end in Ignore (an ignored row must leave
// none of the index entries written before its create-only write failed).
bool needs_savepoint(const StatementRef& stm) {
  if (stm.is(StatementKind::Upsert)) return true;
  if (const sql::InsertStatement* ins = stm.insert()) return ins->update.has_value() || ins->ignore;
  return false;
}

// One pass of a record under a savepoint of the statement's transaction.
// Live-query notifications wait in a buffer of their own: a rolled-back
// pass must tell nobody about a change that never happened.
class SavedPass {
 public:
  static EngineResult<SavedPass> open(const dbs::FrozenContext& ctx, const dbs::Options& opt) {
    SavedPass p(QLR_TRY(transaction(ctx)), opt);
    QLR_TRY_VOID(p.tx_->new_save_point());
    if (opt.sender) {
      auto ch = platform::make_channel<dbs::Notification>(SIZE_MAX);
      p.outer_ = *opt.sender;
      p.opt_.sender = std::move(ch.sender);
      p.buffer_.emplace(std::move(ch.receiver));
    }
    return p;
  }

  [[nodiscard]] const dbs::Options& options() const { return opt_; }

  // The pass stands: its notifications go on to the statement's sender.
  void release() {
    tx_->release_last_save_point();
    if (!buffer_) return;
    while (auto n = buffer_->try_recv()) {
      if (!outer_->send(std::move(*n))) break;  // nobody left to tell
    }
  }
  EngineResult<void> rollback() { return tx_->rollback_to_save_point(); }

 private:
  SavedPass(std::shared_ptr<kvs::KvTransaction> tx, const dbs::Options& opt) : tx_(std::move(tx)), opt_(opt) {}

  std::shared_ptr<kvs::KvTransaction> tx_;
  dbs::Options opt_;
  std::optional<dbs::NotificationSender> outer_;
  std::optional<dbs::NotificationReceiver> buffer_;
};

}  // namespace

EngineResult<sql::Value> Document::process(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                           const StatementRef& stm, Processed pro) {
  bool retry = false;
  for (int pass = 0;; ++pass) {
    if (pass == 2) return fail(unreachable("Internal error"));
    if (ctx->check_done_with_budget(std::nullopt)) return fail(EngineError::make(ErrorCode::Ignore));
    SharedValue value;
    DocumentExtras ex = extras::Normal{};
    std::visit(
        [&](auto& op) {
          using T = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<T, operable::Value>) {
            value = op.value;
          } else if constexpr (std::is_same_v<T, operable::Insert>) {
            value = op.value;
            ex = extras::Insert{op.data};
          } else if constexpr (std::is_same_v<T, operable::Relate>) {
            // The row of INSERT RELATION at a version is that version of its
            // edge, as a plain row is of its record: what the edge holds now
            // has no part in it unless an update clause is to change it, or
            // the row would move its ends.
            value = row_is_version(stm, opt) && !moves_ends(op.value, op.from, op.to)
                        ? std::make_shared<const sql::Value>(sql::Value::none())
                        : op.value;
            ex = extras::Relate{op.from, op.to, op.data};
          } else {
            value = std::make_shared<const sql::Value>(static_cast<int64_t>(op.count));
          }
        },
        pro.value);
    Document d(pro.generate, pro.record_id, pro.iterator_record, std::move(value), std::move(ex), retry,
               pro.strategy);
    d.where_passed = pro.where_passed && !retry;
    QLR_TRY_VOID(generate_record_id(d, stk, ctx, opt, stm));
    std::optional<SavedPass> saved;
    if (needs_savepoint(stm)) saved.emplace(QLR_TRY(SavedPass::open(ctx, opt)));
    EngineResult<sql::Value> res = run_pipeline(d, stk, ctx, saved ? saved->options() : opt, stm);
    if (res) {
      if (saved) saved->release();
      return res;
    }
    EngineError err = std::move(res).error();
    if (saved) {
      // An Ignore of the duplicate handling drops the row with what it
      // wrote; any other Ignore only hides the output (RETURN NONE, a select
      // permission) or comes from a check before any write: the row stands.
      if (err.is(ErrorCode::Ignore) && !d.rollback_on_ignore) {
        saved->release();
      } else {
        QLR_TRY_VOID(saved->rollback());
      }
    }
    if (!err.is(ErrorCode::RetryWithId)) return fail(std::move(err));
    const sql::Value* carried = sql::error_value(err, "0");
    if (carried == nullptr || !carried->is_thing()) return fail(unreachable("Internal error"));
    sql::Thing rid = carried->as_thing();
    const auto ns = QLR_TRY(opt.ns());
    const auto db = QLR_TRY(opt.db());
    auto t = QLR_TRY(transaction(ctx));
    SharedValue stored = QLR_TRY(t->get_record(ns, db, rid.tb, rid.id, opt.version));
    Processed next;
    next.record_id = std::make_shared<const sql::Thing>(std::move(rid));
    next.strategy = RecordStrategy::KeysAndValues;
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, extras::Normal>) {
            next.value = operable::Value{stored};
          } else if constexpr (std::is_same_v<T, extras::Insert>) {
            next.value = operable::Insert{stored, e.data};
          } else {
            next.value = operable::Relate{e.from, stored, e.to, e.data};
          }
        },
        d.extras);
    pro = std::move(next);
    retry = true;
  }
}

}  // namespace qlr::engine::doc
