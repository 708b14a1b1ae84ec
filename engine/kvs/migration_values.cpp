// Values, idioms, blocks, futures, closures and the dispatch of statements.
#include <cstdio>

#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::kvs {

using namespace migration_text;
using sql::ValueKind;

// The separator goes only between values, so an empty list writes nothing. The flags are passed on
// unchanged: a future inside a stored list still counts as stored.
FmtResult MigrationPass::write_values(const std::vector<sql::Value>& values, std::string_view separator) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(separator));
    QLR_TRY_VOID(write_value(values[i]));
  }
  return {};
}

// Each idiom goes through write_idiom, so the idioms of GROUP BY and SPLIT ON lists are checked
// for issues like those elsewhere.
FmtResult MigrationPass::write_idioms(const std::vector<sql::Idiom>& idioms, std::string_view separator) {
  for (size_t i = 0; i < idioms.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(separator));
    QLR_TRY_VOID(write_idiom(idioms[i]));
  }
  return {};
}

// Works in two switches. The first writes leaf values and mocks under the caller's flags; the
// second writes what may hold other values, after mocks have been disallowed. A new kind that
// contains values belongs in the second.
FmtResult MigrationPass::write_value(const sql::Value& v) {
  switch (v.kind()) {
    case ValueKind::None: return write_str("NONE");
    case ValueKind::Null: return write_str("NULL");
    case ValueKind::Bool: return write_str(v.as_bool() ? "true" : "false");
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Geometry:
    case ValueKind::Table:
    case ValueKind::Regex:
    // The text that reads back as the same value (infinities included).
    case ValueKind::Constant: return write_str(v.to_readable_sql());
    case ValueKind::Bytes: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string text = "b\"";
      for (uint8_t b : v.as_bytes()) {
        // The high half of the byte comes first, so 0x0A gives `0A` and each byte takes exactly
        // two digits.
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0xF]);
      }
      text.push_back('"');
      return write_str(text);
    }
    // Handled before allows_mock is cleared below, so write_mock still sees what the enclosing
    // statement permits.
    case ValueKind::Mock: return write_mock(v.as_mock());
    default: break;
  }
  // Every other variant hides a mock from the place that allowed it.
  FlagScope scope(*this);
  // A mock that stands directly in an allowed place passes, but the same mock inside an array or a
  // subquery there is reported.
  scope.flags().allows_mock = false;
  switch (v.kind()) {
    case ValueKind::Thing: {
      bool ranged = v.as_thing().id.kind() == sql::Id::Kind::Range;
      if (ranged) QLR_TRY_VOID(write_str("("));
      QLR_TRY_VOID(write_thing(v.as_thing()));
      if (ranged) QLR_TRY_VOID(write_str(")"));
      return {};
    }
    case ValueKind::Range:
      QLR_TRY_VOID(write_str("("));
      QLR_TRY_VOID(write_value_range(v.as_range()));
      return write_str(")");
    case ValueKind::Array: return write_array(v.as_array());
    case ValueKind::Object: return write_object(v.as_object());
    case ValueKind::Param: return write_str(v.to_sql());
    case ValueKind::Idiom: return write_idiom(v.as_idiom());
    case ValueKind::Cast:
      // The kind is plain text, while the value under the cast goes back through write_value. The
      // storing flags stay as they were, so a cast future is still treated as stored.
      QLR_TRY_VOID(write_str("<" + v.as_cast().kind.to_string() + "> "));
      return write_value(v.as_cast().value);
    case ValueKind::Block: return write_value_block(v.as_block());
    case ValueKind::Edges: return write_edges(v.as_edges());
    case ValueKind::Future: return write_future(v.as_future());
    case ValueKind::Function: return write_function_call(v.as_function());
    case ValueKind::Subquery:
      QLR_TRY_VOID(write_str("("));
      QLR_TRY_VOID(write_subquery(v.as_subquery()));
      return write_str(")");
    case ValueKind::Expression: return write_expression(v.as_expression());
    case ValueKind::Query:
      for (const auto& s : v.as_query().statements) {
        QLR_TRY_VOID(write_statement(s));
        QLR_TRY_VOID(write_str(";\n"));
      }
      return {};
    case ValueKind::Model: return write_model(v.as_model());
    case ValueKind::Closure: return write_closure(v.as_closure());
    case ValueKind::Refs: return write_refs(v.as_refs());
    // Kinds without a writer here use the value's own SQL text, and no issue is raised for them.
    default: return write_str(v.to_sql());
  }
}

