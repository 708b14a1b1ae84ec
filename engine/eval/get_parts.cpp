// The path steps that do more than select: methods, destructuring and
// idiom recursion.
#include <algorithm>

#include "engine/cnf/settings.h"
#include "engine/dbs/unreachable.h"
#include "engine/eval/compute.h"
#include "engine/eval/path.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::eval {

using sql::Part;
using sql::Value;
using PK = sql::Part::Kind;

struct Recursion {
  Bounds b;
  uint32_t iterated = 0;
  Path path;
  const sql::RepeatSite* plan = nullptr;
  const sql::RecurseInstruction* instruction = nullptr;
};

EngineResult<Value> recurse_idiom(const Value& current, Stk& stk, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt, const CursorDoc* doc, const Recursion& rec);

EngineResult<Value> get_method(const Value& v, QLR_EVAL_ARGS, Path p) {
  const Part& part = p.front();
  std::vector<Value> args;
  args.reserve(part.values.size());
  for (const auto& a : part.values) args.push_back(QLR_TRY(compute(a, stk, ctx, opt, doc)));
  auto r = call_method(part.name, v, args, stk, ctx, opt, doc);
  if (!r && r.error().is(ErrorCode::InvalidFunction) && v.is_object()) {
    if (const Value* f = v.as_object().get(part.name)) {
      sql::Function call;
      call.kind = sql::Function::Kind::Anonymous;
      call.callee = *f;
      call.args = args;
      call.computed = true;
      auto fallback = compute_function(call, stk, ctx, opt, doc);
      if (fallback || !fallback.error().is(ErrorCode::InvalidFunction)) r = std::move(fallback);
    }
  }
  if (!r) return r;
  return get(*r, stk, ctx, opt, doc, p.subspan(1));
}

EngineResult<Value> get_destructure(const Value& v, QLR_EVAL_ARGS, Path p) {
  CursorDoc odoc(nullptr, v);
  sql::Object out;
  for (const auto& entry : p.front().destructure) {
    sql::Idiom i;
    i.parts = entry.read_path();
    out.insert(entry.field, QLR_TRY(compute_idiom(i, stk, ctx, opt, &odoc)));
  }
  return get(Value(std::move(out)), stk, ctx, opt, doc, p.subspan(1));
}

EngineResult<Bounds> recurse_bounds(const sql::Recurse& r) {
  const uint64_t limit = cnf::idiom_recursion_limit();
  auto too_high = [&](uint64_t n) {
    return EngineError::make(ErrorCode::InvalidBound, std::to_string(n), std::to_string(limit) + " at most");
  };
  auto zero = [] { return EngineError::make(ErrorCode::InvalidBound, "0", "at least 1"); };
  Bounds b;
  if (r.kind == sql::Recurse::Kind::Fixed) {
    if (r.depth == 0) return fail(zero());
    if (r.depth > limit) return fail(too_high(r.depth));
    b.min = r.depth;
    b.max = r.depth;
    return b;
  }
  if (r.min && *r.min == 0) return fail(zero());
  b.min = r.min.value_or(1);
  if (r.max && *r.max > limit) return fail(too_high(*r.max));
  b.max = r.max;
  return b;
}

EngineResult<Value> get_recurse(const Value& v, QLR_EVAL_ARGS, Path p) {
  const Part& part = p.front();
  std::vector<Part> rpath;
  std::vector<Part> after;
  if (!part.recurse_path.empty()) {
    rpath = part.recurse_path.front().parts;
    after.assign(p.begin() + 1, p.end());
  } else {
    rpath.assign(p.begin() + 1, p.end());
  }
  const sql::RecurseInstruction* instruction = part.instruction.empty() ? nullptr : &part.instruction.front();
  auto at = std::find_if(rpath.begin(), rpath.end(), [](const Part& x) { return x.kind == PK::RepeatRecurse; });
  if (at != rpath.end()) {
    std::vector<Part> rest(at + 1, rpath.end());
    rest.insert(rest.end(), after.begin(), after.end());
    after = std::move(rest);
    rpath.erase(at, rpath.end());
  }
  std::optional<sql::FoundSite> site;
  if (at == rpath.end()) {
    site = sql::find_repeat_site(rpath);
    if (site) {
      if (instruction) return fail(EngineError(ErrorCode::RecursionInstructionPlanConflict));
      std::vector<Part> rest = site->after;
      rest.insert(rest.end(), after.begin(), after.end());
      after = std::move(rest);
      rpath = site->before;
    }
  }
  Recursion rec;
  rec.b = QLR_TRY(recurse_bounds(part.recurse));
  rec.path = rpath;
  rec.plan = site ? &site->site : nullptr;
  rec.instruction = instruction;
  Value r = QLR_TRY(recurse_idiom(v, stk, ctx, opt, doc, rec));
  if (after.empty()) return r;
  return get(r, stk, ctx, opt, doc, after);
}

