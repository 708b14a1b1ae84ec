// Array builtins that read, edit and build arrays without sorting or
// closures, and the position-by-position boolean and logical combinations.
// Every body owns its arguments and returns the edited copy.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::array {

// Here and below, name is handed to the argument conversion for its errors. args is taken by
// value, so a caller that still needs the values has to pass a copy.
[[nodiscard]] EngineResult<sql::Value> add(std::string_view name, std::vector<sql::Value> args);
// Positions given to at, fill, insert and swap may be negative and then count from the end. Out of
// range, at answers NONE, fill clamps, insert leaves the array unchanged and swap fails.
[[nodiscard]] EngineResult<sql::Value> at(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> concat(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> fill(std::string_view name, std::vector<sql::Value> args);
// first, last and pop answer NONE for an empty array, so an element that is itself NONE looks the
// same to the caller.
[[nodiscard]] EngineResult<sql::Value> first(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> insert(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> is_empty(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> join(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> last(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> len(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> pop(std::string_view name, std::vector<sql::Value> args);
// Takes the value first and the count second, and fails without allocating when the output would
// exceed the configured limit.
[[nodiscard]] EngineResult<sql::Value> repeat(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> reverse(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> shuffle(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> swap(std::string_view name, std::vector<sql::Value> args);

// The boolean forms put a bool at every position; the two-array ones return as many positions as
// the longer input has.
[[nodiscard]] EngineResult<sql::Value> boolean_and(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> boolean_or(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> boolean_xor(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> boolean_not(std::string_view name, std::vector<sql::Value> args);
// The logical forms can return the operands themselves, so elements may keep their own type, and
// the NULL that pads a shorter array can appear in the result.
[[nodiscard]] EngineResult<sql::Value> logical_and(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> logical_or(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> logical_xor(std::string_view name, std::vector<sql::Value> args);

// The largest output in bytes of the functions that build arrays:
// 2^VELDRIN_GENERATION_ALLOCATION_LIMIT (default exponent 20), read once.
[[nodiscard]] size_t generation_allocation_limit();

}  // namespace qlr::engine::fnc::array
