#include "engine/iam/jwt.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "engine/sql/access_type.h"
#include "platform/json.h"

namespace qlr::engine::iam::jwt {

namespace {

// In enum order.
constexpr std::array<std::string_view, 12> kNames = {
    "HS256", "HS384", "HS512", "ES256", "ES384", "RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA",
};

const EVP_MD* hmac_digest(Algorithm alg) {
  switch (alg) {
    case Algorithm::HS256: return EVP_sha256();
    case Algorithm::HS384: return EVP_sha384();
    case Algorithm::HS512: return EVP_sha512();
    default: return nullptr;
  }
}

Error not_served(Algorithm alg) {
  return {Error::Kind::InvalidAlgorithm,
          "the key cannot serve the algorithm " + std::string(algorithm_name(alg))};
}

Result<std::vector<uint8_t>, Error> hmac(Algorithm alg, std::string_view secret, std::string_view message) {
  const EVP_MD* md = hmac_digest(alg);
  if (!md) return fail(not_served(alg));
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  // An empty secret is a valid HMAC key; the pointer must still be non-null.
  static const unsigned char kEmpty = 0;
  const void* key = secret.empty() ? static_cast<const void*>(&kEmpty) : secret.data();
  if (!HMAC(md, key, static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), out.data(), &len))
    return fail(Error{Error::Kind::InvalidAlgorithm, "HMAC computation failed"});
  out.resize(len);
  return out;
}

}  // namespace

std::string_view algorithm_name(Algorithm alg) { return kNames[static_cast<size_t>(alg)]; }

std::optional<Algorithm> algorithm_named(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Algorithm>(i);
  return std::nullopt;
}

bool is_hmac(Algorithm alg) { return hmac_digest(alg) != nullptr; }

Algorithm to_jwt_algorithm(sql::Algorithm alg) {
  switch (alg) {
    case sql::Algorithm::EdDSA: return Algorithm::EdDSA;
    case sql::Algorithm::Es256: return Algorithm::ES256;
    case sql::Algorithm::Es384:
    case sql::Algorithm::Es512: return Algorithm::ES384;
    case sql::Algorithm::Hs256: return Algorithm::HS256;
    case sql::Algorithm::Hs384: return Algorithm::HS384;
    case sql::Algorithm::Hs512: return Algorithm::HS512;
    case sql::Algorithm::Ps256: return Algorithm::PS256;
    case sql::Algorithm::Ps384: return Algorithm::PS384;
    case sql::Algorithm::Ps512: return Algorithm::PS512;
    case sql::Algorithm::Rs256: return Algorithm::RS256;
    case sql::Algorithm::Rs384: return Algorithm::RS384;
    case sql::Algorithm::Rs512: return Algorithm::RS512;
  }
  return Algorithm::HS512;
}

std::string Header::to_json() const {
  json::Value v = json::Value::object();
  if (typ) v.insert("typ", *typ);
  v.insert("alg", std::string(algorithm_name(alg)));
  return json::to_compact(v).value();  // texts only: cannot fail
}

Result<Header, Error> Header::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return fail(Error{Error::Kind::InvalidHeader, "the header is not a JSON object"});
  const json::Value* alg = v->find("alg");
  if (!alg || !alg->is_string()) return fail(Error{Error::Kind::InvalidHeader, "the header has no algorithm"});
  auto named = algorithm_named(alg->as_string());
  if (!named) return fail(Error{Error::Kind::InvalidAlgorithm, "unknown algorithm " + alg->as_string()});
  Header h{*named, std::nullopt};
  if (const json::Value* typ = v->find("typ")) {
    if (!typ->is_string()) return fail(Error{Error::Kind::InvalidHeader, "the header's type is not a text"});
    h.typ = typ->as_string();
  }
  return h;
}

Validation Validation::for_algorithm(Algorithm alg) {
  Validation v;
  v.algorithms = {alg};
  return v;
}

EncodingKey EncodingKey::from_secret(std::string_view secret) {
  EncodingKey k;
  k.secret_ = std::string(secret);
  return k;
}

Result<std::vector<uint8_t>, Error> EncodingKey::sign(Algorithm alg, std::string_view message) const {
  return hmac(alg, secret_, message);
}

DecodingKey DecodingKey::from_secret(std::string_view secret) {
  DecodingKey k;
  k.secret_ = std::string(secret);
  return k;
}

Result<bool, Error> DecodingKey::verify(Algorithm alg, std::string_view message, std::string_view signature) const {
  auto expected = QLR_TRY(hmac(alg, secret_, message));
  if (signature.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

}  // namespace qlr::engine::iam::jwt
