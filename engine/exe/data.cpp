// The data statements: SELECT, CREATE, UPDATE, UPSERT, DELETE, INSERT and
// RELATE. Each checks the selection, prepares its options and context,
// turns its targets into the iterator's entries and lets the iterator run
// the document pipeline; what is left here is VERSION, TIMEOUT, the renaming
// of refused targets and ONLY.
#include <limits>

#include "engine/dbs/options.h"
#include "engine/dbs/unreachable.h"
#include "engine/doc/iterator.h"
#include "engine/eval/eval.h"
#include "engine/eval/values.h"
#include "engine/exe/dispatch.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/value/datetime.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::exe {

using sql::Value;

namespace {

// Passes on the namespace's error before the database's, and runs first in each statement so that
// nothing is evaluated without a selection.
EngineResult<void> check_selection(const dbs::Options& opt) {
  QLR_TRY_VOID(opt.ns());
  QLR_TRY_VOID(opt.db());
  return {};
}

// VERSION as the store's version for reading or writing at that instant.
EngineResult<uint64_t> read_version(const sql::Version& v, QLR_EXE_ARGS) {
  return eval::read_version(QLR_TRY(eval::compute_version(v.value, stk, ctx, opt, doc)));
}
// Differs from the reading side in that an instant at or before the epoch is an error and not the
// empty state.
EngineResult<uint64_t> write_version(const sql::Version& v, QLR_EXE_ARGS) {
  return eval::write_version(QLR_TRY(eval::compute_version(v.value, stk, ctx, opt, doc)));
}

// The statement's context: a child carrying the TIMEOUT deadline, or the
// caller's own.
EngineResult<dbs::FrozenContext> timeout_context(const dbs::FrozenContext& ctx,
                                                 const std::optional<sql::Timeout>& timeout) {
  // Without a TIMEOUT the caller's context is used as it is, with whatever deadline it already
  // carries.
  if (!timeout) return ctx;
  dbs::Context child = dbs::Context::new_child(ctx);
  QLR_TRY_VOID(child.limit_by_timeout(timeout->value.secs(), timeout->value.nanos()));
  return dbs::Context::freeze(std::move(child));
}

// Asked once more after the iterator has finished, so that output gathered under a passed deadline
// is dropped for an error and not handed out as if complete. Other stop reasons let the output
// through.
EngineResult<Value> check_deadline(const dbs::FrozenContext& ctx, Value out) {
  if (auto r = ctx->stop_reason(true); r && *r == dbs::StopReason::TimedOut)
    return fail(EngineError(ErrorCode::QueryTimedout));
  return out;
}

// ONLY for the writing statements: exactly one output value.
EngineResult<Value> only_one(bool only, Value out) {
  if (!only || !out.is_array()) return out;
  auto& a = out.as_array_mut();
  // An empty result fails here too, unlike in SELECT, where ONLY turns it into NONE.
  if (a.size() != 1) return fail(EngineError(ErrorCode::SingleOnlyOutput));
  return std::move(a[0]);
}

// A refused target carries the statement's own error.
EngineError rename_target_error(EngineError e, ErrorCode code) {
  // Other errors keep their code. A refused target's text is carried over, so that the message
  // still names the value.
  if (!e.is(ErrorCode::InvalidStatementTarget)) return e;
  const std::string* v = e.text("value");
  return EngineError::make(code, v ? *v : std::string());
}

// Computes and prepares the targets in the order written, and asks for the output only after the
// last one, so a bad target stops the statement before that. Only errors from preparing a target
// are renamed; those from computing its expression pass through as they are.
template <class S>
EngineResult<Value> run_targets(const S& stm, doc::Iterator& it, const doc::StatementRef& ref, ErrorCode refused,
                                eval::Stk& stk, const dbs::FrozenContext& sctx, const dbs::Options& o,
                                const eval::CursorDoc* doc) {
  for (const auto& w : stm.what) {
    Value v = QLR_TRY(eval::compute(w, stk, sctx, o, doc));
    if (auto r = it.prepare(stk, sctx, o, ref, v); !r) return fail(rename_target_error(std::move(r).error(), refused));
  }
  Value out = QLR_TRY(it.output(stk, sctx, o, ref, doc::RecordStrategy::KeysAndValues));
  return check_deadline(sctx, std::move(out));
}

// UPDATE, UPSERT and DELETE share one evaluation.
template <class S>
EngineResult<Value> compute_change(const S& stm, ErrorCode refused, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_selection(opt));
  doc::Iterator it;
  dbs::Options o = opt.with_futures(false);
  auto sctx = QLR_TRY(timeout_context(ctx, stm.timeout));
  doc::StatementRef ref(stm);
  Value out = QLR_TRY(run_targets(stm, it, ref, refused, stk, sctx, o, doc));
  return only_one(stm.only, std::move(out));
}

