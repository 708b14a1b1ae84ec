// Data clauses, RETURN clauses, projections and the query statements
// SELECT, IF, LIVE and INFO, and the SELECT of a table view.
#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::kvs {

using namespace migration_text;

// Values that are to be stored are written here with both flags set for the pass; conditions and
// other plain expressions call write_value directly.
FmtResult MigrationPass::write_stored(const sql::Value& v) {
  FlagScope scope(*this);
  scope.flags().stores_future = true;
  scope.flags().stores_closure = true;
  return write_value(v);
}

// Prints a data clause with no leading space, so the caller has to separate it from what comes
// before. Assigned values go through write_stored, while a single expression is written as a plain
// value.
FmtResult MigrationPass::write_data(const sql::Data& d) {
  using K = sql::Data::Kind;
  // Shared by SET and ON DUPLICATE KEY UPDATE, which differ here in the separator alone. Path a,
  // operator = and value 1 give a = 1.
  auto assignments = [this, &d](std::string_view separator) -> FmtResult {
    for (size_t i = 0; i < d.assignments.size(); ++i) {
      const sql::Assignment& a = d.assignments[i];
      if (i) QLR_TRY_VOID(write_str(separator));
      QLR_TRY_VOID(write_idiom(a.path));
      QLR_TRY_VOID(write_str(" " + a.op.to_string() + " "));
      QLR_TRY_VOID(write_stored(a.value));
    }
    return {};
  };
  switch (d.kind) {
    case K::EmptyExpression: return {};
    case K::SetExpression:
      QLR_TRY_VOID(write_str("SET "));
      return assignments(", ");
    case K::UnsetExpression:
      QLR_TRY_VOID(write_str("UNSET "));
      return write_idioms(d.paths, ", ");
    case K::PatchExpression:
    case K::MergeExpression:
    case K::ReplaceExpression:
    case K::ContentExpression:
      QLR_TRY_VOID(write_str(d.kind == K::PatchExpression   ? "PATCH "
                             : d.kind == K::MergeExpression ? "MERGE "
                             : d.kind == K::ReplaceExpression ? "REPLACE "
                                                              : "CONTENT "));
      return write_stored(d.value);
    case K::SingleExpression: return write_value(d.value);
    case K::ValuesExpression: {
      // The column list is read from the first row, so there must be one; without rows nothing is
      // written.
      if (d.rows.empty()) return {};
      QLR_TRY_VOID(write_str("("));
      // Column names come from the first row alone and later rows supply just values, so all rows
      // must list the same columns in the same order. Rows a = 1, b = 2 and a = 3, b = 4 give
      // (a,b) VALUES (1,2),(3,4).
      for (size_t i = 0; i < d.rows[0].size(); ++i) {
        if (i) QLR_TRY_VOID(write_str(","));
        QLR_TRY_VOID(write_idiom(d.rows[0][i].first));
      }
      QLR_TRY_VOID(write_str(") VALUES "));
      for (size_t r = 0; r < d.rows.size(); ++r) {
        if (r) QLR_TRY_VOID(write_str(","));
        QLR_TRY_VOID(write_str("("));
        for (size_t i = 0; i < d.rows[r].size(); ++i) {
          if (i) QLR_TRY_VOID(write_str(","));
          QLR_TRY_VOID(write_stored(d.rows[r][i].second));
        }
        QLR_TRY_VOID(write_str(")"));
      }
      return {};
    }
    case K::UpdateExpression:
      QLR_TRY_VOID(write_str("ON DUPLICATE KEY UPDATE "));
      return assignments(",");
  }
  return {};
}

// The unit forms return from the switch. A field list goes on to one of three cases: the VALUE
// form, a first field that needs parentheses, or the ordinary list.
FmtResult MigrationPass::write_output(const sql::Output& o) {
  using K = sql::Output::Kind;
  QLR_TRY_VOID(write_str("RETURN "));
  switch (o.kind) {
    case K::None: return write_str("NONE");
    case K::Null: return write_str("NULL");
    case K::Diff: return write_str("DIFF");
    case K::After: return write_str("AFTER");
    case K::Before: return write_str("BEFORE");
    case K::Fields: break;
  }
  const auto& fields = o.fields.fields;
  // VALUE takes one expression, so a list with several fields or a * does not enter this branch.
  // The field name with alias n gives VALUE name AS n.
  if (o.fields.single && fields.size() == 1 && fields[0].kind != sql::Field::Kind::All) {
    std::string text = "VALUE " + fields[0].expr.to_sql();
    if (fields[0].alias) text += " AS " + canonical(*fields[0].alias);
    return write_str(text);
  }
  if (!fields.empty() && fields[0].kind != sql::Field::Kind::All && sql::starts_with_none_or_null(fields[0].expr)) {
    // A leading NONE or NULL would read back as the unit forms.
    QLR_TRY_VOID(write_str("("));
    QLR_TRY_VOID(write_value(fields[0].expr));
    QLR_TRY_VOID(write_str(")"));
    if (fields[0].alias) {
      QLR_TRY_VOID(write_str(" AS "));
      QLR_TRY_VOID(write_idiom(*fields[0].alias));
    }
    // Just the word right after RETURN can be misread, so the remaining fields need no
    // parentheses.
    for (size_t i = 1; i < fields.size(); ++i) {
      QLR_TRY_VOID(write_str(", "));
      QLR_TRY_VOID(write_field(fields[i]));
    }
    return {};
  }
  return write_fields(o.fields);
}

