// The path steps that do more than select: methods, destructuring and
// idiom recursion.
#include <algorithm>
#include <unordered_map>

#include "engine/cnf/settings.h"
#include "engine/dbs/context.h"
#include "engine/dbs/unreachable.h"
#include "engine/eval/compute.h"
#include "engine/eval/path.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "platform/test_hook.h"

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

platform::TestHook recursion_step_seen;

// The statement's deadline, looked at between the levels of a recursion
// and every so often inside a level's work: the levels of a walk over
// cycles may grow without bound, and their values are read from the reads
// kept, past every check a record read would make.
class Deadline {
 public:
  explicit Deadline(const dbs::Context& ctx) : ctx_(ctx) {}
  // As a loop's check: a cancellation met first on the way up lets it run.
  [[nodiscard]] EngineResult<void> check() const {
    if (auto r = ctx_.stop_reason(true); r && *r == dbs::StopReason::TimedOut)
      return fail(EngineError(ErrorCode::QueryTimedout));
    return {};
  }
  // One unit of a level's work; the clock is read every kStride of them.
  [[nodiscard]] EngineResult<void> tick() {
    if (++work_ % kStride != 0) return {};
    return check();
  }

 private:
  static constexpr uint64_t kStride = 256;
  const dbs::Context& ctx_;
  uint64_t work_ = 0;
};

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

// Values by equality, found through their hash, kept in the order added.
class ValueSet {
 public:
  [[nodiscard]] std::optional<size_t> find(const Value& v) const {
    auto [from, to] = at_.equal_range(v.hash());
    for (auto it = from; it != to; ++it)
      if (values_[it->second].eq(v)) return it->second;
    return std::nullopt;
  }
  // Adds a copy of `v` unless an equal value is there; whether it did.
  bool insert(const Value& v) {
    if (find(v)) return false;
    at_.emplace(v.hash(), values_.size());
    values_.push_back(v);
    return true;
  }
  // Each element of an array, or any other value itself.
  void insert_each(const Value& v) {
    if (!v.is_array()) {
      insert(v);
      return;
    }
    for (const auto& e : v.as_array()) insert(e);
  }
  [[nodiscard]] bool same_members(const ValueSet& o) const {
    if (o.values_.size() != values_.size()) return false;
    return std::all_of(values_.begin(), values_.end(), [&](const Value& v) { return o.find(v).has_value(); });
  }
  [[nodiscard]] size_t size() const { return values_.size(); }
  [[nodiscard]] const Value& at(size_t i) const { return values_[i]; }
  [[nodiscard]] const sql::Array& values() const { return values_; }

 private:
  sql::Array values_;
  std::unordered_multimap<uint64_t, size_t> at_;
};

// An array's elements, each once, in first-seen order; any other value
// unchanged.
Value distinct(Value v) {
  if (!v.is_array()) return v;
  ValueSet seen;
  seen.insert_each(v);
  if (seen.size() == v.as_array().size()) return v;
  return Value(seen.values());
}

// The path read from each value a recursion steps from, kept for the call:
// a record the recursion reaches again is not read again.
class Reads {
 public:
  explicit Reads(Deadline& deadline) : deadline_(deadline) {}
  template <typename ReadFn>
  EngineResult<Value> of(const Value& from, ReadFn&& read) {
    QLR_TRY_VOID(deadline_.tick());
    if (auto at = keys_.find(from)) return results_[*at];
    recursion_step_seen.run();
    Value got = QLR_TRY(read());
    keys_.insert(from);
    results_.push_back(got);
    return got;
  }

 private:
  Deadline& deadline_;
  ValueSet keys_;
  std::vector<Value> results_;
};

// The path read from a whole level of the recursion.
EngineResult<Value> read_level(const Value& current, Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt, const CursorDoc* doc, Path path) {
  if (current.is_array()) {
    for (size_t n = current.as_array().size(); n > 0; --n) recursion_step_seen.run();
  } else {
    recursion_step_seen.run();
  }
  return get(current, stk, ctx, opt, doc, path);
}

