/*
 * Supplies equality, hashing and printing for the DEFINE union and for ten of its record types.
 * Each function is selected by the static type of its argument and gives a fixed result: true for
 * equality, no input for the hasher, and the type's name for printing. The overloads do not call
 * one another, so the union's functions do not pass through those of the record it holds.
 */
#include "engine/sql/stmt_define.h"

#include "engine/sql/node_ops.h"

namespace qlr::engine::sql {

// The result does not depend on which alternative the union holds or on the contents of its
// record, as neither parameter is read.
bool node_eq(const DefineStatement&, const DefineStatement&) { return true; }
// In step with node_eq above: as any two values are equal there, they must all feed the hasher
// alike, and here they feed it nothing.
void node_hash(const DefineStatement&, NodeHasher&) {}
// Prints the union's own name. A table definition printed through the union gives DefineStatement,
// while the same record passed directly gives DefineTableStatement.
void node_fmt(const DefineStatement&, SqlWriter& w) { w.write("DefineStatement"); }

bool node_eq(const DefineNamespaceStatement&, const DefineNamespaceStatement&) { return true; }
void node_hash(const DefineNamespaceStatement&, NodeHasher&) {}
void node_fmt(const DefineNamespaceStatement&, SqlWriter& w) { w.write("DefineNamespaceStatement"); }

bool node_eq(const DefineDatabaseStatement&, const DefineDatabaseStatement&) { return true; }
void node_hash(const DefineDatabaseStatement&, NodeHasher&) {}
void node_fmt(const DefineDatabaseStatement&, SqlWriter& w) { w.write("DefineDatabaseStatement"); }

bool node_eq(const DefineFunctionStatement&, const DefineFunctionStatement&) { return true; }
void node_hash(const DefineFunctionStatement&, NodeHasher&) {}
void node_fmt(const DefineFunctionStatement&, SqlWriter& w) { w.write("DefineFunctionStatement"); }

bool node_eq(const DefineAnalyzerStatement&, const DefineAnalyzerStatement&) { return true; }
void node_hash(const DefineAnalyzerStatement&, NodeHasher&) {}
void node_fmt(const DefineAnalyzerStatement&, SqlWriter& w) { w.write("DefineAnalyzerStatement"); }

bool node_eq(const DefineParamStatement&, const DefineParamStatement&) { return true; }
void node_hash(const DefineParamStatement&, NodeHasher&) {}
void node_fmt(const DefineParamStatement&, SqlWriter& w) { w.write("DefineParamStatement"); }

bool node_eq(const DefineTableStatement&, const DefineTableStatement&) { return true; }
void node_hash(const DefineTableStatement&, NodeHasher&) {}
void node_fmt(const DefineTableStatement&, SqlWriter& w) { w.write("DefineTableStatement"); }

bool node_eq(const DefineEventStatement&, const DefineEventStatement&) { return true; }
void node_hash(const DefineEventStatement&, NodeHasher&) {}
void node_fmt(const DefineEventStatement&, SqlWriter& w) { w.write("DefineEventStatement"); }

bool node_eq(const DefineFieldStatement&, const DefineFieldStatement&) { return true; }
void node_hash(const DefineFieldStatement&, NodeHasher&) {}
void node_fmt(const DefineFieldStatement&, SqlWriter& w) { w.write("DefineFieldStatement"); }

bool node_eq(const DefineIndexStatement&, const DefineIndexStatement&) { return true; }
void node_hash(const DefineIndexStatement&, NodeHasher&) {}
void node_fmt(const DefineIndexStatement&, SqlWriter& w) { w.write("DefineIndexStatement"); }

bool node_eq(const DefineModelStatement&, const DefineModelStatement&) { return true; }
void node_hash(const DefineModelStatement&, NodeHasher&) {}
// The last of the ten record types handled here. The user, access, config and API definitions,
// which are also alternatives of the union, have their functions with the administration
// statements.
void node_fmt(const DefineModelStatement&, SqlWriter& w) { w.write("DefineModelStatement"); }

}  // namespace qlr::engine::sql