FmtResult MigrationPass::write_field(const sql::Field& f) {
  if (f.kind == sql::Field::Kind::All) return write_str("*");
  {
    // The block ends the scope before the alias is written, so the mock setting covers the
    // expression alone.
    FlagScope scope(*this);
    scope.flags().allows_mock = false;
    QLR_TRY_VOID(write_value(f.expr));
  }
  if (!f.alias) return {};
  QLR_TRY_VOID(write_str(" AS "));
  const auto& parts = f.alias->parts;
  // Dots are placed by hand: none before the first part, one before later named parts, and none
  // before the kinds handed to write_part. Parts a, an index and b give a, the index text, then
  // .b.
  for (size_t i = 0; i < parts.size(); ++i) {
    const sql::Part& p = parts[i];
    using K = sql::Part::Kind;
    if (p.kind == K::All || p.kind == K::Last || p.kind == K::Index) {
      QLR_TRY_VOID(write_part(p));
    } else if (p.kind == K::Field) {
      QLR_TRY_VOID(write_str((i ? "." : "") + plain_ident(p.name)));
    } else {
      QLR_TRY_VOID(write_str((i ? "." : "") + canonical(p)));
    }
  }
  return {};
}

namespace {
// A true direction is ascending and prints nothing; a collated descending key gives " COLLATE
// DESC".
std::string order_suffix(const sql::Order& o) {
  return std::string(o.collate ? " COLLATE" : "") + (o.numeric ? " NUMERIC" : "") + (o.direction ? "" : " DESC");
}
}  // namespace

// Clauses are written in a fixed order, and an optional one brings its own leading space, so an
// absent clause leaves no gap.
FmtResult MigrationPass::write_select(const sql::SelectStatement& s) {
  QLR_TRY_VOID(write_str("SELECT "));
  QLR_TRY_VOID(write_fields(s.expr));
  if (s.omit) {
    QLR_TRY_VOID(write_str(" OMIT "));
    QLR_TRY_VOID(write_idioms(*s.omit, ","));
  }
  QLR_TRY_VOID(write_str(s.only ? " FROM ONLY " : " FROM "));
  for (size_t i = 0; i < s.what.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(", "));
    // A new scope per source turns mocks on for this value alone; write_field turns them off for
    // projected expressions.
    FlagScope scope(*this);
    scope.flags().allows_mock = true;
    QLR_TRY_VOID(write_value(s.what[i]));
  }
  if (s.with) {
    if (s.with->kind == sql::With::Kind::NoIndex) {
      QLR_TRY_VOID(write_str(" WITH NOINDEX"));
    } else {
      std::string text = " WITH INDEX ";
      for (size_t i = 0; i < s.with->indexes.size(); ++i) text += (i ? "," : "") + plain_ident(s.with->indexes[i]);
      QLR_TRY_VOID(write_str(text));
    }
  }
  if (s.cond) {
    QLR_TRY_VOID(write_str(" WHERE "));
    QLR_TRY_VOID(write_value(s.cond->value));
  }
  // 3.0 takes no SPLIT beside a GROUP.
  if (s.group) {
    // An empty list is not the same as no group: it stands for GROUP ALL.
    if (s.group->list.empty()) {
      QLR_TRY_VOID(write_str(" GROUP ALL"));
    } else {
      QLR_TRY_VOID(write_str(" GROUP BY "));
      QLR_TRY_VOID(write_idioms(sql::idioms_of(*s.group), ","));
    }
  } else if (s.split) {
    QLR_TRY_VOID(write_str(" SPLIT ON "));
    QLR_TRY_VOID(write_idioms(sql::idioms_of(*s.split), ","));
  }
  if (s.order) {
    // A random ordering has no sort keys to print, so the list is not looked at.
    if (s.order->kind == sql::Ordering::Kind::Random) {
      QLR_TRY_VOID(write_str(" ORDER BY RAND()"));
    } else {
      QLR_TRY_VOID(write_str(" ORDER BY "));
      for (size_t i = 0; i < s.order->list.size(); ++i) {
        if (i) QLR_TRY_VOID(write_str(", "));
        QLR_TRY_VOID(write_idiom(s.order->list[i].value));
        QLR_TRY_VOID(write_str(order_suffix(s.order->list[i])));
      }
    }
  }
  if (s.limit) {
    QLR_TRY_VOID(write_str(" LIMIT "));
    QLR_TRY_VOID(write_value(s.limit->value));
  }
  if (s.start) {
    QLR_TRY_VOID(write_str(" START "));
    QLR_TRY_VOID(write_value(s.start->value));
  }
  if (s.fetch) {
    QLR_TRY_VOID(write_str(" FETCH "));
    for (size_t i = 0; i < s.fetch->size(); ++i) {
      if (i) QLR_TRY_VOID(write_str(", "));
      QLR_TRY_VOID(write_value((*s.fetch)[i].value));
    }
  }
  if (s.version) {
    QLR_TRY_VOID(write_str(" VERSION "));
    QLR_TRY_VOID(write_value(s.version->value));
  }
  if (s.timeout) QLR_TRY_VOID(write_str(" TIMEOUT " + s.timeout->value.to_string()));
  if (s.explain) QLR_TRY_VOID(write_str(s.explain->full ? " EXPLAIN FULL" : " EXPLAIN"));
  return {};
}

