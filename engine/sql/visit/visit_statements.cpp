// The walks of statements and of each DEFINE kind.
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/visit/visit.h"
#include "engine/sql/visit/visit_steps.h"

namespace qlr::engine::visit {

namespace {

// A record box is never null once parsed; a null one has nothing to visit.
template <class Holder, class T>
bool call(Visitor& v, const Holder& h, bool (Visitor::*op)(const T&)) {
  // The record type T is deduced from the operation's signature, so a case that names an operation
  // also picks which record is fetched. A false result means the walk goes on; true means a
  // visitor asked to stop, and the walks here pass it up at once.
  const T* record = h.template get<T>();
  return record && (v.*op)(*record);
}

// The first true ends the loop, so later values stay unvisited. An empty list gives false, the
// same as a list visited to its end.
bool each_value(Visitor& v, const std::vector<sql::Value>& values) {
  for (const auto& x : values)
    if (v.visit_value(x)) return true;
  return false;
}

// An absent value counts as visited without a stop, which lets callers chain clauses with || in
// visiting order.
bool optional_value(Visitor& v, const std::optional<sql::Value>& x) { return x && v.visit_value(*x); }

// The list itself has no operation here: a visitor meets the fetched expressions as plain values,
// in written order.
bool fetch(Visitor& v, const std::optional<sql::Fetchs>& f) {
  if (!f) return false;
  for (const auto& x : *f)
    if (v.visit_value(x.value)) return true;
  return false;
}

bool output(Visitor& v, const std::optional<sql::Output>& o) {
  // Only a projection holds anything: the unit forms are passed over.
  return o && o->kind == sql::Output::Kind::Fields && v.visit_output(*o);
}

// The wrapper is opened here, so a visitor receives the condition through visit_value and is not
// told that it came from a condition clause.
bool cond(Visitor& v, const std::optional<sql::Cond>& c) { return c && v.visit_value(c->value); }

// Entries go straight to visit_entry, not through visit_block. A visitor that acts on blocks in
// visit_block is therefore not called for the bodies of FOREACH and DEFINE FUNCTION, which use
// this step.
bool entries(Visitor& v, const sql::Block& b) {
  for (const auto& e : b.entries)
    if (v.visit_entry(e)) return true;
  return false;
}

}  // namespace

bool walk_statement(Visitor& v, const sql::Statement& s) {
  using K = sql::StatementKind;
  using V = Visitor;
  // There is no default case, so a compiler's switch warning can point at a newly added kind that
  // has no case yet.
  switch (s.kind()) {
    // A bare value used as a statement goes directly to visit_value. Unlike the other cases it is
    // dereferenced without a null check, so kind Value must imply that value() is set.
    case K::Value: return v.visit_value(*s.value());
    case K::Analyze: return call(v, s, &V::visit_analyze_statement);
    case K::Begin: return call(v, s, &V::visit_begin_statement);
    case K::Break: return call(v, s, &V::visit_break_statement);
    case K::Continue: return call(v, s, &V::visit_continue_statement);
    case K::Cancel: return call(v, s, &V::visit_cancel_statement);
    case K::Commit: return call(v, s, &V::visit_commit_statement);
    case K::Create: return call(v, s, &V::visit_create_statement);
    case K::Define: return call(v, s, &V::visit_define_statement);
    case K::Delete: return call(v, s, &V::visit_delete_statement);
    case K::Foreach: return call(v, s, &V::visit_foreach_statement);
    case K::Ifelse: return call(v, s, &V::visit_ifelse_statement);
    case K::Info: return call(v, s, &V::visit_info_statement);
    case K::Insert: return call(v, s, &V::visit_insert_statement);
    case K::Kill: return call(v, s, &V::visit_kill_statement);
    case K::Live: return call(v, s, &V::visit_live_statement);
    case K::Option: return call(v, s, &V::visit_option_statement);
    case K::Output: return call(v, s, &V::visit_output_statement);
    case K::Relate: return call(v, s, &V::visit_relate_statement);
    case K::Remove: return call(v, s, &V::visit_remove_statement);
    case K::Select: return call(v, s, &V::visit_select_statement);
    case K::Set: return call(v, s, &V::visit_set_statement);
    case K::Show: return call(v, s, &V::visit_show_statement);
    case K::Sleep: return call(v, s, &V::visit_sleep_statement);
    case K::Update: return call(v, s, &V::visit_update_statement);
    case K::Throw: return call(v, s, &V::visit_throw_statement);
    case K::Use: return call(v, s, &V::visit_use_statement);
    case K::Rebuild: return call(v, s, &V::visit_rebuild_statement);
    case K::Upsert: return call(v, s, &V::visit_upsert_statement);
    case K::Alter: return call(v, s, &V::visit_alter_statement);
    case K::Access: return call(v, s, &V::visit_access_statement);
  }
  // A kind that no case names counts as nothing to visit, and the walk continues after it.
  return false;
}

// Clauses are visited as targets, data, output, version. The order is visible to visitors: a true
// from one step leaves the later clauses unvisited.
bool walk_create_statement(Visitor& v, const sql::CreateStatement& s) {
  if (each_value(v, s.what)) return true;
  if (s.data && v.visit_data(*s.data)) return true;
  if (output(v, s.output)) return true;
  return s.version && v.visit_value(s.version->value);
}

// The condition comes before the output here, while UPDATE and UPSERT visit the output first. A
// visitor that collects things in order sees that difference.
bool walk_delete_statement(Visitor& v, const sql::DeleteStatement& s) {
  return each_value(v, s.what) || cond(v, s.cond) || output(v, s.output);
}

bool walk_foreach_statement(Visitor& v, const sql::ForeachStatement& s) {
  // The loop variable is met as a parameter use, before the range.
  return v.visit_param(s.param) || v.visit_value(s.range) || entries(v, s.block);
}

// Each condition is followed at once by its own branch, and the closing branch comes last. With
// pairs (a, b) and (c, d) and a close of e, the visits run a, b, c, d, e.
bool walk_ifelse_statement(Visitor& v, const sql::IfelseStatement& s) {
  for (const auto& [condition, branch] : s.exprs)
    if (v.visit_value(condition) || v.visit_value(branch)) return true;
  return optional_value(v, s.close);
}

bool walk_info_statement(Visitor& v, const sql::InfoStatement& s) {
  // INFO ... VERSION holds an expression like any other clause: a walk that
  // passed it over would let a parameter or a closure written there go unseen.
  return optional_value(v, s.version);
}

bool walk_insert_statement(Visitor& v, const sql::InsertStatement& s) {
  if (optional_value(v, s.into) || v.visit_data(s.data)) return true;
  // The update clause uses the same operation as the inserted data, so one INSERT can call
  // visit_data twice; the second call is for the update assignments.
  if (s.update && v.visit_data(*s.update)) return true;
  if (output(v, s.output)) return true;
  // VERSION last, as CREATE and SELECT have it: a walk that skipped it
  // would miss a closure or parameter written there.
  return s.version && v.visit_value(s.version->value);
}

bool walk_kill_statement(Visitor& v, const sql::KillStatement& s) { return v.visit_value(s.id); }

// The projection comes first, then the source, condition and fetch list; the optional session
// value is left to the end.
bool walk_live_statement(Visitor& v, const sql::LiveStatement& s) {
  if (v.visit_fields(s.expr) || v.visit_value(s.what) || cond(v, s.cond) || fetch(v, s.fetch)) return true;
  return optional_value(v, s.session);
}

bool walk_output_statement(Visitor& v, const sql::OutputStatement& s) {
  return v.visit_value(s.what) || fetch(v, s.fetch);
}

bool walk_relate_statement(Visitor& v, const sql::RelateStatement& s) {
  // The kind here is an expression and goes to visit_value, unlike the kind of SET or DEFINE
  // FIELD, which is a type and goes to visit_kind. It is visited before the two ends of the
  // relation.
  if (v.visit_value(s.kind) || v.visit_value(s.from) || v.visit_value(s.with)) return true;
  if (s.data && v.visit_data(*s.data)) return true;
  return output(v, s.output);
}

bool walk_remove_statement(Visitor& v, const sql::RemoveStatement& s) {
  // The body is a variant, and get_if gives null for the alternatives other than a field removal.
  // Those end the walk with false; a field name is a path, and its parts may hold expressions.
  const auto* field = std::get_if<sql::RemoveFieldStatement>(&s.body);
  return field && walk_parts(v, field->name.parts);
}

bool walk_select_statement(Visitor& v, const sql::SelectStatement& s) {
  if (v.visit_fields(s.expr)) return true;
  // OMIT, SPLIT and GROUP hold paths that are walked by their parts. They are not passed to
  // visit_idiom here, so a visitor that gathers idioms there must not expect these.
  if (s.omit && walk_paths(v, *s.omit)) return true;
  if (each_value(v, s.what) || cond(v, s.cond)) return true;
  if (s.split && walk_paths(v, *s.split)) return true;
  if (s.group && walk_paths(v, *s.group)) return true;
  if (s.order && walk_ordering(v, *s.order)) return true;
  if (s.limit && v.visit_value(s.limit->value)) return true;
  // START between LIMIT and FETCH, as a graph step has it: skipping it
  // would hide what it holds from every visitor.
  if (s.start && v.visit_value(s.start->value)) return true;
  if (fetch(v, s.fetch)) return true;
  return s.version && v.visit_value(s.version->value);
}

bool walk_set_statement(Visitor& v, const sql::SetStatement& s) {
  // The declared type, when there is one, is visited before the assigned value.
  return (s.kind && v.visit_kind(*s.kind)) || v.visit_value(s.what);
}

bool walk_throw_statement(Visitor& v, const sql::ThrowStatement& s) { return v.visit_value(s.error); }

bool walk_update_statement(Visitor& v, const sql::UpdateStatement& s) {
  if (each_value(v, s.what)) return true;
  if (s.data && v.visit_data(*s.data)) return true;
  // The output precedes the condition, the reverse of DELETE.
  return output(v, s.output) || cond(v, s.cond);
}

bool walk_upsert_statement(Visitor& v, const sql::UpsertStatement& s) {
  if (each_value(v, s.what)) return true;
  if (s.data && v.visit_data(*s.data)) return true;
  return output(v, s.output) || cond(v, s.cond);
}

bool walk_alter_statement(Visitor& v, const sql::AlterStatement& s) {
  // Only new permissions are visited. An ALTER that leaves them unset calls no operation from
  // here.
  return s.table.permissions && v.visit_permissions(*s.table.permissions);
}

bool walk_access_statement(Visitor& v, const sql::AccessStatement& s) {
  using K = sql::AccessStatement::Kind;
  switch (s.kind) {
    case K::Grant:
      // The subject kind is tested before the record is read, since the record is meaningful only
      // for a record subject. Its id goes to visit_id directly, so visit_thing is not called for
      // it.
      return s.grant.subject.kind == sql::Subject::Kind::Record && v.visit_id(s.grant.subject.record.id);
    case K::Show: return s.show.cond && v.visit_value(s.show.cond->value);
    case K::Revoke: return s.revoke.cond && v.visit_value(s.revoke.cond->value);
    case K::Purge: return false;
  }
  return false;
}

// ---- DEFINE

bool walk_define_statement(Visitor& v, const sql::DefineStatement& s) {
  using K = sql::DefineKind;
  using V = Visitor;
  // This is the second dispatch for DEFINE: walk_statement hands the whole record to
  // visit_define_statement, and this switch picks the operation for its kind. A new kind needs a
  // case here as well as its own walk.
  switch (s.kind()) {
    case K::Namespace: return call(v, s, &V::visit_define_namespace_statement);
    case K::Database: return call(v, s, &V::visit_define_database_statement);
    case K::Function: return call(v, s, &V::visit_define_function_statement);
    case K::Analyzer: return call(v, s, &V::visit_define_analyzer_statement);
    case K::Param: return call(v, s, &V::visit_define_param_statement);
    case K::Table: return call(v, s, &V::visit_define_table_statement);
    case K::Event: return call(v, s, &V::visit_define_event_statement);
    case K::Field: return call(v, s, &V::visit_define_field_statement);
    case K::Index: return call(v, s, &V::visit_define_index_statement);
    case K::User: return call(v, s, &V::visit_define_user_statement);
    case K::Model: return call(v, s, &V::visit_define_model_statement);
    case K::Access: return call(v, s, &V::visit_define_access_statement);
    case K::Config: return call(v, s, &V::visit_define_config_statement);
    case K::Api: return call(v, s, &V::visit_define_api_statement);
  }
  return false;
}

// The order is argument types, body, permission, return type. A closure differs: walk_closure
// visits its return type before the body. Argument names are passed over.
bool walk_define_function_statement(Visitor& v, const sql::DefineFunctionStatement& s) {
  for (const auto& [name, k] : s.args)
    if (v.visit_kind(k)) return true;
  if (entries(v, s.block) || visit_permission_if_specific(v, s.permissions)) return true;
  return s.returns && v.visit_kind(*s.returns);
}

bool walk_define_param_statement(Visitor& v, const sql::DefineParamStatement& s) {
  return v.visit_value(s.value) || visit_permission_if_specific(v, s.permissions);
}

bool walk_define_table_statement(Visitor& v, const sql::DefineTableStatement& s) {
  // The view is optional, but the permissions are always part of the record, so visit_permissions
  // runs for each table unless the view stopped the walk.
  return (s.view && v.visit_view(*s.view)) || v.visit_permissions(s.permissions);
}

bool walk_define_event_statement(Visitor& v, const sql::DefineEventStatement& s) {
  // The trigger condition is visited once, before the list of actions.
  return v.visit_value(s.when) || each_value(v, s.then);
}

bool walk_define_field_statement(Visitor& v, const sql::DefineFieldStatement& s) {
  // A field name is a path rather than plain text, so its parts are walked before the type and the
  // clauses.
  if (walk_parts(v, s.name.parts)) return true;
  if (s.kind && v.visit_kind(*s.kind)) return true;
  if (optional_value(v, s.value) || optional_value(v, s.assert) || optional_value(v, s.default_value)) return true;
  if (v.visit_permissions(s.permissions)) return true;
  // Each test guards the next read: the reference must exist before its strategy is read, and the
  // strategy must be Custom before its expression is used.
  return s.reference && s.reference->on_delete.kind == sql::ReferenceDeleteStrategy::Kind::Custom &&
         v.visit_value(s.reference->on_delete.custom);
}

bool walk_define_index_statement(Visitor& v, const sql::DefineIndexStatement& s) { return walk_paths(v, s.cols); }

bool walk_define_model_statement(Visitor& v, const sql::DefineModelStatement& s) {
  return visit_permission_if_specific(v, s.permissions);
}

bool walk_define_access_statement(Visitor& v, const sql::DefineAccessStatement& s) {
  // Signup and signin are read only for record access, the kind they belong to.
  if (s.kind.kind == sql::AccessType::Kind::Record &&
      (optional_value(v, s.kind.record.signup) || optional_value(v, s.kind.record.signin)))
    return true;
  // This stands outside the record test, so the authenticate expression is visited for the other
  // access types too.
  return optional_value(v, s.authenticate);
}

bool walk_define_config_statement(Visitor& v, const sql::DefineConfigStatement& s) {
  return s.inner.kind == sql::ConfigInner::Kind::Api && v.visit_api_config(s.inner.api);
}

// Each action is followed by its own config, and the config of the whole API comes last. With
// actions (a1, c1) and (a2, no config), fallback f and config c, the visits run path, a1, c1, a2,
// f, c.
bool walk_define_api_statement(Visitor& v, const sql::DefineApiStatement& s) {
  if (v.visit_value(s.path)) return true;
  for (const auto& a : s.actions)
    if (v.visit_value(a.action) || (a.config && v.visit_api_config(*a.config))) return true;
  if (optional_value(v, s.fallback)) return true;
  return s.config && v.visit_api_config(*s.config);
}

}  // namespace qlr::engine::visit
