// Index kinds of DEFINE INDEX with their parameters: plain, unique,
// full-text search, M-tree, HNSW and count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/value/distance.h"
#include "engine/sql/value/number.h"

namespace qlr::engine::sql {

class NodeHasher;

// The element type in which vectors are stored.
enum class VectorType : uint8_t { F64, F32, I64, I32, I16 };
[[nodiscard]] std::string_view to_string(VectorType v);  // "F64" ...

// Scoring of a full-text index.
struct Scoring {
  enum class Kind : uint8_t { Bm, Vs };
  Kind kind = Kind::Bm;
  float k1 = 1.2f;  // Bm
  float b = 0.75f;  // Bm

  [[nodiscard]] static Scoring bm25(float k1 = 1.2f, float b = 0.75f) { return {Kind::Bm, k1, b}; }
  [[nodiscard]] static Scoring vs() { return {Kind::Vs, 0, 0}; }
  // "BM25(1.2,0.75)" with the shortest digits of each 32-bit factor, or "VS".
  [[nodiscard]] std::string to_string() const;
};

struct SearchParams {
  std::string az = "like";  // analyzer name
  bool hl = false;          // highlights
  Scoring sc;
  uint32_t doc_ids_order = 100;
  uint32_t doc_lengths_order = 100;
  uint32_t postings_order = 100;
  uint32_t terms_order = 100;
  uint32_t doc_ids_cache = 100;
  uint32_t doc_lengths_cache = 100;
  uint32_t postings_cache = 100;
  uint32_t terms_cache = 100;
};

struct MTreeParams {
  uint16_t dimension = 0;
  Distance distance;  // Euclidean
  VectorType vector_type = VectorType::F64;
  uint16_t capacity = 40;
  uint32_t doc_ids_order = 100;
  uint32_t doc_ids_cache = 100;
  uint32_t mtree_cache = 100;
};

struct HnswParams {
  uint16_t dimension = 0;
  Distance distance;  // Euclidean
  VectorType vector_type = VectorType::F32;
  uint8_t m = 12;
  uint8_t m0 = 24;
  uint16_t ef_construction = 150;
  bool extend_candidates = false;
  bool keep_pruned_connections = false;
  Number ml = Number(0.40242960438184466);  // 1 / ln(m), always a Float
};

struct Index {
  enum class Kind : uint8_t { Idx, Uniq, Search, MTree, Hnsw, Count };
  Kind kind = Kind::Idx;
  // Only the parameters of the current kind are meaningful.
  SearchParams search;
  MTreeParams mtree;
  HnswParams hnsw;

  // "" for a plain index, "UNIQUE", "SEARCH ANALYZER a BM25(1.2,0.75) ...",
  // "MTREE DIMENSION ...", "HNSW DIMENSION ...", "COUNT".
  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] bool node_eq(const Index& a, const Index& b);
void node_hash(const Index& i, NodeHasher& h);

}  // namespace qlr::engine::sql
