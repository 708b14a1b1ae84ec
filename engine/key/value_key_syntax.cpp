/*
 * Writes and reads casts and expressions as a plain sequence of their parts, recursing through
 * encode_value and decode_value for the operands, so each decoder has to consume the parts in its
 * encoder's order.
 */
#include "engine/key/value_key_syntax.h"

#include "engine/key/clause_keys.h"
#include "engine/key/syntax_key_read.h"
#include "engine/key/value_key.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/operator.h"

namespace qlr::engine::key {

EncodeResult<void> encode_cast(Encoder& e, const sql::Cast& c) {
  QLR_TRY_VOID(encode_kind(e, c.kind));
  return encode_value(e, c.value);
}

DecodeResult<sql::Cast> decode_cast(Reader& r) {
  sql::Cast c;
  c.kind = QLR_TRY(decode_kind(r));
  c.value = QLR_TRY(decode_value(r));
  return c;
}

EncodeResult<void> encode_expression(Encoder& e, const sql::Expression& x) {
  e.variant(static_cast<uint32_t>(x.form));
  if (x.is_binary()) QLR_TRY_VOID(encode_value(e, x.l));
  x.o.serialize_key(e.out());
  // A unary expression keeps its operand in l, so its bytes are index 0, operator, l, and r is not
  // written.
  return encode_value(e, x.is_binary() ? x.r : x.l);
}

DecodeResult<sql::Expression> decode_expression(Reader& r) {
  const auto form =
      static_cast<sql::Expression::Form>(QLR_TRY(r.variant(static_cast<uint32_t>(sql::Expression::Form::Binary) + 1)));
  if (form == sql::Expression::Form::Unary) {
    sql::Operator o = QLR_TRY(decode_operator(r));
    return sql::Expression::unary(std::move(o), QLR_TRY(decode_value(r)));
  }
  // The left value and the operator get their own statements because C++ leaves argument
  // evaluation order unspecified and the reader must advance in key order.
  sql::Value l = QLR_TRY(decode_value(r));
  sql::Operator o = QLR_TRY(decode_operator(r));
  return sql::Expression::binary(std::move(l), std::move(o), QLR_TRY(decode_value(r)));
}

}  // namespace qlr::engine::key
