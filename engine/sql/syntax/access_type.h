// Access methods: how a session may authenticate (DEFINE ACCESS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/syntax/syntax_key.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

enum class Algorithm : uint8_t {
  EdDSA, Es256, Es384, Es512, Hs256, Hs384, Hs512, Ps256, Ps384, Ps512, Rs256, Rs384, Rs512,
};
// "EDDSA", "HS512" ...
[[nodiscard]] std::string_view algorithm_text(Algorithm a);
// The HMAC algorithms, whose verification key is a shared secret.
[[nodiscard]] bool is_hmac(Algorithm a);

struct JwtAccessVerifyKey {
  Algorithm alg = Algorithm::Hs512;
  std::string key;
  friend bool operator==(const JwtAccessVerifyKey&, const JwtAccessVerifyKey&) = default;
};

struct JwtAccessVerifyJwks {
  std::string url;
  friend bool operator==(const JwtAccessVerifyJwks&, const JwtAccessVerifyJwks&) = default;
};

struct JwtAccessVerify {
  enum class Kind : uint8_t { Key, Jwks };
  Kind kind = Kind::Key;
  JwtAccessVerifyKey key;    // Key
  JwtAccessVerifyJwks jwks;  // Jwks
  friend bool operator==(const JwtAccessVerify& a, const JwtAccessVerify& b);
};

struct JwtAccessIssue {
  Algorithm alg = Algorithm::Hs512;
  std::string key;
  friend bool operator==(const JwtAccessIssue&, const JwtAccessIssue&) = default;
};

struct JwtAccess {
  JwtAccessVerify verify;
  std::optional<JwtAccessIssue> issue;

  // A copy for display: HMAC verification keys and every issuing key are
  // replaced by "[REDACTED]"; public keys and JWKS URLs stay.
  [[nodiscard]] JwtAccess redacted() const;
  // "ALGORITHM HS512 KEY '...' WITH ISSUER KEY '...'", "URL '...'".
  [[nodiscard]] std::string to_string() const;
  // Keys and URLs are written NUL-terminated: one holding NUL is refused.
  [[nodiscard]] KeyResult serialize_key(std::vector<uint8_t>& out) const;
  friend bool operator==(const JwtAccess&, const JwtAccess&) = default;
};

enum class BearerAccessType : uint8_t { Bearer, Refresh };
enum class BearerAccessSubject : uint8_t { Record, User };

// The fixed text every grant key of the kind begins with: "veldrin-bearer",
// "veldrin-refresh". The seven-letter word holds no hyphen: sign-in splits keys at
// hyphens.
[[nodiscard]] std::string_view bearer_prefix(BearerAccessType kind);

struct BearerAccess {
  BearerAccessType kind = BearerAccessType::Bearer;
  BearerAccessSubject subject = BearerAccessSubject::User;
  JwtAccess jwt;
  [[nodiscard]] KeyResult serialize_key(std::vector<uint8_t>& out) const;
  friend bool operator==(const BearerAccess&, const BearerAccess&) = default;
};

struct RecordAccess {
  std::optional<Value> signup;
  std::optional<Value> signin;
  JwtAccess jwt;
  std::optional<BearerAccess> bearer;  // WITH REFRESH
  friend bool operator==(const RecordAccess& a, const RecordAccess& b);
};

struct AccessType {
  enum class Kind : uint8_t { Record, Jwt, Bearer };
  Kind kind = Kind::Jwt;
  RecordAccess record;  // Record
  JwtAccess jwt;        // Jwt
  BearerAccess bearer;  // Bearer

  // The same method with the JWT settings of its variant redacted.
  [[nodiscard]] AccessType redacted() const;
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] KeyResult serialize_key(std::vector<uint8_t>& out, ValueKeyWriter value_key) const;
  friend bool operator==(const AccessType& a, const AccessType& b);
};

// The reader's step for the AUTHENTICATE clause of an old stored record
// access: it never succeeds.
[[nodiscard]] std::string authenticate_moved_message();

}  // namespace qlr::engine::sql
