// The memory store's maintenance; the adapter runs the archive's matching
// operation after each and merges the two results.
#pragma once

#include "ports/maintenance_records.h"
#include "ports/port_error.h"

#include <string>
#include <vector>

namespace qlr::ports {

class StoreMaintenance {
 public:
  virtual ~StoreMaintenance() = default;

  virtual Result<StoreCounters> counters() = 0;
  // Removes what the policy allows in one transaction, committed on return.
  virtual Result<CompactionReport> compact_journal(CompactionPolicy policy) = 0;
  // The folder's size before and after the store's space operation.
  virtual Result<SpaceReport> disk_size() = 0;
  // Problem texts in the order found; empty: none.
  virtual Result<std::vector<std::string>> verify() = 0;
};

}  // namespace qlr::ports
