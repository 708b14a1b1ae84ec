// INFO: what is defined at each level, as DEFINE texts keyed by name or,
// with STRUCTURE, as arrays of object forms. INFO only reads. Secrets
// never leave it: access methods are shown through their redacted copy.
// A user's password hash is shown in both forms, as DEFINE USER writes it.
#include <string>

#include "engine/cnf/system_information.h"
#include "engine/ddl/ddl.h"
#include "engine/ddl/ddl_support.h"
#include "engine/eval/convert.h"
#include "engine/eval/values.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/idx/build/build_manager.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::ddl {

using namespace detail;
using sql::Array;
using sql::Object;
using sql::Value;
using Tag = sql::ResourceKind::Tag;

namespace {

// Takes its text by value and moves it on, so a temporary from to_sql() or to_string() reaches the
// Value without this helper copying it. The forms below use it for every text they hold.
Value str(std::string s) { return Value::strand(std::move(s)); }

// ---- Object forms

Value permission_form(const sql::Permission& p) {
  // A permission becomes one of two types: a bool for the two fixed cases, or the condition's
  // source text. A reader must test the type first, since a condition written as false shows as
  // the string "false", not as the bool.
  switch (p.kind) {
    case sql::Permission::Kind::None: return Value(false);
    case sql::Permission::Kind::Full: return Value(true);
    case sql::Permission::Kind::Specific: return str(p.cond.to_sql());
  }
  // Reached only if kind holds a value outside the enumerators. Such a permission then shows as
  // None does, never as full access.
  return Value(false);
}

// Used where each operation has its own permission, as on tables and fields. All four keys are
// present, so a denied operation reads as false and not as a missing key. Functions, params and
// models have a single permission and call permission_form directly.
Value permissions_form(const sql::Permissions& p) {
  Object o;
  o.insert("select", permission_form(p.select));
  o.insert("create", permission_form(p.create));
  o.insert("update", permission_form(p.update));
  o.insert("delete", permission_form(p.del));
  return Value(std::move(o));
}

// An absent text leaves its key out altogether, instead of storing NONE under it. An empty string
// that is present still gets its key. opt_duration below does the opposite and keeps the key.
void maybe(Object& o, const char* key, const std::optional<std::string>& text) {
  if (text) o.insert(key, str(*text));
}

// Writes the verification and issuer keys exactly as they stand in `j`; nothing is masked here.
// The caller must therefore pass a definition that is already redacted, which accesses() takes
// care of.
Value jwt_form(const sql::JwtAccess& j) {
  Object o;
  Object verify;
  // The verifier is either a key with its algorithm or a key-set URL. The reader tells them apart
  // by which keys the "verify" object has, as no kind is written.
  if (j.verify.kind == sql::JwtAccessVerify::Kind::Key) {
    verify.insert("alg", str(std::string(sql::algorithm_text(j.verify.key.alg))));
    verify.insert("key", str(j.verify.key.key));
  } else {
    verify.insert("url", str(j.verify.jwks.url));
  }
  o.insert("verify", Value(std::move(verify)));
  // An access that only verifies tokens has no "issuer" key. The access form further down tests
  // the same optional to decide whether a token duration applies.
  if (j.issue) {
    Object issuer;
    issuer.insert("alg", str(std::string(sql::algorithm_text(j.issue->alg))));
    issuer.insert("key", str(j.issue->key));
    o.insert("issuer", Value(std::move(issuer)));
  }
  return Value(std::move(o));
}

// The "kind" text tells the reader which other keys to expect. Each of the three kinds carries a
// "jwt" object, while signup, signin and refresh belong to RECORD and subject to BEARER.
Value access_type_form(const sql::AccessType& t) {
  Object o;
  switch (t.kind) {
    case sql::AccessType::Kind::Jwt:
      o.insert("kind", str("JWT"));
      o.insert("jwt", jwt_form(t.jwt));
      break;
    case sql::AccessType::Kind::Record:
      o.insert("kind", str("RECORD"));
      o.insert("jwt", jwt_form(t.record.jwt));
      if (t.record.signup) o.insert("signup", str(t.record.signup->to_sql()));
      if (t.record.signin) o.insert("signin", str(t.record.signin->to_sql()));
      // Only the presence of a refresh bearer is shown, none of its settings. Without one the key
      // is missing, so false is never written.
      if (t.record.bearer) o.insert("refresh", Value(true));
      break;
    case sql::AccessType::Kind::Bearer:
      o.insert("kind", str("BEARER"));
      o.insert("subject", str(t.bearer.subject == sql::BearerAccessSubject::Record ? "RECORD" : "USER"));
      o.insert("jwt", jwt_form(t.bearer.jwt));
      break;
  }
  return Value(std::move(o));
}

// An unset duration becomes NONE under a key that is still there, which lets a reader tell
// "applies but has no limit given" from "does not apply to this access", where the key is missing.
Value opt_duration(const std::optional<sql::Duration>& d) { return d ? Value(*d) : Value(); }

Value structure(const sql::DefineNamespaceStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineDatabaseStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineFunctionStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  Array args;
  // Each argument is a two-element array of name and kind, such as ["a", "int"]. Nesting arrays
  // keeps the arguments in their declared order, which callers depend on because they pass them by
  // position.
  for (const auto& [name, kind] : d.args) args.push_back(Value(Array{str(name), str(kind.to_string())}));
  o.insert("args", Value(std::move(args)));
  o.insert("block", str(text_of(d.block)));
  o.insert("permissions", permission_form(d.permissions));
  maybe(o, "comment", d.comment);
  if (d.returns) o.insert("returns", str(d.returns->to_string()));
  return Value(std::move(o));
}

Value structure(const sql::DefineAnalyzerStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  maybe(o, "function", d.function);
  // The optional and the list inside it are separate cases: no tokenizers leaves the key out,
  // while a list that is present but empty gives an empty array. Filters follow the same rule.
  if (d.tokenizers) {
    Array a;
    for (auto t : *d.tokenizers) a.push_back(str(std::string(sql::to_string(t))));
    o.insert("tokenizers", Value(std::move(a)));
  }
  if (d.filters) {
    Array a;
    for (const auto& f : *d.filters) a.push_back(str(f.to_string()));
    o.insert("filters", Value(std::move(a)));
  }
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineParamStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  o.insert("value", str(d.value.to_sql()));
  o.insert("permissions", permission_form(d.permissions));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineTableStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  o.insert("drop", Value(d.drop));
  o.insert("full", Value(d.full));
  o.insert("kind", eval::table_type_structure(d.kind));
  if (d.view) o.insert("view", str(d.view->to_string()));
  // Without a changefeed the key is missing. With one, the expiry is shown as duration text, not
  // as a duration value, and "original" carries the store_diff flag.
  if (d.changefeed) {
    Object cf;
    cf.insert("expiry", str(d.changefeed->expiry.to_string()));
    cf.insert("original", Value(d.changefeed->store_diff));
    o.insert("changefeed", Value(std::move(cf)));
  }
  o.insert("permissions", permissions_form(d.permissions));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineEventStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  o.insert("what", str(d.what));
  o.insert("when", str(d.when.to_sql()));
  // An event may run several expressions. They stay separate strings in an array, in stored order,
  // even when there is just one.
  Array then;
  for (const auto& v : d.then) then.push_back(str(v.to_sql()));
  o.insert("then", Value(std::move(then)));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineFieldStatement& d) {
  Object o;
  // A field's name is an idiom, not a plain string, so it goes through text_of. info_tb uses the
  // same text as the key of the text form, and remove_field builds the storage key from it, so the
  // three agree.
  o.insert("name", str(text_of(d.name)));
  o.insert("what", str(d.what));
  o.insert("flex", Value(d.flex));
  if (d.kind) o.insert("kind", str(d.kind->to_string()));
  if (d.value) o.insert("value", str(d.value->to_sql()));
  if (d.assert) o.insert("assert", str(d.assert->to_sql()));
  if (d.default_value) o.insert("default", str(d.default_value->to_sql()));
  if (d.reference) {
    Object r;
    r.insert("on_delete", str(d.reference->on_delete.to_string()));
    o.insert("reference", Value(std::move(r)));
  }
  o.insert("readonly", Value(d.readonly));
  o.insert("permissions", permissions_form(d.permissions));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

// Joins the columns into one string, with the separator before every column but the first: columns
// a and b.c give "a, b.c", a single column gives "a", and an empty list gives an empty string.
std::string cols_text(const std::vector<sql::Idiom>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ", ";
    out += text_of(cols[i]);
  }
  return out;
}

Value structure(const sql::DefineIndexStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  o.insert("what", str(d.what));
  o.insert("cols", str(cols_text(d.cols)));
  o.insert("index", str(d.index.to_string()));
  o.insert("defer", Value(d.defer));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const sql::DefineModelStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  o.insert("version", str(d.version));
  o.insert("permissions", permission_form(d.permissions));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

// The parameter's name states a precondition: this overload masks nothing itself, so it must be
// given a redacted copy. Reach it through accesses() and not with a definition straight from the
// transaction.
Value structure(const sql::DefineAccessStatement& redacted) {
  const auto& d = redacted;
  Object o;
  o.insert("name", str(d.name));
  o.insert("base", str(d.base.to_string()));
  if (d.authenticate) o.insert("authenticate", str(d.authenticate->to_sql()));
  Object du;
  du.insert("session", opt_duration(d.duration.session));
  const auto k = d.kind.kind;
  // A grant duration matters only where bearer grants exist: for a bearer access, or a record
  // access with refresh enabled. For other kinds the key is left out, even if the definition holds
  // a value.
  if (k == sql::AccessType::Kind::Bearer || (k == sql::AccessType::Kind::Record && d.kind.record.bearer)) {
    du.insert("grant", opt_duration(d.duration.grant));
  }
  const bool issues = k == sql::AccessType::Kind::Jwt && d.kind.jwt.issue.has_value();
  // A JWT access without an issuer creates no tokens, so it has no token duration to show. For
  // example, a verify-only JWT access lists just "session", a plain record access "session" and
  // "token", and a bearer access all three.
  if (k != sql::AccessType::Kind::Jwt || issues) du.insert("token", opt_duration(d.duration.token));
  o.insert("duration", Value(std::move(du)));
  o.insert("kind", access_type_form(d.kind));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

// The hash is a secret like an access key: an object form meant for
// display carries the redaction mark instead.
Value structure(const sql::DefineUserStatement& d) {
  Object o;
  o.insert("name", str(d.name));
  o.insert("base", str(d.base.to_string()));
  o.insert("hash", str(d.hash));
  Array roles;
  for (const auto& r : d.roles) roles.push_back(str(r));
  o.insert("roles", Value(std::move(roles)));
  Object du;
  du.insert("token", opt_duration(d.duration.token));
  du.insert("session", opt_duration(d.duration.session));
  o.insert("duration", Value(std::move(du)));
  maybe(o, "comment", d.comment);
  return Value(std::move(o));
}

Value structure(const dbs::node::Node& n) {
  Object o;
  o.insert("id", Value(n.id));
  o.insert("seen", Value(static_cast<long long>(n.heartbeat.value)));
  // The flag is turned round: the node stores `archived`, the form shows "active". node_text must
  // stay in step with it, writing ARCHIVED where this gives false.
  o.insert("active", Value(!n.archived));
  return Value(std::move(o));
}

// Gives three shapes: NONE, the string "AUTO", or an object with a single key, "include" or
// "exclude". Including tables a and b gives { include: [{ name: "a" }, { name: "b" }] }. Each
// table is an object, whereas functions_form lists bare names.
Value tables_form(const sql::TablesConfig& t) {
  using K = sql::TablesConfig::Kind;
  if (t.kind == K::None) return Value();
  if (t.kind == K::Auto) return str("AUTO");
  Array list;
  for (const auto& tb : t.tables) {
    Object one;
    one.insert("name", str(tb.name));
    list.push_back(Value(std::move(one)));
  }
  Object o;
  o.insert(t.kind == K::Include ? "include" : "exclude", Value(std::move(list)));
  return Value(std::move(o));
}

Value functions_form(const sql::FunctionsConfig& f) {
  using K = sql::FunctionsConfig::Kind;
  if (f.kind == K::None) return Value();
  if (f.kind == K::Auto) return str("AUTO");
  Array list;
  for (const auto& name : f.functions) list.push_back(str(name));
  Object o;
  o.insert(f.kind == K::Include ? "include" : "exclude", Value(std::move(list)));
  return Value(std::move(o));
}

// A later call of the same middleware replaces the earlier one's arguments.
Value api_config_form(const sql::ApiConfig& c) {
  Object o;
  // Unset permissions leave the key out, which differs from the false that permission_form gives
  // for None. Middleware likewise appears only when it was set, though possibly as an empty
  // object.
  if (c.permissions) o.insert("permissions", permission_form(*c.permissions));
  if (c.middleware) {
    Object m;
    // Keyed by middleware name, so the order of the calls is not a separate part of the form. With
    // m(1) followed by m(2), only the arguments [2] remain under m.
    for (const auto& call : *c.middleware) m.insert(call.name, Value(Array(call.args.begin(), call.args.end())));
    o.insert("middleware", Value(std::move(m)));
  }
  return Value(std::move(o));
}

Value structure(const sql::DefineConfigStatement& d) {
  Object o;
  // The config kind is the one key of the outer object. Any kind other than GraphQL takes the API
  // branch, so a new kind needs its own case here as well as in the key function of info_db.
  if (d.inner.kind == sql::ConfigInner::Kind::GraphQL) {
    Object g;
    g.insert("tables", tables_form(d.inner.graphql.tables));
    g.insert("functions", functions_form(d.inner.graphql.functions));
    o.insert("graphql", Value(std::move(g)));
  } else {
    o.insert("api", api_config_form(d.inner.api));
  }
  return Value(std::move(o));
}

// ---- API definitions

// The definition in its statement form, as DEFINE API writes it.
std::string api_text(const sql::ApiDefinition& d) {
  // The catalog keeps an ApiDefinition, which is not a statement, so a temporary statement is
  // filled in and rendered. Only these four fields are carried over; a field added to the
  // definition shows in the text only once it is copied here too.
  sql::DefineApiStatement s;
  s.path = Value::strand(path_text(d.path));
  s.actions = d.actions;
  s.fallback = d.fallback;
  s.config = d.config;
  return text_of(s);
}

Value structure(const sql::ApiAction& a) {
  Object o;
  Array methods;
  for (auto m : a.methods) methods.push_back(str(std::string(sql::method_text(m))));
  o.insert("methods", Value(std::move(methods)));
  o.insert("action", str(a.action.to_sql()));
  if (a.config) o.insert("config", api_config_form(*a.config));
  return Value(std::move(o));
}

Value structure(const sql::ApiDefinition& d) {
  Object o;
  // The same path_text result serves as the key in the text form of info_db, so both forms name an
  // API alike.
  o.insert("path", str(path_text(d.path)));
  if (d.config) o.insert("config", api_config_form(*d.config));
  if (d.fallback) o.insert("fallback", str(d.fallback->to_sql()));
  Array actions;
  for (const auto& a : d.actions) actions.push_back(structure(a));
  o.insert("actions", Value(std::move(actions)));
  return Value(std::move(o));
}

// ---- Live queries

Value structure(const sql::LiveStatement& l) {
  // The query's id is not among these keys. In the text form of info_tb it appears as the key of
  // the entry.
  Object o;
  o.insert("expr", str(text_of(l.expr)));
  o.insert("what", str(l.what.to_sql()));
  if (l.cond) o.insert("cond", str(l.cond->value.to_sql()));
  if (l.fetch) {
    Array fetch;
    for (const auto& f : *l.fetch) fetch.push_back(str(f.value.to_sql()));
    o.insert("fetch", Value(std::move(fetch)));
  }
  return Value(std::move(o));
}

// ---- Text forms

std::string node_text(const dbs::node::Node& n) {
  // A node with heartbeat 5 that is not archived reads "NODE <id> SEEN 5 ACTIVE". The heartbeat is
  // its raw stored number, the same one the object form shows as "seen".
  return "NODE " + n.id.to_string() + " SEEN " + std::to_string(n.heartbeat.value) +
         (n.archived ? " ARCHIVED" : " ACTIVE");
}

// A plain function with one fixed signature, so that it can be handed to category() by name.
// text_of accepts many types, which leaves nothing to deduce from its bare name.
std::string config_text(const sql::DefineConfigStatement& d) { return text_of(d); }

// ---- Categories

template <class T, class Key, class Text>
Value category(const std::vector<T>& list, bool structured, Key key, Text text) {
  // `key` and `text` are not called in this branch. The overload of structure() is chosen by
  // element type, and as these overloads live in another namespace than their arguments,
  // argument-dependent lookup does not find them: a new overload must be declared above this
  // template to be seen.
  if (structured) {
    Array a;
    a.reserve(list.size());
    for (const auto& d : list) a.push_back(structure(d));
    return Value(std::move(a));
  }
  Object o;
  // Entries are filed under their key, so keys must be distinct within one category, or one
  // definition would hide another. The array form has no such need.
  for (const auto& d : list) o.insert(key(d), str(text(d)));
  return Value(std::move(o));
}

template <class T>
Value by_name(const std::vector<T>& list, bool structured) {
  return category(list, structured, [](const T& d) { return d.name; }, [](const T& d) { return text_of(d); });
}

Value accesses(const std::vector<sql::DefineAccessStatement>& list, bool structured) {
  // The transaction's list is const and stays as it is; redacted copies are made and both output
  // forms are built from them. Passing `list` to by_name directly would put the stored keys into
  // the result.
  std::vector<sql::DefineAccessStatement> redacted;
  redacted.reserve(list.size());
  for (const auto& a : list) redacted.push_back(a.redacted());
  return by_name(redacted, structured);
}

Value system_form() {
  // One snapshot is taken and all the figures come from it, so they belong to the same reading.
  const cnf::SystemInformation s = cnf::system_information();
  Object o;
  o.insert("available_parallelism", Value(static_cast<long long>(s.available_parallelism)));
  o.insert("cpu_usage", Value(static_cast<double>(s.cpu_usage)));
  o.insert("load_average", Value(Array{Value(s.load_average[0]), Value(s.load_average[1]),
                                       Value(s.load_average[2])}));
  o.insert("memory_usage", Value(static_cast<long long>(s.memory_usage)));
  o.insert("physical_cores", Value(static_cast<long long>(s.physical_cores)));
  o.insert("memory_allocated", Value(static_cast<long long>(s.memory_allocated)));
  o.insert("threads", Value(static_cast<long long>(s.threads)));
  return Value(std::move(o));
}

EngineResult<Value> info_root(const sql::InfoStatement& s, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  // The right to view is checked before the transaction is asked for, so a refused caller reads
  // nothing. Root needs neither namespace nor database, hence no Frame as in the narrower levels.
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind(Tag::Any), sql::Base{}));
  auto tx = QLR_TRY(ctx->transaction_handle());
  Object o;
  o.insert("accesses", accesses(*QLR_TRY(tx->all_root_accesses()), s.structured));
  o.insert("namespaces", by_name(*QLR_TRY(tx->all_ns()), s.structured));
  o.insert("nodes", category(*QLR_TRY(tx->all_nodes()), s.structured,
                             [](const dbs::node::Node& n) { return n.id.to_string(); }, node_text));
  o.insert("system", system_form());
  o.insert("users", by_name(*QLR_TRY(kvs::all_root_users(*tx)), s.structured));
  return Value(std::move(o));
}

EngineResult<Value> info_ns(const sql::InfoStatement& s, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  // The Frame supplies the transaction and the namespace for all the reads below. If one of them
  // fails, the whole statement fails; a partial object is never returned.
  Frame f = QLR_TRY(enter_view(ctx, opt, sql::Base{sql::Base::Kind::Ns, {}}));
  Object o;
  o.insert("accesses", accesses(*QLR_TRY(f.tx->all_ns_accesses(f.ns)), s.structured));
  o.insert("databases", by_name(*QLR_TRY(f.tx->all_db(f.ns)), s.structured));
  o.insert("users", by_name(*QLR_TRY(kvs::all_ns_users(*f.tx, f.ns)), s.structured));
  return Value(std::move(o));
}

EngineResult<kvs::Version> version_of(const sql::InfoStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt) {
  // Without a VERSION clause a default-constructed Version goes to the reads. Otherwise the clause
  // is an expression that has to be computed first, which is why the database and table levels
  // need `stk`.
  if (!s.version) return kvs::Version();
  return kvs::Version(eval::read_version(QLR_TRY(eval::compute_version(*s.version, stk, ctx, opt, nullptr))));
}

EngineResult<Value> info_db(const sql::InfoStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                            const dbs::Options& opt) {
  Frame f = QLR_TRY(enter_view(ctx, opt, sql::Base{sql::Base::Kind::Db, {}}));
  const kvs::Version version = QLR_TRY(version_of(s, stk, ctx, opt));
  Object o;
  o.insert("accesses", accesses(*QLR_TRY(f.tx->all_db_accesses(f.ns, f.db)), s.structured));
  o.insert("apis", category(*QLR_TRY(f.tx->all_db_apis(f.ns, f.db)), s.structured,
                            [](const sql::ApiDefinition& d) { return path_text(d.path); }, api_text));
  o.insert("analyzers", by_name(*QLR_TRY(f.tx->all_db_analyzers(f.ns, f.db)), s.structured));
  o.insert("functions", by_name(*QLR_TRY(f.tx->all_db_functions(f.ns, f.db)), s.structured));
  o.insert("models", by_name(*QLR_TRY(f.tx->all_db_models(f.ns, f.db)), s.structured));
  o.insert("params", by_name(*QLR_TRY(f.tx->all_db_params(f.ns, f.db)), s.structured));
  // Only the table list is read at the requested version. The other categories are read without
  // one, so with a VERSION clause the result can combine older tables with present functions,
  // params and users.
  o.insert("tables", by_name(*QLR_TRY(f.tx->all_tb(f.ns, f.db, version)), s.structured));
  o.insert("users", by_name(*QLR_TRY(kvs::all_db_users(*f.tx, f.ns, f.db)), s.structured));
  o.insert("configs", category(*QLR_TRY(f.tx->all_db_configs(f.ns, f.db)), s.structured,
                               [](const sql::DefineConfigStatement& d) {
                                 // A config has no name, so its kind serves as the key: the text
                                 // form has at most "GraphQL" and "API". The object form spells
                                 // the same kinds "graphql" and "api".
                                 return std::string(d.inner.kind == sql::ConfigInner::Kind::GraphQL ? "GraphQL"
                                                                                                     : "API");
                               },
                               config_text));
  return Value(std::move(o));
}

EngineResult<Value> info_tb(const sql::InfoStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                            const dbs::Options& opt) {
  Frame f = QLR_TRY(enter_view(ctx, opt, sql::Base{sql::Base::Kind::Db, {}}));
  const kvs::Version version = QLR_TRY(version_of(s, stk, ctx, opt));
  Object o;
  o.insert("events", by_name(*QLR_TRY(f.tx->all_tb_events(f.ns, f.db, s.name)), s.structured));
  // As with tables at the database level, the version applies to this list alone; events, indexes,
  // live queries and views are read without it.
  const auto fields = QLR_TRY(f.tx->all_tb_fields(f.ns, f.db, s.name, version));
  o.insert("fields", category(*fields, s.structured, [](const sql::DefineFieldStatement& d) { return text_of(d.name); },
                              [](const sql::DefineFieldStatement& d) { return text_of(d); }));
  o.insert("indexes", by_name(*QLR_TRY(f.tx->all_tb_indexes(f.ns, f.db, s.name)), s.structured));
  o.insert("lives", category(*QLR_TRY(f.tx->all_tb_lives(f.ns, f.db, s.name)), s.structured,
                             [](const sql::LiveStatement& l) { return l.id.to_string(); },
                             [](const sql::LiveStatement& l) { return text_of(l); }));
  // These are the views that read from this table, not the tables of the database.
  // remove_table_steps walks the same list to detach such views when their source goes.
  o.insert("tables", by_name(*QLR_TRY(f.tx->all_tb_views(f.ns, f.db, s.name)), s.structured));
  return Value(std::move(o));
}

EngineResult<Value> info_user(const sql::InfoStatement& s, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  // Computed even when the statement names its own base, so a failure here ends the statement in
  // both cases. Without ON, the level selected in the session decides where the user is looked up.
  const sql::Base selected = QLR_TRY(opt.selected_base());
  const sql::Base base = s.base ? *s.base : selected;
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind(Tag::Actor), base));
  auto tx = QLR_TRY(ctx->transaction_handle());
  std::shared_ptr<const sql::DefineUserStatement> user;
  // The namespace and database are asked for only in the cases that need them, so a root user can
  // be shown with neither selected. Users of the same name at different levels are separate
  // entries, and no other level is tried.
  switch (base.kind) {
    case sql::Base::Kind::Root: user = QLR_TRY(kvs::get_root_user(*tx, s.name)); break;
    case sql::Base::Kind::Ns: user = QLR_TRY(kvs::get_ns_user(*tx, QLR_TRY(opt.ns()), s.name)); break;
    case sql::Base::Kind::Db:
      user = QLR_TRY(kvs::get_db_user(*tx, QLR_TRY(opt.ns()), QLR_TRY(opt.db()), s.name));
      break;
    case sql::Base::Kind::Sc: return fail(EngineError(ErrorCode::InvalidAuth));
  }
  if (s.structured) return structure(*user);
  return str(text_of(*user));
}