FmtResult MigrationPass::write_array(const std::vector<sql::Value>& a) {
  QLR_TRY_VOID(write_str("["));
  QLR_TRY_VOID(write_values(a, ","));
  return write_str("]");
}

// Writes `{key:value,...}` in the object's own entry order, with the keys escaped and the values
// sent back through write_value.
FmtResult MigrationPass::write_object(const sql::Object& o) {
  // Only the record's own top level loses its "__" entry.
  bool skip_marker = flags_.in_edge_record;
  // An object whose entries spell a geometry gets a cast before its "type" value, so that its text
  // differs from a geometry literal.
  const bool cast_type = sql::object_spells_geometry(o);
  FlagScope scope(*this);
  scope.flags().in_edge_record = false;
  QLR_TRY_VOID(write_str("{"));
  // Tracks what was really written, not the position: if the skipped "__" entry comes first, the
  // next one must still go out without a leading comma.
  bool first = true;
  for (const auto& [key, value] : o) {
    if (skip_marker && key == "__") continue;
    if (!first) QLR_TRY_VOID(write_str(","));
    first = false;
    QLR_TRY_VOID(write_str(sql::escape_object_key(key) + ":"));
    if (cast_type && key == "type") QLR_TRY_VOID(write_str("<string> "));
    QLR_TRY_VOID(write_value(value));
  }
  return write_str("}");
}

// The table name is escaped as a name that may be a reserved word, and the id has its own writer.
// write_edges calls this directly and puts an arrow right behind it, so the parentheses keep the
// end of a ranged id apart from what follows.
FmtResult MigrationPass::write_thing(const sql::Thing& t) {
  bool ranged = t.id.kind() == sql::Id::Kind::Range;
  if (ranged) QLR_TRY_VOID(write_str("("));
  QLR_TRY_VOID(write_str(reserved_ident(t.tb) + ":"));
  QLR_TRY_VOID(write_id(t.id));
  if (ranged) QLR_TRY_VOID(write_str(")"));
  return {};
}

// Each bound stands in its own parentheses, so an expression used as a bound cannot merge with the
// range operator. From 1 included to 5 excluded gives `(1)..(5)`; from 1 excluded to 5 included
// gives `(1)>..=(5)`; with both sides open only `..` remains.
FmtResult MigrationPass::write_value_range(const sql::Range& r) {
  auto bound = [this](const sql::Value& v) -> FmtResult {
    QLR_TRY_VOID(write_str("("));
    QLR_TRY_VOID(write_value(v));
    return write_str(")");
  };
  switch (r.beg_kind) {
    case sql::BoundKind::Included:
      QLR_TRY_VOID(bound(r.beg));
      QLR_TRY_VOID(write_str(".."));
      break;
    case sql::BoundKind::Excluded:
      QLR_TRY_VOID(bound(r.beg));
      QLR_TRY_VOID(write_str(">.."));
      break;
    case sql::BoundKind::Unbounded: QLR_TRY_VOID(write_str("..")); break;
  }
  switch (r.end_kind) {
    case sql::BoundKind::Included:
      QLR_TRY_VOID(write_str("="));
      return bound(r.end);
    // An excluded end is the plain form of the operator and takes no mark; only an included end
    // adds `=`.
    case sql::BoundKind::Excluded: return bound(r.end);
    case sql::BoundKind::Unbounded: return {};
  }
  return {};
}

FmtResult MigrationPass::write_mock(const sql::Mock& m) {
  // Taken before any text goes out, so that the issue points at the start of the mock and not
  // behind it.
  MigrationPosition start = position();
  std::string text = "|" + reserved_ident(m.table) + ":" + std::to_string(m.from);
  // The upper end is read only for the range kind: table t from 1 to 10 gives `|t:1..=10|`, the
  // other form `|t:1|`.
  if (m.kind == sql::Mock::Kind::Range) text += "..=" + std::to_string(m.to);
  text += "|";
  QLR_TRY_VOID(write_str(text));
  // The mock is written either way; a mock outside an allowed place raises an issue but does not
  // stop the pass.
  if (!flags_.allows_mock)
    raise_issue(start, "Found usage of mock value outside of CREATE or SELECT statement.",
                IssueSeverity::UnlikelyBreak, IssueKind::MockValue);
  return {};
}

