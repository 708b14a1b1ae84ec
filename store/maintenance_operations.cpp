// The maintenance operation set of the memory store.
#include "store/memory_store.h"

#include "ports/maintenance_records.h"
#include "store/compaction.h"
#include "store/maintenance.h"
#include "store/verification.h"

namespace qlr::store {

ports::Result<ports::StoreCounters> MemoryStore::counters() { return read_store_counters(*this); }

// The store:: qualifier is needed: unqualified, the name would find this member and not the free
// function that does the work. Only the policy's `now` is passed on.
ports::Result<ports::CompactionReport> MemoryStore::compact_journal(ports::CompactionPolicy policy) {
  return store::compact_journal(*this, policy.now);
}

ports::Result<ports::SpaceReport> MemoryStore::disk_size() { return measure_disk_size(*this); }

ports::Result<std::vector<std::string>> MemoryStore::verify() { return verify_store(*this); }

}  // namespace qlr::store
