// Access and administration statements: DEFINE USER, ACCESS, CONFIG and API,
// the ACCESS statement, ALTER and REMOVE.
//
// The WHERE clause of ACCESS and the change feed of ALTER TABLE are records
// of the data and DEFINE families; they are held boxed here so that this
// header does not pull those families in (the DEFINE union includes this
// file).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {

struct Cond;
struct ChangeFeed;

// ---- DEFINE USER

struct DefineUserStatement {
  std::string name;
  Base base;
  std::string hash;  // PHC string, or the PASSHASH text as written
  std::string code;  // 128 random letters and digits, never rendered
  std::vector<std::string> roles{"Viewer"};
  UserDuration duration{Duration::from_secs(3600), std::nullopt};
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;
};

// ---- DEFINE ACCESS

struct AccessDuration {
  std::optional<Duration> grant = Duration::from_secs(30 * 86400);
  std::optional<Duration> token = Duration::from_secs(3600);
  std::optional<Duration> session;
  friend bool operator==(const AccessDuration&, const AccessDuration&) = default;
};

struct DefineAccessStatement {
  std::string name;
  Base base;
  AccessType kind;
  std::optional<Value> authenticate;
  AccessDuration duration;
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;

  // The new definition the parser starts from: a record method verifying
  // and issuing HS512 with one fresh random key.
  [[nodiscard]] static DefineAccessStatement with_defaults();
  // A copy whose JWT secrets read "[REDACTED]": the only form fit for
  // display and diagnostics.
  [[nodiscard]] DefineAccessStatement redacted() const;
};

// JWT settings that verify and issue HS512 with one fresh random key.
[[nodiscard]] JwtAccess default_jwt_access();
// A record method with no SIGNUP, SIGNIN or refresh, on default JWT settings.
[[nodiscard]] RecordAccess default_record_access();

// ---- DEFINE CONFIG

struct TableConfig {
  std::string name;
  friend bool operator==(const TableConfig&, const TableConfig&) = default;
};

struct TablesConfig {
  enum class Kind : uint8_t { None, Auto, Include, Exclude };
  Kind kind = Kind::None;
  std::vector<TableConfig> tables;  // Include, Exclude
  friend bool operator==(const TablesConfig&, const TablesConfig&) = default;
};

struct FunctionsConfig {
  enum class Kind : uint8_t { None, Auto, Include, Exclude };
  Kind kind = Kind::None;
  std::vector<std::string> functions;  // Include, Exclude
  friend bool operator==(const FunctionsConfig&, const FunctionsConfig&) = default;
};

struct GraphQLConfig {
  TablesConfig tables;
  FunctionsConfig functions;
  friend bool operator==(const GraphQLConfig&, const GraphQLConfig&) = default;
};

// One middleware call of an API configuration: "api::timeout(10s)".
struct Middleware {
  std::string name;
  std::vector<Value> args;
};
using RequestMiddleware = std::vector<Middleware>;

struct ApiConfig {
  std::optional<RequestMiddleware> middleware;
  std::optional<Permission> permissions;
  [[nodiscard]] bool is_empty() const { return !middleware && !permissions; }
};

struct ConfigInner {
  enum class Kind : uint8_t { GraphQL, Api };
  Kind kind = Kind::GraphQL;
  GraphQLConfig graphql;  // GraphQL
  ApiConfig api;          // Api
};

struct DefineConfigStatement {
  ConfigInner inner;
  bool if_not_exists = false;
  bool overwrite = false;
};

// ---- DEFINE API

struct ApiAction {
  std::vector<Method> methods;
  Value action;
  std::optional<ApiConfig> config;
};

struct DefineApiStatement {
  bool if_not_exists = false;
  bool overwrite = false;
  Value path;
  std::vector<ApiAction> actions;
  std::optional<Value> fallback;
  std::optional<ApiConfig> config;
};

// ---- ACCESS

struct Subject {
  enum class Kind : uint8_t { Record, User };
  Kind kind = Kind::User;
  Thing record;      // Record
  std::string user;  // User
};

// Every record subject before every user; records by table name, then by
// record-id key; users by name. None only where two keys do not compare.
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Subject& a, const Subject& b);

struct AccessStatementGrant {
  std::string ac;
  std::optional<Base> base;
  Subject subject;
};

