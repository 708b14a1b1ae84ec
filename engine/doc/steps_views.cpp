// Table views kept up to date as their source records change. An ungrouped
// view holds one record per source record; a grouped view one record per
// group, whose aggregates take each contribution in or out. A group record
// goes only when a removal brings a count or a sum, or the contribution
// counter of a min, max or mean field, back to 0: a sum at 0 drops its group
// even while sources remain, and a group of plain fields is never dropped.
#include <algorithm>
#include <optional>

#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_path.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/text/render_debug.h"
#include "platform/hash.h"

namespace qlr::engine::doc {

namespace {

// Says whether a source record's contribution goes into a group or comes out of it. An update may
// need both: Remove with the old version, then Add with the new one.
enum class Mode : uint8_t { Add, Remove };

sql::Idiom path_of(std::initializer_list<std::string> names) {
  sql::Idiom i;
  for (const auto& n : names) i.parts.push_back(sql::Part::field(n));
  return i;
}

// The hidden counter of a min, max or mean field, named after the digest of
// the field's name.
sql::Idiom field_counter(const sql::Idiom& name) {
  // The path is three fields deep: __, the digest, then c. Counters of one group record therefore
  // share a single __ object, and a name of several parts still becomes one key.
  return path_of({"__", platform::digest_hex(platform::HashAlgorithm::md5, sql::Value(name).to_sql()), "c"});
}

// Matches only the bare field id; a longer path such as owner.id does not count.
bool is_id(const sql::Idiom& i) {
  return i.parts.size() == 1 && i.parts[0].kind == sql::Part::Kind::Field && i.parts[0].name == "id";
}

// The expression must itself be the call. In math::sum(x) + 1 the outer expression is not a
// function, so GroupUpdate::field treats it as a plain field.
bool is_view_aggregate(const sql::Value& v) {
  static constexpr std::string_view kNames[] = {"count",     "math::sum", "math::min", "math::max",
                                                "math::mean", "time::min", "time::max"};
  if (!v.is(sql::ValueKind::Function)) return false;
  const sql::Function& f = v.as_function();
  return f.kind == sql::Function::Kind::Normal &&
         std::find(std::begin(kNames), std::end(kNames), f.name) != std::end(kNames);
}

sql::Assignment set_entry(sql::Idiom path, sql::Operator::Tag op, sql::Value v) {
  return sql::Assignment{std::move(path), sql::Operator(op), std::move(v)};
}

using Tag = sql::Operator::Tag;

sql::Value binary(sql::Value l, Tag op, sql::Value r) {
  return sql::Value(sql::Expression::binary(std::move(l), sql::Operator(op), std::move(r)));
}

// `( v )`: an operand kept whole, as the written form would group it.
sql::Value grouped(sql::Value v) {
  sql::Subquery s;
  s.kind = sql::Subquery::Kind::Value;
  s.value = std::move(v);
  return sql::Value(std::move(s));
}

sql::Value statement_value(sql::Subquery::Kind kind, sql::Statement st) {
  sql::Subquery s;
  s.kind = kind;
  s.statement = std::make_shared<const sql::Statement>(std::move(st));
  return sql::Value(std::move(s));
}

sql::Value if_else(sql::Value cond, sql::Value then, sql::Value otherwise) {
  sql::IfelseStatement st;
  st.exprs.emplace_back(std::move(cond), std::move(then));
  st.close = std::move(otherwise);
  return statement_value(sql::Subquery::Kind::Ifelse, sql::boxed<sql::IfelseStatement>(std::move(st)));
}

sql::Value or_zero(const sql::Idiom& path) { return grouped(binary(sql::Value(path), Tag::Nco, sql::Value(0))); }

// The group record is read only by these entries, as the UPSERT applies
// them, so two fields written to one name add up in the order given.
struct GroupUpdate {
  // The reference members point into the frame of update_view_group or its callers, so an instance
  // must not outlive that one call.
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  const sql::DefineTableStatement& def;
  const sql::View& view;
  // Group values in the order of view.group; recompute_extreme pairs the two by index.
  const sql::Array& key;
  // The source record's state being counted: the initial one for Remove, the current one for Add.
  const eval::CursorDoc& version;
  Mode mode;
  // Collected by field() over the view's fields, then moved into a single UPSERT.
  std::vector<sql::Assignment> sets;
  std::vector<sql::Idiom> zero_tests;  // the group goes when one of these is 0 after the write

