// The steps after the write: table events, the change-feed entry and the
// statement's output for the record.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/path.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/document_value.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/value/patch_operation.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

std::string_view action_text(Action a) {
  switch (a) {
    case Action::Create: return "CREATE";
    case Action::Update: return "UPDATE";
    case Action::Delete: return "DELETE";
  }
  return "CREATE";
}

EngineError ignore_error() { return EngineError::make(ErrorCode::Ignore); }

using OutputPath = std::vector<sql::Part>;
struct OutputPathOrder {
  bool operator()(const OutputPath& a, const OutputPath& b) const { return path_after(a, b); }
};
using OutputPathSet = std::set<OutputPath, OutputPathOrder>;

bool output_path_refused(const OutputPath& path, const OutputPathSet& refused) {
  OutputPath prefix;
  prefix.reserve(path.size());
  for (const sql::Part& p : path) {
    prefix.push_back(p);
    if (refused.contains(prefix)) return true;
  }
  return false;
}

// Reads an output path in the stored record's terms. The output was built
// from the reduced copy, whose arrays lack the elements refused there: the
// i-th element of an output array is the i-th kept element of the stored
// one. Kept indexes are listed once per array.
class StoredPathReader {
 public:
  StoredPathReader(const sql::Value& stored, const OutputPathSet& refused) : stored_(stored), refused_(refused) {}

  OutputPath read(const OutputPath& out) {
    OutputPath s;
    s.reserve(out.size());
    const sql::Value* at = &stored_;
    for (const sql::Part& p : out) {
      if (p.kind == sql::Part::Kind::Index && at != nullptr && at->is_array() && p.index.as_int() >= 0) {
        const auto& kept = kept_of(s, *at);
        const auto i = static_cast<size_t>(p.index.as_int());
        const size_t j = i < kept.size() ? kept[i] : at->as_array().size() + (i - kept.size());
        s.push_back(sql::Part::at(sql::Number(static_cast<int64_t>(j))));
        at = i < kept.size() ? &at->as_array()[j] : nullptr;
        continue;
      }
      s.push_back(p);
      at = (at != nullptr && p.kind == sql::Part::Kind::Field && at->is_object()) ? at->as_object().get(p.name)
                                                                                   : nullptr;
    }
    return s;
  }

 private:
  const std::vector<size_t>& kept_of(const OutputPath& prefix, const sql::Value& array) {
    auto it = kept_.find(prefix);
    if (it != kept_.end()) return it->second;
    std::vector<size_t> kept;
    OutputPath at = prefix;
    for (size_t j = 0; j < array.as_array().size(); ++j) {
      at.push_back(sql::Part::at(sql::Number(static_cast<int64_t>(j))));
      if (!refused_.contains(at)) kept.push_back(j);
      at.pop_back();
    }
    return kept_.emplace(prefix, std::move(kept)).first->second;
  }

  const sql::Value& stored_;
  const OutputPathSet& refused_;
  std::map<OutputPath, std::vector<size_t>, OutputPathOrder> kept_;
};

