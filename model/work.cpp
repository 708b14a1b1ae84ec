// Work-item records, their constructors and their serialised forms.
#include "model/work.h"

#include <array>

#include "model/serde.h"

namespace qlr::model {

namespace {

// Each name's position is its enumerator's value: as_str indexes the table with the enum, and
// from_json casts the found index back. The order must therefore match the declaration of
// WorkClass, or names and values silently trade places. The other three name tables follow the
// same rule.
constexpr std::array<std::string_view, 6> kWorkClassNames{"understanding", "episode",    "learning",
                                                      "orchestration", "automation", "maintenance"};
constexpr std::array<std::string_view, 4> kGestureNames{"retry", "attach_subject", "check_provider",
                                                        "none"};
constexpr std::array<std::string_view, 6> kFailureNames{"external_call",       "invalid_output",
                                                        "permanent_invariant", "dependency_missing",
                                                        "guard_expired",       "lease_lost"};
// Also the list of tags for WorkState: from_json looks up the "state" member here and switches on
// the resulting WorkStatus.
constexpr std::array<std::string_view, 6> kWorkStatusNames{"pending",   "running", "waiting",
                                                       "completed", "failed",  "cancelled"};
// In the field tables, a position is both the index passed to req and the element's place in the
// array form. Moving an entry means changing the reader's indices, and it changes how arrays are
// read.
constexpr std::array<std::string_view, 3> kWorkKeyFields{"kind", "input", "revision"};
constexpr std::array<std::string_view, 2> kLeaseFields{"owner", "until"};
// The optional field stands last because an array can leave out only trailing elements; the same
// holds for gesture in kWaitFields.
constexpr std::array<std::string_view, 3> kPredicateFields{"event_name", "attributes",
                                                           "alternatives"};
constexpr std::array<std::string_view, 7> kWaitFields{
    "stream", "predicate", "after", "registered_at", "deadline", "reason", "gesture"};
constexpr std::array<std::string_view, 12> kWorkFields{
    "id",       "key",      "class",        "aggregate", "priority",   "state",
    "attempts", "failures", "lease_losses", "version",   "created_at", "updated_at"};

}  // namespace

Result<WorkKind> WorkKind::create(std::string_view text) {
  QLR_TRY_VOID(validate_kebab_key("work.kind", text));
  return WorkKind(std::string(text));
}

// Only the input is checked here, against kMaxInputBytes; kind is taken as given and any revision
// is accepted. The check runs before input is moved from.
Result<WorkKey> WorkKey::create(WorkKind kind, std::string input, uint32_t revision) {
  QLR_TRY_VOID(validate_bounded_text("work.input", input, kMaxInputBytes));
  return WorkKey{std::move(kind), std::move(input), revision};
}

std::string_view as_str(WorkClass c) { return kWorkClassNames[static_cast<size_t>(c)]; }

// Understanding, episode and learning share the default of 3. A newly added class would also get 3
// without notice from the compiler, so give it a case if it needs another budget.
uint32_t failure_budget(WorkClass c) {
  switch (c) {
    case WorkClass::orchestration:
    case WorkClass::automation: return 5;
    case WorkClass::maintenance: return 2;
    default: return 3;
  }
}

// The class is ignored: the budget is 3 for each one.
uint32_t lease_loss_budget(WorkClass) { return 3; }

std::string_view as_str(FailureClass c) { return kFailureNames[static_cast<size_t>(c)]; }

// Lists what may be retried, so any other failure class, including one added later, counts as not
// retryable.
bool is_retryable(FailureClass c) {
  return c == FailureClass::external_call || c == FailureClass::invalid_output;
}

std::string_view as_str(WorkStatus s) { return kWorkStatusNames[static_cast<size_t>(s)]; }

// Pending, running and waiting are the states that can still move on. A failed state is terminal
// whatever its failure class, even one for which is_retryable is true.
bool WorkState::is_terminal() const {
  const WorkStatus s = status();
  return s == WorkStatus::completed || s == WorkStatus::failed || s == WorkStatus::cancelled;
}

// ---- serialised forms ----

json::Value to_json(const WorkKind& kind) { return json::Value(kind.as_str()); }

// Takes any string as it stands, without the kebab-case check of WorkKind::create, so a kind read
// back is not proof that create would accept it.
DecodeStatus from_json(const json::Value& v, WorkKind& out) {
  std::string text;
  QLR_TRY_VOID(serde::from_json(v, text));
  out = WorkKind::from_text_unchecked(std::move(text));
  return {};
}

json::Value to_json(const WorkKey& key) {
  serde::ObjectWriter w;
  w.put("kind", to_json(key.kind))
      .put("input", json::Value(key.input))
      .put("revision", json::Value(key.revision));
  return std::move(w).done();
}

// Fields are decoded into a local key and moved to out at the end, so a failure halfway leaves out
// untouched. The other record readers below do the same. As with the kind, the input's length
// limit is applied by create and not here.
DecodeStatus from_json(const json::Value& v, WorkKey& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "WorkKey", kWorkKeyFields));
  WorkKey key;
  QLR_TRY_VOID(serde::req(r, 0, key.kind));
  QLR_TRY_VOID(serde::req(r, 1, key.input));
  QLR_TRY_VOID(serde::req(r, 2, key.revision));
  out = std::move(key);
  return {};
}