// Loop control has to be caught here, because write_entry writes nothing for these two kinds. Code
// that writes the entries of a block should call this one.
FmtResult MigrationPass::write_entry_or_control(const sql::Entry& e) {
  if (e.kind == sql::Entry::Kind::Break) return write_str("BREAK");
  if (e.kind == sql::Entry::Kind::Continue) return write_str("CONTINUE");
  return write_entry(e);
}

// Entries are joined by `; ` with none after the last, so an empty block gives `{}`. That is why
// value positions go through write_value_block instead.
FmtResult MigrationPass::write_block(const sql::Block& b) {
  QLR_TRY_VOID(write_str("{"));
  for (size_t i = 0; i < b.entries.size(); ++i) {
    const sql::Entry& e = b.entries[i];
    if (i) QLR_TRY_VOID(write_str("; "));
    // Only the last entry gives the block its value; the others are never stored.
    FlagScope scope(*this);
    // The last entry keeps the caller's storing flags. In `{ a; b }` a future in b can still be
    // reported as stored, while one in a cannot.
    if (i + 1 < b.entries.size()) {
      scope.flags().stores_future = false;
      scope.flags().stores_closure = false;
    }
    // A leading record id or edge set would read back as an object key.
    bool wrap = i == 0 && e.kind == sql::Entry::Kind::Value &&
                (e.value.is(ValueKind::Thing) || e.value.is(ValueKind::Edges));
    // Only the first entry stands right behind the brace, where `{t:1` looks like key t with value
    // 1; it becomes `{(t:1)}`. Later entries follow a `;` and need no parentheses.
    if (wrap) QLR_TRY_VOID(write_str("("));
    QLR_TRY_VOID(write_entry_or_control(e));
    if (wrap) QLR_TRY_VOID(write_str(")"));
  }
  return write_str("}");
}

// Used where a value is expected. write_foreach calls write_block directly, since the body of a
// loop is a block by its position and may be `{}`.
FmtResult MigrationPass::write_value_block(const sql::Block& b) {
  // Where a value stands, `{}` is an empty object.
  if (b.entries.empty()) return write_str("{;}");
  return write_block(b);
}

FmtResult MigrationPass::write_foreach(const sql::ForeachStatement& s) {
  // The name is turned into a parameter value first, so the loop variable is spelled just as the
  // same parameter is when used in the body.
  QLR_TRY_VOID(write_str("FOR " + sql::Value::param(s.param).to_sql() + " IN "));
  QLR_TRY_VOID(write_value(s.range));
  QLR_TRY_VOID(write_str(" "));
  return write_block(s.block);
}

// Picks the writer by the entry's kind, which must match the statement it holds. Several of these
// writers lead back to write_value or write_block, so nesting is handled by recursion.
FmtResult MigrationPass::write_entry(const sql::Entry& e) {
  using K = sql::Entry::Kind;
  if (e.kind == K::Value) return write_value(e.value);
  // Must come before the dereference below. Loop control and an entry without a statement write
  // nothing and still succeed.
  if (e.kind == K::Break || e.kind == K::Continue || !e.statement) return {};
  const sql::Statement& s = *e.statement;
  switch (e.kind) {
    case K::Set: return write_let(*s.get<sql::SetStatement>());
    case K::Ifelse: return write_ifelse(*s.get<sql::IfelseStatement>());
    case K::Select: return write_select(*s.get<sql::SelectStatement>());
    case K::Create: return write_create(*s.get<sql::CreateStatement>());
    case K::Update: return write_update(*s.get<sql::UpdateStatement>());
    case K::Delete: return write_delete(*s.get<sql::DeleteStatement>());
    case K::Relate: return write_relate(*s.get<sql::RelateStatement>());
    case K::Insert: return write_insert(*s.get<sql::InsertStatement>());
    case K::Output: return write_return(*s.get<sql::OutputStatement>());
    case K::Define: return write_define(*s.get<sql::DefineStatement>());
    case K::Alter: return write_alter_table(s.get<sql::AlterStatement>()->table);
    case K::Upsert: return write_upsert(*s.get<sql::UpsertStatement>());
    case K::Throw:
      QLR_TRY_VOID(write_str("THROW "));
      return write_value(s.get<sql::ThrowStatement>()->error);
    case K::Foreach: return write_foreach(*s.get<sql::ForeachStatement>());
    case K::Remove:
    // Canonical text is used as it is, without the checks that the pass's own writers make.
    case K::Rebuild: return write_str(canonical(s));
    default: return {};
  }
}

