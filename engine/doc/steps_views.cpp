// Table views kept up to date as their source records change. An ungrouped
// view holds one record per source record; a grouped view one record per
// group, whose aggregates take each contribution in or out. A group record
// goes only when a removal brings a count or a sum, or the contribution
// counter of a min, max or mean field, back to 0: a sum at 0 drops its group
// even while sources remain, and a group of plain fields is never dropped.
#include <algorithm>
#include <atomic>
#include <optional>

#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/arith.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_path.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/text/render_debug.h"
#include "platform/hash.h"

namespace qlr::engine::doc {

namespace {

enum class Mode : uint8_t { Add, Remove };

sql::Idiom path_of(std::initializer_list<std::string> names) {
  sql::Idiom i;
  for (const auto& n : names) i.parts.push_back(sql::Part::field(n));
  return i;
}

// The hidden counter of a min, max or mean field, named after the digest of
// the field's name.
sql::Idiom field_counter(const sql::Idiom& name) {
  return path_of({"__", platform::digest_hex(platform::HashAlgorithm::md5, sql::Value(name).to_sql()), "c"});
}

bool is_id(const sql::Idiom& i) {
  return i.parts.size() == 1 && i.parts[0].kind == sql::Part::Kind::Field && i.parts[0].name == "id";
}

bool is_view_aggregate(const sql::Value& v) {
  static constexpr std::string_view kNames[] = {"count",     "math::sum", "math::min", "math::max",
                                                "math::mean", "time::min", "time::max"};
  if (!v.is(sql::ValueKind::Function)) return false;
  const sql::Function& f = v.as_function();
  return f.kind == sql::Function::Kind::Normal &&
         std::find(std::begin(kNames), std::end(kNames), f.name) != std::end(kNames);
}

sql::Assignment assign(sql::Idiom path, sql::Value v) {
  sql::Operator op;
  op.tag = sql::Operator::Tag::Equal;
  return sql::Assignment{std::move(path), op, std::move(v)};
}

sql::Value or_zero(sql::Value v) { return v.is_nullish() ? sql::Value(0) : std::move(v); }

int64_t as_count(const sql::Value& v) {
  return v.is_number() && v.as_number().is_int() ? v.as_number().as_int() : 0;
}

struct GroupUpdate {
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  const sql::DefineTableStatement& def;
  const sql::View& view;
  const sql::Array& key;
  const eval::CursorDoc& version;
  Mode mode;
  const sql::Value& stored;  // the group record as it stands (NONE when absent)
  std::vector<sql::Assignment> sets;
  std::vector<sql::Idiom> zero_tests;  // the group goes when one of these is 0 after the write

  EngineError invalid(const std::string& fn, std::string_view expects, const sql::Value& v) const {
    return EngineError::make(ErrorCode::InvalidAggregation, fn, def.name,
                             "This function expects a " + std::string(expects) + " but found " + v.to_sql());
  }

  EngineResult<sql::Value> recompute_extreme(const sql::Field& f, const sql::Value& v,
                                             const sql::Value& current) {
    // The alias names the field of the re-read row, so a removal needs it
    // whether or not the extreme leaves.
    if (!f.alias) {
      std::string form;
      sql::fmt_debug(form, f);
      return fail(unreachable("Unexpected field type encountered: " + form));
    }
    if (f.alias->parts.empty() || f.alias->parts[0].kind != sql::Part::Kind::Field) {
      std::string form = "None";
      if (!f.alias->parts.empty()) {
        form = "Some(";
        sql::fmt_debug(form, f.alias->parts[0]);
        form += ")";
      }
      return fail(unreachable("Unexpected ident type encountered: " + form));
    }
    if (!current.eq(v)) return current;
    // The extreme left the group: read it again from the group's sources.
    sql::SelectStatement s;
    s.expr.fields.push_back(f);
    for (const std::string& t : view.what) s.what.push_back(sql::Value::table(t));
    std::optional<sql::Value> cond;
    auto join = [&](sql::Value c) {
      if (!cond) {
        cond = std::move(c);
        return;
      }
      sql::Operator op;
      op.tag = sql::Operator::Tag::And;
      cond = sql::Value(sql::Expression::binary(std::move(*cond), op, std::move(c)));
    };
    if (view.group) {
      for (size_t i = 0; i < view.group->size() && i < key.size(); ++i) {
        sql::Operator eq;
        eq.tag = sql::Operator::Tag::Equal;
        join(sql::Value(sql::Expression::binary(sql::Value((*view.group)[i]), eq, key[i])));
      }
    }
    if (view.cond) join(*view.cond);
    if (cond) s.cond = sql::Cond{std::move(*cond)};
    sql::Groups g;
    if (view.group) {
      for (const auto& i : *view.group) g.list.push_back(sql::Group{i});
    }
    s.group = std::move(g);
    sql::Value rows = QLR_TRY(run_data_statement(StatementRef(s), s.what, stk, ctx, opt));
    if (!rows.is_array() || rows.as_array().empty()) return sql::Value::none();
    const sql::Part first = f.alias->parts[0];
    return sql::pick(rows.as_array().front(), std::span<const sql::Part>(&first, 1));
  }

