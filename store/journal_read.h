// Reading the journal back: the one query through which journal rows are
// read (a table or a range of ids, narrowed by a filter), and the paging
// reads of a stream and of the whole journal built on it.
//
// Every read takes no lock and runs beside the writers; a page is one
// engine query, so its rows come from one state of the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/value/value.h"
#include "model/event.h"
#include "model/ids.h"
#include "ports/journal_records.h"
#include "ports/port_error.h"
#include "store/journal_row.h"

namespace qlr::store {

class MemoryStore;

// Positions and sequences never pass the engine's largest integer.
inline constexpr std::uint64_t kMaxJournalNumber = 9223372036854775807ull;
// A read's LIMIT is capped here; larger limits are read in pages this big.
inline constexpr std::uint64_t kMaxReadPage = 4294967295ull;

// The conditions of the filter's present lists (streams, classes, names),
// joined by " AND "; "true" when none is present.
[[nodiscard]] std::string journal_condition(const ports::JournalFilter& filter);

// The whole read text for that filter.
[[nodiscard]] std::string journal_read_text(const ports::JournalFilter& filter);

// The rows of `source` that pass the filter, at most `limit` (capped), as
// entries in the order the engine walks the source. One bad row fails the
// whole read.
[[nodiscard]] ports::Result<std::vector<JournalEntry>> read_journal_rows(const MemoryStore& store,
                                                                         engine::sql::Value source,
                                                                         std::uint64_t limit,
                                                                         const ports::JournalFilter& filter);

// The journal entries after `after` (from the first when none) that pass
// the filter, in position order, at most `limit`.
[[nodiscard]] ports::Result<std::vector<JournalEntry>> read_journal_entries(const MemoryStore& store,
                                                                            std::optional<std::uint64_t> after,
                                                                            const ports::JournalFilter& filter,
                                                                            std::uint64_t limit);

// The events of one stream after `after`, in sequence order, at most `limit`.
[[nodiscard]] ports::Result<std::vector<model::Event>> read_stream_events(const MemoryStore& store,
                                                                          const model::StreamId& stream,
                                                                          std::optional<std::uint64_t> after,
                                                                          std::uint64_t limit);

// The position of the last journal entry; none while the journal is empty.
[[nodiscard]] ports::Result<std::optional<std::uint64_t>> read_journal_position(const MemoryStore& store);

}  // namespace qlr::store
