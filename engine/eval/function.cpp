// Function calls: built-ins through the dispatcher seam, custom fn::
// functions from the catalog, scripts (not enabled), and closures.

#include "engine/dbs/options.h"
#include "engine/iam/auth_limit.h"
#include "engine/eval/compute.h"
#include "engine/eval/fields.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/visit/field_reads.h"

namespace qlr::engine::eval {

using sql::Value;

namespace {

// Evaluates in list order and stops at the first failure, so arguments after a failing one never
// run. The result has one value per argument, which lets callers match arguments to parameters by
// position.
EngineResult<std::vector<Value>> compute_args(const std::vector<Value>& args, QLR_EVAL_ARGS) {
  std::vector<Value> out;
  out.reserve(args.size());
  const bool copied = ctx->shortcuts().on(dbs::Shortcut::Evaluation);
  for (const auto& a : args) {
    // A plain scalar computes to a copy of itself once the depth allows one
    // more step, as evaluate_variant and dive check it.
    if (copied && sql::is_plain_scalar(a)) {
      if (opt.depth < 1) return fail(EngineError(ErrorCode::ComputationDepthExceeded));
      out.push_back(a);
      continue;
    }
    out.push_back(QLR_TRY(compute(a, stk, ctx, opt, doc)));
  }
  return out;
}

// Tells which declared parameters a custom function's caller may leave off the end of the call.
bool optional_kind(const sql::Kind& k) { return k.tag == sql::Kind::Tag::Any || k.tag == sql::Kind::Tag::Option; }

// Takes the inclusive bounds of the argument count: 1 and 1 gives the singular form, 2 and 2 gives
// "expects 2 arguments", 0 and 1 gives "expects 0 to 1 arguments".
std::string arity_message(size_t min, size_t max) {
  if (min == 1 && max == 1) return "The function expects 1 argument.";
  if (min == max) return "The function expects " + std::to_string(min) + " arguments.";
  return "The function expects " + std::to_string(min) + " to " + std::to_string(max) + " arguments.";
}

// Without a declared return kind the value passes through unconverted. Otherwise a failed coercion
// becomes a FunctionCheck error naming the function, while errors with other codes keep their own
// form.
EngineResult<Value> check_return(Value v, const std::optional<sql::Kind>& returns, std::string_view name) {
  if (!returns) return v;
  auto r = sql::coerce_to(std::move(v), *returns);
  if (!r && r.error().is(ErrorCode::CoerceTo)) {
    // The value was moved into the coercion, so the text for the message comes from the copy the
    // error carries.
    const Value* from = sql::error_value(r.error(), "from");
    return fail(EngineError::make(ErrorCode::FunctionCheck, name, from ? from->to_sql() : std::string("NONE"),
                                  returns->to_string()));
  }
  return r;
}

// The order matters: the allow check, the definition, its permissions and the argument count all
// come before any argument is computed, so a refused call evaluates none of them.
EngineResult<Value> compute_custom(const sql::Function& f, Stk& stk, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt, const CursorDoc* doc) {
  // The allow check takes the prefixed name, the catalog lookup the bare one: "fn::greet" against
  // "greet".
  const std::string full = "fn::" + f.name;
  QLR_TRY_VOID(ctx->allows_function(full));
  const std::string_view ns = QLR_TRY(opt.ns());
  const std::string_view db = QLR_TRY(opt.db());
  std::shared_ptr<const sql::DefineFunctionStatement> def;
  {
    // The transaction handle lives only for this lookup; the shared pointer keeps the definition
    // alive while the condition, arguments and body run.
    auto tx = QLR_TRY(ctx->transaction_handle());
    def = QLR_TRY(tx->get_db_function(ns, db, f.name));
  }
  // The body runs with the caller's authority cut down to the definition's.
  dbs::Options fopt = opt;
  fopt.auth = std::make_shared<const iam::Auth>(iam::limit_auth(def->auth_limit, *opt.auth));
  if (QLR_TRY(fopt.check_perms(sql::Action::View))) {
    switch (def->permissions.kind) {
      case sql::Permission::Kind::None:
        return fail(EngineError::make(ErrorCode::FunctionPermissions, f.name));
      case sql::Permission::Kind::Full:
        break;
      case sql::Permission::Kind::Specific: {
        // The condition is computed with permission checks off and before any parameter is bound,
        // so it sees the caller's context and document but not the call's arguments.
        Value ok = QLR_TRY(compute(def->permissions.cond, stk, ctx, fopt.with_permissions(false), doc));
        if (!ok.is_truthy()) return fail(EngineError::make(ErrorCode::FunctionPermissions, f.name));
        break;
      }
    }
  }
  const size_t max = def->args.size();
  size_t min = 0;
  // Walks back from the last parameter: trailing optional ones are skipped, and from the first
  // required one on every parameter counts, optional or not. For int, option, string, option the
  // steps give 0, 1, 2, 3, so 3 or 4 arguments are accepted.
  for (auto it = def->args.rbegin(); it != def->args.rend(); ++it)
    if (min != 0 || !optional_kind(it->second)) ++min;
  if (f.args.size() < min || f.args.size() > max)
    return fail(EngineError::make(ErrorCode::InvalidArguments, "fn::" + sql::escape_ident(def->name),
                                  arity_message(min, max)));
  // Arguments too are computed under the limited authority in `fopt`, not under the caller's own.
  std::vector<Value> args = QLR_TRY(compute_args(f.args, stk, ctx, fopt, doc));
  dbs::Context child = dbs::Context::new_isolated_child(ctx);
  // Stops at the arguments given, so an omitted trailing parameter gets no binding in the child
  // context.
  for (size_t i = 0; i < args.size() && i < def->args.size(); ++i) {
    Value v = QLR_TRY(sql::coerce_to(std::move(args[i]), def->args[i].second));
    child.add_value(def->args[i].first, std::make_shared<const Value>(std::move(v)));
  }
  dbs::FrozenContext fctx = dbs::Context::freeze(std::move(child));
  // Not wrapped in QLR_TRY, because a RETURN in the body arrives as an error with code Return and
  // has to be turned back into a result.
  auto body = compute_block(def->block, stk, fctx, fopt, doc);
  Value result;
  if (body) {
    result = std::move(*body);
  } else if (body.error().is(ErrorCode::Return)) {
    const Value* carried = sql::error_value(body.error(), "value");
    // A Return error that carries no value yields NONE.
    result = carried ? *carried : Value();
  } else {
    return fail(std::move(body).error());
  }
  return check_return(std::move(result), def->returns, sql::escape_ident(def->name));
}

// Resolves the callee to a closure first; arguments are computed only once that has succeeded.
EngineResult<Value> compute_anonymous(const sql::Function& f, Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const CursorDoc* doc) {
  Value target;
  switch (f.callee.kind()) {
    case sql::ValueKind::Closure:
      target = f.callee;
      break;
    case sql::ValueKind::Param:
      // An unbound parameter leaves `target` as NONE, which the closure check below rejects as
      // InvalidFunction.
      if (auto bound = ctx->lookup_value(f.callee.as_text())) target = *bound;
      break;
    case sql::ValueKind::Idiom:
    case sql::ValueKind::Block:
    case sql::ValueKind::Function:
    case sql::ValueKind::Subquery:
      target = QLR_TRY(compute(f.callee, stk, ctx, opt, doc));
      break;
    default:
      break;
  }
  if (!target.is(sql::ValueKind::Closure))
    return fail(EngineError::make(ErrorCode::InvalidFunction, sql::kClosureName,
                                  "'" + std::string(target.kind_name()) + "' is not a function"));
  // With `computed` set, the arguments are already values and are passed on without a second
  // evaluation.
  std::vector<Value> args = f.computed ? f.args : QLR_TRY(compute_args(f.args, stk, ctx, opt, doc));
  return call_closure(target.as_closure(), std::move(args), stk, ctx, opt, doc);
}

}  // namespace

// Binding follows the declared parameters, so surplus arguments are ignored. The body runs with
// the options passed in; no definition's authority limit applies here.
EngineResult<Value> call_closure(const sql::Closure& c, std::vector<Value> args, QLR_EVAL_ARGS) {
  dbs::Context child = dbs::Context::new_isolated_child(ctx);
  for (size_t i = 0; i < c.args.size(); ++i) {
    const auto& [name, kind] = c.args[i];
    if (i >= args.size()) {
      // Only an Option parameter may be missing. One of kind Any needs a value here, unlike in a
      // custom function.
      if (kind.tag == sql::Kind::Tag::Option) continue;
      return fail(EngineError::make(ErrorCode::InvalidArguments, sql::kClosureName, "Expected a value for $" + name));
    }
    auto v = sql::coerce_to(args[i], kind);
    // Whatever the coercion error was, it is replaced by InvalidArguments naming the parameter and
    // its expected kind.
    if (!v)
      return fail(EngineError::make(ErrorCode::InvalidArguments, sql::kClosureName,
                                    "Expected a value of type '" + kind.to_string() + "' for argument $" + name));
    child.add_value(name, std::make_shared<const Value>(std::move(*v)));
  }
  dbs::FrozenContext fctx = dbs::Context::freeze(std::move(child));
  Value result = QLR_TRY(compute(c.body, stk, fctx, opt, doc));
  return check_return(std::move(result), c.returns, sql::kClosureName);
}

EngineResult<Value> compute_function(const sql::Function& f, QLR_EVAL_ARGS) {
  // Options that already compute futures are what with_futures would copy.
  std::optional<dbs::Options> made;
  // Only Disabled is switched on; Never stays as it is, so futures remain uncomputed throughout
  // the call.
  if (opt.futures == dbs::Futures::Disabled) made.emplace(opt.with_futures(true));
  // May refer to `made`, which therefore has to outlive the calls below.
  const dbs::Options& call_opt = made ? *made : opt;
  switch (f.kind) {
    case sql::Function::Kind::Normal: {
      // Checked before the arguments, so a built-in that is not allowed has none of them
      // evaluated.
      QLR_TRY_VOID(ctx->allows_function(f.name));
      std::vector<Value> args = QLR_TRY(compute_args(f.args, stk, ctx, call_opt, doc));
      return call_builtin(f.name, std::move(args), stk, ctx, call_opt, doc);
    }
    case sql::Function::Kind::Custom:
      return compute_custom(f, stk, ctx, call_opt, doc);
    case sql::Function::Kind::Script:
      return fail(EngineError::make(ErrorCode::InvalidScript, "Embedded functions are not enabled."));
    case sql::Function::Kind::Anonymous:
      return compute_anonymous(f, stk, ctx, call_opt, doc);
  }
  return Value();
}

}  // namespace qlr::engine::eval
