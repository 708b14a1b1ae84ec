// The record checks of the pipeline: table permissions (precheck and per
// record), table kind, the id/in/out values the data gives, and WHERE.

#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/plain_record.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

EngineError ignore() { return EngineError::make(ErrorCode::Ignore); }

iam::Action action_for(const StatementRef& stm) {
  return stm.is(StatementKind::Select) || stm.is(StatementKind::Live) || stm.is(StatementKind::Show)
             ? iam::Action::View
             : iam::Action::Edit;
}

const sql::Permission& permission_for(const sql::DefineTableStatement& tb, const Document& d,
                                      const StatementRef& stm) {
  const sql::Permissions& p = tb.permissions;
  if (stm.is(StatementKind::Select)) return p.select;
  if (stm.is(StatementKind::Delete)) return p.del;
  return d.initial.value().is_none() ? p.create : p.update;
}

bool thing_eq(const sql::Value& v, const sql::Thing& t) {
  return v.is_thing() && v.as_thing().tb == t.tb && sql::node_eq(v.as_thing().id, t.id);
}

bool is_range_thing(const sql::Value& v) {
  return v.is_thing() && v.as_thing().id.kind() == sql::Id::Kind::Range;
}

// What computing an object literal gives when each of its values is plain
// data or a parameter bound to plain data: the literal with the bound values
// copied in, when the computation would stay within the options' depth. None
// otherwise (then it is computed as written).
std::optional<sql::Value> plain_literal(const sql::Object& literal, const dbs::Context& ctx, const dbs::Options& opt) {
  // Every entry is checked before any is copied: a late refusal copies none.
  // The bound values, by entry, made room for at the first parameter.
  std::vector<dbs::SharedValue> bound;
  size_t i = 0;
  for (const auto& [k, v] : literal) {
    const sql::Value* plain = &v;
    // The literal's level and the parameter's: the bound value sits at 2.
    uint32_t at = 1;
    if (v.is(sql::ValueKind::Param)) {
      const std::string_view name = v.as_text();
      if (name == "this" || name == "self") return std::nullopt;
      if (bound.empty()) bound.resize(literal.size());
      bound[i] = ctx.lookup_value(name);
      if (!bound[i]) return std::nullopt;
      plain = bound[i].get();
      at = 2;
    }
    // Each level of the computation spends one of the options' depth.
    const std::optional<uint32_t> depth = eval::plain_depth(*plain, at);
    if (!depth || *depth >= opt.depth) return std::nullopt;
    ++i;
  }
  sql::Value out(std::in_place_type<sql::Object>);
  auto& entries = out.as_object_mut().entries_mut();
  entries.reserve(literal.size());
  i = 0;
  for (const auto& [k, v] : literal) {
    entries.emplace_back(k, !bound.empty() && bound[i] ? *bound[i] : v);
    ++i;
  }
  return out;
}

// A CONTENT, MERGE or REPLACE clause naming a parameter bound to plain data
// gives the same value however often it is computed: it is computed once
// here, for the id checks and kept for the data step. Null otherwise.
EngineResult<const sql::Value*> keep_data_value(Document& d, const sql::Data& data, eval::Stk& stk,
                                                const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  using K = sql::Data::Kind;
  if (!ctx->shortcuts().on(dbs::Shortcut::Evaluation)) return nullptr;
  if (data.kind != K::MergeExpression && data.kind != K::ReplaceExpression && data.kind != K::ContentExpression)
    return nullptr;
  if (data.value.is_object()) {
    std::optional<sql::Value> kept = plain_literal(data.value.as_object(), *ctx, opt);
    if (!kept) return nullptr;
    d.data_value = std::move(*kept);
    d.data_value_of = &data.value;
    return &d.data_value;
  }
  if (!data.value.is(sql::ValueKind::Param)) return nullptr;
  const std::string_view name = data.value.as_text();
  if (name == "this" || name == "self") return nullptr;
  const dbs::SharedValue bound = ctx->lookup_value(name);
  // At 1: the edge marker refusal only concerns stored records.
  const std::optional<uint32_t> depth = bound ? eval::plain_depth(*bound, 1) : std::nullopt;
  if (!depth) return nullptr;
  // Plain data computes to itself: a copy is what computing it gives, when
  // its levels stay within the options' depth (one a level).
  if (*depth < opt.depth) {
    d.data_value = *bound;
  } else {
    d.data_value = QLR_TRY(eval::compute(data.value, stk, ctx, opt, &d.current));
  }
  d.data_value_of = &data.value;
  return &d.data_value;
}