namespace {

bool is_final(const Value& v) {
  if (v.is_nullish()) return true;
  if (!v.is_array()) return false;
  return std::all_of(v.as_array().begin(), v.as_array().end(), [](const Value& e) { return e.is_nullish(); });
}

Value final_form(const Value& v) {
  if (v.is_array()) return Value(sql::Array{});
  if (v.is_null()) return Value::null();
  return Value();
}

void add_unique(sql::Array& finished, const Value& v) {
  auto add = [&](const Value& x) {
    for (const auto& f : finished)
      if (f.eq(x)) return;
    finished.push_back(x);
  };
  if (v.is_array())
    for (const auto& e : v.as_array()) add(e);
  else
    add(v);
}

struct Walk {
  const Bounds& b;
  const sql::RecurseInstruction& ins;
  sql::Array& finished;
  const Value* target;
};

EngineResult<Value> walk(const Walk& w, uint32_t iterated, const Value& current, Stk& stk,
                         const dbs::FrozenContext& ctx, const dbs::Options& opt, const CursorDoc* doc, Path path) {
  sql::Array open;
  sql::Array paths = current.is_array() ? current.as_array() : sql::Array{current};
  for (const auto& pv : paths) {
    sql::Array values = pv.is_array() ? pv.as_array() : sql::Array{pv};
    if (values.empty()) continue;
    const Value& last = values.back();
    // A graph path yields one list per edge ([[b]] from a over ->e->t):
    // the steps are the records themselves, as Collect and the plain
    // recursion see them, or no step would ever equal the Shortest target.
    Value res = clean_iteration(QLR_TRY(get(last, stk, ctx, opt, doc, path)));
    if (is_final(res) || res.eq(last)) {
      if (!w.target && (iterated > 1 || w.ins.inclusive) && iterated >= w.b.min) w.finished.push_back(Value(values));
      continue;
    }
    sql::Array steps = res.is_array() ? res.as_array() : sql::Array{res};
    const bool reached_max = w.b.max && iterated >= *w.b.max;
    for (auto& step : steps) {
      sql::Array np;
      if (iterated != 1 || w.ins.inclusive) np = values;
      np.push_back(step);
      if (w.target && w.target->eq(step)) {
        for (auto& x : np) w.finished.push_back(std::move(x));
        return Value();
      }
      if (reached_max) {
        if (!w.target) w.finished.push_back(Value(std::move(np)));
      } else {
        open.push_back(Value(std::move(np)));
      }
    }
  }
  return Value(std::move(open));
}

}  // namespace

std::optional<RecursionSplit> split_at_recursion(Path parts) {
  for (size_t i = 0; i < parts.size(); ++i)
    if (auto site = sql::repeat_site(parts[i]))
      return RecursionSplit{parts.subspan(0, i), std::make_shared<const sql::RepeatSite>(std::move(*site)),
                            parts.subspan(i + 1)};
  return std::nullopt;
}

Value clean_iteration(Value v) {
  if (!v.is_array()) return v;
  sql::Array kept;
  for (auto& e : v.as_array_mut())
    if (!is_final(e)) kept.push_back(std::move(e));
  return flatten(Value(std::move(kept)));
}

EngineResult<Value> plan_compute(const sql::RepeatSite& site, const Value& current, Stk& stk,
                                 const dbs::FrozenContext& ctx, const dbs::Options& opt, const CursorDoc* doc,
                                 const Recursion& rec);