// The id a data clause gives a new record: `id` set with "=", or the id
// field of a CONTENT, REPLACE or MERGE object.
EngineResult<std::optional<Value>> data_rid(const sql::Data& data, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                            const dbs::Options& opt) {
  using K = sql::Data::Kind;
  // The value is computed without a current document, as the record it names is still to be made.
  switch (data.kind) {
    case K::SetExpression:
      for (const auto& a : data.assignments) {
        // Only a plain `id = ...` counts: other operators and longer paths such as id.x are
        // skipped, and the first match wins.
        if (a.op.tag != sql::Operator::Tag::Equal || a.path.parts.size() != 1) continue;
        const sql::Part& part = a.path.parts[0];
        if (part.kind != sql::Part::Kind::Field || part.name != "id") continue;
        return std::optional<Value>(QLR_TRY(eval::compute(a.value, stk, ctx, opt, nullptr)));
      }
      return std::optional<Value>();
    case K::ContentExpression:
    case K::ReplaceExpression:
    case K::MergeExpression: {
      Value v = QLR_TRY(eval::compute(data.value, stk, ctx, opt, nullptr));
      std::vector<sql::Part> path{sql::Part::field("id")};
      Value id = sql::pick(v, path);
      // A NONE id counts as no id given here, while the SET branch hands on whatever its
      // expression gives.
      if (id.is_none()) return std::optional<Value>();
      return std::optional<Value>(std::move(id));
    }
    default: return std::optional<Value>();
  }
}

// The record ids of one RELATE endpoint.
EngineResult<std::vector<sql::Thing>> endpoint_ids(const Value& v, ErrorCode code) {
  // Accepts a record id or an object whose `id` field is one, so the records returned by a query
  // can serve as endpoints.
  auto one = [&](const Value& x) -> EngineResult<sql::Thing> {
    if (x.is_thing()) return x.as_thing();
    if (x.is_object())
      if (const Value* id = x.as_object().get("id"); id && id->is_thing()) return id->as_thing();
    return fail(EngineError::make(code, x.to_sql()));
  };
  std::vector<sql::Thing> out;
  if (v.is_array()) {
    // One bad element fails the whole endpoint, and an empty array gives an empty list.
    for (const auto& e : v.as_array()) out.push_back(QLR_TRY(one(e)));
  } else {
    out.push_back(QLR_TRY(one(v)));
  }
  return out;
}

// Returns a copy, which lets the caller move the whole value away while still holding the field. A
// value that is no object gives NONE.
Value field_of(const Value& v, std::string_view name) {
  if (!v.is_object()) return Value::none();
  const Value* f = v.as_object().get(name);
  return f ? *f : Value::none();
}

}  // namespace

// VERSION and the limit are evaluated under the caller's context, before the TIMEOUT context
// exists; the targets and the output run under the latter.
EngineResult<Value> compute_select(const sql::SelectStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_selection(opt));
  doc::Iterator it;
  std::optional<uint64_t> version;
  if (stm.version) version = QLR_TRY(read_version(*stm.version, stk, ctx, opt, doc));
  dbs::Options o = opt.with_futures(false);
  // Assigned even when the statement has no VERSION, so a version in the caller's options does not
  // carry over.
  o.version = version;
  doc::StatementRef ref(stm);
  QLR_TRY_VOID(it.setup_limit(stk, ctx, o, ref));
  // Needs the limit set up just above. Several targets could give several records, so they are
  // refused before any is computed unless the limit is 0 or 1. A single target may still yield
  // many, which is checked on the output.
  if (stm.only && stm.what.size() >= 2 && !(it.limit() && *it.limit() <= 1))
    return fail(EngineError(ErrorCode::SingleOnlyOutput));
  auto sctx = QLR_TRY(timeout_context(ctx, stm.timeout));
  for (const auto& w : stm.what) {
    Value v = QLR_TRY(eval::compute(w, stk, sctx, o, doc));
    QLR_TRY_VOID(it.prepare(stk, sctx, o, ref, v));
  }
  Value out = QLR_TRY(it.output(stk, sctx, o, ref, doc::RecordStrategy::KeysAndValues));
  out = QLR_TRY(check_deadline(sctx, std::move(out)));
  if (!stm.only || !out.is_array()) return out;
  auto& a = out.as_array_mut();
  // For a read, finding nothing under ONLY is an answer, whereas more than one record remains an
  // error.
  if (a.empty()) return Value::none();
  if (a.size() > 1) return fail(EngineError(ErrorCode::SingleOnlyOutput));
  return std::move(a[0]);
}

