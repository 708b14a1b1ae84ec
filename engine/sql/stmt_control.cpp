/*
 * Supplies equality, hashing and printing for the control, session and information statement
 * records, plus two queries on some of them: has_closures and is_write. The records are empty, so
 * each function answers from the argument's type alone and leaves its parameters unread, except
 * for the writer that node_fmt prints to. No state is kept between calls, and they may be made in
 * any order. The printed text is the name of the C++ type, not a statement that could be parsed
 * back.
 */
#include "engine/sql/stmt_control.h"

#include "engine/sql/node_ops.h"

namespace qlr::engine::sql {

// Two values of an empty struct have nothing to differ in, so any pair is equal. A field added to
// the record has to be compared here, or records that differ in it will still count as equal.
bool node_eq(const AnalyzeStatement&, const AnalyzeStatement&) { return true; }
void node_hash(const AnalyzeStatement&, NodeHasher&) {}
void node_fmt(const AnalyzeStatement&, SqlWriter& w) { w.write("AnalyzeStatement"); }

bool node_eq(const BeginStatement&, const BeginStatement&) { return true; }
// The hasher is left untouched, so the record's type leaves no trace either: hashing a
// BeginStatement and then a CommitStatement gives the same state as hashing neither. Code that
// needs to tell the kinds apart has to feed the kind itself.
void node_hash(const BeginStatement&, NodeHasher&) {}
void node_fmt(const BeginStatement&, SqlWriter& w) { w.write("BeginStatement"); }

bool node_eq(const BreakStatement&, const BreakStatement&) { return true; }
void node_hash(const BreakStatement&, NodeHasher&) {}
void node_fmt(const BreakStatement&, SqlWriter& w) { w.write("BreakStatement"); }

bool node_eq(const ContinueStatement&, const ContinueStatement&) { return true; }
void node_hash(const ContinueStatement&, NodeHasher&) {}
void node_fmt(const ContinueStatement&, SqlWriter& w) { w.write("ContinueStatement"); }

bool node_eq(const CancelStatement&, const CancelStatement&) { return true; }
void node_hash(const CancelStatement&, NodeHasher&) {}
void node_fmt(const CancelStatement&, SqlWriter& w) { w.write("CancelStatement"); }

bool node_eq(const CommitStatement&, const CommitStatement&) { return true; }
void node_hash(const CommitStatement&, NodeHasher&) {}
void node_fmt(const CommitStatement&, SqlWriter& w) { w.write("CommitStatement"); }

bool node_eq(const ForeachStatement&, const ForeachStatement&) { return true; }
void node_hash(const ForeachStatement&, NodeHasher&) {}
// Prints one fixed word, with no loop variable, range or body, and adds no semicolon or line
// break; separators are up to the caller.
void node_fmt(const ForeachStatement&, SqlWriter& w) { w.write("ForeachStatement"); }

bool node_eq(const IfelseStatement&, const IfelseStatement&) { return true; }
void node_hash(const IfelseStatement&, NodeHasher&) {}
void node_fmt(const IfelseStatement&, SqlWriter& w) { w.write("IfelseStatement"); }

bool node_eq(const InfoStatement&, const InfoStatement&) { return true; }
void node_hash(const InfoStatement&, NodeHasher&) {}
void node_fmt(const InfoStatement&, SqlWriter& w) { w.write("InfoStatement"); }

bool node_eq(const KillStatement&, const KillStatement&) { return true; }
void node_hash(const KillStatement&, NodeHasher&) {}
void node_fmt(const KillStatement&, SqlWriter& w) { w.write("KillStatement"); }

bool node_eq(const LiveStatement&, const LiveStatement&) { return true; }
void node_hash(const LiveStatement&, NodeHasher&) {}
void node_fmt(const LiveStatement&, SqlWriter& w) { w.write("LiveStatement"); }

bool node_eq(const OptionStatement&, const OptionStatement&) { return true; }
void node_hash(const OptionStatement&, NodeHasher&) {}
void node_fmt(const OptionStatement&, SqlWriter& w) { w.write("OptionStatement"); }

bool node_eq(const OutputStatement&, const OutputStatement&) { return true; }
void node_hash(const OutputStatement&, NodeHasher&) {}
void node_fmt(const OutputStatement&, SqlWriter& w) { w.write("OutputStatement"); }

bool node_eq(const SetStatement&, const SetStatement&) { return true; }
void node_hash(const SetStatement&, NodeHasher&) {}
void node_fmt(const SetStatement&, SqlWriter& w) { w.write("SetStatement"); }

bool node_eq(const ShowStatement&, const ShowStatement&) { return true; }
void node_hash(const ShowStatement&, NodeHasher&) {}
void node_fmt(const ShowStatement&, SqlWriter& w) { w.write("ShowStatement"); }

bool node_eq(const SleepStatement&, const SleepStatement&) { return true; }
void node_hash(const SleepStatement&, NodeHasher&) {}
void node_fmt(const SleepStatement&, SqlWriter& w) { w.write("SleepStatement"); }

bool node_eq(const ThrowStatement&, const ThrowStatement&) { return true; }
void node_hash(const ThrowStatement&, NodeHasher&) {}
void node_fmt(const ThrowStatement&, SqlWriter& w) { w.write("ThrowStatement"); }

bool node_eq(const UseStatement&, const UseStatement&) { return true; }
void node_hash(const UseStatement&, NodeHasher&) {}
void node_fmt(const UseStatement&, SqlWriter& w) { w.write("UseStatement"); }

bool node_eq(const RebuildStatement&, const RebuildStatement&) { return true; }
void node_hash(const RebuildStatement&, NodeHasher&) {}
void node_fmt(const RebuildStatement&, SqlWriter& w) { w.write("RebuildStatement"); }

// A constant false for the three record types that have this query. With no expression stored in
// the record, there is nothing in which a closure could be found.
bool has_closures(const OutputStatement&) { return false; }
bool has_closures(const SetStatement&) { return false; }
bool has_closures(const ThrowStatement&) { return false; }
// A constant true for the four record types below, whatever the statement would do when run. A
// caller therefore sees FOR and IF as writing even where their bodies would only read.
// SelectStatement, in the data statements, gives the opposite constant.
bool is_write(const ForeachStatement&) { return true; }
bool is_write(const IfelseStatement&) { return true; }
bool is_write(const OutputStatement&) { return true; }
bool is_write(const SetStatement&) { return true; }

}  // namespace qlr::engine::sql