// Only a future that would be stored keeps its `<future>` prefix. Elsewhere the body alone is
// written, so a future around a becomes `<future> ( a )` when stored and `( a )` when not.
FmtResult MigrationPass::write_future(const sql::Future& f) {
  MigrationPosition start = position();
  // Copied before the flag is cleared for the body, because both the prefix and the issue after
  // the body depend on the value at entry.
  bool stored = flags_.stores_future;
  if (stored) QLR_TRY_VOID(write_str("<future> "));
  {
    FlagScope scope(*this);
    // A future inside this body is evaluated as part of it, so it loses its own prefix and raises
    // no issue of its own.
    scope.flags().stores_future = false;
    // A single entry needs no braces. With none or several the body stays a block, and the empty
    // one becomes `{;}`.
    if (f.block.entries.size() == 1) {
      QLR_TRY_VOID(write_str("( "));
      QLR_TRY_VOID(write_entry_or_control(f.block.entries[0]));
      QLR_TRY_VOID(write_str(" )"));
    } else {
      QLR_TRY_VOID(write_value_block(f.block));
    }
  }
  if (stored)
    raise_issue(start, "Found a future which would be stored in the database", IssueSeverity::WillBreak,
                IssueKind::IncompatibleFuture, "Incompatible future");
  return {};
}

// Writes the argument list, the optional return kind and the body, as in `|$a: <int>,$b: <int>|`
// followed by the body.
FmtResult MigrationPass::write_closure(const sql::Closure& c) {
  MigrationPosition start = position();
  bool stored = flags_.stores_closure;
  std::string head = "|";
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (i) head += ",";
    // The name follows a `$`, so reserved words need no backticks here and only names that are not
    // plain get them.
    head += "$" + plain_ident(c.args[i].first) + ": <" + c.args[i].second.to_string() + ">";
  }
  head += "|";
  if (c.returns) head += " -> " + c.returns->to_string();
  QLR_TRY_VOID(write_str(head));
  {
    FlagScope scope(*this);
    // The body is code to be run, so futures and closures inside it are not stored by the
    // statement around the closure. Only the outer closure is judged, by the flag read at entry.
    scope.flags().stores_future = false;
    scope.flags().stores_closure = false;
    // A block brings its own braces through write_value; any other body is put in parentheses to
    // mark where it begins and ends.
    if (c.body.is(ValueKind::Block)) {
      QLR_TRY_VOID(write_value(c.body));
    } else {
      QLR_TRY_VOID(write_str("( "));
      QLR_TRY_VOID(write_value(c.body));
      QLR_TRY_VOID(write_str(" )"));
    }
  }
  if (stored)
    raise_issue(start, "Found future which can be stored in the datastore", IssueSeverity::WillBreak,
                IssueKind::StoredClosure);
  return {};
}

// The name is escaped segment by segment so that its `::` separators survive, while the version
// goes out unchanged. The arguments keep the caller's storing flags.
FmtResult MigrationPass::write_model(const sql::Model& m) {
  QLR_TRY_VOID(write_str("ml::" + escape_path(m.name) + "<" + m.version + ">("));
  QLR_TRY_VOID(write_values(m.args, ","));
  return write_str(")");
}

FmtResult MigrationPass::write_refs(const sql::Refs&) {
  MigrationPosition start = position();
  // The references themselves are not written: an empty array takes their place, and the issue
  // raised next, whatever the flags, marks the spot.
  QLR_TRY_VOID(write_str("[]"));
  raise_issue(start, "Found usage of experimental record references", IssueSeverity::WillBreak,
              IssueKind::RecordReferences);
  return {};
}

namespace {
// Gives the table part only. A range subject gets its `:` and id range from the caller, because
// writing those needs the pass itself.
std::string subject_table(const sql::GraphSubject& s) { return reserved_ident(s.table); }
}  // namespace

// Writes the starting record, the arrow and the subjects. One table gives `t:1->a`, two give
// `t:1->(a,b)`, and an empty list is written as `?`.
FmtResult MigrationPass::write_edges(const sql::Edges& e) {
  QLR_TRY_VOID(write_thing(e.from));
  QLR_TRY_VOID(write_str(sql::dir_arrow(e.dir)));
  if (e.what.empty()) return write_str("?");
  bool many = e.what.size() > 1;
  if (many) QLR_TRY_VOID(write_str("("));
  for (size_t i = 0; i < e.what.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(","));
    QLR_TRY_VOID(write_str(subject_table(e.what[i])));
    if (e.what[i].kind == sql::GraphSubject::Kind::Range) {
      QLR_TRY_VOID(write_str(":"));
      QLR_TRY_VOID(write_id_range(e.what[i].range));
    }
  }
  if (many) QLR_TRY_VOID(write_str(")"));
  return {};
}

