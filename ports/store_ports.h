// The combined store set: the six operation sets in their fixed order. The
// memory store implements it on the engine; the adapter implements it again
// by forwarding. Implementations are held as shared handles.
#pragma once

#include "ports/graph_store.h"
#include "ports/journal_store.h"
#include "ports/node_store.h"
#include "ports/search_index.h"
#include "ports/store_maintenance.h"
#include "ports/work_queue.h"

#include <memory>

namespace qlr::ports {

class StoreSet : public NodeStore,
                 public GraphStore,
                 public JournalStore,
                 public SearchIndex,
                 public WorkQueue,
                 public StoreMaintenance {
 public:
  ~StoreSet() override = default;

  // Node and work operations share names; their argument types tell them
  // apart, so both stay callable on the combined set.
  using NodeStore::create;
  using NodeStore::get;
  using NodeStore::update;
  using WorkQueue::create;
  using WorkQueue::get;
  using WorkQueue::update;
};

using StoreHandle = std::shared_ptr<StoreSet>;

}  // namespace qlr::ports
