// Work items of the store's queue: their key, class, state with its data,
// counters and version, the transitions between states and the payload of
// the event that announces each transition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/event.h"
#include "model/ids.h"
#include "model/lib.h"
#include "model/serde_fwd.h"
#include "platform/json.h"
#include "platform/time.h"

namespace qlr::model {

// A kebab key of at most 128 bytes ("work.kind").
class WorkKind {
 public:
  WorkKind() = default;  // empty text; a placeholder that readers fill
  [[nodiscard]] static Result<WorkKind> create(std::string_view text);
  [[nodiscard]] static WorkKind from_text_unchecked(std::string text) {
    return WorkKind(std::move(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  friend bool operator==(const WorkKind&, const WorkKind&) = default;

 private:
  explicit WorkKind(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct WorkKey {
  static constexpr uint64_t kMaxInputBytes = 512;

  WorkKind kind;
  std::string input;
  uint32_t revision = 0;

  // The input is bounded text of at most 512 bytes ("work.input"); the kind
  // was checked when it was made.
  [[nodiscard]] static Result<WorkKey> create(WorkKind kind, std::string input, uint32_t revision);

  friend bool operator==(const WorkKey&, const WorkKey&) = default;
};

// Declaration order is the variant index and the order of the budgets.
enum class WorkClass : uint8_t {
  understanding,
  episode,
  learning,
  orchestration,
  automation,
  maintenance
};

[[nodiscard]] std::string_view as_str(WorkClass work_class);
// Retryable failures an item of the class may have before it fails for good.
[[nodiscard]] uint32_t failure_budget(WorkClass work_class);
// Leases an item may lose before it fails; 3 for every class.
[[nodiscard]] uint32_t lease_loss_budget(WorkClass work_class);

enum class Gesture : uint8_t { retry, attach_subject, check_provider, none };

enum class FailureClass : uint8_t {
  external_call,
  invalid_output,
  permanent_invariant,
  dependency_missing,
  guard_expired,
  lease_lost,
};

[[nodiscard]] std::string_view as_str(FailureClass failure_class);
// external_call and invalid_output.
[[nodiscard]] bool is_retryable(FailureClass failure_class);

struct Lease {
  std::string owner;
  UtcTime until;
  friend bool operator==(const Lease&, const Lease&) = default;
};

// The awaited event. `alternatives` is left out of the serialised form when empty.
struct Predicate {
  std::string event_name;
  std::map<std::string, json::Value> attributes;  // ascending byte order of the keys
  std::vector<std::string> alternatives;
  friend bool operator==(const Predicate&, const Predicate&) = default;
};

struct Wait {
  StreamId stream;
  Predicate predicate;
  StreamSequence after;
  UtcTime registered_at;
  UtcTime deadline;
  std::string reason;
  Gesture gesture = Gesture::retry;  // `retry` when the stored form has none
  friend bool operator==(const Wait&, const Wait&) = default;
};

enum class WorkStatus : uint8_t { pending, running, waiting, completed, failed, cancelled };

[[nodiscard]] std::string_view as_str(WorkStatus status);

class WorkState {
 public:
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Running {
    Lease lease;
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Waiting {
    Wait wait;
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };
  struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Failed {
    FailureClass class_ = FailureClass::external_call;  // "class"
    std::string cause;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Cancelled {
    std::string reason;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // Alternative order is the WorkStatus order.
  using Variant = std::variant<Pending, Running, Waiting, Completed, Failed, Cancelled>;

  WorkState() = default;  // pending
  // Implicit: a state is its variant (`state = WorkState::Pending{}`).
  template <class S>
    requires std::is_constructible_v<Variant, S&&>
  WorkState(S&& s) : v_(std::forward<S>(s)) {}

  [[nodiscard]] const Variant& variant() const { return v_; }
  [[nodiscard]] WorkStatus status() const { return static_cast<WorkStatus>(v_.index()); }
  [[nodiscard]] std::string_view name() const { return as_str(status()); }
  [[nodiscard]] bool is_terminal() const;

  friend bool operator==(const WorkState&, const WorkState&) = default;

 private:
  Variant v_;
};

class WorkTransition {
 public:
  struct Claim {
    Lease lease;
    friend bool operator==(const Claim&, const Claim&) = default;
  };
  struct Heartbeat {
    UtcTime until;
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
  };
  struct LeaseExpired {
    friend bool operator==(const LeaseExpired&, const LeaseExpired&) = default;
  };
  struct Await {
    Wait wait;
    friend bool operator==(const Await&, const Await&) = default;
  };
  struct Woken {
    EventRef by;
    friend bool operator==(const Woken&, const Woken&) = default;
  };
  struct Complete {
    std::vector<NodeId> produced;
    friend bool operator==(const Complete&, const Complete&) = default;
  };
  struct Fail {
    FailureClass class_ = FailureClass::external_call;  // "class"
    std::string cause;
    friend bool operator==(const Fail&, const Fail&) = default;
  };
  struct Cancel {
    std::string reason;
    friend bool operator==(const Cancel&, const Cancel&) = default;
  };
  using Variant =
      std::variant<Claim, Heartbeat, LeaseExpired, Await, Woken, Complete, Fail, Cancel>;

  // Implicit: a transition is its variant (`WorkTransition t = WorkTransition::Cancel{"r"}`).
  template <class S>
    requires std::is_constructible_v<Variant, S&&>
  WorkTransition(S&& s) : v_(std::forward<S>(s)) {}

  [[nodiscard]] const Variant& variant() const { return v_; }
  [[nodiscard]] Variant& variant() { return v_; }
  // "work.started", "work.heartbeat", ...
  [[nodiscard]] std::string_view event_name() const;

  friend bool operator==(const WorkTransition&, const WorkTransition&) = default;

 private:
  Variant v_;
};

// What a creator supplies to Work::create.
struct WorkRequest {
  StreamId aggregate;
  WorkKey key;
  WorkClass class_ = WorkClass::understanding;
  uint8_t priority = 0;
};

struct Work {
  WorkId id;
  WorkKey key;
  WorkClass class_ = WorkClass::understanding;  // "class"
  StreamId aggregate;
  uint8_t priority = 0;
  WorkState state;
  uint32_t attempts = 0;
  uint32_t failures = 0;
  uint32_t lease_losses = 0;
  uint64_t version = 1;
  UtcTime created_at;
  UtcTime updated_at;

  // A fresh id, pending, zero counters, version 1, both times `now`.
  [[nodiscard]] static Work create(WorkRequest request, UtcTime now);

  // The next item, or "transition <event> interdite depuis l'état <state>"
  // for a pair the state machine does not list. This item is left as it was.
  [[nodiscard]] Result<Work> transition(WorkTransition transition, UtcTime now) const;

  // The event payload of a transition, called on the item transition() returned.
  [[nodiscard]] Result<Payload> transition_payload(const WorkTransition& transition) const;

  // The item's journal stream: kind work, the item's id.
  [[nodiscard]] StreamId stream() const { return StreamId::work(id); }

  friend bool operator==(const Work&, const Work&) = default;
};

[[nodiscard]] json::Value to_json(const WorkKind& kind);
[[nodiscard]] json::Value to_json(const WorkKey& key);
[[nodiscard]] json::Value to_json(WorkClass work_class);
[[nodiscard]] json::Value to_json(Gesture gesture);
[[nodiscard]] json::Value to_json(FailureClass failure_class);
[[nodiscard]] json::Value to_json(const Lease& lease);
[[nodiscard]] json::Value to_json(const Predicate& predicate);
[[nodiscard]] json::Value to_json(const Wait& wait);
[[nodiscard]] json::Value to_json(const WorkState& state);
[[nodiscard]] json::Value to_json(const Work& work);
// Written only: nothing reads a transition back.
[[nodiscard]] json::Value to_json(const WorkTransition& transition);

DecodeStatus from_json(const json::Value& value, WorkKind& out);
DecodeStatus from_json(const json::Value& value, WorkKey& out);
DecodeStatus from_json(const json::Value& value, WorkClass& out);
DecodeStatus from_json(const json::Value& value, Gesture& out);
DecodeStatus from_json(const json::Value& value, FailureClass& out);
DecodeStatus from_json(const json::Value& value, Lease& out);
DecodeStatus from_json(const json::Value& value, Predicate& out);
DecodeStatus from_json(const json::Value& value, Wait& out);
DecodeStatus from_json(const json::Value& value, WorkState& out);
DecodeStatus from_json(const json::Value& value, Work& out);

}  // namespace qlr::model
