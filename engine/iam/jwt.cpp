/*
 * Signs and checks compact JSON Web Tokens on top of OpenSSL. encode joins the base64url header
 * and claims with a dot, has the EncodingKey sign that text and appends the signature; decode
 * splits the token, has the DecodingKey check the signature over the same encoded text, and then
 * judges the claims against a Validation. Both key classes work either from a secret, through
 * hmac, or from a KeyMaterial, through pkey_sign and pkey_verify, and each path refuses the
 * algorithms of the other.
 */
#include "engine/iam/jwt.h"

#include <array>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "engine/sql/syntax/access_type.h"
#include "platform/time.h"

namespace qlr::engine::iam::jwt {

// Owns one reference to an OpenSSL key and releases it on destruction. It is passed around behind
// a shared_ptr, because a plain copy would release the same reference twice.
struct KeyMaterial {
  EVP_PKEY* pkey = nullptr;
  ~KeyMaterial() { EVP_PKEY_free(pkey); }
};

namespace {

// In enum order.
constexpr std::array<std::string_view, 13> kNames = {
    "HS256", "HS384", "HS512", "ES256", "ES384", "ES512", "RS256",
    "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA",
};

// EdDSA gets null because Ed25519 and Ed448 do their own hashing, and OpenSSL expects no digest to
// be named when such a key is set up.
const EVP_MD* digest(Algorithm alg) {
  switch (alg) {
    case Algorithm::HS256:
    case Algorithm::ES256:
    case Algorithm::RS256:
    case Algorithm::PS256: return EVP_sha256();
    case Algorithm::HS384:
    case Algorithm::ES384:
    case Algorithm::RS384:
    case Algorithm::PS384: return EVP_sha384();
    case Algorithm::HS512:
    case Algorithm::ES512:
    case Algorithm::RS512:
    case Algorithm::PS512: return EVP_sha512();
    case Algorithm::EdDSA: return nullptr;
  }
  return nullptr;
}

// The curve an ECDSA algorithm signs on, and the byte size of r and s.
struct Curve {
  int nid;
  size_t size;
};
std::optional<Curve> curve_of(Algorithm alg) {
  switch (alg) {
    case Algorithm::ES256: return Curve{NID_X9_62_prime256v1, 32};
    case Algorithm::ES384: return Curve{NID_secp384r1, 48};
    // 521 bits need a little over 65 bytes, rounded up to 66, so a raw ES512 signature is 132
    // bytes long.
    case Algorithm::ES512: return Curve{NID_secp521r1, 66};
    default: return std::nullopt;
  }
}

Error err(Error::Kind k, std::string m) { return Error{k, std::move(m)}; }

Error not_served(Algorithm alg) {
  return err(Error::Kind::InvalidAlgorithm, "the key cannot serve the algorithm " + std::string(algorithm_name(alg)));
}

Result<std::vector<uint8_t>, Error> hmac(Algorithm alg, std::string_view secret, std::string_view message) {
  // Keeps a secret from serving a public-key algorithm; digest() alone would not, since it answers
  // for RS256 as well.
  if (!is_hmac(alg)) return fail(not_served(alg));
  // Sized for the largest digest, then cut to the length HMAC reports, which is 32 bytes for
  // HS256.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  // An empty secret is a valid HMAC key; the pointer must still be non-null.
  static const unsigned char kEmpty = 0;
  const void* key = secret.empty() ? static_cast<const void*>(&kEmpty) : secret.data();
  if (!HMAC(digest(alg), key, static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), out.data(), &len))
    return fail(err(Error::Kind::InvalidAlgorithm, "HMAC computation failed"));
  out.resize(len);
  return out;
}

// Whether `key` belongs to what `alg` needs (and, for ECDSA, to its curve).
bool key_serves(const EVP_PKEY* key, Algorithm alg) {
  if (!key) return false;
  int id = EVP_PKEY_get_base_id(key);
  switch (alg) {
    case Algorithm::RS256:
    case Algorithm::RS384:
    case Algorithm::RS512:
    case Algorithm::PS256:
    case Algorithm::PS384:
    case Algorithm::PS512: return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS;
    case Algorithm::EdDSA: return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
    case Algorithm::ES256:
    case Algorithm::ES384:
    case Algorithm::ES512: {
      if (id != EVP_PKEY_EC) return false;
      char name[64] = {0};
      size_t len = 0;
      if (!EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof name, &len)) return false;
      // Both lookups are tried because the group name can come in more than one form. A P-256 key
      // asked to serve ES384 fails here. curve_of has a value for each of the three algorithms
      // that reach this case.
      return OBJ_sn2nid(name) == curve_of(alg)->nid || OBJ_txt2nid(name) == curve_of(alg)->nid;
    }
    default: return false;
  }
}

