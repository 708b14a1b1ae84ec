#include <map>
#include <vector>

#include "platform/json.h"
#include "ports/port_error_from.h"
#include "ports/replication.h"
#include "store/journal.h"
#include "store/journal_row.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

namespace {

using engine::sql::Value;
using ports::PortError;

constexpr std::uint64_t kMaxCounter = 9223372036854775807ull;

// The stored records are built by the model's own constructors; a batch
// that would not survive them is refused before anything is read. A
// payload those constructors built has passed its size check already (the
// check writes the whole payload as canonical JSON) and is not checked
// again unless the skipped-checks shortcut is off.
ports::Result<void> check_again(const model::NewEvent& event, bool skip_checked) {
  const bool checked = skip_checked && event.payload.size_checked();
  const auto& v = event.payload.variant();
  if (!checked) {
    if (const auto* inline_data = std::get_if<model::Payload::Inline>(&v)) {
      QLR_TRY(model::Payload::with_inline(inline_data->value));
    } else {
      const auto& blob = std::get<model::Payload::Blob>(v);
      QLR_TRY(model::Payload::with_blob(blob.blob, blob.summary));
    }
  }
  QLR_TRY(model::Event::create(event.class_, event.name, event.occurred_at, event.actor, event.payload,
                               event.provenance));
  return {};
}

// n is the batch size; the sum must stay an engine integer.
std::optional<std::uint64_t> advance(std::uint64_t from, std::uint64_t n) {
  if (from > kMaxCounter || n > kMaxCounter - from) return std::nullopt;
  return from + n;
}

}  // namespace

ports::Result<std::optional<std::uint64_t>> stream_head(const MemoryStore& store, const model::StreamId& stream) {
  auto head = QLR_TRY(read_u64_by_id(store, texts::kSelectSequenceById, record_id("qn_heads", stream.key())));
  // A head of 0 is a stream without events, as a missing head is.
  if (head == std::optional<std::uint64_t>(0)) return std::optional<std::uint64_t>();
  return head;
}