// The field permissions on what leaves the engine. Every element is decided
// on the record as stored (`$value` is the stored value), and the refused
// output paths are cut together at the end, last first: cutting one at once
// would shift the indexes of the paths still to come.
EngineResult<void> cut_refused_fields(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& fopt, sql::Value& out) {
  auto fds = QLR_TRY(d.fields(ctx, fopt));
  const sql::Value& stored = d.current.value();
  auto allowed = [&](const sql::DefineFieldStatement& fd, const OutputPath& path) -> EngineResult<bool> {
    const sql::Permission& p = fd.permissions.select;
    if (p.kind == sql::Permission::Kind::None) return false;
    const dbs::Options popt = fopt.with_permissions(false).with_auth_limit(fd.auth_limit);
    auto child = dbs::Context::new_child(ctx);
    child.add_value("value", std::make_shared<const sql::Value>(sql::pick(stored, path)));
    const dbs::FrozenContext cctx = dbs::Context::freeze(std::move(child));
    return QLR_TRY(eval::compute(p.cond, stk, cctx, popt, &d.current)).is_truthy();
  };
  // The stored record first, as its reduced copy was decided: what lies under
  // a refused part is not decided.
  OutputPathSet refused;
  std::vector<OutputPathSet> kept(fds->size());
  for (size_t f = 0; f < fds->size(); ++f) {
    const auto& fd = (*fds)[f];
    if (fd.permissions.select.kind == sql::Permission::Kind::Full) continue;
    for (auto& path : value_each(stored, fd.name)) {
      if (output_path_refused(path, refused)) continue;
      if (QLR_TRY(allowed(fd, path))) {
        kept[f].insert(std::move(path));
      } else {
        refused.insert(std::move(path));
      }
    }
  }
  // Then the output: a path the stored record has no counterpart for (a
  // projection's own value) is decided on what the record holds there.
  StoredPathReader reader(stored, refused);
  std::vector<OutputPath> cuts;
  std::vector<OutputPath> dels;
  for (size_t f = 0; f < fds->size(); ++f) {
    const auto& fd = (*fds)[f];
    const auto kind = fd.permissions.select.kind;
    if (kind == sql::Permission::Kind::Full) continue;
    for (auto& path : value_each(out, fd.name)) {
      const OutputPath s = reader.read(path);
      if (!output_path_refused(s, refused)) {
        if (kept[f].contains(s)) continue;
        if (QLR_TRY(allowed(fd, s))) continue;
      }
      (kind == sql::Permission::Kind::None ? dels : cuts).push_back(std::move(path));
    }
  }
  std::vector<std::pair<OutputPath, bool>> gone;
  for (auto& p : dels) gone.emplace_back(std::move(p), true);
  for (auto& p : cuts) gone.emplace_back(std::move(p), false);
  std::stable_sort(gone.begin(), gone.end(), [](const auto& a, const auto& b) { return path_after(a.first, b.first); });
  for (const auto& [path, del] : gone) {
    if (del) {
      QLR_TRY_VOID(value_del(out, stk, ctx, fopt, path));
    } else {
      sql::cut(out, path);
    }
  }
  return {};
}

}  // namespace

EngineResult<void> Steps::run_events(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, const StatementRef& stm) {
  if (opt.import) return {};
  if (!d.changed()) return {};
  // Looking up the events reads no permission flag: the copy waits for one.
  auto evs = QLR_TRY(d.events(ctx, opt));
  if (evs->empty()) return {};
  const dbs::Options off = opt.with_permissions(false);
  const Action action = action_of(d, stm);
  for (const sql::DefineEventStatement& ev : *evs) {
    const dbs::Options eopt = off.with_auth_limit(ev.auth_limit);
    const eval::CursorDoc& record = action == Action::Delete ? d.initial : d.current;
    auto child = dbs::Context::new_child(ctx);
    child.add_value("event", std::make_shared<const sql::Value>(sql::Value::strand(std::string(action_text(action)))));
    child.add_value("value", std::make_shared<const sql::Value>(record.value()));
    child.add_value("after", d.current.value_handle());
    child.add_value("before", d.initial.value_handle());
    const dbs::FrozenContext ectx = dbs::Context::freeze(std::move(child));
    sql::Value when = QLR_TRY(eval::compute(ev.when, stk, ectx, eopt, &record));
    if (!when.is_truthy()) continue;
    for (const sql::Value& then : ev.then) QLR_TRY_VOID(eval::compute(then, stk, ectx, eopt, &record));
  }
  return {};
}

EngineResult<void> Steps::record_change(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        const StatementRef&) {
  if (!d.changed()) return {};
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tb = QLR_TRY(d.table(ctx, opt));
  auto tx = QLR_TRY(transaction(ctx));
  auto dbdef = QLR_TRY(d.database(ctx, opt));
  if (!dbdef->changefeed && !tb->changefeed) return {};
  const bool store_diff = dbdef->changefeed ? dbdef->changefeed->store_diff : tb->changefeed->store_diff;
  if (!d.record_id) return {};
  auto t = tx->lock();
  t->record_document_change(ns, db, tb->name, *d.record_id, kvs::DocumentValue(d.initial.value_handle()),
                            kvs::DocumentValue(d.current.value_handle()), store_diff);
  return {};
}

