// The export job: one run of a writer over one read transaction, made by
// KvDatastore::export_with_config and run once by its caller. Dropping it
// unrun drops the transaction and the sender with it.
#pragma once

#include <memory>
#include <string>

#include "engine/err/engine_error.h"
#include "engine/kvs/export_config.h"

namespace qlr::engine::dbs {
struct Session;
}  // namespace qlr::engine::dbs

namespace qlr::engine::kvs {

class KvDatastore;
class KvTransaction;
struct IndexBuilder;

// The names of the indexes of table `tb` that a plan of `tx` may not read
// (HeldIndexes). The index builder's layer installs it; until then no
// index is held back.
using UnreadyIndexLookup = EngineResult<std::vector<std::string>> (*)(const std::shared_ptr<IndexBuilder>& builder,
                                                                      std::string_view ns, std::string_view db,
                                                                      std::string_view tb, const KvTransaction& tx);
void install_unready_index_lookup(UnreadyIndexLookup lookup);

// RecordFutures for an export of `ds` by `session` that reads through `tx`.
// The evaluator's layer installs it; until then the version-3 text refuses
// a record holding a future.
using RecordFuturesLookup = EngineResult<sql::Value> (*)(const KvDatastore& ds, const dbs::Session& session,
                                                         const std::shared_ptr<KvTransaction>& tx,
                                                         const sql::Value& record);
void install_record_futures(RecordFuturesLookup lookup);
[[nodiscard]] RecordFuturesLookup record_futures_lookup();

class ExportJob {
 public:
  // `builder`: the datastore's index builder, asked which indexes are not
  // ready; none holds no index back. `futures`: how the version-3 text
  // computes a record's futures.
  ExportJob(std::shared_ptr<KvTransaction> tx, std::string ns, std::string db, ExportConfig cfg, ExportSender out,
            std::shared_ptr<IndexBuilder> builder = nullptr, RecordFutures futures = {});

  // Writes the whole export. On success the transaction is cancelled and
  // the cancel's result is the job's; the first error ends the run.
  [[nodiscard]] EngineResult<void> run() &&;

 private:
  std::shared_ptr<KvTransaction> tx_;
  std::string ns_;
  std::string db_;
  ExportConfig cfg_;
  ExportSender out_;
  std::shared_ptr<IndexBuilder> builder_;
  RecordFutures futures_;
};

}  // namespace qlr::engine::kvs
