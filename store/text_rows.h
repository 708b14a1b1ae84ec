// The lexical index rows (one qn_text row per node) and the lexical search
// over them.
//
//   QLR_TRY_VOID(write_text_row(store, document));
//   auto hits = QLR_TRY(lexical_search(store, "café noir", search_filter(filter), 10));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.h"
#include "platform/json.h"
#include "ports/node_records.h"
#include "ports/port_error.h"

namespace qlr::store {

class MemoryStore;
struct SearchFilter;

inline constexpr std::string_view kUpsertTextRow = "UPSERT $id CONTENT $entity;";
inline constexpr std::string_view kQuietUpsertTextRow = "UPSERT $id CONTENT $entity RETURN NONE;";
inline constexpr std::string_view kDeleteTextRow = "DELETE $id;";
inline constexpr std::string_view kAnalyzeQuery =
    "RETURN array::distinct(search::analyze('qn_text_analyzer', $query));";

// The indexed text: the title, one line feed, the body.
[[nodiscard]] std::string text_row_text(const ports::TextDocument& document);

// The record field: the document's compact JSON text, its five fields in
// order.
[[nodiscard]] ports::Result<std::string> text_record(const ports::TextDocument& document);

// The row content {node, kind, scope, text, record} with `target` linking
// the node's qn_nodes row.
[[nodiscard]] ports::Result<engine::sql::Value> text_entity(const ports::TextDocument& document);

// The row writes; the caller holds the store's write lock.
[[nodiscard]] ports::Result<void> write_text_row(const MemoryStore& store, ports::TextDocument document);
[[nodiscard]] ports::Result<void> delete_text_row(const MemoryStore& store, const model::NodeId& node);

// A count statement's answer: 0 for no row, else the non-negative integer
// field `count` of the first row; "comptage lexical illisible" otherwise.
[[nodiscard]] ports::Result<std::uint64_t> read_count(const json::Value& result);

// The indices of the terms worth searching among those found in `counts`
// rows out of `total`: the rare ones (in at most half the rows) when there
// are any, else all found ones.
[[nodiscard]] std::vector<std::size_t> select_terms(std::uint64_t total, const std::vector<std::uint64_t>& counts);

// Counts every row, then the rows matching each of `terms` terms.
[[nodiscard]] std::string lexical_count_text(std::size_t terms);
// Counts every row if `rows`, then the rows matching each listed term.
[[nodiscard]] std::string lexical_count_text(bool rows, const std::vector<std::size_t>& terms);
// One scored statement per selected term, `clauses` after the match.
[[nodiscard]] std::string lexical_search_text(const std::vector<std::size_t>& selected, std::string_view clauses);

// The best nodes for the query: per-term BM25 scores summed per node, live
// nodes passing the filter only, at most `limit`, best first.
// The analysed terms, the row count and the term counts are kept between
// searches while the store writes nothing (read_answers.h).
[[nodiscard]] ports::Result<std::vector<ports::Hit>> lexical_search(const MemoryStore& store, std::string_view query,
                                                                    const SearchFilter& filter, std::uint64_t limit);
// The same search running every statement each time, nothing kept.
[[nodiscard]] ports::Result<std::vector<ports::Hit>> lexical_search_unkept(const MemoryStore& store,
                                                                           std::string_view query,
                                                                           const SearchFilter& filter,
                                                                           std::uint64_t limit);

}  // namespace qlr::store
