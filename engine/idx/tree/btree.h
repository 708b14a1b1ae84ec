// The on-disk B-tree: an ordered map from byte keys to u64 payloads whose
// nodes live in a tree store. Textbook (not B+): each key is held once, in
// an internal node or a leaf, with its payload. Insertion splits full nodes
// on the way down; deletion fixes deficient children on the way down, so
// both are single passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/tree/tree_node.h"

namespace qlr::engine::sql {
class Value;
class Source;
class RevisionError;
}  // namespace qlr::engine::sql
namespace qlr::engine::kvs {
class KvTransaction;
}

namespace qlr::engine::idx::tree {

class TreeStore;

struct BState {
  uint32_t minimum_degree = 0;
  std::optional<TreeNodeId> root;
  TreeNodeId next_node_id = 0;
  uint64_t generation = 0;

  // "Minimum degree should be >= 2" below 2.
  [[nodiscard]] static EngineResult<BState> make(uint32_t minimum_degree);
  friend bool operator==(const BState&, const BState&) = default;
};

// Stored forms: revision 2 (revision 1 reads with generation 0) and the
// older layouts BState1 and BState1skip, which carry no generation.
void write_bstate(std::vector<uint8_t>& out, const BState& s);
enum class BStateLayout : uint8_t { Current, State1skip, State1 };
[[nodiscard]] Result<BState, sql::RevisionError> read_bstate(BStateLayout layout, sql::Source& in);
// A record holding a BState alone, current layout first, then the older ones.
[[nodiscard]] EngineResult<BState> decode_bstate_record(const std::vector<uint8_t>& bytes);

// The state of one M-tree: revision 2 written, revision 1 read with
// generation 0; a stored capacity above 65535 fails with IntegerOverflow.
struct MState {
  uint16_t capacity = 0;
  std::optional<TreeNodeId> root;
  TreeNodeId next_node_id = 0;
  uint64_t generation = 0;
  friend bool operator==(const MState&, const MState&) = default;
};
void write_mstate(std::vector<uint8_t>& out, const MState& s);
[[nodiscard]] EngineResult<MState> decode_mstate_record(const std::vector<uint8_t>& bytes);

struct TreeStatistics {
  uint64_t keys_count = 0;
  uint32_t max_depth = 0;
  uint32_t nodes_count = 0;
  uint64_t total_size = 0;

  // {keys_count, max_depth, nodes_count, total_size}
  [[nodiscard]] sql::Value into_value() const;
};

// Where an insert ended, for a caller whose next key often falls into the
// same leaf (a term's next posting): see BTree::insert_hinted().
struct LeafHint {
  TreeNodeId leaf = 0;
  uint64_t shape = 0;  // the tree's shape stamp then; 0: no hint
};

class BTree {
 public:
  explicit BTree(BState state);

  [[nodiscard]] const BState& state() const { return state_; }
  [[nodiscard]] BState& state_mut() {
    forget_hints();
    return state_;
  }
  [[nodiscard]] uint32_t max_keys() const { return max_keys_; }
  [[nodiscard]] KeysKind keys_kind() const { return kind_; }
  void set_keys_kind(KeysKind k) { kind_ = k; }

  [[nodiscard]] EngineResult<std::optional<uint64_t>> search(kvs::KvTransaction& tx, TreeStore& store,
                                                             std::string_view key) const;
  [[nodiscard]] EngineResult<std::optional<uint64_t>> search_for_update(kvs::KvTransaction& tx, TreeStore& store,
                                                                        std::string_view key) const;
  // The payloads of `keys` (ascending, unique) into `out`, one per key (none
  // when absent), in one walk: a node on the way is read once for all the
  // keys below it rather than once per key. Either store mode.
  [[nodiscard]] EngineResult<void> search_sorted(kvs::KvTransaction& tx, TreeStore& store,
                                                 const std::vector<TreeKey>& keys,
                                                 std::vector<std::optional<uint64_t>>& out) const;
  // search_sorted() for keys spread thinly over many leaves, each met once
  // by a reader (the frequencies of one query's hits): in read mode, a leaf
  // the cache does not hold is looked up in the bytes the store lends and
  // is not kept. The same payloads and errors.
  [[nodiscard]] EngineResult<void> search_sorted_sparse(kvs::KvTransaction& tx, TreeStore& store,
                                                        const std::vector<TreeKey>& keys,
                                                        std::vector<std::optional<uint64_t>>& out) const;
  // The key's bytes are copied into the node that takes them.
  [[nodiscard]] EngineResult<void> insert(kvs::KvTransaction& tx, TreeStore& store, std::string_view key,
                                          uint64_t payload);
  // insert() straight into the leaf `hint` names when the walk down would
  // end there having split nothing: no removal since the hint was left, no
  // inner node that became full since and is not split yet, room in the
  // leaf, and the key one of its keys or strictly between two of them.
  // Otherwise insert(), leaving `hint` at the leaf it ended in.
  [[nodiscard]] EngineResult<void> insert_hinted(kvs::KvTransaction& tx, TreeStore& store, std::string_view key,
                                                 uint64_t payload, LeafHint& hint);
  // What a tree opened later over exactly the nodes this one leaves (the
  // next writer of the generation it finishes at) needs to take over the
  // hints left so far: the stamp they carry and the nodes noted full.
  // Handing them on makes them stale here.
  struct HintState {
    uint64_t shape = 0;
    std::vector<TreeNodeId> full_inner;
  };
  [[nodiscard]] HintState hand_on_hints() {
    HintState out{shape_.value, std::move(full_inner_)};
    forget_hints();
    return out;
  }
  // Hints another tree handed on over these very nodes hold here (none
  // from a state handed nothing).
  void take_on_hints(HintState from) {
    if (from.shape == 0) return;
    shape_.value = from.shape;
    full_inner_ = std::move(from.full_inner);
  }
  // Makes every hint left so far stale (the store's nodes were dropped or
  // written).
  void forget_hints() {
    shape_.renew();
    full_inner_.clear();
  }
  // The payload of the removed key, or none.
  [[nodiscard]] EngineResult<std::optional<uint64_t>> remove(kvs::KvTransaction& tx, TreeStore& store,
                                                             TreeKey key);
  [[nodiscard]] EngineResult<TreeStatistics> statistics(kvs::KvTransaction& tx, TreeStore& store) const;
  // Every entry in key order (read mode or write mode).
  [[nodiscard]] EngineResult<void> for_each(kvs::KvTransaction& tx, TreeStore& store,
                                            const std::function<void(const TreeKey&, uint64_t)>& fn) const;
  EngineResult<void> advance_generation();

