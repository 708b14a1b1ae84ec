/*
 * Walks the journal page by page under the write lock, picks the entries whose retention has run
 * out and deletes each page's picks in one transaction. Before that transaction it compares the
 * picks per stream with the rows still stored, to learn which streams the page empties and whose
 * snapshots must go with it. Once the journal is done, the same lock covers a sweep of the text
 * and embedding rows whose node is gone. The report is added up only from pages that were
 * committed.
 */
#include "store/compaction.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "model/node.h"
#include "model/serde.h"
#include "model/work.h"
#include "platform/json.h"
#include "platform/record.h"
#include "store/checkpoints.h"
#include "store/journal_read.h"
#include "store/maintenance.h"
#include "store/memory_store.h"
#include "store/query_runner.h"

namespace qlr::store {

const std::string_view kCompactPageText =
    "BEGIN TRANSACTION;\n"
    "                FOR $row IN $doomed {\n"
    "                    DELETE type::thing('qn_journal',$row.position);\n"
    "                    DELETE type::thing('qn_stream_events',[$row.stream,$row.sequence]);\n"
    "                    UPDATE type::thing('qn_event_counts',$row.class) SET count -= 1;\n"
    "                    UPSERT type::thing('qn_retired_counts',$row.stream) SET count = (count ?? 0) + 1;\n"
    "                };\n"
    "                FOR $stream IN $emptied { DELETE type::thing('qn_snapshots',$stream); };\n"
    "                COMMIT TRANSACTION;";

// Serves both index tables: `$embeddings` is the number to take off the embeddings total, and is 0
// when the rows are not embeddings.
const std::string_view kRemoveOrphansText =
    "BEGIN TRANSACTION;\n"
    "                FOR $id IN $ids { DELETE $id; };\n"
    "                UPSERT qn_meta:counts SET embeddings = (embeddings ?? 0) - $embeddings;\n"
    "                COMMIT TRANSACTION;";

namespace {

using model::StreamId;
using ports::PortError;

constexpr std::int64_t kDaySeconds = 86400;

// True when `from` + `days` is at or before `now`; an instant past the
// time type's range never comes, so the entry stays.
bool aged(platform::UtcTime from, std::uint32_t days, platform::UtcTime now) {
  // Worked out in 64-bit seconds: 30 days are 2,592,000 s, and even the largest 32-bit day count
  // fits.
  auto until = from.checked_add_seconds(static_cast<std::int64_t>(days) * kDaySeconds);
  return until && *until <= now;
}

// The stream kinds whose payload entry_expired reads as a node id.
bool names_node(StreamId::Kind kind) {
  using K = StreamId::Kind;
  return kind == K::session || kind == K::subject || kind == K::workspace || kind == K::agent || kind == K::node;
}

bool ended(const model::WorkState& state) {
  using S = model::WorkStatus;
  const S status = state.status();
  return status == S::completed || status == S::failed || status == S::cancelled;
}

// The field names are those kCompactPageText reads from `$row`; renaming one here without the
// other breaks the deletions.
json::Value doomed_object(const JournalEntry& entry) {
  json::Object o;
  o.push_back({"position", json::Value(entry.position)});
  o.push_back({"sequence", json::Value(entry.event.sequence.value)});
  o.push_back({"stream", json::Value(entry.event.stream.key())});
  o.push_back({"class", model::to_json(entry.event.class_)});
  return json::Value(std::move(o));
}

}  // namespace

ports::Result<bool> entry_expired(MemoryStore& store, const JournalEntry& entry, platform::UtcTime now) {
  using Rule = model::Retention::Rule;
  const model::Event& event = entry.event;
  const model::Retention retention = model::retention(event.class_);
  // A rule without a day count is taken as 0 days, so it has run out as soon as its starting
  // instant is reached.
  const std::uint32_t days = retention.days.value_or(0);
  switch (retention.rule) {
    case Rule::forever:
      return false;
    case Rule::after_days:
      return aged(event.recorded_at, days, now);
    // In a work stream the age runs from the work's last update, and only once it has ended: with
    // 30 days and a work completed on day 10 and not updated since, its events go from day 40,
    // however old they are. Open work, or work that is not found, keeps its entries.
    case Rule::after_days_or_work_ended: {
      if (event.stream.kind() != StreamId::Kind::work) return aged(event.recorded_at, days, now);
      auto work = QLR_TRY(store.get(model::WorkId::from_text_unchecked(event.stream.payload())));
      return work && ended(work->state) && aged(work->updated_at, days, now);
    }
    // Entries go once the node's tombstone is dated at or before `now`. A node that is not found
    // keeps them, unlike in remove_orphan_documents, where a missing node counts as gone.
    case Rule::while_node_lives: {
      if (!names_node(event.stream.kind())) return false;
      auto node = QLR_TRY(store.get(model::NodeId::from_text_unchecked(event.stream.payload())));
      return node && node->state.tombstone && node->state.tombstone->at <= now;
    }
  }
  return false;
}

// Takes no lock itself; compact_journal calls it with the write lock held. Each page of orphans is
// its own transaction, so a failure leaves earlier pages deleted.
ports::Result<std::uint64_t> remove_orphan_documents(MemoryStore& store, std::string_view table) {
  std::uint64_t removed = 0;
  std::optional<engine::sql::Thing> cursor;
  for (;;) {
    auto page = QLR_TRY(maintenance_page(store, table, cursor));
    if (page.empty()) return removed;
    // Taken before any deletion, so paging goes on from this row even if it is one of those
    // removed.
    cursor = QLR_TRY(read_record_id(&page.back()));
    engine::sql::Array orphans;
    for (const json::Value& row : page) {
      const json::Value* field = row.is_object() ? row.find("node") : nullptr;
      model::NodeId node_id;
      if (field == nullptr) return fail(PortError::store(json::missing_field("node").message));
      if (auto decoded = model::from_json(*field, node_id); !decoded) {
        return fail(PortError::store(std::move(decoded).error().message));
      }
      auto node = QLR_TRY(store.get(node_id));
      if (node && !node->state.tombstone) continue;
      auto id = QLR_TRY(read_record_id(&row));
      if (!id) return fail(PortError::store("identité d'index absente"));
      orphans.push_back(engine::sql::Value(std::move(*id)));
    }
    if (orphans.empty()) continue;
    // Read before the array is moved into the binds, which leaves it unusable for counting.
    const std::uint64_t n = orphans.size();
    BindList binds = bind_list({{"ids", engine::sql::Value(std::move(orphans))},
                                {"embeddings", QLR_TRY(int_value(table == "qn_embeddings" ? n : 0))}});
    QLR_TRY(run_query(store, kRemoveOrphansText, std::move(binds)));
    removed += n;
  }
}

ports::Result<ports::CompactionReport> compact_journal(MemoryStore& store, platform::UtcTime now) {
  platform::FifoGuard writer(store.shared().write_lock);
  ports::CompactionReport report;
  std::optional<std::uint64_t> cursor;
  std::set<StreamId> touched;
  const ports::JournalFilter all;

  for (;;) {
    auto page = QLR_TRY(read_journal_entries(store, cursor, all, kMaintenancePage));
    if (page.empty()) break;
    // Moves on even when nothing on the page is doomed; otherwise the `continue` below would read
    // the same page again.
    cursor = page.back().position;

    json::Array doomed;
    std::map<StreamId, std::uint64_t> per_stream;
    for (const JournalEntry& entry : page) {
      if (!QLR_TRY(entry_expired(store, entry, now))) continue;
      ++per_stream[entry.event.stream];
      doomed.push_back(doomed_object(entry));
    }
    if (doomed.empty()) continue;

    // Counted before this page's deletions: a stream whose stored entries
    // are all doomed here is emptied by this page.
    std::vector<StreamId> emptied;
    std::uint64_t snapshots = 0;
    for (const auto& [stream, n] : per_stream) {
      // Projection streams are not reported as emptied and their snapshots stay, though their
      // doomed entries are deleted like the rest.
      if (stream.kind() == StreamId::Kind::projection) continue;
      const std::uint64_t stored = QLR_TRY(count_rows(store, "qn_stream_events", "stream = $stream",
                                                      bind_list({{"stream", QLR_TRY(bind_value(stream.key()))}})));
      // A stream with 5 stored events of which 3 are doomed here is not emptied. If its other 2
      // are doomed on a later page, the count there is 2 against 2 and that page empties it.
      if (stored != n) continue;
      // Loading also checks the snapshot, so an unreadable one stops the run before this page's
      // transaction.
      if (QLR_TRY(load_snapshot(store, stream))) ++snapshots;
      emptied.push_back(stream);
    }

    std::vector<std::string> emptied_keys;
    emptied_keys.reserve(emptied.size());
    for (const StreamId& stream : emptied) emptied_keys.push_back(stream.key());
    const std::uint64_t removed = doomed.size();
    engine::sql::Value doomed_ids = QLR_TRY(bind_value(json::Value(std::move(doomed))));
    engine::sql::Value emptied_streams = QLR_TRY(bind_value(emptied_keys));
    BindList binds = bind_list({{"doomed", std::move(doomed_ids)}, {"emptied", std::move(emptied_streams)}});
    QLR_TRY(run_query(store, kCompactPageText, std::move(binds)));

    // Added only after the transaction succeeded, from values taken before the moves above.
    report.removed_events += removed;
    report.removed_snapshots += snapshots;
    // A set, because one stream can lose entries on several pages and must count once.
    for (const auto& [stream, n] : per_stream) touched.insert(stream);
    report.streams.insert(report.streams.end(), emptied.begin(), emptied.end());
  }

  report.removed_index_rows += QLR_TRY(remove_orphan_documents(store, "qn_text"));
  report.removed_index_rows += QLR_TRY(remove_orphan_documents(store, "qn_embeddings"));
  report.touched_streams = touched.size();
  // Streams were added in the order pages emptied them; sorting gives the report an order that
  // does not depend on paging.
  std::sort(report.streams.begin(), report.streams.end());
  return report;
}

}  // namespace qlr::store
