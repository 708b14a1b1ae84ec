// Journal compaction: removes the journal entries whose retention has run
// out, with their stream copies, lowers the class totals, records per
// stream how many of its events were retired, deletes the snapshots of the
// streams it empties, then sweeps index documents whose node is gone.
//
// Each page that removes something commits on its own, so a failed run
// leaves the earlier pages done and a later run finds only what is left.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/time.h"
#include "ports/maintenance_records.h"
#include "ports/port_error.h"
#include "store/journal_row.h"

namespace qlr::store {

class MemoryStore;

// The transactions of one journal page and of one page of orphans.
extern const std::string_view kCompactPageText;
extern const std::string_view kRemoveOrphansText;

// Under the write lock for the whole run.
[[nodiscard]] ports::Result<ports::CompactionReport> compact_journal(MemoryStore& store, platform::UtcTime now);

// Whether the entry's retention has run out at `now`; node and work lookups
// are made afresh for every entry.
[[nodiscard]] ports::Result<bool> entry_expired(MemoryStore& store, const JournalEntry& entry, platform::UtcTime now);

// Deletes the documents of "qn_text" or "qn_embeddings" whose node does not
// exist or is tombstoned; the number deleted.
[[nodiscard]] ports::Result<std::uint64_t> remove_orphan_documents(MemoryStore& store, std::string_view table);

}  // namespace qlr::store
