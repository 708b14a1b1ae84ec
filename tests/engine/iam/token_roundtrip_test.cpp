// Tokens signed and verified for every algorithm, with keys made by OpenSSL
// itself, and the token checks sign-in and verification build on them.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "engine/iam/claims.h"
#include "engine/iam/jwt.h"
#include "engine/iam/token.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/value/duration.h"

namespace qlr::engine::iam {
namespace {

using jwt::Algorithm;

// Makes key pairs as PEM text and runs them through signing_key, jwt::encode, verification_config
// and check_token_signature, the path a token takes from issue to check. The keys are generated on
// first use and kept in function-level statics, so tests share them and AlgCase can point at them.
// The remaining tests cover the leeway on exp, the range of session expiry and the names and types
// read by Claims::from_json.
struct Pem {
  std::string priv, pub;
};

// Takes ownership of bio. The data pointer refers to the BIO's own buffer, which is not
// null-terminated, so the text is copied by length before BIO_free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

// Takes ownership of key and frees it once both halves are written. The null cipher and password
// arguments leave the private key unencrypted, so it can be loaded without a passphrase.
Pem pem_of(EVP_PKEY* key) {
  BIO* a = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(a, key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, key);
  Pem p{bio_text(a), bio_text(b)};
  EVP_PKEY_free(key);
  return p;
}

const Pem& rsa_key() {
  // The bit count must be a size_t: EVP_PKEY_Q_keygen reads it as a variadic argument, where a
  // plain int would have the wrong type.
  static const Pem p = pem_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  return p;
}
const Pem& ec_key(const char* curve) {
  // Map nodes do not move when other curves are added, so references handed out earlier stay
  // valid.
  static std::map<std::string, Pem> keys;
  auto it = keys.find(curve);
  if (it == keys.end()) it = keys.emplace(curve, pem_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve))).first;
  return it->second;
}
const Pem& ed_key() {
  static const Pem p = pem_of(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  return p;
}

struct AlgCase {
  sql::Algorithm engine;
  Algorithm token;
  // Not owned; points into the statics above, which outlive the tests.
  const Pem* pem;  // null: HMAC
};

// The six RS and PS rows share one RSA key, as the padding belongs to the algorithm and not the
// key. ES512 goes with P-521, not a 512-bit curve.
std::vector<AlgCase> every_algorithm() {
  return {
      {sql::Algorithm::Hs256, Algorithm::HS256, nullptr},
      {sql::Algorithm::Hs384, Algorithm::HS384, nullptr},
      {sql::Algorithm::Hs512, Algorithm::HS512, nullptr},
      {sql::Algorithm::Es256, Algorithm::ES256, &ec_key("P-256")},
      {sql::Algorithm::Es384, Algorithm::ES384, &ec_key("P-384")},
      {sql::Algorithm::Es512, Algorithm::ES512, &ec_key("P-521")},
      {sql::Algorithm::Rs256, Algorithm::RS256, &rsa_key()},
      {sql::Algorithm::Rs384, Algorithm::RS384, &rsa_key()},
      {sql::Algorithm::Rs512, Algorithm::RS512, &rsa_key()},
      {sql::Algorithm::Ps256, Algorithm::PS256, &rsa_key()},
      {sql::Algorithm::Ps384, Algorithm::PS384, &rsa_key()},
      {sql::Algorithm::Ps512, Algorithm::PS512, &rsa_key()},
      {sql::Algorithm::EdDSA, Algorithm::EdDSA, &ed_key()},
  };
}

std::string claims_json(int64_t exp) {
  Claims c;
  c.iss = std::string(kTokenIssuer);
  c.exp = exp;
  c.id = "tobie";
  return c.to_json();
}

TEST(TokenRoundTrip, EveryAlgorithmSignsAndVerifies) {
  const int64_t exp = now_secs() + 3600;
  for (const auto& c : every_algorithm()) {
    SCOPED_TRACE(std::string(jwt::algorithm_name(c.token)));
    EXPECT_EQ(jwt::to_jwt_algorithm(c.engine), c.token);
    // HMAC uses the same secret on both sides; the other algorithms sign with the private half and
    // verify with the public one.
    auto sk = signing_key(c.engine, c.pem ? c.pem->priv : "secret");
    ASSERT_TRUE(sk);
    auto token = jwt::encode({c.token, "JWT"}, claims_json(exp), *sk);
    ASSERT_TRUE(token) << token.error().message;
    auto [dk, v] = verification_config(c.engine, c.pem ? c.pem->pub : "secret").value();
    EXPECT_TRUE(check_token_signature(*token, dk, v)) << *token;
    auto decoded = jwt::decode(*token, dk, v);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->header.alg, c.token);
    EXPECT_EQ(Claims::from_json(decoded->claims)->id, "tobie");

    // One changed byte of the payload breaks the signature.
    std::string forged = *token;
    size_t dot = forged.find('.');
    // dot + 2 is the payload's second character. It is replaced by another valid base64url letter,
    // so the text really changes but stays well formed.
    forged[dot + 2] = forged[dot + 2] == 'A' ? 'B' : 'A';
    auto r = check_token_signature(forged, dk, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::InvalidAuth);
  }
}

