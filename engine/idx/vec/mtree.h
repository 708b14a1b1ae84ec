// An M-tree of element vectors in memory, for vector indexes outside a
// datastore (tests, tools): the stored index's tree (mtree_tree.h) over a
// memory node store, each element one document of its vector's object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/vec/hnsw.h"
#include "engine/idx/vec/mtree_tree.h"
#include "engine/idx/vec/vector.h"
#include "engine/sql/syntax/index_kind.h"

namespace qlr::engine::idx::vec {

class MTree {
 public:
  // Refuses a capacity below 2 (a node could never split).
  [[nodiscard]] static EngineResult<std::unique_ptr<MTree>> create(const sql::MTreeParams& p);
  ~MTree();

  [[nodiscard]] EngineResult<void> insert(Vector v, ElementId e);
  // Removing an unknown element changes nothing.
  [[nodiscard]] EngineResult<void> remove(ElementId e);
  // The k nearest elements, ascending (exact); with `accept`, only elements
  // it answers true for. A distance that is not finite fails with
  // InvalidVectorDistance.
  [[nodiscard]] EngineResult<std::vector<Neighbour>> knn_search(const Vector& q, size_t k,
                                                                const Hnsw::Accept* accept) const;

  [[nodiscard]] size_t len() const;
  // Every node's entries are within its capacity, leaves are all at one
  // depth and every object lies inside its ancestors' covering radii.
  [[nodiscard]] bool check_invariants() const;

 private:
  MTree() = default;

  sql::MTreeParams p_;
  mutable MState state_;
  mutable MemoryNodeStore store_;
  std::map<ElementId, Vector> elements_;
};

}  // namespace qlr::engine::idx::vec
