// Nodes, relations, search entries and maintenance answers of the in-memory
// store. The journal and the work queue are in files of their own.
#include "support/in_memory_store.h"

#include "model/embedding.h"
#include "model/node.h"
#include "model/relation.h"
#include "model/state.h"
#include "ports/store_records.h"

#include <algorithm>
#include <limits>

namespace qlr::test {

using ports::PortError;
using ports::Result;

namespace {

// Updates of a node or relation whose version has reached this value are refused.
constexpr std::uint64_t kExhaustedVersion = 9223372036854775807ULL;

PortError unsupported(std::string_view operation) {
  return PortError::store(std::string(operation) + " : non pris en charge par le magasin de test");
}

}  // namespace

// The helpers below take no lock: callers hold mutex_ for as long as they use the pointer
// returned. Adding to or erasing from a vector can invalidate such a pointer, so methods hand out
// copies.
struct InMemoryStore::State {
  std::vector<model::Node> nodes;                   // in creation order
  std::map<std::string, std::string> logical_keys;  // key -> node id text
  std::vector<model::Relation> relations;           // in creation order
  std::map<std::string, ports::TextDocument> texts;
  std::map<std::pair<std::string, std::string>, model::Embedding> embeddings;  // (node, model)

  model::Node* node(const model::NodeId& id) {
    for (auto& n : nodes) {
      if (n.header.id == id) return &n;
    }
    return nullptr;
  }
  model::Relation* relation(const model::RelationId& id) {
    for (auto& r : relations) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
  // Lookup by key is what lets create_relation() keep a single relation per key.
  model::Relation* relation(const model::RelationKey& key) {
    for (auto& r : relations) {
      if (r.key == key) return &r;
    }
    return nullptr;
  }
};

InMemoryStore::InMemoryStore(ports::ClockHandle clock)
    : clock_(std::move(clock)),
      state_(std::make_unique<State>()),
      journal_(make_journal_state()),
      work_(make_work_state()) {}

// Defined here because State is complete only in this file; the header just declares it, and its
// unique_ptr needs the full type to delete it.
InMemoryStore::~InMemoryStore() = default;

std::optional<PortError> InMemoryStore::fault(const std::string& operation) {
  // Asked before mutex_ is taken and before any change, so a planned failure leaves the store as
  // it was. A failure found here is not counted by the shared plan.
  if (auto e = faults.next(operation)) return e;
  if (shared_faults != nullptr) return shared_faults->next(operation);
  return std::nullopt;
}

std::vector<model::Node> InMemoryStore::nodes() const {
  std::lock_guard hold(mutex_);
  return state_->nodes;
}

std::vector<model::Relation> InMemoryStore::relations() const {
  std::lock_guard hold(mutex_);
  return state_->relations;
}

void InMemoryStore::restore(model::Node node) {
  std::lock_guard hold(mutex_);
  // The header must be read before the node is moved below. If the key is already registered,
  // emplace leaves it with its first node.
  if (node.header.logical_key) state_->logical_keys.emplace(node.header.logical_key->as_str(), node.header.id.as_str());
  state_->nodes.push_back(std::move(node));
}

void InMemoryStore::restore(model::Relation relation) {
  std::lock_guard hold(mutex_);
  // Unlike create_relation(), this looks neither for the two end nodes nor for a relation with the
  // same key, so nodes and relations can be restored in either order.
  state_->relations.push_back(std::move(relation));
}

// NodeStore

Result<model::Node> InMemoryStore::create(model::NodeHeader header, model::NodeState state) {
  if (auto e = fault("NodeStore::create")) return fail(*e);
  // Checked before the logical key is registered, so a refused state leaves the key free for a
  // later attempt.
  QLR_TRY_VOID(state.validate(header.kind));
  std::lock_guard hold(mutex_);
  if (header.logical_key) {
    const std::string& key = header.logical_key->as_str();
    if (state_->logical_keys.contains(key)) return fail(PortError::duplicate("clé logique " + key));
    // `key` refers into `header`, so it has to be used before the header is moved into the node.
    // Nodes without a logical key skip this block and never collide.
    state_->logical_keys.emplace(key, header.id.as_str());
  }
  state_->nodes.push_back(model::Node{std::move(header), std::move(state)});
  return state_->nodes.back();
}

Result<std::optional<model::Node>> InMemoryStore::get(const model::NodeId& id) {
  if (auto e = fault("NodeStore::get")) return fail(*e);
  std::lock_guard hold(mutex_);
  const model::Node* n = state_->node(id);
  return n != nullptr ? std::optional<model::Node>(*n) : std::nullopt;
}

Result<std::vector<model::Node>> InMemoryStore::get_many(const std::vector<model::NodeId>& ids) {
  if (auto e = fault("NodeStore::get_many")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<model::Node> found;
  // Follows the order of `ids` and skips those not found, so the result can be shorter than the
  // request and positions need not line up. An id given twice yields its node twice.
  for (const auto& id : ids) {
    if (const model::Node* n = state_->node(id)) found.push_back(*n);
  }
  return found;
}

Result<std::optional<model::Node>> InMemoryStore::by_logical_key(const model::LogicalKey& key) {
  if (auto e = fault("NodeStore::by_logical_key")) return fail(*e);
  std::lock_guard hold(mutex_);
  // Two steps, key to id and then id to node; if either finds nothing the answer is none, not an
  // error.
  auto it = state_->logical_keys.find(key.as_str());
  if (it == state_->logical_keys.end()) return std::optional<model::Node>();
  const model::Node* n = state_->node(model::NodeId::from_text_unchecked(it->second));
  return n != nullptr ? std::optional<model::Node>(*n) : std::nullopt;
}

Result<std::vector<model::Node>> InMemoryStore::by_logical_keys(
    const std::vector<model::LogicalKey>& keys) {
  if (auto e = fault("NodeStore::by_logical_keys")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<model::Node> found;
  // Walks the nodes rather than the keys: results come in creation order, and a key listed twice
  // still gives its node once.
  for (const auto& n : state_->nodes) {
    if (n.header.logical_key &&
        std::find(keys.begin(), keys.end(), *n.header.logical_key) != keys.end()) {
      found.push_back(n);
    }
  }
  return found;
}

Result<model::Node> InMemoryStore::update(const model::NodeId& id, std::uint64_t expected_version,
                                          model::StateChange change, platform::UtcTime at) {
  if (auto e = fault("NodeStore::update")) return fail(*e);
  std::lock_guard hold(mutex_);
  model::Node* n = state_->node(id);
  if (n == nullptr) return fail(PortError::not_found("nœud " + id.as_str()));
  // Guards against lost updates: a caller that read version 3 while the store now holds 4 gets a
  // conflict carrying both numbers, and nothing changes.
  if (n->state.version != expected_version) {
    return fail(PortError::version_conflict("nœud " + id.as_str(), expected_version,
                                            n->state.version));
  }
  // Tested after the conflict check, so a stale caller hears of the conflict even when the version
  // is at its limit.
  if (n->state.version >= kExhaustedVersion) {
    return fail(PortError::store("version du document épuisée"));
  }
  // The new state is built first and assigned only on success; a change that is refused leaves the
  // node as it was.
  n->state = QLR_TRY(n->state.apply_change(n->header.kind, std::move(change), at));
  return *n;
}

Result<ports::NodePage> InMemoryStore::page(const ports::NodeFilter& filter,
                                            const ports::PageRequest& page) {
  if (auto e = fault("NodeStore::page")) return fail(*e);
  ports::NodePage result;
  // Without this, the first match would already count as overflow, and the caller would get an
  // empty page whose cursor makes no progress.
  if (page.limit == 0) return result;
  std::lock_guard hold(mutex_);
  // The cursor is the position after the last node handed out.
  std::size_t start = 0;
  if (page.after) start = static_cast<std::size_t>(std::stoull(*page.after));
  for (std::size_t i = start; i < state_->nodes.size(); ++i) {
    if (!filter.matches(state_->nodes[i])) continue;
    // The page is closed only when one more match turns up, so `next` is set only if something
    // remains. With matches at 0, 2 and 4 and a limit of 2, the first page holds 0 and 2 with next
    // "4"; the second starts at 4 and has no next.
    if (result.nodes.size() == page.limit) {
      result.next = std::to_string(i);
      break;
    }
    result.nodes.push_back(state_->nodes[i]);
  }
  return result;
}

Result<std::uint64_t> InMemoryStore::count(const ports::NodeFilter& filter) {
  if (auto e = fault("NodeStore::count")) return fail(*e);
  std::lock_guard hold(mutex_);
  return static_cast<std::uint64_t>(
      std::count_if(state_->nodes.begin(), state_->nodes.end(),
                    [&](const model::Node& n) { return filter.matches(n); }));
}

// GraphStore

Result<ports::RelationWrite> InMemoryStore::create_relation(model::Relation relation) {
  if (auto e = fault("GraphStore::create_relation")) return fail(*e);
  std::lock_guard hold(mutex_);
  using Outcome = ports::RelationWrite::Outcome;
  // An existing key never adds a second relation. Of the incoming relation only the status can be
  // taken over, and the stored one is what the caller gets back.
  if (model::Relation* stored = state_->relation(relation.key)) {
    if (stored->keeps_decision(relation.status, relation.created_by)) {
      return ports::RelationWrite{Outcome::kept, *stored};
    }
    // Comes after the decision test, so a relation can be reported as kept even when both statuses
    // are equal. Here the stored relation is left untouched.
    if (stored->status == relation.status) return ports::RelationWrite{Outcome::unchanged, *stored};
    *stored = QLR_TRY(stored->apply_change(
        model::RelationChange::set_status(relation.status, model::Actor::system()),
        clock_->now()));
    // The change was made in the name of the system actor at the store clock's time, not in the
    // name of the incoming relation's creator.
    return ports::RelationWrite{Outcome::updated, *stored};
  }
  // Both ends must exist, but only for a new relation: one already stored can still be updated
  // after forget_node() has removed an end. `from` is looked up first, so it is the one named when
  // both are missing.
  for (const auto* end : {&relation.key.from, &relation.key.to}) {
    if (state_->node(*end) == nullptr) return fail(PortError::not_found("nœud " + end->as_str()));
  }
  state_->relations.push_back(std::move(relation));
  return ports::RelationWrite{Outcome::created, state_->relations.back()};
}

Result<std::optional<model::Relation>> InMemoryStore::get_relation(const model::RelationId& id) {
  if (auto e = fault("GraphStore::get_relation")) return fail(*e);
  std::lock_guard hold(mutex_);
  const model::Relation* r = state_->relation(id);
  return r != nullptr ? std::optional<model::Relation>(*r) : std::nullopt;
}

Result<std::optional<model::Relation>> InMemoryStore::relation_by_key(
    const model::RelationKey& key) {
  if (auto e = fault("GraphStore::relation_by_key")) return fail(*e);
  std::lock_guard hold(mutex_);
  const model::Relation* r = state_->relation(key);
  return r != nullptr ? std::optional<model::Relation>(*r) : std::nullopt;
}

Result<model::Relation> InMemoryStore::update_relation(const model::RelationId& id,
                                                       std::uint64_t expected_version,
                                                       model::RelationChange change,
                                                       platform::UtcTime at) {
  if (auto e = fault("GraphStore::update_relation")) return fail(*e);
  std::lock_guard hold(mutex_);
  model::Relation* r = state_->relation(id);
  if (r == nullptr) return fail(PortError::not_found("relation " + id.as_str()));
  if (r->version != expected_version) {
    return fail(PortError::version_conflict("relation " + id.as_str(), expected_version,
                                            r->version));
  }
  // The same order as for nodes: missing, stale version, exhausted version, then the change
  // itself.
  if (r->version >= kExhaustedVersion) return fail(PortError::store("version du document épuisée"));
  *r = QLR_TRY(r->apply_change(std::move(change), at));
  return *r;
}

Result<std::vector<ports::Neighbour>> InMemoryStore::neighbours(
    const model::NodeId& node, ports::Direction direction, const ports::RelationFilter& filter,
    std::uint64_t limit) {
  if (auto e = fault("GraphStore::neighbours")) return fail(*e);
  // A larger limit is lowered silently, not refused.
  limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max());
  std::lock_guard hold(mutex_);
  std::vector<ports::Neighbour> found;
  for (const auto& r : state_->relations) {
    // Tested before a relation is looked at, so a limit of 0 gives an empty list.
    if (found.size() >= limit) break;
    // Each test rules out only the opposite direction, so a request for both directions passes
    // both. A relation from a node to itself then sets both flags but is still listed once.
    bool out = direction != ports::Direction::incoming && r.key.from == node;
    bool in = direction != ports::Direction::outgoing && r.key.to == node;
    if ((!out && !in) || !filter.matches(r)) continue;
    // The neighbour is the end that was not asked about: for a relation from A to B, asking for A
    // gives B and asking for B gives A.
    found.push_back(ports::Neighbour{r, out ? r.key.to : r.key.from});
  }
  return found;
}

Result<ports::Traversal> InMemoryStore::traverse(const ports::TraversalRequest&) {
  // An error rather than an empty result, which a test could mistake for a graph without links.
  return fail(unsupported("GraphStore::traverse"));
}

Result<std::optional<ports::GraphPath>> InMemoryStore::neighbourhood(const model::NodeId&,
                                                                     const model::NodeId&,
                                                                     const ports::RelationFilter&,
                                                                     std::uint8_t) {
  return fail(unsupported("GraphStore::neighbourhood"));
}

// SearchIndex

Result<void> InMemoryStore::upsert_text(ports::TextDocument document) {
  if (auto e = fault("SearchIndex::upsert_text")) return fail(*e);
  std::lock_guard hold(mutex_);
  // The key is copied out before the document is moved in the next call. A second document for the
  // same node replaces the first, and the node itself need not exist yet.
  std::string key = document.node.as_str();
  state_->texts.insert_or_assign(std::move(key), std::move(document));
  return {};
}

Result<void> InMemoryStore::delete_text(const model::NodeId& node) {
  if (auto e = fault("SearchIndex::delete_text")) return fail(*e);
  std::lock_guard hold(mutex_);
  // Deleting an entry that is not there succeeds as well.
  state_->texts.erase(node.as_str());
  return {};
}

Result<std::vector<ports::Hit>> InMemoryStore::search_text(std::string_view query,
                                                           const ports::NodeFilter& filter,
                                                           std::uint64_t limit) {
  if (auto e = fault("SearchIndex::search_text")) return fail(*e);
  auto first = query.find_first_not_of(" \t\r\n");
  // A blank query has to stop here: once trimmed it would be empty, and an empty substring is
  // found in every text.
  if (first == std::string_view::npos || limit == 0) return std::vector<ports::Hit>();
  // For "  red fox \n" the first kept character is at 2 and the last at 8, so 7 characters remain:
  // "red fox".
  query = query.substr(first, query.find_last_not_of(" \t\r\n") - first + 1);
  std::lock_guard hold(mutex_);
  std::vector<ports::Hit> hits;
  // The map is sorted by node id text, and since all scores are equal that is also the order of
  // the hits.
  for (const auto& [id, doc] : state_->texts) {
    if (hits.size() >= limit) break;
    // The trimmed query is matched as one piece, case and inner spaces included; it is not split
    // into words.
    if (doc.title.find(query) == std::string::npos && doc.body.find(query) == std::string::npos) {
      continue;
    }
    // Texts outlive their node after forget_node(), so the node is looked up again before it is
    // reported. Entries dropped here do not count towards the limit.
    const model::Node* n = state_->node(doc.node);
    if (n != nullptr && filter.matches(*n)) hits.push_back(ports::Hit{doc.node, 1.0f});
  }
  return hits;
}

Result<void> InMemoryStore::upsert_embedding(model::Embedding embedding) {
  if (auto e = fault("SearchIndex::upsert_embedding")) return fail(*e);
  std::lock_guard hold(mutex_);
  // Built before the embedding is moved. With the model in the key, a node can hold one embedding
  // per model, and a repeat for the same pair replaces the earlier one.
  auto key = std::make_pair(embedding.node.as_str(), embedding.model);
  state_->embeddings.insert_or_assign(std::move(key), std::move(embedding));
  return {};
}

Result<std::optional<model::Embedding>> InMemoryStore::get_embedding(const model::NodeId& node,
                                                                     std::string_view model) {
  if (auto e = fault("SearchIndex::get_embedding")) return fail(*e);
  std::lock_guard hold(mutex_);
  auto it = state_->embeddings.find({node.as_str(), std::string(model)});
  if (it == state_->embeddings.end()) return std::optional<model::Embedding>();
  return std::optional<model::Embedding>(it->second);
}

Result<void> InMemoryStore::delete_embeddings(const model::NodeId& node) {
  if (auto e = fault("SearchIndex::delete_embeddings")) return fail(*e);
  std::lock_guard hold(mutex_);
  // Compares only the node half of the key, so the embeddings of every model go at once.
  std::erase_if(state_->embeddings, [&](const auto& entry) { return entry.first.first == node.as_str(); });
  return {};
}

Result<std::vector<ports::Hit>> InMemoryStore::knn(std::string_view, const std::vector<float>&,
                                                   const ports::NodeFilter&,
                                                   std::uint64_t limit) {
  // Asking for no hits is answered without an error; any other limit is refused.
  if (limit == 0) return std::vector<ports::Hit>();
  return fail(unsupported("SearchIndex::knn"));
}

// StoreMaintenance

Result<ports::StoreCounters> InMemoryStore::counters() {
  if (auto e = fault("StoreMaintenance::counters")) return fail(*e);
  return counters_answer;
}

Result<ports::CompactionReport> InMemoryStore::compact_journal(ports::CompactionPolicy) {
  if (auto e = fault("StoreMaintenance::compact_journal")) return fail(*e);
  // Removes nothing from the store. A test that needs the effects of a compaction brings them
  // about with forget_node() or forget_stream().
  return compaction_answer;
}

Result<ports::SpaceReport> InMemoryStore::disk_size() {
  if (auto e = fault("StoreMaintenance::disk_size")) return fail(*e);
  return space_answer;
}

Result<std::vector<std::string>> InMemoryStore::verify() {
  if (auto e = fault("StoreMaintenance::verify")) return fail(*e);
  // No check is run on the stored data; the test decides what is found.
  return findings_answer;
}

// Test helpers

void InMemoryStore::forget_node(const model::NodeId& id) {
  std::lock_guard hold(mutex_);
  // Relations, texts and embeddings of the node stay behind, so other methods can meet ids that no
  // longer resolve. Later nodes move down one place, and page() cursors are positions in this
  // vector, so take a new cursor afterwards.
  std::erase_if(state_->nodes, [&](const model::Node& n) { return n.header.id == id; });
  // The map runs from key to id, hence the search by value. Dropping the entry lets create() use
  // the logical key again.
  std::erase_if(state_->logical_keys, [&](const auto& entry) { return entry.second == id.as_str(); });
}

std::map<std::string, ports::TextDocument> InMemoryStore::texts() const {
  std::lock_guard hold(mutex_);
  // A copy, so the test can inspect it without the lock while the store goes on changing.
  return state_->texts;
}

std::size_t InMemoryStore::node_count() const {
  std::lock_guard hold(mutex_);
  return state_->nodes.size();
}

}  // namespace qlr::test
