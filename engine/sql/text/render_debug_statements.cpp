// Diagnostic forms of the data statements, of their clause records and of
// `Statement` itself.
#include "engine/sql/text/render_debug_statements.h"

#include "engine/sql/text/render_debug_parts.h"

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {

using namespace debug_parts;

namespace {

// A present but empty list gives Some(Idioms([])), which stays distinct from the None of a missing
// clause.
void opt_idioms(std::string& out, const std::optional<std::vector<Idiom>>& is) {
  if (!is) {
    out += "None";
    return;
  }
  out += "Some(Idioms(";
  idioms(out, *is);
  out += "))";
}

// Writes the form of a record that holds a single value: the name "Limit" around a value v gives
// Limit(v), with v in its own form.
void wrapped(std::string& out, std::string_view name, const Value& v) {
  out += name;
  out += "(";
  fmt_debug(out, v);
  out += ")";
}

// Each assignment becomes a (path, operator, value) triple, and the triples sit in one bracketed
// list. The operator's text comes from `op.debug()`.
void assignments(std::string& out, const std::vector<Assignment>& as) {
  list_of(out, as, [&](const Assignment& a) {
    out += "(";
    fmt_debug(out, a.path);
    out += ", " + a.op.debug() + ", ";
    fmt_debug(out, a.value);
    out += ")";
  });
}

}  // namespace

// `Fields` is the one kind here with a payload; the others are bare names. There is no default
// case, so a kind without a case of its own would append nothing.
void fmt_debug(std::string& out, const Output& c) {
  switch (c.kind) {
    case Output::Kind::None: out += "None"; return;
    case Output::Kind::Null: out += "Null"; return;
    case Output::Kind::Diff: out += "Diff"; return;
    case Output::Kind::After: out += "After"; return;
    case Output::Kind::Before: out += "Before"; return;
    case Output::Kind::Fields:
      out += "Fields(";
      fmt_debug(out, c.fields);
      out += ")";
      return;
  }
}

// These four clauses differ in name only. They write no Some or None themselves: a statement
// passes its optional clause to `opt`, which turns this into Some(Cond(...)).
void fmt_debug(std::string& out, const Cond& c) { wrapped(out, "Cond", c.value); }
void fmt_debug(std::string& out, const Limit& c) { wrapped(out, "Limit", c.value); }
void fmt_debug(std::string& out, const Start& c) { wrapped(out, "Start", c.value); }
void fmt_debug(std::string& out, const Version& c) { wrapped(out, "Version", c.value); }

// The list and each of its items carry a name, so two splits a and b read Splits([Split(a),
// Split(b)]). `Groups` below follows the same pattern.
void fmt_debug(std::string& out, const Splits& c) {
  out += "Splits(";
  list_of(out, c.list, [&](const Split& s) { wrapped(out, "Split", s.value); });
  out += ")";
}

void fmt_debug(std::string& out, const Groups& c) {
  out += "Groups(";
  list_of(out, c.list, [&](const Group& g) { wrapped(out, "Group", g.value); });
  out += ")";
}

// The `Duration` overload writes just the time, so its type name is added here: 5.25 seconds reads
// Timeout(Duration(5.25s)).
void fmt_debug(std::string& out, const Timeout& c) {
  out += "Timeout(Duration(";
  fmt_debug(out, c.value);
  out += "))";
}

// Explain(false) means that the clause is present with `full` unset; a missing clause is the None
// that `opt` writes in the statement.
void fmt_debug(std::string& out, const Explain& c) {
  out += "Explain(";
  flag(out, c.full);
  out += ")";
}

// Every kind other than `NoIndex` is written as an index list. The names are quoted text without
// the Ident wrapper: Index(["a", "b"]).
void fmt_debug(std::string& out, const With& c) {
  if (c.kind == With::Kind::NoIndex) {
    out += "NoIndex";
    return;
  }
  out += "Index(";
  list_of(out, c.indexes, [&](const std::string& n) { debug_text(out, n); });
  out += ")";
}

// Works on the bare vector; `opt_fetchs` calls it inside Some( ) when the statement has the
// clause. One fetch x reads Fetchs([Fetch(x)]).
void fmt_debug_fetchs(std::string& out, const std::vector<Fetch>& f) {
  out += "Fetchs(";
  list_of(out, f, [&](const Fetch& x) { wrapped(out, "Fetch", x.value); });
  out += ")";
}

// Written as the graph step writes its ORDER BY, so both read alike.
void fmt_debug(std::string& out, const Ordering& o) {
  // A random ordering is complete as a bare name, so `list` is not read for it.
  if (o.kind == Ordering::Kind::Random) {
    out += "Random";
    return;
  }
  out += "Order(";
  list_of(out, o.list, [&](const Order& x) {
    out += "Order { value: ";
    fmt_debug(out, x.value);
    out += ", collate: ";
    flag(out, x.collate);
    out += ", numeric: ";
    flag(out, x.numeric);
    // The direction is shown as the stored boolean, true or false, and not as ASC or DESC.
    out += ", direction: ";
    flag(out, x.direction);
    out += " }";
  });
  out += ")";
}

// Writes the variant name first and then the payload that belongs to the kind. Each kind reads its
// own member: `assignments`, `paths`, `rows` or `value`.
void fmt_debug(std::string& out, const Data& d) {
  // Indexed by the numeric value of `Data::Kind`, so the names must stay in the enum's order, and
  // a new kind needs its name at the matching position.
  static constexpr std::string_view kNames[] = {
      "EmptyExpression",   "SetExpression",     "UnsetExpression",  "PatchExpression",  "MergeExpression",
      "ReplaceExpression", "ContentExpression", "SingleExpression", "ValuesExpression", "UpdateExpression",
  };
  out += kNames[static_cast<size_t>(d.kind)];
  switch (d.kind) {
    // Returns before the shared closing parenthesis at the end, because this kind opens none. The
    // other cases open one and leave by `break`.
    case Data::Kind::EmptyExpression: return;
    case Data::Kind::SetExpression:
    case Data::Kind::UpdateExpression:
      out += "(";
      assignments(out, d.assignments);
      break;
    case Data::Kind::UnsetExpression:
      out += "(";
      idioms(out, d.paths);
      break;
    // A list of rows, each a list of (path, value) pairs: two rows that set a and b read [[(a, 1),
    // (b, 2)], [(a, 3), (b, 4)]], with each part in its own form.
    case Data::Kind::ValuesExpression:
      out += "(";
      list_of(out, d.rows, [&](const Data::Row& row) {
        list_of(out, row, [&](const std::pair<Idiom, Value>& p) {
          out += "(";
          fmt_debug(out, p.first);
          out += ", ";
          fmt_debug(out, p.second);
          out += ")";
        });
      });
      break;
    // The remaining kinds, such as PatchExpression and ContentExpression, hold one value. A new
    // kind with another payload needs its own case, or `value` is written for it.
    default:
      out += "(";
      fmt_debug(out, d.value);
      break;
  }
  out += ")";
}

// Every field is written in a fixed order, and an absent clause still appears, as None. `omit` and
// `fetch` are optional lists without a record type to dispatch on, so they go through writers that
// add the names Idioms and Fetchs.
void fmt_debug(std::string& out, const SelectStatement& s) {
  out += "SelectStatement { expr: ";
  fmt_debug(out, s.expr);
  out += ", omit: ";
  opt_idioms(out, s.omit);
  out += ", only: ";
  flag(out, s.only);
  out += ", what: ";
  values(out, s.what);
  out += ", with: ";
  opt(out, s.with);
  out += ", cond: ";
  opt(out, s.cond);
  out += ", split: ";
  opt(out, s.split);
  out += ", group: ";
  opt(out, s.group);
  out += ", order: ";
  opt(out, s.order);
  out += ", limit: ";
  opt(out, s.limit);
  out += ", start: ";
  opt(out, s.start);
  out += ", fetch: ";
  opt_fetchs(out, s.fetch);
  out += ", version: ";
  opt(out, s.version);
  out += ", timeout: ";
  opt(out, s.timeout);
  out += ", parallel: ";
  flag(out, s.parallel);
  out += ", explain: ";
  opt(out, s.explain);
  out += ", tempfiles: ";
  flag(out, s.tempfiles);
  out += " }";
}

// Has no with, cond or explain field, unlike the update pair below, and ends with the version.
void fmt_debug(std::string& out, const CreateStatement& s) {
  out += "CreateStatement { only: ";
  flag(out, s.only);
  out += ", what: ";
  values(out, s.what);
  out += ", data: ";
  opt(out, s.data);
  out += ", output: ";
  opt(out, s.output);
  out += ", timeout: ";
  opt(out, s.timeout);
  out += ", parallel: ";
  flag(out, s.parallel);
  out += ", version: ";
  opt(out, s.version);
  out += " }";
}

namespace {

// UPDATE and UPSERT share their fields.
template <class S>
void update_like(std::string& out, std::string_view name, const S& s) {
  // `S` must have all the members read below under the same names. A field that just one of the
  // two records has cannot be written here; that record would need a writer of its own.
  out += name;
  out += " { only: ";
  flag(out, s.only);
  out += ", what: ";
  values(out, s.what);
  out += ", with: ";
  opt(out, s.with);
  out += ", data: ";
  opt(out, s.data);
  out += ", cond: ";
  opt(out, s.cond);
  out += ", output: ";
  opt(out, s.output);
  out += ", timeout: ";
  opt(out, s.timeout);
  out += ", parallel: ";
  flag(out, s.parallel);
  out += ", explain: ";
  opt(out, s.explain);
  out += " }";
}

}  // namespace

void fmt_debug(std::string& out, const UpdateStatement& s) { update_like(out, "UpdateStatement", s); }
void fmt_debug(std::string& out, const UpsertStatement& s) { update_like(out, "UpsertStatement", s); }

// The fields and order of `update_like`, but without `data`, so the template does not fit this
// record.
void fmt_debug(std::string& out, const DeleteStatement& s) {
  out += "DeleteStatement { only: ";
  flag(out, s.only);
  out += ", what: ";
  values(out, s.what);
  out += ", with: ";
  opt(out, s.with);
  out += ", cond: ";
  opt(out, s.cond);
  out += ", output: ";
  opt(out, s.output);
  out += ", timeout: ";
  opt(out, s.timeout);
  out += ", parallel: ";
  flag(out, s.parallel);
  out += ", explain: ";
  opt(out, s.explain);
  out += " }";
}

// `data` is part of every insert and appears without Some or None, while `into` and `update` are
// optional and go through `opt`.
void fmt_debug(std::string& out, const InsertStatement& s) {
  out += "InsertStatement { into: ";
  opt(out, s.into);
  out += ", data: ";
  fmt_debug(out, s.data);
  out += ", ignore: ";
  flag(out, s.ignore);
  out += ", update: ";
  opt(out, s.update);
  out += ", output: ";
  opt(out, s.output);
  out += ", timeout: ";
  opt(out, s.timeout);
  out += ", parallel: ";
  flag(out, s.parallel);
  out += ", relation: ";
  flag(out, s.relation);
  out += ", version: ";
  opt(out, s.version);
  out += " }";
}

// `kind`, `from` and `with` are written directly. `with` is thus a required part here and cannot
// show as None, unlike the optional `with` of SELECT, UPDATE and DELETE.
void fmt_debug(std::string& out, const RelateStatement& s) {
  out += "RelateStatement { only: ";
  flag(out, s.only);
  out += ", kind: ";
  fmt_debug(out, s.kind);
  out += ", from: ";
  fmt_debug(out, s.from);
  out += ", with: ";
  fmt_debug(out, s.with);
  out += ", uniq: ";
  flag(out, s.uniq);
  out += ", data: ";
  opt(out, s.data);
  out += ", output: ";
  opt(out, s.output);
  out += ", timeout: ";
  opt(out, s.timeout);
  out += ", parallel: ";
  flag(out, s.parallel);
  out += " }";
}

void fmt_debug_record(std::string& out, const Statement& s) {
  std::visit(
      [&](const auto& body) {
        using B = std::decay_t<decltype(body)>;
        // A bare `Value` is stored in the variant itself; the other alternatives are handles that
        // get dereferenced, so they must hold a record when this runs. The call is instantiated
        // for each alternative, so a new statement type also needs a `fmt_debug` overload that
        // accepts it.
        if constexpr (std::is_same_v<B, Value>) {
          fmt_debug(out, body);
        } else {
          fmt_debug(out, *body);
        }
      },
      s.body);
}

// The outer name comes from `kind()` and the inner text from the active alternative of `body`, so
// the two must agree. Blocks and subqueries can lead back here, so the depth follows the nesting
// of the statement.
void fmt_debug(std::string& out, const Statement& s) {
  out += statement_name(s.kind());
  out += "(";
  fmt_debug_record(out, s);
  out += ")";
}

// Starts from an empty string and returns it, for callers that have no buffer to append to.
std::string debug_form(const Statement& s) {
  std::string out;
  fmt_debug(out, s);
  return out;
}

}  // namespace qlr::engine::sql
