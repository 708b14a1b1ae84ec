// DEFINE statements: the fourteen-kind union and the schema records
// (namespace, database, function, analyzer, param, table, event, field,
// index, model).
#pragma once

#include "engine/sql/statement.h"

namespace qlr::engine::sql {

// Placeholder records: replaced by the real ones with their parsers.

// Definition clause records.
struct ChangeFeed {};
// With no members, two values of such a record cannot differ in content, so the type is all that
// tells one record from another.
struct Reference {};

// The records from here on are separate types with no common base: a DefineTableStatement does not
// convert to a DefineStatement, so passing one kind where another is expected fails to compile.
struct DefineStatement {};
struct DefineNamespaceStatement {};
struct DefineDatabaseStatement {};
struct DefineFunctionStatement {};
struct DefineAnalyzerStatement {};
struct DefineParamStatement {};
struct DefineTableStatement {};
struct DefineEventStatement {};
struct DefineFieldStatement {};
struct DefineIndexStatement {};
struct DefineModelStatement {};

// These three functions are overloaded on the record type and chosen at compile time from the
// static type of the argument. Both operands of node_eq have the same type, so no overload here
// compares records of two kinds.
[[nodiscard]] bool node_eq(const DefineStatement& a, const DefineStatement& b);
// Has to agree with node_eq: two records that compare equal must feed the hasher the same input,
// or hashed lookups would miss equal nodes. A member added to one of the two functions has to be
// considered for the other. The result builds up in h, as nothing is returned.
void node_hash(const DefineStatement& s, NodeHasher& h);
// Output goes through the caller's writer, which is why w is a non-const reference and nothing is
// returned.
void node_fmt(const DefineStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineNamespaceStatement& a, const DefineNamespaceStatement& b);
void node_hash(const DefineNamespaceStatement& s, NodeHasher& h);
void node_fmt(const DefineNamespaceStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineDatabaseStatement& a, const DefineDatabaseStatement& b);
void node_hash(const DefineDatabaseStatement& s, NodeHasher& h);
void node_fmt(const DefineDatabaseStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineFunctionStatement& a, const DefineFunctionStatement& b);
void node_hash(const DefineFunctionStatement& s, NodeHasher& h);
void node_fmt(const DefineFunctionStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineAnalyzerStatement& a, const DefineAnalyzerStatement& b);
void node_hash(const DefineAnalyzerStatement& s, NodeHasher& h);
void node_fmt(const DefineAnalyzerStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineParamStatement& a, const DefineParamStatement& b);
void node_hash(const DefineParamStatement& s, NodeHasher& h);
void node_fmt(const DefineParamStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineTableStatement& a, const DefineTableStatement& b);
void node_hash(const DefineTableStatement& s, NodeHasher& h);
void node_fmt(const DefineTableStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineEventStatement& a, const DefineEventStatement& b);
void node_hash(const DefineEventStatement& s, NodeHasher& h);
void node_fmt(const DefineEventStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineFieldStatement& a, const DefineFieldStatement& b);
void node_hash(const DefineFieldStatement& s, NodeHasher& h);
void node_fmt(const DefineFieldStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineIndexStatement& a, const DefineIndexStatement& b);
void node_hash(const DefineIndexStatement& s, NodeHasher& h);
void node_fmt(const DefineIndexStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineModelStatement& a, const DefineModelStatement& b);
void node_hash(const DefineModelStatement& s, NodeHasher& h);
void node_fmt(const DefineModelStatement& s, SqlWriter& w);

}  // namespace qlr::engine::sql