// SHOW and REVOKE: one grant (gr), the grants matching a condition, or all.
struct AccessStatementShow {
  std::string ac;
  std::optional<Base> base;
  std::optional<std::string> gr;
  Box<Cond> cond;  // null: no WHERE
};

struct AccessStatementRevoke {
  std::string ac;
  std::optional<Base> base;
  std::optional<std::string> gr;
  Box<Cond> cond;  // null: no WHERE
};

struct AccessStatementPurge {
  std::string ac;
  std::optional<Base> base;
  bool expired = false;
  bool revoked = false;
  Duration grace;
};

struct AccessStatement {
  enum class Kind : uint8_t { Grant, Show, Revoke, Purge };
  Kind kind = Kind::Grant;
  AccessStatementGrant grant;    // Grant
  AccessStatementShow show;      // Show
  AccessStatementRevoke revoke;  // Revoke
  AccessStatementPurge purge;    // Purge
};

// ---- ALTER

struct AlterTableStatement {
  std::string name;
  bool if_exists = false;
  std::optional<bool> drop;
  std::optional<bool> full;
  std::optional<Permissions> permissions;
  // Absent: unchanged; present and null: CHANGEFEED NONE; else the new feed.
  std::optional<Box<ChangeFeed>> changefeed;
  // Absent: unchanged; present and empty: COMMENT NONE; else the new text.
  std::optional<std::optional<std::string>> comment;
  std::optional<TableType> kind;
};

struct AlterStatement {
  enum class Kind : uint8_t { Table };
  Kind kind = Kind::Table;
  AlterTableStatement table;
};

// ---- REMOVE

struct RemoveNamespaceStatement {
  std::string name;
  bool if_exists = false;
  bool expunge = false;
};
struct RemoveDatabaseStatement {
  std::string name;
  bool if_exists = false;
  bool expunge = false;
};
struct RemoveFunctionStatement {
  std::string name;  // without "fn::"
  bool if_exists = false;
};
struct RemoveAnalyzerStatement {
  std::string name;
  bool if_exists = false;
};
struct RemoveAccessStatement {
  std::string name;
  Base base;
  bool if_exists = false;
};
struct RemoveParamStatement {
  std::string name;  // without "$"
  bool if_exists = false;
};
struct RemoveTableStatement {
  std::string name;
  bool if_exists = false;
  bool expunge = false;
};
struct RemoveEventStatement {
  std::string name;
  std::string what;
  bool if_exists = false;
};
struct RemoveFieldStatement {
  Idiom name;
  std::string what;
  bool if_exists = false;
};
struct RemoveIndexStatement {
  std::string name;
  std::string what;
  bool if_exists = false;
};
struct RemoveUserStatement {
  std::string name;
  Base base;
  bool if_exists = false;
};
struct RemoveModelStatement {
  std::string name;
  std::string version;
  bool if_exists = false;
};

struct RemoveStatement {
  // Variant order is the stored and key order: never reorder.
  using Body = std::variant<RemoveNamespaceStatement, RemoveDatabaseStatement, RemoveFunctionStatement,
                            RemoveAnalyzerStatement, RemoveAccessStatement, RemoveParamStatement,
                            RemoveTableStatement, RemoveEventStatement, RemoveFieldStatement,
                            RemoveIndexStatement, RemoveUserStatement, RemoveModelStatement>;
  Body body;
};

// ---- Structural operations

[[nodiscard]] bool node_eq(const DefineUserStatement& a, const DefineUserStatement& b);
void node_hash(const DefineUserStatement& s, NodeHasher& h);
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

[[nodiscard]] bool node_eq(const ApiConfig& a, const ApiConfig& b);
[[nodiscard]] bool node_eq(const ApiAction& a, const ApiAction& b);
// " API MIDDLEWARE api::timeout(1s) PERMISSIONS FULL": with its leading blank.
void node_fmt(const ApiConfig& c, SqlWriter& w);
// "FOR get, post API ... THEN action".
void node_fmt(const ApiAction& a, SqlWriter& w);
// " GRAPHQL TABLES ... FUNCTIONS ...": with its leading blank.
void node_fmt(const GraphQLConfig& c, SqlWriter& w);

}  // namespace qlr::engine::sql
