// The steps that build the record's new value: the data clause, the row
// data of a new INSERT record and the fields every record carries (id, and
// the edge marker and ends of relations).

#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/eval/path.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/value/patch.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

// Value::merge: objects are merged key by key (recursively for objects),
// NONE removes a key, anything else replaces what is there.
void merge_into(sql::Value& target, const sql::Value& with) {
  if (!target.is_object()) target = sql::Value(sql::Object());
  for (const auto& [k, v] : with.as_object()) {
    if (v.is_none()) {
      target.as_object_mut().remove(k);
      continue;
    }
    sql::Value* cur = target.as_object_mut().get_mut(k);
    if (v.is_object() && cur != nullptr && cur->is_object()) {
      merge_into(*cur, v);
    } else if (v.is_object()) {
      sql::Value fresh{sql::Object()};
      merge_into(fresh, v);
      target.as_object_mut().insert(k, std::move(fresh));
    } else {
      target.as_object_mut().insert(k, v);
    }
  }
}

EngineResult<void> merge(sql::Value& target, const sql::Value& with) {
  if (!with.is_object()) return fail(EngineError::make(ErrorCode::InvalidMerge, sql::error_object(with)));
  merge_into(target, with);
  return {};
}

EngineResult<void> apply_op(sql::Value& target, eval::Stk& stk, const dbs::FrozenContext& ctx,
                            const dbs::Options& opt, const sql::Assignment& a, sql::Value v, bool update) {
  using T = sql::Operator::Tag;
  switch (a.op.tag) {
    case T::Equal:
      if (v.is_none()) return value_del(target, stk, ctx, opt, a.path.parts);
      return eval::set(target, stk, ctx, opt, a.path.parts, std::move(v));
    case T::Inc: return eval::increment(target, stk, ctx, opt, a.path.parts, std::move(v));
    case T::Dec: return eval::decrement(target, stk, ctx, opt, a.path.parts, std::move(v));
    case T::Ext: return eval::extend(target, stk, ctx, opt, a.path.parts, std::move(v));
    default: break;
  }
  return fail(unreachable(std::string(update ? "Unexpected operator in UPDATE clause: "
                                             : "Unexpected operator in SET clause: ") +
                          std::string(a.op.name())));
}

EngineResult<void> apply_assignments(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, const std::vector<sql::Assignment>& list,
                                     bool update) {
  const bool reduced = QLR_TRY(d.reduced(stk, ctx, opt, DocSide::Current));
  for (const sql::Assignment& a : list) {
    sql::Value v = QLR_TRY(eval::compute(a.value, stk, ctx, opt, reduced ? &d.current_reduced : &d.current));
    if (reduced) QLR_TRY_VOID(apply_op(d.current_reduced.as_mut_value(), stk, ctx, opt, a, v, update));
    QLR_TRY_VOID(apply_op(d.current.as_mut_value(), stk, ctx, opt, a, std::move(v), update));
  }
  return {};
}

// Whether field `path` of `v` already holds `t` to the byte, so putting `t`
// there again would change nothing. Only ids told apart by their bytes
// (number, text, uuid) count; any other id is put again.
bool holds_thing(const sql::Value& v, const sql::Idiom& path, const sql::Thing& t) {
  if (!v.is_object() || path.parts.size() != 1 ||
      path.parts[0].kind != sql::Part::Kind::Field)
    return false;
  const sql::Value* e = v.as_object().get(path.parts[0].name);
  if (e == nullptr || !e->is_thing()) return false;
  const auto k = t.id.kind();
  return (k == sql::Id::Kind::Number || k == sql::Id::Kind::String || k == sql::Id::Kind::Uuid) &&
         sql::node_eq(e->as_thing(), t);
}

// The record's new value gets `t` at `path` (a record id or a relation's end).
void put_thing(Document& d, const sql::Idiom& path, const sql::Thing& t) {
  if (holds_thing(d.current.value(), path, t)) return;
  sql::put(d.current.as_mut_value(), path.parts, sql::Value(t));
}

void put_id(Document& d, const sql::Thing& rid) { put_thing(d, path_id(), rid); }

// A kept CONTENT or REPLACE object takes the new value's place without
// anything being evaluated against it, so an id put there first would go
// unread. With permissions to check, the reduced copy reads it first.
bool id_goes_unread(const Document& d, const sql::Data* data, const dbs::Options& opt) {
  if (data == nullptr) return false;
  if (data->kind != sql::Data::Kind::ContentExpression && data->kind != sql::Data::Kind::ReplaceExpression)
    return false;
  if (d.data_value_of != &data->value || !d.data_value.is_object()) return false;
  const auto perms = opt.check_perms(iam::Action::View);
  return perms && !*perms;
}

}  // namespace

