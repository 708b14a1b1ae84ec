// Message digests and HMAC over libcrypto. Digests are raw bytes; the *_hex
// helpers write them as lower-case hexadecimal, high digit first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace qlr::platform {

using Bytes = std::span<const uint8_t>;
using Sha256Digest = std::array<uint8_t, 32>;

enum class HashAlgorithm { md5, sha1, sha256, sha512 };

// Digest length in bytes: 16, 20, 32, 64.
[[nodiscard]] size_t digest_size(HashAlgorithm algorithm);

[[nodiscard]] std::string to_hex_lower(Bytes bytes);

// sha256 keeps the digest's fetched algorithm and one context a thread
// across calls.
[[nodiscard]] Sha256Digest sha256(Bytes data);
[[nodiscard]] Sha256Digest sha256(std::string_view data);
[[nodiscard]] std::string sha256_hex(Bytes data);
[[nodiscard]] std::string sha256_hex(std::string_view data);

[[nodiscard]] std::vector<uint8_t> digest(HashAlgorithm algorithm, Bytes data);
[[nodiscard]] std::vector<uint8_t> digest(HashAlgorithm algorithm, std::string_view data);
[[nodiscard]] std::string digest_hex(HashAlgorithm algorithm, std::string_view data);

// Incremental digest: update() any number of times, then finish() once.
// A Hasher is movable, not copyable; finish() leaves it ready for reuse.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(Bytes data);
  void update(std::string_view data);
  [[nodiscard]] std::vector<uint8_t> finish();
  [[nodiscard]] std::string finish_hex();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  HashAlgorithm algorithm_;
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

// HMAC (RFC 2104) with SHA-256 or SHA-512; the key may have any length.
[[nodiscard]] std::array<uint8_t, 32> hmac_sha256(Bytes key, Bytes data);
[[nodiscard]] std::array<uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data);
[[nodiscard]] std::array<uint8_t, 64> hmac_sha512(Bytes key, Bytes data);
[[nodiscard]] std::array<uint8_t, 64> hmac_sha512(std::string_view key, std::string_view data);

}  // namespace qlr::platform