// Writes the parts in order and raises the issues that depend on a part's neighbours. Issues that
// concern one part alone are left to write_part.
FmtResult MigrationPass::write_idiom(const sql::Idiom& idiom) {
  using K = sql::Part::Kind;
  const auto& parts = idiom.parts;
  // Start of the part before the current one. It is read only from the second part on, when the
  // loop has already set it.
  MigrationPosition prev_start;
  for (size_t i = 0; i < parts.size(); ++i) {
    const sql::Part& p = parts[i];
    MigrationPosition start = position();
    if (i == 0 && p.kind == K::Start) {
      FlagScope scope(*this);
      // The starting value is an ordinary expression even when the idiom is a definition's path,
      // so idioms inside it are checked.
      scope.flags().in_definition_path = false;
      QLR_TRY_VOID(write_str("("));
      QLR_TRY_VOID(write_value(p.values.at(0)));
      QLR_TRY_VOID(write_str(")"));
    } else if (i == 0 && p.kind == K::Field) {
      // A leading field has no dot before it and could be taken for a keyword, so it needs the
      // stricter escape; later fields go through write_part.
      QLR_TRY_VOID(write_str(reserved_ident(p.name)));
    } else {
      QLR_TRY_VOID(write_part(p));
    }
    if (!flags_.in_definition_path) {
      // Only an id with something behind it is reported: `a.id.b` and `id.b` are, `a.id` is not.
      if (p.kind == K::Field && p.name == "id" && i + 1 < parts.size())
        raise_issue(start,
                    "Found usage of an `.id` idiom, this field had special behavior for record-ids in 2.0 "
                    "which has been removed in 3.0",
                    IssueSeverity::CanBreak, IssueKind::IdField);
      // Reported at the field, not at the part behind it: in `a.b[0]` the issue points at b. Two
      // fields in a row, as in `a.b`, raise nothing.
      if (i > 0 && p.kind != K::Field && parts[i - 1].kind == K::Field)
        raise_issue(prev_start, "Found usage of an idiom with a field followed by another idiom part",
                    IssueSeverity::CanBreak, IssueKind::FieldIdiomFollowed);
    }
    // Has to follow the checks, which still need the start of the earlier part.
    prev_start = start;
  }
  return {};
}