namespace {

// `quiet` ends each write with RETURN NONE: its answer is never built.
// Rewritten texts read the head's and the position's fields without a
// SELECT (a missing record reads as NONE either way) and compare the head
// where they read it, in place of a LET only the guard reads. `one_event`
// writes the rows of a batch of one event on record ids bound by the caller
// ($journal_id, $event_id, $count_id with $count) instead of computing them
// in loops over $rows and $counts. An upsert of a standing record is first
// tried as a creation: `head_stands` (the guard finds a head above 0, so
// its record stands) updates the head in place.
std::string transaction_text(std::string_view guard, std::string_view statements, bool quiet, bool one_event,
                             bool head_stands, bool rewritten) {
  const bool fetched_guards = rewritten;
  const std::string line = "\n             ";
  const std::string inner = "\n                 ";
  const std::string end = quiet ? " RETURN NONE;" : ";";
  std::string t;
  t += "BEGIN TRANSACTION;";
  const std::string_view head =
      fetched_guards ? "$head_id.sequence ?? 0" : "(SELECT VALUE sequence FROM ONLY $head_id) ?? 0";
  const std::string_view head_throw = " != $old_head { THROW 'concurrent stream head change'; };";
  t += line;
  if (rewritten) {
    t += "IF (";
    t += head;
    t += ')';
  } else {
    t += "LET $actual = ";
    t += head;
    t += ';';
    t += line;
    t += "IF $actual";
  }
  t += head_throw;
  t += line + (fetched_guards ? "IF qn_meta:journal.position" : "IF (SELECT VALUE position FROM ONLY qn_meta:journal)") +
       " != $old_position { THROW 'concurrent journal position change'; };";
  if (one_event) {
    t += line + "CREATE $journal_id CONTENT $row" + end;
    t += line + "CREATE $event_id CONTENT $row" + end;
    static const CounterText kClassCount("$count_id", "count", "$count");
    t += line + kClassCount.get(quiet, rewritten);
  } else {
    t += line + "FOR $row IN $rows {";
    t += inner + "CREATE type::thing('qn_journal', $row.position) CONTENT $row" + end;
    t += inner + "CREATE type::thing('qn_stream_events', [$row.stream, $row.sequence]) CONTENT $row" + end;
    t += line + "};";
    t += line + "FOR $entry IN $counts {";
    t += inner + "UPSERT type::thing('qn_event_counts', $entry.class) SET count = (count ?? 0) + $entry.count" + end;
    t += line + "};";
  }
  t += line;
  t += head_stands ? "UPDATE" : "UPSERT";
  t += " $head_id CONTENT { sequence: $new_head }";
  t += end;
  t += line + "UPDATE qn_meta:journal SET position = $new_position" + end;
  t += line;
  t += guard;
  t += line;
  t += statements;
  t += line + "COMMIT TRANSACTION;";
  return t;
}

// transaction_text as this thread built it last from the same parts: a
// store writes a few kinds of item, each with one fixed text, so the text
// is compared instead of built again. The last kKept kinds are kept, the
// oldest making room.
std::string kept_transaction_text(std::string_view guard, std::string_view statements, bool quiet, bool one_event,
                                  bool head_stands, bool rewritten) {
  const unsigned flags =
      (quiet ? 1u : 0u) | (one_event ? 2u : 0u) | (head_stands ? 4u : 0u) | (rewritten ? 8u : 0u);
  struct Kept {
    unsigned flags;
    std::string guard;
    std::string statements;
    std::string text;
  };
  constexpr std::size_t kKept = 16;
  thread_local std::vector<Kept> kept;
  for (const Kept& k : kept) {
    if (k.flags == flags && k.statements == statements && k.guard == guard) return k.text;
  }
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.push_back(Kept{flags, std::string(guard), std::string(statements),
                      transaction_text(guard, statements, quiet, one_event, head_stands, rewritten)});
  return kept.back().text;
}

// The bindings of the one-event text, keyed as the loops' type::thing calls
// key the bound row and count; the row is moved out of `rows`. None (and
// nothing moved) when a value is not of a kind those calls key this way:
// the loops then run.
std::optional<Bindings> one_event_bindings(Value& rows, const Value& counts) {
  if (!rows.is_array() || rows.as_array().size() != 1 || !counts.is_array() || counts.as_array().size() != 1) {
    return std::nullopt;
  }
  Value& row = rows.as_array_mut().front();
  const Value& entry = counts.as_array().front();
  if (!row.is_object() || !entry.is_object()) return std::nullopt;
  const Value* position = row.as_object().get("position");
  const Value* stream = row.as_object().get("stream");
  const Value* sequence = row.as_object().get("sequence");
  const Value* event_class = entry.as_object().get("class");
  const Value* count = entry.as_object().get("count");
  auto is_int = [](const Value* v) { return v != nullptr && v->is_number() && v->as_number().is_int(); };
  if (!is_int(position) || !is_int(sequence) || stream == nullptr || !stream->is_strand() || count == nullptr ||
      event_class == nullptr || !event_class->is_strand() || event_class->as_text().empty()) {
    return std::nullopt;
  }
  Bindings out;
  out.emplace_back("journal_id", record_id("qn_journal", engine::sql::Id(position->as_number().as_i64())));
  out.emplace_back("event_id", record_id("qn_stream_events", engine::sql::Id(engine::sql::Array{*stream, *sequence})));
  out.emplace_back("count_id", record_id("qn_event_counts", event_class->as_text()));
  out.emplace_back("count", *count);
  out.emplace_back("row", std::move(row));
  return out;
}

}  // namespace

bool store_rewrites(const MemoryStore& store) { return store.shortcut(engine::dbs::Shortcut::StoreRewrites); }

CounterText::CounterText(std::string_view target, std::string_view field, std::string_view amount) {
  const std::string f(field);
  for (const bool quiet : {false, true}) {
    const std::string set = " " + std::string(target) + " SET " + f + " = (" + f + " ?? 0) + " + std::string(amount) +
                            (quiet ? " RETURN NONE;" : ";");
    texts_[0][quiet] = "UPSERT" + set;
    // A field with a value proves the record stands; an upsert of a standing
    // record is first tried as a creation.
    texts_[1][quiet] =
        "IF " + std::string(target) + "." + f + " != NONE { UPDATE" + set + " } ELSE { UPSERT" + set + " };";
  }
}

const std::string& CounterText::get(bool quiet, bool standing) const { return texts_[standing][quiet]; }

std::string append_transaction_text(std::string_view guard, std::string_view statements, bool quiet, bool one_event,
                                    bool head_stands, bool rewritten) {
  return kept_transaction_text(guard, statements, quiet, one_event, head_stands, rewritten);
}

