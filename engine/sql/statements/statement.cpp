/*
 * Answers questions about a statement held as a variant of one plain value and many boxed records:
 * its name, whether it writes, whether it holds closures, and its equality, order, hash and text.
 * Most functions dispatch on the variant and hand over to the function of the same name for the
 * record. A null box is tolerated by equality, hash and text.
 */
#include "engine/sql/statements/statement.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_ops.h"
#include "engine/sql/visit/visit_closures.h"

namespace qlr::engine::sql {

namespace {

constexpr std::string_view kStatementNames[kStatementKindCount] = {
    "Value",  "Analyze", "Begin",  "Break",   "Continue", "Cancel", "Commit", "Create",
    "Define", "Delete",  "Foreach", "Ifelse", "Info",     "Insert", "Kill",   "Live",
    "Option", "Output",  "Relate", "Remove",  "Select",   "Set",    "Show",   "Sleep",
    "Update", "Throw",   "Use",    "Rebuild", "Upsert",   "Alter",  "Access",
};

// Merges several lambdas into one visitor, so the plain Value alternative gets its own branch and
// one generic lambda serves the boxed records.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view statement_name(StatementKind k) { return kStatementNames[static_cast<unsigned>(k)]; }

// Kinds that can carry other expressions or statements ask their content; the rest are decided by
// kind alone. A kind added to the enum counts as not writing until it gets a case here.
bool is_write(const Statement& s) {
  switch (s.kind()) {
    case StatementKind::Create:
    case StatementKind::Define:
    case StatementKind::Delete:
    case StatementKind::Insert:
    case StatementKind::Kill:
    case StatementKind::Live:
    case StatementKind::Relate:
    case StatementKind::Remove:
    case StatementKind::Update:
    case StatementKind::Rebuild:
    case StatementKind::Upsert:
    case StatementKind::Alter:
    case StatementKind::Access: return true;
    case StatementKind::Value: return is_write(*s.value());
    case StatementKind::Output: return is_write(*s.get<OutputStatement>());
    case StatementKind::Set: return is_write(*s.get<SetStatement>());
    case StatementKind::Select: return is_write(*s.get<SelectStatement>());
    case StatementKind::Foreach: return is_write(*s.get<ForeachStatement>());
    case StatementKind::Ifelse: return is_write(*s.get<IfelseStatement>());
    default: return false;
  }
}

bool has_closures(const Statement& s) { return visit::has_nested_closures(s); }

bool node_eq(const Statement& a, const Statement& b) {
  if (a.body.index() != b.body.index()) return false;
  return std::visit(Overload{
                        [&](const Value& v) { return v.eq(*b.value()); },
                        [&]<class T>(const Box<T>& x) {
                          // The equal indexes checked above guarantee that b holds this same
                          // alternative, so std::get cannot throw.
                          const Box<T>& y = std::get<Box<T>>(b.body);
                          // Shared boxes match by pointer without a deep comparison, which also
                          // makes two null boxes equal; one null box against a record is unequal.
                          return x == y || (x && y && node_eq(*x, *y));
                        },
                    },
                    a.body);
}

std::optional<std::strong_ordering> node_cmp(const Statement& a, const Statement& b) {
  if (a.body.index() != b.body.index()) return a.body.index() <=> b.body.index();
  if (const Value* v = a.value()) return v->partial_cmp(*b.value());
  // Records have no order among themselves: the result is either equal or no order.
  if (node_eq(a, b)) return std::strong_ordering::equal;
  return std::nullopt;
}

void node_hash(const Statement& s, NodeHasher& h) {
  // The index goes in first, so a null box still hashes by its kind.
  h.add(static_cast<uint64_t>(s.body.index()));
  std::visit(Overload{
                 [&](const Value& v) { hash_value(v, h); },
                 [&]<class T>(const Box<T>& x) {
                   if (x) node_hash(*x, h);
                 },
             },
             s.body);
}

void node_fmt(const Statement& s, SqlWriter& w) {
  std::visit(Overload{
                 [&](const Value& v) { fmt_value(v, w); },
                 [&]<class T>(const Box<T>& x) {
                   if (x) node_fmt(*x, w);
                 },
             },
             s.body);
}

}  // namespace qlr::engine::sql
