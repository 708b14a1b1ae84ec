// The engine's JSON Web Tokens (RFC 7519), compact form: the signing
// algorithms a header may name, the header itself, signing and verification
// keys (HMAC secrets, or PEM keys for RSA, RSA-PSS, ECDSA and EdDSA), the
// validation settings of a decode, and encode/decode.
//
//   auto key = jwt::EncodingKey::from_secret("s");
//   auto tok = QLR_TRY(jwt::encode({Algorithm::HS512, "JWT"}, R"({"exp":1})", key));
//   auto dec = QLR_TRY(jwt::decode(tok, jwt::DecodingKey::from_secret("s"), v));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace qlr::engine::sql {
enum class Algorithm : uint8_t;
}

namespace qlr::engine::iam::jwt {

struct Error {
  enum class Kind : uint8_t {
    InvalidAlgorithm,  // an unknown name, or a key that cannot serve the algorithm
    InvalidHeader,     // a header that is not a well-formed token header
    InvalidKey,        // a PEM text that holds no key of the kind asked for
    InvalidToken,      // not three base64url parts, or a payload that is no JSON object
    InvalidSignature,
    ExpiredSignature,
    ImmatureSignature,
    MissingRequiredClaim,
    InvalidClaim,      // a time claim that is no integer
    InvalidAudience,
    InvalidIssuer,
    InvalidSubject,
  };
  Kind kind;
  std::string message;
};

enum class Algorithm : uint8_t {
  HS256, HS384, HS512, ES256, ES384, ES512, RS256, RS384, RS512, PS256, PS384, PS512, EdDSA,
};

// "HS256", "EdDSA" ... as headers write them.
[[nodiscard]] std::string_view algorithm_name(Algorithm alg);
// Exact and case-sensitive.
[[nodiscard]] std::optional<Algorithm> algorithm_named(std::string_view name);
[[nodiscard]] bool is_hmac(Algorithm alg);
// The algorithm a token carries for an access method's setting; each
// setting maps to the algorithm of its own name (ES512 signs with P-521).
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

struct KeyMaterial;  // an OpenSSL key, shared by copies

// The key families a PEM key may belong to.
enum class KeyFamily : uint8_t { Rsa, Ec, Ed };

// Signing key. A secret is used as its bytes, never decoded. The key never
// shows its secret: it has no text form.
class EncodingKey {
 public:
  [[nodiscard]] static EncodingKey from_secret(std::string_view secret);
  // A private key in PEM (PKCS#8 or the family's own form).
  [[nodiscard]] static Result<EncodingKey, Error> from_pem(KeyFamily family, std::string_view pem);
  // The signature of `message`; fails for an algorithm the key cannot serve.
  [[nodiscard]] Result<std::vector<uint8_t>, Error> sign(Algorithm alg, std::string_view message) const;

 private:
  std::string secret_;
  std::shared_ptr<const KeyMaterial> key_;
};

// Verification key, the counterpart of EncodingKey.
class DecodingKey {
 public:
  [[nodiscard]] static DecodingKey from_secret(std::string_view secret);
  // A public key in PEM (SubjectPublicKeyInfo, or a certificate's key).
  [[nodiscard]] static Result<DecodingKey, Error> from_pem(KeyFamily family, std::string_view pem);
  // Whether `signature` signs `message` under `alg`, HMACs compared in
  // constant time; fails for an algorithm the key cannot serve.
  [[nodiscard]] Result<bool, Error> verify(Algorithm alg, std::string_view message,
                                           std::string_view signature) const;

 private:
  std::string secret_;
  std::shared_ptr<const KeyMaterial> key_;
};

// The key family an algorithm needs; none for HMAC.
[[nodiscard]] std::optional<KeyFamily> key_family(Algorithm alg);

// Unpadded base64url.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

// header.payload.signature, each part base64url; `claims_json` is written
// as given.
[[nodiscard]] Result<std::string, Error> encode(const Header& header, std::string_view claims_json,
                                                const EncodingKey& key);

struct Decoded {
  Header header;
  json::Value claims;  // the payload, a JSON object
};

// Splits and reads the token, checks the algorithm, the signature and the
// claims the settings ask for; `now` is the current UTC second.
[[nodiscard]] Result<Decoded, Error> decode(std::string_view token, const DecodingKey& key,
                                            const Validation& validation, int64_t now);
[[nodiscard]] Result<Decoded, Error> decode(std::string_view token, const DecodingKey& key,
                                            const Validation& validation);

}  // namespace qlr::engine::iam::jwt
