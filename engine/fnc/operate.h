// Operator bodies shared by expression evaluation: the value-choosing
// logical operators, the division that never fails, the all/any
// comparisons against arrays, and an operand as a vector of numbers.
#pragma once

#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::operate {

// These return an operand, not a boolean.
[[nodiscard]] sql::Value or_(sql::Value a, sql::Value b);  // also Tco
[[nodiscard]] sql::Value and_(sql::Value a, sql::Value b);
[[nodiscard]] sql::Value nco(sql::Value a, sql::Value b);
// A failing division gives the Float NaN.
[[nodiscard]] sql::Value div(sql::Value a, sql::Value b);
[[nodiscard]] sql::Value all_equal(const sql::Value& a, const sql::Value& b);
[[nodiscard]] sql::Value any_equal(const sql::Value& a, const sql::Value& b);
[[nodiscard]] sql::Value all_like(const sql::Value& a, const sql::Value& b);
[[nodiscard]] sql::Value any_like(const sql::Value& a, const sql::Value& b);
// InvalidVectorValue for a value that is no array of numbers.
[[nodiscard]] EngineResult<std::vector<sql::Number>> to_vector(sql::Value v);

}  // namespace qlr::engine::fnc::operate
