// Data statements, RETURN, LET, ANALYZE, the ACCESS statements, and the
// small writers of expressions, projections, record-id keys and ranges,
// destructuring and recursion instructions.
#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::kvs {

using namespace migration_text;

namespace {

// The leading blank lets callers put the clause straight after whatever came before; the same
// holds for with_clause.
std::string timeout_clause(const sql::Timeout& t) { return " TIMEOUT " + t.value.to_string(); }

// NoIndex wins over any listed names. Otherwise the names are joined without blanks, so a and b
// give " WITH INDEX a,b".
std::string with_clause(const sql::With& w) {
  if (w.kind == sql::With::Kind::NoIndex) return " WITH NOINDEX";
  std::string text = " WITH INDEX ";
  for (size_t i = 0; i < w.indexes.size(); ++i) text += (i ? "," : "") + plain_ident(w.indexes[i]);
  return text;
}

// The operators that write_expression reports as removed.
bool is_pattern_match(sql::Operator::Tag t) {
  using T = sql::Operator::Tag;
  return t == T::Like || t == T::NotLike || t == T::AllLike || t == T::AnyLike;
}

}  // namespace

FmtResult MigrationPass::write_insert(const sql::InsertStatement& s) {
  FlagScope scope(*this);
  // Holds for every clause of the statement, from the target to the version. The scope's
  // destructor puts the caller's flags back, also when QLR_TRY_VOID returns early. stores_closure
  // stays as the caller set it.
  scope.flags().stores_future = true;
  QLR_TRY_VOID(write_str(std::string("INSERT") + (s.relation ? " RELATION" : "") + (s.ignore ? " IGNORE" : "")));
  if (s.into) {
    QLR_TRY_VOID(write_str(" INTO "));
    QLR_TRY_VOID(write_value(*s.into));
  }
  QLR_TRY_VOID(write_str(" "));
  QLR_TRY_VOID(write_data(s.data));
  if (s.update) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_data(*s.update));
  }
  if (s.output) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_output(*s.output));
  }
  if (s.version) {
    QLR_TRY_VOID(write_str(" VERSION "));
    QLR_TRY_VOID(write_value(s.version->value));
  }
  if (s.timeout) QLR_TRY_VOID(write_str(timeout_clause(*s.timeout)));
  return {};
}

namespace {

// UPDATE and UPSERT share their text; only the flags they set differ.
template <class S>
FmtResult write_update_like(MigrationPass& pass, const S& s, std::string_view keyword, bool closures_stored) {
  // The scope is a public nested class, so this free function can change the flags of the pass,
  // which are otherwise private.
  MigrationPass::FlagScope scope(pass);
  scope.flags().stores_future = true;
  // A false argument does not clear the flag; a value inherited from an enclosing writer stays in
  // force.
  if (closures_stored) scope.flags().stores_closure = true;
  // The keyword brings its own trailing blank, so "UPDATE " gives either "UPDATE ONLY " or "UPDATE
  // " before the targets.
  QLR_TRY_VOID(pass.write_str(std::string(keyword) + (s.only ? "ONLY " : "")));
  for (size_t i = 0; i < s.what.size(); ++i) {
    if (i) QLR_TRY_VOID(pass.write_str(","));
    QLR_TRY_VOID(pass.write_value(s.what[i]));
  }
  if (s.with) QLR_TRY_VOID(pass.write_str(with_clause(*s.with)));
  if (s.data) {
    QLR_TRY_VOID(pass.write_str(" "));
    QLR_TRY_VOID(pass.write_data(*s.data));
  }
  if (s.cond) {
    QLR_TRY_VOID(pass.write_str(" WHERE "));
    // A condition is evaluated, not stored, so futures and closures in it must not count as
    // stored. The inner scope ends with this block, and the output clause below sees the outer
    // flags again.
    MigrationPass::FlagScope cond_scope(pass);
    cond_scope.flags().stores_future = false;
    cond_scope.flags().stores_closure = false;
    QLR_TRY_VOID(pass.write_value(s.cond->value));
  }
  if (s.output) {
    QLR_TRY_VOID(pass.write_str(" "));
    QLR_TRY_VOID(pass.write_output(*s.output));
  }
  return {};
}

}  // namespace

FmtResult MigrationPass::write_update(const sql::UpdateStatement& s) {
  return write_update_like(*this, s, "UPDATE ", false);
}

FmtResult MigrationPass::write_upsert(const sql::UpsertStatement& s) {
  return write_update_like(*this, s, "UPSERT ", true);
}

