// Writing the record, its graph edges, and purging a deleted record with
// what hangs on it (edges, relation records, references).

#include "engine/cnf/capabilities.h"
#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/eval/path.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/scanner.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

// Most records encode within this room, so their bytes grow in place instead
// of doubling from nothing; the backend copies them at the put and they are
// let go with it.
constexpr size_t kRecordRoom = 2048;

EngineResult<kvs::Val> encode_record(const sql::Value& value) { return kvs::catalog::encode(value, kRecordRoom); }

}  // namespace

// Stores the current value under its record key and then puts the same value in the transaction's
// record cache. An unchanged document, or a table for which drops_writes holds, returns success
// with nothing written or cached.
EngineResult<void> Steps::write_record(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                       const StatementRef& stm) {
  if (!d.changed()) return {};
  auto tb = QLR_TRY(d.table(ctx, opt));
  if (drops_writes(*tb, opt)) return {};
  const SharedThing rid = QLR_TRY(d.id());
  // The closure check comes before the encoding and the write, so a value holding a closure fails
  // while the store is still untouched. The error names the record id.
  if (!ctx->capabilities().insecure_storable_closures && sql::has_closures(d.current.value())) {
    return fail(EngineError::make(ErrorCode::IllegalClosures, rid->to_sql()));
  }
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  kvs::Key key = QLR_TRY(key::Thing(ns, db, rid->tb, rid->id).encode());
  // CREATE goes through put, which refuses a key that already exists. UPSERT and INSERT do the
  // same only on the first attempt at a new document; on a retry, or for a document that is not
  // new, they overwrite with set. Other statements use set too.
  bool create_only = stm.is(StatementKind::Create);
  if (stm.is(StatementKind::Upsert) || stm.is(StatementKind::Insert)) create_only = !d.retry && d.is_new();
  auto tx = QLR_TRY(transaction(ctx));
  // Encoded ahead of the lock, so an encoding failure returns before the store is touched and the
  // guard below covers just the write.
  kvs::Val bytes = QLR_TRY(encode_record(d.current.value()));
  {
    auto t = tx->lock();
    if (create_only) {
      auto r = t->put(std::move(key), std::move(bytes), opt.version);
      if (!r) {
        // Only the key conflict is turned into RecordExists, with the record id as its payload.
        // Other store errors go back as they came.
        if (r.error().is(ErrorCode::TxKeyAlreadyExists)) {
          return fail(EngineError::make(ErrorCode::RecordExists, sql::error_object(sql::Value(*rid))));
        }
        return r;
      }
    } else {
      QLR_TRY_VOID(t->set(std::move(key), std::move(bytes), opt.version));
    }
  }
  // The cache is filled after the write has succeeded. Done earlier, a refused put would leave a
  // cached value for a record that was not stored.
  tx->set_record_cache(ns, db, rid->tb, rid->id, d.current.value_handle());
  return {};
}