// Whether the read of `path` from an array is the reads from one-element
// arrays of its values, one after the other: a level can then be read one
// distinct value at a time. A part that maps an array element by element
// hands what follows it the mapped array (field, graph, start and
// destructuring steps, a filter, `?`) or each element alone (`*`, `...`);
// an index, first, last, computed index or method takes the array as a
// whole, as does a nested recursion or a document part.
bool reads_value_by_value(Path path) {
  if (path.empty()) return false;
  while (!path.empty()) {
    switch (path.front().kind) {
      case PK::All:
      case PK::Flatten:
        return true;
      case PK::Field:
      case PK::Graph:
      case PK::Start:
      case PK::Destructure:
        path = path.subspan(path.size() > 1 && path[1].kind == PK::All ? 2 : 1);
        break;
      case PK::Where:
      case PK::Optional:
        path = path.subspan(1);
        break;
      default:
        return false;
    }
  }
  return true;
}

// The values reached from the elements of a level, read value by value
// (each value's next level its read, cleaned), and which of them lead to
// levels that grow without end: a value in a strongly connected part of
// this graph that holds more than a single cycle, or whose walks reach a
// cycle from another cycle, has ever longer descendants. A level holding
// one can never come to an end (never final, never equal to the one
// before), so its recursion is bound for the limit.
class Descendants {
 public:
  explicit Descendants(Deadline& deadline) : reads_(deadline) {}
  // Reads the values the next `steps` levels hold, breadth first: a step
  // may reach ever new values (each level nesting deeper), and what lies
  // beyond the levels the recursion can make is never read. A value left
  // unread counts as leading nowhere, so growth is judged on what was read.
  EngineResult<void> explore(const Value& level, uint64_t steps, Stk& stk, const dbs::FrozenContext& ctx,
                             const dbs::Options& opt, const CursorDoc* doc, Path path) {
    size_t from = letters_.size();
    for (const auto& e : level.as_array()) id_of(e);
    for (uint64_t d = 0; d < steps && from < letters_.size(); ++d) {
      const size_t to = letters_.size();
      for (size_t x = from; x < to; ++x) {
        const Value v = letters_.at(x);
        Value next = QLR_TRY(of(v, stk, ctx, opt, doc, path));
        std::vector<size_t> out;
        if (next.is_array()) {
          for (const auto& e : next.as_array()) out.push_back(id_of(e));
        } else {
          out.push_back(id_of(next));
        }
        edges_[x] = std::move(out);
      }
      from = to;
    }
    return {};
  }

  // The next level of `level`, from the reads made.
  EngineResult<Value> next(const Value& level, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                           const CursorDoc* doc, Path path) {
    sql::Array out;
    for (const auto& e : level.as_array()) {
      Value n = QLR_TRY(of(e, stk, ctx, opt, doc, path));
      if (n.is_array()) {
        for (auto& x : n.as_array_mut()) out.push_back(std::move(x));
      } else {
        out.push_back(std::move(n));
      }
    }
    return Value(std::move(out));
  }

  // Collect over levels that never end: each distinct value of a level
  // walked on once, until the levels come round again or `steps` are made.
  // The values are met in the order the whole levels would meet them.
  EngineResult<void> collect(const Value& level, uint64_t steps, ValueSet& collected, Stk& stk,
                             const dbs::FrozenContext& ctx, const dbs::Options& opt, const CursorDoc* doc, Path path) {
    std::vector<ValueSet> seen;
    Value at = distinct(level);
    for (uint64_t k = 0; k < steps; ++k) {
      Value next = distinct(QLR_TRY(this->next(at, stk, ctx, opt, doc, path)));
      collected.insert_each(next);
      ValueSet members;
      members.insert_each(next);
      for (const auto& earlier : seen)
        if (earlier.same_members(members)) return {};
      seen.push_back(std::move(members));
      at = std::move(next);
    }
    return {};
  }

  [[nodiscard]] bool any_growing(const Value& level) {
    std::vector<bool> growing = growing_letters();
    return std::any_of(level.as_array().begin(), level.as_array().end(),
                       [&](const Value& e) { return growing[*letters_.find(e)]; });
  }

