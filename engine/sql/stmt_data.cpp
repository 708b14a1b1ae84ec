/*
 * Supplies equality, hashing and printing for the seven data statement records, and the is_write
 * query for SELECT. With no fields to read, equality is true, hashing adds nothing, and printing
 * writes the type's name.
 */
#include "engine/sql/stmt_data.h"

#include "engine/sql/node_ops.h"

namespace qlr::engine::sql {

bool node_eq(const CreateStatement&, const CreateStatement&) { return true; }
void node_hash(const CreateStatement&, NodeHasher&) {}
void node_fmt(const CreateStatement&, SqlWriter& w) { w.write("CreateStatement"); }

bool node_eq(const DeleteStatement&, const DeleteStatement&) { return true; }
// Adding nothing is consistent with node_eq, under which any two of these records are equal and so
// must hash alike.
void node_hash(const DeleteStatement&, NodeHasher&) {}
void node_fmt(const DeleteStatement&, SqlWriter& w) { w.write("DeleteStatement"); }

bool node_eq(const InsertStatement&, const InsertStatement&) { return true; }
void node_hash(const InsertStatement&, NodeHasher&) {}
void node_fmt(const InsertStatement&, SqlWriter& w) { w.write("InsertStatement"); }

bool node_eq(const RelateStatement&, const RelateStatement&) { return true; }
void node_hash(const RelateStatement&, NodeHasher&) {}
void node_fmt(const RelateStatement&, SqlWriter& w) { w.write("RelateStatement"); }

bool node_eq(const SelectStatement&, const SelectStatement&) { return true; }
void node_hash(const SelectStatement&, NodeHasher&) {}
void node_fmt(const SelectStatement&, SqlWriter& w) { w.write("SelectStatement"); }

bool node_eq(const UpdateStatement&, const UpdateStatement&) { return true; }
void node_hash(const UpdateStatement&, NodeHasher&) {}
void node_fmt(const UpdateStatement&, SqlWriter& w) { w.write("UpdateStatement"); }

bool node_eq(const UpsertStatement&, const UpsertStatement&) { return true; }
void node_hash(const UpsertStatement&, NodeHasher&) {}
void node_fmt(const UpsertStatement&, SqlWriter& w) { w.write("UpsertStatement"); }

// SELECT is the one data statement with this query, and its answer is a constant false. Should the
// record come to hold nested statements, a constant could no longer reflect a write inside one of
// them.
bool is_write(const SelectStatement&) { return false; }

}  // namespace qlr::engine::sql
