// Token checks and the expiry rule shared by sign-in, sign-up and token
// verification: the signing and verification keys of an algorithm setting,
// the signature check of a presented token, and session expiries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/err/engine_error.h"
#include "engine/iam/jwt.h"

namespace qlr::engine::sql {
enum class Algorithm : uint8_t;
class Duration;
}  // namespace qlr::engine::sql

namespace qlr::engine::iam {

// The key that signs tokens under `alg`: the key text's bytes as an HMAC
// secret, or a PEM private key of the algorithm's family (InvalidAuth when
// it cannot be read).
[[nodiscard]] EngineResult<jwt::EncodingKey> signing_key(sql::Algorithm alg, std::string_view key);

// The verification key and settings for `alg`: one accepted algorithm,
// "exp" required, 60 s leeway, expiry and signature checked, not-before and
// audience not. InvalidAuth when a PEM key cannot be read.
[[nodiscard]] EngineResult<std::pair<jwt::DecodingKey, jwt::Validation>> verification_config(sql::Algorithm alg,
                                                                                           std::string_view key);

// ExpiredToken for an expired token, InvalidAuth for any other fault.
[[nodiscard]] EngineResult<void> check_token_signature(std::string_view token, const jwt::DecodingKey& key,
                                                       const jwt::Validation& validation);

// Now plus `duration`, in whole UTC seconds; none without a duration.
// AccessInvalidDuration when the duration holds no signed span,
// AccessInvalidExpiration when the sum leaves the date range.
[[nodiscard]] EngineResult<std::optional<int64_t>> session_expiry(const std::optional<sql::Duration>& duration);
[[nodiscard]] EngineResult<std::optional<int64_t>> session_expiry_at(const std::optional<sql::Duration>& duration,
                                                                     int64_t now_secs);

// The current UTC second.
[[nodiscard]] int64_t now_secs();

}  // namespace qlr::engine::iam
