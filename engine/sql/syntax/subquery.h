// A statement written in parentheses where a value is expected.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;
struct Statement;

// The Value variant holds its value; every other variant its statement,
// shared read-only.
struct Subquery {
  enum class Kind : uint8_t {
    Value, Ifelse, Output, Select, Create, Update, Delete, Relate, Insert, Define, Remove, Rebuild,
    Upsert, Alter,
  };
  Kind kind = Kind::Value;
  Value value;                                 // Value
  std::shared_ptr<const Statement> statement;  // the other variants
};
inline constexpr unsigned kSubqueryKindCount = 14;

[[nodiscard]] std::string_view subquery_name(Subquery::Kind k);

[[nodiscard]] bool node_eq(const Subquery& a, const Subquery& b);
void node_hash(const Subquery& s, NodeHasher& h);
// IF statements stand bare; every other subquery is parenthesised.
void node_fmt(const Subquery& s, SqlWriter& w);

}  // namespace qlr::engine::sql