bool is_pss(Algorithm alg) { return alg == Algorithm::PS256 || alg == Algorithm::PS384 || alg == Algorithm::PS512; }

// Owns a digest context so that every early return frees it. The EVP_PKEY_CTX handed out by the
// init calls belongs to this context and must not be freed separately.
struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

// ECDSA signatures travel as r || s, each left-padded to the curve size;
// OpenSSL speaks DER.
std::vector<uint8_t> der_to_raw(const std::vector<uint8_t>& der, size_t size) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return {};
  std::vector<uint8_t> out(2 * size, 0);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s are only lent and stay owned by sig, so they must be copied out before ECDSA_SIG_free.
  ECDSA_SIG_get0(sig, &r, &s);
  // A short number still fills its half: with size 32, a 31-byte r is written as one zero byte and
  // then its value. Without the padding a reader could not tell where s begins.
  BN_bn2binpad(r, out.data(), static_cast<int>(size));
  BN_bn2binpad(s, out.data() + size, static_cast<int>(size));
  ECDSA_SIG_free(sig);
  return out;
}

std::vector<uint8_t> raw_to_der(std::string_view raw, size_t size) {
  // The split at size works only for the exact length, 64 bytes for ES256. Any other length yields
  // an empty vector, which pkey_verify takes as a signature that does not verify.
  if (raw.size() != 2 * size) return {};
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(size), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + size, static_cast<int>(size), nullptr);
  // Hands r and s over to sig, so ECDSA_SIG_free below releases them as well.
  ECDSA_SIG_set0(sig, r, s);
  // The first call only measures the DER form. The second writes it and moves its pointer forward,
  // which is why it gets the separate variable p.
  int len = i2d_ECDSA_SIG(sig, nullptr);
  std::vector<uint8_t> out(len > 0 ? static_cast<size_t>(len) : 0);
  unsigned char* p = out.data();
  if (len > 0) i2d_ECDSA_SIG(sig, &p);
  ECDSA_SIG_free(sig);
  return out;
}

bool setup_pss(EVP_PKEY_CTX* pctx, Algorithm alg) {
  // Other algorithms succeed untouched, so callers can run this for every key.
  if (!is_pss(alg)) return true;
  // The padding is set first because OpenSSL takes a salt length only under PSS padding. The salt
  // is as long as the digest, so 32 bytes for PS256.
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) > 0;
}

Result<std::vector<uint8_t>, Error> pkey_sign(const EVP_PKEY* key, Algorithm alg, std::string_view message) {
  // Checked before any OpenSSL setup, because OpenSSL would itself sign a SHA-256 digest with a
  // P-384 key, which is not ES256.
  if (!key_serves(key, alg)) return fail(not_served(alg));
  MdCtx md;
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(md.ctx, &pctx, digest(alg), nullptr, const_cast<EVP_PKEY*>(key)) != 1 ||
      !setup_pss(pctx, alg))
    return fail(not_served(alg));
  size_t len = 0;
  auto* m = reinterpret_cast<const unsigned char*>(message.data());
  // Without a buffer the call reports the largest size the signature can have. The real one may be
  // shorter for ECDSA, whose DER form varies in length, hence the resize after the second call.
  // The one-shot call is used because EdDSA keys do not support signing in pieces.
  if (EVP_DigestSign(md.ctx, nullptr, &len, m, message.size()) != 1) return fail(not_served(alg));
  std::vector<uint8_t> sig(len);
  if (EVP_DigestSign(md.ctx, sig.data(), &len, m, message.size()) != 1) return fail(not_served(alg));
  sig.resize(len);
  if (auto c = curve_of(alg)) return der_to_raw(sig, c->size);
  return sig;
}