EngineResult<Value> plan_compute_one(const sql::RepeatSite& site, const Value& current, Stk& stk,
                                     const dbs::FrozenContext& ctx, const dbs::Options& opt, const CursorDoc* doc,
                                     const Recursion& rec) {
  if (site.kind == sql::RepeatSite::Kind::Direct) return recurse_idiom(current, stk, ctx, opt, doc, rec);
  Value v = QLR_TRY(get(current, stk, ctx, opt, doc, site.before));
  v = QLR_TRY(plan_compute(site.inner.front(), v, stk, ctx, opt, doc, rec));
  v = QLR_TRY(get(v, stk, ctx, opt, doc, site.after));
  v = clean_iteration(std::move(v));
  if (rec.iterated < rec.b.min && is_final(v)) return Value();
  Part rest = Part::destructuring(site.parts);
  Value w = QLR_TRY(get(current, stk, ctx, opt, doc, Path(&rest, 1)));
  if (w.is_object()) {
    w.as_object_mut().insert(site.field, std::move(v));
    return w;
  }
  if (w.is_none()) return Value();
  return fail(dbs::unreachable_at("Expected an object or none, found " + std::string(w.kind_name()) + "."));
}

EngineResult<Value> plan_compute(const sql::RepeatSite& site, const Value& current, Stk& stk,
                                 const dbs::FrozenContext& ctx, const dbs::Options& opt, const CursorDoc* doc,
                                 const Recursion& rec) {
  if (!current.is_array()) return plan_compute_one(site, current, stk, ctx, opt, doc, rec);
  sql::Array out;
  for (const auto& e : current.as_array()) out.push_back(QLR_TRY(plan_compute_one(site, e, stk, ctx, opt, doc, rec)));
  return Value(std::move(out));
}

EngineResult<Value> recurse_idiom(const Value& start, Stk& stk, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt, const CursorDoc* doc, const Recursion& rec) {
  const uint64_t limit = cnf::idiom_recursion_limit();
  const Bounds& b = rec.b;
  const sql::RecurseInstruction* ins = rec.instruction;
  const bool marked = rec.plan != nullptr;
  const Path path = rec.path;
  if (marked && is_final(start)) return final_form(start);
  Value current = start;
  uint32_t i = rec.iterated;
  sql::Array finished;
  if (marked) {
    if (b.max && i >= *b.max) return current;
    if (!b.max && i >= limit) return fail(EngineError::make(ErrorCode::IdiomRecursionLimitExceeded, limit));
  }
  using IK = sql::RecurseInstruction::Kind;
  while (true) {
    ++i;
    Value v;
    if (ins) {
      if (ins->kind == IK::Collect) {
        if (i == 1 && ins->inclusive) add_unique(finished, current);
        v = clean_iteration(QLR_TRY(get(current, stk, ctx, opt, doc, path)));
        add_unique(finished, v);
      } else {
        std::optional<Value> target;
        if (ins->kind == IK::Shortest) {
          Value t = QLR_TRY(compute(ins->expects.empty() ? Value() : ins->expects.front(), stk, ctx, opt, doc));
          if (!t.is_thing()) return fail(sql::coerce_to_error(std::move(t), "record"));
          target = std::move(t);
        }
        Walk w{b, *ins, finished, target ? &*target : nullptr};
        v = QLR_TRY(walk(w, i, current, stk, ctx, opt, doc, path));
      }
    } else {
      v = QLR_TRY(get(current, stk, ctx, opt, doc, path));
    }
    if (marked) {
      Recursion next = rec;
      next.iterated = i;
      v = QLR_TRY(plan_compute(*rec.plan, v, stk, ctx, opt, doc, next));
    }
    if (!ins) v = clean_iteration(std::move(v));
    if (is_final(v) || v.eq(current)) {
      if (ins) return i < b.min ? Value(sql::Array{}) : Value(std::move(finished));
      return i > b.min ? current : final_form(v);
    }
    current = std::move(v);
    if (b.max && i >= *b.max) return ins ? Value(std::move(finished)) : current;
    if (!b.max && i >= limit) return fail(EngineError::make(ErrorCode::IdiomRecursionLimitExceeded, limit));
    if (marked) return current;
  }
}

}  // namespace qlr::engine::eval
