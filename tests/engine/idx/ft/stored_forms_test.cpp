// Stored forms of the full-text index: totals, id allocator states across
// layouts, id sets, term offsets; and the BM25 term formula.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/idx/ft/ft_index.h"
#include "engine/idx/ft/highlighter.h"
#include "engine/idx/ft/stores.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::ft {
namespace {

using B = std::vector<uint8_t>;

TEST(FtState, Bytes) {
  // Revision byte 1 comes first, then both numbers at variable width. A value below 251 takes one
  // byte, 251 announces a two-byte little-endian number and 254 a sixteen-byte one. So 300 is 251,
  // 0x2C, 0x01, and 251 itself no longer fits one byte and becomes 251, 251, 0.
  struct Case {
    unsigned __int128 total;
    uint64_t count;
    B bytes;
  } cases[] = {
      {0, 0, {1, 0, 0}},
      {250, 3, {1, 250, 3}},
      {300, 251, {1, 251, 0x2C, 0x01, 251, 251, 0}},
      {static_cast<unsigned __int128>(1) << 64, 1, {1, 254, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    FtTotals t{c.total, c.count};
    EXPECT_EQ(encode_ft_state(t), c.bytes);
    auto back = decode_ft_state(c.bytes);
    ASSERT_TRUE(back.has_value());
    // Comparing inside EXPECT_TRUE means the test library never has to print a 128-bit integer.
    EXPECT_TRUE(back->total_length == c.total && back->doc_count == c.count);
  }
  auto wrong = decode_ft_state({2, 0, 0});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), ErrorCode::Revision);
  // The input ends after the total, so the missing count must be an error and not read as zero.
  EXPECT_FALSE(decode_ft_state({1, 5}).has_value());
}

TEST(IdSet, PortableForm) {
  EXPECT_EQ(encode_id_set({}), B(8, 0));
  // One bucket (high 0), cookie 12346, one container of values {1, 2}.
  B one = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0x30, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0, 0, 1, 0, 2, 0};
  // After the 8-byte bucket count and the 4-byte high half, the bitmap begins at byte 12: cookie,
  // container count, then key 0 with its cardinality stored less one (1 for two values). The
  // container offset of 16 is counted from the cookie, not from the start of the blob.
  EXPECT_EQ(encode_id_set({1, 2}), one);
  IdSet wide = {0, 7, (uint64_t{1} << 32) + 5, UINT64_MAX};
  // The 5000 consecutive ids share one 16-bit container and exceed 4096 values, so this bucket
  // also covers the bitmap form.
  for (uint64_t i = 0; i < 5000; ++i) wide.insert(100000 + i);
  auto back = decode_id_set(encode_id_set(wide));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, wide);
  // The list reader gives the same ids ascending, for well-formed bytes and
  // for buckets stored out of order or reversed (which the set reader merges).
  B reversed = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  // Dropping 12 bytes removes the bucket count and the high half, which leaves a bare bitmap that
  // can be placed under any high half. Here it goes under 1 first and then under 0.
  B tail(one.begin() + 12, one.end());
  reversed.insert(reversed.end(), tail.begin(), tail.end());
  reversed.insert(reversed.end(), {0, 0, 0, 0});
  reversed.insert(reversed.end(), tail.begin(), tail.end());
  for (const B& bytes : {encode_id_set(wide), encode_id_set({}), one, reversed}) {
    auto set = decode_id_set(bytes);
    auto list = decode_id_list(bytes);
    ASSERT_TRUE(set.has_value() && list.has_value());
    EXPECT_EQ(*list, std::vector<uint64_t>(set->begin(), set->end()));
  }
  B bad = one;
  // Byte 12 is the low byte of the cookie, so the cookie reads 0x3000 instead of 0x303A and
  // neither reader may accept it.
  bad[12] = 0;
  auto err = decode_id_set(bad);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().code(), ErrorCode::Io);
  auto list_err = decode_id_list(bad);
  ASSERT_FALSE(list_err.has_value());
  EXPECT_EQ(list_err.error().message(), err.error().message());
}

