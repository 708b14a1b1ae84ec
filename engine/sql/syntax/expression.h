// One operator applied to one or two operands.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

// Unary {o, v} or Binary {l, o, r}. The unary operand is kept in `l` so
// that both forms share one layout; read it through operand().
struct Expression {
  enum class Form : uint8_t { Unary, Binary };
  Form form = Form::Unary;
  Value l;
  Operator o;
  Value r;

  [[nodiscard]] static Expression unary(Operator o, Value v);
  [[nodiscard]] static Expression binary(Value l, Operator o, Value r);
  [[nodiscard]] bool is_binary() const { return form == Form::Binary; }
  [[nodiscard]] const Value& operand() const { return l; }
};

[[nodiscard]] bool node_eq(const Expression& a, const Expression& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Expression& a, const Expression& b);
void node_hash(const Expression& e, NodeHasher& h);
// Unary: the operator's text then the operand, no space unless the two
// would lex as one token (`- -a`, `- 0`); binary: the operands around the
// operator's text, one space each side.
void node_fmt(const Expression& e, SqlWriter& w);

}  // namespace qlr::engine::sql
