// Control, session and information statements: BEGIN, CANCEL, COMMIT, BREAK,
// CONTINUE, FOR, IF, INFO, KILL, LIVE, OPTION, RETURN, LET, SHOW, SLEEP, THROW,
// USE, REBUILD and ANALYZE.
#pragma once

#include "engine/sql/statement.h"

namespace qlr::engine::sql {

// Placeholder records: replaced by the real ones with their parsers.

struct AnalyzeStatement {};
// An empty struct still makes a type of its own, and that type is all that separates this record
// from its neighbours: it selects the overloads of node_eq, node_hash and node_fmt. Merging two of
// these into one alias would declare the same functions twice and define them twice, which does
// not compile.
struct BeginStatement {};
struct BreakStatement {};
struct ContinueStatement {};
// BEGIN, CANCEL and COMMIT each have their own record rather than one record with a mode field, so
// code that handles transactions has to deal with three types.
struct CancelStatement {};
struct CommitStatement {};
struct ForeachStatement {};
struct IfelseStatement {};
struct InfoStatement {};
struct KillStatement {};
struct LiveStatement {};
struct OptionStatement {};
// The list at the top names RETURN and LET, which have no records under those names. Every other
// keyword there matches a record, which leaves this one and SetStatement for the two.
struct OutputStatement {};
struct SetStatement {};
struct ShowStatement {};
struct SleepStatement {};
struct ThrowStatement {};
struct UseStatement {};
struct RebuildStatement {};

// The result is marked nodiscard, as a comparison has no other effect; a call that drops it draws
// a compiler warning. The same holds for the other queries below.
[[nodiscard]] bool node_eq(const AnalyzeStatement& a, const AnalyzeStatement& b);
// Has to stay in step with node_eq for the same type: whatever is fed to `h` must be equal for
// records that compare equal. Hashing less than node_eq compares is allowed and only costs
// collisions.
void node_hash(const AnalyzeStatement& s, NodeHasher& h);
// The record is taken by const reference, so printing cannot change it; only the writer is
// modified.
void node_fmt(const AnalyzeStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const BeginStatement& a, const BeginStatement& b);
void node_hash(const BeginStatement& s, NodeHasher& h);
void node_fmt(const BeginStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const BreakStatement& a, const BreakStatement& b);
void node_hash(const BreakStatement& s, NodeHasher& h);
void node_fmt(const BreakStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const ContinueStatement& a, const ContinueStatement& b);
void node_hash(const ContinueStatement& s, NodeHasher& h);
void node_fmt(const ContinueStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const CancelStatement& a, const CancelStatement& b);
void node_hash(const CancelStatement& s, NodeHasher& h);
void node_fmt(const CancelStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const CommitStatement& a, const CommitStatement& b);
void node_hash(const CommitStatement& s, NodeHasher& h);
void node_fmt(const CommitStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const ForeachStatement& a, const ForeachStatement& b);
void node_hash(const ForeachStatement& s, NodeHasher& h);
void node_fmt(const ForeachStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const IfelseStatement& a, const IfelseStatement& b);
void node_hash(const IfelseStatement& s, NodeHasher& h);
void node_fmt(const IfelseStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const InfoStatement& a, const InfoStatement& b);
void node_hash(const InfoStatement& s, NodeHasher& h);
void node_fmt(const InfoStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const KillStatement& a, const KillStatement& b);
void node_hash(const KillStatement& s, NodeHasher& h);
void node_fmt(const KillStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const LiveStatement& a, const LiveStatement& b);
void node_hash(const LiveStatement& s, NodeHasher& h);
void node_fmt(const LiveStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const OptionStatement& a, const OptionStatement& b);
void node_hash(const OptionStatement& s, NodeHasher& h);
void node_fmt(const OptionStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const OutputStatement& a, const OutputStatement& b);
void node_hash(const OutputStatement& s, NodeHasher& h);
void node_fmt(const OutputStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const SetStatement& a, const SetStatement& b);
void node_hash(const SetStatement& s, NodeHasher& h);
void node_fmt(const SetStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const ShowStatement& a, const ShowStatement& b);
void node_hash(const ShowStatement& s, NodeHasher& h);
void node_fmt(const ShowStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const SleepStatement& a, const SleepStatement& b);
void node_hash(const SleepStatement& s, NodeHasher& h);
void node_fmt(const SleepStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const ThrowStatement& a, const ThrowStatement& b);
void node_hash(const ThrowStatement& s, NodeHasher& h);
void node_fmt(const ThrowStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const UseStatement& a, const UseStatement& b);
void node_hash(const UseStatement& s, NodeHasher& h);
void node_fmt(const UseStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const RebuildStatement& a, const RebuildStatement& b);
void node_hash(const RebuildStatement& s, NodeHasher& h);
void node_fmt(const RebuildStatement& s, SqlWriter& w);
// Declared for just three of the records here. Asking it of another type, such as
// ForeachStatement, finds no overload in this header, so generic code has to choose which types it
// asks.
[[nodiscard]] bool has_closures(const OutputStatement& s);
[[nodiscard]] bool has_closures(const SetStatement& s);
[[nodiscard]] bool has_closures(const ThrowStatement& s);
// Tells whether a statement counts as writing data. Only the four types below have an overload in
// this header; for a statement such as SleepStatement the caller needs its own answer.
[[nodiscard]] bool is_write(const ForeachStatement& s);
[[nodiscard]] bool is_write(const IfelseStatement& s);
[[nodiscard]] bool is_write(const OutputStatement& s);
[[nodiscard]] bool is_write(const SetStatement& s);

}  // namespace qlr::engine::sql
