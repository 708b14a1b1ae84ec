/*
 * Runs four password-hash function pairs through one shared signature: generate turns a password
 * into a hash text, and compare takes the hash first and the password second. Some hashes come
 * from the generators and others are assembled by hand, so stored parameters, the digest
 * identifier and the input length limit can each be varied on their own.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "engine/fnc/base64.h"
#include "engine/fnc/password.h"

namespace qlr::engine::fnc::password {
namespace {

using sql::Value;
using Body = EngineResult<Value> (*)(std::string_view, std::vector<Value>);

// Folds an error into text with an "ERR: " prefix, so success and failure can both be checked with
// one string comparison.
std::string text_of(EngineResult<Value> r) { return r ? r->as_text() : "ERR: " + r.error().message(); }
bool compare(Body fn, const std::string& hash, const std::string& pw) {
  auto r = fn("compare", {Value::strand(hash), Value::strand(pw)});
  return r && r->as_bool();
}

TEST(PasswordHashing, GenerateSaltsFreshlyAndComparesBack) {
  struct Algo {
    Body generate, cmp;
    const char* prefix;
  } algos[] = {
      {argon2_generate, argon2_compare, "$argon2id$v=19$m=19456,t=2,p=1$"},
      {bcrypt_generate, bcrypt_compare, "$2b$12$"},
      {pbkdf2_generate, pbkdf2_compare, "$pbkdf2-sha256$i=600000,l=32$"},
      {scrypt_generate, scrypt_compare, "$scrypt$ln=17,r=8,p=1$"},
  };
  for (const auto& a : algos) {
    const std::string h1 = text_of(a.generate("generate", {Value::strand("hunter2")}));
    const std::string h2 = text_of(a.generate("generate", {Value::strand("hunter2")}));
    EXPECT_TRUE(h1.starts_with(a.prefix)) << h1;
    // The password is the same in both calls, so only a fresh salt can make the two texts differ.
    EXPECT_NE(h1, h2);
    EXPECT_TRUE(compare(a.cmp, h1, "hunter2")) << h1;
    EXPECT_FALSE(compare(a.cmp, h1, "hunter3")) << h1;
    // Malformed and foreign texts are false, never errors.
    for (const char* bad : {"", "not a hash", "$2b$12$short", "$argon2id$v=19$m=1,t=1,p=1$$"})
      EXPECT_FALSE(compare(a.cmp, bad, "hunter2")) << bad;
  }
  // 60 is the 7 characters of "$2b$12$" plus 53 of salt and digest.
  EXPECT_EQ(text_of(bcrypt_generate("generate", {Value::strand("x")})).size(), 60u);
  // The name in the message comes from the first argument, so a body reports whatever name its
  // caller passes.
  EXPECT_EQ(text_of(argon2_generate("crypto::argon2::generate", {})),
            "ERR: Incorrect arguments for function crypto::argon2::generate(). Expected 1 argument.");
}

TEST(PasswordHashing, StoredParametersAboveTheAllowanceAreRefused) {
  const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA";  // 16 bytes
  const std::string out = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";  // 32 bytes
  // Each text raises one parameter to one past four times what generate writes: 4 * 19456 + 1 =
  // 77825, 4 * 2 + 1 = 9 and 4 * 1 + 1 = 5.
  for (const std::string& h : {"$argon2id$v=19$m=77825,t=2,p=1$" + salt + "$" + out,
                               "$argon2id$v=19$m=19456,t=9,p=1$" + salt + "$" + out,
                               "$argon2id$v=19$m=19456,t=2,p=5$" + salt + "$" + out})
    EXPECT_FALSE(compare(argon2_compare, h, "x")) << h;
  EXPECT_FALSE(compare(scrypt_compare, "$scrypt$ln=20,r=8,p=1$" + salt + "$" + out, "x"));
  EXPECT_FALSE(compare(pbkdf2_compare, "$pbkdf2-sha256$i=2400001,l=32$" + salt + "$" + out, "x"));
  EXPECT_FALSE(compare(bcrypt_compare, "$2b$17$" + std::string(53, 'a'), "x"));
}

TEST(PasswordHashing, TheStoredIdentifierSelectsThePbkdf2Digest) {
  const sql::Bytes salt(16, 7);
  sql::Bytes out(32);
  // OpenSSL derives the key directly, so the expected hash does not depend on pbkdf2_generate.
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, salt.data(), 16, 1000, EVP_sha512(), 32, out.data()), 1);
  const std::string tail = "$i=1000,l=32$" + base64_encode(salt) + "$" + base64_encode(out);
  EXPECT_TRUE(compare(pbkdf2_compare, "$pbkdf2-sha512" + tail, "password"));
  EXPECT_FALSE(compare(pbkdf2_compare, "$pbkdf2-sha256" + tail, "password"));
}

TEST(PasswordHashing, BcryptIgnoresBytesAfterThe72nd) {
  const std::string base(72, 'p');
  // The tails start at byte 73, so both passwords agree in the 72 bytes that bcrypt reads; 71
  // bytes already differ within them.
  const std::string h = text_of(bcrypt_generate("g", {Value::strand(base + "tail-one")}));
  EXPECT_TRUE(compare(bcrypt_compare, h, base + "tail-two"));
  EXPECT_FALSE(compare(bcrypt_compare, h, std::string(71, 'p')));
}

}  // namespace
}  // namespace qlr::engine::fnc::password
