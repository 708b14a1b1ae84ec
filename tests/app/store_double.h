// The store and archive doubles of tests/support as the recovery commands
// see them: the in-memory store and archive joined by the real adapter. The
// data of a store lives in memory while it is open and is saved as a small
// text file inside its folder on close, so copies, renames and reopening
// behave as with the real folders.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/store_seam.h"
#include "model/node.h"
#include "model/relation.h"
#include "ports/archived_store.h"
#include "ports/store_records.h"
#include "support/fault_plan.h"
#include "support/in_memory_archive.h"
#include "support/in_memory_store.h"

namespace qlr::test {

// One in-memory store and archive behind the adapter, with views of what
// the import wrote. Faults are asked of `faults` under the doubles' names
// ("NodeStore::create", "SearchIndex::upsert_text", "put", ...).
class MemoryPorts {
 public:
  explicit MemoryPorts(FaultPlan* faults = nullptr);

  app::ImportPorts ports() { return {adapter_, adapter_, adapter_, adapter_}; }

  std::map<std::string, model::Node> nodes_by_key() const;       // logical key text -> node
  std::map<std::string, model::Relation> relations() const;      // "from|to|kind" -> relation
  std::map<std::string, ports::TextDocument> texts() const { return store_->texts(); }  // node id -> document
  std::size_t blob_count() const { return archive_->blob_count(); }

  InMemoryStore& store() { return *store_; }

 private:
  std::shared_ptr<InMemoryStore> store_;
  std::shared_ptr<InMemoryArchive> archive_;
  ports::ArchivedStore adapter_;
};

// A store factory whose stores are MemoryPorts saved in
// <folder>/store-double.txt (every node and relation as JSON). Besides the
// store's own operations, the plan answers "open_store", "open_archive",
// "store_close" and "archive_close".
struct StoreDouble {
  FaultPlan faults;
  app::StoreFactory factory();
};

}  // namespace qlr::test
