// Diagnostic forms of REMOVE, ALTER and ACCESS, and of the CONFIG and API
// definitions.
#include <optional>

#include "engine/sql/text/render_debug_parts.h"
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/sql/text/render_debug.h"
#include "engine/sql/text/render_debug_statements.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

using namespace debug_parts;

namespace {

// `Base` has a `debug_form` that returns a string and no appender in render_debug.h, so this goes
// through `opt_of` with a lambda and not through `opt`.
void opt_base(std::string& out, const std::optional<Base>& b) {
  opt_of(out, b, [&](const Base& x) { out += debug_form(x); });
}

// Keeps three states apart: None for a flag that was not given, Some(true) and Some(false) for one
// that was.
void opt_flag(std::string& out, const std::optional<bool>& b) {
  opt_of(out, b, [&](bool x) { flag(out, x); });
}

// A WHERE held by pointer: null is the absent clause.
void boxed_cond(std::string& out, const Box<Cond>& c) {
  // `opt` takes a `std::optional` and cannot take a `Box`, so the same text is written by hand:
  // None or Some(Cond(...)).
  if (!c) {
    out += "None";
    return;
  }
  out += "Some(";
  fmt_debug(out, *c);
  out += ")";
}

// Fields shared by every REMOVE record: the name first, `if_exists` after
// the kind's own fields.
struct RemoveFields {
  // Refers to the caller's string, so pieces written straight to `out` between two calls land in
  // the right place. Call `name` first, then the field methods in the order wanted, then `end`,
  // which closes the brace that `name` opened.
  std::string& out;
  void name(std::string_view type, std::string_view n) {
    out += type;
    out += " { name: ";
    ident(out, n);
  }
  // Starts with the separator, as `flag_field` does, so a first field must already be written.
  void ident_field(std::string_view field, std::string_view v) {
    out += ", ";
    out += field;
    out += ": ";
    ident(out, v);
  }
  void flag_field(std::string_view field, bool v) {
    out += ", ";
    out += field;
    out += ": ";
    flag(out, v);
  }
  void end() { out += " }"; }
};

// One overload for each alternative of `RemoveStatement::Body`, chosen by `std::visit`. A
// namespace a with both flags unset reads RemoveNamespaceStatement { name: Ident("a"), if_exists:
// false, expunge: false }.
void remove_record(std::string& out, const RemoveNamespaceStatement& s) {
  RemoveFields f{out};
  f.name("RemoveNamespaceStatement", s.name);
  f.flag_field("if_exists", s.if_exists);
  f.flag_field("expunge", s.expunge);
  f.end();
}
void remove_record(std::string& out, const RemoveDatabaseStatement& s) {
  RemoveFields f{out};
  f.name("RemoveDatabaseStatement", s.name);
  f.flag_field("if_exists", s.if_exists);
  f.flag_field("expunge", s.expunge);
  f.end();
}
void remove_record(std::string& out, const RemoveFunctionStatement& s) {
  RemoveFields f{out};
  f.name("RemoveFunctionStatement", s.name);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
void remove_record(std::string& out, const RemoveAnalyzerStatement& s) {
  RemoveFields f{out};
  f.name("RemoveAnalyzerStatement", s.name);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
// `RemoveFields` has no method for a base, so the field is appended by hand with its own leading
// separator. It has to stay between `name` and `if_exists` to keep the field order.
void remove_record(std::string& out, const RemoveAccessStatement& s) {
  RemoveFields f{out};
  f.name("RemoveAccessStatement", s.name);
  out += ", base: " + debug_form(s.base);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
void remove_record(std::string& out, const RemoveParamStatement& s) {
  RemoveFields f{out};
  f.name("RemoveParamStatement", s.name);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
void remove_record(std::string& out, const RemoveTableStatement& s) {
  RemoveFields f{out};
  f.name("RemoveTableStatement", s.name);
  f.flag_field("if_exists", s.if_exists);
  f.flag_field("expunge", s.expunge);
  f.end();
}
void remove_record(std::string& out, const RemoveEventStatement& s) {
  RemoveFields f{out};
  f.name("RemoveEventStatement", s.name);
  f.ident_field("what", s.what);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
// The name of a field is not a plain identifier but has a `fmt_debug` form of its own. The opening
// is therefore written by hand in place of `name()`, and the helper takes over from the second
// field.
void remove_record(std::string& out, const RemoveFieldStatement& s) {
  out += "RemoveFieldStatement { name: ";
  fmt_debug(out, s.name);
  RemoveFields f{out};
  f.ident_field("what", s.what);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
void remove_record(std::string& out, const RemoveIndexStatement& s) {
  RemoveFields f{out};
  f.name("RemoveIndexStatement", s.name);
  f.ident_field("what", s.what);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
void remove_record(std::string& out, const RemoveUserStatement& s) {
  RemoveFields f{out};
  f.name("RemoveUserStatement", s.name);
  out += ", base: " + debug_form(s.base);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}
// The version is quoted text without the Ident wrapper, so it does not go through `ident_field`.
void remove_record(std::string& out, const RemoveModelStatement& s) {
  RemoveFields f{out};
  f.name("RemoveModelStatement", s.name);
  out += ", version: ";
  debug_text(out, s.version);
  f.flag_field("if_exists", s.if_exists);
  f.end();
}

// Every kind other than `Record` is written as a user. Just the member that belongs to the kind is
// read.
void subject(std::string& out, const Subject& s) {
  if (s.kind == Subject::Kind::Record) {
    out += "Record(";
    fmt_debug(out, s.record);
  } else {
    out += "User(";
    ident(out, s.user);
  }
  out += ")";
}

// Shared by SHOW and REVOKE, whose records have the same four fields and differ in type name. The
// caller writes the variant name and the outer parentheses.
template <class S>
void show_like(std::string& out, std::string_view name, const S& s) {
  out += name;
  out += " { ac: ";
  ident(out, s.ac);
  out += ", base: ";
  opt_base(out, s.base);
  out += ", gr: ";
  opt_ident(out, s.gr);
  out += ", cond: ";
  boxed_cond(out, s.cond);
  out += " }";
}

// The name table is indexed by the numeric value of the kind and must follow the order of the
// enum.
void tables_config(std::string& out, const TablesConfig& t) {
  static constexpr std::string_view kNames[] = {"None", "Auto", "Include", "Exclude"};
  out += kNames[static_cast<size_t>(t.kind)];
  // None and Auto are complete as bare names. The other two go on with their list, so including
  // one table a reads Include([TableConfig { name: "a" }]).
  if (t.kind != TablesConfig::Kind::Include && t.kind != TablesConfig::Kind::Exclude) return;
  out += "(";
  list_of(out, t.tables, [&](const TableConfig& c) {
    out += "TableConfig { name: ";
    debug_text(out, c.name);
    out += " }";
  });
  out += ")";
}

// Built like `tables_config`, with the same rule for the order of the names, but the entries are
// quoted strings without a record: Exclude(["a", "b"]).
void functions_config(std::string& out, const FunctionsConfig& f) {
  static constexpr std::string_view kNames[] = {"None", "Auto", "Include", "Exclude"};
  out += kNames[static_cast<size_t>(f.kind)];
  if (f.kind != FunctionsConfig::Kind::Include && f.kind != FunctionsConfig::Kind::Exclude) return;
  out += "(";
  list_of(out, f.functions, [&](const std::string& n) { debug_text(out, n); });
  out += ")";
}

// Written in three places: the API form of DEFINE CONFIG, each action of DEFINE API, and that
// statement's own config. A middleware m with no arguments reads Some(RequestMiddleware([("m",
// [])])).
void api_config(std::string& out, const ApiConfig& c) {
  out += "ApiConfig { middleware: ";
  opt_of(out, c.middleware, [&](const RequestMiddleware& m) {
    out += "RequestMiddleware(";
    list_of(out, m, [&](const Middleware& x) {
      out += "(";
      debug_text(out, x.name);
      out += ", ";
      list_of(out, x.args, [&](const Value& v) { fmt_debug(out, v); });
      out += ")";
    });
    out += ")";
  });
  out += ", permissions: ";
  opt_of(out, c.permissions, [&](const Permission& p) { out += debug_form(p); });
  out += " }";
}

}  // namespace

void fmt_debug(std::string& out, const RemoveStatement& s) {
  // Indexed by the position of the active alternative, so the names must be in the order of
  // `RemoveStatement::Body`.
  static constexpr std::string_view kNames[] = {"Namespace", "Database", "Function", "Analyzer",
                                                "Access",    "Param",    "Table",    "Event",
                                                "Field",     "Index",    "User",     "Model"};
  // Catches an alternative added without a name, since the counts then differ. It does not compare
  // the order: swapping two alternatives still compiles and has to be matched in the table by
  // hand.
  static_assert(std::size(kNames) == std::variant_size_v<RemoveStatement::Body>);
  out += kNames[s.body.index()];
  out += "(";
  // Each alternative needs a `remove_record` overload, because the visitor is instantiated for all
  // of them.
  std::visit([&](const auto& r) { remove_record(out, r); }, s.body);
  out += ")";
}

// Each case reads its own member and closes both the record and the variant name before it
// returns. A kind without a case would append nothing.
void fmt_debug(std::string& out, const AccessStatement& s) {
  switch (s.kind) {
    case AccessStatement::Kind::Grant:
      out += "Grant(AccessStatementGrant { ac: ";
      ident(out, s.grant.ac);
      out += ", base: ";
      opt_base(out, s.grant.base);
      out += ", subject: ";
      subject(out, s.grant.subject);
      out += " })";
      return;
    case AccessStatement::Kind::Show:
      out += "Show(";
      show_like(out, "AccessStatementShow", s.show);
      out += ")";
      return;
    case AccessStatement::Kind::Revoke:
      out += "Revoke(";
      show_like(out, "AccessStatementRevoke", s.revoke);
      out += ")";
      return;
    case AccessStatement::Kind::Purge:
      out += "Purge(AccessStatementPurge { ac: ";
      ident(out, s.purge.ac);
      out += ", base: ";
      opt_base(out, s.purge.base);
      out += ", expired: ";
      flag(out, s.purge.expired);
      out += ", revoked: ";
      flag(out, s.purge.revoked);
      // The type name is added here because the `Duration` overload writes just the time.
      out += ", grace: Duration(";
      fmt_debug(out, s.purge.grace);
      out += ") })";
      return;
  }
}

// The record holds a table alteration, so the variant name Table is fixed and no kind is tested.
void fmt_debug(std::string& out, const AlterStatement& s) {
  const AlterTableStatement& t = s.table;
  out += "Table(AlterTableStatement { name: ";
  ident(out, t.name);
  out += ", if_exists: ";
  flag(out, t.if_exists);
  out += ", drop: ";
  opt_flag(out, t.drop);
  out += ", full: ";
  opt_flag(out, t.full);
  out += ", permissions: ";
  opt_of(out, t.permissions, [&](const Permissions& p) { fmt_debug(out, p); });
  // Set, removed (Some(None)) or left alone (None).
  out += ", changefeed: ";
  // The outer optional tells whether the clause was given and the box whether it holds a feed. No
  // clause gives None, a null box gives Some(None), and a held feed gives Some(Some(...)).
  opt_of(out, t.changefeed, [&](const Box<ChangeFeed>& c) {
    if (!c) {
      out += "None";
      return;
    }
    out += "Some(";
    fmt_debug(out, *c);
    out += ")";
  });
  out += ", comment: ";
  // The same three states with two optionals in place of a box: a new comment x reads
  // Some(Some(Strand("x"))), a removed one Some(None).
  opt_of(out, t.comment, [&](const std::optional<std::string>& c) {
    opt_of(out, c, [&](const std::string& x) {
      out += "Strand(";
      debug_text(out, x);
      out += ")";
    });
  });
  out += ", kind: ";
  opt_of(out, t.kind, [&](const TableType& k) { fmt_debug(out, k); });
  out += " })";
}

// Every inner kind other than `GraphQL` is written as Api, and just the member of the chosen kind
// is read.
void fmt_debug(std::string& out, const DefineConfigStatement& s) {
  out += "DefineConfigStatement { inner: ";
  if (s.inner.kind == ConfigInner::Kind::GraphQL) {
    out += "GraphQL(GraphQLConfig { tables: ";
    tables_config(out, s.inner.graphql.tables);
    out += ", functions: ";
    functions_config(out, s.inner.graphql.functions);
    out += " })";
  } else {
    out += "Api(";
    api_config(out, s.inner.api);
    out += ")";
  }
  out += ", if_not_exists: ";
  flag(out, s.if_not_exists);
  out += ", overwrite: ";
  flag(out, s.overwrite);
  out += " }";
}

void fmt_debug(std::string& out, const DefineApiStatement& s) {
  out += "DefineApiStatement { if_not_exists: ";
  flag(out, s.if_not_exists);
  out += ", overwrite: ";
  flag(out, s.overwrite);
  out += ", path: ";
  fmt_debug(out, s.path);
  out += ", actions: ";
  list_of(out, s.actions, [&](const ApiAction& a) {
    out += "ApiAction { methods: ";
    // Method names are appended bare, without quotes or Ident, as they are variant names and not
    // text from the query.
    list_of(out, a.methods, [&](Method m) { out += method_variant_name(m); });
    out += ", action: ";
    fmt_debug(out, a.action);
    out += ", config: ";
    opt_of(out, a.config, [&](const ApiConfig& c) { api_config(out, c); });
    out += " }";
  });
  out += ", fallback: ";
  // The fallback is one value for the whole definition, while each entry of `actions` has its own
  // value and its own optional config.
  opt_of(out, s.fallback, [&](const Value& v) { fmt_debug(out, v); });
  out += ", config: ";
  opt_of(out, s.config, [&](const ApiConfig& c) { api_config(out, c); });
  out += " }";
}

}  // namespace qlr::engine::sql
