// Base64 with the standard alphabet and no padding: nothing written,
// nothing accepted. Also the B64 of password-hash strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::fnc {

[[nodiscard]] std::string base64_encode(const sql::Bytes& in);
// Refuses padding, foreign characters, a dangling sixth of a byte and
// non-zero bits left over in the last character.
[[nodiscard]] std::optional<sql::Bytes> base64_decode(std::string_view s);

}  // namespace qlr::engine::fnc
