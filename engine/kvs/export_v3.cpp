/*
 * Prints a database as version-3 text and sends it off in fixed-size chunks. The run goes from the
 * import option through the database-wide sections to the tables, where definitions come before
 * records and held-back indexes after them. Statement text is built by a migration pass in one
 * scratch string, then copied into the buffer, while fixed pieces go to the buffer directly.
 * Because the run shares that string, one item must be flushed before the next is started. A
 * failed read or decode ends the run at once.
 */
#include "engine/kvs/export_v3.h"

#include <set>

#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/export_shared.h"
#include "engine/kvs/migration_export.h"
#include "engine/kvs/migration_issue.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_checks.h"
#include "platform/trace.h"

namespace qlr::engine::kvs {

namespace {

constexpr std::string_view kV3Rule = "-- ------------------------------\n";
constexpr std::string_view kV3RuleClosing = "-- ------------------------------\n\n";
constexpr std::string_view kTraceExportV3 = "veldrindb_core::kvs::export::v3";

// Writes one item through a fresh pass and hands its text on. The pass
// writers fail only when their sink does, which a text never does.
template <class F>
void v3_write_migrated(ExportV3Run& run, F&& write, MigrationFlags flags = {}) {
  // Both scopes cover the write below and end with this call, so a name printed elsewhere, such as
  // the table in a DELETE, needs a scope of its own.
  const sql::ReadableNames readable;
  const sql::SqlWriter::ReadableV3Scope readable_numbers;
  run.scratch.clear();
  {
    // The inner block destroys the pass before scratch is read, so nothing can still be writing to
    // the string when it is copied.
    MigrationPass pass(run.issues, run.scratch, run.origin, flags);
    (void)write(pass);
  }
  run.buffer.flush_if_full(run.scratch);
}

// Neither view may point into scratch, which is cleared before they are copied.
void v3_line(ExportV3Run& run, std::string_view head, std::string_view name) {
  run.scratch.clear();
  run.scratch.append(head);
  run.scratch.append(name);
  run.scratch.push_back('\n');
  run.buffer.flush_if_full(run.scratch);
}

void v3_section_header(ExportV3Run& run, std::string_view title) {
  run.buffer.flush_if_full(kV3Rule);
  v3_line(run, "-- ", title);
  run.buffer.flush_if_full(kV3Rule);
  run.buffer.flush_if_full("\n");
}

// An empty list still gets its header and closing blank line; a caller that wants no section at
// all must test for that first, as the APIS and CONFIGS cases do.
template <class List, class W>
void v3_section(ExportV3Run& run, std::string_view title, const List& items, W&& write) {
  v3_section_header(run, title);
  for (const auto& def : items) {
    v3_write_migrated(run, [&](MigrationPass& p) { return write(p, def); });
    run.buffer.flush_if_full(";\n");
  }
  run.buffer.flush_if_full("\n");
}

auto v3_definition = [](MigrationPass& p, const auto& def) { return export_v3_write_definition(p, def); };

// Empty bytes become NONE instead of reaching the decoder, so an entry stored without a value does
// not fail the export.
EngineResult<sql::Value> v3_record_value(const Val& bytes) {
  if (bytes.empty()) return sql::Value::none();
  return catalog::decode<sql::Value>(bytes);
}

// A record as the version-3 text writes it: its futures as their values.
EngineResult<sql::Value> v3_record(ExportV3Run& run, sql::Value value) {
  // The callback is needed just for values that hold a future, so a database without them exports
  // with an empty `futures`.
  if (!sql::has_futures(value)) return value;
  if (!run.futures)
    return fail(EngineError::make(ErrorCode::Unreachable, "a record's future cannot be computed for the export"));
  return run.futures(value);
}

void v3_value(ExportV3Run& run, const sql::Value& v, bool edge) {
  MigrationFlags flags;
  flags.in_edge_record = edge;
  v3_write_migrated(run, [&](MigrationPass& p) { return export_v3_write_value(p, v); }, flags);
}

}  // namespace

ExportBuffer::ExportBuffer(ExportSender out) : out_(std::move(out)) { buffer_.reserve(kExportChunk); }

void ExportBuffer::flush_if_full(std::string_view text) {
  while (!text.empty()) {
    // Fewer than kExportChunk bytes are held between calls, so room is at least 1 and the
    // subtraction cannot wrap. With 16380 bytes held and 10 to add, room is 4: four bytes complete
    // the chunk, it is sent, and the next turn keeps the other six.
    const size_t room = kExportChunk - buffer_.size();
    if (text.size() < room) {
      buffer_.insert(buffer_.end(), text.begin(), text.end());
      return;
    }
    buffer_.insert(buffer_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(room));
    text.remove_prefix(room);
    // Swapping gives the member a new empty buffer with its capacity reserved and leaves the full
    // one to be moved out. It happens before the send, so a failed send also leaves the buffer
    // empty and usable.
    ExportBytes full;
    full.reserve(kExportChunk);
    full.swap(buffer_);
    if (!out_.send(std::move(full))) return;
  }
}

void ExportBuffer::finish() && {
  // Text that ended on a chunk boundary leaves nothing here, and no empty chunk is sent.
  if (!buffer_.empty()) (void)out_.send(std::move(buffer_));
  buffer_ = {};
}

// An early error return skips finish(), so chunks already sent stay sent while the buffered tail
// is dropped.
EngineResult<void> export_v3(KvTransaction& tx, const ExportConfig& cfg, std::string_view ns, std::string_view db,
                             ExportSender& out, std::vector<MigrationIssue>& issues, const HeldIndexes& held,
                             const RecordFutures& futures) {
  ExportBuffer buffer(out);
  std::string scratch;
  const std::vector<sql::Value> origin{sql::Value::strand("ns"), sql::Value::strand(std::string(ns)),
                                       sql::Value::strand("db"), sql::Value::strand(std::string(db))};
  ExportV3Run run{buffer, scratch, issues, origin, futures};
  buffer.flush_if_full("OPTION IMPORT;\n\n");
  if (cfg.users)
    v3_section(run, "USERS", *QLR_TRY(all_db_users(tx, ns, db)),
               [](MigrationPass& p, const auto& d) { return export_v3_write_user(p, d); });
  if (cfg.accesses) v3_section(run, "ACCESSES", *QLR_TRY(tx.all_db_accesses(ns, db)), v3_definition);
  if (cfg.params) v3_section(run, "PARAMS", *QLR_TRY(tx.all_db_params(ns, db)), v3_definition);
  if (cfg.functions) v3_section(run, "FUNCTIONS", *QLR_TRY(tx.all_db_functions(ns, db)), v3_definition);
  if (cfg.analyzers)
    v3_section(run, "ANALYZERS", *QLR_TRY(tx.all_db_analyzers(ns, db)),
               [](MigrationPass& p, const auto& d) { return export_v3_write_analyzer(p, d); });
  // As in the version-2 text, and only when there are some: an export
  // without them keeps the five sections alone.
  {
    auto apis = QLR_TRY(export_api_statements(tx, ns, db));
    if (!apis.empty()) v3_section(run, "APIS", apis, v3_definition);
    auto configs = QLR_TRY(tx.all_db_configs(ns, db));
    if (!configs->empty()) v3_section(run, "CONFIGS", *configs, v3_definition);
  }
  if (cfg.tables.any()) {
    auto tables = QLR_TRY(tx.all_tb(ns, db));
    if (!cfg.tables.names().empty()) {
      // The set holds views into the names owned by `tables`, which stays alive through the loop.
      // A requested name with no table gives a warning and the export goes on.
      std::set<std::string_view> present;
      for (const auto& tb : *tables) present.insert(tb.name);
      for (const auto& name : cfg.tables.names())
        if (!present.contains(name))
          platform::trace::event(platform::trace::Level::warn, kTraceExportV3,
                                 "Table '" + name + "' does not exist in the database");
    }
    for (const auto& tb : *tables) {
      if (buffer.is_closed()) break;
      if (!cfg.tables.includes(tb.name)) continue;
      buffer.flush_if_full(kV3Rule);
      v3_line(run, "-- TABLE: ", export_title_name(tb.name));
      buffer.flush_if_full(kV3RuleClosing);
      auto definition = [&](const auto& def) {
        v3_write_migrated(run, [&](MigrationPass& p) { return export_v3_write_definition(p, def); });
        buffer.flush_if_full(";\n");
      };
      definition(QLR_TRY(export_table_as_written(tx, ns, db, tb)));
      for (const auto& f : *QLR_TRY(tx.all_tb_fields(ns, db, tb.name)))
        if (!export_field_made_by_table(tb, f)) definition(export_field_as_written(tb, f));
      // Indexes in this list are skipped in the loop below and written after the records instead;
      // without a `held` callback the list is empty.
      const std::vector<std::string> later = held ? QLR_TRY(held(tb.name)) : std::vector<std::string>{};
      auto indexes = QLR_TRY(tx.all_tb_indexes(ns, db, tb.name));
      for (const auto& ix : *indexes)
        if (!export_held_back(later, ix.name)) definition(ix);
      for (const auto& ev : *QLR_TRY(tx.all_tb_events(ns, db, tb.name))) definition(ev);
      if (cfg.records) QLR_TRY_VOID(export_v3_table_data(tx, cfg.versions, ns, db, run, tb));
      if (!later.empty()) {
        for (const auto& ix : export_held_in_background(*indexes, later)) definition(ix);
        buffer.flush_if_full("\n");
      }
    }
  }
  std::move(buffer).finish();
  return {};
}

// Walks the table's records page by page. A batch call consumes the range and gives back the one
// to go on with, so the loop ends on an absent next range, an empty page or a closed channel.
EngineResult<void> export_v3_table_data(KvTransaction& tx, bool versions, std::string_view ns, std::string_view db,
                                        ExportV3Run& run, const sql::DefineTableStatement& tb) {
  ExportBuffer& buffer = run.buffer;
  buffer.flush_if_full(kV3Rule);
  v3_line(run, "-- TABLE DATA: ", export_title_name(tb.name));
  buffer.flush_if_full(kV3RuleClosing);
  const uint32_t n = export_page_size();
  std::optional<KeyRange> range = KeyRange{QLR_TRY(key::TableRootKey::records_prefix(ns, db, tb.name)),
                                           QLR_TRY(key::TableRootKey::records_suffix(ns, db, tb.name))};
  while (range) {
    if (buffer.is_closed()) break;
    if (versions) {
      auto page = QLR_TRY(tx.batch_keys_vals_versions(std::move(*range), n));
      if (page.result.empty()) break;
      range = std::move(page.next);
      uint64_t count = 0;
      for (const auto& e : page.result) {
        // Entries are framed in transactions of at most n. With n = 3, a page of 3 opens at count
        // 0 and commits when count reaches 3, and the check after the loop adds nothing; a page of
        // 2 is committed by that check. The count starts again with the page, so no transaction
        // spans two pages.
        if (count % n == 0) buffer.flush_if_full("BEGIN;\n");
        auto value = QLR_TRY(v3_record_value(e.value));
        if (e.deleted) {
          auto k = QLR_TRY(key::Thing::decode(e.key));
          buffer.flush_if_full("DELETE ");
          {
            // This name goes straight to the buffer, outside v3_write_migrated, so it needs its
            // own scope.
            const sql::ReadableNames readable;
            buffer.flush_if_full(sql::escape_ident(k.tb));
          }
          buffer.flush_if_full(":");
          v3_write_migrated(run, [&](MigrationPass& p) { return export_v3_write_id(p, k.id); });
          buffer.flush_if_full(";\n");
        } else {
          // Asked before the futures are computed, because the value is moved away and replaced on
          // the next line.
          const bool edge = is_edge_record(value);
          value = QLR_TRY(v3_record(run, std::move(value)));
          buffer.flush_if_full(edge ? "INSERT RELATION " : "INSERT ");
          v3_value(run, value, edge);
          buffer.flush_if_full(" VERSION d'");
          buffer.flush_if_full(export_version_time(e.version));
          buffer.flush_if_full("';\n");
        }
        ++count;
        if (count % n == 0) buffer.flush_if_full("COMMIT;\n");
      }
      if (count % n != 0) buffer.flush_if_full("COMMIT;\n");
    } else {
      auto page = QLR_TRY(tx.batch_keys_vals(std::move(*range), n));
      if (page.result.empty()) break;
      range = std::move(page.next);
      // Tracks which kind of INSERT list is open, as plain records and edges cannot share one. A
      // plain record a followed by edges b and c gives INSERT [a]; and then INSERT RELATION
      // [b,c];. It starts at None for each page, so a statement never runs over a page boundary.
      enum class Open : uint8_t { None, Insert, Relation } open = Open::None;
      for (const auto& kv : page.result) {
        auto value = QLR_TRY(v3_record_value(kv.second));
        const bool edge = is_edge_record(value);
        value = QLR_TRY(v3_record(run, std::move(value)));
        if (edge) {
          buffer.flush_if_full(open == Open::None     ? "\nINSERT RELATION ["
                               : open == Open::Insert ? "];\nINSERT RELATION ["
                                                      : ",");
          open = Open::Relation;
        } else {
          buffer.flush_if_full(open == Open::None       ? "\nINSERT ["
                               : open == Open::Relation ? "];\nINSERT ["
                                                        : ",");
          open = Open::Insert;
        }
        v3_value(run, value, edge);
      }
      if (open != Open::None) buffer.flush_if_full("];\n");
      buffer.flush_if_full("\n");
    }
  }
  buffer.flush_if_full("\n");
  return {};
}

}  // namespace qlr::engine::kvs