FmtResult MigrationPass::write_create(const sql::CreateStatement& s) {
  FlagScope scope(*this);
  scope.flags().stores_future = true;
  QLR_TRY_VOID(write_str(s.only ? "CREATE  ONLY " : "CREATE "));
  for (size_t i = 0; i < s.what.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(","));
    // Mocks are allowed in the targets alone. The scope ends with each turn of the loop, so the
    // data and output clauses get the caller's allows_mock back.
    FlagScope target(*this);
    target.flags().allows_mock = true;
    QLR_TRY_VOID(write_value(s.what[i]));
  }
  if (s.data) {
    QLR_TRY_VOID(write_str(" "));
    // Closures count as stored only inside the data clause. The output and version that follow see
    // the caller's stores_closure, while stores_future lasts for the whole statement.
    FlagScope data(*this);
    data.flags().stores_closure = true;
    QLR_TRY_VOID(write_data(*s.data));
  }
  if (s.output) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_output(*s.output));
  }
  if (s.version) {
    QLR_TRY_VOID(write_str(" VERSION "));
    QLR_TRY_VOID(write_value(s.version->value));
  }
  if (s.timeout) QLR_TRY_VOID(write_str(timeout_clause(*s.timeout)));
  return {};
}

FmtResult MigrationPass::write_delete(const sql::DeleteStatement& s) {
  FlagScope scope(*this);
  scope.flags().stores_future = true;
  QLR_TRY_VOID(write_str(s.only ? "DELETE ONLY " : "DELETE "));
  QLR_TRY_VOID(write_values(s.what, ","));
  if (s.with) QLR_TRY_VOID(write_str(with_clause(*s.with)));
  if (s.cond) {
    QLR_TRY_VOID(write_str(" WHERE "));
    QLR_TRY_VOID(write_value(s.cond->value));
  }
  if (s.output) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_output(*s.output));
  }
  if (s.timeout) QLR_TRY_VOID(write_str(timeout_clause(*s.timeout)));
  if (s.explain) QLR_TRY_VOID(write_str(s.explain->full ? " EXPLAIN FULL" : " EXPLAIN"));
  return {};
}

FmtResult MigrationPass::write_relate(const sql::RelateStatement& s) {
  FlagScope scope(*this);
  // Both flags cover the two endpoints and the edge as well as the data, since they are set once
  // for the whole statement.
  scope.flags().stores_future = true;
  scope.flags().stores_closure = true;
  QLR_TRY_VOID(write_str(s.only ? "RELATE  ONLY (" : "RELATE ("));
  QLR_TRY_VOID(write_value(s.from));
  QLR_TRY_VOID(write_str(") -> "));
  // A table or a record id stands without parentheses, and any other edge expression gets them.
  // The table likes gives ") -> likes -> (", while a parameter $t gives ") -> ($t) -> (". The two
  // endpoints are wrapped whatever they are.
  bool bare = s.kind.is(sql::ValueKind::Table) || s.kind.is(sql::ValueKind::Thing);
  if (!bare) QLR_TRY_VOID(write_str("("));
  QLR_TRY_VOID(write_value(s.kind));
  if (!bare) QLR_TRY_VOID(write_str(")"));
  QLR_TRY_VOID(write_str(" -> ("));
  QLR_TRY_VOID(write_value(s.with));
  QLR_TRY_VOID(write_str(")"));
  if (s.uniq) QLR_TRY_VOID(write_str(" UNIQUE"));
  if (s.data) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_data(*s.data));
  }
  if (s.output) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_output(*s.output));
  }
  if (s.timeout) QLR_TRY_VOID(write_str(timeout_clause(*s.timeout)));
  return {};
}

FmtResult MigrationPass::write_return(const sql::OutputStatement& s) {
  FlagScope scope(*this);
  // A returned value is not stored by this statement, even if RETURN stands inside something that
  // stores. The FETCH values are written under the same setting; stores_closure is left alone.
  scope.flags().stores_future = false;
  QLR_TRY_VOID(write_str("RETURN "));
  QLR_TRY_VOID(write_value(s.what));
  if (s.fetch) {
    QLR_TRY_VOID(write_str(" FETCH "));
    for (size_t i = 0; i < s.fetch->size(); ++i) {
      if (i) QLR_TRY_VOID(write_str(", "));
      QLR_TRY_VOID(write_value((*s.fetch)[i].value));
    }
  }
  return {};
}

