// The borrowed statement view: one accessor per clause, answering null for
// the kinds that have no such clause.
#include "engine/doc/iterator.h"

#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::doc {

// Each constructor sets the kind together with the address of the caller's statement. The casts
// below rely on that pair, and nothing is copied, so the statement must outlive this view and the
// pointers it returns.
StatementRef::StatementRef(const sql::SelectStatement& s) : kind_(StatementKind::Select), stm_(&s) {}
StatementRef::StatementRef(const sql::CreateStatement& s) : kind_(StatementKind::Create), stm_(&s) {}
StatementRef::StatementRef(const sql::UpdateStatement& s) : kind_(StatementKind::Update), stm_(&s) {}
StatementRef::StatementRef(const sql::UpsertStatement& s) : kind_(StatementKind::Upsert), stm_(&s) {}
StatementRef::StatementRef(const sql::DeleteStatement& s) : kind_(StatementKind::Delete), stm_(&s) {}
StatementRef::StatementRef(const sql::InsertStatement& s) : kind_(StatementKind::Insert), stm_(&s) {}
StatementRef::StatementRef(const sql::RelateStatement& s) : kind_(StatementKind::Relate), stm_(&s) {}

namespace {
// Calls f with the concrete statement.
template <class F>
auto visit(StatementKind k, const void* p, F&& f) {
  // f is instantiated for each statement type, and all of these returns must deduce one type. A
  // statement kind without a case is read as a SelectStatement by the last return, so a new kind
  // needs its own case.
  switch (k) {
    case StatementKind::Select: return f(*static_cast<const sql::SelectStatement*>(p));
    case StatementKind::Create: return f(*static_cast<const sql::CreateStatement*>(p));
    case StatementKind::Update: return f(*static_cast<const sql::UpdateStatement*>(p));
    case StatementKind::Upsert: return f(*static_cast<const sql::UpsertStatement*>(p));
    case StatementKind::Delete: return f(*static_cast<const sql::DeleteStatement*>(p));
    case StatementKind::Insert: return f(*static_cast<const sql::InsertStatement*>(p));
    case StatementKind::Relate: return f(*static_cast<const sql::RelateStatement*>(p));
    default: break;
  }
  return f(*static_cast<const sql::SelectStatement*>(p));
}

template <class O>
const O* opt_ptr(const std::optional<O>& o) {
  // Points into the optional itself, so the result holds only while the statement lives and the
  // clause is not reset.
  return o ? &*o : nullptr;
}
}  // namespace

bool StatementRef::is_deferrable() const {
  // CREATE qualifies in every form, UPSERT only without a WHERE condition.
  return kind_ == StatementKind::Create || (kind_ == StatementKind::Upsert && cond() == nullptr);
}

bool StatementRef::only() const {
  return visit(kind_, stm_, [](const auto& s) {
    // The member is looked up by name at compile time. Renaming it in a statement would not break
    // the build; that kind would quietly answer false.
    if constexpr (requires { s.only; }) return s.only;
    else return false;
  });
}

const sql::Cond* StatementRef::cond() const {
  // The return type is spelled out because a bare nullptr branch would deduce another type than
  // the pointer branch, and visit() could not combine them.
  return visit(kind_, stm_, [](const auto& s) -> const sql::Cond* {
    if constexpr (requires { s.cond; }) return opt_ptr(s.cond);
    else return nullptr;
  });
}

const sql::Data* StatementRef::data() const {
  // INSERT is picked out by type before the lookup by name, so a member called data would not be
  // taken for it. An INSERT without the update clause gives null.
  return visit(kind_, stm_, [](const auto& s) -> const sql::Data* {
    using S = std::decay_t<decltype(s)>;
    // INSERT's rows are its iterables; its data clause is ON DUPLICATE KEY
    // UPDATE.
    if constexpr (std::is_same_v<S, sql::InsertStatement>) return opt_ptr(s.update);
    else if constexpr (requires { s.data; }) return opt_ptr(s.data);
    else return nullptr;
  });
}

