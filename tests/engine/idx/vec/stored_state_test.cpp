/*
 * Pins the stored form of the vector index records. Values are encoded and compared with literal
 * bytes, so a change of layout shows even when writer and reader still agree with each other.
 * State and appending records go through write_revisioned and are read back from a sql::Source,
 * while layer nodes and their keys are plain byte vectors. Damaged or cut-off input has to come
 * back as a failure, not as a partly filled value.
 */
#include "engine/idx/vec/stored_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/key/index_keys.h"

namespace qlr::engine::idx::vec {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes write(const T& v) {
  Bytes out;
  write_revisioned(out, v);
  return out;
}

TEST(StoredHnswState, BytesAndRoundTrip) {
  HnswState empty;
  empty.element_counter = 5;
  empty.layer_zero = {3, 0};
  // In order: revision 1, tag 0 for no entry point, counter 5, then the zero layer as its own
  // revision 1 with 3 and 0, and last a count of 0 upper layers.
  EXPECT_EQ(write(empty), (Bytes{1, 0, 5, 1, 3, 0, 0}));

  HnswState full;
  full.entry_point = 300;  // past one varint byte
  full.element_counter = 301;
  full.layer_zero = {9, 2};
  full.upper_layers = {{1, 0}, {2, 0}};
  Bytes b = write(full);
  // 300 is 0x012C. It doesn't fit the one-byte form, so a 0xFB marker comes first and the two
  // bytes follow with the low one ahead.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), (Bytes{1, 1, 0xFB, 0x2C, 0x01}));
  sql::Source in(b);
  auto back = read_hnsw_state(in);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, full);
  // The reader must stop exactly at the record's end, or a value stored behind it would be read
  // from the wrong place.
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(StoredHnswState, DamagedRecordsFail) {
  // Each entry breaks one thing in an otherwise well-formed record. The third announces 2 upper
  // layers but carries the bytes of one; the last holds 1 << 32, written low byte first after the
  // 0xFD marker.
  const std::pair<const char*, Bytes> bad[] = {
      {"revision 2", {2, 0, 0, 1, 0, 0, 0}},
      {"option tag 2", {1, 2, 0, 1, 0, 0, 0}},
      {"more upper layers than records", {1, 0, 0, 1, 0, 0, 2, 1, 0, 0}},
      {"layer chunks beyond 32 bits", {1, 0, 0, 1, 0, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : bad) {
    sql::Source in(bytes);
    EXPECT_FALSE(read_hnsw_state(in).has_value()) << name;
  }
}

TEST(StoredPrimaryAppending, RevisionOneReadsWithZero) {
  // Revision 1 carries one field. The missing one reads as 0, and writing the value again upgrades
  // it to revision 2.
  Bytes v1{1, 7};
  sql::Source in(v1);
  auto p = read_primary_appending(in);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (PrimaryAppending{7, 0}));
  EXPECT_EQ(write(*p), (Bytes{2, 7, 0}));
  Bytes big{2, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  sql::Source in2(big);
  EXPECT_FALSE(read_primary_appending(in2).has_value());
}

TEST(LayerNodeValue, EncodingAndDecoding) {
  const uint64_t ids[] = {7, 3};
  Bytes b = node_to_bytes(ids);
  ASSERT_EQ(b.size(), 18u);
  EXPECT_EQ(b, (Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 3}));
  b.push_back(0xAA);  // trailing bytes are ignored
  EXPECT_EQ(node_from_bytes(b), (std::vector<uint64_t>{7, 3}));
  // The count promises one id of 8 bytes but a single byte follows, so nothing is decoded.
  EXPECT_EQ(node_from_bytes(Bytes{0, 1, 0}), std::nullopt);
  EXPECT_EQ(node_to_bytes({}), (Bytes{0, 0}));
}

// Node values are the count and the ids big-endian, and node keys put
// together from the layer's first one are the key writer's bytes: ids with
// every byte place set, at every place of a set, on the lowest and highest
// layers.
TEST(LayerNodeValue, WordWritesGiveTheStoredBytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t ids[] = {0, 1, 255, 256, 0x0102030405060708, uint64_t(1) << 32, uint64_t(1) << 63, kMax};
  const std::vector<std::vector<uint64_t>> sets = {
      {}, {7}, {ids[4]}, {ids[4], 0, kMax}, std::vector<uint64_t>(std::begin(ids), std::end(ids))};
  for (const auto& set : sets) {
    Bytes want{uint8_t(set.size() >> 8), uint8_t(set.size())};
    for (uint64_t id : set)
      for (int i = 7; i >= 0; --i) want.push_back(uint8_t(id >> (8 * i)));
    EXPECT_EQ(node_to_bytes(set), want) << set.size() << " ids";
  }
  for (const std::string ix : {"ix", "a longer index name"}) {
    auto prefix = key::IndexKeyPrefix::make("n", "d", "t", ix);
    for (const uint16_t layer : {uint16_t(0), uint16_t(1), uint16_t(0xFFFF)}) {
      // The key for id 0 serves as the pattern: node_key_of needs only these bytes and the id,
      // whatever the length of the index name in front.
      const Bytes first = *prefix->new_hn_key(layer, 0);
      for (const uint64_t e : ids)
        EXPECT_EQ(node_key_of(first, e), *prefix->new_hn_key(layer, e)) << ix << ", layer " << layer << ", id " << e;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx::vec