// Like write_value, this takes two switches: parts in the first see the caller's flags, while
// those in the second hold values that are only read. It is also called without write_idiom, for
// the parts of a recursion path.
FmtResult MigrationPass::write_part(const sql::Part& p) {
  using K = sql::Part::Kind;
  switch (p.kind) {
    case K::All: {
      MigrationPosition start = position();
      QLR_TRY_VOID(write_str(".*"));
      // In `a.*` this issue comes in addition to the one write_idiom raises at a.
      if (!flags_.in_definition_path)
        raise_issue(start,
                    "Found usage of all idiom `.*` behavior of which has changed when used on an array or "
                    "object",
                    IssueSeverity::CanBreak, IssueKind::AllIdiom);
      return {};
    }
    case K::Flatten:
    case K::Last:
    case K::First:
    case K::Field:
    case K::Index:
    case K::Doc:
    case K::RepeatRecurse: return write_str(canonical(p));
    case K::Optional: return write_str(".?");
    // A graph part without a graph writes nothing and succeeds.
    case K::Graph: return p.graph ? write_graph(*p.graph) : FmtResult{};
    case K::Start: {
      FlagScope scope(*this);
      scope.flags().in_definition_path = false;
      // Written without parentheses here; a starting value at the head of an idiom gets them from
      // write_idiom and does not reach this case.
      return write_value(p.values.at(0));
    }
    case K::Destructure:
      QLR_TRY_VOID(write_str(".{"));
      for (size_t i = 0; i < p.destructure.size(); ++i) {
        if (i) QLR_TRY_VOID(write_str(","));
        QLR_TRY_VOID(write_destructure_part(p.destructure[i]));
      }
      return write_str("}");
    case K::Recurse: {
      // A fixed depth of 3 gives `3`. Otherwise a missing end is left out: `1..5`, `2..`, `..5` or
      // just `..`.
      std::string bound;
      if (p.recurse.kind == sql::Recurse::Kind::Fixed) {
        bound = std::to_string(p.recurse.depth);
      } else {
        if (p.recurse.min) bound += std::to_string(*p.recurse.min);
        bound += "..";
        if (p.recurse.max) bound += std::to_string(*p.recurse.max);
      }
      QLR_TRY_VOID(write_str(".{" + bound));
      // The instruction and the path below are lists used as optionals: empty means absent, and
      // only the first element is read.
      if (!p.instruction.empty()) {
        QLR_TRY_VOID(write_str("+"));
        QLR_TRY_VOID(write_recurse_instruction(p.instruction[0]));
      }
      QLR_TRY_VOID(write_str("}"));
      if (!p.recurse_path.empty()) {
        QLR_TRY_VOID(write_str("("));
        // The parts are written one by one and not through write_idiom, so a leading field keeps
        // the form it has inside a path and the checks between neighbours do not run here.
        for (const auto& q : p.recurse_path[0].parts) QLR_TRY_VOID(write_part(q));
        QLR_TRY_VOID(write_str(")"));
      }
      return {};
    }
    default: break;
  }
  // Values inside a step are read, never stored.
  FlagScope scope(*this);
  scope.flags().stores_future = false;
  scope.flags().stores_closure = false;
  // Cleared as well because an index or a condition holds an ordinary expression, whose idioms
  // must be checked even inside a definition's path.
  scope.flags().in_definition_path = false;
  switch (p.kind) {
    case K::Where:
      QLR_TRY_VOID(write_str("[? "));
      // This and the index case below need at least one value, since at(0) throws on an empty
      // list; a method may have no arguments.
      QLR_TRY_VOID(write_value(p.values.at(0)));
      return write_str("]");
    case K::Value:
      QLR_TRY_VOID(write_str("["));
      QLR_TRY_VOID(write_value(p.values.at(0)));
      return write_str("]");
    case K::Method:
      QLR_TRY_VOID(write_str("." + plain_ident(p.name) + "("));
      QLR_TRY_VOID(write_values(p.values, ","));
      return write_str(")");
    default: return write_str(canonical(p));
  }
}

FmtResult MigrationPass::write_graph(const sql::Graph& g) {
  std::string_view arrow = sql::dir_arrow(g.dir);
  bool short_form = g.what.size() == 1 && g.what[0].kind == sql::GraphSubject::Kind::Table && !g.expr &&
                    !g.cond && !g.split && !g.order && !g.limit && !g.start && !g.alias;
  // A lone table is written bare, as in `->t`, while a range subject takes the parenthesised form
  // below.
  if (short_form) return write_str(std::string(arrow) + subject_table(g.what[0]));
  if (g.what.empty()) return write_str(std::string(arrow) + "?");
  QLR_TRY_VOID(write_str(std::string(arrow) + "("));
  // With a projection the step reads as a SELECT, and its subjects follow FROM; without one the
  // subjects come first inside the parentheses.
  if (g.expr) {
    QLR_TRY_VOID(write_str("SELECT "));
    QLR_TRY_VOID(write_fields(*g.expr));
    QLR_TRY_VOID(write_str(" FROM "));
  }
  for (size_t i = 0; i < g.what.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(","));
    QLR_TRY_VOID(write_str(subject_table(g.what[i])));
    if (g.what[i].kind == sql::GraphSubject::Kind::Range) {
      QLR_TRY_VOID(write_str(":"));
      QLR_TRY_VOID(write_id_range(g.what[i].range));
    }
  }
  if (g.cond) {
    QLR_TRY_VOID(write_str(" WHERE "));
    QLR_TRY_VOID(write_value(*g.cond));
  }
  if (g.group) {
    // A group that is present but empty means GROUP ALL, which differs from no group at all, so
    // the pointer and the list are tested separately.
    if (g.group->empty()) {
      QLR_TRY_VOID(write_str(" GROUP ALL"));
    } else {
      QLR_TRY_VOID(write_str(" GROUP BY "));
      QLR_TRY_VOID(write_idioms(*g.group, ","));
    }
  } else if (g.split) {
    QLR_TRY_VOID(write_str(" SPLIT ON "));
    QLR_TRY_VOID(write_idioms(*g.split, ","));
  }
  if (g.order) {
    if (g.order->kind == sql::Ordering::Kind::Random) {
      QLR_TRY_VOID(write_str(" ORDER BY RAND()"));
    } else {
      QLR_TRY_VOID(write_str(" ORDER BY "));
      for (size_t i = 0; i < g.order->list.size(); ++i) {
        const sql::Order& o = g.order->list[i];
        if (i) QLR_TRY_VOID(write_str(", "));
        QLR_TRY_VOID(write_idiom(o.value));
        // Ascending order is the default and gets no word, so a set direction adds nothing and a
        // cleared one adds ` DESC`, after any COLLATE or NUMERIC.
        QLR_TRY_VOID(write_str(std::string(o.collate ? " COLLATE" : "") + (o.numeric ? " NUMERIC" : "") +
                               (o.direction ? "" : " DESC")));
      }
    }
  }
  if (g.limit) {
    QLR_TRY_VOID(write_str(" LIMIT "));
    QLR_TRY_VOID(write_value(*g.limit));
  }
  if (g.start) {
    QLR_TRY_VOID(write_str(" START "));
    QLR_TRY_VOID(write_value(*g.start));
  }
  if (g.alias) {
    QLR_TRY_VOID(write_str(" AS "));
    QLR_TRY_VOID(write_idiom(*g.alias));
  }
  return write_str(")");
}

