// One memory store and one content archive behind one operation set: the six
// store sets followed by BlobArchive. Forty-six operations go straight to the
// store or the archive, arguments and results unchanged; the four
// maintenance operations run the store's, then the archive's, and merge the
// two. After a journal compaction the archive's owners are paged 256 at a
// time and the blobs of owners gone from the store are released.
//
// The adapter adds no lock, check or error of its own and never changes after
// construction; it never closes the store or the archive.
#pragma once

#include "ports/archive_ports.h"
#include "ports/store_ports.h"

#include <cstdint>

namespace qlr::ports {

// Owners read per page during the clean-up after a journal compaction.
inline constexpr std::uint64_t kOwnerPageSize = 256;

class ArchivedStore final : public StoreSet, public BlobArchive {
 public:
  ArchivedStore(StoreHandle store, ArchiveHandle archive);
  // Releases the store before the archive.
  ~ArchivedStore() override;

  // NodeStore
  Result<model::Node> create(model::NodeHeader header, model::NodeState state) override;
  Result<std::optional<model::Node>> get(const model::NodeId& id) override;
  Result<std::vector<model::Node>> get_many(const std::vector<model::NodeId>& ids) override;
  Result<std::optional<model::Node>> by_logical_key(const model::LogicalKey& key) override;
  Result<std::vector<model::Node>> by_logical_keys(
      const std::vector<model::LogicalKey>& keys) override;
  Result<model::Node> update(const model::NodeId& id, std::uint64_t expected_version,
                             model::StateChange change, platform::UtcTime at) override;
  Result<NodePage> page(const NodeFilter& filter, const PageRequest& page) override;
  Result<std::uint64_t> count(const NodeFilter& filter) override;

  // GraphStore
  Result<RelationWrite> create_relation(model::Relation relation) override;
  Result<std::optional<model::Relation>> get_relation(const model::RelationId& id) override;
  Result<std::optional<model::Relation>> relation_by_key(const model::RelationKey& key) override;
  Result<model::Relation> update_relation(const model::RelationId& id,
                                          std::uint64_t expected_version,
                                          model::RelationChange change,
                                          platform::UtcTime at) override;
  Result<std::vector<Neighbour>> neighbours(const model::NodeId& node, Direction direction,
                                            const RelationFilter& filter,
                                            std::uint64_t limit) override;
  Result<Traversal> traverse(const TraversalRequest& request) override;
  Result<std::optional<GraphPath>> neighbourhood(const model::NodeId& from,
                                                 const model::NodeId& to,
                                                 const RelationFilter& filter,
                                                 std::uint8_t max_depth) override;

  // JournalStore
  Result<std::vector<model::Event>> append(const model::StreamId& stream,
                                           std::optional<std::uint64_t> expected_head,
                                           std::vector<model::NewEvent> events) override;
  Result<std::vector<model::Event>> read_stream(const model::StreamId& stream,
                                                std::optional<std::uint64_t> after,
                                                std::uint64_t limit) override;
  Result<std::optional<std::uint64_t>> stream_head(const model::StreamId& stream) override;
  Result<std::optional<std::uint64_t>> journal_position() override;
  Result<std::vector<model::Event>> read_journal(std::optional<std::uint64_t> after,
                                                 const JournalFilter& filter,
                                                 std::uint64_t limit) override;
  Result<Subscription> wait(WaitRequest request) override;
  Result<void> save_checkpoint(std::string_view name, std::uint64_t position) override;
  Result<std::optional<std::uint64_t>> load_checkpoint(std::string_view name) override;
  Result<void> save_snapshot(model::Snapshot snapshot) override;
  Result<std::optional<model::Snapshot>> load_snapshot(const model::StreamId& stream) override;

  // SearchIndex
  Result<void> upsert_text(TextDocument document) override;
  Result<void> delete_text(const model::NodeId& node) override;
  Result<std::vector<Hit>> search_text(std::string_view query, const NodeFilter& filter,
                                       std::uint64_t limit) override;
  Result<void> upsert_embedding(model::Embedding embedding) override;
  Result<std::optional<model::Embedding>> get_embedding(const model::NodeId& node,
                                                        std::string_view model) override;
  Result<void> delete_embeddings(const model::NodeId& node) override;
  Result<std::vector<Hit>> knn(std::string_view model, const std::vector<float>& vector,
                               const NodeFilter& filter, std::uint64_t limit) override;

  // WorkQueue
  Result<std::pair<model::Work, bool>> create(model::WorkRequest request,
                                              platform::UtcTime now) override;
  Result<std::optional<model::Work>> get(const model::WorkId& id) override;
  Result<std::optional<model::Work>> by_key(const model::WorkKey& key) override;
  Result<std::optional<model::Work>> claim(const ClaimRequest& request) override;
  Result<model::Work> update(const model::WorkId& id, std::uint64_t expected_version,
                             model::WorkTransition transition, platform::UtcTime now) override;
  Result<std::vector<model::Work>> waiting_on_stream(const model::StreamId& stream) override;
  Result<std::optional<platform::UtcTime>> next_deadline() override;
  Result<DueWork> due(platform::UtcTime now) override;
  Result<WorkPage> list(const WorkFilter& filter, const PageRequest& page) override;

  // StoreMaintenance, merged with the archive's maintenance
  Result<StoreCounters> counters() override;
  // Store compaction, archive probe, merge, then the owner clean-up. Stops at
  // the first error without undoing what earlier steps did.
  Result<CompactionReport> compact_journal(CompactionPolicy policy) override;
  Result<SpaceReport> disk_size() override;
  Result<std::vector<std::string>> verify() override;

  // BlobArchive
  Result<model::BlobRef> put(std::span<const std::uint8_t> content, std::string_view media_type,
                             const model::StreamId& owner) override;
  Result<std::optional<Bytes>> get(std::string_view hash) override;
  Result<bool> exists(std::string_view hash) override;
  Result<std::uint64_t> release(const model::StreamId& owner) override;
  Result<std::vector<model::StreamId>> owners_page(const std::optional<model::StreamId>& after,
                                                   std::uint64_t limit) override;

 private:
  // Whether the store no longer holds the aggregate that owns blobs: a
  // missing or tombstoned node, a relation or work stream without events.
  // Single streams of the profile are never gone.
  Result<bool> owner_is_gone(const model::StreamId& owner);

  StoreHandle store_;
  ArchiveHandle archive_;
};

}  // namespace qlr::ports