// Chooses one spelling for the whole chain. Braces are enough when the branches, and the final
// else if there is one, are all blocks; one that is not switches the chain to THEN with a closing
// END. So IF a { 1 } ELSE { 2 } keeps its form, while IF a { 1 } ELSE 2 becomes IF a THEN { 1 }
// ELSE 2 END.
FmtResult MigrationPass::write_ifelse(const sql::IfelseStatement& s) {
  bool block_form = (!s.close || s.close->is(sql::ValueKind::Block));
  for (const auto& [cond, then] : s.exprs)
    if (!then.is(sql::ValueKind::Block)) block_form = false;
  for (size_t i = 0; i < s.exprs.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(" ELSE "));
    QLR_TRY_VOID(write_str("IF "));
    QLR_TRY_VOID(write_value(s.exprs[i].first));
    QLR_TRY_VOID(write_str(block_form ? " " : " THEN "));
    QLR_TRY_VOID(write_value(s.exprs[i].second));
  }
  if (s.close) {
    QLR_TRY_VOID(write_str(" ELSE "));
    QLR_TRY_VOID(write_value(*s.close));
  }
  if (!block_form) QLR_TRY_VOID(write_str(" END "));
  return {};
}

// Unlike write_select, this writes its one source under the flags already in force.
FmtResult MigrationPass::write_live(const sql::LiveStatement& s) {
  QLR_TRY_VOID(write_str("LIVE SELECT "));
  QLR_TRY_VOID(write_fields(s.expr));
  QLR_TRY_VOID(write_str(" FROM "));
  QLR_TRY_VOID(write_value(s.what));
  if (s.cond) {
    QLR_TRY_VOID(write_str(" WHERE "));
    QLR_TRY_VOID(write_value(s.cond->value));
  }
  if (s.fetch) {
    QLR_TRY_VOID(write_str(" FETCH "));
    for (size_t i = 0; i < s.fetch->size(); ++i) {
      if (i) QLR_TRY_VOID(write_str(", "));
      QLR_TRY_VOID(write_value((*s.fetch)[i].value));
    }
  }
  return {};
}

// The database and table forms are spelled out here so that their version expression goes through
// the pass; the other kinds are printed by canonical. VERSION comes before STRUCTURE.
FmtResult MigrationPass::write_info(const sql::InfoStatement& s) {
  using K = sql::InfoStatement::Kind;
  if (s.kind != K::Db && s.kind != K::Tb) return write_str(canonical(s));
  QLR_TRY_VOID(write_str(s.kind == K::Db ? "INFO FOR DATABASE" : "INFO FOR TABLE " + reserved_ident(s.name)));
  if (s.version) {
    QLR_TRY_VOID(write_str(" VERSION "));
    QLR_TRY_VOID(write_value(*s.version));
  }
  if (s.structured) QLR_TRY_VOID(write_str(" STRUCTURE"));
  return {};
}

// The sources of a view are table names, so they are printed as identifiers and not as values. The
// group has three states: absent writes nothing, empty writes GROUP ALL, and a filled list writes
// GROUP BY.
FmtResult MigrationPass::write_view(const sql::View& v) {
  QLR_TRY_VOID(write_str("AS SELECT "));
  QLR_TRY_VOID(write_fields(v.expr));
  std::string from = " FROM ";
  for (size_t i = 0; i < v.what.size(); ++i) from += (i ? "," : "") + reserved_ident(v.what[i]);
  QLR_TRY_VOID(write_str(from));
  if (v.cond) {
    QLR_TRY_VOID(write_str(" WHERE "));
    QLR_TRY_VOID(write_value(*v.cond));
  }
  if (v.group) {
    if (v.group->empty()) return write_str(" GROUP ALL");
    QLR_TRY_VOID(write_str(" GROUP BY "));
    QLR_TRY_VOID(write_idioms(*v.group, ","));
  }
  return {};
}

}  // namespace qlr::engine::kvs