// The write version is settled first, so an instant the store cannot take fails before a target is
// computed.
EngineResult<Value> compute_create(const sql::CreateStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_selection(opt));
  doc::Iterator it;
  std::optional<uint64_t> version;
  if (stm.version) version = QLR_TRY(write_version(*stm.version, stk, ctx, opt, doc));
  dbs::Options o = opt.with_futures(false);
  o.version = version;
  auto sctx = QLR_TRY(timeout_context(ctx, stm.timeout));
  doc::StatementRef ref(stm);
  Value out = QLR_TRY(run_targets(stm, it, ref, ErrorCode::CreateStatement, stk, sctx, o, doc));
  return only_one(stm.only, std::move(out));
}

EngineResult<Value> compute_update(const sql::UpdateStatement& stm, QLR_EXE_ARGS) {
  return compute_change(stm, ErrorCode::UpdateStatement, stk, ctx, opt, doc);
}

EngineResult<Value> compute_upsert(const sql::UpsertStatement& stm, QLR_EXE_ARGS) {
  return compute_change(stm, ErrorCode::UpsertStatement, stk, ctx, opt, doc);
}

EngineResult<Value> compute_delete(const sql::DeleteStatement& stm, QLR_EXE_ARGS) {
  return compute_change(stm, ErrorCode::DeleteStatement, stk, ctx, opt, doc);
}

// Makes one edge for each pair of the two endpoint lists: two records on the left and three on the
// right give six. Both lists are complete and checked before the first edge is queued, and an
// empty list on either side queues none.
EngineResult<Value> compute_relate(const sql::RelateStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_selection(opt));
  doc::Iterator it;
  dbs::Options o = opt.with_futures(false);
  auto sctx = QLR_TRY(timeout_context(ctx, stm.timeout));
  Value from = QLR_TRY(eval::compute(stm.from, stk, sctx, o, doc));
  auto ins = QLR_TRY(endpoint_ids(from, ErrorCode::RelateStatementIn));
  Value with = QLR_TRY(eval::compute(stm.with, stk, sctx, o, doc));
  auto outs = QLR_TRY(endpoint_ids(with, ErrorCode::RelateStatementOut));
  for (const auto& f : ins) {
    for (const auto& w : outs) {
      // Computed again for each pair, so an expression that generates an id can give each edge its
      // own. A fixed record id is the same for all pairs.
      Value kind = QLR_TRY(eval::compute(stm.kind, stk, sctx, o, doc));
      sql::Thing edge;
      if (kind.is_thing()) {
        edge = kind.as_thing();
      } else if (kind.is(sql::ValueKind::Table)) {
        std::optional<Value> rid;
        // Only a bare table leaves the key open, so the data clause is searched for an id here and
        // not when the edge is already a full record id. It too is computed per pair.
        if (stm.data) rid = QLR_TRY(data_rid(*stm.data, stk, sctx, o));
        if (rid && rid->is_thing()) {
          // An id of another table keeps its key and takes the edge table.
          edge = rid->as_thing();
          edge.tb = kind.as_text();
        } else if (rid) {
          // Any other value becomes the key within the edge table, and one that cannot be a key
          // fails the statement.
          edge = QLR_TRY(sql::generate_record_id(std::move(*rid), kind.as_text()));
        } else {
          edge = sql::Thing{kind.as_text(), sql::Id::random()};
        }
      } else {
        return fail(EngineError::make(ErrorCode::RelateStatementId, kind.to_sql()));
      }
      // Only queued here: the document work starts with the output call after both loops. The edge
      // is moved, as it is built anew for each pair, while the endpoints are copied because later
      // pairs use them again.
      it.ingest(doc::iterable::Relatable{f, std::move(edge), w, std::nullopt});
    }
  }
  doc::StatementRef ref(stm);
  Value out = QLR_TRY(it.output(stk, sctx, o, ref, doc::RecordStrategy::KeysAndValues));
  out = QLR_TRY(check_deadline(sctx, std::move(out)));
  return only_one(stm.only, std::move(out));
}

