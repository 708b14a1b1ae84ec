// The embedding rows (one qn_embeddings row per node and model) and the
// vector search over them through the HNSW index.
//
//   auto hits = QLR_TRY(vector_search(store, "e5-large", query, search_filter(filter), 10));
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.h"
#include "ports/node_records.h"
#include "ports/port_error.h"

namespace qlr::model {
struct Embedding;
struct Node;
class NodeId;
}  // namespace qlr::model

namespace qlr::store {

class MemoryStore;
struct SearchFilter;

inline constexpr std::string_view kUpsertEmbedding =
    "BEGIN TRANSACTION;\n"
    "            LET $exists = (SELECT VALUE record FROM ONLY $id) != NONE;\n"
    "            UPSERT $id CONTENT $entity;\n"
    "            IF !$exists { UPSERT qn_meta:counts SET embeddings = (embeddings ?? 0) + 1; };\n"
    "            COMMIT TRANSACTION;";
inline constexpr std::string_view kDeleteEmbeddings =
    "BEGIN TRANSACTION;\n"
    "            LET $old = SELECT VALUE id FROM qn_embeddings WHERE node = $node;\n"
    "            DELETE qn_embeddings WHERE node = $node;\n"
    "            UPSERT qn_meta:counts SET embeddings = (embeddings ?? 0) - array::len($old);\n"
    "            COMMIT TRANSACTION;";

// The row key: the compact JSON text of [node id text, model].
[[nodiscard]] ports::Result<std::string> embedding_key(const model::NodeId& node, std::string_view model);

// Every value equals 0 (negative zero too).
[[nodiscard]] bool is_zero_vector(std::span<const float> vector);

// The bound form of a query vector, built straight: what bind_value gives
// for it (an array of the floats widened to doubles).
[[nodiscard]] engine::sql::Value query_vector_value(std::span<const float> vector);

// The row content: node, model, kind and scope of `node`, zero, record, the
// vector unless it is all zeros, and `target` linking the node row.
[[nodiscard]] ports::Result<engine::sql::Value> embedding_entity(const model::Embedding& embedding,
                                                                 const model::Node& node);

// How many neighbours the index returns (k) and how many candidates it
// explores (ef) for a limit and the breadth setting.
struct KnnBreadth {
  std::uint64_t k = 0;
  std::uint64_t ef = 0;
  friend bool operator==(const KnnBreadth&, const KnnBreadth&) = default;
};
[[nodiscard]] KnnBreadth knn_breadth(std::uint64_t limit, std::optional<std::uint64_t> setting);

// The three search statements, `clauses` being linked_node_clauses.
[[nodiscard]] std::string zero_query_text(std::string_view clauses);
[[nodiscard]] std::string knn_text(std::string_view clauses, KnnBreadth breadth, bool rewritten = true);
[[nodiscard]] std::string zero_rows_text(std::string_view clauses);

// Scores clamped to [-1, 1] (rounding can push a cosine past either end),
// best first, at most `limit`.
[[nodiscard]] std::vector<ports::Hit> rank_vector_hits(std::vector<ports::Hit> hits, std::uint64_t limit);


// The embeddings of `model` nearest to `vector` that pass the filter, best
// first, at most `limit`; embeddings stored as all zeros score 0.
[[nodiscard]] ports::Result<std::vector<ports::Hit>> vector_search(const MemoryStore& store, std::string_view model,
                                                                   const std::vector<float>& vector,
                                                                   const SearchFilter& filter, std::uint64_t limit);

}  // namespace qlr::store
