/*
 * Builds the stored rows of a work item and writes each change to them together with one journal
 * event. A transition enters through apply_work_transition, which computes the next item and its
 * event; write_work then chooses the row statements and hands both to the journal's append. The
 * searchable columns are copies taken from the item's document, so they are rebuilt on every
 * write. The remaining functions check items read back, convert listing cursors and compute lease
 * ends.
 */
#include "store/work_rows.h"

#include <limits>
#include <utility>
#include <variant>

#include "model/serde.h"
#include "platform/json.h"
#include "ports/port_error_from.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/operation.h"

namespace qlr::store {

namespace {

using engine::sql::Value;
using ports::PortError;

// Row statements of a write: all rows created, or replaced while the stored
// row still carries the version this write rests on; a creation is counted.
constexpr std::string_view kCreateWorkRows =
    "CREATE $entity_id CONTENT $entity; CREATE $order_id CONTENT $entity; CREATE $key_id CONTENT { target: "
    "$entity_id }; ";
// For an item going from version 4 to 5, the stored row must still say 4, otherwise the throw
// abandons the write. The key row needs no update because it links to the work row and holds no
// copy.
constexpr std::string_view kUpdateWorkRows =
    "IF (SELECT VALUE version FROM ONLY $entity_id) != $expected_version { THROW 'concurrent work version change'; "
    "}; UPDATE $entity_id CONTENT $entity; UPDATE $order_id CONTENT $entity;";
// The busy mark: taken (or kept) by a running item, refused while another
// item of the aggregate runs; released by the item's first other write.
constexpr std::string_view kTakeBusyMark =
    "IF (SELECT VALUE target FROM ONLY $busy_id) != NONE AND (SELECT VALUE target FROM ONLY $busy_id) != "
    "$entity_id { THROW 'aggregate already running'; }; UPSERT $busy_id CONTENT { target: $entity_id };";
// The comparison matters because every write of an item that is not running ends here. Creating or
// changing a pending item must not delete the mark held by another item of the same aggregate.
constexpr std::string_view kReleaseBusyMark =
    "IF (SELECT VALUE target FROM ONLY $busy_id) = $entity_id { DELETE $busy_id; };";

// The largest signed span of the date arithmetic: 9223372036854775807 ms.
constexpr std::uint64_t kMaxSpanSeconds = 9223372036854775ULL;
// The remaining 807 ms of the span, in nanoseconds; it applies only when the seconds are at their
// maximum.
constexpr std::uint32_t kMaxSpanNanos = 807000000U;
constexpr std::uint32_t kWorkNanosPerSecond = 1000000000U;

// The id depends on the aggregate alone, so all its items share one row, and that is what limits
// the aggregate to one running item.
Value busy_id_of(const model::Work& work) { return record_id(kWorkBusyTable, work.aggregate.key()); }

// The counter a transition raises, if any.
const std::uint32_t* raised_counter(const model::Work& work, const model::WorkTransition& transition) {
  using T = model::WorkTransition;
  // The returned pointer refers into the given item and is valid only as long as that item. A
  // failure counts only when its class is retryable; other transitions give null.
  const auto& t = transition.variant();
  if (std::holds_alternative<T::Claim>(t)) return &work.attempts;
  if (std::holds_alternative<T::LeaseExpired>(t)) return &work.lease_losses;
  if (const auto* f = std::get_if<T::Fail>(&t); f != nullptr && model::is_retryable(f->class_)) {
    return &work.failures;
  }
  return nullptr;
}

}  // namespace

// Built from the creation instant and the id. An update finds the order row again only because a
// transition leaves both unchanged.
WorkOrderKey work_order_key(const model::Work& work) {
  return WorkOrderKey{work.created_at.unix_seconds(), work.created_at.subsec_nanos(), work.id.as_str()};
}

engine::sql::Id work_order_id(const WorkOrderKey& key) {
  engine::sql::Array parts;
  parts.reserve(3);
  // Stored as numbers, not text, so that 9 sorts before 10 and the table reads in time order.
  parts.emplace_back(static_cast<long long>(key.seconds));
  parts.emplace_back(static_cast<long long>(key.nanos));
  parts.push_back(Value::strand(key.id));
  return engine::sql::Id(std::move(parts));
}

// An engine datetime lets the deadline queries compare and sort instants instead of text.
Value datetime_value(platform::UtcTime at) { return Value(engine::sql::Datetime(at)); }

std::string work_entity_name(const model::WorkId& id) { return "travail " + id.as_str(); }

ports::Result<Value> work_entity(const model::Work& work) {
  const WorkOrderKey order = work_order_key(work);
  json::Object doc;
  // The full document, from which items are read back. The fields after it serve the queries and
  // the version guard, and must agree with it.
  doc.push_back({"record", json::Value(QLR_TRY(json_text(work)))});
  doc.push_back({"version", json::Value(work.version)});
  doc.push_back({"class", to_json(work.class_)});
  doc.push_back({"status", json::Value(work.state.name())});
  doc.push_back({"aggregate", json::Value(work.aggregate.key())});
  doc.push_back({"priority", json::Value(static_cast<unsigned>(work.priority))});
  json::Array ordering;
  ordering.emplace_back(order.seconds);
  ordering.emplace_back(static_cast<std::uint64_t>(order.nanos));
  ordering.emplace_back(order.id);
  doc.push_back({"ordering", json::Value(std::move(ordering))});

  Value entity = QLR_TRY(bind_value(json::Value(std::move(doc))));
  if (entity.kind() != engine::sql::ValueKind::Object) return entity;
  // The link and the datetimes are added after the conversion because JSON has no type for either.
  engine::sql::Object fields = entity.as_object();
  // Set even when no busy row exists; the claim query follows this link and reads a missing target
  // as a free aggregate.
  fields.insert("busy_id", busy_id_of(work));
  // Both stay NONE unless the item runs or waits. Since the whole content is replaced on each
  // write, leaving those states also clears the old deadline.
  Value waiting_stream = Value::none();
  Value deadline = Value::none();
  if (const auto* running = std::get_if<model::WorkState::Running>(&work.state.variant())) {
    deadline = datetime_value(running->lease.until);
  } else if (const auto* waiting = std::get_if<model::WorkState::Waiting>(&work.state.variant())) {
    waiting_stream = Value::strand(waiting->wait.stream.key());
    deadline = datetime_value(waiting->wait.deadline);
  }
  fields.insert("waiting_stream", std::move(waiting_stream));
  fields.insert("deadline", std::move(deadline));
  return Value(std::move(fields));
}

// The rebuilt key is thrown away; only the success of the constructors counts.
ports::Result<void> check_work_key(const model::WorkKey& key) {
  auto kind = QLR_TRY(model::WorkKind::create(key.kind.as_str()));
  QLR_TRY_VOID(model::WorkKey::create(std::move(kind), key.input, key.revision));
  return {};
}

ports::Result<void> check_stored_work(const model::Work& work) {
  QLR_TRY_VOID(check_work_key(work.key));
  if (work.version == 0) return fail(PortError::store("version de travail nulle"));
  // Called only for its failure, when the version does not fit an engine integer.
  QLR_TRY_VOID(int_value(work.version));
  return {};
}

ports::Result<std::vector<model::Work>> query_works(const MemoryStore& store, std::string_view text,
                                                    std::optional<BindList> binds) {
  auto results = QLR_TRY(run_query(store, text, std::move(binds)));
  // No answer at all is an error, whereas an answer with no rows gives an empty list.
  if (results.empty()) return fail(PortError::store("travaux absents"));
  auto works = QLR_TRY(decode_rows<model::Work>(results.back()));
  for (const model::Work& work : works) QLR_TRY_VOID(check_stored_work(work));
  return works;
}

ports::Result<void> write_work(const MemoryStore& store, model::NewEvent event, const model::Work& work,
                               bool create) {
  Bindings binds;
  binds.emplace_back("entity_id", record_id(kWorksTable, work.id.as_str()));
  binds.emplace_back("entity", QLR_TRY(work_entity(work)));
  binds.emplace_back("order_id", record_id(kWorkOrderTable, work_order_id(work_order_key(work))));
  binds.emplace_back("busy_id", busy_id_of(work));
  if (create) {
    // The same JSON text that by_key looks up, so both places have to change together.
    binds.emplace_back("key_id", record_id(kWorkKeysTable, QLR_TRY(json_text(work.key))));
  } else {
    // The given item already carries its next version.
    binds.emplace_back("expected_version", QLR_TRY(int_value(work.version - 1)));
  }

  // Taken from the new state: a claim takes the mark, and the write that ends the run releases it.
  const bool running = work.state.status() == model::WorkStatus::running;
  static const CounterText kWorkCount("qn_meta:counts", "works", "1");
  std::string statements(create ? kCreateWorkRows : kUpdateWorkRows);
  if (create) statements += kWorkCount.get(false, store_rewrites(store));
  // The update statements end without a space, so one is added before the busy-mark text.
  statements += ' ';
  statements += running ? kTakeBusyMark : kReleaseBusyMark;

  std::vector<model::NewEvent> events;
  events.push_back(std::move(event));
  // The rows and the event go in one append, so a throw in the row statements also keeps the event
  // out. An update accepts any head because its version guard already detects a competing change.
  QLR_TRY_VOID(store::append(store, work.stream(), create ? ExpectedHead::empty() : ExpectedHead::any(),
                        std::move(events), statements, std::move(binds)));
  return {};
}

ports::Result<model::Work> apply_work_transition(const MemoryStore& store, const model::Work& stored,
                                                 model::WorkTransition transition, platform::UtcTime at) {
  QLR_TRY_VOID(ensure_version(work_entity_name(stored.id), stored.version, stored.version));
  // Refused before anything is computed, since raising a counter at 4294967295 would wrap it to
  // zero.
  if (const std::uint32_t* counter = raised_counter(stored, transition);
      counter != nullptr && *counter == std::numeric_limits<std::uint32_t>::max()) {
    return fail(PortError::store("compteur du travail épuisé"));
  }
  // The transition is moved into the model on the next line, but the payload and the event name
  // still need it.
  const model::WorkTransition recorded = transition;
  model::Work next = QLR_TRY(stored.transition(std::move(transition), at));
  model::Payload payload = QLR_TRY(next.transition_payload(recorded));
  model::NewEvent event = QLR_TRY(mutation_event(model::EventClass::execution, std::string(recorded.event_name()),
                                                 model::Actor::system(), payload.json(), at));
  // The first write of the function. An earlier refusal leaves the store untouched, which lets
  // claim() go on to its next candidate.
  QLR_TRY_VOID(write_work(store, std::move(event), next, false));
  return next;
}

ports::Result<std::string> work_cursor(const WorkOrderKey& key) {
  json::Array triple;
  triple.emplace_back(key.seconds);
  triple.emplace_back(static_cast<std::uint64_t>(key.nanos));
  triple.emplace_back(key.id);
  return json_text(json::Value(std::move(triple)));
}

// Only the form is checked. The id need not belong to a stored item, since the cursor serves
// merely as a lower bound in the order table.
ports::Result<WorkOrderKey> parse_work_cursor(std::string_view text) {
  const PortError invalid = PortError::store("curseur de travaux invalide");
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array() || parsed->as_array().size() != 3) return fail(invalid);
  const json::Array& parts = parsed->as_array();
  WorkOrderKey key;
  if (!model::serde::from_json(parts[0], key.seconds) || !model::serde::from_json(parts[1], key.nanos) ||
      !model::serde::from_json(parts[2], key.id)) {
    return fail(invalid);
  }
  if (key.nanos >= kWorkNanosPerSecond) return fail(PortError::store("nanos du curseur invalides"));
  return key;
}

ports::Result<platform::UtcTime> lease_until(platform::UtcTime now, LeaseSpan span) {
  // Whole seconds first: nanoseconds of a second or more carry over.
  const std::uint64_t carried = span.nanos / kWorkNanosPerSecond;
  const std::uint32_t nanos = span.nanos % kWorkNanosPerSecond;
  // Comparing with the remaining room avoids a sum that could overflow, and the first test keeps
  // the subtraction from wrapping.
  if (span.seconds > kMaxSpanSeconds || carried > kMaxSpanSeconds - span.seconds) {
    return fail(ports::from_duration_range_error());
  }
  const std::uint64_t seconds = span.seconds + carried;
  // At the maximum number of seconds, 807000000 ns still passes and 807000001 is refused.
  if (seconds == kMaxSpanSeconds && nanos > kMaxSpanNanos) return fail(ports::from_duration_range_error());
  // The bounds above make both casts fit; the addition itself can still leave the range of
  // instants.
  auto until = now.checked_add(static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(nanos));
  if (!until) return fail(PortError::store("bail hors borne"));
  return *until;
}

}  // namespace qlr::store
