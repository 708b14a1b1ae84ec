// Blocks, subqueries, futures, edge sets and reference lists.
#include "engine/cnf/capabilities.h"
#include "engine/dbs/options.h"
#include "engine/dbs/unreachable.h"
#include "engine/eval/compute.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/text/render_value.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::eval {

using sql::Value;
using EK = sql::Entry::Kind;

namespace {

// Refuses a protected name before evaluating the expression, so a rejected assignment has no side
// effects. It returns the value without binding it; compute_block adds the binding.
EngineResult<Value> compute_set(const sql::SetStatement& s, QLR_EVAL_ARGS) {
  if (dbs::is_protected_name(s.name)) return fail(EngineError::make(ErrorCode::InvalidParam, s.name));
  Value v = QLR_TRY(compute(s.what, stk, ctx, opt, doc));
  if (s.kind) {
    auto c = sql::coerce_to(std::move(v), *s.kind);
    if (!c) {
      // v was moved into coerce_to, so the original value for the message has to come out of the
      // conversion error, with NONE as the fallback.
      const Value* from = sql::error_value(c.error(), "from");
      return fail(EngineError::make(ErrorCode::SetCheck, from ? from->to_sql() : std::string("NONE"), s.name,
                                    s.kind->to_string()));
    }
    v = std::move(*c);
  }
  return v;
}

}  // namespace

// Runs the entries in order inside a child context, so variables set here do not reach the
// caller's context. The result is the value of the last entry if that is a plain expression, and
// an empty Value() otherwise. Break, Continue and Return leave as errors, which ends the block at
// once.
EngineResult<Value> compute_block(const sql::Block& b, QLR_EVAL_ARGS) {
  dbs::FrozenContext bctx = dbs::Context::freeze(dbs::Context::new_child(ctx));
  const size_t n = b.entries.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& e = b.entries[i];
    switch (e.kind) {
      case EK::Value: {
        // Uses evaluate_variant rather than compute so that a RETURN nested in the expression
        // keeps travelling instead of becoming this entry's value.
        auto r = evaluate_variant(e.value, stk, bctx, opt, doc);
        // Only the last entry's value survives: a block of 1; 2 gives 2. Earlier entries matter
        // for their errors and side effects.
        if (i + 1 == n) return r;
        if (!r) return r;
        break;
      }
      case EK::Set: {
        const auto* s = e.statement->get<sql::SetStatement>();
        // Evaluated before the new binding exists, so the expression cannot see the variable it is
        // about to set.
        Value v = QLR_TRY(compute_set(*s, stk, bctx, opt, doc));
        // Later entries see the variable: the block context grows by one
        // binding (a child holding it when the handle is shared elsewhere).
        auto own = dbs::Context::unfreeze(std::move(bctx));
        dbs::Context next = own ? std::move(*own) : dbs::Context::new_child(ctx);
        next.add_value(s->name, std::make_shared<const Value>(std::move(v)));
        bctx = dbs::Context::freeze(std::move(next));
        break;
      }
      case EK::Break:
        return fail(EngineError(ErrorCode::Break));
      case EK::Continue:
        return fail(EngineError(ErrorCode::Continue));
      case EK::Output: {
        const auto* o = e.statement->get<sql::OutputStatement>();
        if (o && !o->fetch) {
          Value v = QLR_TRY(compute(o->what, stk, bctx, opt, doc));
          // The value travels inside a Return error, past any enclosing blocks, until something
          // such as compute_subquery unpacks it.
          return fail(sql::return_error(std::move(v)));
        }
        QLR_TRY(call_statement(*e.statement, stk, bctx, opt, doc));
        return Value();
      }
      case EK::Throw: {
        const auto* t = e.statement->get<sql::ThrowStatement>();
        Value v = QLR_TRY(compute(t->error, stk, bctx, opt, doc));
        return fail(EngineError::make(ErrorCode::Thrown, sql::to_plain_text(v)));
      }
      default:
        // The statement's result is dropped, even for the last entry; only its error is passed on.
        QLR_TRY(call_statement(*e.statement, stk, bctx, opt, doc));
        break;
    }
  }
  return Value();
}

