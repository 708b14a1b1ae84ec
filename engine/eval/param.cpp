// Parameters: the current document for $this and $self, then the context's
// variables, then a DEFINE PARAM of the selected database.

#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/eval/plain_record.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::eval {

using sql::Value;

EngineResult<Value> compute_param(std::string_view name, QLR_EVAL_ARGS) {
  if (name == "this" || name == "self") {
    if (!doc) return Value();
    return compute(doc->value(), stk, ctx, opt, doc);
  }
  if (auto bound = ctx->lookup_value(name)) {
    // Computing plain data rebuilds an equal value, one copy of the options
    // a level; the walk spends the same depth the computation would.
    if (ctx->shortcuts().on(dbs::Shortcut::Evaluation) && plain_within(*bound, opt.depth)) return *bound;
    return compute(*bound, stk, ctx, opt, doc);
  }
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto def = tx->get_db_param(ns, db, name);
  if (!def) {
    if (def.error().is(ErrorCode::PaNotFound)) return Value();
    return fail(std::move(def).error());
  }
  const auto& pa = **def;
  if (QLR_TRY(opt.check_perms(sql::Action::View))) {
    switch (pa.permissions.kind) {
      case sql::Permission::Kind::None:
        return fail(EngineError::make(ErrorCode::ParamPermissions, name));
      case sql::Permission::Kind::Full:
        break;
      case sql::Permission::Kind::Specific: {
        auto ok = QLR_TRY(compute(pa.permissions.cond, stk, ctx, opt.with_permissions(false), doc));
        if (!ok.is_truthy()) return fail(EngineError::make(ErrorCode::ParamPermissions, name));
        break;
      }
    }
  }
  return compute(pa.value, stk, ctx, opt, doc);
}

}  // namespace qlr::engine::eval
