/*
 * Cross-checks the store's tables against one another and returns the disagreements as a list of
 * texts, empty when none is found. verify_store creates a Verifier for one run, and run() drives
 * the passes in a fixed order. The journal and heads passes read page by page and gather totals in
 * members; the position, class and counter checks then compare these or fresh row counts with
 * stored numbers, and the table passes check rows one at a time. A disagreement is recorded and
 * the run goes on, while a failed read ends it with an error and drops the findings gathered so
 * far.
 */
#include "store/verification.h"

#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "model/event.h"
#include "model/node.h"
#include "model/relation.h"
#include "model/serde.h"
#include "model/state.h"
#include "model/work.h"
#include "platform/json.h"
#include "store/journal.h"
#include "store/journal_read.h"
#include "store/maintenance.h"
#include "store/memory_store.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

namespace {

using engine::sql::Id;
using engine::sql::Value;
using model::StreamId;
using ports::PortError;

constexpr std::string_view kSelectCountById = "SELECT VALUE count FROM ONLY $id;";
constexpr std::string_view kSelectClassTotals = "SELECT id,count FROM qn_event_counts;";
constexpr std::string_view kSelectCounters = "SELECT * FROM ONLY qn_meta:counts;";

// Sums are tested against this bound by subtraction before they are made, since an unsigned
// addition would wrap silently and could match by accident.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The row's `record` text decoded as T.
template <class T>
ports::Result<T> row_record(const json::Value& row) {
  // A row that is no object, a missing field and a field that is no text all end in the same
  // error.
  const json::Value* field = row.is_object() ? row.find("record") : nullptr;
  if (field == nullptr || !field->is_string()) return fail(PortError::store("document absent de l'index"));
  return decode_record<T>(field->as_string());
}

// Returns a reference into `row`, or to a shared static null, so `row` must outlive the result. An
// absent field then simply differs from whatever value the caller expects.
const json::Value& field_or_null(const json::Value& row, std::string_view name) {
  static const json::Value null;
  const json::Value* field = row.is_object() ? row.find(name) : nullptr;
  return field == nullptr ? null : *field;
}

// The row's id is the pair [stream key, sequence], so one event of a stream is fetched directly by
// id.
ports::Result<Value> stream_event_id(const StreamId& stream, std::uint64_t sequence) {
  Value stream_key = QLR_TRY(bind_value(stream.key()));
  Value number = QLR_TRY(int_value(sequence));
  engine::sql::Array key{std::move(stream_key), std::move(number)};
  return record_id("qn_stream_events", Id(std::move(key)));
}

// Good for one run only: the totals and the tally build up in members that are not reset, and
// run() moves the findings out.
class Verifier {
 public:
  explicit Verifier(MemoryStore& store) : store_(store) {}

  ports::Result<std::vector<std::string>> run() {
    // Read first because journal_pass measures each entry against it.
    auto position = QLR_TRY(read_u64_by_id(store_, texts::kSelectPositionById, record_id("qn_meta", "journal")));
    if (!position) return fail(PortError::store("position absente"));
    position_ = *position;
    QLR_TRY_VOID(journal_pass());
    QLR_TRY_VOID(heads_pass());
    // Needs both passes above. Entries still in the journal plus retired ones must account for
    // every position: with position 10, 7 read and 3 retired agree, while 6 and 3 give a finding.
    if (entries_seen_ > kMax - retired_total_ || entries_seen_ + retired_total_ != position_) {
      findings_.push_back("journal : trou ou position incohérente");
    }
    QLR_TRY_VOID(class_totals());
    QLR_TRY_VOID(store_counters());
    // class_totals has removed each class that has a counter row, so what is left was met in the
    // journal but has no counter. Tested earlier, the tally would still hold the matched classes.
    if (!tally_.empty()) findings_.push_back("compteur de classe manquant");
    QLR_TRY_VOID(table_pass("qn_stream_events", &Verifier::check_stream_event));
    QLR_TRY_VOID(table_pass("qn_relations", &Verifier::check_relation));
    QLR_TRY_VOID(table_pass("qn_snapshots", &Verifier::check_snapshot));
    QLR_TRY_VOID(table_pass("qn_works", &Verifier::check_work));
    return std::move(findings_);
  }

 private:
  using RowCheck = ports::Result<void> (Verifier::*)(const json::Value& row);

