// Diagnostic forms of the control, session and information statements.
#include <optional>

#include "engine/sql/text/render_debug_parts.h"
#include <vector>

#include "engine/sql/text/render_debug.h"
#include "engine/sql/text/render_debug_statements.h"
#include "engine/sql/statements/stmt_control.h"

namespace qlr::engine::sql {

using namespace debug_parts;

namespace {

// INFO keeps its VERSION clause as a bare value; it shows as the record.
void opt_version(std::string& out, const std::optional<Value>& v) {
  if (!v) {
    out += "None";
    return;
  }
  // Adds the Version name that the clause record writes for itself elsewhere, so INFO and SELECT
  // both show Some(Version(...)).
  out += "Some(Version(";
  fmt_debug(out, *v);
  out += "))";
}

// Gives the same text as `opt_base` in the admin file, None or Some( ) around the base's own form.
void control_opt_base(std::string& out, const std::optional<Base>& b) {
  out += b ? "Some(" + debug_form(*b) + ")" : std::string("None");
}

}  // namespace

// The table comes first and the index second: index i on table t reads Idx(Ident("t"),
// Ident("i")). INFO for an index uses the opposite order.
void fmt_debug(std::string& out, const AnalyzeStatement& s) {
  out += "Idx(";
  ident(out, s.table);
  out += ", ";
  ident(out, s.index);
  out += ")";
}

// These five records have no fields to show, so the parameter stays unnamed and the type name is
// the whole form, without braces.
void fmt_debug(std::string& out, const BeginStatement&) { out += "BeginStatement"; }
void fmt_debug(std::string& out, const BreakStatement&) { out += "BreakStatement"; }
void fmt_debug(std::string& out, const ContinueStatement&) { out += "ContinueStatement"; }
void fmt_debug(std::string& out, const CancelStatement&) { out += "CancelStatement"; }
void fmt_debug(std::string& out, const CommitStatement&) { out += "CommitStatement"; }

// The loop variable carries two wrappers, so a parameter x reads param: Param(Ident("x")).
void fmt_debug(std::string& out, const ForeachStatement& s) {
  out += "ForeachStatement { param: Param(";
  ident(out, s.param);
  out += "), range: ";
  fmt_debug(out, s.range);
  out += ", block: ";
  fmt_debug(out, s.block);
  out += " }";
}

// The pairs keep their stored order, which is the order of the branches. `close` stands apart from
// them and shows as None when it is unset.
void fmt_debug(std::string& out, const IfelseStatement& s) {
  out += "IfelseStatement { exprs: [";
  for (size_t i = 0; i < s.exprs.size(); ++i) {
    if (i) out += ", ";
    out += "(";
    fmt_debug(out, s.exprs[i].first);
    out += ", ";
    fmt_debug(out, s.exprs[i].second);
    out += ")";
  }
  out += "], close: ";
  opt(out, s.close);
  out += " }";
}

// Each case opens the parenthesis with its variant name and leaves by `break` to the shared
// closing one at the end. The fields are positional and have no names, so their order alone tells
// them apart.
void fmt_debug(std::string& out, const InfoStatement& s) {
  switch (s.kind) {
    case InfoStatement::Kind::Root:
    case InfoStatement::Kind::Ns:
      // Root and Ns have the same single field and differ in name only: Root(false) or Ns(false).
      out += s.kind == InfoStatement::Kind::Root ? "Root(" : "Ns(";
      flag(out, s.structured);
      break;
    case InfoStatement::Kind::Db:
      out += "Db(";
      flag(out, s.structured);
      out += ", ";
      opt_version(out, s.version);
      break;
    // The fields of Db with the table name in front: table t without a version reads
    // Tb(Ident("t"), false, None).
    case InfoStatement::Kind::Tb:
      out += "Tb(";
      ident(out, s.name);
      out += ", ";
      flag(out, s.structured);
      out += ", ";
      opt_version(out, s.version);
      break;
    // The optional base sits between the name and the flag; without one, user u reads
    // User(Ident("u"), None, false).
    case InfoStatement::Kind::User:
      out += "User(";
      ident(out, s.name);
      out += ", ";
      control_opt_base(out, s.base);
      out += ", ";
      flag(out, s.structured);
      break;
    // The index name comes first and its table second.
    case InfoStatement::Kind::Index:
      out += "Index(";
      ident(out, s.name);
      out += ", ";
      ident(out, s.table);
      out += ", ";
      flag(out, s.structured);
      break;
  }
  out += ")";
}

void fmt_debug(std::string& out, const KillStatement& s) {
  out += "KillStatement { id: ";
  fmt_debug(out, s.id);
  out += " }";
}

void fmt_debug(std::string& out, const LiveStatement& s) {
  // Both ids are written as bare text inside Uuid( ), without the quotes that `debug_text` would
  // add.
  out += "LiveStatement { id: Uuid(" + s.id.to_string() + "), node: Uuid(" + s.node.to_string() + "), expr: ";
  fmt_debug(out, s.expr);
  out += ", what: ";
  fmt_debug(out, s.what);
  out += ", cond: ";
  opt(out, s.cond);
  out += ", fetch: ";
  opt_fetchs(out, s.fetch);
  // The session's authentication is the evaluation layer's record and may
  // carry its token claims: only its presence is shown.
  out += ", auth: ";
  out += s.auth ? "Some(Auth)" : "None";
  out += ", session: ";
  opt(out, s.session);
  out += " }";
}

void fmt_debug(std::string& out, const OptionStatement& s) {
  out += "OptionStatement { name: ";
  ident(out, s.name);
  out += ", what: ";
  flag(out, s.what);
  out += " }";
}

void fmt_debug(std::string& out, const OutputStatement& s) {
  out += "OutputStatement { what: ";
  fmt_debug(out, s.what);
  out += ", fetch: ";
  opt_fetchs(out, s.fetch);
  out += " }";
}

// The name is quoted text without Param or Ident around it, unlike the loop variable of FOR.
// `kind` is None when no type was declared.
void fmt_debug(std::string& out, const SetStatement& s) {
  out += "SetStatement { name: ";
  debug_text(out, s.name);
  out += ", what: ";
  fmt_debug(out, s.what);
  out += ", kind: ";
  opt(out, s.kind);
  out += " }";
}

// Every kind other than `Timestamp` is written as a versionstamp, a plain decimal number such as
// Versionstamp(42). The timestamp gets its Datetime name here, as the overload for it writes just
// the time.
void fmt_debug(std::string& out, const ShowSince& s) {
  if (s.kind == ShowSince::Kind::Timestamp) {
    out += "Timestamp(Datetime(";
    fmt_debug(out, s.timestamp);
    out += "))";
    return;
  }
  out += "Versionstamp(" + std::to_string(s.versionstamp) + ")";
}

void fmt_debug(std::string& out, const ShowStatement& s) {
  out += "ShowStatement { table: ";
  // The name is wrapped as Table("t") and not as an identifier, so `opt_ident` does not fit.
  if (s.table) {
    out += "Some(Table(";
    debug_text(out, *s.table);
    out += "))";
  } else {
    out += "None";
  }
  out += ", since: ";
  fmt_debug(out, s.since);
  out += ", limit: ";
  // Tests for presence and not for the number, so a limit of 0 reads Some(0).
  out += s.limit ? "Some(" + std::to_string(*s.limit) + ")" : std::string("None");
  out += " }";
}

// The type name is added around the bare time: 5.25 seconds reads SleepStatement { duration:
// Duration(5.25s) }.
void fmt_debug(std::string& out, const SleepStatement& s) {
  out += "SleepStatement { duration: Duration(";
  fmt_debug(out, s.duration);
  out += ") }";
}

void fmt_debug(std::string& out, const ThrowStatement& s) {
  out += "ThrowStatement { error: ";
  fmt_debug(out, s.error);
  out += " }";
}

// Either part may be absent on its own: with just a namespace a, this reads UseStatement { ns:
// Some(Ident("a")), db: None }.
void fmt_debug(std::string& out, const UseStatement& s) {
  out += "UseStatement { ns: ";
  opt_ident(out, s.ns);
  out += ", db: ";
  opt_ident(out, s.db);
  out += " }";
}

void fmt_debug(std::string& out, const RebuildIndexStatement& s) {
  out += "RebuildIndexStatement { name: ";
  ident(out, s.name);
  out += ", what: ";
  ident(out, s.what);
  out += ", if_exists: ";
  flag(out, s.if_exists);
  out += " }";
}

// Writes the variant name around the record of the overload above, giving
// Index(RebuildIndexStatement { ... }).
void fmt_debug(std::string& out, const RebuildStatement& s) {
  out += "Index(";
  fmt_debug(out, s.index);
  out += ")";
}

}  // namespace qlr::engine::sql