EngineResult<Value> info_index(const sql::InfoStatement& s, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind(Tag::Actor),
                                        sql::Base{sql::Base::Kind::Db, {}}));
  auto tx = QLR_TRY(ctx->transaction_handle());
  // Without an index builder the answer is an empty object, given before the namespace, the
  // database or the index itself is looked at. A missing index is therefore not reported on this
  // path.
  if (!ctx->index_builder()) return Value(Object{});
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  std::optional<idx::build::IndexBuildStatus> running;
  // The status is read before the definition because the lookup below needs it to interpret a
  // not-found. It stays empty when there is no manager, or when the manager has no build for this
  // index.
  if (auto* builds = idx::build::manager_of(ctx)) running = QLR_TRY(builds->status(ns, db, s.table, s.name));
  if (auto ix = tx->get_tb_index(ns, db, s.table, s.name); !ix) {
    // A failed build takes its definition back; its error stays readable
    // until the index is defined again.
    const bool failed = running && running->kind == idx::build::IndexBuildStatus::Kind::Error;
    // Both conditions must hold to go on: a build in the Error state and a lookup that failed with
    // IxNotFound. A missing index with no failed build is an ordinary error, and so is any other
    // lookup failure, even after a failed build.
    if (!failed || !ix.error().is(ErrorCode::IxNotFound)) return fail(std::move(ix.error()));
  }
  // An index without a registered build was built inside its defining
  // transaction (or its build completed before this datastore started).
  idx::build::IndexBuildStatus status = running ? std::move(*running) : idx::build::IndexBuildStatus::ready({}, {}, {});
  Object o;
  o.insert("building", status.into_value());
  return Value(std::move(o));
}

}  // namespace

EngineResult<Value> compute_info(const sql::InfoStatement& stm, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt, const eval::CursorDoc*) {
  using K = sql::InfoStatement::Kind;
  // Only the database and table levels receive `stk`, as they may have a VERSION expression to
  // compute. The switch has no default, so a compiler can warn about an unhandled kind; a value
  // outside the enumerators falls through to the error below.
  switch (stm.kind) {
    case K::Root: return info_root(stm, ctx, opt);
    case K::Ns: return info_ns(stm, ctx, opt);
    case K::Db: return info_db(stm, stk, ctx, opt);
    case K::Tb: return info_tb(stm, stk, ctx, opt);
    case K::User: return info_user(stm, ctx, opt);
    case K::Index: return info_index(stm, ctx, opt);
  }
  return fail(EngineError::make(ErrorCode::Unimplemented, std::string("INFO")));
}

}  // namespace qlr::engine::ddl