EngineResult<void> Steps::apply_data_clause(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                            const dbs::Options& opt, const StatementRef& stm) {
  const SharedThing rid = QLR_TRY(d.id());
  const sql::Data* data = stm.data();
  if (!id_goes_unread(d, data, opt)) put_id(d, *rid);
  if (data != nullptr) {
    using K = sql::Data::Kind;
    switch (data->kind) {
      case K::SetExpression: QLR_TRY_VOID(apply_assignments(d, stk, ctx, opt, data->assignments, false)); break;
      case K::UnsetExpression:
        for (const sql::Idiom& p : data->paths) sql::cut(d.current.as_mut_value(), p.parts);
        break;
      case K::ContentExpression:
      case K::ReplaceExpression:
      case K::MergeExpression:
      case K::PatchExpression: {
        const bool reduced = QLR_TRY(d.reduced(stk, ctx, opt, DocSide::Current));
        sql::Value v = d.data_value_of == &data->value
                           ? std::move(d.data_value)
                           : QLR_TRY(eval::compute(data->value, stk, ctx, opt,
                                                   reduced ? &d.current_reduced : &d.current));
        d.data_value_of = nullptr;
        if (data->kind == K::MergeExpression) {
          QLR_TRY_VOID(merge(d.current.as_mut_value(), v));
        } else if (data->kind == K::PatchExpression) {
          QLR_TRY_VOID(sql::patch(d.current.as_mut_value(), v));
        } else {
          if (!v.is_object()) return fail(EngineError::make(ErrorCode::InvalidContent, sql::error_object(v)));
          d.current.as_mut_value() = std::move(v);
        }
        break;
      }
      case K::UpdateExpression: {
        auto child = dbs::Context::new_child(ctx);
        if (const auto* ins = std::get_if<extras::Insert>(&d.extras)) {
          if (ins->data) child.add_value("input", ins->data);
        } else if (const auto* rel = std::get_if<extras::Relate>(&d.extras)) {
          if (rel->data) child.add_value("input", rel->data);
        }
        const dbs::FrozenContext cctx = dbs::Context::freeze(std::move(child));
        QLR_TRY_VOID(apply_assignments(d, stk, cctx, opt, data->assignments, true));
        break;
      }
      default: return fail(unreachable("Unexpected data clause type: " + data->to_string()));
    }
  }
  put_id(d, *rid);
  return {};
}

EngineResult<void> Steps::insert_row_data(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                          const dbs::Options& opt, const StatementRef&) {
  const SharedThing rid = QLR_TRY(d.id());
  put_id(d, *rid);
  const bool reduced = QLR_TRY(d.reduced(stk, ctx, opt, DocSide::Current));
  SharedValue row;
  if (const auto* ins = std::get_if<extras::Insert>(&d.extras)) {
    row = ins->data;
  } else if (const auto* rel = std::get_if<extras::Relate>(&d.extras)) {
    row = rel->data;
  }
  if (row) {
    sql::Value v = QLR_TRY(eval::compute(*row, stk, ctx, opt, reduced ? &d.current_reduced : &d.current));
    QLR_TRY_VOID(merge(d.current.as_mut_value(), v));
  }
  put_id(d, *rid);
  return {};
}

EngineResult<void> Steps::set_default_id_fields(Document& d, const dbs::FrozenContext&, const dbs::Options& opt,
                                                const StatementRef&) {
  const SharedThing rid = QLR_TRY(d.id());
  put_id(d, *rid);
  const sql::Value& init = d.initial.value();
  if (const auto* rel = std::get_if<extras::Relate>(&d.extras)) {
    sql::put(d.current.as_mut_value(), path_edge().parts, sql::Value(true));
    const bool is_new = init.is_none();
    auto end = [&](const sql::Idiom& path, const sql::Thing& want, ErrorCode err) -> EngineResult<void> {
      const sql::Value stored = sql::pick(init, path.parts);
      const bool same = stored.is_thing() && stored.as_thing().tb == want.tb &&
                        sql::node_eq(stored.as_thing().id, want.id);
      if (!is_new && !same) return fail(EngineError::make(err, stored.to_sql()));
      put_thing(d, path, want);
      return {};
    };
    QLR_TRY_VOID(end(path_in(), rel->from, ErrorCode::InOverride));
    QLR_TRY_VOID(end(path_out(), rel->to, ErrorCode::OutOverride));
  }
  const sql::Value marker = sql::pick(init, path_edge().parts);
  if (marker.is_bool() && marker.as_bool()) {
    sql::Value& cur = d.current.as_mut_value();
    sql::put(cur, path_edge().parts, sql::Value(true));
    sql::put(cur, path_in().parts, sql::pick(init, path_in().parts));
    sql::put(cur, path_out().parts, sql::pick(init, path_out().parts));
  } else if (const auto* ins = std::get_if<extras::Insert>(&d.extras); opt.import && ins && ins->data) {
    // A record marked as an edge keeps `in` and `out` through its later
    // writes, NONE included. An import writes such a record once and gives
    // both back as stored: the insertion itself leaves out NONE entries.
    const sql::Value& row = *ins->data;
    const sql::Value given = sql::pick(row, path_edge().parts);
    if (row.is_object() && given.is_bool() && given.as_bool()) {
      for (const sql::Idiom* end : {&path_in(), &path_out()}) {
        if (const sql::Value* v = row.as_object().get(end->parts.front().name); v && v->is_none())
          sql::put(d.current.as_mut_value(), end->parts, sql::Value::none());
      }
    }
  }
  return {};
}


}  // namespace qlr::engine::doc
