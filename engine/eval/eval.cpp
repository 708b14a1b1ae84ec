// The value dispatch, the document cursor and the seams.
#include "engine/eval/eval.h"

#include <atomic>

#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/value/constant.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/value/range.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "engine/syn/big_stack.h"

namespace qlr::engine::eval {

using sql::Value;
using sql::ValueKind;

void run_on_big_stack(const std::function<void()>& fn) { syn::run_on_big_stack(fn); }

// Neither owned nor shared stands for NONE, without an allocation: every
// document starts with a few of these before its sides are set.
CursorDoc::CursorDoc() = default;
// A null record id means a document without one (a value being filtered
// or destructured).
CursorDoc::CursorDoc(std::shared_ptr<const sql::Thing> r, Value value)
    : owned_(std::make_unique<Value>(std::move(value))) {
  // rid stays an empty optional for a null pointer, so testing the optional alone tells whether
  // the document has a record.
  if (r) rid = std::move(r);
}
CursorDoc::CursorDoc(std::shared_ptr<const sql::Thing> r, std::shared_ptr<const Value> value)
    : shared_(std::move(value)) {
  if (r) rid = std::move(r);
}
CursorDoc::~CursorDoc() = default;
// An owned value is copied deeply, because each cursor may write to its own. A shared value is
// read-only, so copying the handle is enough.
CursorDoc::CursorDoc(const CursorDoc& o)
    : rid(o.rid), ir(o.ir), owned_(o.owned_ ? std::make_unique<Value>(*o.owned_) : nullptr), shared_(o.shared_) {}
CursorDoc& CursorDoc::operator=(const CursorDoc& o) {
  if (this != &o) {
    rid = o.rid;
    ir = o.ir;
    owned_ = o.owned_ ? std::make_unique<Value>(*o.owned_) : nullptr;
    shared_ = o.shared_;
  }
  return *this;
}
CursorDoc::CursorDoc(CursorDoc&&) noexcept = default;
CursorDoc& CursorDoc::operator=(CursorDoc&&) noexcept = default;

// Keeps at most one of owned_ and shared_ set. References obtained earlier from as_mut_value()
// must not be used after this call, since the owned value they point to is moved from and freed.
std::shared_ptr<const Value> CursorDoc::value_handle() {
  if (owned_) {
    shared_ = std::make_shared<const Value>(std::move(*owned_));
    owned_.reset();
  } else if (!shared_) {
    shared_ = std::make_shared<const Value>();
  }
  return shared_;
}

// Taking a handle and then writing costs one copy of the value, and the holders of the handle go
// on seeing the old content. Taking the reference again while the value is still owned copies
// nothing.
Value& CursorDoc::as_mut_value() {
  if (!owned_) {
    owned_ = std::make_unique<Value>(shared_ ? *shared_ : Value());
    shared_.reset();
  }
  return *owned_;
}

const Value& CursorDoc::value() const {
  if (owned_) return *owned_;
  if (shared_) return *shared_;
  // A function-local static gives the NONE case something with a lasting address to refer to,
  // since the result is a reference.
  static const Value none;
  return none;
}

namespace {

// Plain function pointers in atomics: the release store in each install function pairs with the
// acquire load at the call, so a thread that sees the pointer also sees what was written before it
// was installed.
std::atomic<StatementCompute> g_statement{nullptr};
std::atomic<BuiltinCall> g_builtin{nullptr};
std::atomic<MethodCall> g_method{nullptr};

}  // namespace

void install_statement_compute(StatementCompute fn) { g_statement.store(fn, std::memory_order_release); }
void install_builtin_call(BuiltinCall fn) { g_builtin.store(fn, std::memory_order_release); }
void install_method_call(MethodCall fn) { g_method.store(fn, std::memory_order_release); }

namespace {
std::atomic<IndexOperatorCall> g_index_operator{nullptr};
std::atomic<KnnDistanceCall> g_knn_distance{nullptr};
}  // namespace

void install_index_operator(IndexOperatorCall fn) { g_index_operator.store(fn, std::memory_order_release); }
IndexOperatorCall index_operator() { return g_index_operator.load(std::memory_order_acquire); }
void install_knn_distance(KnnDistanceCall fn) { g_knn_distance.store(fn, std::memory_order_release); }
std::optional<double> knn_distance(const dbs::FrozenContext& ctx, const CursorDoc* doc, size_t ref) {
  // Loaded once into a local, so the null test and the call use the same pointer.
  auto fn = g_knn_distance.load(std::memory_order_acquire);
  if (!fn) return std::nullopt;
  return fn(ctx, doc, ref);
}

bool has_statement_compute() { return g_statement.load(std::memory_order_acquire) != nullptr; }

EngineResult<Value> call_statement(const sql::Statement& stm, QLR_EVAL_ARGS) {
  auto fn = g_statement.load(std::memory_order_acquire);
  if (!fn) return fail(EngineError::make(ErrorCode::Unimplemented, "statements inside values"));
  return fn(stm, stk, ctx, opt, doc);
}

EngineResult<Value> call_builtin(std::string_view name, std::vector<Value> args, QLR_EVAL_ARGS) {
  auto fn = g_builtin.load(std::memory_order_acquire);
  if (!fn) return fail(EngineError::make(ErrorCode::InvalidFunction, name, "no such builtin function found"));
  return fn(name, std::move(args), stk, ctx, opt, doc);
}

// With no handler installed, the error names the method and the kind of the receiver, so the
// message is built before anything is moved.
EngineResult<Value> call_method(std::string_view name, Value receiver, std::vector<Value> args, QLR_EVAL_ARGS) {
  auto fn = g_method.load(std::memory_order_acquire);
  if (!fn) {
    std::string msg = "no such method found for the ";
    msg += receiver.kind_name();
    msg += " type";
    return fail(EngineError::make(ErrorCode::InvalidFunction, name, std::move(msg)));
  }
  return fn(name, std::move(receiver), std::move(args), stk, ctx, opt, doc);
}

// Spreads one level only: [[1, 2], 3, [[4]]] becomes [1, 2, 3, [4]]. A value that is not an array
// comes back unchanged, so callers need not test first.
Value flatten(Value v) {
  if (!v.is_array()) return v;
  sql::Array flat;
  for (auto& e : v.as_array_mut()) {
    if (e.is_array())
      for (auto& x : e.as_array_mut()) flat.push_back(std::move(x));
    else
      flat.push_back(std::move(e));
  }
  return Value(std::move(flat));
}

// Elements are computed from left to right, and the first error drops what was computed so far.
EngineResult<sql::Array> compute_array(const sql::Array& a, QLR_EVAL_ARGS) {
  sql::Array out;
  out.reserve(a.size());
  for (const auto& v : a) out.push_back(QLR_TRY(compute(v, stk, ctx, opt, doc)));
  return out;
}

EngineResult<sql::Object> compute_object(const sql::Object& o, QLR_EVAL_ARGS) {
  sql::Object out;
  // Writes to the entry list directly, which skips the key search of a normal insert. This holds
  // only because the source object is already sorted and its keys are copied unchanged.
  auto& entries = out.entries_mut();
  entries.reserve(o.size());
  // The keys are already in order: appending keeps them so.
  for (const auto& [k, v] : o) entries.emplace_back(k, QLR_TRY(compute(v, stk, ctx, opt, doc)));
  return out;
}

// Runs in two stages. The commonest literals are answered first, without copying the options; the
// rest spend one level of depth and are then dispatched by kind. The literal kinds appear again in
// the second switch so that it names every kind, though they have already returned by then.
EngineResult<Value> evaluate_variant(const Value& v, QLR_EVAL_ARGS) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
      // A literal computes to itself: the depth is checked as dive checks
      // it, without copying the options.
      if (opt.depth < 1) return fail(EngineError(ErrorCode::ComputationDepthExceeded));
      return v;
    default: break;
  }
  auto deeper = QLR_TRY(opt.dive(1));
  // Nested evaluation must be given `o`, not `opt`. Passing `opt` on would leave the budget
  // unspent at this level, and deep recursion would no longer be stopped by it.
  const dbs::Options& o = deeper;
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Geometry:
    case ValueKind::Bytes:
    case ValueKind::Table:
    case ValueKind::Mock:
    case ValueKind::Regex:
    case ValueKind::Query:
    case ValueKind::Closure:
      // These kinds are handed back as they are. A closure or a query is therefore not run by
      // being computed; it is only copied.
      return v;
    case ValueKind::Array:
      return Value(QLR_TRY(compute_array(v.as_array(), stk, ctx, o, doc)));
    case ValueKind::Object:
      return Value(QLR_TRY(compute_object(v.as_object(), stk, ctx, o, doc)));
    case ValueKind::Thing:
      return Value(QLR_TRY(compute_thing(v.as_thing(), stk, ctx, o, doc)));
    case ValueKind::Param:
      return compute_param(v.as_text(), stk, ctx, o, doc);
    case ValueKind::Idiom:
      return compute_idiom(v.as_idiom(), stk, ctx, o, doc);
    case ValueKind::Cast: {
      const auto& c = v.as_cast();
      // The operand is computed first, so the cast applies to its result and not to the expression
      // itself. An error in the operand is returned before any conversion is tried.
      auto inner = QLR_TRY(compute(c.value, stk, ctx, o, doc));
      return sql::convert_to(std::move(inner), c.kind);
    }
    case ValueKind::Block:
      return compute_block(v.as_block(), stk, ctx, o, doc);
    case ValueKind::Range:
      return compute_range(v.as_range(), stk, ctx, o, doc);
    case ValueKind::Edges:
      return compute_edges(v.as_edges(), stk, ctx, o, doc);
    case ValueKind::Future:
      return compute_future(v.as_future(), stk, ctx, o, doc);
    case ValueKind::Constant:
      return sql::constant_value(v.as_constant());
    case ValueKind::Function:
      return compute_function(v.as_function(), stk, ctx, o, doc);
    case ValueKind::Subquery:
      return compute_subquery(v.as_subquery(), stk, ctx, o, doc);
    case ValueKind::Expression:
      return compute_expression(v.as_expression(), stk, ctx, o, doc);
    case ValueKind::Model:
      return fail(EngineError::make(ErrorCode::InvalidModel, "Machine learning computation is not enabled."));
    case ValueKind::Refs:
      return compute_refs(v.as_refs(), stk, ctx, o, doc);
  }
  return v;
}

EngineResult<Value> compute(const Value& value, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                            const CursorDoc* doc) {
  auto r = evaluate_variant(value, stk, ctx, opt, doc);
  // A RETURN travels up as an error, which unwinds the calls between it and the nearest enclosing
  // compute. There it turns into an ordinary result: the carried value, or NONE when the error
  // carries none. Code that calls evaluate_variant directly would see the raw error instead. Other
  // errors pass through untouched.
  if (!r && r.error().is(ErrorCode::Return)) {
    if (const Value* carried = sql::error_value(r.error(), "value")) return *carried;
    return Value();
  }
  return r;
}

}  // namespace qlr::engine::eval
