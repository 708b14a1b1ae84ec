// What lexical search, vector search and traversal share: the filter as the
// store applies it (WHERE clauses on the searched rows, bound values, and a
// final check against the live node rows), the hit reader and the search
// breadth setting.
//
//   SearchFilter f = search_filter(port_filter);
//   std::string where = "model = $model AND " + linked_node_clauses(f);
//   BindList binds = QLR_TRY(search_binds(f, limit));
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.h"
#include "model/node.h"
#include "ports/node_records.h"
#include "ports/port_error.h"
#include "store/query_runner.h"

namespace qlr::model {
struct Embedding;
}

namespace qlr::store {

class MemoryStore;

// The filter of a search. An empty list puts no restriction on its
// criterion; `scopes` also names, with a right, the scopes of which at least
// one must be among the node's rights scopes.
struct SearchFilter {
  std::vector<model::NodeId> excluded;
  std::vector<model::NodeKind> kinds;
  std::vector<std::string> labels;
  std::vector<model::Scope> scopes;
  std::vector<model::NodeStatus> statuses;
  std::optional<ports::RightKind> right;
};

// The port's node filter as a search filter: each criterion it sets becomes
// a one-element list. Searches never return tombstoned nodes.
[[nodiscard]] SearchFilter search_filter(const ports::NodeFilter& filter);

// The largest limit a statement binds.
inline constexpr std::uint64_t kMaxBoundLimit = 4294967295ULL;

[[nodiscard]] constexpr std::uint64_t bounded_limit(std::uint64_t limit) {
  return limit < kMaxBoundLimit ? limit : kMaxBoundLimit;
}

// Rows of qn_text: "" or clauses each preceded by " AND ", to append right
// after the caller's match condition.
[[nodiscard]] std::string text_row_clauses(const SearchFilter& filter);
// Rows carrying their own kind and scope and a `target` link to the node:
// clauses joined by " AND ", never empty.
[[nodiscard]] std::string linked_node_clauses(const SearchFilter& filter);
// Rows of qn_nodes: clauses joined by " AND ", never empty.
[[nodiscard]] std::string node_row_clauses(const SearchFilter& filter);

// excluded, kinds, labels, scopes, statuses (always all bound, also when
// empty) and limit (at most kMaxBoundLimit).
[[nodiscard]] ports::Result<BindList> search_binds(const SearchFilter& filter, std::uint64_t limit);

// The candidates whose node row exists, is live and passes the filter's
// label, status and right criteria; one query for all of them. With `at`
// (a generation of the store's kept answers, read before the search's
// first statement), the default check's verdicts read from the rows are
// kept there and taken again by later checks at the same generation.
[[nodiscard]] ports::Result<std::set<model::NodeId>> check_candidates(const MemoryStore& store,
                                                                      const std::vector<model::NodeId>& candidates,
                                                                      const SearchFilter& filter,
                                                                      std::optional<std::uint64_t> at = std::nullopt);


// The hits of the last statement of `text`, in the engine's order; every
// score must be finite.
[[nodiscard]] ports::Result<std::vector<ports::Hit>> read_hits(const MemoryStore& store, std::string_view text,
                                                               BindList binds);

// Best first: score descending by the total order of floats, then node id
// text ascending.
void sort_hits(std::vector<ports::Hit>& hits);

// Runs every check of the embedding's constructor again.
[[nodiscard]] ports::Result<void> revalidate_embedding(const model::Embedding& embedding);

// An unsigned decimal that fits 64 bits, with an optional leading "+";
// anything else (and no text) is none.
[[nodiscard]] std::optional<std::uint64_t> parse_hnsw_ef(std::optional<std::string_view> text);
// QUORIN_HNSW_EF, read once per process on first use.
[[nodiscard]] std::optional<std::uint64_t> hnsw_ef_setting();

}  // namespace qlr::store