// The encoder of ascending ids writes what the set encoder writes: empty,
// one id, several buckets, array and bitmap containers on both sides of
// 4096 values, a full container, and random sets of every density; values
// written direct or appended.
TEST(IdSet, RunEncoderWritesTheSetEncodersBytes) {
  auto range = [](uint64_t from, uint64_t n, uint64_t step = 1) {
    IdSet s;
    for (uint64_t i = 0; i < n; ++i) s.insert(from + i * step);
    return s;
  };
  std::vector<IdSet> cases = {{},
                              {0},
                              {UINT64_MAX},
                              {1, 2},
                              {0, 7, (uint64_t{1} << 32) + 5, (uint64_t{7} << 32), UINT64_MAX},
                              range(0, 4096),
                              range(0, 4097),
                              range(65536 - 10, 20),
                              range(3, 65536),
                              range(0, 9000, 3),
                              range((uint64_t{2} << 32) - 5000, 10000)};
  std::mt19937_64 rng(3);
  for (int r = 0; r < 40; ++r) {
    IdSet s;
    // The span runs from 1 to 2^39: a small one collapses thousands of draws into a few dense ids,
    // a large one scatters them over up to 128 buckets.
    const uint64_t span = uint64_t{1} << (rng() % 40);
    const size_t n = rng() % 9000;
    for (size_t i = 0; i < n; ++i) s.insert(rng() % span + (r % 4 == 0 ? (uint64_t{3} << 32) : 0));
    cases.push_back(std::move(s));
  }
  for (const IdSet& s : cases) {
    const std::vector<uint64_t> ids(s.begin(), s.end());
    EXPECT_EQ(encode_id_run(ids), encode_id_set(s)) << "ids: " << ids.size();
  }
}

TEST(IdsState, CurrentAndOlderLayouts) {
  IdsState s;
  s.tree_state = tree::BState{100, 0, 1, 4};
  s.free_ids = IdSet{3};
  s.next_id = 9;
  B bytes = encode_ids_state(s);
  auto back = decode_ids_state(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);

  // Despite its name this set holds one id, 2, which the older layouts below must give back.
  B empty_set = encode_id_set({2});
  // Completes an older head with the parts that follow the tree state: a presence byte, the free
  // id set and next_id 5.
  auto with = [&](B head) {
    head.push_back(1);
    head.insert(head.end(), empty_set.begin(), empty_set.end());
    head.push_back(5);
    return head;
  };
  struct Case {
    B bytes;
    tree::BState tree;
  } cases[] = {
      {with({1, 1, 100, 1, 0, 1}), {100, 0, 1, 0}},     // BState revision 1
      {with({1, 1, 100, 1, 0, 1, 1}), {100, 0, 1, 0}},  // State1skip: a flag byte after next_node_id
  };
  // Neither older head stores the tree state's fourth field, so it must come back as 0.
  for (const auto& c : cases) {
    auto r = decode_ids_state(c.bytes);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->tree_state, c.tree);
    EXPECT_EQ(r->free_ids, std::optional<IdSet>(IdSet{2}));
    EXPECT_EQ(r->next_id, 5u);
  }
  B cut = bytes;
  cut.resize(cut.size() - 4);
  auto err = decode_ids_state(cut);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().code(), ErrorCode::Revision);
}

// Lays out a list as the codec does: an 8-byte little-endian element count, then four
// little-endian bytes per number.
B u32s(std::vector<uint32_t> v) {
  B out;
  uint64_t m = v.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(m >> (8 * i)));
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return out;
}

