/*
 * Turns an algorithm setting and key text into JWT keys, checks presented tokens against them, and
 * computes when a session ends. Signing and verification choose the key form the same way, so a
 * token signed under one setting needs the matching setting to verify. Nothing here keeps state;
 * results and errors go back to the caller.
 */
#include "engine/iam/token.h"

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/value/datetime.h"
#include "engine/sql/value/duration.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace qlr::engine::iam {

namespace {

using platform::trace::Level;

constexpr std::string_view kTraceVerify = "veldrindb_core::iam::verify";

EngineError invalid_auth() { return EngineError::make(ErrorCode::InvalidAuth); }

}  // namespace

int64_t now_secs() { return platform::now().unix_seconds(); }

EngineResult<jwt::EncodingKey> signing_key(sql::Algorithm alg, std::string_view key) {
  auto family = jwt::key_family(jwt::to_jwt_algorithm(alg));
  // Algorithms without a key family are HMAC: the text is used as raw bytes, so this path has no
  // parse failure.
  if (!family) return jwt::EncodingKey::from_secret(key);
  auto k = jwt::EncodingKey::from_pem(*family, key);
  if (!k) return fail(invalid_auth());
  return std::move(*k);
}

// Key and validation come from the same `alg`, so pass the pair on together.
EngineResult<std::pair<jwt::DecodingKey, jwt::Validation>> verification_config(sql::Algorithm alg,
                                                                              std::string_view key) {
  jwt::Algorithm a = jwt::to_jwt_algorithm(alg);
  auto v = jwt::Validation::for_algorithm(a);
  v.validate_aud = false;
  auto family = jwt::key_family(a);
  if (!family) return std::make_pair(jwt::DecodingKey::from_secret(key), std::move(v));
  auto k = jwt::DecodingKey::from_pem(*family, key);
  if (!k) return fail(invalid_auth());
  return std::make_pair(std::move(*k), std::move(v));
}

EngineResult<void> check_token_signature(std::string_view token, const jwt::DecodingKey& key,
                                         const jwt::Validation& validation) {
  auto d = jwt::decode(token, key, validation);
  if (d) return {};
  if (d.error().kind == jwt::Error::Kind::ExpiredSignature) return fail(EngineError::make(ErrorCode::ExpiredToken));
  // The detailed reason goes only to the debug trace; the caller sees a plain InvalidAuth.
  QLR_EVENT(Level::debug, kTraceVerify, "Error verifying authentication token: " + d.error().message);
  return fail(invalid_auth());
}

EngineResult<std::optional<int64_t>> session_expiry_at(const std::optional<sql::Duration>& duration,
                                                       int64_t now) {
  if (!duration) return std::optional<int64_t>{};
  // A signed span holds at most i64::MAX milliseconds.
  constexpr uint64_t kMaxSpanSecs = static_cast<uint64_t>(INT64_MAX) / 1000;
  // Must precede the cast: a count above INT64_MAX would turn negative and pass the range check
  // below.
  if (duration->secs() > kMaxSpanSecs) return fail(EngineError::make(ErrorCode::AccessInvalidDuration));
  auto secs = static_cast<int64_t>(duration->secs());
  // Subtracting from the maximum avoids overflowing `now + secs`. With `now` 10 seconds before the
  // maximum, 10 passes and 11 fails.
  if (secs > sql::Datetime::max().time().unix_seconds() - now)
    return fail(EngineError::make(ErrorCode::AccessInvalidExpiration));
  return std::optional<int64_t>(now + secs);
}

EngineResult<std::optional<int64_t>> session_expiry(const std::optional<sql::Duration>& duration) {
  return session_expiry_at(duration, now_secs());
}

}  // namespace qlr::engine::iam
