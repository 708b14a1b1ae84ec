// In-memory stand-ins for the memory store and content archive as the
// recovery commands see them. The data of a store lives in memory while it
// is open and is saved as a small text file inside its folder on close, so
// copies, renames and reopening behave as with the real folders.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/store_seam.h"
#include "model/node.h"
#include "model/relation.h"
#include "ports/blob_archive.h"
#include "ports/graph_store.h"
#include "ports/node_records.h"
#include "ports/node_store.h"
#include "ports/search_index.h"
#include "ports/store_records.h"
#include "support/fault_plan.h"

namespace qlr::test {

// The node, graph, search and blob operations the import uses, over maps.
// Every call first asks the fault plan under its own name ("create",
// "by_logical_key", "put", "upsert_text", "create_relation", "close").
class MemoryPorts : public ports::NodeStore,
                    public ports::GraphStore,
                    public ports::SearchIndex,
                    public ports::BlobArchive {
 public:
  explicit MemoryPorts(FaultPlan* faults = nullptr) : faults_(faults) {}

  app::ImportPorts ports() { return {*this, *this, *this, *this}; }

  std::map<std::string, model::Node> nodes_by_key;  // logical key text -> node
  std::map<std::string, model::Relation> relations;  // "from|to|kind" -> relation
  std::map<std::string, ports::TextDocument> texts;  // node id -> document
  std::map<std::string, std::vector<std::uint8_t>> blobs;

  // NodeStore
  ports::Result<model::Node> create(model::NodeHeader header, model::NodeState state) override;
  ports::Result<std::optional<model::Node>> get(const model::NodeId& id) override;
  ports::Result<std::vector<model::Node>> get_many(const std::vector<model::NodeId>& ids) override;
  ports::Result<std::optional<model::Node>> by_logical_key(const model::LogicalKey& key) override;
  ports::Result<std::vector<model::Node>> by_logical_keys(const std::vector<model::LogicalKey>& keys) override;
  ports::Result<model::Node> update(const model::NodeId& id, std::uint64_t expected_version,
                                    model::StateChange change, platform::UtcTime at) override;
  ports::Result<ports::NodePage> page(const ports::NodeFilter& filter, const ports::PageRequest& page) override;
  ports::Result<std::uint64_t> count(const ports::NodeFilter& filter) override;
  // GraphStore
  ports::Result<ports::RelationWrite> create_relation(model::Relation relation) override;
  ports::Result<std::optional<model::Relation>> get_relation(const model::RelationId& id) override;
  ports::Result<std::optional<model::Relation>> relation_by_key(const model::RelationKey& key) override;
  ports::Result<model::Relation> update_relation(const model::RelationId& id, std::uint64_t expected_version,
                                                 model::RelationChange change, platform::UtcTime at) override;
  ports::Result<std::vector<ports::Neighbour>> neighbours(const model::NodeId& node, ports::Direction direction,
                                                          const ports::RelationFilter& filter,
                                                          std::uint64_t limit) override;
  ports::Result<ports::Traversal> traverse(const ports::TraversalRequest& request) override;
  ports::Result<std::optional<ports::GraphPath>> neighbourhood(const model::NodeId& from, const model::NodeId& to,
                                                               const ports::RelationFilter& filter,
                                                               std::uint8_t max_depth) override;
  // SearchIndex
  ports::Result<void> upsert_text(ports::TextDocument document) override;
  ports::Result<void> delete_text(const model::NodeId& node) override;
  ports::Result<std::vector<ports::Hit>> search_text(std::string_view query, const ports::NodeFilter& filter,
                                                     std::uint64_t limit) override;
  ports::Result<void> upsert_embedding(model::Embedding embedding) override;
  ports::Result<std::optional<model::Embedding>> get_embedding(const model::NodeId& node,
                                                               std::string_view model) override;
  ports::Result<void> delete_embeddings(const model::NodeId& node) override;
  ports::Result<std::vector<ports::Hit>> knn(std::string_view model, const std::vector<float>& vector,
                                             const ports::NodeFilter& filter, std::uint64_t limit) override;
  // BlobArchive
  ports::Result<model::BlobRef> put(std::span<const std::uint8_t> content, std::string_view media_type,
                                    const model::StreamId& owner) override;
  ports::Result<std::optional<ports::Bytes>> get(std::string_view hash) override;
  ports::Result<bool> exists(std::string_view hash) override;
  ports::Result<std::uint64_t> release(const model::StreamId& owner) override;
  ports::Result<std::vector<model::StreamId>> owners_page(const std::optional<model::StreamId>& after,
                                                          std::uint64_t limit) override;

  // Fails with the planned error when the plan says so.
  ports::Result<void> check(const std::string& operation);

 private:
  FaultPlan* faults_;
};

// A store factory whose stores are MemoryPorts saved in
// <folder>/store-double.txt (node keys and ids, relation keys).
struct StoreDouble {
  FaultPlan faults;
  app::StoreFactory factory();
};

}  // namespace qlr::test
