// Parsed statements of the query language. The variant order is the index
// every serialised form writes; `Statement::kind()` is that index.
//
// Every variant but Value carries its record boxed and shared read-only:
// trees are never changed in place once built, so sharing is a deep copy's
// equal and statements stay cheap to copy into subqueries and blocks.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

template <class T>
using Box = std::shared_ptr<const T>;

template <class T, class... Args>
[[nodiscard]] Box<T> boxed(Args&&... args) {
  return std::make_shared<const T>(std::forward<Args>(args)...);
}

// Control and session statements (stmt_control.h).
struct AnalyzeStatement;
struct BeginStatement;
struct BreakStatement;
struct ContinueStatement;
struct CancelStatement;
struct CommitStatement;
struct ForeachStatement;
struct IfelseStatement;
struct InfoStatement;
struct KillStatement;
struct LiveStatement;
struct OptionStatement;
struct OutputStatement;
struct SetStatement;
struct ShowStatement;
struct SleepStatement;
struct ThrowStatement;
struct UseStatement;
struct RebuildStatement;
// Data statements (stmt_data.h).
struct CreateStatement;
struct DeleteStatement;
struct InsertStatement;
struct RelateStatement;
struct SelectStatement;
struct UpdateStatement;
struct UpsertStatement;
// DEFINE (stmt_define.h).
struct DefineStatement;
// REMOVE, ALTER and ACCESS (stmt_admin.h).
struct RemoveStatement;
struct AlterStatement;
struct AccessStatement;

enum class StatementKind : uint8_t {
  Value, Analyze, Begin, Break, Continue, Cancel, Commit, Create, Define, Delete, Foreach,
  Ifelse, Info, Insert, Kill, Live, Option, Output, Relate, Remove, Select, Set, Show,
  Sleep, Update, Throw, Use, Rebuild, Upsert, Alter, Access,
};
inline constexpr unsigned kStatementKindCount = 31;

struct Statement {
  // Alternative i is the variant of StatementKind i.
  using Body = std::variant<
      Value, Box<AnalyzeStatement>, Box<BeginStatement>, Box<BreakStatement>,
      Box<ContinueStatement>, Box<CancelStatement>, Box<CommitStatement>, Box<CreateStatement>,
      Box<DefineStatement>, Box<DeleteStatement>, Box<ForeachStatement>, Box<IfelseStatement>,
      Box<InfoStatement>, Box<InsertStatement>, Box<KillStatement>, Box<LiveStatement>,
      Box<OptionStatement>, Box<OutputStatement>, Box<RelateStatement>, Box<RemoveStatement>,
      Box<SelectStatement>, Box<SetStatement>, Box<ShowStatement>, Box<SleepStatement>,
      Box<UpdateStatement>, Box<ThrowStatement>, Box<UseStatement>, Box<RebuildStatement>,
      Box<UpsertStatement>, Box<AlterStatement>, Box<AccessStatement>>;

  Body body;

  Statement() = default;
  Statement(Value v) : body(std::move(v)) {}
  template <class T>
  Statement(Box<T> record) : body(std::move(record)) {}

  [[nodiscard]] StatementKind kind() const { return static_cast<StatementKind>(body.index()); }
  // The record of a statement of that kind; nullptr for any other kind.
  template <class T>
  [[nodiscard]] const T* get() const {
    const auto* box = std::get_if<Box<T>>(&body);
    return box ? box->get() : nullptr;
  }
  [[nodiscard]] const Value* value() const { return std::get_if<Value>(&body); }
};
static_assert(std::variant_size_v<Statement::Body> == kStatementKindCount);

[[nodiscard]] std::string_view statement_name(StatementKind k);

// Whether running the statement can write to the store.
[[nodiscard]] bool is_write(const Statement& s);

// Whether a closure appears anywhere in the statement.
[[nodiscard]] bool has_closures(const Statement& s);

[[nodiscard]] bool node_eq(const Statement& a, const Statement& b);
// Statements of different kinds order by kind; two statements of one kind
// compare only when both are values.
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Statement& a, const Statement& b);
void node_hash(const Statement& s, NodeHasher& h);
void node_fmt(const Statement& s, SqlWriter& w);

}  // namespace qlr::engine::sql