json::Value to_json(WorkClass c) { return json::Value(as_str(c)); }
json::Value to_json(Gesture g) { return json::Value(kGestureNames[static_cast<size_t>(g)]); }
json::Value to_json(FailureClass c) { return json::Value(as_str(c)); }

// Only the exact string form is accepted: "episode" is found at index 1 and cast to the enumerator
// with that value, while the number 1 is refused.
DecodeStatus from_json(const json::Value& v, WorkClass& out) {
  out = static_cast<WorkClass>(QLR_TRY(serde::read_enum(v, "WorkClass", kWorkClassNames)));
  return {};
}

DecodeStatus from_json(const json::Value& v, Gesture& out) {
  out = static_cast<Gesture>(QLR_TRY(serde::read_enum(v, "Gesture", kGestureNames)));
  return {};
}

DecodeStatus from_json(const json::Value& v, FailureClass& out) {
  out = static_cast<FailureClass>(QLR_TRY(serde::read_enum(v, "FailureClass", kFailureNames)));
  return {};
}

json::Value to_json(const Lease& lease) {
  serde::ObjectWriter w;
  w.put("owner", json::Value(lease.owner)).put("until", serde::time_to_json(lease.until));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, Lease& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Lease", kLeaseFields));
  Lease lease;
  QLR_TRY_VOID(serde::req(r, 0, lease.owner));
  QLR_TRY_VOID(serde::req(r, 1, lease.until));
  out = std::move(lease);
  return {};
}

// Attributes are written even when empty, as {}, because the reader requires the field.
// Alternatives are left out when empty, and the reader turns their absence back into an empty
// list.
json::Value to_json(const Predicate& p) {
  serde::ObjectWriter attributes;
  for (const auto& [key, value] : p.attributes) attributes.put(key, value);
  serde::ObjectWriter w;
  w.put("event_name", json::Value(p.event_name)).put("attributes", std::move(attributes).done());
  if (!p.alternatives.empty()) {
    json::Array alternatives;
    for (const auto& a : p.alternatives) alternatives.push_back(json::Value(a));
    w.put("alternatives", json::Value(std::move(alternatives)));
  }
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, Predicate& out) {
  // At least 2 of the 3 fields: an array of event name and attributes is complete without
  // alternatives.
  auto r = QLR_TRY(serde::RecordReader::open(v, "Predicate", kPredicateFields, 2));
  Predicate p;
  QLR_TRY_VOID(serde::req(r, 0, p.event_name));
  // Handled by hand and not through req, because the attributes form a map with free keys whose
  // values are kept as raw JSON.
  const json::Value* attributes = r.get(1);
  if (attributes == nullptr) return fail(serde::missing_field("attributes"));
  if (!attributes->is_object()) return fail(serde::invalid_type(*attributes, "a map"));
  // An attribute key given twice keeps its last value: a tree holding "a" as 1 and then as 2
  // yields 2. This differs from the record's own fields, where a duplicate is refused.
  for (const auto& m : attributes->as_object()) p.attributes.insert_or_assign(m.key, m.value);
  // Only an absent field is skipped. A null that is present goes to the field's decoder and does
  // not count as absent.
  if (r.get(2) != nullptr) QLR_TRY_VOID(serde::req(r, 2, p.alternatives));
  out = std::move(p);
  return {};
}

