/*
 * Supplies equality, hashing and printing for the seven access and administration statement
 * records. The records have no fields, so a call's result depends only on the argument's type,
 * which is also what selects the overload: equality is true, hashing leaves the hasher as it was,
 * and printing writes the type's name rather than SQL text.
 */
#include "engine/sql/stmt_admin.h"

#include "engine/sql/node_ops.h"

namespace qlr::engine::sql {

bool node_eq(const DefineUserStatement&, const DefineUserStatement&) { return true; }
// Feeds nothing, which agrees with node_eq above: records that compare equal must give the hasher
// the same input. A field may be hashed here only if node_eq compares it too.
void node_hash(const DefineUserStatement&, NodeHasher&) {}
void node_fmt(const DefineUserStatement&, SqlWriter& w) { w.write("DefineUserStatement"); }

bool node_eq(const DefineAccessStatement&, const DefineAccessStatement&) { return true; }
void node_hash(const DefineAccessStatement&, NodeHasher&) {}
void node_fmt(const DefineAccessStatement&, SqlWriter& w) { w.write("DefineAccessStatement"); }

bool node_eq(const DefineConfigStatement&, const DefineConfigStatement&) { return true; }
void node_hash(const DefineConfigStatement&, NodeHasher&) {}
void node_fmt(const DefineConfigStatement&, SqlWriter& w) { w.write("DefineConfigStatement"); }

bool node_eq(const DefineApiStatement&, const DefineApiStatement&) { return true; }
void node_hash(const DefineApiStatement&, NodeHasher&) {}
void node_fmt(const DefineApiStatement&, SqlWriter& w) { w.write("DefineApiStatement"); }

bool node_eq(const AccessStatement&, const AccessStatement&) { return true; }
void node_hash(const AccessStatement&, NodeHasher&) {}
// Differs from the text of DefineAccessStatement, so the two kinds of record stay distinct in
// printed output.
void node_fmt(const AccessStatement&, SqlWriter& w) { w.write("AccessStatement"); }

bool node_eq(const AlterStatement&, const AlterStatement&) { return true; }
void node_hash(const AlterStatement&, NodeHasher&) {}
void node_fmt(const AlterStatement&, SqlWriter& w) { w.write("AlterStatement"); }

bool node_eq(const RemoveStatement&, const RemoveStatement&) { return true; }
void node_hash(const RemoveStatement&, NodeHasher&) {}
void node_fmt(const RemoveStatement&, SqlWriter& w) { w.write("RemoveStatement"); }

}  // namespace qlr::engine::sql