  ports::Result<void> journal_pass() {
    std::optional<std::uint64_t> cursor;
    const ports::JournalFilter all;
    for (;;) {
      auto page = QLR_TRY(read_journal_entries(store_, cursor, all, kMaintenancePage));
      if (page.empty()) return {};
      // The next page starts from the last position read; an empty page ends the pass.
      cursor = page.back().position;
      for (const JournalEntry& entry : page) {
        ++entries_seen_;
        json::Value class_name = model::to_json(entry.event.class_);
        if (!class_name.is_string()) return fail(PortError::store("classe illisible"));
        ++tally_[class_name.as_string()];

        const model::Event& event = entry.event;
        // An entry is beyond the head if it passes the journal position or its own stream's head.
        // With position 10, entry 11 is flagged without reading a head; entry 9 with sequence 5 is
        // flagged if its stream has no head or a head of 4.
        bool beyond = entry.position > position_;
        if (!beyond) {
          auto head = QLR_TRY(store::stream_head(store_, event.stream));
          beyond = !head || event.sequence.value > *head;
        }
        if (beyond) findings_.push_back("événement " + std::to_string(entry.position) + " hors tête");

        auto copy = QLR_TRY(load_record<model::Event>(store_, QLR_TRY(stream_event_id(event.stream, event.sequence.value))));
        // A missing copy is an empty optional and differs from the event, so one test covers both
        // an absent and an altered copy.
        if (copy != std::optional<model::Event>(event)) {
          findings_.push_back("journal/flux divergent à " + std::to_string(entry.position));
        }
      }
    }
  }

  ports::Result<void> heads_pass() {
    std::optional<engine::sql::Thing> cursor;
    for (;;) {
      auto page = QLR_TRY(maintenance_page(store_, "qn_heads", cursor));
      if (page.empty()) return {};
      cursor = QLR_TRY(read_record_id(&page.back()));
      for (const json::Value& row : page) {
        const json::Value* id = row.is_object() ? row.find("id") : nullptr;
        std::string key = QLR_TRY(record_key_text(id, "tête sans identité"));
        // A stream without a retired count row counts as having retired nothing.
        std::uint64_t retired =
            QLR_TRY(read_u64_by_id(store_, kSelectCountById, record_id("qn_retired_counts", key))).value_or(0);
        // An error and not a finding: the sum could no longer be held, and run() needs it for the
        // position check.
        if (retired > kMax - retired_total_) return fail(PortError::store("rétention hors borne"));
        retired_total_ += retired;
        std::uint64_t stored = QLR_TRY(count_rows(store_, "qn_stream_events", "stream = $stream",
                                                  bind_list({{"stream", QLR_TRY(bind_value(key))}})));
        std::uint64_t head = QLR_TRY(read_counter(row, "sequence"));
        // Each stream must account for its whole sequence: a head of 8 with 3 retired needs 5
        // stored rows, and 4 give a finding.
        if (stored > kMax - retired || stored + retired != head) {
          findings_.push_back("flux " + key + " : trou ou tête incohérente");
        }
      }
    }
  }

  ports::Result<void> class_totals() {
    auto results = QLR_TRY(run_query(store_, kSelectClassTotals, std::nullopt));
    auto last = QLR_TRY(optional_row(results));
    if (!last) return fail(PortError::store("classes absentes"));
    std::vector<json::Value> rows;
    if (auto decoded = model::serde::from_json(*last, rows); !decoded) {
      return fail(PortError::store(std::move(decoded).error().message));
    }
    for (const json::Value& row : rows) {
      const json::Value* id = row.is_object() ? row.find("id") : nullptr;
      std::string name = QLR_TRY(record_key_text(id, "classe sans identité"));
      std::uint64_t counted = 0;
      // Taking the class out of the tally marks it as matched for run(). A class with a counter
      // but no journal entry compares as 0, and retired entries are not part of the count.
      if (auto node = tally_.extract(name)) counted = node.mapped();
      std::uint64_t stored = QLR_TRY(read_counter(row, "count"));
      if (counted != stored) findings_.push_back("compteur de classe " + name + " incohérent");
    }
    return {};
  }

