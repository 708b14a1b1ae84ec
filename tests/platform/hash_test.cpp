#include "platform/hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qlr::platform {
namespace {

TEST(Hash, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex(HashAlgorithm::md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(digest_hex(HashAlgorithm::sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_hex(HashAlgorithm::sha512, "abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(digest_hex(HashAlgorithm::sha256, "abc"), sha256_hex(std::string_view("abc")));
  // Bytes above 0x7f must not sign-extend in the hex writer.
  const uint8_t raw[] = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(to_hex_lower(raw), "007f80ff");
}

TEST(Hash, IncrementalMatchesOneShotAndResets) {
  const std::string text = "The quick brown fox jumps over the lazy dog, again and again.";
  for (HashAlgorithm a : {HashAlgorithm::md5, HashAlgorithm::sha1, HashAlgorithm::sha256, HashAlgorithm::sha512}) {
    for (size_t split : {size_t{0}, size_t{1}, size_t{31}, text.size()}) {
      Hasher h(a);
      h.update(std::string_view(text).substr(0, split));
      h.update(std::string_view(text).substr(split));
      EXPECT_EQ(h.finish(), digest(a, text));
      EXPECT_EQ(h.finish(), digest(a, std::string_view())) << "finish() must leave a fresh state";
    }
  }
  Hasher moved(HashAlgorithm::sha256);
  moved.update(std::string_view("ab"));
  Hasher target = std::move(moved);
  target.update(std::string_view("c"));
  EXPECT_EQ(target.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The kept context digests each text as a fresh one does: texts around the
// block and padding bounds, in turns (a context not set up again would
// carry the last text into the next), and on threads of their own.
TEST(Hash, KeptContextDigestsAsAFreshOne) {
  std::vector<std::string> texts = {"", "abc", std::string(55, 'a'), std::string(56, 'b'), std::string(64, 'c'),
                                    std::string(65, 'd'), std::string(1000, 'e'), std::string("\x00\xff\x80\x7f", 4)};
  std::vector<std::string> fresh;  // each by a one-shot digest of its own
  for (const std::string& t : texts) fresh.push_back(digest_hex(HashAlgorithm::sha256, t));
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(sha256_hex(std::string_view(texts[i])), fresh[i]) << i;
  }
  EXPECT_EQ(fresh[1], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        const size_t i = static_cast<size_t>(k + t) % texts.size();
        if (sha256_hex(std::string_view(texts[i])) != fresh[i]) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Hmac, Rfc4231Vectors) {
  const std::string key1(20, '\x0b');
  EXPECT_EQ(to_hex_lower(hmac_sha256(key1, "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(to_hex_lower(hmac_sha512(key1, "Hi There")),
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
            "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
  EXPECT_EQ(to_hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first (RFC 4231 case 6).
  const std::string long_key(131, '\xaa');
  EXPECT_EQ(to_hex_lower(hmac_sha256(long_key, "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // An empty key is a valid key, not an error.
  EXPECT_EQ(to_hex_lower(hmac_sha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace qlr::platform
