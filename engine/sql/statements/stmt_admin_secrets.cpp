#include "engine/sql/statements/stmt_admin_secrets.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <argon2.h>
#include <openssl/crypto.h>

#include "platform/random.h"

namespace qlr::engine::sql {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
}  // namespace

std::string generate_random_key() {
  std::string out;
  out.reserve(128);
  std::array<uint8_t, 256> pool{};
  size_t used = pool.size();
  while (out.size() < 128) {
    if (used == pool.size()) {
      platform::thread_random_bytes(pool);
      used = 0;
    }
    uint32_t word;
    std::memcpy(&word, pool.data() + used, sizeof word);
    used += sizeof word;
    // Rejection keeps the 62 characters equally likely: the top 6 bits of
    // a uniform word are uniform over 0..63.
    uint32_t index = word >> 26;
    if (index < kAlphabet.size()) out.push_back(kAlphabet[index]);
  }
  // The pool held key material.
  OPENSSL_cleanse(pool.data(), pool.size());
  return out;
}

void wipe_secret(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

Result<std::string, std::string> hash_password(std::string_view password) {
  // Argon2id, version 19, 19 MiB of memory, two passes, one lane, a 16-byte
  // salt and a 32-byte tag, written as a PHC string.
  constexpr uint32_t kMemoryKiB = 19456;
  constexpr uint32_t kPasses = 2;
  constexpr uint32_t kLanes = 1;
  constexpr size_t kSaltLen = 16;
  constexpr size_t kTagLen = 32;
  std::array<uint8_t, kSaltLen> salt{};
  platform::secure_random_bytes(salt);
  std::string encoded(argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltLen, kTagLen, Argon2_id), '\0');
  const int rc = argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, password.data(), password.size(),
                                       salt.data(), salt.size(), kTagLen, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(std::string("Password hashing failed: ") + argon2_error_message(rc));
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

}  // namespace qlr::engine::sql