  EngineResult<void> field(const sql::Field& f) {
    if (f.kind == sql::Field::Kind::All) return {};
    const sql::Idiom name = field_idiom(f);
    if (is_id(name)) return {};
    const sql::Value current = sql::pick(stored, name.parts);
    if (!is_view_aggregate(f.expr)) {
      sets.push_back(assign(name, QLR_TRY(eval::compute(f.expr, stk, ctx, opt, &version))));
      return {};
    }
    const sql::Function& fn = f.expr.as_function();
    sql::Value v;
    if (fn.name == "count") {
      v = QLR_TRY(eval::compute(f.expr, stk, ctx, opt, &version));
    } else {
      if (fn.args.empty()) return fail(invalid(fn.name, "number", sql::Value::none()));
      v = QLR_TRY(eval::compute(fn.args.front(), stk, ctx, opt, &version));
      const bool time = fn.name.starts_with("time::");
      if (time && !v.is(sql::ValueKind::Datetime)) return fail(invalid(fn.name, "datetime", v));
      if (!time && !v.is_number()) return fail(invalid(fn.name, "number", v));
    }
    if (fn.name == "count" || fn.name == "math::sum") {
      sql::Value next = mode == Mode::Add ? QLR_TRY(eval::value_try_add(or_zero(current), v))
                                          : QLR_TRY(eval::value_try_sub(or_zero(current), v));
      sets.push_back(assign(name, std::move(next)));
      if (mode == Mode::Remove) zero_tests.push_back(name);
      return {};
    }
    const sql::Idiom counter = field_counter(name);
    if (mode == Mode::Remove) zero_tests.push_back(counter);
    const int64_t c = as_count(sql::pick(stored, counter.parts));
    const int64_t c_next = mode == Mode::Add ? c + 1 : c - 1;
    if (fn.name == "math::mean") {
      v = QLR_TRY(sql::coerce_to(std::move(v), sql::Kind(sql::Kind::Tag::Decimal)));
      sql::Value total = QLR_TRY(eval::value_try_mul(or_zero(current), sql::Value(c)));
      total = mode == Mode::Add ? QLR_TRY(eval::value_try_add(std::move(total), v))
                                : QLR_TRY(eval::value_try_sub(std::move(total), v));
      // The last contribution leaving leaves no mean, not a division by 0.
      sql::Value mean = c_next <= 0 ? sql::Value::none()
                                    : QLR_TRY(eval::value_try_div(std::move(total), sql::Value(c_next)));
      sets.push_back(assign(name, std::move(mean)));
      sets.push_back(assign(counter, sql::Value(c_next)));
      return {};
    }
    const bool is_max = fn.name.ends_with("::max");
    sql::Value next;
    if (mode == Mode::Add) {
      bool take = current.is_none();
      if (!take) {
        auto cmp = current.partial_cmp(v);
        take = cmp && (is_max ? *cmp == std::strong_ordering::less : *cmp == std::strong_ordering::greater);
      }
      next = take ? v : current;
    } else {
      next = QLR_TRY(recompute_extreme(f, v, current));
    }
    sets.push_back(assign(name, std::move(next)));
    sets.push_back(assign(counter, sql::Value(c_next)));
    return {};
  }
};

EngineResult<sql::Value> compute_group_key(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                           const sql::View& view, const eval::CursorDoc& version) {
  sql::Array key;
  if (view.group) {
    for (const sql::Idiom& g : *view.group) key.push_back(QLR_TRY(eval::compute(sql::Value(g), stk, ctx, opt, &version)));
  }
  return sql::Value(std::move(key));
}

EngineResult<void> update_view_group(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                     const sql::DefineTableStatement& def, const sql::View& view,
                                     const eval::CursorDoc& version, Mode mode) {
  sql::Value key_value = QLR_TRY(compute_group_key(stk, ctx, opt, view, version));
  const sql::Array& key = key_value.as_array();
  const sql::Thing group_id{def.name, sql::Id(key)};
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(transaction(ctx));
  SharedValue stored = QLR_TRY(tx->get_record(ns, db, group_id.tb, group_id.id));
  GroupUpdate up{stk, ctx, opt, def, view, key, version, mode, *stored, {}};
  for (const sql::Field& f : view.expr.fields) QLR_TRY_VOID(up.field(f));
  sql::UpsertStatement ups;
  ups.what.emplace_back(group_id);
  sql::Data data;
  data.kind = sql::Data::Kind::SetExpression;
  data.assignments = std::move(up.sets);
  ups.data = std::move(data);
  QLR_TRY(run_data_statement(StatementRef(ups), ups.what, stk, ctx, opt));
  if (!up.zero_tests.empty()) {
    // Tested on the record as written, so a field named twice is judged by
    // the value that stays.
    std::optional<sql::Value> cond;
    for (sql::Idiom& path : up.zero_tests) {
      sql::Operator eq;
      eq.tag = sql::Operator::Tag::Equal;
      sql::Value test(sql::Expression::binary(sql::Value(std::move(path)), eq, sql::Value(0)));
      if (!cond) {
        cond = std::move(test);
        continue;
      }
      sql::Operator any;
      any.tag = sql::Operator::Tag::Or;
      cond = sql::Value(sql::Expression::binary(std::move(*cond), any, std::move(test)));
    }
    sql::DeleteStatement del;
    del.what.emplace_back(group_id);
    del.cond = sql::Cond{std::move(*cond)};
    QLR_TRY(run_data_statement(StatementRef(del), del.what, stk, ctx, opt));
  }
  return {};
}

EngineResult<bool> condition_holds(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                   const sql::View& view, const eval::CursorDoc& version) {
  if (!view.cond) return true;
  return QLR_TRY(eval::compute(*view.cond, stk, ctx, opt, &version)).is_truthy();
}

}  // namespace

EngineResult<void> Steps::update_views(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt, const StatementRef& stm) {
  if (opt.import) return {};
  std::shared_ptr<const std::vector<sql::DefineTableStatement>> views;
  const bool forced = opt.force.kind == dbs::Force::Kind::Table;
  if (forced && opt.force.tables && !opt.force.tables->empty() && d.record_id) {
    const auto& first = opt.force.tables->front();
    if (first.view && std::find(first.view->what.begin(), first.view->what.end(), d.record_id->tb) !=
                          first.view->what.end()) {
      views = opt.force.tables;
    }
  }
  if (!views) {
    if (opt.force.kind != dbs::Force::Kind::All && !d.changed()) return {};
    views = QLR_TRY(d.views(ctx, opt));
  }
  std::optional<dbs::Options> early;
  if (!step_options_lazy()) early = opt.with_permissions(false);
  const SharedThing rid = QLR_TRY(d.id());
  if (!early && views->empty()) return {};
  const dbs::Options off = early ? std::move(*early) : opt.with_permissions(false);
  const Action change = action_of(d, stm);
  for (const sql::DefineTableStatement& def : *views) {
    if (!def.view) continue;
    const sql::View& view = *def.view;
    if (!view.group) {
      const sql::Thing target{def.name, rid->id};
      bool upsert = change != Action::Delete;
      if (view.cond && !QLR_TRY(condition_holds(stk, ctx, off, view, d.current))) upsert = false;
      if (upsert) {
        sql::Value fields = QLR_TRY(doc::compute_fields(view.expr, stk, ctx, off, &d.current, false));
        sql::cut(fields, path_id().parts);
        sql::UpsertStatement ups;
        ups.what.emplace_back(target);
        sql::Data data;
        data.kind = sql::Data::Kind::ReplaceExpression;
        data.value = std::move(fields);
        ups.data = std::move(data);
        QLR_TRY(run_data_statement(StatementRef(ups), ups.what, stk, ctx, off));
      } else {
        sql::DeleteStatement del;
        del.what.emplace_back(target);
        QLR_TRY(run_data_statement(StatementRef(del), del.what, stk, ctx, off));
      }
      continue;
    }
    if (!forced && change != Action::Create && QLR_TRY(condition_holds(stk, ctx, off, view, d.initial))) {
      QLR_TRY_VOID(update_view_group(stk, ctx, off, def, view, d.initial, Mode::Remove));
    }
    if (change != Action::Delete && QLR_TRY(condition_holds(stk, ctx, off, view, d.current))) {
      QLR_TRY_VOID(update_view_group(stk, ctx, off, def, view, d.current, Mode::Add));
    }
  }
  return {};
}

namespace {
std::atomic<bool> g_step_options_lazy{true};
}  // namespace

void keep_step_options_lazy(bool on) { g_step_options_lazy.store(on, std::memory_order_relaxed); }
bool step_options_lazy() { return g_step_options_lazy.load(std::memory_order_relaxed); }

}  // namespace qlr::engine::doc