ports::Result<std::vector<model::Event>> append(const MemoryStore& store, const model::StreamId& stream,
                                                ExpectedHead expected, std::vector<model::NewEvent> events,
                                                std::string_view statements, Bindings bindings) {
  const bool skip_checked = store.shortcut(engine::dbs::Shortcut::SkippedChecks);
  for (const model::NewEvent& event : events) QLR_TRY_VOID(check_again(event, skip_checked));
  const bool rewritten = store_rewrites(store);
  StoreShared& shared = store.shared();
  if (shared.closed.load(std::memory_order_acquire)) return fail(PortError::store("magasin fermé"));
  // The head and the position in one read transaction.
  const SharedReads reads(store);

  const std::string key = stream.key();
  std::uint64_t head = QLR_TRY(stream_head(store, stream)).value_or(0);
  std::uint64_t wanted = expected.kind == ExpectedHead::Kind::Any     ? head
                         : expected.kind == ExpectedHead::Kind::Empty ? 0
                                                                      : expected.sequence;
  if (wanted != head) return fail(PortError::version_conflict(key, wanted, head));
  if (events.empty()) return std::vector<model::Event>();

  auto position = QLR_TRY(read_u64_by_id(store, texts::kSelectPositionById, record_id("qn_meta", "journal")));
  if (!position) return fail(PortError::store("position du journal absente"));
  const std::uint64_t n = events.size();
  auto new_head = advance(head, n);
  if (!new_head) return fail(PortError::store("séquence du flux épuisée"));
  auto new_position = advance(*position, n);
  if (!new_position) return fail(PortError::store("position du journal épuisée"));

  auto context = ports::replication::current();
  std::optional<std::string> origin;
  if (context) origin = context->origin;

  std::vector<JournalRow> rows;
  std::vector<model::Event> recorded;
  rows.reserve(n);
  recorded.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    platform::UtcTime recorded_at = ports::replication::current_context(*store.clock());
    model::Event event = model::Event::with_origin(
        model::Event::from_new(stream, model::StreamSequence{head + i + 1}, recorded_at, std::move(events[i])),
        origin);
    rows.push_back(QLR_TRY(journal_row(event, *position + i + 1)));
    recorded.push_back(std::move(event));
  }

  std::string guard;
  if (context) {
    guard = std::string(texts::kReplicaGuard);
    bindings.emplace_back("replica_previous", QLR_TRY(int_value(context->position - 1)));
    bindings.emplace_back("replica_position", QLR_TRY(int_value(context->position)));
  }
  bindings.emplace_back("head_id", record_id("qn_heads", key));
  bindings.emplace_back("old_head", QLR_TRY(int_value(head)));
  bindings.emplace_back("old_position", QLR_TRY(int_value(*position)));
  bindings.emplace_back("new_head", QLR_TRY(int_value(*new_head)));
  bindings.emplace_back("new_position", QLR_TRY(int_value(*new_position)));
  Value counts = QLR_TRY(bind_counts(class_counts(rows)));
  Value row_values = QLR_TRY(bind_rows(std::move(rows)));
  std::optional<Bindings> one_event;
  if (rewritten) one_event = one_event_bindings(row_values, counts);
  if (one_event) {
    for (auto& binding : *one_event) bindings.push_back(std::move(binding));
  } else {
    bindings.emplace_back("counts", std::move(counts));
    bindings.emplace_back("rows", std::move(row_values));
  }

  BindList binds;
  for (auto& [name, value] : bindings) binds.insert_or_assign(std::move(name), std::move(value));
  const bool head_stands = head > 0 && rewritten;
  const std::string text =
      append_transaction_text(guard, statements, rewritten, one_event.has_value(), head_stands, rewritten);
  QLR_TRY(run_query(store, text, std::move(binds)));
  // Only after the commit: feeds that wake must find the new rows.
  shared.journal_notify.notify_waiters();
  return recorded;
}

ports::Result<std::vector<model::Event>> append_events(const MemoryStore& store, const model::StreamId& stream,
                                                       std::optional<std::uint64_t> expected_head,
                                                       std::vector<model::NewEvent> events) {
  platform::FifoGuard writer(store.shared().write_lock);
  ExpectedHead expected = expected_head ? ExpectedHead::exact(*expected_head) : ExpectedHead::any();
  return append(store, stream, expected, std::move(events), "", {});
}

}  // namespace qlr::store
