// Data statements and their clauses: SELECT, CREATE, UPDATE, UPSERT, DELETE,
// RELATE and INSERT.
#pragma once

#include "engine/sql/statement.h"

namespace qlr::engine::sql {

// Placeholder records: replaced by the real ones with their parsers.

// Clause records.
struct Output {};
// The clause records, from Output to Timeout, have no node_eq, node_hash or node_fmt in this
// header, unlike the statement records below. A statement that gains one of them as a field needs
// those operations for it, or has to handle the clause in its own functions.
struct Cond {};
struct Groups {};
struct Explain {};
struct Timeout {};

struct CreateStatement {};
struct DeleteStatement {};
struct InsertStatement {};
struct RelateStatement {};
// The only record here with an is_write overload; the other six statement types have none in this
// header.
struct SelectStatement {};
struct UpdateStatement {};
struct UpsertStatement {};

// Compares records of one statement type only: a CreateStatement and an UpsertStatement cannot be
// passed together, even though both are empty.
[[nodiscard]] bool node_eq(const CreateStatement& a, const CreateStatement& b);
void node_hash(const CreateStatement& s, NodeHasher& h);
void node_fmt(const CreateStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DeleteStatement& a, const DeleteStatement& b);
void node_hash(const DeleteStatement& s, NodeHasher& h);
void node_fmt(const DeleteStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const InsertStatement& a, const InsertStatement& b);
void node_hash(const InsertStatement& s, NodeHasher& h);
void node_fmt(const InsertStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const RelateStatement& a, const RelateStatement& b);
void node_hash(const RelateStatement& s, NodeHasher& h);
void node_fmt(const RelateStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const SelectStatement& a, const SelectStatement& b);
void node_hash(const SelectStatement& s, NodeHasher& h);
void node_fmt(const SelectStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const UpdateStatement& a, const UpdateStatement& b);
void node_hash(const UpdateStatement& s, NodeHasher& h);
void node_fmt(const UpdateStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const UpsertStatement& a, const UpsertStatement& b);
void node_hash(const UpsertStatement& s, NodeHasher& h);
void node_fmt(const UpsertStatement& s, SqlWriter& w);
// Takes the record by const reference and changes nothing, so it can be asked at any point before
// the statement runs.
[[nodiscard]] bool is_write(const SelectStatement& s);

}  // namespace qlr::engine::sql
