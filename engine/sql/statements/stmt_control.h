// Control, session and information statements: BEGIN, CANCEL, COMMIT, BREAK,
// CONTINUE, FOR, IF, INFO, KILL, LIVE, OPTION, RETURN, LET, SHOW, SLEEP, THROW,
// USE, REBUILD and ANALYZE.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data_clauses.h"

namespace qlr::engine::sql {

// ANALYZE INDEX: one form, `Idx`, naming the table and then the index.
struct AnalyzeStatement {
  std::string table;
  std::string index;
};

struct BeginStatement {};
struct BreakStatement {};
struct ContinueStatement {};
struct CancelStatement {};
struct CommitStatement {};

// FOR $param IN range { block }
struct ForeachStatement {
  std::string param;  // without the "$"
  Value range;
  Block block;
};

// IF cond THEN|{ body } [ELSE IF ...] [ELSE body]. A brace-form body is a
// Block value.
struct IfelseStatement {
  std::vector<std::pair<Value, Value>> exprs;  // (condition, body), never empty once parsed
  std::optional<Value> close;                  // the ELSE body
};

// INFO FOR <level>. The six forms share one record: `name` is the table of
// Tb, the user of User and the index of Index; `table` is the table of
// Index. Only Db and Tb keep a version, only User a base.
struct InfoStatement {
  enum class Kind : uint8_t { Root, Ns, Db, Tb, User, Index };
  Kind kind = Kind::Root;
  std::string name;
  std::string table;
  std::optional<Value> version;
  std::optional<Base> base;
  bool structured = false;
};

struct KillStatement {
  Value id;  // a Uuid or a Param
};

// The session authentication of a registered live query, defined with its
// stored form (engine/sql/stored/stored_auth.h). A parsed statement never
// carries one.
struct Auth;

struct LiveStatement {
  Uuid id;
  Uuid node;
  Fields expr;
  Value what;
  std::optional<Cond> cond;
  std::optional<Fetchs> fetch;
  std::shared_ptr<const Auth> auth;
  std::optional<Value> session;

  // Fresh random `id` and `node`; no auth and no session.
  [[nodiscard]] static LiveStatement from_parts(Fields expr, Value what, std::optional<Cond> cond,
                                                std::optional<Fetchs> fetch);
};

struct OptionStatement {
  std::string name;  // as written; compared without regard to ASCII case
  bool what = true;
};

// RETURN what [FETCH ...]
struct OutputStatement {
  Value what;
  std::optional<Fetchs> fetch;
};

// LET $name [: kind] = what
struct SetStatement {
  std::string name;  // without the "$"
  Value what;
  std::optional<Kind> kind;
};

struct ShowSince {
  enum class Kind : uint8_t { Timestamp, Versionstamp };
  Kind kind = Kind::Versionstamp;
  Datetime timestamp;        // Timestamp
  uint64_t versionstamp = 0;  // Versionstamp
};

// SHOW CHANGES FOR (TABLE t | DATABASE) SINCE s [LIMIT n]
struct ShowStatement {
  std::optional<std::string> table;  // absent: the whole database
  ShowSince since;
  std::optional<uint32_t> limit;
};

struct SleepStatement {
  Duration duration;
};

struct ThrowStatement {
  Value error;
};

struct UseStatement {
  std::optional<std::string> ns;
  std::optional<std::string> db;
};

struct RebuildIndexStatement {
  std::string name;
  std::string what;  // the table
  bool if_exists = false;
};

// REBUILD: one form, `Index`.
struct RebuildStatement {
  RebuildIndexStatement index;
};

// The names LET may not bind: the executor keeps the session's values there.
inline constexpr std::string_view kProtectedParams[] = {"access", "auth", "token", "session"};

[[nodiscard]] bool node_eq(const AnalyzeStatement& a, const AnalyzeStatement& b);
void node_hash(const AnalyzeStatement& s, NodeHasher& h);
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
// Structural: two parsed LIVE statements differ in their fresh ids.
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
[[nodiscard]] bool has_closures(const OutputStatement& s);
[[nodiscard]] bool has_closures(const SetStatement& s);
[[nodiscard]] bool has_closures(const ThrowStatement& s);
[[nodiscard]] bool has_closures(const ForeachStatement& s);
[[nodiscard]] bool has_closures(const IfelseStatement& s);
[[nodiscard]] bool is_write(const ForeachStatement& s);
[[nodiscard]] bool is_write(const IfelseStatement& s);
[[nodiscard]] bool is_write(const OutputStatement& s);
[[nodiscard]] bool is_write(const SetStatement& s);

}  // namespace qlr::engine::sql
