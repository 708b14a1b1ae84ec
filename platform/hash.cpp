/*
 * Computes digests and HMACs through libcrypto in several ways: one-shot for a chosen algorithm, a
 * SHA-256 path that reuses one context per thread, and the incremental Hasher. String overloads
 * view their text as bytes and forward to the byte versions, and the hex variants pass the raw
 * result through to_hex_lower. A failing libcrypto call ends the process through crypto_broken, so
 * callers have no error to handle.
 */
#include "platform/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>

namespace qlr::platform {

namespace {

// A view, not a copy: the string's storage must stay alive while the bytes are in use.
Bytes as_bytes(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

const EVP_MD* md_of(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::md5: return EVP_md5();
    case HashAlgorithm::sha1: return EVP_sha1();
    case HashAlgorithm::sha256: return EVP_sha256();
    case HashAlgorithm::sha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// The digests used here are built into libcrypto's default provider; a
// failure means the library itself is broken, which no caller can mend.
[[noreturn]] void crypto_broken(const char* what) {
  std::fprintf(stderr, "libcrypto failure: %s\n", what);
  std::abort();
}

}  // namespace

// Must agree with the algorithm md_of picks: digest and Hasher::finish size their buffers from
// this before libcrypto writes into them.
size_t digest_size(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::md5: return 16;
    case HashAlgorithm::sha1: return 20;
    case HashAlgorithm::sha256: return 32;
    case HashAlgorithm::sha512: return 64;
  }
  return 0;
}

std::string to_hex_lower(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The high half of the byte comes first: 0xaf gives 'a', then 'f'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::vector<uint8_t> digest(HashAlgorithm algorithm, Bytes data) {
  std::vector<uint8_t> out(digest_size(algorithm));
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md_of(algorithm), nullptr) != 1) {
    crypto_broken("EVP_Digest");
  }
  return out;
}

std::vector<uint8_t> digest(HashAlgorithm algorithm, std::string_view data) {
  return digest(algorithm, as_bytes(data));
}

std::string digest_hex(HashAlgorithm algorithm, std::string_view data) {
  return to_hex_lower(digest(algorithm, data));
}

namespace {

// The provider's SHA-256, fetched once: a one-shot digest otherwise fetches
// it, and makes and frees a context, at every call.
const EVP_MD* fetched_sha256() {
  // Initialising a local static is thread-safe, so concurrent first calls fetch once. The result
  // is kept for the life of the process and never freed.
  static const EVP_MD* const md = [] {
    const EVP_MD* found = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (found == nullptr) crypto_broken("EVP_MD_fetch");
    return found;
  }();
  return md;
}

// Owned by a thread_local in sha256, so the context is freed when its thread ends.
struct KeptContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~KeptContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Sha256Digest sha256(Bytes data) {
  Sha256Digest out{};
  unsigned int len = 0;
  // One context a thread, set up again for each digest.
  thread_local KeptContext kept;
  // The init discards whatever state the previous digest left. The chain stops at the first
  // failure, so a null context is never passed on.
  if (kept.ctx == nullptr || EVP_DigestInit_ex2(kept.ctx, fetched_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(kept.ctx, data.data(), data.size()) != 1 || EVP_DigestFinal_ex(kept.ctx, out.data(), &len) != 1) {
    crypto_broken("EVP_Digest");
  }
  return out;
}

Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }
std::string sha256_hex(Bytes data) { return to_hex_lower(sha256(data)); }
std::string sha256_hex(std::string_view data) { return to_hex_lower(sha256(data)); }

// Defined here because the header only forward-declares the context type.
void Hasher::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

// The algorithm is remembered because finish needs it twice, to size the output and to set the
// context up again.
Hasher::Hasher(HashAlgorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md_of(algorithm), nullptr) != 1) crypto_broken("EVP_DigestInit_ex");
}

Hasher::~Hasher() = default;
// The context moves along, leaving the source with a null one: assign to that Hasher before using
// it again.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(Bytes data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) crypto_broken("EVP_DigestUpdate");
}

void Hasher::update(std::string_view data) { update(as_bytes(data)); }

std::vector<uint8_t> Hasher::finish() {
  std::vector<uint8_t> out(digest_size(algorithm_));
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &len) != 1) crypto_broken("EVP_DigestFinal_ex");
  // A finalised context takes no more data until it is initialised again. After this, the next
  // update starts a new message, and a second finish straight away gives the digest of empty
  // input.
  if (EVP_DigestInit_ex(ctx_.get(), md_of(algorithm_), nullptr) != 1) crypto_broken("EVP_DigestInit_ex");
  return out;
}

std::string Hasher::finish_hex() { return to_hex_lower(finish()); }

namespace {

// N must be the digest length of md, as HMAC writes that many bytes into the array.
template <size_t N>
std::array<uint8_t, N> hmac_with(const EVP_MD* md, Bytes key, Bytes data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  // HMAC() treats a null key pointer as "no key"; an empty key must still work.
  static const uint8_t kEmpty = 0;
  const uint8_t* key_ptr = key.empty() ? &kEmpty : key.data();
  if (HMAC(md, key_ptr, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len) == nullptr) {
    crypto_broken("HMAC");
  }
  return out;
}

}  // namespace

std::array<uint8_t, 32> hmac_sha256(Bytes key, Bytes data) { return hmac_with<32>(EVP_sha256(), key, data); }
std::array<uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data) {
  return hmac_sha256(as_bytes(key), as_bytes(data));
}
std::array<uint8_t, 64> hmac_sha512(Bytes key, Bytes data) { return hmac_with<64>(EVP_sha512(), key, data); }
std::array<uint8_t, 64> hmac_sha512(std::string_view key, std::string_view data) {
  return hmac_sha512(as_bytes(key), as_bytes(data));
}

}  // namespace qlr::platform