EngineResult<sql::Value> Steps::pluck(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const StatementRef& stm) {
  // Futures are computed in the output, but for an import: it restores
  // records, and a future it writes back must not run once more. The
  // options saying so are copied only where something but the field list
  // reads them: the field list turns futures on itself.
  std::optional<dbs::Options> futures;
  auto fopts = [&]() -> const dbs::Options& {
    if (!futures) futures.emplace(opt.with_futures(!opt.import));
    return *futures;
  };
  const bool view_perms = d.record_id && QLR_TRY(opt.check_perms(iam::Action::View));
  // View permission of the table.
  if (view_perms) {
    const dbs::Options& fopt = fopts();
    auto tb = QLR_TRY(d.table(ctx, fopt));
    const sql::Permission& p = tb->permissions.select;
    if (p.kind == sql::Permission::Kind::None) return fail(ignore_error());
    if (p.kind == sql::Permission::Kind::Specific) {
      const eval::CursorDoc& side = stm.is(StatementKind::Delete) ? d.initial : d.current;
      sql::Value r = QLR_TRY(eval::compute(p.cond, stk, ctx, fopt.with_permissions(false), &side));
      if (!r.is_truthy()) return fail(ignore_error());
    }
  }
  sql::Value out;
  auto side_value = [&](DocSide s) -> EngineResult<sql::Value> {
    const dbs::Options& fopt = fopts();
    const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, s));
    if (s == DocSide::Current) {
      if (reduced) return d.current_reduced.value();
      return eval::compute(d.current.value(), stk, ctx, fopt, &d.current);
    }
    if (reduced) return d.initial_reduced.value();
    return eval::compute(d.initial.value(), stk, ctx, fopt, &d.initial);
  };
  const sql::Output* o = stm.output();
  if (o != nullptr) {
    const dbs::Options& fopt = fopts();
    using K = sql::Output::Kind;
    switch (o->kind) {
      case K::None: return fail(ignore_error());
      case K::Null: out = sql::Value::null(); break;
      case K::Diff: {
        const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, DocSide::Both));
        const sql::Value& before = reduced ? d.initial_reduced.value() : d.initial.value();
        const sql::Value& after = reduced ? d.current_reduced.value() : d.current.value();
        out = sql::Operation::list_to_value(before.diff(after, sql::Idiom{}));
        break;
      }
      case K::After: out = QLR_TRY(side_value(DocSide::Current)); break;
      case K::Before: out = QLR_TRY(side_value(DocSide::Initial)); break;
      case K::Fields: {
        const bool reduced = QLR_TRY(d.reduced(stk, ctx, fopt, DocSide::Both));
        eval::CursorDoc& cur = reduced ? d.current_reduced : d.current;
        eval::CursorDoc& ini = reduced ? d.initial_reduced : d.initial;
        auto child = dbs::Context::new_child(ctx);
        child.add_value("after", cur.value_handle());
        child.add_value("before", ini.value_handle());
        const dbs::FrozenContext cctx = dbs::Context::freeze(std::move(child));
        out = QLR_TRY(doc::compute_fields(o->fields, stk, cctx, fopt, &cur, false));
        break;
      }
    }
  } else {
    switch (stm.kind()) {
      case StatementKind::Live: return fail(unreachable(".lives() uses .lq_pluck(), not .pluck()"));
      case StatementKind::Select: {
        // Without permissions no copy is reduced.
        const bool reduced = view_perms && QLR_TRY(d.reduced(stk, ctx, fopts(), DocSide::Current));
        out = QLR_TRY(doc::compute_fields(*stm.expr(), stk, ctx, view_perms ? fopts() : opt,
                                          reduced ? &d.current_reduced : &d.current, stm.group() != nullptr));
        break;
      }
      case StatementKind::Show:
      case StatementKind::Delete: return fail(ignore_error());
      default: out = QLR_TRY(side_value(DocSide::Current)); break;
    }
  }
  if (view_perms) QLR_TRY_VOID(cut_refused_fields(d, stk, ctx, fopts(), out));
  if (const auto* omit = stm.omit()) {
    for (const sql::Idiom& i : *omit) QLR_TRY_VOID(value_del(out, stk, ctx, fopts(), i.parts));
  }
  sql::cut(out, path_edge().parts);
  return out;
}

}  // namespace qlr::engine::doc