FmtResult MigrationPass::write_let(const sql::SetStatement& s) {
  // The name and the optional kind are put together first, so that the head goes out in a single
  // write. A name x and a kind printed as int give "LET $x:int = ".
  std::string head = "LET $" + reserved_ident(s.name);
  if (s.kind) head += ":" + s.kind->to_string();
  QLR_TRY_VOID(write_str(head + " = "));
  // No scope is opened here: the value is written under whatever flags the caller has set.
  return write_value(s.what);
}

FmtResult MigrationPass::write_analyze(const sql::AnalyzeStatement& s) {
  // Must be taken before the write: raise_issue without an end uses the current position, so the
  // span covers the whole statement.
  MigrationPosition start = position();
  // The statement is still printed in its canonical text; the issue alone tells that it needs
  // attention.
  QLR_TRY_VOID(write_str(canonical(s)));
  raise_issue(start, "Found use of `ANALYZE` statement which has been removed", IssueSeverity::WillBreak,
              IssueKind::AnalyzeStatement);
  return {};
}

namespace {

// Common start of the four ACCESS writers, each of which appends its own verb. Without a base the
// ON part is left out.
std::string access_head(const std::string& ac, const std::optional<sql::Base>& base) {
  std::string text = "ACCESS " + reserved_ident(ac);
  if (base) text += " ON " + base->to_string();
  return text;
}

// SHOW and REVOKE choose their grants alike.
template <class S>
FmtResult write_grant_choice(MigrationPass& pass, const S& s) {
  // A named grant comes before a condition, and if neither is given the choice is ALL. The
  // condition goes through write_value, so constructs inside it pass through the migration writers
  // too.
  if (s.gr) return pass.write_str(" GRANT " + reserved_ident(*s.gr));
  if (!s.cond) return pass.write_str(" ALL");
  QLR_TRY_VOID(pass.write_str(" WHERE "));
  return pass.write_value(s.cond->value);
}

}  // namespace

FmtResult MigrationPass::write_access_grant(const sql::AccessStatementGrant& s) {
  QLR_TRY_VOID(write_str(access_head(s.ac, s.base) + " GRANT"));
  // A user is a bare name and ends the statement here. Every other subject kind is taken as a
  // record, whose id needs write_thing.
  if (s.subject.kind == sql::Subject::Kind::User) return write_str(" FOR USER " + plain_ident(s.subject.user));
  QLR_TRY_VOID(write_str(" FOR RECORD "));
  return write_thing(s.subject.record);
}

FmtResult MigrationPass::write_access_show(const sql::AccessStatementShow& s) {
  QLR_TRY_VOID(write_str(access_head(s.ac, s.base) + " SHOW"));
  return write_grant_choice(*this, s);
}

FmtResult MigrationPass::write_access_revoke(const sql::AccessStatementRevoke& s) {
  QLR_TRY_VOID(write_str(access_head(s.ac, s.base) + " REVOKE"));
  return write_grant_choice(*this, s);
}

FmtResult MigrationPass::write_access_purge(const sql::AccessStatementPurge& s) {
  std::string text = access_head(s.ac, s.base) + " PURGE";
  // Read as a chain: both flags, then expired alone, then revoked alone, then neither, which
  // prints NONE.
  text += s.expired && s.revoked ? " EXPIRED, REVOKED" : s.expired ? " EXPIRED" : s.revoked ? " REVOKED" : " NONE";
  // A zero grace period is the same as none, so the FOR part is left out.
  if (!s.grace.is_zero()) text += " FOR " + s.grace.to_string();
  return write_str(text);
}

// Operands are written back with explicit parentheses, so the grouping of the parsed tree survives
// without knowing precedence: a + b * c becomes (a + (b * c)). A unary operator stands before its
// parenthesised operand.
FmtResult MigrationPass::write_expression(const sql::Expression& e) {
  FlagScope scope(*this);
  // Operands feed a computation and are not themselves what gets stored, so both storing flags are
  // off for them, at every depth of nested expressions.
  scope.flags().stores_future = false;
  scope.flags().stores_closure = false;
  std::string op = e.o.to_string();
  if (!e.is_binary()) {
    QLR_TRY_VOID(write_str(op + "("));
    QLR_TRY_VOID(write_value(e.operand()));
    return write_str(")");
  }
  QLR_TRY_VOID(write_str("("));
  QLR_TRY_VOID(write_value(e.l));
  // The span covers the operator with its blanks. If the expression starts at column 1 with a
  // one-letter left side, "(a" ends before column 3, and a one-character operator spans columns 3
  // to 6.
  MigrationPosition op_start = position();
  QLR_TRY_VOID(write_str(" " + op + " "));
  MigrationPosition op_end = position();
  QLR_TRY_VOID(write_value(e.r));
  QLR_TRY_VOID(write_str(")"));
  // Raised only after the closing parenthesis is written, so the flushed line already holds the
  // right operand; the saved end keeps the span on the operator. Issues from the operands
  // therefore come first in the list.
  if (is_pattern_match(e.o.tag))
    raise_issue(op_start, op_end, "Found usage of removed `" + op + "` operator", IssueSeverity::WillBreak,
                IssueKind::LikeOperator);
  return {};
}

