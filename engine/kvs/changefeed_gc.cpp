/*
 * Deletes expired change-feed entries by walking namespaces, then their databases, and turning
 * each database's retention window into a watermark stamp that bounds one range delete.
 * changefeed_process() reads the clock, records a stamp for the current second and then runs the
 * cleanup, in two separate transactions. The cleanup does the whole walk in one write transaction,
 * so an error in one database undoes the deletions of all.
 */
#include "engine/kvs/changefeed_gc.h"

#include <algorithm>
#include <chrono>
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
#include "engine/sql/text/escape.h"

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;

constexpr std::string_view kTraceCfs = "veldrindb::core::cfs";
constexpr std::string_view kTraceGc = "veldrindb_core::cf::gc";

std::string stamp_debug(const Versionstamp& vs) {
  return "VersionStamp(" + debug_bytes(vs.bytes().data(), vs.bytes().size()) + ")";
}

// Whole seconds only: an expiry of 1.5 s keeps entries for 1 s.
uint64_t retention_window(const sql::DefineDatabaseStatement& db,
                          const std::vector<sql::DefineTableStatement>& tables) {
  // Stays 0 when neither the database nor a table has a change feed; the caller then looks up the
  // stamp for `ts` itself.
  uint64_t window = 0;
  for (const sql::DefineTableStatement& tb : tables)
    if (tb.changefeed) window = std::max(window, tb.changefeed->expiry.secs());
  if (db.changefeed) window = std::max(window, db.changefeed->expiry.secs());
  return window;
}

// "1.5s", "250ms", "1.25ms", "3µs", "7ns": the unit is the largest one the
// span reaches, the fraction without trailing zeros.
std::string duration_debug(std::chrono::nanoseconds span) {
  // The cast needs a span that is not negative; the caller negates its negative one first.
  const uint64_t ns = static_cast<uint64_t>(span.count());
  struct Unit {
    uint64_t size;
    const char* name;
    int digits;
  };
  const Unit units[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}, {1, "ns", 0}};
  for (const Unit& u : units) {
    // The unit of size 1 is never skipped, so a span of 0 prints as "0ns" from inside the loop.
    if (ns < u.size && u.size != 1) continue;
    std::string out = std::to_string(ns / u.size);
    if (u.digits > 0 && ns % u.size != 0) {
      std::string frac = std::to_string(ns % u.size);
      // Leading zeros are restored before trailing ones are cut: for 1'050'000'000 the remainder
      // 50000000 becomes 050000000, then 05, giving "1.05s". The remainder is not 0, so the
      // trimming stops at a digit.
      frac.insert(0, static_cast<size_t>(u.digits) - frac.size(), '0');
      while (frac.back() == '0') frac.pop_back();
      out += "." + frac;
    }
    return out + u.name;
  }
  return "0ns";
}

}  // namespace

EngineResult<void> gc_range(KvTransaction& tx, std::string_view ns, std::string_view db,
                            const Versionstamp& watermark) {
  KVS_SPAN(span, kTraceCfs, "gc_range", {"ns", ns}, {"db", db}, {"vt", stamp_debug(watermark)});
  // The range starts at the lowest possible stamp and ends at the watermark, whose own entries
  // stay.
  const key::Versionstamp zero{};
  Key beg = QLR_TRY(key::Cf::prefix_at(ns, db, zero));
  Key end = QLR_TRY(key::Cf::prefix_at(ns, db, watermark.bytes()));
  if (trace_on(kTraceGc))
    QLR_EVENT(Level::trace, kTraceGc,
              "Performing garbage collection on " + std::string(ns) + ":" + std::string(db) + " for watermark " +
                  stamp_debug(watermark) + ", between " + print_key(beg) + " and " + print_key(end));
  return tx.delr({std::move(beg), std::move(end)});
}

EngineResult<void> gc_ns(KvTransaction& tx, uint64_t ts, std::string_view ns) {
  KVS_SPAN(span, kTraceCfs, "gc_ns", {"ts", ts}, {"ns", ns});
  std::vector<sql::DefineDatabaseStatement> databases = QLR_TRY(list_databases(tx, ns));
  for (const sql::DefineDatabaseStatement& db : databases) {
    if (trace_on(kTraceGc))
      QLR_EVENT(Level::trace, kTraceGc,
                "Performing garbage collection on " + std::string(ns) + ":" + sql::escape_ident(db.name) +
                    " for timestamp " + std::to_string(ts));
    std::vector<sql::DefineTableStatement> tables = QLR_TRY(list_tables(tx, ns, db.name));
    const uint64_t window = retention_window(db, tables);
    // Keeps the unsigned subtraction below from wrapping: with `ts` 100 and a window of 3600 the
    // window reaches back past time 0, so nothing has expired yet.
    if (ts < window) continue;
    std::optional<Versionstamp> watermark;
    {
      // The lock lasts for the scan only; gc_range() works through `tx` again, not through `tr`.
      LockedRef<KvTransactor> tr = tx.lock();
      watermark = QLR_TRY((tr->db_timestamp_scan(std::string(ns), db.name, ts - window)));
    }
    // Without a stamp for that time there is no bound to delete up to, and the database is left as
    // it is.
    if (watermark) QLR_TRY_VOID(gc_range(tx, ns, db.name, *watermark));
  }
  return {};
}

// Neither commits nor cancels: after an error the earlier deletions are still pending in `tx`, and
// the caller has to cancel it.
EngineResult<void> gc_all_at(KvTransaction& tx, uint64_t ts) {
  KVS_SPAN(span, kTraceCfs, "gc_all_at", {"ts", ts});
  std::vector<sql::DefineNamespaceStatement> namespaces = QLR_TRY(list_namespaces(tx));
  for (const sql::DefineNamespaceStatement& ns : namespaces) {
    if (trace_on(kTraceGc))
      QLR_EVENT(Level::trace, kTraceGc,
                "Performing garbage collection on " + sql::escape_ident(ns.name) + " for timestamp " +
                    std::to_string(ts));
    QLR_TRY_VOID(gc_ns(tx, ts, ns.name));
  }
  return {};
}

EngineResult<void> KvDatastore::changefeed_cleanup(uint64_t ts) const {
  KVS_SPAN(span, kTraceDs, "changefeed_cleanup", {"ts", ts});
  std::shared_ptr<KvTransaction> tx = QLR_TRY(transaction(TransactionMode::Write, LockMode::Optimistic));
  // The result of the cancel is ignored so that the caller gets the error that stopped the run.
  if (EngineResult<void> r = gc_all_at(*tx, ts); !r) {
    (void)tx->cancel();
    return r;
  }
  if (EngineResult<void> r = tx->commit(); !r) {
    (void)tx->cancel();
    return r;
  }
  return {};
}

EngineResult<void> KvDatastore::changefeed_process() const {
  KVS_SPAN(span, kTraceDs, "changefeed_process");
  QLR_EVENT(Level::trace, kTraceDs, "Running changefeed garbage collection");
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Must come before the cast to unsigned, which would turn a time before the epoch into a huge
  // `ts` and make every window look long past.
  if (since_epoch.count() < 0)
    return fail(EngineError::make(ErrorCode::Internal, "Clock may have gone backwards: " + duration_debug(-since_epoch)));
  const uint64_t ts = static_cast<uint64_t>(since_epoch.count()) / 1'000'000'000;
  // Commits on its own before the cleanup opens its transaction; a failure returns here with
  // nothing deleted. The stamp itself is not needed.
  QLR_TRY(changefeed_versionstamp(ts));
  return changefeed_cleanup(ts);
}

}  // namespace qlr::engine::kvs
