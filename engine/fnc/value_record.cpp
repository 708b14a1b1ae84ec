// value::diff and value::patch over the value core's differ and patcher,
// and the record reads of record::exists and record::refs.
#include "engine/fnc/value_record.h"

#include "engine/cnf/capabilities.h"
#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/eval/eval.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/kind.h"
#include "engine/syn/entry.h"
#include "engine/fnc/body_util.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/patch.h"
#include "engine/sql/value/patch_operation.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::fnc {

using sql::Value;

// Both arguments are computed before they are compared. The operations lead from the first value
// to the second, and the empty idiom makes their paths start at the root of the value.
EngineResult<Value> value_diff(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                               const dbs::FrozenContext& ctx, const dbs::Options& opt, const eval::CursorDoc* doc) {
  auto [a, b] = QLR_TRY((from_args<arg::Any, arg::Any>(name, std::move(args))));
  const Value from = QLR_TRY(eval::compute(a, stk, ctx, opt, doc));
  const Value to = QLR_TRY(eval::compute(b, stk, ctx, opt, doc));
  return sql::Operation::list_to_value(from.diff(to, sql::Idiom{}));
}

EngineResult<Value> value_patch(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                                const dbs::FrozenContext& ctx, const dbs::Options& opt, const eval::CursorDoc* doc) {
  auto [target, ops] = QLR_TRY((from_args<arg::Any, arg::Any>(name, std::move(args))));
  // The target is computed into a local value that is then patched in place, so when an operation
  // fails the error is returned and the local value is dropped.
  Value v = QLR_TRY(eval::compute(target, stk, ctx, opt, doc));
  QLR_TRY_VOID(sql::patch(v, ops));
  return v;
}

EngineResult<Value> record_exists(std::string_view name, std::vector<Value> args, eval::Stk&,
                                  const dbs::FrozenContext& ctx, const dbs::Options& opt, const eval::CursorDoc*) {
  const Value rec = std::get<0>(QLR_TRY((from_args<arg::Rec>(name, std::move(args)))));
  const sql::Thing& t = rec.as_thing();
  // Answered before the namespace and database are asked for, so an id without a table gives false
  // even where opt.ns() would fail.
  if (t.tb.empty()) return Value(false);
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto stored = QLR_TRY(tx->get_record(ns, db, t.tb, t.id));
  // Getting a value back is not enough: the record exists only if that value is an object whose id
  // is present and not None.
  if (!stored || !stored->is_object()) return Value(false);
  const Value* id = stored->as_object().get("id");
  return Value(id != nullptr && !id->is_none());
}

EngineResult<Value> record_refs(std::string_view name, std::vector<Value> args, eval::Stk& stk,
                                const dbs::FrozenContext& ctx, const dbs::Options& opt, const eval::CursorDoc* doc) {
  // Checked before the arguments are read, so with the feature off a malformed call gets this
  // error too. A null context counts as off.
  if (!ctx || !ctx->capabilities().allows_experimental(cnf::ExperimentalTarget::RecordReferences))
    return fail(EngineError::make(ErrorCode::InvalidFunction, std::string("record::refs"),
                                  "Experimental feature is disabled"));
  auto [rec, table, field] = QLR_TRY((from_args_opt<1, arg::Rec, arg::Str, arg::Str>(name, std::move(args))));
  std::optional<sql::Idiom> path;
  // Parsed ahead of the reads, so a malformed field fails even when the record does not exist.
  if (field) path = QLR_TRY(syn::idiom(*field));
  // rec is copied into the new argument list because it is needed again below. For a record that
  // does not exist the references are not searched and the result is an empty array.
  auto exists = QLR_TRY(record_exists(name, {rec}, stk, ctx, opt, doc));
  if (exists.is_bool() && !exists.as_bool()) return Value(sql::Array{});
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  // A field definition belongs to a table, so it can be looked up only when both are given.
  if (table && path) {
    // A field holding a set or an array references through every element.
    auto tx = QLR_TRY(ctx->transaction_handle());
    auto fd = tx->get_tb_field(ns, db, *table, Value(*path).to_sql());
    // A field without a definition is no failure and leaves the path as given; other errors end
    // the call.
    if (!fd && !fd.error().is(ErrorCode::FdNotFound)) return fail(std::move(fd.error()));
    if (fd && (*fd)->kind) {
      // Options are peeled off first, since they can be nested: option<array<record>> is judged as
      // an array, and the path friends then gets an All part after it. A field of another kind
      // keeps its path.
      const sql::Kind* k = &*(*fd)->kind;
      while (k->tag == sql::Kind::Tag::Option && !k->inner.empty()) k = &k->inner.front();
      if (k->tag == sql::Kind::Tag::Set || k->tag == sql::Kind::Tag::Array ||
          (k->tag == sql::Kind::Tag::Literal && k->literal && k->literal->tag == sql::Literal::Tag::Array)) {
        path->parts.push_back(sql::Part::simple(sql::Part::Kind::All));
      }
    }
  }
  if (!rec.is_thing()) return Value(sql::Array{});
  return Value(QLR_TRY(eval::thing_refs(rec.as_thing(), ctx, opt, table, path)));
}

namespace {

const Route kValueRoutes[] = {
    QLR_FNC_ROUTE("value::diff", { return value_diff(c.name, std::move(c.args), c.stk, c.ctx, c.opt, c.doc); }),
    QLR_FNC_ROUTE("value::patch", { return value_patch(c.name, std::move(c.args), c.stk, c.ctx, c.opt, c.doc); }),
};

const Route kRecordRoutes[] = {
    QLR_FNC_ROUTE("record::exists", { return record_exists(c.name, std::move(c.args), c.stk, c.ctx, c.opt, c.doc); }),
    QLR_FNC_ROUTE("record::refs", { return record_refs(c.name, std::move(c.args), c.stk, c.ctx, c.opt, c.doc); }),
};

}  // namespace

std::span<const Route> value_routes() { return kValueRoutes; }
std::span<const Route> record_routes() { return kRecordRoutes; }

}  // namespace qlr::engine::fnc