 private:
  EngineResult<Value> of(const Value& e, Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                         const CursorDoc* doc, Path path) {
    return reads_.of(e, [&]() -> EngineResult<Value> {
      return clean_iteration(QLR_TRY(get(Value(sql::Array{e}), stk, ctx, opt, doc, path)));
    });
  }

  size_t id_of(const Value& v) {
    if (auto at = letters_.find(v)) return *at;
    letters_.insert(v);
    edges_.emplace_back();
    return letters_.size() - 1;
  }

  // Tarjan's strongly connected components, without recursion; the
  // components come out sinks first, so each is judged after all it
  // reaches.
  std::vector<bool> growing_letters() const {
    const size_t n = letters_.size();
    constexpr size_t kUnseen = SIZE_MAX;
    std::vector<size_t> index(n, kUnseen), low(n, 0), comp(n, kUnseen);
    std::vector<bool> on_stack(n, false);
    std::vector<size_t> stack;
    std::vector<std::pair<size_t, size_t>> frames;  // letter, next edge
    size_t counter = 0;
    std::vector<bool> comp_growing, comp_cyclic, comp_below_cyclic;
    for (size_t root = 0; root < n; ++root) {
      if (index[root] != kUnseen) continue;
      frames.emplace_back(root, 0);
      while (!frames.empty()) {
        auto& [x, next] = frames.back();
        if (next == 0 && index[x] == kUnseen) {
          index[x] = low[x] = counter++;
          stack.push_back(x);
          on_stack[x] = true;
        }
        if (next < edges_[x].size()) {
          const size_t y = edges_[x][next++];
          if (index[y] == kUnseen) {
            frames.emplace_back(y, 0);
          } else if (on_stack[y]) {
            low[x] = std::min(low[x], index[y]);
          }
          continue;
        }
        const size_t done = x;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[done]);
        if (low[done] != index[done]) continue;
        const size_t c = comp_growing.size();
        std::vector<size_t> members;
        while (true) {
          const size_t m = stack.back();
          stack.pop_back();
          on_stack[m] = false;
          comp[m] = c;
          members.push_back(m);
          if (m == done) break;
        }
        bool cyclic = false, expanding = false, below_cyclic = false, below_growing = false;
        for (size_t m : members) {
          size_t inside = 0;
          for (size_t y : edges_[m]) {
            if (comp[y] == c) {
              ++inside;
            } else {
              below_cyclic = below_cyclic || comp_cyclic[comp[y]] || comp_below_cyclic[comp[y]];
              below_growing = below_growing || comp_growing[comp[y]];
            }
          }
          cyclic = cyclic || inside > 0;
          expanding = expanding || inside > 1;
        }
        comp_cyclic.push_back(cyclic);
        comp_below_cyclic.push_back(below_cyclic);
        comp_growing.push_back(expanding || (cyclic && below_cyclic) || below_growing);
      }
    }
    std::vector<bool> out(n);
    for (size_t x = 0; x < n; ++x) out[x] = comp_growing[comp[x]];
    return out;
  }

  ValueSet letters_;
  std::vector<std::vector<size_t>> edges_;
  Reads reads_;
};

// What a walk reads from the last value of a path.
EngineResult<Value> walk_read(Reads& reads, const Value& last, Stk& stk, const dbs::FrozenContext& ctx,
                              const dbs::Options& opt, const CursorDoc* doc, Path path) {
  return reads.of(last, [&]() -> EngineResult<Value> {
    return clean_iteration(QLR_TRY(get(last, stk, ctx, opt, doc, path)));
  });
}

bool dead_end(const Value& res, const Value& last) { return is_final(res) || res.eq(last); }

struct Walk {
  const Bounds& b;
  const sql::RecurseInstruction& ins;
  sql::Array& finished;
  const Value* target;
  Reads& reads;
  Deadline& deadline;
  // With a target: the values some path has reached already. A path that
  // reaches one again is not walked on: the earlier (no longer) path
  // reaches whatever it would reach, as soon and earlier in the order, so
  // the first path to the target stays the same.
  ValueSet* reached;
};