// What a data clause gives for a field: the value the first SET assignment
// of it assigns (as the record id is taken from the first one, so the two
// agree), or the field of the object of CONTENT, MERGE and REPLACE (`given`:
// that clause's value computed already, or null). NONE counts as nothing
// given.
EngineResult<std::optional<sql::Value>> data_pick(const sql::Data& data, std::string_view field, eval::Stk& stk,
                                                  const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                  const eval::CursorDoc* doc, const sql::Value* given) {
  using K = sql::Data::Kind;
  std::optional<sql::Value> out;
  switch (data.kind) {
    case K::SetExpression:
    case K::UpdateExpression:
      for (const auto& a : data.assignments) {
        if (a.path.parts.size() == 1 && a.path.parts[0].kind == sql::Part::Kind::Field &&
            a.path.parts[0].name == field && a.op.tag == sql::Operator::Tag::Equal) {
          out = QLR_TRY(eval::compute(a.value, stk, ctx, opt, doc));
          break;
        }
      }
      break;
    case K::MergeExpression:
    case K::ReplaceExpression:
    case K::ContentExpression: {
      sql::Value computed;
      // A kept literal holds its fields computed already.
      const sql::Value* v = given ? given : (data.value.is_object() ? &data.value : nullptr);
      if (v == nullptr) {
        computed = QLR_TRY(eval::compute(data.value, stk, ctx, opt, doc));
        v = &computed;
      }
      if (v->is_object()) {
        if (const sql::Value* x = v->as_object().get(field)) out = QLR_TRY(eval::compute(*x, stk, ctx, opt, doc));
      }
      break;
    }
    default: break;
  }
  if (out && out->is_none()) out.reset();
  return out;
}

EngineResult<void> id_rule(const sql::Value& v, const sql::Thing& rid) {
  if (is_range_thing(v)) return fail(EngineError::make(ErrorCode::IdInvalid, v.to_sql()));
  if (thing_eq(v, rid)) return {};
  if (sql::id_eq_value(rid.id, v)) return {};
  return fail(EngineError::make(ErrorCode::IdMismatch, v.to_sql()));
}

EngineResult<void> end_rule(const sql::Value& v, const sql::Thing& e, ErrorCode invalid, ErrorCode mismatch) {
  if (is_range_thing(v)) return fail(EngineError::make(invalid, v.to_sql()));
  if (thing_eq(v, e)) return {};
  if (sql::id_eq_value(e.id, v)) return {};
  return fail(EngineError::make(mismatch, v.to_sql()));
}

}  // namespace

EngineResult<void> Steps::table_permission_precheck(Document& d, const dbs::FrozenContext& ctx,
                                                    const dbs::Options& opt, const StatementRef& stm) {
  if (!d.record_id) return {};
  if (!QLR_TRY(opt.check_perms(action_for(stm)))) return {};
  auto tb = QLR_TRY(d.table(ctx, opt));
  if (permission_for(*tb, d, stm).kind == sql::Permission::Kind::None) return fail(ignore());
  return {};
}

EngineResult<void> Steps::check_record_permission(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt, const StatementRef& stm) {
  if (!d.record_id) return {};
  if (!QLR_TRY(opt.check_perms(action_for(stm)))) return {};
  if (opt.auth && opt.auth->level().kind() == sql::Level::Kind::Record) {
    const sql::Level& l = opt.auth->level();
    const auto ns = QLR_TRY(opt.ns());
    if (ns != l.ns()) return fail(EngineError::make(ErrorCode::NsNotAllowed, std::string(ns)));
    const auto db = QLR_TRY(opt.db());
    if (db != l.db()) return fail(EngineError::make(ErrorCode::DbNotAllowed, std::string(db)));
  }
  auto tb = QLR_TRY(d.table(ctx, opt));
  const sql::Permission& p = permission_for(*tb, d, stm);
  switch (p.kind) {
    case sql::Permission::Kind::None: return fail(ignore());
    case sql::Permission::Kind::Full: return {};
    case sql::Permission::Kind::Specific: break;
  }
  const dbs::Options off = opt.with_permissions(false);
  const eval::CursorDoc& side = stm.is(StatementKind::Delete) ? d.initial : d.current;
  sql::Value r = QLR_TRY(eval::compute(p.cond, stk, ctx, off, &side));
  if (!r.is_truthy()) return fail(ignore());
  return {};
}

