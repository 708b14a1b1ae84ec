// The forwarded node, graph, search and blob operations and the merged
// maintenance of the archived-store adapter. The journal and work forwards
// and the journal compaction live beside it in their own files.
#include "ports/archived_store.h"

#include "model/embedding.h"
#include "model/node.h"
#include "model/relation.h"
#include "ports/maintenance_merge.h"
#include "ports/store_records.h"

#include <utility>

namespace qlr::ports {

// Moves both handles into the members and tests neither for null. The operations dereference one
// or both without looking, so the caller must pass two handles that point to something.
ArchivedStore::ArchivedStore(StoreHandle store, ArchiveHandle archive)
    : store_(std::move(store)), archive_(std::move(archive)) {}

ArchivedStore::~ArchivedStore() {
  // Members are destroyed in reverse order of declaration, which would drop archive_ before
  // store_, so the wanted order is forced here by hand. Resetting archive_ gives up this adapter's
  // share alone; an archive that another holder still uses lives on.
  store_.reset();
  archive_.reset();
}

// NodeStore

Result<model::Node> ArchivedStore::create(model::NodeHeader header, model::NodeState state) {
  // The argument types pick the store's node operation; a WorkRequest under the same name creates
  // a work item instead. Both arguments are moved on because nothing here reads them again.
  return store_->create(std::move(header), std::move(state));
}

// Three lookups share the name get: a NodeId or a WorkId goes to the store, while a text hash goes
// to the archive.
Result<std::optional<model::Node>> ArchivedStore::get(const model::NodeId& id) {
  return store_->get(id);
}

Result<std::vector<model::Node>> ArchivedStore::get_many(const std::vector<model::NodeId>& ids) {
  return store_->get_many(ids);
}

Result<std::optional<model::Node>> ArchivedStore::by_logical_key(const model::LogicalKey& key) {
  return store_->by_logical_key(key);
}

Result<std::vector<model::Node>> ArchivedStore::by_logical_keys(
    const std::vector<model::LogicalKey>& keys) {
  return store_->by_logical_keys(keys);
}

Result<model::Node> ArchivedStore::update(const model::NodeId& id, std::uint64_t expected_version,
                                          model::StateChange change, platform::UtcTime at) {
  // Any check of expected_version is left to the store. Its error reaches the caller as it is,
  // with no retry here.
  return store_->update(id, expected_version, std::move(change), at);
}

Result<NodePage> ArchivedStore::page(const NodeFilter& filter, const PageRequest& page) {
  return store_->page(filter, page);
}

Result<std::uint64_t> ArchivedStore::count(const NodeFilter& filter) {
  return store_->count(filter);
}

// GraphStore

Result<RelationWrite> ArchivedStore::create_relation(model::Relation relation) {
  // The RelationWrite is passed back whole, so the caller can still tell a new relation from one
  // whose key was already stored.
  return store_->create_relation(std::move(relation));
}

Result<std::optional<model::Relation>> ArchivedStore::get_relation(const model::RelationId& id) {
  return store_->get_relation(id);
}

Result<std::optional<model::Relation>> ArchivedStore::relation_by_key(
    const model::RelationKey& key) {
  return store_->relation_by_key(key);
}

Result<model::Relation> ArchivedStore::update_relation(const model::RelationId& id,
                                                       std::uint64_t expected_version,
                                                       model::RelationChange change,
                                                       platform::UtcTime at) {
  return store_->update_relation(id, expected_version, std::move(change), at);
}

Result<std::vector<Neighbour>> ArchivedStore::neighbours(const model::NodeId& node,
                                                         Direction direction,
                                                         const RelationFilter& filter,
                                                         std::uint64_t limit) {
  return store_->neighbours(node, direction, filter, limit);
}

Result<Traversal> ArchivedStore::traverse(const TraversalRequest& request) {
  return store_->traverse(request);
}

Result<std::optional<GraphPath>> ArchivedStore::neighbourhood(const model::NodeId& from,
                                                              const model::NodeId& to,
                                                              const RelationFilter& filter,
                                                              std::uint8_t max_depth) {
  return store_->neighbourhood(from, to, filter, max_depth);
}

// SearchIndex

Result<void> ArchivedStore::upsert_text(TextDocument document) {
  // Text and embeddings are written by separate calls, and nothing here ties them to each other or
  // to the node's own write. A caller that needs them in step must make each call and look at each
  // result.
  return store_->upsert_text(std::move(document));
}

Result<void> ArchivedStore::delete_text(const model::NodeId& node) {
  return store_->delete_text(node);
}

Result<std::vector<Hit>> ArchivedStore::search_text(std::string_view query,
                                                    const NodeFilter& filter,
                                                    std::uint64_t limit) {
  return store_->search_text(query, filter, limit);
}

Result<void> ArchivedStore::upsert_embedding(model::Embedding embedding) {
  return store_->upsert_embedding(std::move(embedding));
}

Result<std::optional<model::Embedding>> ArchivedStore::get_embedding(const model::NodeId& node,
                                                                     std::string_view model) {
  return store_->get_embedding(node, model);
}

Result<void> ArchivedStore::delete_embeddings(const model::NodeId& node) {
  return store_->delete_embeddings(node);
}

Result<std::vector<Hit>> ArchivedStore::knn(std::string_view model,
                                            const std::vector<float>& vector,
                                            const NodeFilter& filter, std::uint64_t limit) {
  return store_->knn(model, vector, filter, limit);
}

// StoreMaintenance: the store first, then the archive; an archive failure
// discards the store's result, which has already run.

Result<StoreCounters> ArchivedStore::counters() {
  // QLR_TRY yields the value or returns the error from this function at once, so when the store
  // fails the archive is not asked at all.
  auto store = QLR_TRY(store_->counters());
  auto archive = QLR_TRY(archive_->status());
  // merge_counters takes the store's record by value and returns it with the sums filled in, hence
  // the move; the archive's record is only read.
  return merge_counters(std::move(store), archive);
}

Result<SpaceReport> ArchivedStore::disk_size() {
  auto store = QLR_TRY(store_->disk_size());
  auto archive = QLR_TRY(archive_->compact());
  return merge_space(store, archive);
}

Result<std::vector<std::string>> ArchivedStore::verify() {
  // Problems found are text in a successful result, while an error means the check itself did not
  // complete. Callers must therefore look at the list even when the call succeeded.
  auto store = QLR_TRY(store_->verify());
  auto archive = QLR_TRY(archive_->verify());
  return merge_findings(std::move(store), archive);
}

// BlobArchive

Result<model::BlobRef> ArchivedStore::put(std::span<const std::uint8_t> content,
                                          std::string_view media_type,
                                          const model::StreamId& owner) {
  // The store is not asked whether the owner exists. For a node, relation or work stream, create
  // the owner first: a compact_journal that runs before it exists takes it for gone and releases
  // its blobs.
  return archive_->put(content, media_type, owner);
}

Result<std::optional<Bytes>> ArchivedStore::get(std::string_view hash) {
  return archive_->get(hash);
}

Result<bool> ArchivedStore::exists(std::string_view hash) { return archive_->exists(hash); }

// Detaches the owner's blobs without touching the store, so the owner itself stays.
// compact_journal makes the same archive call for owners it finds gone.
Result<std::uint64_t> ArchivedStore::release(const model::StreamId& owner) {
  return archive_->release(owner);
}

Result<std::vector<model::StreamId>> ArchivedStore::owners_page(
    const std::optional<model::StreamId>& after, std::uint64_t limit) {
  // To walk all owners, pass the last owner of one page as `after` for the next, as
  // compact_journal does.
  return archive_->owners_page(after, limit);
}

}  // namespace qlr::ports