json::Value to_json(const Wait& wait) {
  serde::ObjectWriter w;
  w.put("stream", to_json(wait.stream))
      .put("predicate", to_json(wait.predicate))
      .put("after", to_json(wait.after))
      .put("registered_at", serde::time_to_json(wait.registered_at))
      .put("deadline", serde::time_to_json(wait.deadline))
      .put("reason", json::Value(wait.reason))
      .put("gesture", to_json(wait.gesture));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, Wait& out) {
  // Gesture may be missing, so an array of 6 or 7 elements is accepted.
  auto r = QLR_TRY(serde::RecordReader::open(v, "Wait", kWaitFields, 6));
  Wait wait;
  QLR_TRY_VOID(serde::req(r, 0, wait.stream));
  QLR_TRY_VOID(serde::req(r, 1, wait.predicate));
  QLR_TRY_VOID(serde::req(r, 2, wait.after));
  QLR_TRY_VOID(serde::req(r, 3, wait.registered_at));
  QLR_TRY_VOID(serde::req(r, 4, wait.deadline));
  QLR_TRY_VOID(serde::req(r, 5, wait.reason));
  // Without the field, the gesture keeps the value a default-constructed Wait has. An explicit
  // null is refused, as it is no variant name.
  if (r.get(6) != nullptr) QLR_TRY_VOID(serde::req(r, 6, wait.gesture));
  out = std::move(wait);
  return {};
}

// The payload sits beside the tag in one flat object, as in {"state": "failed", "class":
// "external_call", "cause": "..."}. Pending and completed write the tag alone. Inside a Work this
// object is itself the value of a member named "state", which gives {"state": {"state":
// "pending"}}.
json::Value to_json(const WorkState& state) {
  serde::ObjectWriter w;
  w.put("state", json::Value(state.name()));
  std::visit(
      [&w](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // The branches must be if constexpr: each names members that only its own alternative has,
        // and a plain if would not compile for the others. An alternative with a payload but no
        // branch here would compile and be written without that payload.
        if constexpr (std::is_same_v<S, WorkState::Running>) {
          w.put("lease", to_json(s.lease));
        } else if constexpr (std::is_same_v<S, WorkState::Waiting>) {
          w.put("wait", to_json(s.wait));
        } else if constexpr (std::is_same_v<S, WorkState::Failed>) {
          w.put("class", to_json(s.class_)).put("cause", json::Value(s.cause));
        } else if constexpr (std::is_same_v<S, WorkState::Cancelled>) {
          w.put("reason", json::Value(s.reason));
        }
      },
      state.variant());
  return std::move(w).done();
}

