#include "ports/replication.h"

#include "ports/clock.h"

namespace qlr::ports::replication {

namespace {

// A plain pointer, never destroyed: a read during thread teardown still sees
// a valid (empty) slot, which a thread_local object with a destructor would not give.
thread_local const ReplicationContext* t_current = nullptr;

}  // namespace

platform::UtcTime current_context(const Clock& clock) {
  if (t_current != nullptr) return t_current->recorded_at;
  return clock.now();
}

std::optional<ReplicationContext> current() {
  if (t_current != nullptr) return *t_current;
  return std::nullopt;
}

ScopedContext::ScopedContext(ReplicationContext context)
    : context_(std::move(context)), previous_(t_current) {
  t_current = &context_;
}

ScopedContext::~ScopedContext() { t_current = previous_; }

}  // namespace qlr::ports::replication
