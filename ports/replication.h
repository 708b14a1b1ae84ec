// The per-thread replication context: a write that replays one made
// elsewhere carries its origin and takes its time from it. This program
// installs none, so every read finds none and writes take the store clock's
// time; the scoped install exists for a replicator and for tests.
#pragma once

#include "platform/time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qlr::ports {

class Clock;

struct ReplicationContext {
  std::string origin;        // where the replayed events come from
  std::uint64_t position = 1;  // in the origin's sequence, at least 1
  platform::UtcTime recorded_at;
  friend bool operator==(const ReplicationContext&, const ReplicationContext&) = default;
};

namespace replication {

// The time a write on this thread records: the installed context's
// `recorded_at`, else the clock's now. Never fails.
platform::UtcTime current_context(const Clock& clock);

// A copy of this thread's context, or none. Never fails, also while the
// thread is being torn down.
std::optional<ReplicationContext> current();

// Installs `context` on the calling thread for the guard's lifetime and
// restores the previous one (usually none) afterwards. Must be destroyed on
// the thread that made it.
class ScopedContext {
 public:
  explicit ScopedContext(ReplicationContext context);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  ReplicationContext context_;
  const ReplicationContext* previous_;
};

}  // namespace replication
}  // namespace qlr::ports
