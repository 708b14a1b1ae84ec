// The syntax-tree visitor: one depth-first walk over a value and everything
// that can hang below it (record ids, idioms, kinds, clauses, blocks,
// subqueries, whole statements).
//
// Each node type has a `visit_<node>` operation. The default of a node with
// children calls `walk_<node>`, which reaches the children in a fixed order
// through their own visit operations; a visitor overrides what it looks for
// and inherits the rest. The tree is only read.
//
// Every operation and walk answers "stop": true ends the walk at once, and
// nothing after that node is visited. A visitor that can fail keeps its
// failure in its own state and answers true; the caller reads it from there.
// Walks keep no pending list: they recurse through the tree.
#pragma once

#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
class Id;
struct IdRange;
struct Part;
struct Graph;
struct DestructurePart;
struct Kind;
struct Literal;
struct Entry;
struct Fields;
struct Output;
struct Data;
struct View;
struct Permission;
struct Permissions;
struct ApiConfig;
struct Statement;
struct AnalyzeStatement;
struct BeginStatement;
struct BreakStatement;
struct ContinueStatement;
struct CancelStatement;
struct CommitStatement;
struct CreateStatement;
struct DefineStatement;
struct DeleteStatement;
struct ForeachStatement;
struct IfelseStatement;
struct InfoStatement;
struct InsertStatement;
struct KillStatement;
struct LiveStatement;
struct OptionStatement;
struct OutputStatement;
struct RelateStatement;
struct RemoveStatement;
struct SelectStatement;
struct SetStatement;
struct ShowStatement;
struct SleepStatement;
struct UpdateStatement;
struct ThrowStatement;
struct UseStatement;
struct RebuildStatement;
struct UpsertStatement;
struct AlterStatement;
struct AccessStatement;
struct DefineNamespaceStatement;
struct DefineDatabaseStatement;
struct DefineFunctionStatement;
struct DefineAnalyzerStatement;
struct DefineParamStatement;
struct DefineTableStatement;
struct DefineEventStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineUserStatement;
struct DefineModelStatement;
struct DefineAccessStatement;
struct DefineConfigStatement;
struct DefineApiStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::visit {

class Visitor {
 public:
  virtual ~Visitor();

  // A parameter reference ("$name" without the "$"), and the loop variable
  // of FOR, which counts as one.
  [[nodiscard]] virtual bool visit_param(std::string_view name);

#define QLR_VISIT_WALKED(name, Type) [[nodiscard]] virtual bool visit_##name(const sql::Type& node);
#define QLR_VISIT_LEAF(name, Type) [[nodiscard]] virtual bool visit_##name(const sql::Type& node);
#include "engine/sql/visit/visit_nodes.def"
};

// The children of each node with children, in their fixed order; true when
// a visit operation asked to stop.
#define QLR_VISIT_WALKED(name, Type) [[nodiscard]] bool walk_##name(Visitor& v, const sql::Type& node);
#include "engine/sql/visit/visit_nodes.def"

}  // namespace qlr::engine::visit
