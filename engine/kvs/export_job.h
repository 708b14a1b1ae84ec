// The export job: one run of a writer over one read transaction, made by
// KvDatastore::export_with_config and run once by its caller. Dropping it
// unrun drops the transaction and the sender with it.
#pragma once

#include <memory>
#include <string>

#include "engine/err/engine_error.h"
#include "engine/kvs/export_config.h"

namespace qlr::engine::kvs {

class KvTransaction;
struct IndexBuilder;

// The names of the indexes of table `tb` that a plan of `tx` may not read
// (HeldIndexes). The index builder's layer installs it; until then no
// index is held back.
using UnreadyIndexLookup = EngineResult<std::vector<std::string>> (*)(const std::shared_ptr<IndexBuilder>& builder,
                                                                      std::string_view ns, std::string_view db,
                                                                      std::string_view tb, const KvTransaction& tx);
void install_unready_index_lookup(UnreadyIndexLookup lookup);

class ExportJob {
 public:
  // `builder`: the datastore's index builder, asked which indexes are not
  // ready; none holds no index back.
  ExportJob(std::shared_ptr<KvTransaction> tx, std::string ns, std::string db, ExportConfig cfg, ExportSender out,
            std::shared_ptr<IndexBuilder> builder = nullptr);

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
};

}  // namespace qlr::engine::kvs