EngineResult<Value> walk(const Walk& w, uint32_t iterated, const Value& current, Stk& stk,
                         const dbs::FrozenContext& ctx, const dbs::Options& opt, const CursorDoc* doc, Path path) {
  sql::Array open;
  sql::Array paths = current.is_array() ? current.as_array() : sql::Array{current};
  for (const auto& pv : paths) {
    QLR_TRY_VOID(w.deadline.tick());
    sql::Array values = pv.is_array() ? pv.as_array() : sql::Array{pv};
    if (values.empty()) continue;
    const Value& last = values.back();
    if (w.reached) w.reached->insert(last);
    // A graph path yields one list per edge ([[b]] from a over ->e->t):
    // the steps are the records themselves, as Collect and the plain
    // recursion see them, or no step would ever equal the Shortest target.
    Value res = QLR_TRY(walk_read(w.reads, last, stk, ctx, opt, doc, path));
    if (dead_end(res, last)) {
      if (!w.target && (iterated > 1 || w.ins.inclusive) && iterated >= w.b.min) w.finished.push_back(Value(values));
      continue;
    }
    sql::Array steps = res.is_array() ? std::move(res.as_array_mut()) : sql::Array{std::move(res)};
    const bool reached_max = w.b.max && iterated >= *w.b.max;
    for (auto& step : steps) {
      QLR_TRY_VOID(w.deadline.tick());
      if (w.target && w.target->eq(step)) {
        if (iterated != 1 || w.ins.inclusive)
          for (const auto& x : values) w.finished.push_back(x);
        w.finished.push_back(std::move(step));
        return Value();
      }
      if (w.reached && !w.reached->insert(step)) continue;
      sql::Array np;
      if (iterated != 1 || w.ins.inclusive) np = values;
      np.push_back(std::move(step));
      if (reached_max) {
        if (!w.target) w.finished.push_back(Value(std::move(np)));
      } else {
        open.push_back(Value(std::move(np)));
      }
    }
  }
  return Value(std::move(open));
}

