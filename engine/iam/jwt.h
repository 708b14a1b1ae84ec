// The token layer of the engine's JSON Web Tokens (RFC 7519): the signing
// algorithms a token header may name, the header itself, the validation
// settings of a decode, and HMAC keys made from a shared secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qlr::engine::sql {
enum class Algorithm : uint8_t;
}

namespace qlr::engine::iam::jwt {

struct Error {
  enum class Kind : uint8_t {
    InvalidAlgorithm,  // an unknown name, or a key that cannot serve the algorithm
    InvalidHeader,     // a header that is not a well-formed token header
  };
  Kind kind;
  std::string message;
};

// ES512 is not among them: an engine setting of ES512 signs and verifies
// as ES384, and a header naming ES512 is refused as unknown.
enum class Algorithm : uint8_t {
  HS256, HS384, HS512, ES256, ES384, RS256, RS384, RS512, PS256, PS384, PS512, EdDSA,
};

// "HS256", "EdDSA" ... as headers write them.
[[nodiscard]] std::string_view algorithm_name(Algorithm alg);
// Exact and case-sensitive.
[[nodiscard]] std::optional<Algorithm> algorithm_named(std::string_view name);
[[nodiscard]] bool is_hmac(Algorithm alg);
// The algorithm a token carries for an access method's setting.
[[nodiscard]] Algorithm to_jwt_algorithm(sql::Algorithm alg);

struct Header {
  Algorithm alg = Algorithm::HS256;
  std::optional<std::string> typ = "JWT";

  // {"typ":"JWT","alg":"HS512"}; an absent typ is left out.
  [[nodiscard]] std::string to_json() const;
  // Needs "alg" naming a known algorithm; "typ", when present, must be a
  // text; other members are ignored.
  [[nodiscard]] static Result<Header, Error> from_json(std::string_view text);

  friend bool operator==(const Header&, const Header&) = default;
};

// What a decode checks besides the header's algorithm. The defaults, set by
// `for_algorithm`: "exp" required, 60 seconds of leeway on time claims,
// expiry, audience and signature checked, not-before unchecked, and no
// expected issuer, subject or audience.
struct Validation {
  // With the signature check on, the header's alg must be one of them; a
  // decode-only read takes a token of any algorithm.
  std::vector<Algorithm> algorithms;
  std::vector<std::string> required_claims{"exp"};
  uint64_t leeway = 60;  // seconds
  bool validate_exp = true;
  bool validate_nbf = false;
  bool validate_aud = true;
  bool validate_signature = true;
  std::optional<std::string> iss;
  std::optional<std::string> sub;
  std::vector<std::string> aud;

  [[nodiscard]] static Validation for_algorithm(Algorithm alg);
};

// Signing key. A secret is used as its bytes, never decoded. The key never
// shows its secret: it has no text form.
class EncodingKey {
 public:
  [[nodiscard]] static EncodingKey from_secret(std::string_view secret);
  // The signature of `message`; fails for an algorithm the key cannot serve.
  [[nodiscard]] Result<std::vector<uint8_t>, Error> sign(Algorithm alg, std::string_view message) const;

 private:
  std::string secret_;
};

// Verification key, the counterpart of EncodingKey.
class DecodingKey {
 public:
  [[nodiscard]] static DecodingKey from_secret(std::string_view secret);
  // Whether `signature` signs `message` under `alg`, compared in constant
  // time; fails for an algorithm the key cannot serve.
  [[nodiscard]] Result<bool, Error> verify(Algorithm alg, std::string_view message,
                                           std::string_view signature) const;

 private:
  std::string secret_;
};

}  // namespace qlr::engine::iam::jwt