Result<bool, Error> pkey_verify(const EVP_PKEY* key, Algorithm alg, std::string_view message,
                                std::string_view signature) {
  if (!key_serves(key, alg)) return fail(not_served(alg));
  std::vector<uint8_t> sig(signature.begin(), signature.end());
  if (auto c = curve_of(alg)) {
    sig = raw_to_der(signature, c->size);
    if (sig.empty()) return false;
  }
  MdCtx md;
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(md.ctx, &pctx, digest(alg), nullptr, const_cast<EVP_PKEY*>(key)) != 1 ||
      !setup_pss(pctx, alg))
    return fail(not_served(alg));
  int ok = EVP_DigestVerify(md.ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  // A mismatch gives 0 and other failures can give a negative number, so only an exact 1 counts as
  // verified; a plain conversion to bool would let a negative result through.
  return ok == 1;
}

bool family_matches(const EVP_PKEY* key, KeyFamily family) {
  int id = EVP_PKEY_get_base_id(key);
  switch (family) {
    case KeyFamily::Rsa: return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS;
    case KeyFamily::Ec: return id == EVP_PKEY_EC;
    case KeyFamily::Ed: return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
  }
  return false;
}

// Reads one key and checks its family at once, so an RSA key offered where an EC key is needed
// fails at load and not at first use. On success the KeyMaterial takes over the key.
Result<std::shared_ptr<const KeyMaterial>, Error> read_pem(KeyFamily family, std::string_view pem, bool private_key) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail(err(Error::Kind::InvalidKey, "the key could not be read"));
  EVP_PKEY* key = nullptr;
  if (private_key) {
    key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  } else {
    key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    if (!key) {
      // A certificate carries the public key too.
      BIO_reset(bio);
      if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // X509_get_pubkey returns a reference of its own, so the key outlives the certificate
        // freed on the next line.
        key = X509_get_pubkey(cert);
        X509_free(cert);
      }
    }
  }
  BIO_free(bio);
  if (!key || !family_matches(key, family)) {
    // Also reached when nothing was read; EVP_PKEY_free accepts null.
    EVP_PKEY_free(key);
    return fail(err(Error::Kind::InvalidKey, "the PEM text holds no key of the kind needed"));
  }
  auto m = std::make_shared<KeyMaterial>();
  m->pkey = key;
  return std::shared_ptr<const KeyMaterial>(std::move(m));
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// An absent and a malformed claim both return nullopt, and only `bad` tells them apart. It is set
// but not cleared here, so several calls can share one flag that is tested once afterwards.
std::optional<int64_t> integer_claim(const json::Value& claims, const char* name, bool& bad) {
  const json::Value* v = claims.find(name);
  if (!v) return std::nullopt;
  if (v->is_int()) return v->as_int();
  if (v->is_uint() && v->as_uint() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->as_uint());
  bad = true;
  return std::nullopt;
}

}  // namespace

// Indexes kNames by enum value, as algorithm_named does in reverse, so a new algorithm needs its
// name at the matching position in the table.
std::string_view algorithm_name(Algorithm alg) { return kNames[static_cast<size_t>(alg)]; }

std::optional<Algorithm> algorithm_named(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Algorithm>(i);
  return std::nullopt;
}

bool is_hmac(Algorithm alg) { return alg == Algorithm::HS256 || alg == Algorithm::HS384 || alg == Algorithm::HS512; }

// HMAC has no family because it works from a plain secret. Once EC and Ed are ruled out only the
// RS and PS algorithms remain, and both use RSA keys.
std::optional<KeyFamily> key_family(Algorithm alg) {
  if (is_hmac(alg)) return std::nullopt;
  if (curve_of(alg)) return KeyFamily::Ec;
  if (alg == Algorithm::EdDSA) return KeyFamily::Ed;
  return KeyFamily::Rsa;
}

