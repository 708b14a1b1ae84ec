// The work queue on the engine: creation by key, lookups, claims under a
// lease, transitions, and the scheduler's reads (waits, deadlines, due work,
// listing in creation order). Writes hold the store's write lock for their
// whole run; reads take none.
#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <variant>

#include "model/serde.h"
#include "model/work.h"
#include "platform/fifo_mutex.h"
#include "platform/json.h"
#include "ports/replication.h"
#include "ports/store_records.h"
#include "ports/work_records.h"
#include "store/memory_store.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/work_rows.h"

namespace qlr::store {

namespace {

using engine::sql::Value;
using ports::PortError;

// Follows the link from the key row to the work row, so the answer is the current document and not
// a copy kept under the key.
constexpr std::string_view kSelectWorkByKey = "RETURN $id.target.record;";
// The column is filled only while an item waits, so items in other states never match a stream
// here.
constexpr std::string_view kSelectWaitingOn = "SELECT VALUE record FROM qn_works WHERE waiting_stream = $stream;";
constexpr std::string_view kSelectNextDeadline =
    "SELECT VALUE deadline FROM qn_works WHERE deadline != NONE ORDER BY deadline ASC LIMIT 1;";
// The bound is inclusive: a deadline equal to $now is already due, and due() uses the same <= on
// the decoded item.
constexpr std::string_view kSelectDue =
    "SELECT VALUE record FROM qn_works WHERE deadline != NONE AND deadline <= $now;";
// Lower priority numbers come first, then aggregates that are not in $served, then the oldest
// item. An empty $classes accepts any class. The busy_id link leads to a row only while an item of
// the same aggregate runs, so NONE means the aggregate is free.
constexpr std::string_view kSelectClaimCandidates =
    "SELECT record, priority, ordering, (aggregate IN $served) AS served FROM qn_works WHERE status = 'pending' AND "
    "(array::len($classes) = 0 OR class IN $classes) AND busy_id.target = NONE ORDER BY priority ASC, served ASC, "
    "ordering ASC LIMIT 64 START $offset;";
constexpr std::string_view kListHead = "SELECT VALUE record FROM $source WHERE ";
constexpr std::string_view kListTail = " LIMIT $limit;";

// Must equal the LIMIT in kSelectClaimCandidates. If it were larger, a full page would look short
// and end the search early; if smaller, successive pages would overlap.
constexpr std::uint64_t kClaimPageRows = 64;
// One below 4294967295, so the extra row that list() asks for brings the largest request to
// exactly that number.
constexpr std::uint64_t kListLimitMax = 4294967294ULL;
constexpr std::uint64_t kLargestEngineInt = 9223372036854775807ULL;

// One row of the claim query; the sort fields only order the rows.
struct Candidate {
  std::string record;
};

// The position in this list is the index passed to req() below, so reordering or extending it
// means changing those indexes too.
constexpr std::array<std::string_view, 1> kCandidateFields = {"record"};

model::DecodeStatus from_json(const json::Value& value, Candidate& out) {
  auto reader = QLR_TRY(model::serde::RecordReader::open(value, "Candidate", kCandidateFields));
  return model::serde::req(reader, 0, out.record);
}

// Keeps the decoder's message but reports it as a store error, because the unreadable value came
// out of the store and not from the caller.
PortError work_decode_failure(json::DecodeError&& error) { return PortError::store(std::move(error.message)); }

// The creation event's payload: the new id, the key, the class, the aggregate.
json::Value enqueued_payload(const model::Work& work) {
  json::Object payload;
  payload.push_back({"work_id", to_json(work.id)});
  payload.push_back({"kind", to_json(work.key.kind)});
  payload.push_back({"input", json::Value(work.key.input)});
  payload.push_back({"revision", json::Value(work.key.revision)});
  payload.push_back({"class", to_json(work.class_)});
  payload.push_back({"aggregate", to_json(work.aggregate)});
  return json::Value(std::move(payload));
}

// The order rows strictly after the cursor's, to the end of the table.
Value order_rows_after(const WorkOrderKey& key) {
  engine::sql::IdRange range;
  range.beg_kind = engine::sql::BoundKind::Excluded;
  range.beg = work_order_id(key);
  range.end_kind = engine::sql::BoundKind::Unbounded;
  return record_id(kWorkOrderTable, engine::sql::Id(std::move(range)));
}

}  // namespace

// Creation is idempotent by key: the flag is true for a new item and false when the key was
// already stored. In the second case the stored item is returned as it is, and the request's other
// fields are dropped.
ports::Result<std::pair<model::Work, bool>> MemoryStore::create(model::WorkRequest request, platform::UtcTime now) {
  QLR_TRY_VOID(check_work_key(request.key));
  platform::FifoGuard writer(shared().write_lock);
  // The lookup has to run under the lock. Two callers with the same key would otherwise both find
  // nothing and both go on to create; here the second one finds the first one's item.
  if (auto stored = QLR_TRY(by_key(request.key))) return std::pair(std::move(*stored), false);

  model::Work work = model::Work::create(std::move(request), now);
  model::NewEvent event = QLR_TRY(
      mutation_event(model::EventClass::execution, "work.enqueued", model::Actor::system(), enqueued_payload(work), now));
  QLR_TRY_VOID(write_work(*this, std::move(event), work, true));
  return std::pair(std::move(work), true);
}

// An unknown id gives an empty optional, not an error. A document that carries another id than the
// one it was stored under is treated as corruption.
ports::Result<std::optional<model::Work>> MemoryStore::get(const model::WorkId& id) {
  auto work = QLR_TRY(load_document<model::Work>(*this, kWorksTable, id.as_str()));
  if (!work) return std::optional<model::Work>();
  QLR_TRY_VOID(check_stored_work(*work));
  if (work->id != id) return fail(PortError::store("identité de travail corrompue"));
  return work;
}

ports::Result<std::optional<model::Work>> MemoryStore::by_key(const model::WorkKey& key) {
  // Looked up exactly as given: a key that fails its checks finds nothing.
  const std::string key_text = QLR_TRY(json_text(key));
  auto results =
      QLR_TRY(run_field_read(*this, kSelectWorkByKey, record_id(kWorkKeysTable, key_text), {"target", "record"}));
  if (results.empty()) return fail(PortError::store("index de travail illisible"));
  const json::Value& found = results.back();
  if (found.is_null()) return std::optional<model::Work>();
  if (!found.is_string()) return fail(PortError::store("index de travail illisible"));
  model::Work work = QLR_TRY(decode_record<model::Work>(found.as_string()));
  QLR_TRY_VOID(check_stored_work(work));
  // The key inside the document is compared as well, so a key row that points at the wrong work
  // item is reported instead of returning that item.
  if (!(work.key == key)) return fail(PortError::store("clé de travail corrompue"));
  return std::optional<model::Work>(std::move(work));
}

// Walks the candidates page by page and claims the first one that the request accepts and the
// model lets through. An empty optional means that all pages were searched without success.
ports::Result<std::optional<model::Work>> MemoryStore::claim(const ports::ClaimRequest& request) {
  const platform::UtcTime now = ports::replication::current_context(*clock());
  // This instant becomes the time of the claim transition, whichever candidate is finally taken.
  platform::FifoGuard writer(shared().write_lock);

  const Value classes = QLR_TRY(bind_value(request.classes));
  std::vector<std::string> served_keys;
  served_keys.reserve(request.served.size());
  for (const model::StreamId& stream : request.served) served_keys.push_back(stream.key());
  const Value served = QLR_TRY(bind_value(served_keys));

  std::uint64_t offset = 0;
  // Paging by offset needs a stable set of rows. The write lock is held across all pages and a
  // skipped candidate is left unwritten, so no row moves from one page to another.
  for (;;) {
    BindList binds;
    binds.emplace("classes", classes);
    binds.emplace("served", served);
    binds.emplace("offset", QLR_TRY(int_value(offset)));
    auto results = QLR_TRY(run_query(*this, kSelectClaimCandidates, std::move(binds)));
    if (results.empty()) return fail(PortError::store("candidats absents"));
    std::vector<Candidate> rows;
    if (auto decoded = model::serde::from_json(results.back(), rows); !decoded) {
      return fail(work_decode_failure(std::move(decoded).error()));
    }
    const bool short_page = rows.size() < kClaimPageRows;

    for (const Candidate& row : rows) {
      model::Work work = QLR_TRY(decode_record<model::Work>(row.record));
      QLR_TRY_VOID(check_stored_work(work));
      // The query filters on the status column, a copy made when the row was written. The decoded
      // document decides, and a disagreement means that the two have drifted apart.
      if (work.state.status() != model::WorkStatus::pending) {
        return fail(PortError::store("index de statut de travail corrompu"));
      }
      // The query knows only status, class and busy mark, so the request's own test still has to
      // run on the full item.
      if (!request.accepts(work)) continue;
      // A claim raises both; an item where either cannot grow stays queued.
      if (work.version >= kLargestEngineInt || work.attempts == std::numeric_limits<std::uint32_t>::max()) continue;
      auto claimed = apply_work_transition(
          *this, work, model::WorkTransition::Claim{model::Lease{request.owner, request.until}}, now);
      if (claimed) return std::optional<model::Work>(std::move(*claimed));
      // A refusal by the model concerns this item alone, so the next candidate is tried. Any other
      // error ends the call, since it may affect the following items too.
      if (claimed.error().get_if<model::ModelError>() != nullptr) continue;
      return fail(std::move(claimed).error());
    }

    // Fewer than 64 rows means there is no further page. With exactly 64 candidates, one more
    // query runs and answers an empty page.
    if (short_page) return std::optional<model::Work>();
    if (offset > std::numeric_limits<std::uint64_t>::max() - kClaimPageRows) {
      return fail(PortError::store("offset de réclamation épuisé"));
    }
    offset += kClaimPageRows;
  }
}

// The version is checked twice: here against the item just read, which gives the caller a version
// error, and again by the guard inside the write's transaction.
ports::Result<model::Work> MemoryStore::update(const model::WorkId& id, std::uint64_t expected_version,
                                               model::WorkTransition transition, platform::UtcTime now) {
  platform::FifoGuard writer(shared().write_lock);
  auto stored = QLR_TRY(get(id));
  if (!stored) return fail(PortError::not_found(work_entity_name(id)));
  QLR_TRY_VOID(ensure_version(work_entity_name(id), expected_version, stored->version));
  return apply_work_transition(*this, *stored, std::move(transition), now);
}

ports::Result<std::vector<model::Work>> MemoryStore::waiting_on_stream(const model::StreamId& stream) {
  Value key = QLR_TRY(bind_value(stream.key()));
  auto works = QLR_TRY(query_works(*this, kSelectWaitingOn, bind_list({{"stream", std::move(key)}})));
  // Each match is checked against its own document, because the waiting_stream column is a copy.
  // One mismatch fails the whole call.
  for (const model::Work& work : works) {
    const auto* waiting = std::get_if<model::WorkState::Waiting>(&work.state.variant());
    if (waiting == nullptr || !(waiting->wait.stream == stream)) {
      return fail(PortError::store("index d'attente de travail corrompu"));
    }
  }
  return works;
}

ports::Result<std::optional<platform::UtcTime>> MemoryStore::next_deadline() {
  auto results = QLR_TRY(run_query(*this, kSelectNextDeadline, std::nullopt));
  if (results.empty()) return fail(PortError::store("échéances absentes"));
  std::vector<platform::UtcTime> deadlines;
  if (auto decoded = model::serde::from_json(results.back(), deadlines); !decoded) {
    return fail(work_decode_failure(std::move(decoded).error()));
  }
  // Only running and waiting items carry a deadline, so an empty answer means that nothing is
  // leased or waiting.
  if (deadlines.empty()) return std::optional<platform::UtcTime>();
  return std::optional<platform::UtcTime>(deadlines.front());
}

// Sorts the due items into expired leases and expired waits and changes none of them; the caller
// has to apply the transitions.
ports::Result<ports::DueWork> MemoryStore::due(platform::UtcTime now) {
  auto works = QLR_TRY(query_works(*this, kSelectDue, bind_list({{"now", datetime_value(now)}})));
  ports::DueWork due;
  for (model::Work& work : works) {
    const auto& state = work.state.variant();
    if (const auto* running = std::get_if<model::WorkState::Running>(&state); running && running->lease.until <= now) {
      due.expired_leases.push_back(std::move(work));
    } else if (const auto* waiting = std::get_if<model::WorkState::Waiting>(&state);
               waiting && waiting->wait.deadline <= now) {
      due.expired_waits.push_back(std::move(work));
    } else {
      // Reached when the deadline column says due but the document is neither running nor waiting,
      // or holds a later instant.
      return fail(PortError::store("index d'échéance de travail corrompu"));
    }
  }
  return due;
}

ports::Result<ports::WorkPage> MemoryStore::list(const ports::WorkFilter& filter, const ports::PageRequest& page) {
  ports::WorkPage out;
  // A zero limit answers an empty page without a cursor and without a query. It also ensures that
  // works.back() below has an element whenever a next page exists.
  if (page.limit == 0) return out;

  BindList binds;
  std::string where;
  // Clauses are fixed texts and the filter's values travel as binds, so no value becomes part of
  // the query text.
  auto add_clause = [&where](std::string_view clause) {
    if (!where.empty()) where += " AND ";
    where += clause;
  };
  if (filter.class_) {
    add_clause("class = $class");
    binds.insert_or_assign("class", QLR_TRY(bind_value(*filter.class_)));
  }
  if (filter.status) {
    add_clause("status = $status");
    binds.insert_or_assign("status", Value::strand(std::string(model::as_str(*filter.status))));
  }
  if (filter.aggregate) {
    add_clause("aggregate = $aggregate");
    binds.insert_or_assign("aggregate", Value::strand(filter.aggregate->key()));
  }
  // The head ends in WHERE, so a listing without a filter still needs a condition.
  if (where.empty()) where = "true";

  if (page.after) {
    // No ORDER BY is used: creation order comes from the ids of the order table, read from just
    // after the cursor or from the start.
    binds.insert_or_assign("source", order_rows_after(QLR_TRY(parse_work_cursor(*page.after))));
  } else {
    binds.insert_or_assign("source", Value::table(std::string(kWorkOrderTable)));
  }
  // Capped before adding one, so that the largest possible limit cannot wrap to zero.
  const std::uint64_t limit = std::min(page.limit, kListLimitMax);
  binds.insert_or_assign("limit", QLR_TRY(int_value(limit + 1)));

  std::string text(kListHead);
  text += where;
  text += kListTail;
  auto works = QLR_TRY(query_works(*this, text, std::move(binds)));
  for (const model::Work& work : works) {
    if (!filter.matches(work)) return fail(PortError::store("index de filtre de travail corrompu"));
  }
  // The extra row only shows that more follows. With limit 2 and three rows read, two are kept and
  // the cursor names the second; with two rows read there is no cursor.
  const bool more = works.size() > limit;
  if (more) works.resize(limit);
  // Must come after the resize, so that the cursor names the last item returned and the dropped
  // row opens the next page.
  if (more) out.next = QLR_TRY(work_cursor(work_order_key(works.back())));
  out.items = std::move(works);
  return out;
}

}  // namespace qlr::store
