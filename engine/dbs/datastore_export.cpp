// The export entries of the datastore. They live above the datastore's own
// layer because they read the executor's Session.
#include "engine/dbs/session.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/export_job.h"
#include "platform/trace.h"

namespace qlr::engine::kvs {

namespace {

constexpr std::string_view kTraceExportEntry = "veldrindb::core::kvs::ds";

// Fills the caller's optional so that the span lasts until the caller returns; when debug tracing
// is off it stays empty.
void export_span(std::optional<platform::trace::ScopedSpan>& span, std::string_view name) {
  using L = platform::trace::Level;
  if (platform::trace::level_enabled(L::debug) && platform::trace::enabled(L::debug, kTraceExportEntry))
    span.emplace(L::debug, kTraceExportEntry, name);
}

}  // namespace

EngineResult<ExportJob> KvDatastore::export_(const dbs::Session& session, ExportSender out) const {
  std::optional<platform::trace::ScopedSpan> span;
  export_span(span, "export");
  return export_with_config(session, std::move(out), ExportConfig{});
}

EngineResult<ExportJob> KvDatastore::export_with_config(const dbs::Session& session, ExportSender out,
                                                        ExportConfig config) const {
  std::optional<platform::trace::ScopedSpan> span;
  export_span(span, "export_with_config");
  // These checks run before a transaction is opened, and the names are dereferenced below without
  // another test. An expired session is reported first, even if it also lacks a namespace.
  if (session.expired()) return fail(EngineError(ErrorCode::ExpiredSession));
  if (!session.ns) return fail(EngineError(ErrorCode::NsEmpty));
  if (!session.db) return fail(EngineError(ErrorCode::DbEmpty));
  auto tx = QLR_TRY(transaction(TransactionMode::Read, LockMode::Optimistic));
  RecordFutures futures;
  // The callback can run after this function has returned, so it holds its own copy of the session
  // and a share of the transaction. The datastore is held by plain pointer and must outlive the
  // callback. Without version3 or a registered lookup, `futures` stays empty.
  if (config.version3)
    if (RecordFuturesLookup lookup = record_futures_lookup())
      futures = [this, lookup, session, tx](const sql::Value& record) { return lookup(*this, session, tx, record); };
  return ExportJob(std::move(tx), *session.ns, *session.db, std::move(config), std::move(out), index_builder(),
                   std::move(futures));
}

}  // namespace qlr::engine::kvs
