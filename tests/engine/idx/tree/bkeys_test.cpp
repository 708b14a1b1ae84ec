// Node key sets: FST map layout, Snappy framing, positional operations.
#include "engine/idx/tree/bkeys.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/hash.h"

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

// The key set as a node read back from its stored bytes.
std::optional<BKeys> stored_and_read_back(BKeys& k) {
  k.to_map();
  std::vector<uint8_t> bytes;
  if (!k.write_to(bytes)) return std::nullopt;
  size_t pos = 0;
  auto back = BKeys::read_from(k.kind(), bytes.data(), bytes.size(), pos);
  if (!back) return std::nullopt;
  return std::move(*back);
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

// One key of n times 'a' with output 1: the deepest node in the general
// one-transition form (delta 0 to the empty final node, sizes 0x10, state
// 0x80 | rank('a') + 1), n - 2 nodes of one byte each that follow the node
// written just before, and the root carrying the output (1), a delta of 1,
// sizes 0x11. The root is the last byte written.
TEST(FstMap, LongKeyLayout) {
  for (size_t n : {size_t{2}, size_t{5}, size_t{4096}}) {
    const std::string bytes = fst_build({{std::string(n, 'a'), 1}});
    const std::string nodes = std::string("\x00\x10\x85", 3) + std::string(n - 2, '\xC5') + "\x01\x01\x11\x85";
    ASSERT_EQ(bytes.size(), 16 + nodes.size() + 16 + 4) << n;
    EXPECT_EQ(bytes.substr(16, nodes.size()), nodes) << n;
    EXPECT_EQ(bytes.substr(16 + nodes.size(), 8), std::string("\x01\0\0\0\0\0\0\0", 8));
    uint64_t root = 0;
    for (int i = 7; i >= 0; --i) root = root << 8 | static_cast<uint8_t>(bytes[16 + nodes.size() + 8 + i]);
    EXPECT_EQ(root, 16 + nodes.size() - 1) << n;
  }
}

// Key sets whose keys run long past what they share with their neighbours
// (long chains, chains that end where the next key branches off, keys that
// are prefixes of the next): the stored bytes, by digest, as this layout
// has always written them.
TEST(FstMap, ChainsPastTheSharedPrefixKeepTheirBytes) {
  std::mt19937_64 rng(78);
  auto chains = [&](size_t n, size_t stem, size_t tail) {
    std::map<TreeKey, uint64_t> m;
    std::uniform_int_distribution<size_t> cut(0, stem), len(0, tail);
    std::uniform_int_distribution<int> ch(0, 2);
    const std::string base(stem, 'q');
    while (m.size() < n) {
      std::string k = base.substr(0, cut(rng));
      for (size_t i = 0, l = len(rng); i < l; ++i) k.push_back(static_cast<char>('a' + ch(rng)));
      m[k] = rng() >> (rng() % 64);
    }
    return m;
  };
  const struct {
    std::map<TreeKey, uint64_t> keys;
    const char* digest;
  } cases[] = {
      {chains(40, 30, 300), "023c0f8984fa4f275c99f818505e74a68d1abffa9a722d55437e6225e86f5d9d"},
      {chains(300, 8, 40), "333eed335daceaced9dcbea1b0cbfeab0d668022f40062c0e1fd4df4ea72cd79"},
      {{{"ab", 3}, {std::string(500, 'b'), 2}, {std::string(500, 'b') + "c", 9}, {"bc", 0}}, "fc1906195d8d160d6ad9c08e44a0b7f870f4e78bbfa8dcb0c3e6e2ffa72cb814"},
      {random_entries(rng, 500, 64, 256), "be6e7d55ffdc25fe7e5b2e694b3396a6085a5407c7554f6d27cc062c75a8ecac"},
  };
  for (const auto& c : cases) {
    const std::string bytes = fst_build(c.keys);
    EXPECT_EQ(platform::sha256_hex(bytes), c.digest) << c.keys.size();
    auto back = fst_read(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.keys);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A term of 32 MiB (a pasted document of one repeated character) compiles
// within 512 MiB above what the process holds: the builder keeps no state
// per byte of a key past what the next key shares with it.
TEST(FstMap, OneLongKeyCompilesInBoundedMemory) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::map<TreeKey, uint64_t> m{{std::string(32u << 20, 'a'), 7}, {"b", 1}};
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    BKeys k(KeysKind::Fst);
    for (const auto& [key, v] : m) k.insert(key, v);
    k.to_map();
    std::vector<uint8_t> out;
    ::_exit(k.write_to(out) && out.size() > (32u << 20) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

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

// CRC-32C in rounds of three chains gives the bit-by-bit checksum: lengths around the round of 768 bytes and its multiples, every
// start alignment, zeros, all ones and random bytes, and a checksum carried
// on from an earlier part (split anywhere) equals the whole input's.
TEST(Crc32c, ThreeChainsGiveTheBitwiseChecksum) {
  auto bitwise = [](const uint8_t* d, size_t n, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
      crc ^= d[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
  };
  std::mt19937_64 rng(3);
  std::vector<uint8_t> bytes(70016);
  const size_t lengths[] = {0, 1, 7, 8, 9, 255, 767, 768, 769, 1535, 1536, 1537, 2304, 2311, 5000, 65536, 70001};
  for (int fill = 0; fill < 3; ++fill) {
    for (uint8_t& b : bytes) b = fill == 0 ? 0 : fill == 1 ? 0xFF : static_cast<uint8_t>(rng());
    for (size_t n : lengths) {
      for (size_t at = 0; at < 8; ++at) {
        const uint8_t* d = bytes.data() + at;
        const uint32_t want = bitwise(d, n, 0);
        const uint32_t seeded = bitwise(d, n, 0x9E3779B9u);
        SCOPED_TRACE("fill " + std::to_string(fill) + " length " + std::to_string(n) + " at " +
                     std::to_string(at));
        EXPECT_EQ(crc32c(d, n), want);
        EXPECT_EQ(crc32c(d, n, 0x9E3779B9u), seeded);
        const size_t cut = n == 0 ? 0 : rng() % n;
        EXPECT_EQ(crc32c(d + cut, n - cut, crc32c(d, cut)), want);
      }
    }
  }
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

// Frames built by hand: the stream identifier, a chunk of a type and body,
// a block's masked checksum as a chunk starts with it.
std::string frame_id() { return std::string("\xff\x06\x00\x00sNaPpY", 10); }
std::string chunk(uint8_t type, std::string_view body) {
  std::string c(1, static_cast<char>(type));
  for (int i = 0; i < 3; ++i) c.push_back(static_cast<char>(body.size() >> (8 * i)));
  return c + std::string(body);
}
std::string crc_of(std::string_view raw) {
  const uint32_t c = crc32c_masked(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(c >> (8 * i)));
  return out;
}

// A compressed chunk of a few bytes that states a length past the block
// limit is refused with the fault decompressing it would give, but without
// allocating the stated length (here 4 GiB less 16 bytes), in both walks.
TEST(SnappyFrame, StatedLengthPastTheLimitIsNotAllocated) {
  std::string squeezed;
  const std::string big(70000, 'b');
  snappy::Compress(big.data(), big.size(), &squeezed);
  const struct {
    std::string framed;
    std::string fault;
  } cases[] = {
      {frame_id() + chunk(0x00, crc_of("x") + "\xf0\xff\xff\xff\x0f" + "garbage"), "snappy: corrupt input"},
      {frame_id() + chunk(0x00, crc_of(big) + squeezed), "block too large"},
  };
  auto faults = [&] {
    std::string buffer;
    for (const auto& c : cases) {
      auto copied = snappy_frame_decompress(c.framed);
      auto placed = snappy_frame_decompress_into(c.framed, buffer);
      if (copied || placed || copied.error() != c.fault || placed.error() != c.fault) return false;
    }
    return true;
  };
  EXPECT_TRUE(faults());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Again with the address space capped at 1 GiB above what it is now: an
  // allocation of the stated length would end the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const rlimit limit{cap, cap};
    ::_exit(::setrlimit(RLIMIT_AS, &limit) == 0 && faults() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

// The framing written into a node's buffer is the framing of the string
// form, byte for byte: kept and compressed blocks, one block and several.
TEST(SnappyFrame, AppendedFormEqualsTheStringForm) {
  std::mt19937_64 rng(11);
  for (size_t n : {0u, 1u, 9u, 100u, 65535u, 65536u, 65537u, 70000u, 200000u}) {
    // Random, repetitive, and a repeated run before random bytes, the run
    // taking from 4 to 30 percent: blocks shrinking by a little less and a
    // little more than the eighth that decides whether one is kept as it is.
    for (int shape = 0; shape < 16; ++shape) {
      const size_t run = shape >= 2 ? n * (4 + 2 * static_cast<size_t>(shape - 2)) / 100 : 0;
      std::string raw(n, '\0');
      for (size_t i = 0; i < n; ++i) {
        raw[i] = shape == 1 ? static_cast<char>(i % 7 == 0 ? i : 'q')  // compressed
                            : static_cast<char>(i < run ? 'z' : rng());
      }
      std::string framed = snappy_frame_compress(raw);
      std::vector<uint8_t> out{0xAA, 0xBB};  // appended after what is there
      snappy_frame_compress_into(raw, out);
      ASSERT_EQ(out.size(), framed.size() + 2) << "n=" << n << " shape=" << shape;
      EXPECT_EQ(out[0], 0xAA);
      EXPECT_TRUE(std::equal(framed.begin(), framed.end(), out.begin() + 2, [](char a, uint8_t b) {
        return static_cast<uint8_t>(a) == b;
      })) << "n=" << n << " shape=" << shape;
    }
  }
}

// Frames decompressed in place give the copying walk's bytes and error
// texts: frames of every size and kind of block, hand-made chunks (kept,
// padding, skippable, unskippable, oversized, bad checksums), every cut and
// many one-byte changes; one buffer serves every case, as on a thread.
TEST(SnappyFrame, DecompressedInPlaceEqualsTheCopyingWalk) {
  std::mt19937_64 rng(5);
  std::vector<std::string> frames;
  for (size_t n : {0u, 1u, 9u, 100u, 4000u, 65536u, 65537u, 70000u, 200000u}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::string raw(n, '\0');
      for (size_t i = 0; i < n; ++i)
        raw[i] = shape == 0 ? static_cast<char>(i % 7 == 0 ? i : 'q') : shape == 1 ? static_cast<char>(rng()) : 'z';
      frames.push_back(snappy_frame_compress(raw));
    }
  }
  const std::string id = frame_id();
  const std::string big(70000, 'b');
  std::string squeezed;
  snappy::Compress(big.data(), big.size(), &squeezed);
  frames.push_back(id + chunk(0x01, crc_of("kept") + "kept") + chunk(0xFE, "pad") + chunk(0x80, "skip"));
  frames.push_back(id + chunk(0x01, "bad!" + std::string("kept")));
  frames.push_back(id + chunk(0x02, "unskippable"));
  frames.push_back(chunk(0x01, crc_of("kept") + "kept"));
  frames.push_back(id + chunk(0x01, "abc"));
  frames.push_back(id + chunk(0x01, crc_of(big) + big));
  frames.push_back(id + chunk(0x00, crc_of(big) + squeezed));
  frames.push_back(id + chunk(0x00, crc_of("x") + "\x05garbage"));
  frames.push_back(id.substr(0, 8));
  std::string buffer = "left over from before";
  auto same = [&](std::string_view framed, const std::string& what) {
    auto copied = snappy_frame_decompress(framed);
    auto placed = snappy_frame_decompress_into(framed, buffer);
    ASSERT_EQ(placed.has_value(), copied.has_value()) << what;
    if (copied) EXPECT_EQ(buffer, *copied) << what;
    else EXPECT_EQ(placed.error(), copied.error()) << what;
  };
  for (size_t f = 0; f < frames.size(); ++f) {
    const std::string& framed = frames[f];
    same(framed, "frame " + std::to_string(f));
    const size_t step = std::max<size_t>(1, framed.size() / 200);
    for (size_t cut = 0; cut < framed.size(); cut += step)
      same(std::string_view(framed).substr(0, cut), "frame " + std::to_string(f) + " cut to " + std::to_string(cut));
    for (size_t at = 0; at < framed.size(); at += step) {
      std::string bad = framed;
      bad[at] = static_cast<char>(bad[at] ^ (1 + rng() % 255));
      same(bad, "frame " + std::to_string(f) + " byte " + std::to_string(at) + " changed");
    }
  }
}

// A Trie set's stored form against the entry list laid out key by key and
// framed by the string form: after inserts, removals and a read back.
TEST(BKeys, TrieStoredFormEqualsTheEntryListFramed) {
  auto oracle = [](const KeyEntries& entries) {
    auto put = [](std::string& o, uint64_t v) {
      for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
    };
    std::string raw;
    put(raw, entries.size());
    for (const auto& [k, v] : entries) {
      put(raw, k.size());
      raw += k;
      put(raw, v);
    }
    std::string framed = snappy_frame_compress(raw);
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(framed.size() >> (8 * i)));
    out.insert(out.end(), framed.begin(), framed.end());
    return out;
  };
  std::mt19937_64 rng(5);
  struct Case {
    size_t n, max_len;
    int alphabet;
  } cases[] = {{0, 0, 26}, {1, 0, 26}, {1, 30, 256}, {199, 40, 26}, {3000, 60, 256}, {400, 12, 2}};
  for (const auto& c : cases) {
    auto m = random_entries(rng, c.n, c.max_len, c.alphabet);
    BKeys k(KeysKind::Trie);
    for (const auto& [key, v] : m) k.insert(key, v);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(k.write_to(stored).has_value());
    EXPECT_EQ(stored, oracle(k.entries())) << "n=" << c.n;
    size_t pos = 0;
    auto back = BKeys::read_from(KeysKind::Trie, stored.data(), stored.size(), pos);
    ASSERT_TRUE(back.has_value());
    size_t i = 0;
    for (const auto& [key, v] : m)
      if (i++ % 3 == 0) back->remove(key);
    back->insert("inserted after reading", 42);
    std::vector<uint8_t> again{7};
    ASSERT_TRUE(back->write_to(again).has_value());
    std::vector<uint8_t> want{7};
    auto tail = oracle(back->entries());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(again, want) << "n=" << c.n;
  }
}

// Packing a set after edits keeps its entries and stored bytes and gives
// back the memory the edits left behind.
TEST(BKeys, PackingKeepsEntriesAndStoredBytes) {
  std::mt19937_64 rng(9);
  for (KeysKind kind : {KeysKind::Trie, KeysKind::Fst}) {
    auto m = random_entries(rng, 300, 50, 26);
    BKeys k(kind);
    for (const auto& [key, v] : m) k.insert(key, v);
    k.to_map();
    std::vector<uint8_t> stored;
    ASSERT_TRUE(k.write_to(stored).has_value());
    size_t pos = 0;
    auto read = BKeys::read_from(kind, stored.data(), stored.size(), pos);
    ASSERT_TRUE(read.has_value());
    size_t i = 0;
    for (const auto& [key, v] : m) {
      if (i++ % 4 == 0) read->remove(key);
      else read->insert(key + "+", v);
    }
    read->to_map();
    std::vector<uint8_t> before;
    ASSERT_TRUE(read->write_to(before).has_value());
    const KeyEntries entries = read->entries();
    const size_t memory = read->memory();
    read->pack();
    EXPECT_LT(read->memory(), memory);
    EXPECT_EQ(read->entries(), entries);
    EXPECT_TRUE(read->in_map_form() == (kind == KeysKind::Fst));
    std::vector<uint8_t> after;
    ASSERT_TRUE(read->write_to(after).has_value());
    EXPECT_EQ(after, before);
    // Still a working set: edits after packing land where they belong.
    read->insert("", 1);
    read->insert("zzzz", 2);
    EXPECT_EQ(read->first_key(), std::make_optional(std::make_pair(TreeKey(), uint64_t{1})));
    EXPECT_EQ(read->get("zzzz"), std::optional<uint64_t>(2));
  }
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


// The key set against a std::map oracle: random inserts, removes, merges and
// splits give the same order, positions, payloads and stored bytes (the Trie
// blob framed from the map's order, the FST map built from the map).
template <class It>
bool same_entries(const KeyEntries& got, It first, It last) {
  return std::equal(got.begin(), got.end(), first, last,
                    [](const KeyEntry& a, const auto& b) { return a.first == b.first && a.second == b.second; });
}

std::vector<uint8_t> oracle_bytes(KeysKind kind, const std::map<TreeKey, uint64_t>& m) {
  auto put = [](std::string& o, uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string blob;
  if (kind == KeysKind::Fst) {
    blob = fst_build(m);
  } else {
    std::string raw;
    put(raw, m.size());
    for (const auto& [k, v] : m) {
      put(raw, k.size());
      raw += k;
      put(raw, v);
    }
    blob = snappy_frame_compress(raw);
  }
  std::string out;
  put(out, blob.size());
  out += blob;
  return {out.begin(), out.end()};
}

void expect_same(BKeys& k, const std::map<TreeKey, uint64_t>& m, std::mt19937_64& rng) {
  ASSERT_EQ(k.len(), m.size());
  EXPECT_TRUE(same_entries(k.entries(), m.begin(), m.end()));
  for (int probe = 0; probe < 8; ++probe) {
    TreeKey q(rng() % 4, static_cast<char>('a' + rng() % 4));
    auto it = m.lower_bound(q);
    EXPECT_EQ(k.child_position(q), static_cast<uint64_t>(std::distance(m.begin(), it)));
    EXPECT_EQ(k.get(q), m.contains(q) ? std::optional<uint64_t>(m.at(q)) : std::nullopt);
    auto at = k.locate(q);
    EXPECT_EQ(at.pos, k.child_position(q));
    EXPECT_EQ(at.payload, k.get(q));
  }
  if (!m.empty()) {
    EXPECT_EQ(k.first_key()->first, m.begin()->first);
    EXPECT_EQ(k.last_key()->first, m.rbegin()->first);
    size_t at = rng() % m.size();
    EXPECT_EQ(k.key_at(at), std::next(m.begin(), static_cast<long>(at))->first);
  }
  k.to_map();
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(k.write_to(bytes).has_value());
  ASSERT_EQ(bytes, oracle_bytes(k.kind(), m));
  size_t pos = 0;
  auto back = BKeys::read_from(k.kind(), bytes.data(), bytes.size(), pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(same_entries(back->entries(), m.begin(), m.end()));
}

TEST(BKeys, MatchesAnOrderedMapOracle) {
  for (KeysKind kind : {KeysKind::Trie, KeysKind::Fst}) {
    std::mt19937_64 rng(kind == KeysKind::Trie ? 11 : 12);
    BKeys k(kind);
    std::map<TreeKey, uint64_t> m;
    auto random_key = [&] { return TreeKey(rng() % 5, static_cast<char>('a' + rng() % 4)) + std::to_string(rng() % 40); };
    for (int step = 0; step < 3000; ++step) {
      TreeKey key = random_key();
      switch (rng() % 6) {
        case 0: case 1: case 2: {
          uint64_t v = rng() % 1000;
          auto it = m.find(key);
          EXPECT_EQ(k.insert(key, v), it == m.end() ? std::nullopt : std::optional<uint64_t>(it->second));
          m[key] = v;
          break;
        }
        case 3: {
          auto it = m.find(key);
          EXPECT_EQ(k.remove(key), it == m.end() ? std::nullopt : std::optional<uint64_t>(it->second));
          m.erase(key);
          break;
        }
        case 4: {  // merge another set: above ours, or overlapping (its payloads win)
          BKeys other(kind);
          bool above = rng() % 2 == 0;
          for (int i = 0; i < 4; ++i) {
            TreeKey o = above ? "z" + random_key() : random_key();
            uint64_t v = rng() % 1000;
            other.insert(o, v);
            m[o] = v;
          }
          k.append(std::move(other));
          break;
        }
        default: {  // split and put the halves back together
          if (m.empty()) break;
          auto s = std::move(k).split_keys();
          ASSERT_TRUE(s.has_value());
          auto med = std::next(m.begin(), static_cast<long>(m.size() / 2));
          EXPECT_EQ(s->median_key, med->first);
          EXPECT_EQ(s->median_payload, med->second);
          EXPECT_TRUE(same_entries(s->left.entries(), m.begin(), med));
          EXPECT_TRUE(same_entries(s->right.entries(), std::next(med), m.end()));
          k = std::move(s->left);
          k.insert(s->median_key, s->median_payload);
          k.append(std::move(s->right));
          break;
        }
      }
      if (step % 50 == 0) expect_same(k, m, rng);
    }
    expect_same(k, m, rng);
  }
}

// Keys of one node share long prefixes (an index's key prefix, a term id):
// positions are found past the shared part, so probes that leave the
// prefix early, stop inside it, or differ in high bytes must land where an
// ordered map puts them.
TEST(BKeys, PositionsWithinLongSharedPrefixesMatchAnOrderedMap) {
  const char alphabet[] = {'\x00', '\x01', '\x7f', '\x80', '\xff', 'a'};
  std::mt19937_64 rng(7);
  auto bytes = [&](size_t n) {
    TreeKey t;
    for (size_t i = 0; i < n; ++i) t.push_back(alphabet[rng() % sizeof(alphabet)]);
    return t;
  };
  for (size_t plen : {0u, 3u, 8u, 13u, 16u, 45u}) {
    for (int round = 0; round < 20; ++round) {
      const TreeKey prefix = bytes(plen);
      BKeys k(KeysKind::Trie);
      std::map<TreeKey, uint64_t> m;
      const size_t count = 1 + rng() % 40;
      for (size_t i = 0; i < count; ++i) {
        TreeKey key = prefix + bytes(rng() % 18);
        k.insert(key, i);
        m[key] = i;
      }
      for (int probe = 0; probe < 60; ++probe) {
        TreeKey q;
        switch (rng() % 4) {
          case 0: q = prefix + bytes(rng() % 18); break;
          case 1: q = prefix.substr(0, plen ? rng() % plen : 0); break;
          case 2: q = std::next(m.begin(), static_cast<long>(rng() % m.size()))->first; break;
          default: {
            q = prefix + bytes(rng() % 4);
            if (!q.empty()) q[rng() % q.size()] ^= static_cast<char>(1 + rng() % 255);
          }
        }
        const auto it = m.lower_bound(q);
        const auto want = static_cast<uint64_t>(std::distance(m.begin(), it));
        EXPECT_EQ(k.child_position(q), want) << plen;
        const auto at = k.locate(q);
        EXPECT_EQ(at.pos, want);
        EXPECT_EQ(at.payload, m.contains(q) ? std::optional<uint64_t>(m.at(q)) : std::nullopt);
      }
    }
  }
}

// The part every key of a set shares moves with its edits: it grows when the
// first or the last key goes, shrinks when a key lands beyond either end,
// and must hold after reading, copying for an edit, packing, merging and
// splitting. Probes on both sides of it land where an ordered map puts them.
TEST(BKeys, PositionsFollowTheSharedPrefixThroughEdits) {
  std::mt19937_64 rng(23);
  const TreeKey stem = std::string("\x00/*n\x00*d\x00!bf", 12) + std::string(7, '\x00');
  auto key = [&](uint64_t term, uint64_t doc) {
    TreeKey k = stem;
    for (int i = 7; i >= 0; --i) k.push_back(static_cast<char>(term >> (8 * i)));
    for (int i = 7; i >= 0; --i) k.push_back(static_cast<char>(doc >> (8 * i)));
    return k;
  };
  enum class Op { RemoveFirst, RemoveLast, InsertBelow, InsertAbove, InsertInside, Read, EditCopy, Pack, Merge, Split };
  const std::vector<std::vector<Op>> cases = {
      {Op::RemoveFirst, Op::RemoveFirst, Op::RemoveLast, Op::RemoveLast},
      {Op::InsertBelow, Op::InsertAbove, Op::RemoveFirst, Op::RemoveLast},
      {Op::Read, Op::RemoveFirst, Op::InsertInside, Op::Pack, Op::RemoveLast},
      {Op::EditCopy, Op::InsertAbove, Op::EditCopy, Op::RemoveFirst, Op::Read},
      {Op::Merge, Op::RemoveFirst, Op::Split, Op::InsertBelow},
      {Op::Split, Op::Split, Op::RemoveLast, Op::InsertAbove, Op::Read},
      {Op::InsertInside, Op::Pack, Op::Merge, Op::RemoveLast, Op::RemoveFirst},
  };
  for (KeysKind kind : {KeysKind::Trie, KeysKind::Fst}) {
    for (size_t c = 0; c < cases.size(); ++c) {
      BKeys k(kind);
      std::map<TreeKey, uint64_t> m;
      // One term's documents: the keys share everything but the last bytes.
      const uint64_t term = 0x0102030405060700 + c;
      for (uint64_t d = 0; d < 40; ++d) {
        const TreeKey kk = key(term, 0x1000 + d * 3);
        k.insert(kk, d);
        m[kk] = d;
      }
      auto check = [&](const char* what) {
        ASSERT_EQ(k.entries().size(), m.size()) << what;
        std::vector<TreeKey> probes = {"", stem, stem.substr(0, 5), key(term, 0), key(term, ~uint64_t{0}),
                                       key(term - 1, 5), key(term + 1, 0), key(term, 0x1000) + '\x00',
                                       key(term, 0x1000).substr(0, stem.size() + 12)};
        for (const auto& [mk, mv] : m) {
          probes.push_back(mk);
          probes.push_back(mk.substr(0, mk.size() - 1));
        }
        for (int i = 0; i < 20; ++i) probes.push_back(key(term + rng() % 3 - 1, rng() % 0x1100));
        for (const TreeKey& q : probes) {
          const auto want = static_cast<uint64_t>(std::distance(m.begin(), m.lower_bound(q)));
          EXPECT_EQ(k.child_position(q), want) << what << " case " << c;
          const auto at = k.locate(q);
          EXPECT_EQ(at.pos, want) << what << " case " << c;
          EXPECT_EQ(at.payload, m.contains(q) ? std::optional<uint64_t>(m.at(q)) : std::nullopt) << what;
        }
      };
      check("built");
      for (Op op : cases[c]) {
        switch (op) {
          case Op::RemoveFirst:
            k.remove(m.begin()->first);
            m.erase(m.begin());
            check("first removed");
            break;
          case Op::RemoveLast:
            k.remove(std::prev(m.end())->first);
            m.erase(std::prev(m.end()));
            check("last removed");
            break;
          case Op::InsertBelow:
          case Op::InsertAbove:
          case Op::InsertInside: {
            const TreeKey kk = op == Op::InsertBelow   ? key(term >> 8, rng())
                               : op == Op::InsertAbove ? key(term + 0x100, rng())
                                                       : key(term, 0x1001 + 3 * (rng() % 30));
            k.insert(kk, 7);
            m[kk] = 7;
            check("inserted");
            break;
          }
          case Op::Read: {
            auto back = stored_and_read_back(k);
            ASSERT_TRUE(back.has_value());
            k = std::move(*back);
            check("read");
            break;
          }
          case Op::EditCopy:
            k = k.edit_copy();
            check("copied");
            break;
          case Op::Pack:
            k.pack();
            check("packed");
            break;
          case Op::Merge: {
            BKeys other(kind);
            for (uint64_t d = 0; d < 5; ++d) {
              const TreeKey kk = key(term + 1, d);
              other.insert(kk, 100 + d);
              m[kk] = 100 + d;
            }
            k.append(std::move(other));
            check("merged");
            break;
          }
          case Op::Split: {
            auto s = std::move(k).split_keys();
            ASSERT_TRUE(s.has_value());
            k = std::move(s->right);
            m.erase(m.begin(), std::next(m.find(s->median_key)));
            check("right half");
            break;
          }
        }
      }
    }
  }
}

// Removals leave dead key bytes behind until the set packs itself again;
// neither the entries nor the stored bytes may tell.
TEST(BKeys, RemovalsAfterReadingKeepEntriesAndStoredBytes) {
  for (KeysKind kind : {KeysKind::Trie, KeysKind::Fst}) {
    BKeys k(kind);
    std::map<TreeKey, uint64_t> m;
    for (int i = 0; i < 400; ++i) {
      TreeKey key = std::string(120, static_cast<char>('a' + i % 26)) + std::to_string(i);
      k.insert(key, i);
      m[key] = i;
    }
    k.to_map();
    std::vector<uint8_t> stored;
    ASSERT_TRUE(k.write_to(stored).has_value());
    size_t pos = 0;
    auto read = BKeys::read_from(kind, stored.data(), stored.size(), pos);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    for (int i = 0; i < 400; ++i) {
      if (i % 10 == 3) continue;
      TreeKey key = std::string(120, static_cast<char>('a' + i % 26)) + std::to_string(i);
      EXPECT_EQ(read->remove(key), std::optional<uint64_t>(i));
      m.erase(key);
      if (i % 50 == 0) read->insert(key + "!", i);  // growth between removals
      if (i % 50 == 0) m[key + "!"] = i;
    }
    EXPECT_TRUE(same_entries(read->entries(), m.begin(), m.end()));
    BKeys fresh(kind);
    for (const auto& [key, v] : m) fresh.insert(key, v);
    read->to_map();
    fresh.to_map();
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(read->write_to(a).has_value());
    ASSERT_TRUE(fresh.write_to(b).has_value());
    EXPECT_EQ(a, b);
  }
}

// A search orders keys by eight bytes past their shared part before it
// reads them: keys that end inside those eight bytes, hold zero bytes there
// or agree on all eight must still land where an ordered map puts them,
// through every edit that moves the shared part (inserts at either end,
// removals, reading back, copies, packing, merges and splits).
TEST(BKeys, KeysEndingOrZeroWithinTheirFirstEightDistinctBytesKeepTheirOrder) {
  const char alphabet[] = {'\x00', '\x01', '\x80', '\xff'};
  struct Shape {
    size_t stem;     // bytes every key shares
    size_t longest;  // most bytes after the stem
  };
  const Shape shapes[] = {{0, 3}, {0, 11}, {5, 7}, {5, 9}, {12, 16}, {20, 24}};
  std::mt19937_64 rng(31);
  for (KeysKind kind : {KeysKind::Trie, KeysKind::Fst}) {
    for (const Shape& shape : shapes) {
      const TreeKey stem(shape.stem, 'q');
      auto tail = [&] {
        TreeKey t;
        const size_t n = rng() % (shape.longest + 1);
        for (size_t i = 0; i < n; ++i) t.push_back(alphabet[rng() % std::size(alphabet)]);
        return t;
      };
      BKeys k(kind);
      std::map<TreeKey, uint64_t> m;
      auto check = [&](int step) {
        ASSERT_EQ(k.len(), m.size()) << step;
        for (int probe = 0; probe < 24; ++probe) {
          TreeKey q = rng() % 3 == 0 && !m.empty() ? std::next(m.begin(), static_cast<long>(rng() % m.size()))->first
                                                    : stem + tail();
          if (rng() % 4 == 0 && !q.empty()) q.pop_back();
          const auto it = m.lower_bound(q);
          const auto want = static_cast<uint64_t>(std::distance(m.begin(), it));
          const auto at = k.locate(q);
          EXPECT_EQ(at.pos, want) << "step " << step << " stem " << shape.stem;
          EXPECT_EQ(at.payload, it != m.end() && it->first == q ? std::optional<uint64_t>(it->second) : std::nullopt);
        }
      };
      for (int step = 0; step < 600; ++step) {
        switch (rng() % 10) {
          case 0: case 1: case 2: case 3: {
            const TreeKey key = stem + tail();
            k.insert(key, step);
            m[key] = step;
            break;
          }
          case 4: {  // a key outside the stem shortens the shared part
            const TreeKey key = stem.substr(0, stem.empty() ? 0 : rng() % stem.size()) + tail();
            k.insert(key, step);
            m[key] = step;
            break;
          }
          case 5: case 6: {
            if (m.empty()) break;
            auto it = rng() % 2 ? m.begin() : std::next(m.begin(), static_cast<long>(rng() % m.size()));
            EXPECT_EQ(k.remove(it->first), std::optional<uint64_t>(it->second));
            m.erase(it);
            break;
          }
          case 7: {
            auto back = stored_and_read_back(k);
            ASSERT_TRUE(back.has_value());
            k = rng() % 2 ? back->edit_copy() : std::move(*back);
            break;
          }
          case 8:
            k.pack();
            break;
          default: {
            if (m.size() < 3) break;
            auto s = std::move(k).split_keys();
            ASSERT_TRUE(s.has_value());
            k = std::move(s->left);
            k.insert(s->median_key, s->median_payload);
            k.append(std::move(s->right));
            break;
          }
        }
        check(step);
      }
      expect_same(k, m, rng);
    }
  }
}

// Sets whose 16-byte heads settle order and equality answer as an ordered
// map: positions, payloads, equality, splits, merges and stored bytes. Keys
// differ before, inside and past either head word, end inside a head, hold
// zero bytes, or have a posting's shape (term and document ids after a long
// stem, the document's high bytes zero).
TEST(BKeys, HeadsAnswerAsAnOrderedMap) {
  const char alphabet[] = {'\x00', '\x01', '\x80', '\xff'};
  struct Shape {
    size_t stem;     // bytes every key starts with
    size_t longest;  // most tail bytes; 0: posting keys
  };
  const Shape shapes[] = {{0, 5}, {0, 20}, {7, 9}, {13, 17}, {20, 26}, {20, 0}, {3, 0}};
  std::mt19937_64 rng(41);
  const auto held = [](const std::map<TreeKey, uint64_t>& m, const TreeKey& k) {
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  };
  for (KeysKind kind : {KeysKind::Trie, KeysKind::Fst}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE("stem " + std::to_string(shape.stem) + " longest " + std::to_string(shape.longest));
      const TreeKey stem(shape.stem, 'p');
      auto be64 = [](TreeKey& k, uint64_t v) {
        for (int i = 7; i >= 0; --i) k.push_back(static_cast<char>(v >> (8 * i)));
      };
      auto key = [&] {
        TreeKey k = stem;
        if (shape.longest == 0) {
          be64(k, rng() % 300);
          be64(k, rng() % 70000);
          return k;
        }
        const size_t n = rng() % (shape.longest + 1);
        for (size_t i = 0; i < n; ++i) k.push_back(alphabet[rng() % std::size(alphabet)]);
        return k;
      };
      BKeys keys(kind);
      std::map<TreeKey, uint64_t> m;
      std::vector<TreeKey> seen;
      auto probe = [&]() -> TreeKey {
        switch (rng() % 4) {
          case 0: return seen.empty() ? key() : seen[rng() % seen.size()];
          case 1: {
            TreeKey q = seen.empty() ? key() : seen[rng() % seen.size()];
            if (!q.empty()) q.resize(rng() % q.size());
            return q;
          }
          case 2: {
            TreeKey q = seen.empty() ? key() : seen[rng() % seen.size()];
            if (!q.empty()) q[rng() % q.size()] ^= static_cast<char>(1u << (rng() % 8));
            return q;
          }
          default: return key();
        }
      };
      auto stored = [&](BKeys& k) {
        k.to_map();
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(k.write_to(bytes).has_value());
        return bytes;
      };
      for (int step = 0; step < 700; ++step) {
        const int op = static_cast<int>(rng() % 10);
        switch (op) {
          case 0: case 1: case 2: {
            const TreeKey k = rng() % 4 == 0 ? probe() : key();
            const uint64_t v = rng();
            seen.push_back(k);
            ASSERT_EQ(keys.insert(k, v), held(m, k)) << step;
            m[k] = v;
            break;
          }
          case 3: {
            const TreeKey k = probe();
            ASSERT_EQ(keys.remove(k), held(m, k)) << step;
            m.erase(k);
            break;
          }
          case 4: {  // read back
            auto bytes = stored(keys);
            ASSERT_EQ(bytes, oracle_bytes(kind, m)) << step;
            size_t pos = 0;
            auto read = BKeys::read_from(kind, bytes.data(), bytes.size(), pos);
            ASSERT_TRUE(read.has_value());
            keys = rng() % 2 ? read->edit_copy() : std::move(*read);
            break;
          }
          case 5:
            keys.pack();
            break;
          case 6: {  // merge another set, above ours or overlapping (its payloads win)
            const bool above = rng() % 2 == 0;
            BKeys other(kind);
            for (int i = 0; i < 3; ++i) {
              const TreeKey k = (above ? TreeKey("\xff\xff") : TreeKey()) + key();
              const uint64_t v = rng();
              other.insert(k, v);
              m[k] = v;
              seen.push_back(k);
            }
            keys.append(std::move(other));
            break;
          }
          case 7: {
            if (m.size() < 3) break;
            auto s = std::move(keys).split_keys();
            ASSERT_TRUE(s.has_value());
            auto med = std::next(m.begin(), static_cast<long>(m.size() / 2));
            ASSERT_EQ(s->median_key, med->first);
            ASSERT_EQ(s->median_payload, med->second);
            ASSERT_TRUE(same_entries(s->left.entries(), m.begin(), med));
            ASSERT_TRUE(same_entries(s->right.entries(), std::next(med), m.end()));
            keys = std::move(s->left);
            keys.insert(s->median_key, s->median_payload);
            keys.append(std::move(s->right));
            break;
          }
          default:
            break;
        }
        ASSERT_EQ(keys.len(), m.size()) << step;
        for (int i = 0; i < 6; ++i) {
          const TreeKey q = probe();
          const auto want_pos = static_cast<uint64_t>(std::distance(m.begin(), m.lower_bound(q)));
          const auto a = keys.locate(q);
          ASSERT_EQ(a.pos, want_pos) << "step " << step << " op " << op;
          ASSERT_EQ(a.payload, held(m, q)) << "step " << step << " op " << op;
          ASSERT_EQ(keys.get(q), held(m, q)) << step;
          ASSERT_EQ(keys.child_position(q), want_pos) << step;
        }
      }
      EXPECT_TRUE(same_entries(keys.entries(), m.begin(), m.end()));
      EXPECT_EQ(stored(keys), oracle_bytes(kind, m));
    }
  }
}

TEST(BKeys, TrieBlobOutOfOrderOrRepeatedReadsAsAnOrderedSet) {
  // A blob written elsewhere may repeat a key or list keys out of order: the
  // set comes back ordered, the last payload of a repeated key kept.
  auto put = [](std::string& o, uint64_t v) {
    for (int i = 0; i < 8; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string raw;
  const std::pair<std::string, uint64_t> listed[] = {{"m", 1}, {"c", 2}, {"x", 3}, {"c", 4}, {"a", 5}};
  put(raw, std::size(listed));
  for (const auto& [k, v] : listed) {
    put(raw, k.size());
    raw += k;
    put(raw, v);
  }
  std::string framed = snappy_frame_compress(raw);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(framed.size() >> (8 * i)));
  bytes.insert(bytes.end(), framed.begin(), framed.end());
  size_t pos = 0;
  auto k = BKeys::read_from(KeysKind::Trie, bytes.data(), bytes.size(), pos);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->entries(), (KeyEntries{{"a", 5}, {"c", 4}, {"m", 1}, {"x", 3}}));
}

}  // namespace
}  // namespace qlr::engine::idx::tree
