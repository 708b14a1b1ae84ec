// Arithmetic on values: the operators + - * / % ** and unary -. Operands
// are consumed. Every integer operation is checked: an overflow, a division
// or remainder by zero and i64::MIN / -1 fail with the operation's Try
// error naming both operands, never wrap. Two integers divide exactly when
// the quotient is whole and give the float quotient otherwise.
#pragma once

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::eval {

[[nodiscard]] EngineResult<sql::Number> number_try_add(const sql::Number& a, const sql::Number& b);
[[nodiscard]] EngineResult<sql::Number> number_try_sub(const sql::Number& a, const sql::Number& b);
[[nodiscard]] EngineResult<sql::Number> number_try_mul(const sql::Number& a, const sql::Number& b);
[[nodiscard]] EngineResult<sql::Number> number_try_div(const sql::Number& a, const sql::Number& b);
[[nodiscard]] EngineResult<sql::Number> number_try_rem(const sql::Number& a, const sql::Number& b);
[[nodiscard]] EngineResult<sql::Number> number_try_pow(const sql::Number& a, const sql::Number& b);

[[nodiscard]] EngineResult<sql::Value> value_try_add(sql::Value a, sql::Value b);
[[nodiscard]] EngineResult<sql::Value> value_try_sub(sql::Value a, sql::Value b);
[[nodiscard]] EngineResult<sql::Value> value_try_mul(sql::Value a, sql::Value b);
[[nodiscard]] EngineResult<sql::Value> value_try_div(sql::Value a, sql::Value b);
[[nodiscard]] EngineResult<sql::Value> value_try_rem(sql::Value a, sql::Value b);
[[nodiscard]] EngineResult<sql::Value> value_try_pow(sql::Value a, sql::Value b);
[[nodiscard]] EngineResult<sql::Value> value_try_neg(sql::Value a);

}  // namespace qlr::engine::eval