// Acts on documents carrying a Relate extra and returns success for others. It writes the graph
// keys, then sets the edge marker and both ends on the current value. A write_record call stores
// those fields only if it runs afterwards, since it encodes the current value as it stands at that
// moment.
EngineResult<void> Steps::write_edges(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                      const StatementRef&) {
  auto tb = QLR_TRY(d.table(ctx, opt));
  if (drops_writes(*tb, opt)) return {};
  const auto* rel = std::get_if<extras::Relate>(&d.extras);
  if (rel == nullptr) return {};
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  const SharedThing rid = QLR_TRY(d.id());
  auto tx = QLR_TRY(transaction(ctx));
  {
    auto t = tx->lock();
    // An import restores tables in name order, so the ends of an edge may
    // come later in the text; they were checked when the edge was made.
    if (tb->kind.kind == sql::TableType::Kind::Relation && tb->kind.relation.enforced && !opt.import) {
      // Both ends must exist before a graph key is set. The source is looked up first, so when
      // both are absent the error names the source.
      for (const sql::Thing* end : {&rel->from, &rel->to}) {
        kvs::Key k = QLR_TRY(key::Thing(ns, db, end->tb, end->id).encode());
        if (!QLR_TRY(t->exists(std::move(k)))) {
          return fail(EngineError::make(ErrorCode::IdNotFound, end->to_sql()));
        }
      }
    }
    using Dir = sql::Edges::Dir;
    // Each link is stored from both sides, so it can be found from either record. For person:1 ->
    // likes:5 -> post:9 the keys are person:1 Out likes:5, likes:5 In person:1, likes:5 Out post:9
    // and post:9 In likes:5. The values are empty because the key holds the whole link.
    // purge_record rebuilds the same four keys, so the two lists must stay in step.
    const key::Graph keys[] = {
        key::Graph(ns, db, rel->from.tb, rel->from.id, Dir::Out, rid->tb, rid->id),
        key::Graph(ns, db, rid->tb, rid->id, Dir::In, rel->from.tb, rel->from.id),
        key::Graph(ns, db, rid->tb, rid->id, Dir::Out, rel->to.tb, rel->to.id),
        key::Graph(ns, db, rel->to.tb, rel->to.id, Dir::In, rid->tb, rid->id),
    };
    for (const key::Graph& g : keys) {
      kvs::Key k = QLR_TRY(g.encode());
      QLR_TRY_VOID(t->set(std::move(k), kvs::Val{}));
    }
  }
  // purge_record reads these three paths back to tell an edge from an ordinary record and to find
  // its graph keys.
  sql::Value& cur = d.current.as_mut_value();
  sql::put(cur, path_edge().parts, sql::Value(true));
  sql::put(cur, path_in().parts, sql::Value(rel->from));
  sql::put(cur, path_out().parts, sql::Value(rel->to));
  return {};
}

namespace {

template <class S>
EngineResult<sql::Value> run_statement(const S& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt) {
  return run_data_statement(StatementRef(s), s.what, stk, ctx, opt);
}

// Wraps a failure met while handling a referrer. The result names the record being deleted and
// keeps only the message of the inner error, not its code.
EngineError refs_failure(const sql::Thing& rid, const EngineError& inner) {
  return EngineError::make(ErrorCode::RefsUpdateFailure, rid.to_sql(), inner.message());
}

// Scans the reference keys held for the record, applies the on-delete strategy of each referring
// field, and clears the whole key range at the end. A failure on the way returns before the range
// is cleared.
EngineResult<void> purge_references(Document& /*doc*/, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt, std::string_view ns, std::string_view db,
                                    const sql::Thing& rid) {
  auto tx = QLR_TRY(transaction(ctx));
  key::KeyRange r = QLR_TRY(key::ref_range_id(ns, db, rid.tb, rid.id));
  kvs::KeyRange range{std::move(r.start), std::move(r.end)};
  // Statements on referrers run with permissions off, so the caller's rights on the referring
  // tables do not decide whether the clean-up happens.
  const dbs::Options off = opt.with_permissions(false);
  kvs::KeyScanner sc(*tx, 500, range, std::nullopt, std::nullopt, kvs::ScanDirection::Forward);
  while (auto next = sc.next()) {
    if (!*next) return fail(std::move(*next).error());
    const kvs::Key key = std::move(**next);
    auto ref = QLR_TRY(key::Ref::decode(key));
    auto fd = QLR_TRY(tx->get_tb_field(ns, db, ref.ft, ref.ff));
    // A field without a reference clause has no strategy to apply. Its key is passed over here but
    // still goes with the range at the end.
    if (!fd->reference) continue;
    const sql::Thing referrer{std::string(ref.ft), ref.fk};
    using K = sql::ReferenceDeleteStrategy::Kind;
    const auto& strategy = fd->reference->on_delete;
    switch (strategy.kind) {
      case K::Ignore: break;
      // By this point purge_record has already called del_record, so the refusal holds only if the
      // transaction is not committed after the error.
      case K::Reject:
        return fail(EngineError::make(ErrorCode::DeleteRejectedByReference, rid.to_sql(), referrer.to_sql()));
      case K::Cascade: {
        sql::DeleteStatement del;
        del.what.emplace_back(referrer);
        auto res = run_statement(del, stk, ctx, off);
        if (!res) return fail(refs_failure(rid, res.error()));
        break;
      }
      case K::Unset: {
        sql::UpdateStatement up;
        up.what.emplace_back(referrer);
        sql::Data data;
        // A field named friends.* stands for the elements of an array, so the last part is dropped
        // and the id is taken out of the parent, as in SET friends -= person:1. A field such as
        // owner is unset whole.
        if (!fd->name.parts.empty() && fd->name.parts.back().kind == sql::Part::Kind::All) {
          data.kind = sql::Data::Kind::SetExpression;
          sql::Idiom parent = fd->name;
          parent.parts.pop_back();
          sql::Operator op;
          op.tag = sql::Operator::Tag::Dec;
          data.assignments.push_back(sql::Assignment{std::move(parent), op, sql::Value(rid)});
        } else {
          data.kind = sql::Data::Kind::UnsetExpression;
          data.paths.push_back(fd->name);
        }
        up.data = std::move(data);
        auto res = run_statement(up, stk, ctx, off);
        if (!res) return fail(refs_failure(rid, res.error()));
        break;
      }
      case K::Custom: {
        auto child = dbs::Context::new_child(ctx);
        // The custom expression sees the deleted record's id under the name reference, and the
        // referrer's content as its document.
        child.add_value("reference", std::make_shared<const sql::Value>(sql::Value(rid)));
        const dbs::FrozenContext cctx = dbs::Context::freeze(std::move(child));
        const sql::Part all;  // the all-elements part
        sql::Value content = QLR_TRY(eval::get(sql::Value(referrer), stk, cctx, off, nullptr,
                                               std::span<const sql::Part>(&all, 1)));
        eval::CursorDoc doc(nullptr, std::move(content));
        doc.rid.reset();
        auto res = eval::compute(strategy.custom, stk, cctx, off, &doc);
        if (!res) return fail(refs_failure(rid, res.error()));
        break;
      }
    }
  }
  // Runs after the scan, which still needed these keys, and also removes those of ignored fields.
  return tx->delr(std::move(range));
}

}  // namespace

