// The state machine of a work item and the payload of its transition events.
#include <array>

#include "model/serde.h"
#include "model/work.h"

namespace qlr::model {

namespace {

// Both tables are indexed by the position of the alternative in WorkTransition::Variant, so their
// order must follow that list: LeaseExpired sits at index 2 and reads "lease_expired" here and
// "work.lease-expired" below. Swapping two entries would still compile.
constexpr std::array<std::string_view, 8> kTransitionNames{
    "claim", "heartbeat", "lease_expired", "await", "woken", "complete", "fail", "cancel"};
constexpr std::array<std::string_view, 8> kEventNames{
    "work.started", "work.heartbeat", "work.lease-expired", "work.waiting",
    "work.woken",   "work.completed", "work.failed",        "work.cancelled"};

ModelError refused(const WorkTransition& t, const WorkState& from) {
  return ModelError::invariant_string("transition " + std::string(t.event_name()) +
                                      " interdite depuis l'état " + std::string(from.name()));
}

// The work queue checks the counters first; this keeps a missed check from
// wrapping a counter around.
Result<void> raise(uint32_t& counter) {
  // The check comes before the increment, so a full counter is reported and left at its maximum.
  if (counter == UINT32_MAX) return fail(ModelError::invariant("compteur du travail épuisé"));
  ++counter;
  return {};
}

}  // namespace

std::string_view WorkTransition::event_name() const { return kEventNames[v_.index()]; }

// The three counters keep their member defaults of zero.
Work Work::create(WorkRequest request, UtcTime now) {
  Work w;
  w.id = WorkId::create();
  w.key = std::move(request.key);
  w.class_ = request.class_;
  w.aggregate = std::move(request.aggregate);
  w.priority = request.priority;
  w.state = WorkState::Pending{};
  w.version = 1;
  w.created_at = now;
  w.updated_at = now;
  return w;
}

// Dispatches on the current state first, then on the transition. All changes go to a copy, so an
// early return drops them, including a counter already raised. The transition is taken by value,
// which lets its strings and lease be moved into the new state.
Result<Work> Work::transition(WorkTransition transition, UtcTime now) const {
  using T = WorkTransition;
  using S = WorkState;
  // Checked ahead of everything else, so the increment at the end cannot wrap to 0.
  if (version == UINT64_MAX) return fail(ModelError::invariant("version du travail épuisée"));
  Work next = *this;
  const auto& from = state.variant();
  auto& t = transition.variant();

  // Handled before the dispatch on state because pending, running and waiting items accept it
  // alike.
  if (auto* cancel = std::get_if<T::Cancel>(&t)) {
    if (state.is_terminal()) return fail(refused(transition, state));
    next.state = S::Cancelled{std::move(cancel->reason)};
  } else if (std::holds_alternative<S::Pending>(from)) {
    auto* claim = std::get_if<T::Claim>(&t);
    if (claim == nullptr) return fail(refused(transition, state));
    // An attempt is counted when the item is claimed, whatever the outcome of the run.
    QLR_TRY_VOID(raise(next.attempts));
    next.state = S::Running{std::move(claim->lease)};
  } else if (const auto* running = std::get_if<S::Running>(&from)) {
    if (const auto* beat = std::get_if<T::Heartbeat>(&t)) {
      // A heartbeat carries no owner, so the current one is kept. It is read from this item, not
      // from the copy being overwritten.
      next.state = S::Running{Lease{running->lease.owner, beat->until}};
    } else if (std::holds_alternative<T::LeaseExpired>(t)) {
      QLR_TRY_VOID(raise(next.lease_losses));
      // With a budget of 3, the first and second losses return the item to pending, and the third
      // fails it with "bail perdu 3 fois".
      if (next.lease_losses < lease_loss_budget(class_)) {
        next.state = S::Pending{};
      } else {
        next.state = S::Failed{FailureClass::lease_lost,
                               "bail perdu " + std::to_string(next.lease_losses) + " fois"};
      }
    } else if (auto* await = std::get_if<T::Await>(&t)) {
      next.state = S::Waiting{std::move(await->wait)};
    } else if (std::holds_alternative<T::Complete>(t)) {
      // The produced nodes travel only in the event payload.
      next.state = S::Completed{};
    } else if (auto* f = std::get_if<T::Fail>(&t)) {
      // Only retryable failures use up the budget. A return to pending keeps no cause in the
      // state, and the count carries over to later attempts.
      if (is_retryable(f->class_)) {
        QLR_TRY_VOID(raise(next.failures));
        if (next.failures < failure_budget(class_)) {
          next.state = S::Pending{};
        } else {
          next.state = S::Failed{f->class_, std::move(f->cause)};
        }
      } else {
        next.state = S::Failed{f->class_, std::move(f->cause)};
      }
    } else {
      return fail(refused(transition, state));
    }
  } else if (std::holds_alternative<S::Waiting>(from)) {
    if (std::holds_alternative<T::Woken>(t)) {
      // The wait is dropped here, and running again takes a new claim, which counts as another
      // attempt.
      next.state = S::Pending{};
    } else if (auto* f = std::get_if<T::Fail>(&t);
               f != nullptr && f->class_ == FailureClass::guard_expired) {
      // The one failure a waiting item accepts; it is final and leaves the failures counter alone.
      next.state = S::Failed{FailureClass::guard_expired, std::move(f->cause)};
    } else {
      return fail(refused(transition, state));
    }
  } else {
    return fail(refused(transition, state));
  }
  // Accepted heartbeats raise the version too.
  next.version += 1;
  next.updated_at = now;
  return next;
}

json::Value to_json(const WorkTransition& transition) {
  using T = WorkTransition;
  serde::ObjectWriter w;
  // A lease expiry has no branch below, so this name is all that is written for it.
  w.put("transition", json::Value(kTransitionNames[transition.variant().index()]));
  std::visit(
      [&w](const auto& t) {
        using V = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<V, T::Claim>) {
          w.put("lease", to_json(t.lease));
        } else if constexpr (std::is_same_v<V, T::Heartbeat>) {
          w.put("until", serde::time_to_json(t.until));
        } else if constexpr (std::is_same_v<V, T::Await>) {
          w.put("wait", to_json(t.wait));
        } else if constexpr (std::is_same_v<V, T::Woken>) {
          w.put("by", to_json(t.by));
        } else if constexpr (std::is_same_v<V, T::Complete>) {
          w.put("produced", serde::list_to_json(t.produced));
        } else if constexpr (std::is_same_v<V, T::Fail>) {
          w.put("class", to_json(t.class_)).put("cause", json::Value(t.cause));
        } else if constexpr (std::is_same_v<V, T::Cancel>) {
          w.put("reason", json::Value(t.reason));
        }
      },
      transition.variant());
  return std::move(w).done();
}

// The attempt number comes from this item: for a first claim, the returned item gives 1 while the
// earlier one would give 0. The transition passed in must still hold its data, so it cannot be one
// already moved into transition().
Result<Payload> Work::transition_payload(const WorkTransition& transition) const {
  serde::ObjectWriter w;
  w.put("work_id", to_json(id))
      .put("kind", to_json(key.kind))
      .put("input", json::Value(key.input))
      .put("revision", json::Value(key.revision))
      .put("attempt", json::Value(attempts))
      .put("transition", to_json(transition));
  return Payload::with_inline(std::move(w).done());
}

}  // namespace qlr::model