EngineResult<void> Steps::check_table_kind(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                           const StatementRef& stm) {
  // An import brings back records the source kept when the table's type
  // changed after them.
  if (opt.import) return {};
  auto tb = QLR_TRY(d.table(ctx, opt));
  bool relation = false;
  switch (stm.kind()) {
    case StatementKind::Create:
    case StatementKind::Upsert: relation = false; break;
    case StatementKind::Relate: relation = true; break;
    case StatementKind::Insert: relation = std::holds_alternative<extras::Relate>(d.extras); break;
    default: return {};
  }
  using K = sql::TableType::Kind;
  const K k = tb->kind.kind;
  if (k == K::Any) return {};
  if (!relation && k == K::Normal) return {};
  if (relation && k == K::Relation) return {};
  const SharedThing rid = QLR_TRY(d.id());
  // The message reads "not a relation" for a record that is not one.
  return fail(EngineError::make(ErrorCode::TableCheck, rid->to_sql(), !relation, tb->kind.to_string()));
}

EngineResult<void> Steps::validate_id_in_out(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                             const dbs::Options& opt, const StatementRef& stm) {
  d.data_value_of = nullptr;
  const SharedThing rid = QLR_TRY(d.id());
  if (d.generate_table) return {};
  if (rid->id.kind() == sql::Id::Kind::Range) return fail(EngineError::make(ErrorCode::IdInvalid, rid->to_sql()));
  if (std::holds_alternative<extras::Insert>(d.extras)) return {};
  const sql::Data* data = stm.data();
  if (std::holds_alternative<extras::Normal>(d.extras)) {
    if (data == nullptr) return {};
    const sql::Value* given = QLR_TRY(keep_data_value(d, *data, stk, ctx, opt));
    auto v = QLR_TRY(data_pick(*data, "id", stk, ctx, opt, &d.current, given));
    if (v) QLR_TRY_VOID(id_rule(*v, *rid));
    return {};
  }
  const auto& rel = std::get<extras::Relate>(d.extras);
  if (data != nullptr) {
    const sql::Value* given = QLR_TRY(keep_data_value(d, *data, stk, ctx, opt));
    if (auto v = QLR_TRY(data_pick(*data, "id", stk, ctx, opt, &d.current, given))) QLR_TRY_VOID(id_rule(*v, *rid));
    if (auto v = QLR_TRY(data_pick(*data, "in", stk, ctx, opt, &d.current, given))) {
      QLR_TRY_VOID(end_rule(*v, rel.from, ErrorCode::InInvalid, ErrorCode::InMismatch));
    }
    if (auto v = QLR_TRY(data_pick(*data, "out", stk, ctx, opt, &d.current, given))) {
      QLR_TRY_VOID(end_rule(*v, rel.to, ErrorCode::OutInvalid, ErrorCode::OutMismatch));
    }
    return {};
  }
  if (rel.data) {
    auto field = [&](const sql::Idiom& p) -> EngineResult<sql::Value> {
      return eval::compute(sql::pick(*rel.data, p.parts), stk, ctx, opt, &d.current);
    };
    sql::Value id = QLR_TRY(field(path_id()));
    if (!id.is_none()) QLR_TRY_VOID(id_rule(id, *rid));
    QLR_TRY_VOID(end_rule(QLR_TRY(field(path_in())), rel.from, ErrorCode::InInvalid, ErrorCode::InMismatch));
    QLR_TRY_VOID(end_rule(QLR_TRY(field(path_out())), rel.to, ErrorCode::OutInvalid, ErrorCode::OutMismatch));
  }
  return {};
}

EngineResult<void> Steps::check_where(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const StatementRef& stm) {
  if (d.record_strategy == RecordStrategy::Count || d.record_strategy == RecordStrategy::KeysOnly) return {};
  const sql::Cond* cond = stm.cond();
  if (cond == nullptr || d.where_passed) return {};
  const bool reduced = QLR_TRY(d.reduced(stk, ctx, opt, DocSide::Current));
  const eval::CursorDoc& side = reduced ? d.current_reduced : d.current;
  sql::Value r = QLR_TRY(eval::compute(cond->value, stk, ctx, opt, &side));
  if (!r.is_truthy()) return fail(ignore());
  return {};
}


}  // namespace qlr::engine::doc
