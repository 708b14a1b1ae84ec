// The store's self-check: cross-checks the journal, stream heads, retired
// counts, class totals, store counters and the stream-event, relation,
// snapshot and work tables, and lists every inconsistency as one text. It
// changes nothing; it fails only on a store or query error, an unreadable
// stored value or a broken structural record.
#pragma once

#include <string>
#include <vector>

#include "ports/port_error.h"

namespace qlr::store {

class MemoryStore;

// Under the write lock for the whole call; findings in the order found.
[[nodiscard]] ports::Result<std::vector<std::string>> verify_store(MemoryStore& store);

}  // namespace qlr::store