  EngineError invalid(const std::string& fn, std::string_view expects, const sql::Value& v) const {
    return EngineError::make(ErrorCode::InvalidAggregation, fn, def.name,
                             "This function expects a " + std::string(expects) + " but found " + v.to_sql());
  }

  // IF f = v THEN (array::first(SELECT <field> FROM <sources> WHERE <group> GROUP ...)).<alias>
  // ELSE f END: the extreme is read again only when the removed value was it.
  EngineResult<sql::Value> recompute_extreme(const sql::Field& f, const sql::Idiom& name, const sql::Value& v) {
    // The alias is required because the value read again is picked out of the selected row by that
    // name. Without one the method fails before it builds a statement.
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
    sql::SelectStatement s;
    s.expr.fields.push_back(f);
    for (const std::string& t : view.what) s.what.push_back(sql::Value::table(t));
    std::optional<sql::Value> cond;
    auto join = [&](sql::Value c) {
      cond = cond ? binary(std::move(*cond), Tag::And, std::move(c)) : std::move(c);
    };
    // Narrows the sources to this one group. With a view grouped by city and the key ['Oslo'] the
    // condition is city = 'Oslo', joined by AND with the view's own condition if it has one. If
    // neither gives a term, the SELECT has no WHERE.
    if (view.group) {
      for (size_t i = 0; i < view.group->size() && i < key.size(); ++i)
        join(binary(sql::Value((*view.group)[i]), Tag::Equal, key[i]));
    }
    if (view.cond) join(*view.cond);
    if (cond) s.cond = sql::Cond{std::move(*cond)};
    sql::Groups g;
    if (view.group) {
      for (const auto& i : *view.group) g.list.push_back(sql::Group{i});
    }
    // Set even when the list is empty, so the SELECT stays a grouped one.
    s.group = std::move(g);
    sql::Function first;
    first.kind = sql::Function::Kind::Normal;
    first.name = "array::first";
    first.args.push_back(statement_value(sql::Subquery::Kind::Select, sql::boxed<sql::SelectStatement>(std::move(s))));
    sql::Idiom reread;
    reread.parts.push_back(sql::Part::start(sql::Value(std::move(first))));
    reread.parts.push_back(f.alias->parts[0]);
    // The removed value is built in as a constant, while the name is resolved against the group
    // record when the UPSERT runs. With a stored minimum of 3, removing 7 keeps 3 and removing 3
    // takes the re-read branch.
    return if_else(binary(sql::Value(name), Tag::Equal, v), sql::Value(std::move(reread)), sql::Value(name));
  }