 private:
  EngineResult<TreeNodeId> allocate_node_id();
  EngineResult<void> search_sorted_in(kvs::KvTransaction& tx, TreeStore& store, TreeNodeId id,
                                      const std::vector<TreeKey>& keys, size_t lo, size_t hi,
                                      std::vector<std::optional<uint64_t>>& out, unsigned depth,
                                      bool sparse = false) const;
  struct SplitOutcome {
    TreeNodeId left;
    TreeNodeId right;
    TreeKey median;
  };
  EngineResult<SplitOutcome> split_child(TreeStore& store, StoredNode& parent, size_t idx, StoredNode child);
  // insert(), telling the leaf the key went into (none: an inner node).
  EngineResult<std::optional<TreeNodeId>> insert_leaf(kvs::KvTransaction& tx, TreeStore& store, std::string_view key,
                                                      uint64_t payload);
  // The leaf it inserted into, or none when the key went into an inner node.
  EngineResult<std::optional<TreeNodeId>> insert_non_full(kvs::KvTransaction& tx, TreeStore& store, TreeNodeId id,
                                                          std::string_view key, uint64_t payload);
  struct Step {
    TreeKey key;
    bool is_target;
    TreeNodeId id;
  };
  EngineResult<Step> delete_from_internal(kvs::KvTransaction& tx, TreeStore& store, StoredNode& x, TreeKey key);
  EngineResult<Step> deleted_traversal(kvs::KvTransaction& tx, TreeStore& store, StoredNode& x, TreeKey key,
                                       bool is_target, bool& changed);
  // The child a removal of `key` steps down to from inner node `x` (a look
  // at it), with a look at the child, when it leaves that node and the child
  // unchanged; none otherwise (or on errors).
  std::optional<std::pair<TreeNodeId, const StoredNode*>> unchanged_step_down(kvs::KvTransaction& tx,
                                                                              TreeStore& store, const StoredNode& x,
                                                                              const TreeKey& key) const;
  // Whether the removal's step ended in leaf `step.id`, looked at as `x`,
  // without taking it out (`removed` set as the walk sets it); false leaves
  // everything untouched.
  EngineResult<bool> removed_in_leaf(kvs::KvTransaction& tx, TreeStore& store, const StoredNode& x, const Step& step,
                                     std::optional<uint64_t>& removed);
  EngineResult<std::pair<TreeKey, uint64_t>> find_edge(kvs::KvTransaction& tx, TreeStore& store, StoredNode node,
                                                       bool highest);
  EngineResult<void> merge_nodes(TreeStore& store, StoredNode& parent, size_t i, StoredNode left, StoredNode right);

  // Renewed by every removal (nodes merge, fill up or go) and whenever the
  // store's nodes change otherwise. A walk down leaves none of the nodes it
  // passes full but the parents it fills by a split (noted in full_inner_
  // until they split in turn); a node off its way never comes onto it, as
  // only splits change the ways down. So while the stamp stays and no noted
  // node is left, no walk down to a hinted leaf meets a full node. Unique
  // across trees, copies included.
  struct ShapeStamp {
    uint64_t value = next();
    ShapeStamp() = default;
    ShapeStamp(const ShapeStamp&) : value(next()) {}
    ShapeStamp& operator=(const ShapeStamp&) {
      value = next();
      return *this;
    }
    void renew() { value = next(); }
    static uint64_t next();
  };

  BState state_;
  uint32_t max_keys_;
  KeysKind kind_ = KeysKind::Trie;
  ShapeStamp shape_;
  std::vector<TreeNodeId> full_inner_;
};

}  // namespace qlr::engine::idx::tree