Algorithm to_jwt_algorithm(sql::Algorithm alg) {
  switch (alg) {
    case sql::Algorithm::EdDSA: return Algorithm::EdDSA;
    case sql::Algorithm::Es256: return Algorithm::ES256;
    case sql::Algorithm::Es384: return Algorithm::ES384;
    // ES512 is ECDSA over P-521 with SHA-512, never a weaker curve.
    case sql::Algorithm::Es512: return Algorithm::ES512;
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
  // Reached only by a value that matches no enumerator.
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
  if (!v || !v->is_object()) return fail(err(Error::Kind::InvalidHeader, "the header is not a JSON object"));
  const json::Value* alg = v->find("alg");
  if (!alg || !alg->is_string()) return fail(err(Error::Kind::InvalidHeader, "the header has no algorithm"));
  // Names match exactly, so `hs256` and `none` are both unknown and the header is refused. Members
  // other than alg and typ are ignored.
  auto named = algorithm_named(alg->as_string());
  if (!named) return fail(err(Error::Kind::InvalidAlgorithm, "unknown algorithm " + alg->as_string()));
  Header h{*named, std::nullopt};
  if (const json::Value* typ = v->find("typ")) {
    if (!typ->is_string()) return fail(err(Error::Kind::InvalidHeader, "the header's type is not a text"));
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

Result<EncodingKey, Error> EncodingKey::from_pem(KeyFamily family, std::string_view pem) {
  EncodingKey k;
  k.key_ = QLR_TRY(read_pem(family, pem, true));
  return k;
}

Result<std::vector<uint8_t>, Error> EncodingKey::sign(Algorithm alg, std::string_view message) const {
  // A PEM key is not tried with HMAC: HS256 asked of it ends in the not_served error.
  if (key_) return pkey_sign(key_->pkey, alg, message);
  return hmac(alg, secret_, message);
}

DecodingKey DecodingKey::from_secret(std::string_view secret) {
  DecodingKey k;
  k.secret_ = std::string(secret);
  return k;
}

Result<DecodingKey, Error> DecodingKey::from_pem(KeyFamily family, std::string_view pem) {
  DecodingKey k;
  k.key_ = QLR_TRY(read_pem(family, pem, false));
  return k;
}

Result<bool, Error> DecodingKey::verify(Algorithm alg, std::string_view message, std::string_view signature) const {
  // The kind of key picks the path, not the algorithm named in the token. A token that names HS256
  // against a PEM key therefore gives an error, and the public key does not become an HMAC secret.
  if (key_) return pkey_verify(key_->pkey, alg, message, signature);
  auto expected = QLR_TRY(hmac(alg, secret_, message));
  // The length of a digest is no secret, so it may be compared early. It also keeps CRYPTO_memcmp,
  // whose running time does not depend on where the bytes differ, within both buffers.
  if (signature.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four. Four bytes reserve 8 characters and fill 6, as no padding
  // is written.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kB64[(n >> s) & 63];
  }
  // One leftover byte gives two characters: `f` is 0x66, whose bits split into 25 and 32 and are
  // written `Zg`.
  if (bytes.size() - i == 1) {
    uint32_t n = b(i) << 16;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    uint32_t n = (b(i) << 16) | (b(i + 1) << 8);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A single character beyond a group of four carries 6 bits, too few for a byte, so no encoding
  // has such a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    // Older bits may fall off the top, because at most 12 bits are still unread at this point.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Bits left over must be zero: one text per byte string.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  // `Zg` arrives here as `f`, while `Zh` leaves the bits 0001 over and has been refused.
  return out;
}

Result<std::string, Error> encode(const Header& header, std::string_view claims_json, const EncodingKey& key) {
  // The signature covers this encoded text, not the JSON itself. claims_json is taken as given and
  // is not parsed here.
  std::string message = base64url_encode(header.to_json()) + "." + base64url_encode(claims_json);
  auto sig = QLR_TRY(key.sign(header.alg, message));
  return message + "." + base64url_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

Result<Decoded, Error> decode(std::string_view token, const DecodingKey& key, const Validation& v) {
  // Supplies the current time to the overload below, which does all the checking and reads no
  // clock itself.
  return decode(token, key, v, platform::now().unix_seconds());
}

Result<Decoded, Error> decode(std::string_view token, const DecodingKey& key, const Validation& v, int64_t now) {
  size_t d1 = token.find('.');
  // The second search is skipped when there is no first dot, since npos + 1 wraps to 0 and would
  // search from the start again.
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return fail(err(Error::Kind::InvalidToken, "the token is not three parts"));
  auto header_text = base64url_decode(token.substr(0, d1));
  auto payload_text = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  auto signature = base64url_decode(token.substr(d2 + 1));
  if (!header_text || !payload_text || !signature)
    return fail(err(Error::Kind::InvalidToken, "a part of the token is not base64url"));
  Header header = QLR_TRY(Header::from_json(*header_text));
  // Turning this off skips the algorithm list as well as the signature; the claim checks further
  // down still run.
  if (v.validate_signature) {
    bool allowed = false;
    // The token itself names this algorithm, so it counts only when the Validation lists it too.
    // An empty list accepts none.
    for (auto a : v.algorithms) allowed = allowed || a == header.alg;
    if (!allowed) return fail(err(Error::Kind::InvalidAlgorithm, "the token's algorithm is not accepted"));
    // Uses the token's own characters up to the second dot, since encoding the parsed header again
    // could give different bytes.
    bool ok = QLR_TRY(key.verify(header.alg, token.substr(0, d2), *signature));
    if (!ok) return fail(err(Error::Kind::InvalidSignature, "the signature does not verify"));
  }
  auto claims = json::parse(*payload_text);
  if (!claims || !claims->is_object()) return fail(err(Error::Kind::InvalidToken, "the claims are not a JSON object"));
  // Only this list makes a time claim compulsory; without it a token lacking exp or nbf passes the
  // time checks below.
  for (const auto& name : v.required_claims)
    if (!claims->find(name)) return fail(err(Error::Kind::MissingRequiredClaim, "missing required claim: " + name));
  bool bad = false;
  auto exp = integer_claim(*claims, "exp", bad);
  auto nbf = integer_claim(*claims, "nbf", bad);
  // A malformed time is refused even when validate_exp and validate_nbf are both off.
  if (bad) return fail(err(Error::Kind::InvalidClaim, "a time claim is not an integer"));
  const auto leeway = static_cast<int64_t>(v.leeway);
  // With exp 1000 and a leeway of 60, the token still passes at 1060 and is expired at 1061.
  if (v.validate_exp && exp && *exp < now - leeway) return fail(err(Error::Kind::ExpiredSignature, "ExpiredSignature"));
  // The leeway works the other way here: with nbf 1000 and a leeway of 60, the token passes from
  // 940 on.
  if (v.validate_nbf && nbf && *nbf > now + leeway)
    return fail(err(Error::Kind::ImmatureSignature, "ImmatureSignature"));
  if (v.iss) {
    const json::Value* iss = claims->find("iss");
    if (!iss || !iss->is_string() || iss->as_string() != *v.iss)
      return fail(err(Error::Kind::InvalidIssuer, "InvalidIssuer"));
  }
  if (v.sub) {
    const json::Value* sub = claims->find("sub");
    if (!sub || !sub->is_string() || sub->as_string() != *v.sub)
      return fail(err(Error::Kind::InvalidSubject, "InvalidSubject"));
  }
  // An empty list of wanted audiences turns the check off. Otherwise one shared text is enough,
  // whether aud is a string or an array, and a token without aud is refused.
  if (v.validate_aud && !v.aud.empty()) {
    const json::Value* aud = claims->find("aud");
    bool match = false;
    auto one = [&](const json::Value& a) {
      for (const auto& want : v.aud) match = match || (a.is_string() && a.as_string() == want);
    };
    if (aud && aud->is_array())
      for (const auto& a : aud->as_array()) one(a);
    else if (aud)
      one(*aud);
    if (!match) return fail(err(Error::Kind::InvalidAudience, "InvalidAudience"));
  }
  return Decoded{std::move(header), std::move(*claims)};
}

}  // namespace qlr::engine::iam::jwt
