// The work queue of the in-memory store. Items are kept in enqueue order;
// the queue writes no journal events.
#include "support/in_memory_store.h"

#include "model/work.h"
#include "ports/store_records.h"
#include "ports/work_records.h"

#include <algorithm>

namespace qlr::test {

using ports::PortError;
using ports::Result;

// Holds the work items in one vector that the queue methods scan from the front under the store's
// mutex. create adds an item, claim and update replace it in place with the outcome of a
// transition, and the other methods only read. Callers get copies, so a change reaches the queue
// only through claim or update. Nothing here removes or reorders items, which is what lets list
// use an index as its page cursor. fault() is asked first in each queue method and can make it
// fail before any state is read.
struct InMemoryStore::WorkState {
  std::vector<model::Work> items;  // in enqueue order

  // The pointer leads into the vector, so it holds only under the mutex and until the next
  // push_back, which may move the items.
  model::Work* find(const model::WorkId& id) {
    for (auto& w : items) {
      if (w.id == id) return &w;
    }
    return nullptr;
  }
};

void InMemoryStore::WorkStateDeleter::operator()(WorkState* state) const { delete state; }

std::unique_ptr<InMemoryStore::WorkState, InMemoryStore::WorkStateDeleter>
InMemoryStore::make_work_state() {
  return std::unique_ptr<WorkState, WorkStateDeleter>(new WorkState());
}

namespace {

// This is 2^63 - 1, the largest signed 64-bit value; update refuses an item whose version has
// reached it.
constexpr std::uint64_t kWorkExhaustedVersion = 9223372036854775807ULL;

}  // namespace

Result<std::pair<model::Work, bool>> InMemoryStore::create(model::WorkRequest request,
                                                           platform::UtcTime now) {
  if (auto e = fault("WorkQueue::create")) return fail(*e);
  std::lock_guard hold(mutex_);
  for (const auto& w : work_->items) {
    // The key makes create idempotent: a second request with the same key gets the existing item
    // as it now stands, whatever its status, and false. The new request and `now` are then
    // ignored.
    if (w.key == request.key) return std::pair(w, false);
  }
  work_->items.push_back(model::Work::create(std::move(request), now));
  return std::pair(work_->items.back(), true);
}

Result<std::optional<model::Work>> InMemoryStore::get(const model::WorkId& id) {
  if (auto e = fault("WorkQueue::get")) return fail(*e);
  std::lock_guard hold(mutex_);
  const model::Work* w = work_->find(id);
  return w != nullptr ? std::optional<model::Work>(*w) : std::nullopt;
}

Result<std::optional<model::Work>> InMemoryStore::by_key(const model::WorkKey& key) {
  if (auto e = fault("WorkQueue::by_key")) return fail(*e);
  std::lock_guard hold(mutex_);
  for (const auto& w : work_->items) {
    if (w.key == key) return std::optional<model::Work>(w);
  }
  return std::optional<model::Work>();
}

Result<std::optional<model::Work>> InMemoryStore::claim(const ports::ClaimRequest& request) {
  if (auto e = fault("WorkQueue::claim")) return fail(*e);
  std::lock_guard hold(mutex_);
  // Lower priority value first, then aggregates not yet served, then enqueue order.
  model::Work* best = nullptr;
  // Pairs compare by priority first, and false sorts before true. So (1, served) beats (2, not
  // served), and (1, not served) beats both.
  auto rank = [&](const model::Work& w) {
    bool served = std::find(request.served.begin(), request.served.end(), w.aggregate) !=
                  request.served.end();
    return std::pair(w.priority, served);
  };
  for (auto& w : work_->items) {
    if (w.state.status() != model::WorkStatus::pending) continue;
    // An empty class list accepts every class.
    if (!request.classes.empty() &&
        std::find(request.classes.begin(), request.classes.end(), w.class_) ==
            request.classes.end()) {
      continue;
    }
    if (!request.accepts(w)) continue;
    // The strict comparison leaves the earlier item in place on a tie, which is how enqueue order
    // decides last.
    if (best == nullptr || rank(w) < rank(*best)) best = &w;
  }
  // Finding nothing to claim is a success with an empty result, not an error.
  if (best == nullptr) return std::optional<model::Work>();
  *best = QLR_TRY(best->transition(
      model::WorkTransition::Claim{model::Lease{request.owner, request.until}}, clock_->now()));
  return std::optional<model::Work>(*best);
}

Result<model::Work> InMemoryStore::update(const model::WorkId& id, std::uint64_t expected_version,
                                          model::WorkTransition transition,
                                          platform::UtcTime now) {
  if (auto e = fault("WorkQueue::update")) return fail(*e);
  std::lock_guard hold(mutex_);
  model::Work* w = work_->find(id);
  if (w == nullptr) return fail(PortError::not_found("travail " + id.as_str()));
  // Optimistic locking: a caller that read version 3 is refused once the item is at 4, and has to
  // read it again before it retries.
  if (w->version != expected_version) {
    return fail(PortError::version_conflict("travail " + id.as_str(), expected_version, w->version));
  }
  if (w->version >= kWorkExhaustedVersion) return fail(PortError::store("version du document épuisée"));
  *w = QLR_TRY(w->transition(std::move(transition), now));
  return *w;
}

Result<std::vector<model::Work>> InMemoryStore::waiting_on_stream(const model::StreamId& stream) {
  if (auto e = fault("WorkQueue::waiting_on_stream")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<model::Work> found;
  for (const auto& w : work_->items) {
    // get_if gives null for an item in any other state, so only waiting items are looked at.
    const auto* waiting = std::get_if<model::WorkState::Waiting>(&w.state.variant());
    if (waiting != nullptr && waiting->wait.stream == stream) found.push_back(w);
  }
  return found;
}

Result<std::optional<platform::UtcTime>> InMemoryStore::next_deadline() {
  if (auto e = fault("WorkQueue::next_deadline")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::optional<platform::UtcTime> earliest;
  for (const auto& w : work_->items) {
    const auto* waiting = std::get_if<model::WorkState::Waiting>(&w.state.variant());
    // Only the deadlines of waiting items count here; the leases of running items, which due does
    // examine, play no part.
    if (waiting != nullptr && (!earliest || waiting->wait.deadline < *earliest)) {
      earliest = waiting->wait.deadline;
    }
  }
  return earliest;
}

Result<ports::DueWork> InMemoryStore::due(platform::UtcTime now) {
  if (auto e = fault("WorkQueue::due")) return fail(*e);
  std::lock_guard hold(mutex_);
  ports::DueWork due;
  for (const auto& w : work_->items) {
    if (const auto* running = std::get_if<model::WorkState::Running>(&w.state.variant())) {
      // Both limits are inclusive: a lease or a wait that ends exactly at `now` is already due. An
      // item has one state, so it lands in at most one of the two lists.
      if (running->lease.until <= now) due.expired_leases.push_back(w);
    } else if (const auto* waiting = std::get_if<model::WorkState::Waiting>(&w.state.variant())) {
      if (waiting->wait.deadline <= now) due.expired_waits.push_back(w);
    }
  }
  return due;
}

Result<ports::WorkPage> InMemoryStore::list(const ports::WorkFilter& filter,
                                            const ports::PageRequest& page) {
  if (auto e = fault("WorkQueue::list")) return fail(*e);
  ports::WorkPage result;
  // A limit of 0 gives an empty page with no cursor, before the cursor passed in is parsed.
  if (page.limit == 0) return result;
  std::lock_guard hold(mutex_);
  std::size_t start = page.after ? static_cast<std::size_t>(std::stoull(*page.after)) : 0;
  for (std::size_t i = start; i < work_->items.size(); ++i) {
    if (!filter.matches(work_->items[i])) continue;
    // The page is closed only when one more match turns up, so `next` is set only if there is more
    // to read. With a limit of 2 and matches at 0, 3 and 5, the page holds 0 and 3 and `next` is
    // "5", where the following call starts.
    if (result.items.size() == page.limit) {
      result.next = std::to_string(i);
      break;
    }
    result.items.push_back(work_->items[i]);
  }
  return result;
}

}  // namespace qlr::test
