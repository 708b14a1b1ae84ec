/*
 * Draws a fresh versionstamp for every database and stores it under a time key, which is what lets
 * a time be turned back into a stamp later. The loop over namespaces and databases runs in one
 * write transaction with a single commit at its end, and each database is handled under the
 * transactor lock.
 */
#include "engine/kvs/changefeed_timestamps.h"

#include <memory>
#include <optional>
#include <string>

#include "engine/key/db_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/changefeed_catalog.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/key_text.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/kvs/versionstamp.h"

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;

constexpr std::string_view kTraceTrModule = "veldrindb_core::kvs::tr";

}  // namespace

// Keeps the mapping of a database increasing in both time and stamp: a new stamp goes after the
// latest recorded second even when the clock is behind it. The time used may therefore be later
// than `ts`, and only the log tells.
EngineResult<Versionstamp> record_database_timestamp(KvTransactor& tr, uint64_t ts, std::string_view ns,
                                                     std::string_view db) {
  Key counter_key = QLR_TRY((key::VersionstampKey{ns, db}.encode()));
  const Versionstamp vs = QLR_TRY(tr.get_timestamp(std::move(counter_key)));
  QLR_EVENT(Level::trace, kTraceTr,
            "Setting timestamp " + std::to_string(ts) + " for versionstamp " + std::to_string(vs.counter()) +
                " in ns: " + std::string(ns) + ", db: " + std::string(db));
  Key begin = QLR_TRY((key::Ts{ns, db, ts}.encode()));
  Key end = QLR_TRY(key::Ts::suffix(ns, db));
  // Reads from `ts` to the end of the database's time keys, so an empty result means that `ts` is
  // free and is the latest.
  std::vector<KeyVal> later = QLR_TRY(tr.getr({std::move(begin), std::move(end)}));
  uint64_t at = ts;
  if (!later.empty()) {
    const Key& greatest = later.back().first;
    QLR_EVENT(Level::trace, kTraceTr,
              "There already was a greater committed timestamp " + std::to_string(ts) + " in ns: " + std::string(ns) +
                  ", db: " + std::string(db) + " found: " + print_key(greatest));
    const key::Ts found = QLR_TRY(key::Ts::decode(greatest));
    if (found.ts >= ts) {
      QLR_EVENT(Level::warn, kTraceTrModule,
                "ts " + std::to_string(ts) + " is less than the latest ts " + std::to_string(found.ts));
      // No second follows the last one: nothing greater can be recorded.
      if (found.ts == UINT64_MAX)
        return fail(EngineError::make(ErrorCode::Internal, "the change-feed timestamp mapping is exhausted"));
      // An equal second counts as taken too: with `ts` 100, a found 100 gives 101 and a found 105
      // gives 106. The maximum was refused above, so the sum cannot wrap to 0.
      at = found.ts + 1;
    }
  }
  Key target = QLR_TRY((key::Ts{ns, db, at}.encode()));
  {
    KVS_SPAN(span, kTraceTr, "replace");
    QLR_TRY_VOID(tr.replace(std::move(target), vs.to_val()));
  }
  return vs;
}

EngineResult<std::optional<Versionstamp>> KvDatastore::changefeed_versionstamp(uint64_t ts) const {
  KVS_SPAN(span, kTraceDs, "changefeed_versionstamp", {"ts", ts});
  std::shared_ptr<KvTransaction> tx = QLR_TRY(transaction(TransactionMode::Write, LockMode::Optimistic));
  // Gives up the transaction and passes on the original error, whatever the cancel returns.
  auto cancelled = [&](EngineError e) -> EngineResult<std::optional<Versionstamp>> {
    (void)tx->cancel();
    return fail(std::move(e));
  };
  EngineResult<std::vector<sql::DefineNamespaceStatement>> namespaces = list_namespaces(*tx);
  if (!namespaces) return cancelled(std::move(namespaces.error()));
  // Stays empty when there is no database; otherwise ends as the stamp of the last one visited,
  // each database having its own counter.
  std::optional<Versionstamp> last;
  for (const sql::DefineNamespaceStatement& ns : *namespaces) {
    EngineResult<std::vector<sql::DefineDatabaseStatement>> databases = list_databases(*tx, ns.name);
    if (!databases) return cancelled(std::move(databases.error()));
    for (const sql::DefineDatabaseStatement& db : *databases) {
      // A failure here releases the transaction uncommitted: no database
      // keeps anything from this run.
      LockedRef<KvTransactor> tr = tx->lock();
      // `tr` is taken anew for each database and let go at the end of the turn, so it is not held
      // when the next listing or the commit goes through `tx`.
      last = QLR_TRY(record_database_timestamp(*tr, ts, ns.name, db.name));
    }
  }
  if (EngineResult<void> committed = tx->commit(); !committed) return cancelled(std::move(committed.error()));
  return last;
}

}  // namespace qlr::engine::kvs