TEST(TokenRoundTrip, Es512UsesP521AndIsNotAcceptedAsEs384) {
  auto sk = signing_key(sql::Algorithm::Es512, ec_key("P-521").priv).value();
  auto token = jwt::encode({Algorithm::ES512, "JWT"}, claims_json(now_secs() + 60), sk).value();
  // r || s of 66 bytes each.
  auto sig = jwt::base64url_decode(token.substr(token.rfind('.') + 1));
  ASSERT_TRUE(sig);
  // 521 bits need 66 bytes, as 65 hold only 520, and the two numbers are stored at fixed width: 2
  // * 66 = 132.
  EXPECT_EQ(sig->size(), 132u);
  auto [dk384, v384] = verification_config(sql::Algorithm::Es384, ec_key("P-384").pub).value();
  EXPECT_EQ(check_token_signature(token, dk384, v384).error().code(), ErrorCode::InvalidAuth);
  // A P-384 key cannot sign as ES512.
  auto wrong = signing_key(sql::Algorithm::Es512, ec_key("P-384").priv).value();
  // signing_key accepts the P-384 key, since value() above succeeds; the mismatch of curve and
  // algorithm comes out only when encoding.
  EXPECT_FALSE(jwt::encode({Algorithm::ES512, "JWT"}, "{}", wrong));
}

TEST(TokenChecks, TimesAlgorithmsAndKeys) {
  auto [dk, v] = verification_config(sql::Algorithm::Hs512, "k").value();
  auto sign = [](Algorithm a, std::string claims) {
    return jwt::encode({a, "JWT"}, claims, jwt::EncodingKey::from_secret("k")).value();
  };
  const int64_t now = now_secs();
  struct Case {
    const char* what;
    std::string token;
    std::optional<ErrorCode> error;
  };
  // The first two rows bracket the leeway: 30 seconds past passes, 61 does not. An exp of 1.5 is
  // long past, yet gives InvalidAuth and not ExpiredToken, because a fraction is refused as a type
  // before it is compared.
  Case cases[] = {
      {"30 s past is within leeway", sign(Algorithm::HS512, claims_json(now - 30)), std::nullopt},
      {"61 s past has expired", sign(Algorithm::HS512, claims_json(now - 61)), ErrorCode::ExpiredToken},
      {"no exp", sign(Algorithm::HS512, R"({"ID":"x"})"), ErrorCode::InvalidAuth},
      {"another algorithm", sign(Algorithm::HS256, claims_json(now + 60)), ErrorCode::InvalidAuth},
      {"audience is not checked", sign(Algorithm::HS512, R"({"exp":)" + std::to_string(now + 60) + R"(,"aud":"x"})"),
       std::nullopt},
      {"not a token", "abc.def", ErrorCode::InvalidAuth},
      {"fractional exp", sign(Algorithm::HS512, R"({"exp":1.5})"), ErrorCode::InvalidAuth},
  };
  for (const auto& c : cases) {
    auto r = check_token_signature(c.token, dk, v);
    if (!c.error)
      EXPECT_TRUE(r) << c.what;
    else
      EXPECT_EQ(r ? std::nullopt : std::optional(r.error().code()), c.error) << c.what;
  }
  // A PEM key with a typing error is refused before any token is read.
  std::string broken = rsa_key().pub;
  // The BEGIN line and its newline take 27 characters, so offset 40 falls in the base64 body; the
  // text still decodes, but to a damaged key.
  broken[40] = broken[40] == 'A' ? 'B' : 'A';
  EXPECT_EQ(verification_config(sql::Algorithm::Rs256, broken).error().code(), ErrorCode::InvalidAuth);
  EXPECT_EQ(signing_key(sql::Algorithm::EdDSA, "not a key").error().code(), ErrorCode::InvalidAuth);
}

TEST(SessionExpiry, RangeAndAbsence) {
  EXPECT_EQ(session_expiry_at(std::nullopt, 100).value(), std::nullopt);
  EXPECT_EQ(session_expiry_at(sql::Duration::from_secs(60), 100).value(), 160);
  // The two failures differ: the largest duration is refused as a duration, while INT64_MAX / 1000
  // seconds is accepted as one but gives a time out of range when added to 100.
  EXPECT_EQ(session_expiry_at(sql::Duration::max(), 100).error().code(), ErrorCode::AccessInvalidDuration);
  EXPECT_EQ(session_expiry_at(sql::Duration::from_secs(INT64_MAX / 1000), 100).error().code(),
            ErrorCode::AccessInvalidExpiration);
}

TEST(Claims, JsonNamesAliasesAndTypes) {
  auto read = [](std::string_view text) { return Claims::from_json(json::parse(text).value()); };
  // Lower-case ns and the URL form are aliases and fill ns and db. Ns is neither, so it is kept as
  // a custom claim.
  auto c = read(R"({"ns":"app","https://veldrindb.invalid/database":"main","Ns":"x","aud":["a"],"RL":["Editor"],"iat":0})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ns, "app");
  EXPECT_EQ(c->db, "main");
  EXPECT_EQ(c->iat, 0);
  EXPECT_TRUE(c->custom_claims.contains("Ns"));
  // Writing uses the canonical names in a fixed order, whatever the input had, with custom claims
  // last. An iat of 0 is present and is written; absent claims are left out, as the empty object
  // below shows.
  EXPECT_EQ(c->to_json(), R"({"iat":0,"aud":["a"],"NS":"app","DB":"main","RL":["Editor"],"Ns":"x"})");
  EXPECT_EQ(Claims{}.to_json(), "{}");
  EXPECT_EQ(read(R"({"aud":5})").error(), "data did not match any variant of untagged enum Audience");
  EXPECT_FALSE(read(R"({"exp":"soon"})"));
  // Roles must be a list, even for a single one.
  EXPECT_FALSE(read(R"({"RL":"owner"})"));
}

}  // namespace
}  // namespace qlr::engine::iam