EngineResult<Value> compute_subquery(const sql::Subquery& s, QLR_EVAL_ARGS) {
  dbs::Context child = dbs::Context::new_child(ctx);
  // Exposes the current document to the inner query as the variable parent. Without a document
  // nothing is bound under that name here.
  if (doc) child.add_value("parent", std::make_shared<const Value>(doc->value()));
  dbs::FrozenContext sctx = dbs::Context::freeze(std::move(child));
  EngineResult<Value> r = s.kind == sql::Subquery::Kind::Value ? compute(s.value, stk, sctx, opt, doc)
                                                               : call_statement(*s.statement, stk, sctx, opt, doc);
  // A RETURN stops at the subquery, and its carried value becomes the result. Other errors, Break
  // and Continue among them, pass through.
  if (!r && r.error().is(ErrorCode::Return)) {
    const Value* carried = sql::error_value(r.error(), "value");
    return carried ? *carried : Value();
  }
  return r;
}

// Unless the options enable futures, the future itself is returned as a value, with its block not
// run.
EngineResult<Value> compute_future(const sql::Future& f, QLR_EVAL_ARGS) {
  if (opt.futures == dbs::Futures::Enabled) return compute_block(f.block, stk, ctx, opt, doc);
  return Value(f);
}

// Evaluates only the subjects; direction and origin are copied as they stand. The first subject
// that fails ends the evaluation.
EngineResult<Value> compute_edges(const sql::Edges& e, QLR_EVAL_ARGS) {
  sql::Edges out;
  out.dir = e.dir;
  out.from = e.from;
  out.what.reserve(e.what.size());
  for (const auto& s : e.what) out.what.push_back(QLR_TRY(compute_subject(s, stk, ctx, opt, doc)));
  return Value(std::move(out));
}

// Finds references by scanning keys alone: the arguments choose how narrow the key range is, and
// each decoded key supplies the table and id of a referencing record.
EngineResult<sql::Array> thing_refs(const sql::Thing& t, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                    const std::optional<std::string>& ft, const std::optional<sql::Idiom>& ff) {
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  key::KeyRange rng;
  if (ft && ff) {
    // The field enters the key as its SQL text, so it must render exactly as it did when the
    // reference key was written.
    rng = QLR_TRY(key::ref_range_id_name_name(ns, db, t.tb, t.id, *ft, Value(*ff).to_sql()));
  } else if (ft) {
    rng = QLR_TRY(key::ref_range_id_name(ns, db, t.tb, t.id, *ft));
  } else if (ff) {
    return fail(dbs::unreachable_at("A foreign field was passed without a foreign table"));
  } else {
    rng = QLR_TRY(key::ref_range_id(ns, db, t.tb, t.id));
  }
  auto tx = QLR_TRY(ctx->transaction_handle());
  sql::Array out;
  std::optional<kvs::KeyRange> next = kvs::KeyRange{std::move(rng.start), std::move(rng.end)};
  while (next) {
    // Asks for 1000 keys at a time. Moving out of *next leaves the optional engaged, so the
    // assignment after the inner loop is what lets the scan advance and finally stop.
    auto batch = QLR_TRY(tx->batch_keys(std::move(*next), 1000));
    for (const auto& k : batch.result) {
      auto ref = QLR_TRY(key::Ref::decode(k));
      out.push_back(Value(sql::Thing{std::string(ref.ft), ref.fk}));
    }
    next = std::move(batch.next);
  }
  return out;
}

EngineResult<Value> compute_refs(const sql::Refs& r, Stk&, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                 const CursorDoc* doc) {
  // Checked before the document, so with the capability off the result is an empty array even
  // where a missing document would otherwise be an error.
  if (!ctx->capabilities().allows_experimental(cnf::ExperimentalTarget::RecordReferences))
    return Value(sql::Array{});
  if (!doc) return fail(EngineError(ErrorCode::InvalidRefsContext));
  std::optional<sql::Thing> rid;
  // The cursor's own record id comes first; failing that, an id field of the document counts,
  // provided it holds a record id.
  if (doc->rid && *doc->rid) {
    rid = **doc->rid;
  } else if (doc->value().is_object()) {
    if (const Value* id = doc->value().as_object().get("id"); id && id->is_thing()) rid = id->as_thing();
  }
  if (!rid) return fail(EngineError(ErrorCode::InvalidRefsContext));
  sql::Array out;
  // Results are joined in entry order without removing duplicates, so a record matched by two
  // entries appears twice.
  for (const auto& [ft, ff] : r.entries) {
    auto found = QLR_TRY(thing_refs(*rid, ctx, opt, ft, ff));
    for (auto& t : found) out.push_back(std::move(t));
  }
  return Value(std::move(out));
}

}  // namespace qlr::engine::eval
