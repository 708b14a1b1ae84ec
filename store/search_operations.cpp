// The search port of the memory store: text rows and lexical search,
// embeddings and vector search.
#include "store/memory_store.h"

#include "model/embedding.h"
#include "model/node.h"
#include "platform/fifo_mutex.h"
#include "ports/node_records.h"
#include "store/embedding_rows.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/search_filters.h"
#include "store/text_rows.h"

namespace qlr::store {

using ports::PortError;

// The document is moved on, not copied: write_text_row empties its body once the bindings are
// built, and a copy kept here would undo that saving.
ports::Result<void> MemoryStore::upsert_text(ports::TextDocument document) {
  platform::FifoGuard writer(shared().write_lock);
  return write_text_row(*this, std::move(document));
}

ports::Result<void> MemoryStore::delete_text(const model::NodeId& node) {
  platform::FifoGuard writer(shared().write_lock);
  return delete_text_row(*this, node);
}

ports::Result<std::vector<ports::Hit>> MemoryStore::search_text(std::string_view query,
                                                                const ports::NodeFilter& filter,
                                                                std::uint64_t limit) {
  // Runs without the write lock. A zero limit or a blank query gives an empty list before any
  // statement runs.
  return lexical_search(*this, query, search_filter(filter), limit);
}

ports::Result<void> MemoryStore::upsert_embedding(model::Embedding embedding) {
  // Validated before the lock is taken, so a rejected embedding does not make other writers wait.
  QLR_TRY_VOID(revalidate_embedding(embedding));
  platform::FifoGuard writer(shared().write_lock);
  // Read under the lock, so that a writer taking the same lock cannot remove the node between this
  // check and the upsert. A missing node ends the call here, with no row written.
  std::optional<model::Node> node = QLR_TRY(get(embedding.node));
  if (!node) return fail(PortError::not_found("nœud " + embedding.node.as_str()));
  engine::sql::Value entity = QLR_TRY(embedding_entity(embedding, *node));
  const std::string key = QLR_TRY(embedding_key(embedding.node, embedding.model));
  QLR_TRY(run_query(*this, kUpsertEmbedding,
                    bind_list({{"id", record_id("qn_embeddings", key)}, {"entity", std::move(entity)}})));
  return {};
}

ports::Result<std::optional<model::Embedding>> MemoryStore::get_embedding(const model::NodeId& node,
                                                                          std::string_view model) {
  // Built as in upsert_embedding, so the row read is the one written for this node and model.
  const std::string key = QLR_TRY(embedding_key(node, model));
  std::optional<model::Embedding> found = QLR_TRY(load_document<model::Embedding>(*this, "qn_embeddings", key));
  if (!found) return found;
  // A stored row that fails validation is no fault of the caller's arguments, hence the change to
  // a store error.
  if (auto valid = revalidate_embedding(*found); !valid) {
    return fail(PortError::store(valid.error().to_string()));
  }
  // The record carries its own node and model: a row lying under another pair's key is refused,
  // not returned.
  if (found->node != node || found->model != model) return fail(PortError::store("identité d'embedding corrompue"));
  return found;
}

ports::Result<void> MemoryStore::delete_embeddings(const model::NodeId& node) {
  platform::FifoGuard writer(shared().write_lock);
  // Unlike upsert_embedding, the node is not looked up first, so its absence is not reported from
  // here.
  engine::sql::Value bound = QLR_TRY(bind_value(node));
  QLR_TRY(run_query(*this, kDeleteEmbeddings, bind_list({{"node", std::move(bound)}})));
  return {};
}

ports::Result<std::vector<ports::Hit>> MemoryStore::knn(std::string_view model, const std::vector<float>& vector,
                                                        const ports::NodeFilter& filter, std::uint64_t limit) {
  return vector_search(*this, model, vector, search_filter(filter), limit);
}

}  // namespace qlr::store