const sql::Output* StatementRef::output() const {
  return visit(kind_, stm_, [](const auto& s) -> const sql::Output* {
    if constexpr (requires { s.output; }) return opt_ptr(s.output);
    else return nullptr;
  });
}

const sql::Fields* StatementRef::expr() const {
  // The field list is not optional in a SELECT, so null here means another kind of statement and
  // not an absent clause.
  if (kind_ != StatementKind::Select) return nullptr;
  return &static_cast<const sql::SelectStatement*>(stm_)->expr;
}

// The name serves both as the accessor and as the SelectStatement member. Null has two meanings:
// the statement is not a SELECT, or the SELECT lacks the clause. The kind is checked before the
// cast, which would be invalid for other statements.
#define QLR_SELECT_CLAUSE(type, name)                                          \
  const type* StatementRef::name() const {                                     \
    if (kind_ != StatementKind::Select) return nullptr;                        \
    return opt_ptr(static_cast<const sql::SelectStatement*>(stm_)->name);      \
  }
QLR_SELECT_CLAUSE(sql::Ordering, order)
QLR_SELECT_CLAUSE(sql::Groups, group)
QLR_SELECT_CLAUSE(sql::Splits, split)
QLR_SELECT_CLAUSE(sql::Fetchs, fetch)
QLR_SELECT_CLAUSE(sql::Limit, limit)
QLR_SELECT_CLAUSE(sql::Start, start)
QLR_SELECT_CLAUSE(std::vector<sql::Idiom>, omit)
#undef QLR_SELECT_CLAUSE

const sql::Version* StatementRef::version() const {
  return visit(kind_, stm_, [](const auto& s) -> const sql::Version* {
    if constexpr (requires { s.version; }) return opt_ptr(s.version);
    else return nullptr;
  });
}

const sql::With* StatementRef::with() const {
  return visit(kind_, stm_, [](const auto& s) -> const sql::With* {
    using S = std::decay_t<decltype(s)>;
    // The types are listed here and not found by member name, so a further statement with this
    // clause has to be added by hand.
    if constexpr (std::is_same_v<S, sql::SelectStatement> || std::is_same_v<S, sql::UpdateStatement> ||
                  std::is_same_v<S, sql::UpsertStatement> || std::is_same_v<S, sql::DeleteStatement>) {
      return opt_ptr(s.with);
    } else {
      return nullptr;
    }
  });
}

const sql::Explain* StatementRef::explain() const {
  return visit(kind_, stm_, [](const auto& s) -> const sql::Explain* {
    if constexpr (requires { s.explain; }) return opt_ptr(s.explain);
    else return nullptr;
  });
}

// This and the two accessors after it return null for any other kind, so a caller can test the
// kind and get the typed statement in one step.
const sql::SelectStatement* StatementRef::select() const {
  return kind_ == StatementKind::Select ? static_cast<const sql::SelectStatement*>(stm_) : nullptr;
}
const sql::InsertStatement* StatementRef::insert() const {
  return kind_ == StatementKind::Insert ? static_cast<const sql::InsertStatement*>(stm_) : nullptr;
}
const sql::RelateStatement* StatementRef::relate() const {
  return kind_ == StatementKind::Relate ? static_cast<const sql::RelateStatement*>(stm_) : nullptr;
}

std::string StatementRef::to_sql() const {
  std::string out;
  sql::SqlWriter w(out, false);
  // The concrete type selects the node_fmt overload, so each of the seven statement types needs
  // one.
  visit(kind_, stm_, [&](const auto& s) { node_fmt(s, w); });
  return out;
}

std::string_view to_string(RecordStrategy s) {
  switch (s) {
    case RecordStrategy::Count: return "Count";
    case RecordStrategy::KeysOnly: return "KeysOnly";
    case RecordStrategy::KeysAndValues: return "KeysAndValues";
  }
  // Reached only for a value outside the listed enumerators; the switch has no default of its own.
  return "KeysAndValues";
}

// Anything other than Forward reads as backward.
std::string_view to_string(ScanDirection d) { return d == ScanDirection::Forward ? "forward" : "backward"; }

}  // namespace qlr::engine::doc