  // Turns one view field into assignments for the group record. The all-fields form adds nothing,
  // and neither does id, since the record's id is fixed by the group key.
  EngineResult<void> field(const sql::Field& f) {
    if (f.kind == sql::Field::Kind::All) return {};
    const sql::Idiom name = field_idiom(f);
    if (is_id(name)) return {};
    // A plain field is computed from the source version at hand and overwrites what is stored, on
    // a removal as well. It keeps no counter and adds no zero test.
    if (!is_view_aggregate(f.expr)) {
      sets.push_back(set_entry(name, Tag::Equal, QLR_TRY(eval::compute(f.expr, stk, ctx, opt, &version))));
      return {};
    }
    const sql::Function& fn = f.expr.as_function();
    sql::Value v;
    // count is evaluated as a whole call against the one source record, which gives that record's
    // contribution. The other aggregates take the value of their first argument, which must exist
    // and be a datetime for time:: or a number for math::.
    if (fn.name == "count") {
      v = QLR_TRY(eval::compute(f.expr, stk, ctx, opt, &version));
    } else {
      if (fn.args.empty()) return fail(invalid(fn.name, "number", sql::Value::none()));
      v = QLR_TRY(eval::compute(fn.args.front(), stk, ctx, opt, &version));
      const bool time = fn.name.starts_with("time::");
      if (time && !v.is(sql::ValueKind::Datetime)) return fail(invalid(fn.name, "datetime", v));
      if (!time && !v.is_number()) return fail(invalid(fn.name, "number", v));
    }
    const bool add = mode == Mode::Add;
    // Both can be undone by subtraction, so they need no hidden counter: removing 4 from a sum of
    // 10 writes 6. On a removal the field's own value becomes a test for dropping the group.
    if (fn.name == "count" || fn.name == "math::sum") {
      sets.push_back(set_entry(name, add ? Tag::Inc : Tag::Dec, std::move(v)));
      if (!add) zero_tests.push_back(name);
      return {};
    }
    const sql::Idiom counter = field_counter(name);
    sql::Value next;
    if (fn.name == "math::mean") {
      // The new mean comes from the stored mean and its counter, without reading the sources.
      // Adding 8 to a mean of 5 over 2 records gives (5 * 2 + 8) / (2 + 1) = 6, and removing it
      // again gives (6 * 3 - 8) / (3 - 1) = 5.
      v = QLR_TRY(sql::coerce_to(std::move(v), sql::Kind(sql::Kind::Tag::Decimal)));
      // (((f ?? 0) * (c ?? 0)) ± v) / ((c ?? 0) ± 1)
      sql::Value total = grouped(binary(grouped(binary(or_zero(name), Tag::Mul, or_zero(counter))),
                                        add ? Tag::Add : Tag::Sub, std::move(v)));
      sql::Value count = grouped(binary(or_zero(counter), add ? Tag::Add : Tag::Sub, sql::Value(1)));
      next = binary(std::move(total), Tag::Div, std::move(count));
      // The last contribution leaving leaves no mean, not a division by 0;
      // the group record goes right after.
      if (!add) next = if_else(binary(or_zero(counter), Tag::LessThanOrEqual, sql::Value(1)), sql::Value::none(),
                               std::move(next));
    } else if (add) {
      // IF f == NONE OR f < v THEN v ELSE f END (> for a minimum)
      const Tag beaten = fn.name.ends_with("::max") ? Tag::LessThan : Tag::MoreThan;
      // The NONE test lets the first contribution to a new group win. After that a stored minimum
      // of 3 gives way to 2, because 3 > 2, and stays for 3 or 5.
      sql::Value cond = binary(binary(sql::Value(name), Tag::Exact, sql::Value::none()), Tag::Or,
                               binary(sql::Value(name), beaten, v));
      next = if_else(std::move(cond), v, sql::Value(name));
    } else {
      next = QLR_TRY(recompute_extreme(f, name, v));
    }
    // The field's entry must come before its counter's, because the mean reads the old count. In
    // the reverse order, adding 8 to a mean of 5 over 2 records would see a count of 3 and give (5
    // * 3 + 8) / 4 = 5.75 instead of 6.
    sets.push_back(set_entry(name, Tag::Equal, std::move(next)));
    sets.push_back(set_entry(counter, add ? Tag::Inc : Tag::Dec, sql::Value(1)));
    if (!add) zero_tests.push_back(counter);
    return {};
  }
};

// Evaluates the grouping paths on one version of the source record, in the view's order. That
// order is part of the group record's id, so changing it would address other records. A view
// without a group list gives an empty array.
EngineResult<sql::Value> compute_group_key(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                           const sql::View& view, const eval::CursorDoc& version) {
  sql::Array key;
  if (view.group) {
    for (const sql::Idiom& g : *view.group) key.push_back(QLR_TRY(eval::compute(sql::Value(g), stk, ctx, opt, &version)));
  }
  return sql::Value(std::move(key));
}

// Applies one source version to one group: computes the key, collects the assignments, runs them
// as an UPSERT, and after a removal deletes the group if a zero test is met. The first error ends
// it, so a field that fails leaves the group record unwritten.
EngineResult<void> update_view_group(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                     const sql::DefineTableStatement& def, const sql::View& view,
                                     const eval::CursorDoc& version, Mode mode) {
  sql::Value key_value = QLR_TRY(compute_group_key(stk, ctx, opt, view, version));
  const sql::Array& key = key_value.as_array();
  // The group record's id is the key array itself, so a view by_city and the key ['Oslo'] give
  // by_city:['Oslo']. Equal keys meet in the same record.
  const sql::Thing group_id{def.name, sql::Id(key)};
  GroupUpdate up{stk, ctx, opt, def, view, key, version, mode, {}, {}};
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
      sql::Value test = binary(sql::Value(std::move(path)), Tag::Equal, sql::Value(0));
      cond = cond ? binary(std::move(*cond), Tag::Or, std::move(test)) : std::move(test);
    }
    // The tests are joined by OR, so one of them is enough. With a count of 1, the removal writes
    // 0 and this DELETE then matches.
    sql::DeleteStatement del;
    del.what.emplace_back(group_id);
    del.cond = sql::Cond{std::move(*cond)};
    QLR_TRY(run_data_statement(StatementRef(del), del.what, stk, ctx, opt));
  }
  return {};
}