TEST(OffsetRecords, Layouts) {
  OffsetRecords r{{0, 5, 6, 9}, {1, 0, 0, 3}};
  // The record count comes first, then the index of every record, then three positions per record:
  // 5, 6, 9 and 0, 0, 3.
  EXPECT_EQ(encode_offsets(r), u32s({2, 0, 1, 5, 6, 9, 0, 0, 3}));
  EXPECT_EQ(*decode_offsets(encode_offsets(r)), r);
  EXPECT_EQ(encode_offsets({}), u32s({0}));
  EXPECT_TRUE(decode_offsets({})->empty());
  EXPECT_TRUE(decode_offsets(u32s({0}))->empty());
  EXPECT_EQ(*decode_offsets(u32s({1, 0, 5, 5, 9})), (OffsetRecords{{0, 5, 5, 9}}));
  // With only two positions for the record, the single start 5 serves as both the second and the
  // third field.
  EXPECT_EQ(*decode_offsets(u32s({1, 0, 5, 9})), (OffsetRecords{{0, 5, 5, 9}}));
  struct Bad {
    std::vector<uint32_t> v;
    const char* label;
  } bads[] = {{{}, "OffsetRecords::try_from(1)"},
              {{2, 0, 1, 3}, "OffsetRecords::try_from(4)"},
              {{2, 0, 1, 3, 4}, "OffsetRecords::try_from(5)"},
              {{3}, "OffsetRecords::try_from(2)"},
              {{3, 0}, "OffsetRecords::try_from(3)"}};
  // Each list is well formed as a list but too short for the record count it states. Two records
  // need 7 numbers with two positions each or 9 with three, and the cases give 4 and 5. The number
  // in the label tells where reading stopped.
  for (const auto& b : bads) {
    auto e = decode_offsets(u32s(b.v));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), std::string("Index is corrupted: ") + b.label);
  }
  B short_list = u32s({3, 1});
  // The length prefix now claims three numbers while two are present, so the failure comes from
  // the list codec, before any record is interpreted.
  short_list[0] = 3;
  auto codec = decode_offsets(short_list);
  ASSERT_FALSE(codec.has_value());
  EXPECT_EQ(codec.error().code(), ErrorCode::BinaryCodec);
}

TEST(Bm25, TermScores) {
  const float k1 = 1.2f, b = 0.75f;
  // tf 1: the (1 + ln tf) factor is 1; dl = avgdl: the normalisation is 1 + k1.
  float idf = std::log((10.0f - 2.0f + 0.5f) / (2.0f + 0.5f));
  EXPECT_FLOAT_EQ(bm25_term(k1, b, 10, 5, 2, 1, 5), idf * 2.2f / 2.2f);
  // A document of length 10 against an average of 5 gives 0.25 + 0.75 * 2 = 1.75, so the divisor
  // is 1 + 1.2 * 1.75 = 3.1.
  EXPECT_FLOAT_EQ(bm25_term(k1, b, 10, 5, 2, 3, 10),
                  idf * 2.2f * (1.0f + std::log(3.0f)) / (1.0f + 1.2f * (0.25f + 0.75f * 2.0f)));
  EXPECT_LT(bm25_term(k1, b, 10, 5, 6, 1, 5), 0.0f);  // in more than half of the documents
  // The idf ratio is (1 - 2 + 0.5) / 2.5 = -0.2, whose logarithm is NaN; the term function passes
  // that on instead of clamping it.
  EXPECT_TRUE(std::isnan(bm25_term(k1, b, 1, 5, 2, 1, 5)));  // n > N + 0.5
}

TEST(Highlighter, PiecesAndHits) {
  HitMap hits(false);
  // The later piece is added first, yet the markers must come out in text order.
  hits.add(5, {{0, 6, 6, 11}, {0, 0, 0, 5}});
  auto v = highlight(sql::Value::strand("hello world"), "<b>", "</b>", hits);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_text(), "<b>hello</b> <b>world</b>");
  HitMap same(false);
  same.add(3, {{0, 0, 0, 5}, {0, 0, 0, 8}});
  // Two hits starting at the same position become one piece that keeps the further end, 8 rather
  // than 5.
  EXPECT_EQ(same.pieces().at(0).at(0), 8u);
  HitMap partial(true);
  partial.add(3, {{0, 0, 2, 8}});
  // In partial mode the piece starts at the record's third field and runs for the term length
  // given to add: 2 + 3 = 5, not the stored end 8.
  EXPECT_EQ(partial.pieces().at(0).at(2), 5u);
  HitMap far(false);
  far.add(3, {{0, 20, 20, 23}});
  // A piece starting beyond the five characters of the text is an error, not a piece silently
  // dropped.
  auto err = highlight(sql::Value::strand("short"), "<", ">", far);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "A value can't be highlighted: position overflow: 20 - len: 5");
  HitMap two(false);
  two.add(5, {{0, 6, 6, 11}, {12, 0, 0, 3}});
  // Hits are grouped under their record index, written as a string key, so 0 and 12 stay apart.
  EXPECT_EQ(two.offsets_value().to_sql(), R"({ "0": [{ e: 11, s: 6 }], "12": [{ e: 3, s: 0 }] })");
  EXPECT_TRUE(HitMap(false).offsets_value().is_none());
  EXPECT_TRUE(highlight(sql::Value::none(), "<", ">", two)->is_none());
}

}  // namespace
}  // namespace qlr::engine::idx::ft
