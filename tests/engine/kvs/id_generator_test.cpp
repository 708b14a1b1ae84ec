// Id sequences: reuse of released ids, the stored state's layout, the free-id
// bitmap's portable form, and refusal of states that do not decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "engine/kvs/id_generator.h"
#include "engine/kvs/roaring32.h"

namespace qlr::engine::kvs {
namespace {

const Key kKey = {'/', '!', 'n', 'i'};

// The stored form of {free ids} and a counter.
Val state(const std::set<uint32_t>& free, uint32_t counter) {
  Val v;
  if (free.empty()) {
    v.push_back(0);
  } else {
    auto bitmap = roaring32_encode(free);
    v.push_back(1);
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(uint64_t{bitmap.size()} >> (8 * i)));
    v.insert(v.end(), bitmap.begin(), bitmap.end());
  }
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(counter >> (8 * i)));
  return v;
}

std::vector<uint32_t> take(U32IdGenerator& g, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(g.next_id().value());
  return out;
}

TEST(U32IdGenerator, FreshSequenceCountsFromZero) {
  auto g = U32IdGenerator::create(kKey, std::nullopt);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->finish()) << "never asked, nothing to store";
  EXPECT_EQ(take(*g, 3), (std::vector<uint32_t>{0, 1, 2}));
  auto stored = g->finish();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, kKey);
  EXPECT_EQ(stored->second, Val({0, 3, 0, 0, 0}));
}

TEST(U32IdGenerator, ReleasedIdsComeFirstSmallestFirst) {
  auto g = U32IdGenerator::create(kKey, state({7, 3}, 10));
  ASSERT_TRUE(g);
  EXPECT_EQ(take(*g, 1), (std::vector<uint32_t>{3}));
  EXPECT_EQ(g->finish()->second, state({7}, 10));
  EXPECT_EQ(take(*g, 1), (std::vector<uint32_t>{7}));
  EXPECT_EQ(g->finish()->second, Val({0, 10, 0, 0, 0})) << "an emptied set is stored as absent";
  EXPECT_EQ(take(*g, 2), (std::vector<uint32_t>{10, 11}));
}

TEST(U32IdGenerator, ReadsAStateWithoutFreeIds) {
  auto g = U32IdGenerator::create(kKey, Val({0, 5, 0, 0, 0}));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->available_ids().empty());
  EXPECT_EQ(g->next_id(), 5u);
}

TEST(U32IdGenerator, UndecodableStatesAreBinaryCodec) {
  const Val good = state({3, 7}, 10);
  const std::vector<Val> bad = {
      {},                                      // nothing at all
      {0, 5, 0, 0},                            // counter cut short
      {2, 5, 0, 0, 0},                         // presence byte neither 0 nor 1
      {1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5, 0},    // bitmap longer than the value
      {1, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0},  // no known cookie
      Val(good.begin(), good.end() - 1),       // counter of a full state cut short
  };
  for (const auto& v : bad) {
    auto g = U32IdGenerator::create(kKey, v);
    ASSERT_FALSE(g) << ::testing::PrintToString(v);
    EXPECT_TRUE(g.error().is(ErrorCode::BinaryCodec));
    EXPECT_EQ(g.error().message().rfind("Binary codec error: ", 0), 0u) << g.error().message();
  }
}

TEST(U32IdGenerator, ExhaustedSequenceNeverWraps) {
  auto g = U32IdGenerator::create(kKey, state({}, std::numeric_limits<uint32_t>::max() - 1));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->next_id(), std::numeric_limits<uint32_t>::max() - 1);
  EXPECT_EQ(g->next_id(), std::nullopt);
  EXPECT_EQ(g->counter(), std::numeric_limits<uint32_t>::max());
}

TEST(Roaring32, PortableBytesOfASmallSet) {
  // Cookie 12346, one container (key 0, cardinality 2), its offset 16,
  // then the two low halves.
  const std::vector<uint8_t> bytes = {0x3A, 0x30, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0, 0, 3, 0, 7, 0};
  EXPECT_EQ(roaring32_encode({3, 7}), bytes);
  size_t used = 0;
  auto ids = roaring32_decode(bytes.data(), bytes.size(), used);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::set<uint32_t>{3, 7}));
  EXPECT_EQ(used, bytes.size());
}

TEST(Roaring32, RoundTripsArrayAndBitmapContainers) {
  std::set<uint32_t> many;
  for (uint32_t i = 0; i < 5000; ++i) many.insert(i * 3);  // > 4096 in container 0
  many.insert(0x00050001);
  many.insert(std::numeric_limits<uint32_t>::max());
  for (const auto& ids : {std::set<uint32_t>{}, std::set<uint32_t>{0}, many}) {
    auto bytes = roaring32_encode(ids);
    size_t used = 0;
    auto back = roaring32_decode(bytes.data(), bytes.size(), used);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, ids);
    EXPECT_EQ(used, bytes.size());
  }
}

TEST(Roaring32, ReadsRunContainers) {
  // Run cookie with one container: run flag set, key 1, cardinality 4, no
  // offsets below four containers, one run 10..13.
  const std::vector<uint8_t> bytes = {0x3B, 0x30, 0, 0, 0x01, 1, 0, 3, 0, 1, 0, 10, 0, 3, 0};
  size_t used = 0;
  auto ids = roaring32_decode(bytes.data(), bytes.size(), used);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::set<uint32_t>{0x1000A, 0x1000B, 0x1000C, 0x1000D}));
  EXPECT_EQ(used, bytes.size());

  // Runs that claim more values than the container's cardinality are damage.
  std::vector<uint8_t> overlong = bytes;
  overlong[13] = 0xFF;  // one run of 256 values against a cardinality of 4
  EXPECT_FALSE(roaring32_decode(overlong.data(), overlong.size(), used));
}

}  // namespace
}  // namespace qlr::engine::kvs
