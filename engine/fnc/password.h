// Password hashing built-ins: generate a self-describing hash text with a
// fresh 16-byte salt, or compare a password against one. compare never
// fails: a malformed or foreign text, or one asking for more work than the
// allowance, gives false without hashing.
#pragma once

#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc::password {

[[nodiscard]] EngineResult<sql::Value> argon2_generate(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> argon2_compare(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> bcrypt_generate(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> bcrypt_compare(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> pbkdf2_generate(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> pbkdf2_compare(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> scrypt_generate(std::string_view name, std::vector<sql::Value> args);
[[nodiscard]] EngineResult<sql::Value> scrypt_compare(std::string_view name, std::vector<sql::Value> args);

}  // namespace qlr::engine::fnc::password
