/*
 * Keeps each element both as a document in the tree and in a map from element to vector. Every
 * operation builds a short-lived MTreeOps over the same state and node store, so those two members
 * carry the tree from call to call. The map supplies the vector that a removal needs, and a tree
 * step that fails returns before its map step.
 */
#include "engine/idx/vec/mtree.h"

#include "engine/idx/vec/vec_index.h"

namespace qlr::engine::idx::vec {

EngineResult<void> check_mtree_params(const sql::MTreeParams& p) {
  auto refused = [](const char* what) {
    return std::unexpected(EngineError::make(ErrorCode::Thrown, std::string("The M-tree index parameters cannot work: ") + what));
  };
  if (p.capacity < 2) return refused("CAPACITY must be at least 2");
  // The bounds of the document-id B-tree's minimum degree.
  if (p.doc_ids_order < 2 || p.doc_ids_order > (uint32_t{1} << 31) - 1)
    return refused("DOC_IDS_ORDER must be between 2 and 2147483647");
  return {};
}

MTree::~MTree() = default;

EngineResult<std::unique_ptr<MTree>> MTree::create(const sql::MTreeParams& p) {
  QLR_TRY_VOID(check_mtree_params(p));
  std::unique_ptr<MTree> t(new MTree());
  t->p_ = p;
  // The tree operations are given the state, not the parameters, so the capacity has to be in it
  // before the first insert.
  t->state_.capacity = p.capacity;
  return t;
}

size_t MTree::len() const { return elements_.size(); }

EngineResult<void> MTree::insert(Vector v, ElementId e) {
  // An element already held is first taken out under its old vector; emplace below would not
  // replace the map's entry.
  if (elements_.contains(e)) QLR_TRY_VOID(remove(e));
  MTreeOps ops(state_, p_.distance, store_);
  QLR_TRY_VOID(ops.insert(v, e));
  elements_.emplace(e, std::move(v));
  return {};
}

EngineResult<void> MTree::remove(ElementId e) {
  auto it = elements_.find(e);
  if (it == elements_.end()) return {};
  MTreeOps ops(state_, p_.distance, store_);
  (void)QLR_TRY(ops.remove(it->second, e));
  elements_.erase(it);
  return {};
}

EngineResult<std::vector<Neighbour>> MTree::knn_search(const Vector& q, size_t k, const Hnsw::Accept* accept) const {
  MTreeOps ops(state_, p_.distance, store_);
  MAccept a;
  if (accept) a = *accept;
  auto found = QLR_TRY(ops.knn_search(q, k, accept ? &a : nullptr));
  std::vector<Neighbour> out;
  out.reserve(found.size());
  // The tree yields element then distance, a Neighbour takes the distance first.
  for (const auto& [e, d] : found) out.emplace_back(d, e);
  return out;
}

bool MTree::check_invariants() const {
  MTreeOps ops(state_, p_.distance, store_);
  auto c = ops.check();
  return c && c->ok && c->docs == elements_.size();
}

}  // namespace qlr::engine::idx::vec
