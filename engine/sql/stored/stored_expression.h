// Stored forms of expressions and of their operators. An operator is
// revision 2 (revision 1, without Ann, is read too), its variant index, then
// the data of Matches (a raw byte), Knn and Ann; an
// expression is revision 1, the form index, then (Unary) the operator and
// the operand or (Binary) the left operand, the operator and the right one.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Operator;
struct Expression;

template <>
struct Stored<Operator> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const Operator& o, Sink& out);
  [[nodiscard]] static RevisionResult<Operator> read(Source& in);
};

template <>
struct Stored<Expression> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Expression& e, Sink& out);
  [[nodiscard]] static RevisionResult<Expression> read(Source& in);
};

}  // namespace qlr::engine::sql
