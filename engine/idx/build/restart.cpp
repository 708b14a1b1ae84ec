/*
 * Walks the catalog from namespaces down to index definitions and hands each index to the build
 * manager, which takes up its builds again. The walk reads through one transaction that is also
 * placed in the context given to the manager, and it is cancelled at the end whatever the result.
 */
#include "engine/idx/build/restart.h"

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/idx/build/build_manager.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "platform/trace.h"

namespace qlr::engine::idx::build {

EngineResult<void> for_each_index(kvs::KvTransaction& tx, const IndexVisitor& visit) {
  for (const auto& ns : *QLR_TRY(tx.all_ns())) {
    for (const auto& db : *QLR_TRY(tx.all_db(ns.name))) {
      for (const auto& tb : *QLR_TRY(tx.all_tb(ns.name, db.name))) {
        for (const auto& ix : *QLR_TRY(tx.all_tb_indexes(ns.name, db.name, tb.name)))
          QLR_TRY_VOID(visit(ns.name, db.name, ix));
      }
    }
  }
  return {};
}

EngineResult<void> restart_deferred_indexes(const kvs::KvDatastore& ds) {
  KVS_SPAN(span, kvs::kTraceDs, "restart_deferred_indexes");
  QLR_EVENT(platform::trace::Level::trace, kvs::kTraceDs, "Restarting deferred indexes");
  auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
  // Wrapped in a lambda so that each early return, be it an error or a missing manager, comes back
  // to the one place that ends the transaction.
  auto walk = [&]() -> EngineResult<void> {
    dbs::Context root = QLR_TRY(ds.query_context());
    root.replace_transaction(tx);
    const dbs::FrozenContext ctx = dbs::Context::freeze(std::move(root));
    IndexBuildManager* builds = manager_of(ctx);
    if (!builds) return {};
    const dbs::Session session = dbs::Session::owner();
    return for_each_index(*tx, [&](const std::string& ns, const std::string& db, const sql::DefineIndexStatement& ix) {
      // Options are made anew for each index, since the walk crosses namespaces and databases and
      // the manager must work in the index's own.
      const dbs::Options opt = ds.session_options(session)
                                   .with_ns(std::make_shared<const std::string>(ns))
                                   .with_db(std::make_shared<const std::string>(db));
      return builds->restart_deferred_index(ctx, opt, ix);
    });
  };
  auto r = walk();
  // It wrote nothing; ending it releases its snapshot.
  (void)tx->cancel();
  return r;
}

}  // namespace qlr::engine::idx::build
