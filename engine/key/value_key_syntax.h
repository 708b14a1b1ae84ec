// Key forms of the syntax-tree payloads of Value that are built from key
// forms of their own parts: a cast is its kind then its value; an
// expression is its form's index (Unary 0, Binary 1), then the operator
// and the operand, or the left value, the operator and the right value.
#pragma once

#include "engine/key/codec.h"

namespace qlr::engine::sql {
struct Cast;
struct Expression;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

[[nodiscard]] EncodeResult<void> encode_cast(Encoder& e, const sql::Cast& c);
[[nodiscard]] DecodeResult<sql::Cast> decode_cast(Reader& r);

[[nodiscard]] EncodeResult<void> encode_expression(Encoder& e, const sql::Expression& x);
[[nodiscard]] DecodeResult<sql::Expression> decode_expression(Reader& r);

}  // namespace qlr::engine::key
