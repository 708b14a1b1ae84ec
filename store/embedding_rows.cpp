/*
 * Builds the embedding rows and answers nearest-vector searches over them. A vector of zeros has
 * no direction to compare, so its row is stored without a vector and marked, and the index search
 * cannot find it. A search therefore runs two statements, one through the index and one for the
 * marked rows at score 0, then merges, clamps, sorts and cuts the hits. The second answer can be
 * reused between searches until the next write.
 */
#include "store/embedding_rows.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "model/embedding.h"
#include "model/node.h"
#include "platform/json.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "ports/query_vector.h"
#include "store/search_filters.h"

namespace qlr::store {

namespace {

// The heads end in `AND`, so the clauses put after them must hold at least one condition.
constexpr std::string_view kZeroQueryHead = "SELECT node, 0f AS score FROM qn_embeddings WHERE model = $model AND ";
constexpr std::string_view kZeroRowsHead =
    "SELECT node, 0f AS score FROM qn_embeddings WHERE model = $model AND zero = true AND ";
// Every score here is 0, so the node id alone decides the order and which rows the limit keeps.
constexpr std::string_view kZeroTail = " ORDER BY node ASC LIMIT $limit;";
// The score is computed in the row's own context: in parentheses it is a
// subquery, which computes it in a child context made for each hit.
constexpr std::string_view kKnnScore = "SELECT node, 1f - vector::distance::knn()";
constexpr std::string_view kKnnWrappedScore = "SELECT node, (1f - vector::distance::knn())";
constexpr std::string_view kKnnFrom = " AS score FROM qn_embeddings WITH INDEX qn_embedding_knn WHERE model = $model AND ";
constexpr std::string_view kKnnTail = "|> $vector ORDER BY score DESC, node ASC LIMIT $limit;";

// The zero rows change only with a write, so their hits are kept under the
// write generation read before the statement ran; errors are never kept.
ports::Result<std::vector<ports::Hit>> zero_rows(const MemoryStore& store, std::string_view clauses, BindList binds) {
  const std::string text = zero_rows_text(clauses);
  if (!store.shortcut(engine::dbs::Shortcut::Caches)) return read_hits(store, text, std::move(binds));
  ReadAnswers& answers = store.shared().answers;
  // If a write lands while the statement runs, the answer is filed under the older generation,
  // where later readers do not look.
  const std::uint64_t at = answers.generation();
  // The statement's head and tail are constant: its clauses and binds name it.
  std::string key(clauses);
  // The binds carry the model, the filter values and the limit, so searches differing only in the
  // limit (`limit=10`, `limit=20`) get separate entries.
  for (const auto& [name, value] : binds) {
    key += '\n';
    key += name;
    key += '=';
    key += value.to_sql();
  }
  if (auto kept = answers.hits(at, key)) return std::move(*kept);
  std::vector<ports::Hit> hits = QLR_TRY(read_hits(store, text, std::move(binds)));
  answers.keep_hits(at, std::move(key), hits);
  return hits;
}

}  // namespace


// JSON quoting keeps the two parts apart: `n1` and `e5-large` give `["n1","e5-large"]`, and a
// comma or quote inside either part cannot make two pairs share a key.
ports::Result<std::string> embedding_key(const model::NodeId& node, std::string_view model) {
  json::Array key;
  key.emplace_back(node.as_str());
  key.emplace_back(model);
  return json_text(json::Value(std::move(key)));
}

// An empty vector counts as zero, since no value contradicts it; a NaN does not equal 0, so it
// makes the vector non-zero.
bool is_zero_vector(std::span<const float> vector) {
  return std::all_of(vector.begin(), vector.end(), [](float v) { return v == 0.0f; });
}

engine::sql::Value query_vector_value(std::span<const float> vector) {
  engine::sql::Array items;
  items.reserve(vector.size());
  // Built in place: a temporary moved in and destroyed cost three times as much.
  for (float v : vector) items.emplace_back(static_cast<double>(v));
  return engine::sql::Value(std::move(items));
}

ports::Result<engine::sql::Value> embedding_entity(const model::Embedding& embedding, const model::Node& node) {
  const bool zero = is_zero_vector(embedding.vector);
  json::Value entity = json::Value::object();
  entity.insert("node", json::Value(embedding.node.as_str()));
  entity.insert("model", json::Value(embedding.model));
  entity.insert("kind", model::to_json(node.header.kind));
  entity.insert("scope", model::to_json(node.header.scope));
  entity.insert("zero", json::Value(zero));
  entity.insert("record", json::Value(QLR_TRY(json_text(embedding))));
  // Without a `vector` field the row stays out of the nearest-neighbour match; `zero = true` is
  // what zero_rows finds it by.
  if (!zero) {
    json::Array values;
    values.reserve(embedding.vector.size());
    for (float v : embedding.vector) values.emplace_back(static_cast<double>(v));
    entity.insert("vector", json::Value(std::move(values)));
  }
  engine::sql::Value value = QLR_TRY(bind_value(std::move(entity)));
  if (!value.is_object()) return fail(ports::PortError::store("document d'embedding illisible"));
  // Set after the conversion so that it stays a record link, not a text.
  value.as_object_mut().insert("target", record_id("qn_nodes", embedding.node.as_str()));
  return value;
}

// Limit 10 without a setting gives k 10 and ef 128; limit 100 gives k 100 and ef 200. A setting of
// 50 with limit 100 is raised to 100, since ef must not be below k.
KnnBreadth knn_breadth(std::uint64_t limit, std::optional<std::uint64_t> setting) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t k = std::min<std::uint64_t>(limit, kMaxBoundLimit);
  // Guards the doubling, which would wrap round for a k above half the 64-bit range.
  const std::uint64_t twice = k > kMax / 2 ? kMax : 2 * k;
  std::uint64_t ef = setting ? *setting : std::max<std::uint64_t>(twice, 128);
  ef = std::max(ef, k);
  // Capping last cannot push ef below k, because k is already held to the same bound.
  ef = std::min(ef, kMaxBoundLimit);
  return {k, ef};
}

