// Node key sets: FST map layout, Snappy framing, positional operations.
#include "engine/idx/tree/bkeys.h"

#include <gtest/gtest.h>

#include <random>

namespace qlr::engine::idx::tree {
namespace {

std::map<TreeKey, uint64_t> random_entries(std::mt19937_64& rng, size_t n, size_t max_len, int alphabet) {
  std::map<TreeKey, uint64_t> m;
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<int> ch(0, alphabet - 1);
  while (m.size() < n) {
    TreeKey k;
    size_t l = len(rng);
    for (size_t i = 0; i < l; ++i) k.push_back(static_cast<char>(alphabet == 256 ? ch(rng) : 'a' + ch(rng)));
    m[k] = rng() >> (rng() % 64);
  }
  return m;
}

TEST(FstMap, RoundTripsKeySetsOfEveryShape) {
  std::mt19937_64 rng(7);
  struct Case {
    size_t n, max_len;
    int alphabet;
  } cases[] = {{1, 1, 26}, {10, 4, 3}, {200, 12, 26}, {300, 3, 256}, {1000, 20, 2}};
  for (const auto& c : cases) {
    auto m = random_entries(rng, c.n, c.max_len, c.alphabet);
    std::string bytes = fst_build(m);
    auto back = fst_read(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, m) << "n=" << c.n;
  }
}

TEST(FstMap, WideNodesUseTheTransitionIndex) {
  // Every byte value after one prefix: one node with 256 transitions.
  std::map<TreeKey, uint64_t> m;
  for (int b = 0; b < 256; ++b) m[std::string("x") + static_cast<char>(b)] = static_cast<uint64_t>(b) * 1000;
  auto back = fst_read(fst_build(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);
}

TEST(FstMap, SingleKeyLayout) {
  std::string bytes = fst_build({{"a", 1}});
  ASSERT_EQ(bytes.size(), 16u + 4 + 16 + 4);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x03\0\0\0\0\0\0\0", 8));
  // output 1, delta 0 (the empty final node), sizes 0x11, state 0x80 | rank('a') + 1.
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x01\x00\x11\x85", 4));
  EXPECT_EQ(bytes.substr(20, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(28, 8), std::string("\x13\0\0\0\0\0\0\0", 8));
}

TEST(FstMap, EmptyMapAndEmptyKey) {
  auto empty = fst_read(fst_build({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  std::string only_empty = fst_build({{"", 0}});
  EXPECT_EQ(only_empty.size(), 36u);
  auto back = fst_read(only_empty);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (std::map<TreeKey, uint64_t>{{"", 0}}));
  auto with_output = fst_read(fst_build({{"", 9}, {"b", 2}}));
  ASSERT_TRUE(with_output.has_value());
  EXPECT_EQ(*with_output, (std::map<TreeKey, uint64_t>{{"", 9}, {"b", 2}}));
}

TEST(FstMap, RefusesBadHeaders) {
  std::string bytes = fst_build({{"abc", 5}});
  EXPECT_FALSE(fst_read(bytes.substr(0, 35)).has_value());
  std::string v9 = bytes;
  v9[0] = 9;
  auto r = fst_read(v9);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::FstError);
}

TEST(SnappyFrame, RoundTripAndChecksums) {
  uint32_t c = crc32c(reinterpret_cast<const uint8_t*>("123456789"), 9);
  EXPECT_EQ(c, 0xE3069283u);
  for (size_t n : {0u, 1u, 100u, 70000u, 200000u}) {
    std::string raw;
    for (size_t i = 0; i < n; ++i) raw.push_back(static_cast<char>(i % 7 == 0 ? i : 'q'));
    std::string framed = snappy_frame_compress(raw);
    EXPECT_EQ(framed.substr(0, 10), std::string("\xff\x06\x00\x00sNaPpY", 10));
    auto back = snappy_frame_decompress(framed);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, raw);
  }
  std::string framed = snappy_frame_compress("hello hello hello hello");
  framed[framed.size() - 1] ^= 1;
  EXPECT_FALSE(snappy_frame_decompress(framed).has_value());
}

TEST(BKeys, PositionsAndSplits) {
  BKeys k(KeysKind::Trie);
  EXPECT_EQ(k.child_position("x"), 0u);
  for (const char* s : {"b", "d", "f", "h", "j"}) k.insert(s, s[0]);
  EXPECT_EQ(k.child_position("f"), 2u);
  EXPECT_EQ(k.child_position("z"), 5u);
  EXPECT_EQ(k.key_at(5), std::nullopt);
  EXPECT_EQ(k.insert("d", 1), std::optional<uint64_t>('d'));
  EXPECT_EQ(k.len(), 5u);

  BKeys pre(KeysKind::Trie);
  pre.insert("ab", 0);
  pre.insert("abc", 1);
  EXPECT_EQ(pre.key_at(0), "ab");
  EXPECT_EQ(pre.child_position("abb"), 1u);

  struct Split {
    size_t n, left, median, right;
  } splits[] = {{5, 2, 2, 2}, {4, 2, 2, 1}, {2, 1, 1, 0}, {1, 0, 0, 0}};
  for (auto s : splits) {
    BKeys b(KeysKind::Fst);
    for (size_t i = 0; i < s.n; ++i) b.insert(std::string(1, static_cast<char>('a' + i)), i);
    auto r = std::move(b).split_keys();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->left.len(), s.left);
    EXPECT_EQ(r->median_idx, s.median);
    EXPECT_EQ(r->right.len(), s.right);
    EXPECT_EQ(r->median_key, std::string(1, static_cast<char>('a' + s.median)));
  }
  auto empty = BKeys(KeysKind::Trie).split_keys();
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find("BKeys/TrieKeys::split_keys"), std::string::npos);
}

TEST(BKeys, FstFormsAndStoredBytes) {
  BKeys k(KeysKind::Fst);
  for (const char* s : {"apple", "apply", "banana"}) k.insert(s, 3);
  std::vector<uint8_t> out;
  auto unready = k.write_to(out);
  ASSERT_FALSE(unready.has_value());
  EXPECT_EQ(unready.error().code(), ErrorCode::BinaryCodec);
  k.to_map();
  ASSERT_TRUE(k.write_to(out).has_value());
  size_t pos = 0;
  auto back = BKeys::read_from(KeysKind::Fst, out.data(), out.size(), pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->in_map_form());
  EXPECT_EQ(back->entries(), k.entries());
  std::vector<uint8_t> again;
  ASSERT_TRUE(back->write_to(again).has_value());
  EXPECT_EQ(again, out);  // unchanged sets write the bytes they were read from

  BKeys receiver = *back;
  receiver.append(BKeys(KeysKind::Fst));
  EXPECT_TRUE(receiver.in_map_form());
  EXPECT_EQ(receiver.remove("absent"), std::nullopt);
  EXPECT_FALSE(receiver.in_map_form());

  BKeys trie(KeysKind::Trie);
  trie.insert(std::string("\0\xff", 2), UINT64_MAX);
  trie.insert("", 0);
  std::vector<uint8_t> tb;
  ASSERT_TRUE(trie.write_to(tb).has_value());
  pos = 0;
  auto tback = BKeys::read_from(KeysKind::Trie, tb.data(), tb.size(), pos);
  ASSERT_TRUE(tback.has_value());
  EXPECT_EQ(tback->entries(), trie.entries());
  EXPECT_EQ(pos, tb.size());
}

}  // namespace
}  // namespace qlr::engine::idx::tree
