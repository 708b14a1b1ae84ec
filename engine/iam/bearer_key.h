// Bearer and refresh keys: "<prefix>-<kind>-<12-character id>-<24-character
// secret>". Only the SHA-256 digest of the whole key is ever stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::iam {

// The grant id of a presented key, after its format check
// (AccessGrantBearerInvalid). The kind word is read case-insensitively.
[[nodiscard]] EngineResult<std::string> parse_bearer_key(std::string_view key);

// The stored grant fields a presented key is checked against.
struct BearerGrantView {
  std::string id;          // grant id
  std::string ac;          // the access method that issued it
  std::optional<int64_t> expiration;  // UTC seconds
  bool revoked = false;
  bool bearer_kind = true;  // the grant is of the bearer kind
  std::string digest;       // 64 lower-case hex characters
};

// Revoked, then expired (strictly before `now`), then the kind, then the
// digest of the whole presented key compared in constant time. InvalidAuth
// for the first, second and last (the reason goes to a debug event only),
// AccessMethodMismatch for the kind.
[[nodiscard]] EngineResult<void> check_bearer_grant(const BearerGrantView& grant, std::string key, int64_t now);

// The digest stored for a key.
[[nodiscard]] std::string bearer_key_digest(std::string_view key);

}  // namespace qlr::engine::iam
