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

class ExportJob {
 public:
  ExportJob(std::shared_ptr<KvTransaction> tx, std::string ns, std::string db, ExportConfig cfg, ExportSender out);

  // Writes the whole export. On success the transaction is cancelled and
  // the cancel's result is the job's; the first error ends the run.
  [[nodiscard]] EngineResult<void> run() &&;

 private:
  std::shared_ptr<KvTransaction> tx_;
  std::string ns_;
  std::string db_;
  ExportConfig cfg_;
  ExportSender out_;
};

}  // namespace qlr::engine::kvs
