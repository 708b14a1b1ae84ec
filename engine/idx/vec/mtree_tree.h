// The M-tree over a node store: routing entries with covering radii over
// leaves of (vector, document set) objects; the tree's state and node
// records; exact k-nearest search, insertion with splits, deletion with
// underflow repair. The stored index (mtree_index.h) runs it over nodes
// read and written through a transaction; tests and tools over memory.
//
//   MTreeOps t(state, distance, store);
//   QLR_TRY_VOID(t.insert(v, doc));
//   bool gone = QLR_TRY(t.remove(v, doc));
//   auto nearest = QLR_TRY(t.knn_search(q, 10, nullptr));   // (doc, distance), ascending
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/vec/vector.h"

namespace qlr::engine::idx::vec {

using MDocId = uint64_t;
using MNodeId = uint64_t;

struct MState {
  uint16_t capacity = 40;
  std::optional<MNodeId> root;
  MNodeId next_node_id = 0;
  uint64_t generation = 0;
  friend bool operator==(const MState&, const MState&) = default;
};
// Revision 2; revisions 1 (no generation) and 2 are read. A state that does
// not decode fails with Revision.
[[nodiscard]] std::vector<uint8_t> encode_mstate(const MState& s);
[[nodiscard]] EngineResult<MState> decode_mstate(const std::vector<uint8_t>& bytes);

// One entry of a node. Routing entries (internal nodes) use `node` and
// `radius`, objects (leaves) use `docs`. Entries are a list: a leaf holds
// one entry per distinct vector, while an internal node may hold equal
// routing objects, each leading to its own subtree.
struct MEntry {
  Vector obj;
  MNodeId node = 0;
  double parent_dist = 0;
  double radius = 0;
  std::set<MDocId> docs;
};

// A node's F64 entries of one length, four by four and element by element
// (entry 4j + t, element i at data[(j * dim + i) * 4 + t]), so that a search
// measures four entries at a time with whole loads.
struct MLanes {
  size_t count = 0;  // entries covered, in order
  size_t dim = 0;
  std::vector<double> data;
};

struct MNode {
  bool leaf = true;
  std::vector<MEntry> entries;
  // Nodes as read or written, never while the tree operations change them
  // (they work on copies without it).
  std::shared_ptr<const MLanes> lanes;
};
// Packs `n`'s entries into lanes when they are all F64 of one length.
void pack_lanes(MNode& n);

// The bytes a decoded node holds: the tree caches keep nodes that leave
// their counted LRU decoded up to a budget of these.
[[nodiscard]] size_t tree_node_weight(const MNode& n);

// Kind byte (1 leaf, 2 internal), u64 LE count, then per entry the vector's
// node form and its properties: routing u64 LE node, f64 LE parent distance
// and radius; object f64 LE parent distance, u64 LE length and the portable
// 64-bit bitmap of its documents. A first byte other than 1 or 2 fails with
// CorruptedIndex "MTreeNode::try_from_val".
[[nodiscard]] std::vector<uint8_t> encode_mnode(const MNode& n);
[[nodiscard]] EngineResult<MNode> decode_mnode(const std::vector<uint8_t>& bytes);

// Where one operation reads and writes the nodes of a tree.
class MNodeStore {
 public:
  virtual ~MNodeStore() = default;
  [[nodiscard]] virtual EngineResult<std::shared_ptr<const MNode>> get(MNodeId id) = 0;
  [[nodiscard]] virtual EngineResult<void> put(MNodeId id, MNode n) = 0;
  [[nodiscard]] virtual EngineResult<void> remove(MNodeId id) = 0;
};

// Nodes in memory, for trees outside a datastore.
class MemoryNodeStore final : public MNodeStore {
 public:
  EngineResult<std::shared_ptr<const MNode>> get(MNodeId id) override;
  EngineResult<void> put(MNodeId id, MNode n) override;
  EngineResult<void> remove(MNodeId id) override;
  [[nodiscard]] size_t size() const { return nodes_.size(); }

 private:
  std::map<MNodeId, std::shared_ptr<const MNode>> nodes_;
};

// (document, distance) ascending; within one distance, ascending document.
using MNearest = std::vector<std::pair<MDocId, double>>;
using MAccept = std::function<EngineResult<bool>(MDocId)>;

// The documents collected by a search, grouped by distance: the furthest
// group goes as soon as the others hold k documents without it.
class NearestDocsCollector {
 public:
  explicit NearestDocsCollector(size_t k) : k_(k) {}
  // The ids dropped by this add, if any.
  std::vector<MDocId> add(double d, const std::set<MDocId>& ids);
  [[nodiscard]] size_t count() const { return count_; }
  [[nodiscard]] std::optional<double> furthest() const;
  [[nodiscard]] MNearest finish() const;

