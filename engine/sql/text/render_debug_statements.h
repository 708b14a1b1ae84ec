// Diagnostic forms of the statements and of the clause records they hold.
// A statement in a subquery or a block shows as its variant name around
// `fmt_debug_record`, so that the caller picks the variant's name.
#pragma once

#include <string>
#include <vector>

namespace qlr::engine::sql {

// Forward declarations are enough for the references in the signatures below. A source file that
// reads the fields of a record must include the header that defines it.
struct Statement;
struct Output;
struct Cond;
struct Splits;
struct Groups;
struct Limit;
struct Start;
struct Version;
struct Timeout;
struct Explain;
struct With;
struct Fetch;
struct Ordering;
struct Data;
struct SelectStatement;
struct CreateStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DeleteStatement;
struct InsertStatement;
struct RelateStatement;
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
struct ShowSince;
struct ShowStatement;
struct SleepStatement;
struct ThrowStatement;
struct UseStatement;
struct RebuildIndexStatement;
struct RebuildStatement;
struct DefineStatement;
struct DefineConfigStatement;
struct DefineApiStatement;
struct RemoveStatement;
struct AlterStatement;
struct AccessStatement;
struct Permissions;
struct ChangeFeed;
struct TableType;

// The form of the statement's record alone, without the variant name.
void fmt_debug_record(std::string& out, const Statement& s);

// The clause overloads write the record alone. Whether a clause is present is decided by the
// statement that holds it, usually through `opt`, which adds None or Some( ).
void fmt_debug(std::string& out, const Output& c);
void fmt_debug(std::string& out, const Cond& c);
void fmt_debug(std::string& out, const Splits& c);
void fmt_debug(std::string& out, const Groups& c);
void fmt_debug(std::string& out, const Limit& c);
void fmt_debug(std::string& out, const Start& c);
// INFO keeps its version as a bare value and does not come through here, so a change to this form
// must be repeated in `opt_version`.
void fmt_debug(std::string& out, const Version& c);
void fmt_debug(std::string& out, const Timeout& c);
void fmt_debug(std::string& out, const Explain& c);
void fmt_debug(std::string& out, const With& c);
// Gives either Random or Order([...]) with one record per sort key.
void fmt_debug(std::string& out, const Ordering& o);
void fmt_debug(std::string& out, const Data& d);
// FETCH lists are a plain vector, so this one takes a name of its own.
void fmt_debug_fetchs(std::string& out, const std::vector<Fetch>& f);

// The data statements write their record with its type name, such as SelectStatement { ... }. The
// overload for `Statement` puts the variant name around that.
void fmt_debug(std::string& out, const SelectStatement& s);
void fmt_debug(std::string& out, const CreateStatement& s);
void fmt_debug(std::string& out, const UpdateStatement& s);
void fmt_debug(std::string& out, const UpsertStatement& s);
void fmt_debug(std::string& out, const DeleteStatement& s);
void fmt_debug(std::string& out, const InsertStatement& s);
void fmt_debug(std::string& out, const RelateStatement& s);

// Not all of these read as a record in braces. ANALYZE, INFO and REBUILD write a variant name with
// parentheses, such as Idx(...) or Root(...), and BEGIN, BREAK, CONTINUE, CANCEL and COMMIT are a
// bare type name.
void fmt_debug(std::string& out, const AnalyzeStatement& s);
void fmt_debug(std::string& out, const BeginStatement& s);
void fmt_debug(std::string& out, const BreakStatement& s);
void fmt_debug(std::string& out, const ContinueStatement& s);
void fmt_debug(std::string& out, const CancelStatement& s);
void fmt_debug(std::string& out, const CommitStatement& s);
void fmt_debug(std::string& out, const ForeachStatement& s);
void fmt_debug(std::string& out, const IfelseStatement& s);
void fmt_debug(std::string& out, const InfoStatement& s);
void fmt_debug(std::string& out, const KillStatement& s);
void fmt_debug(std::string& out, const LiveStatement& s);
void fmt_debug(std::string& out, const OptionStatement& s);
void fmt_debug(std::string& out, const OutputStatement& s);
void fmt_debug(std::string& out, const SetStatement& s);
// Not a statement: this is the `since` field of `ShowStatement`, either a timestamp or a
// versionstamp.
void fmt_debug(std::string& out, const ShowSince& s);
void fmt_debug(std::string& out, const ShowStatement& s);
void fmt_debug(std::string& out, const SleepStatement& s);
void fmt_debug(std::string& out, const ThrowStatement& s);
void fmt_debug(std::string& out, const UseStatement& s);
// The inner record of `RebuildStatement`, which puts Index( ) around it.
void fmt_debug(std::string& out, const RebuildIndexStatement& s);
void fmt_debug(std::string& out, const RebuildStatement& s);

void fmt_debug(std::string& out, const DefineStatement& s);
void fmt_debug(std::string& out, const DefineConfigStatement& s);
void fmt_debug(std::string& out, const DefineApiStatement& s);
// `Permissions`, `ChangeFeed` and `TableType` are parts of definitions. ALTER uses these overloads
// for its optional fields and adds the Some( ) layers itself.
void fmt_debug(std::string& out, const Permissions& p);
void fmt_debug(std::string& out, const ChangeFeed& c);
void fmt_debug(std::string& out, const TableType& t);

// These three write a variant name of their own, such as Table(AlterTableStatement { ... }).
// Inside a `Statement` form that name sits within the name of the statement, so two names nest.
void fmt_debug(std::string& out, const RemoveStatement& s);
void fmt_debug(std::string& out, const AlterStatement& s);
void fmt_debug(std::string& out, const AccessStatement& s);

// Includes the variant name, unlike `fmt_debug_record`. It joins the `debug_form` overloads of
// render_debug.h, which return a new string where `fmt_debug` appends.
[[nodiscard]] std::string debug_form(const Statement& s);

}  // namespace qlr::engine::sql
