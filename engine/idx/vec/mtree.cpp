#include "engine/idx/vec/mtree.h"

namespace qlr::engine::idx::vec {

MTree::~MTree() = default;

EngineResult<std::unique_ptr<MTree>> MTree::create(const sql::MTreeParams& p) {
  if (p.capacity < 2)
    return std::unexpected(EngineError::make(ErrorCode::Thrown, "The M-tree index parameters cannot work: CAPACITY must be at least 2"));
  std::unique_ptr<MTree> t(new MTree());
  t->p_ = p;
  t->state_.capacity = p.capacity;
  return t;
}

size_t MTree::len() const { return elements_.size(); }

EngineResult<void> MTree::insert(Vector v, ElementId e) {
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
  for (const auto& [e, d] : found) out.emplace_back(d, e);
  return out;
}

bool MTree::check_invariants() const {
  MTreeOps ops(state_, p_.distance, store_);
  auto c = ops.check();
  return c && c->ok && c->docs == elements_.size();
}

}  // namespace qlr::engine::idx::vec
