// The result collectors of a data statement's iteration: plain memory,
// shuffled, ordered, ordered with a small bound, and grouping. The iterator
// reaches them through the factory that install_seams installs.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/doc/iterator.h"

namespace qlr::engine::sql {
struct Ordering;
}

namespace qlr::engine::exe {

// Chooses the collector for a statement: Group for GROUP BY/ALL, then for
// ORDER BY: MemoryRandom (RAND()), MemoryOrderedLimit when LIMIT + START
// (in 64 bits) is at most the priority-queue setting and there is no
// SPLIT, else MemoryOrdered; Memory otherwise.
[[nodiscard]] EngineResult<std::unique_ptr<doc::Results>> make_results(const dbs::FrozenContext& ctx,
                                                                       const doc::StatementRef& stm,
                                                                       std::optional<uint32_t> start,
                                                                       std::optional<uint32_t> limit);

// The order of two values under an ORDER BY list; values that do not
// compare count as equal.
[[nodiscard]] std::weak_ordering order_compare(const sql::Ordering& order, const sql::Value& a, const sql::Value& b);

}  // namespace qlr::engine::exe
