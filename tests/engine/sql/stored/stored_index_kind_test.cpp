/*
 * Checks the stored form of index definitions: the kinds without parameters, and the parameter
 * records of full-text, M-tree and HNSW indexes. Reading accepts older revisions of the index and
 * of its parameter records, while writing uses the current ones, so several cases decode old bytes
 * and compare what comes out when they are encoded again. The last test pairs damaged records with
 * their exact messages.
 */
#include "engine/sql/stored/stored_index_kind.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/syntax/index_kind.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::B;

std::string stored_index_kind_test_read_error(const B& bytes) {
  auto r = decode_stored_record<Index>(bytes);
  return r ? std::string("ok") : r.error().text();
}

using test_bytes::cat;

// ml 0.5 as a Float number record.
const B kMl{1, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
// DIMENSION 4 DIST COSINE TYPE F64 M 12 M0 24 EFC 150.
const B kHnsw = cat({{1, 4, 1, 1, 1, 0, 12, 24, 150, 0, 1}, kMl});

// Revision 2 has Hnsw at index 4, so Count sits at 4 in revision 1 and at 5 in revision 2. A
// revision 1 record 1, 4 must therefore come back as Count and be written as 2, 5, while the lower
// index of Uniq is the same in both.
TEST(StoredIndexKind, UnitKindsAndRenumberedRevision1) {
  const struct {
    B bytes;
    Index::Kind kind;
    B written;
  } cases[] = {
      {{2, 0}, Index::Kind::Idx, {2, 0}},
      {{2, 1}, Index::Kind::Uniq, {2, 1}},
      {{2, 5}, Index::Kind::Count, {2, 5}},
      {{1, 1}, Index::Kind::Uniq, {2, 1}},
      {{1, 4}, Index::Kind::Count, {2, 5}},
  };
  for (const auto& c : cases) {
    auto back = decode_stored_record<Index>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->kind, c.kind);
    EXPECT_EQ(encode_stored_record(*back).value(), c.written);
  }
}

TEST(StoredIndexKind, ParameterRecords) {
  // M, M0 and EFC are not set here, so the 12, 24 and 150 in the expected bytes come from the
  // defaults of the parameter struct; changing those defaults changes this vector. Of the two flag
  // bytes after them, only the second, for keep_pruned_connections, is on.
  Index hnsw;
  hnsw.kind = Index::Kind::Hnsw;
  hnsw.hnsw.dimension = 4;
  hnsw.hnsw.distance.kind = Distance::Kind::Cosine;
  hnsw.hnsw.vector_type = VectorType::F64;
  hnsw.hnsw.keep_pruned_connections = true;
  hnsw.hnsw.ml = Number(0.5);
  const B hnsw_bytes = cat({{2, 4}, kHnsw});
  EXPECT_EQ(encode_stored_record(hnsw).value(), hnsw_bytes);
  auto back = decode_stored_record<Index>(hnsw_bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, hnsw));

  // The seven values of 100 are defaults too; only the last of the eight numbers, terms_cache, is
  // set.
  Index search;
  search.kind = Index::Kind::Search;
  search.search.az = "az";
  search.search.hl = true;
  search.search.sc = Scoring::bm25(1.0f, 0.5f);
  search.search.terms_cache = 300;
  // After the analyzer name and the highlight flag come scoring revision 1, tag 0 and two
  // little-endian floats: 00 00 80 3F is 1.0 and 00 00 00 3F is 0.5. Small numbers take one byte;
  // 300 needs the marker 251 and two little-endian bytes, 2C 01 (0x012C).
  const B search_bytes{2, 2, 2, 1, 2, 'a', 'z', 1, 1, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F,
                       100, 100, 100, 100, 100, 100, 100, 251, 0x2C, 0x01};
  EXPECT_EQ(encode_stored_record(search).value(), search_bytes);
  back = decode_stored_record<Index>(search_bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, search));

  // Revision 1 full-text parameters have no cache sizes.
  back = decode_stored_record<Index>(B{2, 2, 1, 1, 0, 0, 1, 1, 2, 3, 4, 5});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->search.sc.kind, Scoring::Kind::Vs);
  EXPECT_EQ(back->search.terms_order, 5u);
  EXPECT_EQ(back->search.doc_ids_cache + back->search.doc_lengths_cache + back->search.postings_cache +
                back->search.terms_cache,
            0u);

  // Revision 1 M-tree parameters: the older distance list (1 is Manhattan)
  // and no cache sizes.
  back = decode_stored_record<Index>(B{2, 3, 1, 3, 1, 1, 1, 2, 40, 100});
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->mtree.distance.kind, Distance::Kind::Manhattan);
  EXPECT_EQ(back->mtree.vector_type, VectorType::I64);
  EXPECT_EQ(back->mtree.capacity, 40);
  EXPECT_EQ(back->mtree.doc_ids_cache + back->mtree.mtree_cache, 0u);
  // Written again, Manhattan becomes 5, the parameter revision becomes 2, and the two missing
  // cache sizes are stored as zeros at the end.
  const B mtree_current{2, 3, 2, 3, 1, 5, 1, 2, 40, 100, 0, 0};
  EXPECT_EQ(encode_stored_record(*back).value(), mtree_current);

  for (size_t n = 0; n < hnsw_bytes.size(); ++n)
    EXPECT_EQ(stored_index_kind_test_read_error(B(hnsw_bytes.begin(), hnsw_bytes.begin() + n)), kEof) << n;
}

TEST(StoredIndexKind, RefusedRecords) {
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{1, 5}, "A deserialization error occured: Invalid discriminant `5` for enum `Index` revision `1`"},
      {{2, 6}, "A deserialization error occured: Invalid discriminant `6` for enum `Index` revision `2`"},
      {{3, 0}, "A deserialization error occured: Invalid revision `3` for type `Index`"},
      {cat({{2, 4}, {2}}), "A deserialization error occured: Invalid revision `2` for type `HnswParams`"},
      {{2, 2, 3}, "A deserialization error occured: Invalid revision `3` for type `SearchParams`"},
      {{2, 2, 2, 1, 0, 0, 1, 2}, "A deserialization error occured: Invalid discriminant `2` for enum `Scoring` revision `1`"},
      {{2, 3, 1, 3, 1, 5}, "A deserialization error occured: Invalid discriminant `5` for enum `Distance1` revision `1`"},
      {{2, 3, 2, 3, 1, 1, 1, 5}, "A deserialization error occured: Invalid discriminant `5` for enum `VectorType` revision `1`"},
  };
  // Each message names the type that failed and the revision it was read under, so a row also
  // shows how far the reader got. In the seventh, Distance1 is the older distance list, reached
  // only through revision 1 parameters.
  for (const auto& c : cases) EXPECT_EQ(stored_index_kind_test_read_error(c.bytes), c.text);
}

}  // namespace
}  // namespace qlr::engine::sql