FmtResult MigrationPass::write_fields(const sql::Fields& f) {
  FlagScope scope(*this);
  scope.flags().stores_future = false;
  scope.flags().stores_closure = false;
  // VALUE is printed for exactly one field that is not the All kind. Anything else, including a
  // single All, falls through to the comma list, which prints nothing when there are no fields.
  if (f.single && f.fields.size() == 1 && f.fields[0].kind != sql::Field::Kind::All) {
    QLR_TRY_VOID(write_str("VALUE "));
    return write_field(f.fields[0]);
  }
  for (size_t i = 0; i < f.fields.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(","));
    QLR_TRY_VOID(write_field(f.fields[i]));
  }
  return {};
}

FmtResult MigrationPass::write_id(const sql::Id& id) {
  // Arrays, objects and ranges can hold further values, so they go through the writers of the
  // pass. The remaining kinds print themselves. Ranges come back here for their bounds, so the two
  // methods recurse.
  switch (id.kind()) {
    case sql::Id::Kind::Array: return write_array(id.as_array());
    case sql::Id::Kind::Object: return write_object(id.as_object());
    case sql::Id::Kind::Range: return write_id_range(id.as_range());
    default: return write_str(id.to_sql());
  }
}

// The start marks exclusion with ">" and the end marks inclusion with "=". From 1 to 5, both
// included, gives "1..=5"; both excluded gives "1>..5".
FmtResult MigrationPass::write_id_range(const sql::IdRange& r) {
  switch (r.beg_kind) {
    case sql::BoundKind::Included:
      QLR_TRY_VOID(write_id(r.beg));
      QLR_TRY_VOID(write_str(".."));
      break;
    case sql::BoundKind::Excluded:
      QLR_TRY_VOID(write_id(r.beg));
      QLR_TRY_VOID(write_str(">.."));
      break;
    case sql::BoundKind::Unbounded: QLR_TRY_VOID(write_str("..")); break;
  }
  switch (r.end_kind) {
    case sql::BoundKind::Included:
      QLR_TRY_VOID(write_str("="));
      return write_id(r.end);
    case sql::BoundKind::Excluded: return write_id(r.end);
    // An open end adds nothing after the dots, so an included 1 gives "1.." and a range open on
    // both sides is just "..".
    case sql::BoundKind::Unbounded: return {};
  }
  return {};
}

FmtResult MigrationPass::write_destructure_part(const sql::DestructurePart& p) {
  using K = sql::DestructurePart::Kind;
  // Every kind starts with the field name, so it is escaped once here.
  std::string name = reserved_ident(p.field);
  switch (p.kind) {
    case K::All: return write_str(name + ".*");
    case K::Field: return write_str(name);
    case K::Aliased:
      QLR_TRY_VOID(write_str(name + ":"));
      return write_idiom(p.path);
    // Nested parts recurse with the same rules: a field a holding b and all of c gives
    // "a.{b,c.*}", and no entries give "a.{}".
    case K::Destructure:
      QLR_TRY_VOID(write_str(name + ".{"));
      for (size_t i = 0; i < p.entries.size(); ++i) {
        if (i) QLR_TRY_VOID(write_str(","));
        QLR_TRY_VOID(write_destructure_part(p.entries[i]));
      }
      return write_str("}");
  }
  return {};
}

FmtResult MigrationPass::write_recurse_instruction(const sql::RecurseInstruction& r) {
  using K = sql::RecurseInstruction::Kind;
  if (r.kind == K::Shortest) {
    QLR_TRY_VOID(write_str("shortest="));
    // Only the first expected value is used. The check keeps an empty list from being indexed, in
    // which case nothing follows the "=".
    if (!r.expects.empty()) QLR_TRY_VOID(write_value(r.expects[0]));
  } else {
    // Any kind other than Shortest and Path prints as "collect".
    QLR_TRY_VOID(write_str(r.kind == K::Path ? "path" : "collect"));
  }
  // The suffix goes after every kind, and for Shortest after its value, as in "path+inclusive".
  if (r.inclusive) QLR_TRY_VOID(write_str("+inclusive"));
  return {};
}

}  // namespace qlr::engine::kvs
