// DEFINE statements: the fourteen-kind union and the schema records
// (namespace, database, function, analyzer, param, table, event, field,
// index, model). Fields follow the declaration order of every serialised
// form; the initial values are those a parser starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {

// Definition clause records.

struct ChangeFeed {
  Duration expiry;
  bool store_diff = false;  // INCLUDE ORIGINAL
};

// What happens to a referencing record when the record it names is deleted.
struct ReferenceDeleteStrategy {
  enum class Kind : uint8_t { Reject, Ignore, Cascade, Unset, Custom };
  Kind kind = Kind::Ignore;
  Value custom;  // Custom: the THEN value

  // "REJECT", "IGNORE", "CASCADE", "UNSET", "THEN value".
  [[nodiscard]] std::string to_string() const;
};

struct Reference {
  ReferenceDeleteStrategy on_delete;
};

// The authority a definition carries: a level and an optional role. The
// parser never sets it; the default is the level No without a role.
struct AuthLimit {
  enum class Role : uint8_t { Viewer, Editor, Owner };
  Level level;
  std::optional<Role> role;
  friend bool operator==(const AuthLimit&, const AuthLimit&) = default;
};

// Every permission set to `p`.
[[nodiscard]] Permissions permissions_all(const Permission& p);

struct DefineNamespaceStatement {
  std::optional<uint32_t> id;
  std::string name;
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;
};

struct DefineDatabaseStatement {
  std::optional<uint32_t> id;
  std::string name;
  std::optional<std::string> comment;
  std::optional<ChangeFeed> changefeed;
  bool if_not_exists = false;
  bool overwrite = false;
};

struct DefineFunctionStatement {
  std::string name;  // without fn::
  std::vector<std::pair<std::string, Kind>> args;
  Block block;
  std::optional<std::string> comment;
  Permission permissions = Permission::full();
  bool if_not_exists = false;
  bool overwrite = false;
  std::optional<Kind> returns;
  AuthLimit auth_limit;
};

struct DefineAnalyzerStatement {
  std::string name;
  std::optional<std::string> function;  // without fn::
  // Absent and empty lists are different definitions.
  std::optional<std::vector<Tokenizer>> tokenizers;
  std::optional<std::vector<Filter>> filters;
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;
};

struct DefineParamStatement {
  std::string name;  // without $
  Value value;
  std::optional<std::string> comment;
  Permission permissions = Permission::full();
  bool if_not_exists = false;
  bool overwrite = false;
};

// The default record is the table that comes into being without DEFINE
// TABLE (FULL permissions); DEFINE TABLE itself starts from NONE.
struct DefineTableStatement {
  std::optional<uint32_t> id;
  std::string name;
  bool drop = false;
  bool full = false;  // SCHEMAFULL
  std::optional<View> view;
  Permissions permissions = permissions_all(Permission::full());
  std::optional<ChangeFeed> changefeed;
  std::optional<std::string> comment;
  bool if_not_exists = false;
  TableType kind;
  bool overwrite = false;
  Uuid cache_fields_ts;
  Uuid cache_events_ts;
  Uuid cache_tables_ts;
  Uuid cache_indexes_ts;
};

struct DefineEventStatement {
  std::string name;
  std::string what;  // table
  Value when = Value(true);
  std::vector<Value> then;
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;
  AuthLimit auth_limit;
};

struct DefineFieldStatement {
  Idiom name;
  std::string what;  // table
  bool flex = false;
  std::optional<Kind> kind;
  bool readonly = false;
  std::optional<Value> value;
  std::optional<Value> assert;
  std::optional<Value> default_value;  // `default`
  Permissions permissions = permissions_all(Permission::full());
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;
  std::optional<Reference> reference;
  bool default_always = false;
  AuthLimit auth_limit;
};

struct DefineIndexStatement {
  std::string name;
  std::string what;  // table
  std::vector<Idiom> cols;
  Index index;
  std::optional<std::string> comment;
  bool if_not_exists = false;
  bool overwrite = false;
  bool concurrently = false;
  bool defer = false;
};

struct DefineModelStatement {
  std::string hash;
  std::string name;
  std::string version;
  std::optional<std::string> comment;
  Permission permissions = Permission::full();
  bool if_not_exists = false;
  bool overwrite = false;
};

// Access and administration records (stmt_admin.h).
struct DefineUserStatement;
struct DefineAccessStatement;
struct DefineConfigStatement;
struct DefineApiStatement;

enum class DefineKind : uint8_t {
  Namespace,
  Database,
  Function,
  Analyzer,
  Param,
  Table,
  Event,
  Field,
  Index,
  User,
  Model,
  Access,
  Config,
  Api,
};
inline constexpr unsigned kDefineKindCount = 14;

struct DefineStatement {
  // Alternative i is the variant of DefineKind i.
  using Body =
      std::variant<Box<DefineNamespaceStatement>, Box<DefineDatabaseStatement>, Box<DefineFunctionStatement>,
                   Box<DefineAnalyzerStatement>, Box<DefineParamStatement>, Box<DefineTableStatement>,
                   Box<DefineEventStatement>, Box<DefineFieldStatement>, Box<DefineIndexStatement>,
                   Box<DefineUserStatement>, Box<DefineModelStatement>, Box<DefineAccessStatement>,
                   Box<DefineConfigStatement>, Box<DefineApiStatement>>;
  Body body;

  DefineStatement() = default;
  template <class T>
  DefineStatement(Box<T> record) : body(std::move(record)) {}

  [[nodiscard]] DefineKind kind() const { return static_cast<DefineKind>(body.index()); }
  // The record of a definition of that kind; nullptr for any other kind.
  template <class T>
  [[nodiscard]] const T* get() const {
    const auto* box = std::get_if<Box<T>>(&body);
    return box ? box->get() : nullptr;
  }
};
static_assert(std::variant_size_v<DefineStatement::Body> == kDefineKindCount);

[[nodiscard]] bool node_eq(const ChangeFeed& a, const ChangeFeed& b);
[[nodiscard]] bool node_eq(const Reference& a, const Reference& b);

[[nodiscard]] bool node_eq(const DefineStatement& a, const DefineStatement& b);
void node_hash(const DefineStatement& s, NodeHasher& h);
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
// A field's name as the catalog keys it (`a.b`, `tags[*]`).
[[nodiscard]] std::string field_path_text(const Idiom& name);
// The element definitions that defining `s` writes beside it, one for each
// level of array or set in its type (`tags[*]`, then `tags[*][*]`), down to
// an element of type `any`. One of `fields` already under such a name is
// kept but for its type and reference; a new one takes the table, the
// FLEXIBLE flag and the reference of `s`.
[[nodiscard]] std::vector<DefineFieldStatement> element_field_definitions(
    const DefineFieldStatement& s, const std::vector<DefineFieldStatement>& fields);
[[nodiscard]] bool node_eq(const DefineIndexStatement& a, const DefineIndexStatement& b);
void node_hash(const DefineIndexStatement& s, NodeHasher& h);
void node_fmt(const DefineIndexStatement& s, SqlWriter& w);
[[nodiscard]] bool node_eq(const DefineModelStatement& a, const DefineModelStatement& b);
void node_hash(const DefineModelStatement& s, NodeHasher& h);
void node_fmt(const DefineModelStatement& s, SqlWriter& w);

}  // namespace qlr::engine::sql
