/*
 * Runs one export over an open transaction, sending the text into a channel in either the
 * version-3 or the version-2 form. Both forms get the same callback naming the indexes to write
 * after a table's records. The lookups that find unready indexes and compute futures are installed
 * from outside as process-wide function pointers.
 */
#include "engine/kvs/export_job.h"

#include <atomic>
#include <set>

#include "engine/kvs/export_shared.h"
#include "engine/kvs/export_v2.h"
#include "engine/kvs/export_v3.h"
#include "engine/kvs/migration_issue.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "platform/trace.h"

namespace qlr::engine::kvs {

namespace {

using TraceLevel = platform::trace::Level;
constexpr std::string_view kTraceExportDs = "veldrindb_core::kvs::ds";
constexpr std::string_view kTraceExportV2 = "veldrindb_core::kvs::export::v2";

// The level is checked first, so no message is built when warnings are off.
void report_findings(const std::vector<MigrationIssue>& issues) {
  if (!platform::trace::enabled(TraceLevel::warn, kTraceExportDs)) return;
  for (const auto& issue : issues) {
    std::string message = "Export for version 3 encountered issue: " + issue.error;
    if (issue.location) message += "\n" + issue.location->to_string();
    platform::trace::event(TraceLevel::warn, kTraceExportDs, message,
                           {{"issue", std::string(as_str(issue.kind))},
                            {"severity", std::string(as_str(issue.severity))}});
  }
}

// Null until installed; atomic, so installing and reading may happen on different threads.
std::atomic<UnreadyIndexLookup> unready_lookup{nullptr};
std::atomic<RecordFuturesLookup> futures_lookup{nullptr};

}  // namespace

void install_unready_index_lookup(UnreadyIndexLookup lookup) { unready_lookup.store(lookup); }

void install_record_futures(RecordFuturesLookup lookup) { futures_lookup.store(lookup); }

RecordFuturesLookup record_futures_lookup() { return futures_lookup.load(); }

ExportJob::ExportJob(std::shared_ptr<KvTransaction> tx, std::string ns, std::string db, ExportConfig cfg,
                     ExportSender out, std::shared_ptr<IndexBuilder> builder, RecordFutures futures)
    : tx_(std::move(tx)),
      ns_(std::move(ns)),
      db_(std::move(db)),
      cfg_(std::move(cfg)),
      out_(std::move(out)),
      builder_(std::move(builder)),
      futures_(std::move(futures)) {}

EngineResult<void> ExportJob::run() && {
  // Without a builder or an installed lookup this is null, and only the unbuildable indexes are
  // held back.
  const UnreadyIndexLookup lookup = builder_ ? unready_lookup.load() : nullptr;
  const HeldIndexes held = [&, lookup](std::string_view tb) -> EngineResult<std::vector<std::string>> {
    std::vector<std::string> out;
    if (lookup) out = QLR_TRY(lookup(builder_, ns_, db_, tb, *tx_));
    // Adds the indexes that cannot be built, skipping names already listed, so none is held back
    // twice.
    for (auto& ix : QLR_TRY(export_unbuildable_indexes(*tx_, ns_, db_, tb)))
      if (!export_held_back(out, ix)) out.push_back(std::move(ix));
    return out;
  };
  if (cfg_.version3) {
    std::vector<MigrationIssue> issues;
    QLR_TRY_VOID(export_v3(*tx_, cfg_, ns_, db_, out_, issues, held, futures_));
    // Reached only when the export succeeded; a failed one returns its error and logs no findings.
    report_findings(issues);
    return tx_->cancel();
  }
  QLR_TRY_VOID(export_v2_definitions(*tx_, cfg_, ns_, db_, out_));
  if (cfg_.tables.any()) {
    auto tables = QLR_TRY(tx_->all_tb(ns_, db_));
    // The set views the names inside `tables`, which must stay alive while it is used.
    std::set<std::string_view> present;
    for (const auto& tb : *tables) present.insert(tb.name);
    // A listed name with no table is only warned about, and the export goes on; this covers
    // excluded names as well as included ones.
    for (const auto& name : cfg_.tables.names())
      if (!present.contains(name))
        platform::trace::event(TraceLevel::warn, kTraceExportV2,
                               "Table '" + name + "' does not exist in the database");
    for (const auto& tb : *tables) {
      if (!cfg_.tables.includes(tb.name)) continue;
      // Computed once and passed to both index steps, so an index left out of the structure is the
      // same one written after the records.
      const std::vector<std::string> later = QLR_TRY(held(tb.name));
      QLR_TRY_VOID(export_v2_table_structure(*tx_, ns_, db_, tb, later, out_));
      if (cfg_.records) QLR_TRY_VOID(export_v2_table_data(*tx_, cfg_, ns_, db_, tb, out_));
      QLR_TRY_VOID(export_v2_held_indexes(*tx_, ns_, db_, tb, later, out_));
    }
  }
  // The export has only read, so there is nothing to commit; a failing cancel becomes the job's
  // result.
  return tx_->cancel();
}

}  // namespace qlr::engine::kvs
