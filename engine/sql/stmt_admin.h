// Access and administration statements: DEFINE USER, ACCESS, CONFIG and API,
// the ACCESS statement, ALTER and REMOVE.
#pragma once

#include "engine/sql/statement.h"

namespace qlr::engine::sql {

// Placeholder records: replaced by the real ones with their parsers.

struct DefineUserStatement {};
// Completes a type that the DEFINE header only forward-declares, so its name and namespace have to
// match there. It is alternative 11 of DefineStatement::Body, the index that kind() casts to
// DefineKind::Access.
struct DefineAccessStatement {};
struct DefineConfigStatement {};
struct DefineApiStatement {};
// Not a definition: DefineStatement::Body has no alternative for this type or for the two after
// it.
struct AccessStatement {};
struct AlterStatement {};
struct RemoveStatement {};

// Both arguments have the same record type. No overload here takes a mixed pair, so a caller
// holding two statements of unknown kind has to compare the kinds first.
[[nodiscard]] bool node_eq(const DefineUserStatement& a, const DefineUserStatement& b);
void node_hash(const DefineUserStatement& s, NodeHasher& h);
// Output goes to the caller's writer and nothing is returned, so a record can be printed in the
// middle of a larger text.
void node_fmt(const DefineUserStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineAccessStatement& a, const DefineAccessStatement& b);
void node_hash(const DefineAccessStatement& s, NodeHasher& h);
void node_fmt(const DefineAccessStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineConfigStatement& a, const DefineConfigStatement& b);
void node_hash(const DefineConfigStatement& s, NodeHasher& h);
void node_fmt(const DefineConfigStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineApiStatement& a, const DefineApiStatement& b);
void node_hash(const DefineApiStatement& s, NodeHasher& h);
void node_fmt(const DefineApiStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const AccessStatement& a, const AccessStatement& b);
void node_hash(const AccessStatement& s, NodeHasher& h);
void node_fmt(const AccessStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const AlterStatement& a, const AlterStatement& b);
void node_hash(const AlterStatement& s, NodeHasher& h);
void node_fmt(const AlterStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const RemoveStatement& a, const RemoveStatement& b);
void node_hash(const RemoveStatement& s, NodeHasher& h);
void node_fmt(const RemoveStatement& s, SqlWriter& w);

}  // namespace qlr::engine::sql
