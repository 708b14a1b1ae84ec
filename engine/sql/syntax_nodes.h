// Syntax-tree payloads of Value whose full shape comes with the parser and
// the statements: casts, blocks, edges, futures, function calls, subqueries,
// expressions, queries, model calls, closures and reference lists.
//
// Each is held boxed by Value and is complete enough here to be copied,
// compared, hashed and rendered with the fields that identify it; the
// parser issues widen these records without changing Value's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/idiom.h"
#include "engine/sql/thing.h"
#include "engine/sql/value.h"

namespace qlr::engine::sql {

struct Cast {
  std::string kind;  // the target kind's text, e.g. "int"
  Value value;
};

// The statements of a block; until statements exist, each entry is a value.
struct Block {
  std::vector<Value> entries;
};

struct Future {
  Block block;
};

struct Edges {
  enum class Dir : uint8_t { In, Out, Both };
  Dir dir = Dir::Out;
  Thing from;
  std::vector<std::string> what;  // the graph subjects (table names)
};

struct Function {
  enum class Kind : uint8_t { Normal, Custom, Script, Anonymous };
  Kind kind = Kind::Normal;
  std::string name;  // Normal, Custom: the name; Script: the body text
  std::vector<Value> args;
  Value callee;  // Anonymous
};

// Until statements exist, a subquery holds its inner value and the kind of
// statement it stands for.
struct Subquery {
  enum class Kind : uint8_t {
    Value, Ifelse, Output, Select, Create, Update, Delete, Relate, Insert, Define, Remove, Rebuild,
    Upsert, Alter,
  };
  Kind kind = Kind::Value;
  Value value;
};

struct Expression {
  bool binary = false;
  std::string op;  // the operator's text, e.g. "+", "CONTAINS"
  Value left;      // Unary: the operand
  Value right;
};

// A list of statements; until statements exist each is kept as its text.
struct Query {
  std::vector<std::string> statements;
};

struct Model {
  std::string name;
  std::string version;
  std::vector<Value> args;
};

struct Closure {
  std::vector<std::pair<std::string, std::string>> args;  // name, kind text
  std::optional<std::string> returns;
  Value body;
};

struct Refs {
  std::vector<std::pair<std::optional<std::string>, std::optional<Idiom>>> entries;
};

}  // namespace qlr::engine::sql

namespace qlr::engine::sql {

// Debug names: "In", "Out", "Both"; a subquery as its kind's name with the
// inner text in parentheses ("Select(...)").
[[nodiscard]] std::string_view dir_debug(Edges::Dir d);
[[nodiscard]] std::string subquery_debug(const Subquery& s);

}  // namespace qlr::engine::sql
