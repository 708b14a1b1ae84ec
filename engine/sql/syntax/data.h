// The data clause of the write statements: SET, UNSET, PATCH, MERGE,
// REPLACE, CONTENT, a single value, VALUES, ON DUPLICATE KEY UPDATE.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;

struct Assignment {
  Idiom path;
  Operator op;
  Value value;
};

struct Data {
  enum class Kind : uint8_t {
    EmptyExpression, SetExpression, UnsetExpression, PatchExpression, MergeExpression,
    ReplaceExpression, ContentExpression, SingleExpression, ValuesExpression, UpdateExpression,
  };
  using Row = std::vector<std::pair<Idiom, Value>>;

  Kind kind = Kind::EmptyExpression;
  std::vector<Assignment> assignments;  // SetExpression, UpdateExpression
  std::vector<Idiom> paths;             // UnsetExpression
  Value value;                          // Patch, Merge, Replace, Content, Single
  std::vector<Row> rows;                // ValuesExpression

  // "SET a = 1, b += 2", "UNSET a", "CONTENT {...}", "(a, b) VALUES (1, 2)",
  // "ON DUPLICATE KEY UPDATE a = 1".
  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] bool node_eq(const Data& a, const Data& b);

}  // namespace qlr::engine::sql