// Reads the object twice: first for the tag, then for the payload fields of the variant it names.
// Only the object form exists, so an array is refused, even when the enclosing Work is itself
// given as an array.
DecodeStatus from_json(const json::Value& v, WorkState& out) {
  const auto status =
      static_cast<WorkStatus>(QLR_TRY(serde::read_internal_tag(v, "WorkState", "state", kWorkStatusNames)));
  // RecordReader keeps a span over these names and no copy, so the arrays must outlive the readers
  // below.
  static constexpr std::array<std::string_view, 1> kLease{"lease"};
  static constexpr std::array<std::string_view, 1> kWait{"wait"};
  static constexpr std::array<std::string_view, 2> kFailed{"class", "cause"};
  static constexpr std::array<std::string_view, 1> kReason{"reason"};
  switch (status) {
    // Nothing but the tag is looked at for pending and completed; a leftover member such as
    // "lease" is ignored.
    case WorkStatus::pending: out = WorkState::Pending{}; return {};
    case WorkStatus::completed: out = WorkState::Completed{}; return {};
    case WorkStatus::running: {
      // Passes the whole object v, since the payload has no object of its own; the "state" member
      // is not among the fields and is skipped. The three cases below work the same way.
      auto r = QLR_TRY(serde::RecordReader::from_object(v, kLease));
      WorkState::Running s;
      QLR_TRY_VOID(serde::req(r, 0, s.lease));
      out = std::move(s);
      return {};
    }
    case WorkStatus::waiting: {
      auto r = QLR_TRY(serde::RecordReader::from_object(v, kWait));
      WorkState::Waiting s;
      QLR_TRY_VOID(serde::req(r, 0, s.wait));
      out = std::move(s);
      return {};
    }
    case WorkStatus::failed: {
      auto r = QLR_TRY(serde::RecordReader::from_object(v, kFailed));
      WorkState::Failed s;
      // Both class and cause are required, so a failed state without either one is refused and out
      // keeps its former value.
      QLR_TRY_VOID(serde::req(r, 0, s.class_));
      QLR_TRY_VOID(serde::req(r, 1, s.cause));
      out = std::move(s);
      return {};
    }
    case WorkStatus::cancelled: {
      auto r = QLR_TRY(serde::RecordReader::from_object(v, kReason));
      WorkState::Cancelled s;
      QLR_TRY_VOID(serde::req(r, 0, s.reason));
      out = std::move(s);
      return {};
    }
  }
  // The tag lookup yields an index below 6 and each status has a case above, so this return only
  // closes the function for the compiler.
  return {};
}

json::Value to_json(const Work& work) {
  serde::ObjectWriter w;
  // The keys must match kWorkFields by spelling, since the reader finds them by name; their order
  // here decides only the order in the output.
  w.put("id", to_json(work.id))
      .put("key", to_json(work.key))
      .put("class", to_json(work.class_))
      .put("aggregate", to_json(work.aggregate))
      .put("priority", json::Value(static_cast<unsigned>(work.priority)))
      .put("state", to_json(work.state))
      .put("attempts", json::Value(work.attempts))
      .put("failures", json::Value(work.failures))
      .put("lease_losses", json::Value(work.lease_losses))
      .put("version", json::Value(work.version))
      .put("created_at", serde::time_to_json(work.created_at))
      .put("updated_at", serde::time_to_json(work.updated_at));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, Work& out) {
  // All 12 fields are required, in the array form too. Each one is decoded on its own: the
  // counters are not compared with each other, nor updated_at with created_at. The fields are read
  // in table order, so when several are missing, the first of them in that order is reported.
  auto r = QLR_TRY(serde::RecordReader::open(v, "Work", kWorkFields));
  Work work;
  QLR_TRY_VOID(serde::req(r, 0, work.id));
  QLR_TRY_VOID(serde::req(r, 1, work.key));
  QLR_TRY_VOID(serde::req(r, 2, work.class_));
  QLR_TRY_VOID(serde::req(r, 3, work.aggregate));
  QLR_TRY_VOID(serde::req(r, 4, work.priority));
  QLR_TRY_VOID(serde::req(r, 5, work.state));
  QLR_TRY_VOID(serde::req(r, 6, work.attempts));
  QLR_TRY_VOID(serde::req(r, 7, work.failures));
  QLR_TRY_VOID(serde::req(r, 8, work.lease_losses));
  QLR_TRY_VOID(serde::req(r, 9, work.version));
  QLR_TRY_VOID(serde::req(r, 10, work.created_at));
  QLR_TRY_VOID(serde::req(r, 11, work.updated_at));
  out = std::move(work);
  return {};
}

}  // namespace qlr::model