// Whether a walk from the last values of the paths of `open` ever comes
// back to a value it has passed: its paths then go on for ever. Each value
// reached is read once (depth first, without recursion).
EngineResult<bool> walk_goes_round(const Value& open, Reads& reads, Stk& stk, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt, const CursorDoc* doc, Path path) {
  ValueSet values;
  std::vector<uint8_t> state;  // 0 unseen, 1 on the current walk, 2 done
  std::vector<std::pair<size_t, sql::Array>> frames;  // value, steps left (reversed)
  auto enter = [&](const Value& v) -> size_t {
    if (auto at = values.find(v)) return *at;
    values.insert(v);
    state.push_back(0);
    return values.size() - 1;
  };
  auto open_frame = [&](size_t x) -> EngineResult<void> {
    state[x] = 1;
    const Value last = values.at(x);
    Value res = QLR_TRY(walk_read(reads, last, stk, ctx, opt, doc, path));
    sql::Array steps;
    if (!dead_end(res, last)) steps = res.is_array() ? std::move(res.as_array_mut()) : sql::Array{std::move(res)};
    std::reverse(steps.begin(), steps.end());
    frames.emplace_back(x, std::move(steps));
    return {};
  };
  for (const auto& p : open.as_array()) {
    if (p.is_array() && p.as_array().empty()) continue;
    const size_t root = enter(p.is_array() ? p.as_array().back() : p);
    if (state[root] != 0) continue;
    QLR_TRY_VOID(open_frame(root));
    while (!frames.empty()) {
      auto& [x, steps] = frames.back();
      if (steps.empty()) {
        state[x] = 2;
        frames.pop_back();
        continue;
      }
      Value step = std::move(steps.back());
      steps.pop_back();
      const size_t y = enter(step);
      if (state[y] == 1) return true;
      if (state[y] == 0) QLR_TRY_VOID(open_frame(y));
    }
  }
  return false;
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
  auto limit_exceeded = [&] { return fail(EngineError::make(ErrorCode::IdiomRecursionLimitExceeded, limit)); };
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
    if (!b.max && i >= limit) return limit_exceeded();
  }
  using IK = sql::RecurseInstruction::Kind;
  bool judged_paths = false;
  ValueSet collect_levels;
  ValueSet collected;
  Deadline deadline(*ctx);
  Reads reads(deadline);
  ValueSet reached;
  // Collect and the plain recursion over levels read value by value: the
  // levels are built from the reads made, and with no upper bound the
  // growth of the values reached is judged once, at the first level that
  // is an array.
  const bool by_value = !marked && reads_value_by_value(path);
  std::optional<Descendants> descendants;
  auto result = [&] { return ins && ins->kind == IK::Collect ? Value(collected.values()) : Value(std::move(finished)); };
  while (true) {
    QLR_TRY_VOID(deadline.check());
    ++i;
    Value v;
    bool cleaned = false;
    if (ins) {
      if (ins->kind == IK::Collect) {
        if (i == 1 && ins->inclusive) collected.insert_each(current);
        if (by_value && current.is_array()) {
          if (!descendants) {
            descendants.emplace(deadline);
            const uint64_t steps = (b.max ? *b.max : limit) - i + 1;
            QLR_TRY_VOID(descendants->explore(current, steps, stk, ctx, opt, doc, path));
            // Levels that never end meet nothing new once they come round.
            if (descendants->any_growing(current)) {
              QLR_TRY_VOID(descendants->collect(current, steps, collected, stk, ctx, opt, doc, path));
              return result();
            }
          }
          v = QLR_TRY(descendants->next(current, stk, ctx, opt, doc, path));
        } else {
          v = clean_iteration(QLR_TRY(read_level(current, stk, ctx, opt, doc, path)));
        }
        collected.insert_each(v);
      } else {
        std::optional<Value> target;
        if (ins->kind == IK::Shortest) {
          Value t = QLR_TRY(compute(ins->expects.empty() ? Value() : ins->expects.front(), stk, ctx, opt, doc));
          if (!t.is_thing()) return fail(sql::coerce_to_error(std::move(t), "record"));
          target = std::move(t);
        }
        Walk w{b, *ins, finished, target ? &*target : nullptr, reads, deadline, target ? &reached : nullptr};
        v = QLR_TRY(walk(w, i, current, stk, ctx, opt, doc, path));
      }
    } else if (by_value && current.is_array()) {
      if (!descendants) {
        descendants.emplace(deadline);
        if (!b.max) {
          QLR_TRY_VOID(descendants->explore(current, limit - i + 1, stk, ctx, opt, doc, path));
          if (descendants->any_growing(current)) return limit_exceeded();
        }
      }
      v = QLR_TRY(descendants->next(current, stk, ctx, opt, doc, path));
      cleaned = true;
    } else {
      v = QLR_TRY(read_level(current, stk, ctx, opt, doc, path));
    }
    if (marked) {
      Recursion next = rec;
      next.iterated = i;
      v = QLR_TRY(plan_compute(*rec.plan, v, stk, ctx, opt, doc, next));
    }
    if (!ins && !cleaned) v = clean_iteration(std::move(v));
    if (is_final(v) || v.eq(current)) {
      if (ins) return i < b.min ? Value(sql::Array{}) : result();
      return i > b.min ? current : final_form(v);
    }
    // A level met before: the levels go round from here, meeting nothing
    // new.
    if (ins && ins->kind == IK::Collect && !marked && !collect_levels.insert(v)) return result();
    // With no upper bound, paths that go round never end: the limit is
    // met as surely as by walking there.
    if (ins && ins->kind == IK::Path && !b.max && !marked && !judged_paths) {
      judged_paths = true;
      if (QLR_TRY(walk_goes_round(v, reads, stk, ctx, opt, doc, path))) return limit_exceeded();
    }
    current = std::move(v);
    if (b.max && i >= *b.max) return ins ? result() : current;
    if (!b.max && i >= limit) return limit_exceeded();
    if (marked) return current;
  }
}

void set_recursion_step_seen(std::function<void()> seen) { recursion_step_seen.set(std::move(seen)); }

}  // namespace qlr::engine::eval
