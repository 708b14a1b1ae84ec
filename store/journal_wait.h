// Live journal feeds: a background task per subscription reads the journal
// in pages after its cursor, sends the events into the subscriber's queue
// and sleeps on the store's journal notifier once it has caught up.
#pragma once

#include <cstdint>

#include "ports/journal_records.h"
#include "ports/port_error.h"

namespace qlr::store {

class MemoryStore;

// A feed reads at most this many entries per page.
inline constexpr std::uint64_t kFeedPage = 128;

// Under the write lock: the start is the request's position, else the
// consumer's checkpoint, else the journal's beginning; starts the feed task
// and registers it with the store, which stops it on close.
[[nodiscard]] ports::Result<ports::Subscription> start_feed(const MemoryStore& store, ports::WaitRequest request);

}  // namespace qlr::store