 private:
  size_t k_;
  size_t count_ = 0;
  std::map<double, std::set<MDocId>> groups_;
};

// The tree operations of one call. `state` is changed in place (root, next
// node id); storing it and the nodes is the caller's step.
class MTreeOps {
 public:
  MTreeOps(MState& state, const sql::Distance& distance, MNodeStore& store);

  // Adds `doc` to the object equal to `v`, or inserts a new object.
  [[nodiscard]] EngineResult<void> insert(const Vector& v, MDocId doc);
  // True when `doc` was taken out of the object equal to `v`.
  [[nodiscard]] EngineResult<bool> remove(const Vector& v, MDocId doc);
  // Exact for distances with the triangle inequality: every candidate whose
  // ball may hold a nearer object is read.
  // With `accept`, only documents it answers true for count.
  // For distances with the triangle inequality, nodes and entries that
  // cannot be collected any more are passed over unread and unmeasured,
  // judged by the stored parent distances and radii with room for rounding;
  // the answer is the exhaustive one's.
  [[nodiscard]] EngineResult<MNearest> knn_search(const Vector& q, size_t k, const MAccept* accept);
  // Reads every queued node and measures every entry of it: the reference
  // for knn_search.
  [[nodiscard]] EngineResult<MNearest> knn_search_exhaustive(const Vector& q, size_t k, const MAccept* accept);

  // Node capacity, radii, one leaf depth, ids reachable once, every object
  // inside its ancestors' balls, and parent distances below the root; the
  // number of objects and documents.
  struct Check {
    bool ok = true;
    std::string problem;
    size_t objects = 0;
    size_t docs = 0;
    size_t nodes = 0;
  };
  [[nodiscard]] EngineResult<Check> check();

  [[nodiscard]] uint16_t minimum() const { return minimum_; }

 private:
  struct Outcome;
  struct Routing {
    Vector obj;
    MNodeId node;
    double parent_dist;
    double radius;
  };
  EngineResult<double> dist(const Vector& a, const Vector& b) const;
  // Zero for an equal vector, an error for a distance that is not finite.
  EngineResult<void> settle_distance(const Vector& q, const Vector& v, double& d) const;
  // dist(entry, q) for every entry of `n`, into `out` (`objs` is scratch).
  EngineResult<void> distances_to(const Vector& q, const MNode& n, std::vector<const Vector*>& objs,
                                  std::vector<double>& out) const;
  // The same for the entries listed in `at` only, into out[at[j]] (`got` is
  // scratch too).
  EngineResult<void> distances_at(const Vector& q, const MNode& n, const std::vector<uint32_t>& at,
                                  std::vector<const Vector*>& objs, std::vector<double>& got,
                                  std::vector<double>& out) const;
  EngineResult<MNode> take(MNodeId id);
  EngineResult<MNodeId> new_id();
  EngineResult<bool> add_to_existing(const Vector& v, MDocId doc);
  EngineResult<Outcome> insert_at(MNodeId id, MNode n, const Vector* parent, const Vector& v, MDocId doc);
  EngineResult<std::pair<Routing, Routing>> split(MNodeId id, MNode n);
  EngineResult<bool> remove_pass(const Vector& v, MDocId doc);
  EngineResult<Outcome> delete_at(MNodeId id, MNode n, const Vector* parent, const Vector& v, MDocId doc,
                                  bool& deleted);
  EngineResult<Outcome> delete_internal(MNodeId id, MNode n, const Vector* parent, const Vector& v, MDocId doc,
                                        bool& deleted);
  EngineResult<bool> repair_underflow(const Vector* grand, MNode& parent, size_t child_at, MNodeId child_id,
                                      MNode child, bool child_updated);
  EngineResult<double> leaf_radius(const MNode& leaf, const Vector* center) const;
  static double internal_radius(const MNode& n);

  MState& state_;
  sql::Distance distance_;
  MNodeStore& store_;
  uint16_t minimum_;
  bool guided_ = true;  // deletion descends only into balls holding the vector
};

}  // namespace qlr::engine::idx::vec