// Entry point for a whole statement, picking the writer by kind. write_entry makes a similar
// choice for statements in blocks and write_subquery for those in parentheses, so a new kind of
// statement may need a case in all three.
FmtResult MigrationPass::write_statement(const sql::Statement& s) {
  using K = sql::StatementKind;
  switch (s.kind()) {
    case K::Value: return write_value(*s.value());
    case K::Ifelse: return write_ifelse(*s.get<sql::IfelseStatement>());
    case K::Info: return write_info(*s.get<sql::InfoStatement>());
    case K::Live: return write_live(*s.get<sql::LiveStatement>());
    case K::Select: return write_select(*s.get<sql::SelectStatement>());
    case K::Analyze: return write_analyze(*s.get<sql::AnalyzeStatement>());
    case K::Create: return write_create(*s.get<sql::CreateStatement>());
    case K::Delete: return write_delete(*s.get<sql::DeleteStatement>());
    case K::Insert: return write_insert(*s.get<sql::InsertStatement>());
    case K::Output: return write_return(*s.get<sql::OutputStatement>());
    case K::Relate: return write_relate(*s.get<sql::RelateStatement>());
    case K::Set: return write_let(*s.get<sql::SetStatement>());
    case K::Update: return write_update(*s.get<sql::UpdateStatement>());
    case K::Upsert: return write_upsert(*s.get<sql::UpsertStatement>());
    case K::Access: {
      const auto& a = *s.get<sql::AccessStatement>();
      // ACCESS holds four forms in one statement, and only the member that belongs to its kind is
      // read.
      switch (a.kind) {
        case sql::AccessStatement::Kind::Grant: return write_access_grant(a.grant);
        case sql::AccessStatement::Kind::Show: return write_access_show(a.show);
        case sql::AccessStatement::Kind::Revoke: return write_access_revoke(a.revoke);
        case sql::AccessStatement::Kind::Purge: return write_access_purge(a.purge);
      }
      return {};
    }
    case K::Define: return write_define(*s.get<sql::DefineStatement>());
    case K::Alter: return write_alter_table(s.get<sql::AlterStatement>()->table);
    case K::Kill:
      QLR_TRY_VOID(write_str("KILL "));
      return write_value(s.get<sql::KillStatement>()->id);
    case K::Throw:
      QLR_TRY_VOID(write_str("THROW "));
      return write_value(s.get<sql::ThrowStatement>()->error);
    case K::Foreach: return write_foreach(*s.get<sql::ForeachStatement>());
    case K::Option:
    case K::Remove:
    case K::Show:
    case K::Sleep:
    case K::Use:
    // Statements in this group are copied in canonical text, so values inside them do not pass
    // through write_value and raise no issues.
    case K::Rebuild: return write_str(canonical(s));
    case K::Begin:
    case K::Break:
    case K::Continue:
    case K::Cancel:
    // Transaction and loop control write nothing here and succeed. Inside a block, BREAK and
    // CONTINUE are written by write_entry_or_control instead.
    case K::Commit: return {};
  }
  return {};
}

}  // namespace qlr::engine::kvs