  ports::Result<void> store_counters() {
    auto results = QLR_TRY(run_query(store_, kSelectCounters, std::nullopt));
    if (results.empty()) return fail(PortError::store("compteurs absents"));
    const json::Value counts = results.front();
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"qn_nodes", "nodes"}, {"qn_relations", "relations"}, {"qn_works", "works"}, {"qn_embeddings", "embeddings"}};
    for (const auto& [table, name] : kPairs) {
      // The condition "true" keeps every row, so the counter is compared with the table's full
      // size.
      std::uint64_t rows = QLR_TRY(count_rows(store_, table, "true", std::nullopt));
      std::uint64_t counter = QLR_TRY(read_counter(counts, name));
      if (rows != counter) findings_.push_back("compteur " + std::string(name) + " incohérent");
    }
    return {};
  }

  // Walks a whole table, handing each row to `check`. A check records a disagreement itself and
  // returns an error only to stop the run.
  ports::Result<void> table_pass(std::string_view table, RowCheck check) {
    std::optional<engine::sql::Thing> cursor;
    for (;;) {
      auto page = QLR_TRY(maintenance_page(store_, table, cursor));
      if (page.empty()) return {};
      cursor = QLR_TRY(read_record_id(&page.back()));
      for (const json::Value& row : page) QLR_TRY_VOID((this->*check)(row));
    }
  }

  // The reverse of journal_pass, which starts from the journal and so cannot meet a stream row
  // whose journal entry is gone.
  ports::Result<void> check_stream_event(const json::Value& row) {
    std::uint64_t position = QLR_TRY(read_counter(row, "position"));
    std::optional<model::Event> indexed;
    if (auto decoded = row_record<model::Event>(row)) indexed = std::move(*decoded);
    // Tested before the cast below, which turns the unsigned position into a signed record number.
    if (position > kMaxJournalNumber) return fail(ports::from_int_conversion_error());
    auto stored = QLR_TRY(load_record<model::Event>(store_, record_id("qn_journal", static_cast<std::int64_t>(position))));
    if (stored != indexed) findings_.push_back("flux/journal divergent à " + std::to_string(position));
    return {};
  }

  ports::Result<void> check_relation(const json::Value& row) {
    auto relation = row_record<model::Relation>(row);
    // Everything below needs the decoded relation, so an unreadable record is noted and the walk
    // moves to the next row.
    if (!relation) {
      findings_.push_back(relation.error().to_string());
      return {};
    }
    const std::string& id = relation->id.as_str();
    // The row is JSON, so the expected links are put in the same form before they are compared.
    const json::Value from = record_id("qn_nodes", relation->key.from.as_str()).into_json();
    const json::Value to = record_id("qn_nodes", relation->key.to.as_str()).into_json();
    if (field_or_null(row, "in") != from || field_or_null(row, "out") != to) {
      findings_.push_back("relation " + id + " : arête native divergente");
    }
    for (const model::NodeId* node : {&relation->key.from, &relation->key.to}) {
      if (!QLR_TRY(store_.get(*node))) findings_.push_back("relation " + id + " : nœud absent " + node->as_str());
    }
    return {};
  }

  ports::Result<void> check_snapshot(const json::Value& row) {
    auto snapshot = row_record<model::Snapshot>(row);
    if (!snapshot) {
      findings_.push_back(snapshot.error().to_string());
      return {};
    }
    // Snapshots of projection streams are not measured against a stream head.
    if (snapshot->stream.kind() == StreamId::Kind::projection) return {};
    auto head = QLR_TRY(store::stream_head(store_, snapshot->stream));
    // A snapshot may reach the head but not pass it: with a head of 5, through 5 is accepted and 6
    // is flagged. A stream without a head is flagged too.
    if (!head || snapshot->through.value > *head) {
      findings_.push_back("instantané " + snapshot->stream.key() + " hors flux");
    }
    return {};
  }

  ports::Result<void> check_work(const json::Value& row) {
    auto work = row_record<model::Work>(row);
    if (!work) {
      findings_.push_back(work.error().to_string());
      return {};
    }
    const std::string& id = work->id.as_str();
    const json::Value& status = field_or_null(row, "status");
    bool diverges = !status.is_string() || status.as_string() != work->state.name();
    // The lookup by key runs only if the status column agrees, so a row gives at most one index
    // finding. It must lead back to an equal work, not just to some work.
    if (!diverges) {
      auto indexed = QLR_TRY(store_.by_key(work->key));
      diverges = !indexed || *indexed != *work;
    }
    if (diverges) findings_.push_back("travail " + id + " : index divergent");

    if (const auto* waiting = std::get_if<model::WorkState::Waiting>(&work->state.variant())) {
      const model::Wait& wait = waiting->wait;
      // A stream with no head reads as 0, so a wait after 0 is accepted on it, while a wait after
      // 3 needs a head of at least 3.
      std::uint64_t head = QLR_TRY(store::stream_head(store_, wait.stream)).value_or(0);
      const json::Value& column = field_or_null(row, "waiting_stream");
      if (head < wait.after.value || !column.is_string() || column.as_string() != wait.stream.key()) {
        findings_.push_back("travail " + id + " : flux attendu incohérent");
      }
      // A deadline equal to the registration time is accepted.
      if (wait.deadline < wait.registered_at) findings_.push_back("travail " + id + " : échéance avant attente");
    }
    return {};
  }

  MemoryStore& store_;
  std::vector<std::string> findings_;
  std::map<std::string, std::uint64_t> tally_;
  std::uint64_t position_ = 0;
  std::uint64_t entries_seen_ = 0;
  std::uint64_t retired_total_ = 0;
};

}  // namespace

ports::Result<std::vector<std::string>> verify_store(MemoryStore& store) {
  // Held until the run ends: the passes compare numbers read at different moments, and an append
  // between the journal pass and the class totals would show up as a false disagreement.
  platform::FifoGuard writer(store.shared().write_lock);
  return Verifier(store).run();
}

}  // namespace qlr::store
