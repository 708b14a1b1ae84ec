/*
 * Turns parsed definitions and live queries into plain objects, arrays and strings. Expressions
 * are rendered to text through to_sql or node_fmt, and optional parts that are unset leave their
 * key out instead of storing a null. An action's config is nested by calling the config converter,
 * so both share one layout.
 */
#include "engine/fnc/structure.h"

#include "engine/sql/syntax/field.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::fnc {

using sql::Value;

// Permissions come out in one of two types: the condition's text for the Specific kind, otherwise
// a bool that is true just for Full. Readers of the object must handle both.
Value api_config_structure(const sql::ApiConfig& c) {
  sql::Object o;
  if (c.permissions) {
    const auto& p = *c.permissions;
    if (p.kind == sql::Permission::Kind::Specific) o.insert("permissions", Value::strand(p.cond.to_sql()));
    else o.insert("permissions", Value(p.kind == sql::Permission::Kind::Full));
  }
  if (c.middleware) {
    sql::Object m;
    // A later call of the same name wins.
    for (const auto& call : *c.middleware) m.insert(call.name, Value(sql::Array(call.args)));
    o.insert("middleware", Value(std::move(m)));
  }
  return Value(std::move(o));
}

Value api_action_structure(const sql::ApiAction& a) {
  sql::Object o;
  sql::Array methods;
  methods.reserve(a.methods.size());
  for (auto m : a.methods) methods.push_back(Value::strand(std::string(sql::method_text(m))));
  o.insert("methods", Value(std::move(methods)));
  o.insert("action", Value::strand(a.action.to_sql()));
  if (a.config) o.insert("config", api_config_structure(*a.config));
  return Value(std::move(o));
}

Value reference_delete_structure(const sql::ReferenceDeleteStrategy& s) {
  using K = sql::ReferenceDeleteStrategy::Kind;
  switch (s.kind) {
    case K::Reject: return Value::strand("REJECT");
    case K::Ignore: return Value::strand("IGNORE");
    case K::Cascade: return Value::strand("CASCADE");
    case K::Unset: return Value::strand("UNSET");
    case K::Custom: return Value::strand("THEN " + s.custom.to_sql());
  }
  // Reached just when kind holds none of the values listed above, and then answers as Ignore does.
  return Value::strand("IGNORE");
}

Value live_structure(const sql::LiveStatement& l) {
  sql::Object o;
  std::string expr;
  // The writer appends to expr, so expr may be moved into the object only after the last write.
  sql::SqlWriter w(expr, false);
  // A lone field marked single is written as VALUE and the field: the keyword is put out here and
  // the copy is rendered with its flag off. With any other field count the original node is
  // rendered as it stands.
  if (l.expr.single && l.expr.fields.size() == 1) {
    sql::Fields one{l.expr.fields, false};
    w.write("VALUE ");
    sql::node_fmt(one, w);
  } else {
    sql::node_fmt(l.expr, w);
  }
  o.insert("expr", Value::strand(std::move(expr)));
  o.insert("what", Value::strand(l.what.to_sql()));
  if (l.cond) o.insert("cond", Value::strand(l.cond->value.to_sql()));
  if (l.fetch) {
    sql::Array f;
    for (const auto& x : *l.fetch) f.push_back(Value::strand(x.value.to_sql()));
    o.insert("fetch", Value(std::move(f)));
  }
  return Value(std::move(o));
}

}  // namespace qlr::engine::fnc
