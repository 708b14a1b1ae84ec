// Stored forms of the control, session and information statements.
//
// INFO is written at revision 5; revision 1 had no structure flags,
// revisions 2 and 3 numbered the variants by odd indexes (3 adding Index
// as 10), and no revision before 5 stored a VERSION clause. KILL, LIVE,
// SHOW, IF, RETURN, OPTION, SLEEP, THROW, FOR, BEGIN, BREAK, CANCEL,
// COMMIT and USE are at revision 1 only; REBUILD, ALTER and ANALYZE are
// revision 1 and the variant index 0 of their single form.
//
// LET is at revision 2 (revision 1 had no declared kind). A live query's
// recorded authentication is stored as its Auth record (stored_auth.h).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct AnalyzeStatement;
struct BeginStatement;
struct BreakStatement;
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
struct RebuildStatement;
struct AlterStatement;

#define QLR_STORED_STMT(T, rev)                                             \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED_STMT(BeginStatement, 1)
QLR_STORED_STMT(BreakStatement, 1)
QLR_STORED_STMT(CancelStatement, 1)
QLR_STORED_STMT(CommitStatement, 1)
QLR_STORED_STMT(ForeachStatement, 1)
QLR_STORED_STMT(IfelseStatement, 1)
QLR_STORED_STMT(InfoStatement, 5)
QLR_STORED_STMT(KillStatement, 1)
QLR_STORED_STMT(LiveStatement, 1)
QLR_STORED_STMT(OptionStatement, 1)
QLR_STORED_STMT(OutputStatement, 1)
QLR_STORED_STMT(ShowSince, 1)
QLR_STORED_STMT(ShowStatement, 1)
QLR_STORED_STMT(SleepStatement, 1)
QLR_STORED_STMT(ThrowStatement, 1)
QLR_STORED_STMT(RebuildStatement, 1)
QLR_STORED_STMT(AlterStatement, 1)
QLR_STORED_STMT(AnalyzeStatement, 1)
QLR_STORED_STMT(SetStatement, 2)
QLR_STORED_STMT(UseStatement, 1)
#undef QLR_STORED_STMT

}  // namespace qlr::engine::sql
