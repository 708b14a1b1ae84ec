// Data statements: SELECT, CREATE, UPDATE, UPSERT, DELETE, RELATE and
// INSERT. Fields are declared in the order every serialised form writes
// them; the clause records live in stmt_data_clauses.h.
#pragma once

#include <optional>
#include <vector>

#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {

using Values = std::vector<Value>;
using Idioms = std::vector<Idiom>;

struct CreateStatement {
  bool only = false;
  Values what;
  std::optional<Data> data;
  std::optional<Output> output;
  std::optional<Timeout> timeout;
  bool parallel = false;
  std::optional<Version> version;
};

struct SelectStatement {
  Fields expr;
  std::optional<Idioms> omit;
  bool only = false;
  Values what;
  std::optional<With> with;
  std::optional<Cond> cond;
  std::optional<Splits> split;
  std::optional<Groups> group;
  std::optional<Ordering> order;
  std::optional<Limit> limit;
  std::optional<Start> start;
  std::optional<Fetchs> fetch;
  std::optional<Version> version;
  std::optional<Timeout> timeout;
  bool parallel = false;
  std::optional<Explain> explain;
  bool tempfiles = false;
};

struct UpdateStatement {
  bool only = false;
  Values what;
  std::optional<With> with;
  std::optional<Data> data;
  std::optional<Cond> cond;
  std::optional<Output> output;
  std::optional<Timeout> timeout;
  bool parallel = false;
  std::optional<Explain> explain;
};

// UPSERT has UPDATE's grammar and fields; it is its own record because the
// two evaluate differently.
struct UpsertStatement {
  bool only = false;
  Values what;
  std::optional<With> with;
  std::optional<Data> data;
  std::optional<Cond> cond;
  std::optional<Output> output;
  std::optional<Timeout> timeout;
  bool parallel = false;
  std::optional<Explain> explain;
};

struct DeleteStatement {
  bool only = false;
  Values what;
  std::optional<With> with;
  std::optional<Cond> cond;
  std::optional<Output> output;
  std::optional<Timeout> timeout;
  bool parallel = false;
  std::optional<Explain> explain;
};

struct InsertStatement {
  std::optional<Value> into;  // a table or a parameter
  Data data;                  // SingleExpression or ValuesExpression
  bool ignore = false;
  std::optional<Data> update;  // UpdateExpression
  std::optional<Output> output;
  std::optional<Timeout> timeout;
  bool parallel = false;
  bool relation = false;
  std::optional<Version> version;
};

struct RelateStatement {
  bool only = false;
  Value kind;  // the edge table or record between the arrows
  Value from;
  Value with;
  bool uniq = false;
  std::optional<Data> data;
  std::optional<Output> output;
  std::optional<Timeout> timeout;
  bool parallel = false;
};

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

// True when an expression that the statement evaluates can write: the
// projection, the targets, WHERE, LIMIT, START, VERSION and FETCH.
[[nodiscard]] bool is_write(const SelectStatement& s);

// Structural equality and hashing of the data clause, which data.h leaves
// to its users.
[[nodiscard]] bool node_eq_data(const std::optional<Data>& a, const std::optional<Data>& b);
void node_hash(const Data& d, NodeHasher& h);

}  // namespace qlr::engine::sql