// Deletes the record, then its graph links, then its references when that experimental capability
// is allowed. An unchanged document or one without a record id is left alone.
EngineResult<void> Steps::purge_record(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt, const StatementRef&) {
  if (!d.changed()) return {};
  auto tx = QLR_TRY(transaction(ctx));
  if (!d.record_id) return {};
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  const sql::Thing& rid = *d.record_id;
  QLR_TRY_VOID(tx->del_record(ns, db, rid.tb, rid.id));
  // Edge fields are read from the initial value, the state before this change, because the current
  // value may no longer hold them.
  const sql::Value& init = d.initial.value();
  const sql::Value marker = sql::pick(init, path_edge().parts);
  const sql::Value l = sql::pick(init, path_in().parts);
  const sql::Value r = sql::pick(init, path_out().parts);
  // An edge record needs a true marker and a record id at both ends. Its four graph keys can then
  // be rebuilt and deleted directly.
  if (marker.is_bool() && marker.as_bool() && l.is_thing() && r.is_thing()) {
    using Dir = sql::Edges::Dir;
    const sql::Thing& lt = l.as_thing();
    const sql::Thing& rt = r.as_thing();
    const key::Graph keys[] = {
        key::Graph(ns, db, lt.tb, lt.id, Dir::Out, rid.tb, rid.id),
        key::Graph(ns, db, rid.tb, rid.id, Dir::In, lt.tb, lt.id),
        key::Graph(ns, db, rid.tb, rid.id, Dir::Out, rt.tb, rt.id),
        key::Graph(ns, db, rt.tb, rt.id, Dir::In, rid.tb, rid.id),
    };
    auto t = tx->lock();
    for (const key::Graph& g : keys) {
      kvs::Key k = QLR_TRY(g.encode());
      QLR_TRY_VOID(t->del(std::move(k)));
    }
  } else {
    // An ordinary record may have relation records attached on either side, so a DELETE over its
    // edges in both directions removes them. It runs with the caller's options, unlike the
    // reference clean-up, which turns permissions off.
    sql::Edges e;
    e.dir = sql::Edges::Dir::Both;
    e.from = rid;
    sql::DeleteStatement del;
    del.what.emplace_back(std::move(e));
    QLR_TRY_VOID(run_statement(del, stk, ctx, opt));
  }
  if (ctx->capabilities().allows_experimental(cnf::ExperimentalTarget::RecordReferences)) {
    QLR_TRY_VOID(purge_references(d, stk, ctx, opt, ns, db, rid));
  }
  return {};
}

}  // namespace qlr::engine::doc
