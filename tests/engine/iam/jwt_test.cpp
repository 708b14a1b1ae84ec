/*
 * Covers the parts used to make and read JSON Web Tokens: algorithm names, the header's JSON form,
 * validation settings and HMAC keys. An EncodingKey signs a message into raw bytes and a
 * DecodingKey verifies them. The two outcomes of verification are kept apart: a signature that
 * does not match is a plain false, while an algorithm the key cannot serve is an error.
 */
#include "engine/iam/jwt.h"

#include <gtest/gtest.h>

#include "engine/iam/token_constants.h"
#include "engine/sql/syntax/access_type.h"
#include "platform/hash.h"

namespace qlr::engine::iam {
namespace {

using jwt::Algorithm;

std::string hex(const std::vector<uint8_t>& b) { return platform::to_hex_lower(b); }
// sign returns bytes but verify is given characters; this copies the bytes unchanged, zeros
// included.
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(JwtAlgorithm, NamesReadBackExactly) {
  // The loop relies on the enum running without gaps from 0 and ending at EdDSA; an algorithm
  // added after it would not be visited.
  for (int i = 0; i <= static_cast<int>(Algorithm::EdDSA); ++i) {
    auto alg = static_cast<Algorithm>(i);
    EXPECT_EQ(jwt::algorithm_named(jwt::algorithm_name(alg)), alg);
  }
  EXPECT_EQ(jwt::algorithm_name(Algorithm::EdDSA), "EdDSA");
  EXPECT_EQ(jwt::algorithm_named("ES512"), Algorithm::ES512);
  // Names must match in exact case, and "none" is no algorithm, so a header that declares an
  // unsigned token cannot be read.
  EXPECT_FALSE(jwt::algorithm_named("hs256"));
  EXPECT_FALSE(jwt::algorithm_named("none"));
}

TEST(JwtAlgorithm, EngineSettingsMapOntoTokenAlgorithms) {
  struct Case {
    sql::Algorithm engine;
    Algorithm token;
  };
  for (auto c : {Case{sql::Algorithm::EdDSA, Algorithm::EdDSA}, Case{sql::Algorithm::Es384, Algorithm::ES384},
                 Case{sql::Algorithm::Es512, Algorithm::ES512}, Case{sql::Algorithm::Hs256, Algorithm::HS256},
                 Case{sql::Algorithm::Hs512, Algorithm::HS512}, Case{sql::Algorithm::Ps512, Algorithm::PS512},
                 Case{sql::Algorithm::Rs256, Algorithm::RS256}})
    EXPECT_EQ(jwt::to_jwt_algorithm(c.engine), c.token) << sql::algorithm_text(c.engine);
  EXPECT_TRUE(jwt::is_hmac(Algorithm::HS384));
  EXPECT_FALSE(jwt::is_hmac(Algorithm::RS256));
}

TEST(JwtHeader, JsonFormReadsBack) {
  // The type comes before the algorithm in the output, and a missing type is left out, not written
  // as null.
  EXPECT_EQ(signin_token_header().to_json(), R"({"typ":"JWT","alg":"HS512"})");
  EXPECT_EQ(jwt::Header::from_json(signin_token_header().to_json()), signin_token_header());
  EXPECT_EQ((jwt::Header{Algorithm::RS256, std::nullopt}).to_json(), R"({"alg":"RS256"})");

  // Members that the header does not model, such as kid, are skipped without error.
  auto h = jwt::Header::from_json(R"({"alg":"PS384","kid":"k1"})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->alg, Algorithm::PS384);
  EXPECT_FALSE(h->typ);

  struct Bad {
    const char* text;
    jwt::Error::Kind kind;
  };
  // The kinds separate shape from content: text that is not an object, a missing alg or a member
  // of the wrong type is InvalidHeader, whereas a string that names no known algorithm, such as
  // ES521, is InvalidAlgorithm.
  for (auto b : {Bad{"[]", jwt::Error::Kind::InvalidHeader}, Bad{"{", jwt::Error::Kind::InvalidHeader},
                 Bad{R"({"typ":"JWT"})", jwt::Error::Kind::InvalidHeader},
                 Bad{R"({"alg":5})", jwt::Error::Kind::InvalidHeader},
                 Bad{R"({"alg":"HS256","typ":1})", jwt::Error::Kind::InvalidHeader},
                 Bad{R"({"alg":"ES521"})", jwt::Error::Kind::InvalidAlgorithm},
                 Bad{R"({"alg":"none"})", jwt::Error::Kind::InvalidAlgorithm}}) {
    auto r = jwt::Header::from_json(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().kind, b.kind) << b.text;
  }
}

TEST(JwtValidation, DefaultsAndTheDecodeOnlySettings) {
  // Only the algorithm passed in is accepted, so a token cannot choose another one through its own
  // header.
  auto v = jwt::Validation::for_algorithm(Algorithm::HS512);
  EXPECT_EQ(v.algorithms, std::vector<Algorithm>{Algorithm::HS512});
  EXPECT_EQ(v.required_claims, std::vector<std::string>{"exp"});
  EXPECT_EQ(v.leeway, 60u);
  EXPECT_TRUE(v.validate_exp);
  EXPECT_FALSE(v.validate_nbf);
  EXPECT_TRUE(v.validate_aud);
  EXPECT_TRUE(v.validate_signature);
  EXPECT_FALSE(v.iss || v.sub || !v.aud.empty());

  const auto& d = decode_only_validation();
  // Equal addresses show that every call hands out the same shared object.
  EXPECT_EQ(&d, &decode_only_validation());
  EXPECT_EQ(d.algorithms, std::vector<Algorithm>{Algorithm::HS256});
  EXPECT_EQ(d.required_claims, std::vector<std::string>{"exp"});
  EXPECT_EQ(d.leeway, 60u);
  // All checks are off, yet exp remains among the required claims, so its presence and its time
  // are separate settings.
  EXPECT_FALSE(d.validate_exp || d.validate_nbf || d.validate_aud || d.validate_signature);
}

TEST(JwtKeys, HmacSignaturesMatchKnownVectors) {
  // RFC 4231, test case 2.
  auto key = jwt::EncodingKey::from_secret("Jefe");
  const std::string_view msg = "what do ya want for nothing?";
  EXPECT_EQ(hex(key.sign(Algorithm::HS256, msg).value()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(key.sign(Algorithm::HS384, msg).value()),
            "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
            "8e2240ca5e69e2c78b3239ecfab21649");
  EXPECT_EQ(hex(key.sign(Algorithm::HS512, msg).value()),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  // The empty secret is a key like any other.
  EXPECT_EQ(hex(jwt::EncodingKey::from_secret("").sign(Algorithm::HS256, "").value()),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // A shared secret cannot make an RSA signature, so the call reports the algorithm as invalid and
  // returns no bytes.
  auto rs = key.sign(Algorithm::RS256, msg);
  ASSERT_FALSE(rs);
  EXPECT_EQ(rs.error().kind, jwt::Error::Kind::InvalidAlgorithm);
}

TEST(JwtKeys, VerificationAcceptsOnlyTheExactSignature) {
  const std::string_view msg = "header.payload";
  auto sig = text(jwt::EncodingKey::from_secret("secret").sign(Algorithm::HS512, msg).value());
  auto dk = jwt::DecodingKey::from_secret("secret");
  EXPECT_TRUE(dk.verify(Algorithm::HS512, msg, sig).value());

  std::string flipped = sig;
  // Flips the lowest bit of one byte, the smallest change a signature can have.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  EXPECT_FALSE(dk.verify(Algorithm::HS512, msg, flipped).value());
  // An HS512 signature has 64 bytes. Its correct first half must not pass, so the length counts as
  // well as the content.
  EXPECT_FALSE(dk.verify(Algorithm::HS512, msg, sig.substr(0, 32)).value());
  // The same key and message under HS256 give a different, 32-byte value, so the algorithm must
  // match the one used to sign.
  EXPECT_FALSE(dk.verify(Algorithm::HS256, msg, sig).value());
  EXPECT_FALSE(dk.verify(Algorithm::HS512, "header.payloaD", sig).value());
  EXPECT_FALSE(jwt::DecodingKey::from_secret("secreT").verify(Algorithm::HS512, msg, sig).value());
  EXPECT_FALSE(decode_only_key().verify(Algorithm::HS512, msg, sig).value());
  // Here the result itself is tested, without value(): an ES256 request against a secret is an
  // error, not a mismatch.
  EXPECT_FALSE(dk.verify(Algorithm::ES256, msg, sig));
}

}  // namespace
}  // namespace qlr::engine::iam
