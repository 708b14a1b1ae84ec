// The built-in result collectors of a data statement's iteration: plain
// memory, shuffled, ordered, ordered with a small bound, and grouping. The
// iterator uses them when no factory is installed; the executor's factory
// adds the file-backed collector and otherwise hands over to them.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/doc/iterator.h"

namespace qlr::engine::sql {
struct Ordering;
struct SelectStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::doc {

// Chooses the collector for a statement: Group for GROUP BY/ALL, then for
// ORDER BY: MemoryRandom (RAND()), MemoryOrderedLimit when LIMIT + START
// (in 64 bits) is at most the priority-queue setting and there is no
// SPLIT, else MemoryOrdered; Memory otherwise.
[[nodiscard]] EngineResult<std::unique_ptr<Results>> default_results(const dbs::FrozenContext& ctx,
                                                                     const StatementRef& stm,
                                                                     std::optional<uint32_t> start,
                                                                     std::optional<uint32_t> limit);

// A plain memory collector that keeps arrival order (grouped output, which
// the grouping collector has already ordered, is held in one).
[[nodiscard]] std::unique_ptr<Results> memory_results();

// The order of two values under an ORDER BY list; values that do not
// compare count as equal.
[[nodiscard]] std::weak_ordering order_compare(const sql::Ordering& order, const sql::Value& a, const sql::Value& b);

// The SELECT's ORDER BY as its collector applies it: with SELECT VALUE, a
// term naming the projected field orders by the projected value itself.
[[nodiscard]] sql::Ordering value_ordering(const sql::SelectStatement& s);

}  // namespace qlr::engine::doc