std::string zero_query_text(std::string_view clauses) {
  return std::string(kZeroQueryHead) + std::string(clauses) + std::string(kZeroTail);
}

// For k 10 and ef 128 the match reads `vector <|10,128|> $vector`; the closing `|>` comes from
// kKnnTail.
std::string knn_text(std::string_view clauses, KnnBreadth breadth, bool rewritten) {
  std::string t(rewritten ? kKnnScore : kKnnWrappedScore);
  t += kKnnFrom;
  t += clauses;
  t += " AND vector <|" + std::to_string(breadth.k) + "," + std::to_string(breadth.ef);
  t += kKnnTail;
  return t;
}

std::string zero_rows_text(std::string_view clauses) {
  return std::string(kZeroRowsHead) + std::string(clauses) + std::string(kZeroTail);
}

std::vector<ports::Hit> rank_vector_hits(std::vector<ports::Hit> hits, std::uint64_t limit) {
  // Clamped before sorting, so that two scores rounded slightly past 1 tie instead of being ranked
  // by rounding noise.
  for (ports::Hit& hit : hits) hit.score = std::clamp(hit.score, -1.0f, 1.0f);
  sort_hits(hits);
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

ports::Result<std::vector<ports::Hit>> vector_search(const MemoryStore& store, std::string_view model,
                                                     const std::vector<float>& vector, const SearchFilter& filter,
                                                     std::uint64_t limit) {
  // Checked before the limit, so a bad vector is an error even when no hits are asked for.
  QLR_TRY_VOID(ports::check_query_vector(vector));
  if (limit == 0) return std::vector<ports::Hit>();

  const std::string clauses = linked_node_clauses(filter);
  BindList binds = QLR_TRY(search_binds(filter, limit));
  binds.insert_or_assign("model", QLR_TRY(bind_value(std::string(model))));

  // A zero query scores 0 against every row of the model, so a plain filtered read replaces the
  // index search.
  if (is_zero_vector(vector)) return read_hits(store, zero_query_text(clauses), std::move(binds));

  // The zero rows' text reads no vector: only the search is handed it (a
  // copy of 1,024 values per search otherwise).
  BindList zero_binds = binds;
  binds.insert_or_assign("vector", query_vector_value(vector));
  const KnnBreadth breadth = knn_breadth(limit, hnsw_ef_setting());
  std::vector<ports::Hit> hits = QLR_TRY(read_hits(store, knn_text(clauses, breadth, store_rewrites(store)), std::move(binds)));
  std::vector<ports::Hit> zeros = QLR_TRY(zero_rows(store, clauses, std::move(zero_binds)));
  // Each statement returns up to `limit` hits, so up to twice that are ranked. Index hits of 0.4
  // and -0.2 with one zero row rank 0.4, 0, -0.2; limit 2 then drops the -0.2, which the index
  // search alone would have kept.
  hits.insert(hits.end(), std::make_move_iterator(zeros.begin()), std::make_move_iterator(zeros.end()));
  return rank_vector_hits(std::move(hits), limit);
}

}  // namespace qlr::store