// A view without a condition takes every record. Otherwise the result is judged by truthiness, so
// it need not be a boolean.
EngineResult<bool> condition_holds(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                   const sql::View& view, const eval::CursorDoc& version) {
  if (!view.cond) return true;
  return QLR_TRY(eval::compute(*view.cond, stk, ctx, opt, &version)).is_truthy();
}

}  // namespace

// Picks the views to refresh, then handles each by its form: an ungrouped view has its record
// replaced or deleted, a grouped one takes the old version out and the new one in. Imports skip
// all of it.
EngineResult<void> Steps::update_views(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt, const StatementRef& stm) {
  if (opt.import) return {};
  std::shared_ptr<const std::vector<sql::DefineTableStatement>> views;
  const bool forced = opt.force.kind == dbs::Force::Kind::Table;
  // A forced list is used only if the view of its first table reads from this record's table; the
  // remaining entries are not checked. It also bypasses the test for a changed document below. If
  // the list does not fit, the ordinary lookup follows.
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
  const SharedThing rid = QLR_TRY(d.id());
  if (views->empty()) return {};
  // Views are maintained with permissions off, so their content does not depend on the rights of
  // whoever changed the source.
  const dbs::Options off = opt.with_permissions(false);
  const Action change = action_of(d, stm);
  for (const sql::DefineTableStatement& def : *views) {
    if (!def.view) continue;
    const sql::View& view = *def.view;
    if (!view.group) {
      // The view record borrows the source's id: person:7 appears in a view adults as adults:7, so
      // later changes find the same record.
      const sql::Thing target{def.name, rid->id};
      // A deleted source and one whose current value fails the condition end the same way, with a
      // DELETE of the view record. The condition can only turn the upsert off, never back on.
      bool upsert = change != Action::Delete;
      if (view.cond && !QLR_TRY(condition_holds(stk, ctx, off, view, d.current))) upsert = false;
      if (upsert) {
        sql::Value fields = QLR_TRY(doc::compute_fields(view.expr, stk, ctx, off, &d.current, false));
        // The computed fields may carry the source's id, while the target already has its own. The
        // rest replaces the whole view record, so a field no longer produced does not linger.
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
    // Each version is tested against the condition and grouped by its own values. A record moving
    // from Oslo to Bergen is taken out of the first group and added to the second; one that only
    // now meets the condition is just added. A forced run takes nothing out, so the view must not
    // hold this record's contribution beforehand.
    if (!forced && change != Action::Create && QLR_TRY(condition_holds(stk, ctx, off, view, d.initial))) {
      QLR_TRY_VOID(update_view_group(stk, ctx, off, def, view, d.initial, Mode::Remove));
    }
    if (change != Action::Delete && QLR_TRY(condition_holds(stk, ctx, off, view, d.current))) {
      QLR_TRY_VOID(update_view_group(stk, ctx, off, def, view, d.current, Mode::Add));
    }
  }
  return {};
}

}  // namespace qlr::engine::doc
