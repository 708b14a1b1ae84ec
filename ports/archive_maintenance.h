// The content archive's maintenance, one answer to each StoreMaintenance
// operation in the same order; reached only through the adapter's merges.
#pragma once

#include "ports/maintenance_records.h"
#include "ports/port_error.h"

#include <string>
#include <vector>

namespace qlr::ports {

class ArchiveMaintenance {
 public:
  virtual ~ArchiveMaintenance() = default;

  // `bytes_on_disk`: the archive folder's size; `blobs`: its blob counter.
  virtual Result<StoreCounters> status() = 0;
  // The archive's share of a journal compaction under the store's policy.
  virtual Result<CompactionReport> probe(const CompactionPolicy& policy) = 0;
  // Reclaims free space and folds the write-ahead log back, measuring the
  // folder before and after.
  virtual Result<SpaceReport> compact() = 0;
  // Problem texts of the archive's check, in the order found; empty: none.
  virtual Result<std::vector<std::string>> verify() = 0;
};

}  // namespace qlr::ports