// Whatever the data clause looks like, each row passes through `add`, which settles the id and
// queues an entry. An error on any row returns before the output is asked for, leaving the rows
// already queued unprocessed.
EngineResult<Value> compute_insert(const sql::InsertStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_selection(opt));
  doc::Iterator it;
  std::optional<uint64_t> version;
  if (stm.version) version = QLR_TRY(write_version(*stm.version, stk, ctx, opt, doc));
  dbs::Options o = opt.with_futures(false);
  o.version = version;
  auto sctx = QLR_TRY(timeout_context(ctx, stm.timeout));
  std::optional<std::string> into;
  if (stm.into) {
    Value t = QLR_TRY(eval::compute(*stm.into, stk, sctx, o, doc));
    // The target must compute to a table, so a record id or a plain string is refused.
    if (!t.is(sql::ValueKind::Table)) return fail(EngineError::make(ErrorCode::InsertStatement, t.to_sql()));
    into = t.as_text();
  }
  auto add = [&](Value v) -> EngineResult<void> {
    Value idv = field_of(v, "id");
    sql::Thing id;
    if (into) {
      if (idv.is_thing()) {
        // The INTO table takes precedence: a record id of another table keeps its key and moves to
        // this one. For INTO b, an id a:1 becomes b:1.
        id = sql::Thing{*into, idv.as_thing().id};
      } else {
        // A row without an id passes NONE on, and other values are turned into a key of the table.
        id = QLR_TRY(sql::generate_record_id(std::move(idv), *into));
      }
    } else {
      // With no INTO the row has to name its table itself, so only a record id will do, and one
      // whose key is still to be generated is refused.
      if (!idv.is_thing() || idv.as_thing().id.kind() == sql::Id::Kind::Generate)
        return fail(EngineError::make(ErrorCode::InsertStatementId, idv.to_sql()));
      id = idv.as_thing();
    }
    // A relation row needs both `in` and `out` as record ids. They are taken as copies before the
    // row itself is moved into the entry.
    if (stm.relation) {
      Value in = field_of(v, "in");
      if (!in.is_thing()) return fail(EngineError::make(ErrorCode::InsertStatementIn, in.to_sql()));
      Value out = field_of(v, "out");
      if (!out.is_thing()) return fail(EngineError::make(ErrorCode::InsertStatementOut, out.to_sql()));
      it.ingest(doc::iterable::Relatable{in.as_thing(), std::move(id), out.as_thing(), std::move(v)});
    } else {
      it.ingest(doc::iterable::Mergeable{std::move(id), std::move(v)});
    }
    return {};
  };
  using K = sql::Data::Kind;
  if (stm.data.kind == K::ValuesExpression) {
    for (const auto& row : stm.data.rows) {
      Value obj{sql::Object()};
      for (const auto& [path, expr] : row) {
        Value x = QLR_TRY(eval::compute(expr, stk, sctx, o, doc));
        // Columns are paths and not just names, so a column a.b fills a nested object within the
        // row.
        sql::put(obj, path.parts, std::move(x));
      }
      QLR_TRY_VOID(add(std::move(obj)));
    }
  } else if (stm.data.kind == K::SingleExpression) {
    Value v = QLR_TRY(eval::compute(stm.data.value, stk, sctx, o, doc));
    if (v.is_array()) {
      // The elements are moved out of the computed array, which is not used again. Their shape is
      // not checked here, but one that is no object has no id and so fails without INTO.
      for (auto& e : v.as_array_mut()) QLR_TRY_VOID(add(std::move(e)));
    } else if (v.is_object()) {
      QLR_TRY_VOID(add(std::move(v)));
    } else {
      return fail(EngineError::make(ErrorCode::InsertStatement, v.to_sql()));
    }
  } else {
    // Clauses other than VALUES and a single value have no rows to insert, so they end in an
    // internal error that quotes the clause.
    return fail(dbs::unreachable_at("Unknown data clause type in INSERT statement: " + stm.data.to_string()));
  }
  doc::StatementRef ref(stm);
  Value out = QLR_TRY(it.output(stk, sctx, o, ref, doc::RecordStrategy::KeysAndValues));
  return check_deadline(sctx, std::move(out));
}

}  // namespace qlr::engine::exe
