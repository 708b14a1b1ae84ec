// B-tree search, insertion, deletion and statistics over a tree store.
#include "engine/idx/tree/btree.h"

#include <atomic>
#include <unordered_set>
#include <utility>

#include "engine/idx/tree/tree_store.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/value.h"
#include "platform/trace.h"

namespace qlr::engine::idx::tree {

namespace {

// Both the debug event and the gate in debug_logged use this target, so text is built exactly when
// the line would be logged.
constexpr std::string_view kTarget = "veldrindb_core::idx::trees::btree";

EngineError corrupted(const char* label) { return EngineError::make(ErrorCode::CorruptedIndex, label); }
EngineError btree_unreachable(const char* label) {
  return EngineError::make(ErrorCode::Unreachable, std::string("engine/idx/tree/btree.cpp: ") + label);
}
EngineError internal(std::string text) { return EngineError::make(ErrorCode::Internal, std::move(text)); }

// The key becomes part of the message only if it survives the conversion to UTF-8 text unchanged.
// A binary key gives a Utf8Error instead, without prefix or tail, so a caller cannot count on
// getting the Internal code.
EngineError key_error(const char* prefix, const TreeKey& key, const std::string& tail) {
  std::string t = lossy_utf8(key);
  if (t != key) return EngineError::make(ErrorCode::Utf8Error, std::string("invalid utf-8 sequence"));
  return internal(prefix + t + tail);
}

void debug(const std::string& text) { QLR_EVENT(platform::trace::Level::debug, kTarget, text); }

// Counting starts at 1, which leaves 0 free: insert_hinted writes 0 into a hint to mark it
// unusable.
std::atomic<uint64_t> g_shape_stamps{1};

bool debug_logged() {
  return platform::trace::level_enabled(platform::trace::Level::debug) &&
         platform::trace::enabled(platform::trace::Level::debug, kTarget);
}

// The deletion walk describes whole nodes at every step: the text is made
// only when this target's debug lines are logged.
#define QLR_TREE_DEBUG(text)          \
  do {                                \
    if (debug_logged()) debug(text);  \
  } while (0)

EngineError overflow() { return internal("B-tree counter overflow"); }

}  // namespace

// One counter serves the whole process, so two calls get different numbers even from different
// trees or threads. Relaxed order is enough because only the number itself matters and no other
// data is published with it.
uint64_t BTree::ShapeStamp::next() { return g_shape_stamps.fetch_add(1, std::memory_order_relaxed); }

// ---- State -------------------------------------------------------------------------

EngineResult<BState> BState::make(uint32_t minimum_degree) {
  // A degree of 2 is the least that lets a full node split: it allows 2 * 2 - 1 = 3 keys, one for
  // each half and one to move up.
  if (minimum_degree < 2) return std::unexpected(internal("Minimum degree should be >= 2"));
  // The largest accepted degree, 2147483647, gives a key limit of 4294967293, which still fits in
  // 32 bits. One more would make the doubling reach 2^32.
  if (minimum_degree > (uint32_t{1} << 31) - 1) return std::unexpected(internal("Minimum degree is too large"));
  BState s;
  s.minimum_degree = minimum_degree;
  return s;
}

// The field order has to match read_bstate's Current layout. The root id is written only after a
// set option tag, so a tree without a root stores the tag alone.
void write_bstate(std::vector<uint8_t>& out, const BState& s) {
  // This is the revision number. Revision 2 tells read_bstate that the generation follows
  // next_node_id.
  sql::varint_write_u64(out, 2);
  sql::varint_write_u64(out, s.minimum_degree);
  sql::write_option_tag(out, s.root.has_value());
  if (s.root) sql::varint_write_u64(out, *s.root);
  sql::varint_write_u64(out, s.next_node_id);
  sql::varint_write_u64(out, s.generation);
}

namespace {
// Values above UINT32_MAX are reported as an overflow rather than cut down to their low 32 bits.
sql::RevisionResult<uint32_t> read_u32_varint(sql::Source& in) {
  uint64_t v = QLR_TRY(sql::varint_read_u64(in));
  if (v > UINT32_MAX) return std::unexpected(sql::RevisionError::overflow());
  return static_cast<uint32_t>(v);
}
}  // namespace

// The three layouts share the fields up to next_node_id and differ in what follows: Current has a
// generation from revision 2 on, State1skip has one bool, State1 has nothing. When no generation
// is read, the field keeps the default of BState.
Result<BState, sql::RevisionError> read_bstate(BStateLayout layout, sql::Source& in) {
  BState s;
  uint16_t rev = 1;
  if (layout == BStateLayout::Current) {
    rev = QLR_TRY(sql::read_revision(in, "BState", 1, 2));
  } else {
    rev = QLR_TRY(sql::read_revision(in, layout == BStateLayout::State1 ? "BState1" : "BState1skip", 1, 1));
  }
  s.minimum_degree = QLR_TRY(read_u32_varint(in));
  if (QLR_TRY(sql::read_option_tag(in))) s.root = QLR_TRY(sql::varint_read_u64(in));
  s.next_node_id = QLR_TRY(sql::varint_read_u64(in));
  if (layout == BStateLayout::Current && rev == 2) s.generation = QLR_TRY(sql::varint_read_u64(in));
  // The bool is read to consume it and check that it decodes; its value has no place in BState and
  // is dropped.
  if (layout == BStateLayout::State1skip) (void)QLR_TRY(sql::read_bool(in));
  return s;
}

// The layouts are tried in turn and the first one that decodes wins. If none does, the error
// reported is the one from the Current layout, the first tried, and the later errors are
// discarded.
EngineResult<BState> decode_bstate_record(const std::vector<uint8_t>& bytes) {
  std::optional<sql::RevisionError> first;
  for (auto layout : {BStateLayout::Current, BStateLayout::State1skip, BStateLayout::State1}) {
    // Each attempt gets its own Source, so it starts at the first byte again however far the
    // previous one read.
    sql::Source in(bytes);
    auto r = read_bstate(layout, in);
    if (r) return *r;
    if (!first) first = r.error();
  }
  return std::unexpected(sql::to_engine(*first));
}

// The record has the same form as the one from write_bstate, with the capacity in place of the
// minimum degree. decode_mstate_record reads the fields in this order.
void write_mstate(std::vector<uint8_t>& out, const MState& s) {
  sql::varint_write_u64(out, 2);
  sql::varint_write_u64(out, s.capacity);
  sql::write_option_tag(out, s.root.has_value());
  if (s.root) sql::varint_write_u64(out, *s.root);
  sql::varint_write_u64(out, s.next_node_id);
  sql::varint_write_u64(out, s.generation);
}

EngineResult<MState> decode_mstate_record(const std::vector<uint8_t>& bytes) {
  sql::Source in(bytes);
  // The lambda lets QLR_TRY return a RevisionError from any field, so the conversion to an engine
  // error happens in one place below.
  auto r = [&]() -> Result<MState, sql::RevisionError> {
    MState s;
    uint16_t rev = QLR_TRY(sql::read_revision(in, "MState", 1, 2));
    uint64_t cap = QLR_TRY(sql::varint_read_u64(in));
    // The capacity is stored as a 64-bit varint but held in 16 bits. Without this check 65536
    // would turn into 0.
    if (cap > UINT16_MAX) return std::unexpected(sql::RevisionError::overflow());
    s.capacity = static_cast<uint16_t>(cap);
    if (QLR_TRY(sql::read_option_tag(in))) s.root = QLR_TRY(sql::varint_read_u64(in));
    s.next_node_id = QLR_TRY(sql::varint_read_u64(in));
    if (rev == 2) s.generation = QLR_TRY(sql::varint_read_u64(in));
    return s;
  }();
  if (!r) return std::unexpected(sql::to_engine(r.error()));
  return *r;
}

sql::Value TreeStatistics::into_value() const {
  sql::Object o;
  o.insert("keys_count", sql::Value(static_cast<long long>(keys_count)));
  o.insert("max_depth", sql::Value(static_cast<long long>(max_depth)));
  o.insert("nodes_count", sql::Value(static_cast<long long>(nodes_count)));
  o.insert("total_size", sql::Value(static_cast<long long>(total_size)));
  return sql::Value(std::move(o));
}

// ---- Tree --------------------------------------------------------------------------

BTree::BTree(BState state) : state_(state), max_keys_(state.minimum_degree * 2 - 1) {}

// Hands out the current counter value and then steps it, so ids rise and are not reused when nodes
// are removed. UINT64_MAX itself is not handed out: the call fails there rather than wrap to 0 and
// repeat ids. Only the state in memory changes here.
EngineResult<TreeNodeId> BTree::allocate_node_id() {
  if (state_.next_node_id == UINT64_MAX) return std::unexpected(overflow());
  return state_.next_node_id++;
}

// Fails at the top value instead of wrapping, as a generation that returned to 0 would look older
// than the ones before it.
EngineResult<void> BTree::advance_generation() {
  if (state_.generation == UINT64_MAX) return std::unexpected(overflow());
  ++state_.generation;
  return {};
}

// Walks down from the root. Inner nodes hold payloads too, so the walk may end at any level. When
// a key is not in a node, its position is also the index of the child to follow: with node keys
// [d, k], a search for f gets position 1 and goes on in children[1]. An empty tree and a key
// missing from the leaf both give nullopt; a position without a child is reported as corruption.
EngineResult<std::optional<uint64_t>> BTree::search(kvs::KvTransaction& tx, TreeStore& store,
                                                    std::string_view key) const {
  std::optional<TreeNodeId> next = state_.root;
  while (next) {
    SharedNode n = QLR_TRY(store.get_node(tx, *next));
    auto at = n->node.keys.locate(key);
    if (at.payload) return at.payload;
    if (!n->node.internal) return std::optional<uint64_t>();
    if (at.pos >= n->node.children.size()) return std::unexpected(corrupted("BTree::search"));
    next = n->node.children[at.pos];
  }
  return std::optional<uint64_t>();
}

// Takes the same path as search, but looks at nodes where the store holds them instead of taking
// shared ones. The node pointer is used only until the next peek, and what is needed from it is
// copied out first.
EngineResult<std::optional<uint64_t>> BTree::search_for_update(kvs::KvTransaction& tx, TreeStore& store,
                                                               std::string_view key) const {
  std::optional<TreeNodeId> next = state_.root;
  while (next) {
    const StoredNode* n = QLR_TRY(store.peek_node(tx, *next));
    auto at = n->node.keys.locate(key);
    std::optional<uint64_t> found = at.payload;
    std::optional<TreeNodeId> child;
    bool bad = false;
    if (!found && n->node.internal) {
      if (at.pos >= n->node.children.size()) bad = true;
      else child = n->node.children[at.pos];
    }
    if (found) return found;
    if (bad) return std::unexpected(corrupted("BTree::search_for_update"));
    next = child;
  }
  return std::optional<uint64_t>();
}

// The keys must be in ascending order, since search_sorted_in sends whole runs of them to one
// child. out[i] answers keys[i]; it is reset first, so keys that are not found stay nullopt and
// old content does not leak through.
EngineResult<void> BTree::search_sorted(kvs::KvTransaction& tx, TreeStore& store, const std::vector<TreeKey>& keys,
                                        std::vector<std::optional<uint64_t>>& out) const {
  out.assign(keys.size(), std::nullopt);
  if (!state_.root || keys.empty()) return {};
  return search_sorted_in(tx, store, *state_.root, keys, 0, keys.size(), out, 0);
}

// Has the same key order rule and the same results as search_sorted. On a read store it may answer
// from a leaf's stored bytes without building the node, which pays when few keys fall in each
// leaf. A write store takes the ordinary walk.
EngineResult<void> BTree::search_sorted_sparse(kvs::KvTransaction& tx, TreeStore& store, const std::vector<TreeKey>& keys,
                                               std::vector<std::optional<uint64_t>>& out) const {
  if (store.is_write()) return search_sorted(tx, store, keys, out);
  out.assign(keys.size(), std::nullopt);
  if (!state_.root || keys.empty()) return {};
  return search_sorted_in(tx, store, *state_.root, keys, 0, keys.size(), out, 0, true);
}

// Answers keys[lo, hi) from the subtree under id. Keys held by this node are answered here and the
// rest go down in runs, one call per child. With node keys [d, k] and wanted keys a, b, d, f, z,
// the run a, b goes to child 0, d is answered here, f goes to child 1 and z to child 2. Each
// shared node is thus read once for a whole run.
EngineResult<void> BTree::search_sorted_in(kvs::KvTransaction& tx, TreeStore& store, TreeNodeId id,
                                           const std::vector<TreeKey>& keys, size_t lo, size_t hi,
                                           std::vector<std::optional<uint64_t>>& out, unsigned depth,
                                           bool sparse) const {
  // No tree of 64-bit node ids is this deep: only a cycle of damaged nodes.
  if (depth > 128) return std::unexpected(corrupted("BTree::search"));
  // Keeps a node of a read store alive while n points into it. With a write store it stays empty
  // and n points at the node inside the store.
  SharedNode held;
  const StoredNode* n = nullptr;
  if (store.is_write()) {
    n = QLR_TRY(store.peek_node(tx, id));
  } else {
    if (sparse) held = store.cached_node(id);
    if (sparse && !held) {
      // A leaf is answered from the lent bytes; anything else (an inner
      // node, a failed or unusual read) takes the plain read below, which
      // keeps the node and reports what went wrong.
      bool answered = false;
      auto key = store.family().node_key(id);
      if (key) {
        const KeysKind kind = store.family().keys_kind();
        // The bytes are lent for the duration of the callback, so the leaf has to be searched
        // inside it and the answers written straight to out.
        auto found = tx.get_view(*key, [&](std::span<const uint8_t> v) {
          answered = BTreeNode::find_in_stored_leaf(kind, v.data(), v.size(), keys, lo, hi, out);
        });
        // The read must have worked, the record must exist and the bytes must have been a leaf
        // that could be searched. If not, the loop below sets out again for the whole range, so
        // anything written before is replaced.
        if (found && *found && answered) return {};
      }
    }
    if (!held) held = QLR_TRY(store.get_node(tx, id));
    n = held.get();
  }
  size_t i = lo;
  while (i < hi) {
    auto at = n->node.keys.locate(keys[i]);
    if (at.payload || !n->node.internal) {
      out[i++] = at.payload;
      continue;
    }
    if (at.pos >= n->node.children.size()) return std::unexpected(corrupted("BTree::search"));
    // The following keys that fall in the same child go down with this one.
    const BKeys& node_keys = n->node.keys;
    size_t j = i + 1;
    // The key lies past the last separator. The keys are sorted, so all that remain lie past it
    // too and belong to the last child.
    if (at.pos >= node_keys.len()) {
      j = hi;
    } else {
      const std::string_view bound = node_keys.key_view(at.pos);
      while (j < hi && std::string_view(keys[j]) < bound) ++j;
    }
    TreeNodeId child = n->node.children[at.pos];
    QLR_TRY_VOID(search_sorted_in(tx, store, child, keys, i, j, out, depth + 1, sparse));
    // A peeked node stays valid: the walk takes nothing out.
    i = j;
  }
  return {};
}

// ---- Insertion -----------------------------------------------------------------------

EngineResult<void> BTree::insert(kvs::KvTransaction& tx, TreeStore& store, std::string_view key, uint64_t payload) {
  // The leaf id matters only to insert_hinted, so it is dropped here.
  QLR_TRY(insert_leaf(tx, store, key, payload));
  return {};
}

// Returns the id of the leaf that took the key, or nullopt when the key was already in an inner
// node and the payload was set there. This is what tells insert_hinted whether it has a leaf to
// remember.
EngineResult<std::optional<TreeNodeId>> BTree::insert_leaf(kvs::KvTransaction& tx, TreeStore& store,
                                                           std::string_view key, uint64_t payload) {
  if (!state_.root) {
    forget_hints();
    TreeNodeId id = QLR_TRY(allocate_node_id());
    StoredNode n = QLR_TRY(store.new_node(id, BTreeNode::leaf(BKeys::with_key(kind_, key, payload))));
    QLR_TRY_VOID(store.set_node(std::move(n), true));
    state_.root = id;
    return std::optional<TreeNodeId>(id);
  }
  TreeNodeId root_id = *state_.root;
  // A full root is split before the walk starts, because insert_non_full needs room in the node it
  // begins with. This is the one place where the tree gains a level, and it does so at the top,
  // which keeps the leaves at equal depth.
  if (QLR_TRY(store.peek_node(tx, root_id))->node.keys.len() == max_keys_) {
    StoredNode root = QLR_TRY(store.get_node_mut(tx, root_id));
    TreeNodeId new_root_id = QLR_TRY(allocate_node_id());
    // The new root starts with no keys and the old root as its single child. split_child then adds
    // the median and the right half, giving one key and two children; the old root's id stays with
    // the left half.
    StoredNode new_root = QLR_TRY(store.new_node(new_root_id, BTreeNode::inner(BKeys(kind_), {root_id})));
    state_.root = new_root_id;
    QLR_TRY(split_child(store, new_root, 0, std::move(root)));
    return insert_non_full(tx, store, new_root_id, key, payload);
  }
  return insert_non_full(tx, store, root_id, key, payload);
}

EngineResult<void> BTree::insert_hinted(kvs::KvTransaction& tx, TreeStore& store, std::string_view key,
                                        uint64_t payload, LeafHint& hint) {
  // A matching stamp means that the leaf id in the hint still stands. With no full inner nodes
  // noted, an ordinary insertion would go down to this leaf without splitting anything, so the
  // shortcut gives the same tree.
  if (hint.shape == shape_.value && full_inner_.empty()) {
    const StoredNode* look = QLR_TRY(store.peek_node(tx, hint.leaf));
    const BKeys& keys = look->node.keys;
    // A full leaf has to be split, which needs its parent, so it is left to the ordinary walk.
    if (!look->node.internal && keys.len() < max_keys_) {
      const BKeys::Found f = keys.find(key);
      // Between two keys of one leaf, or one of them: no inner node holds
      // the key, and every separator above leads the walk here.
      if (f.equal || (f.pos > 0 && f.pos < keys.len())) {
        StoredNode* node = QLR_TRY(store.update_node(tx, hint.leaf));
        node->node.keys.insert_at(f, key, payload);
        return {};
      }
    }
  }
  // The hint is made unusable before the walk, so it stays so if the walk fails or ends in an
  // inner node. Stamps start at 1, so 0 matches none of them.
  hint.shape = 0;
  // The walk leaves no full node on its way but the ones it notes.
  const auto leaf = QLR_TRY(insert_leaf(tx, store, key, payload));
  // The stamp is read after the walk, because insert_leaf drops the old hints when it creates the
  // first root.
  if (leaf) hint = LeafHint{*leaf, shape_.value};
  return {};
}

// The node under id must not be full. The loop keeps that true by splitting a full child before it
// steps into it, so there is room for the median each time one moves up and no way back up is
// needed.
EngineResult<std::optional<TreeNodeId>> BTree::insert_non_full(kvs::KvTransaction& tx, TreeStore& store, TreeNodeId id,
                                                               std::string_view key, uint64_t payload) {
  // Nodes passed through are only looked at; the one that changes is
  // changed where the store holds it.
  const StoredNode* look = QLR_TRY(store.peek_node(tx, id));
  while (true) {
    BKeys::Located at;
    if (look->node.internal) at = look->node.keys.locate(key);
    // An inner node that already has the key gets the new payload itself. Carrying on to a leaf
    // would leave the key in the tree twice. A leaf needs no locate, since its insert finds the
    // place.
    if (!look->node.internal || at.payload) {
      StoredNode* node = QLR_TRY(store.update_node(tx, id));
      node->node.keys.insert(key, payload);
      if (node->node.internal) {
        QLR_TRY_VOID(node->node.check_shape());
        return std::optional<TreeNodeId>();
      }
      return std::optional<TreeNodeId>(id);
    }
    uint64_t p = at.pos;
    if (p >= look->node.children.size()) return std::unexpected(corrupted("BTree::insert_non_full"));
    TreeNodeId child_id = look->node.children[p];
    const StoredNode* child_look = QLR_TRY(store.peek_node(tx, child_id));
    if (child_look->node.keys.len() < max_keys_) {
      id = child_id;
      look = child_look;  // nothing was taken out since the look
      continue;
    }
    // From here on the nodes are taken out of the store, so the earlier looks must not be used
    // again. The walk peeks afresh after the split.
    StoredNode node = QLR_TRY(store.get_node_mut(tx, id));
    StoredNode child = QLR_TRY(store.get_node_mut(tx, child_id));
    // Saved now because split_child moves the node back into the store.
    TreeNodeId self = node.id;
    SplitOutcome out = QLR_TRY(split_child(store, node, p, std::move(child)));
    // The split moved the median up, so the key may now belong to either half. If it equals the
    // median, the walk repeats on the parent, which now holds that key, and its payload is set
    // there.
    if (key > out.median) id = out.right;
    else if (key < out.median) id = out.left;
    else id = self;
    look = QLR_TRY(store.peek_node(tx, id));
  }
}

// Splits a full child around its median. The left half keeps the child's id, so the parent's link
// at idx stays right, and the right half gets a new id. Both halves and the parent are written to
// the store; the parent is moved from, so the caller must not use it after success.
EngineResult<BTree::SplitOutcome> BTree::split_child(TreeStore& store, StoredNode& parent, size_t idx,
                                                     StoredNode child) {
  bool internal_child = child.node.internal;
  std::vector<TreeNodeId> children = std::move(child.node.children);
  SplitKeys s = QLR_TRY(std::move(child.node.keys).split_keys());
  std::vector<TreeNodeId> left_children, right_children;
  if (internal_child) {
    // An inner node has one child more than it has keys, so the left half takes one child more
    // than the median's index. With 3 keys, 4 children and median index 1, children 0 and 1 go
    // left, 2 and 3 go right.
    size_t m = s.median_idx + 1;
    if (children.size() < m) return std::unexpected(corrupted("BTree::split_child"));
    left_children.assign(children.begin(), children.begin() + static_cast<long>(m));
    right_children.assign(children.begin() + static_cast<long>(m), children.end());
  }
  TreeNodeId right_id = QLR_TRY(allocate_node_id());
  // The median must be new to the parent. If it were there already, the insert below would add no
  // separator, yet the parent would gain a child, and its key and child counts would no longer
  // match.
  if (parent.node.keys.get(s.median_key)) return std::unexpected(key_error("Existing key: ", s.median_key,
                                                                           " - " + parent.node.text()));
  parent.node.keys.insert(s.median_key, s.median_payload);
  // The child has just been split, so it is no longer full. Leaves are not in the list, as only
  // parents are added to it.
  if (internal_child) std::erase(full_inner_, child.id);
  // The parent had room on arrival but may be full now. It is left so and noted; insert_hinted
  // keeps to the ordinary walk while the list is not empty, and a later walk through the node
  // splits it.
  if (parent.node.keys.len() >= max_keys_) full_inner_.push_back(parent.id);
  if (idx + 1 > parent.node.children.size()) return std::unexpected(corrupted("BTree::split_child"));
  // The median sits at idx in the parent, so the right half belongs directly after it, at idx + 1.
  parent.node.children.insert(parent.node.children.begin() + static_cast<long>(idx + 1), right_id);
  BTreeNode lnode{internal_child, std::move(s.left), std::move(left_children)};
  BTreeNode rnode{internal_child, std::move(s.right), std::move(right_children)};
  StoredNode left = QLR_TRY(store.new_node(child.id, std::move(lnode)));
  QLR_TRY_VOID(left.node.check_shape());
  QLR_TRY_VOID(store.set_node(std::move(left), true));
  StoredNode right = QLR_TRY(store.new_node(right_id, std::move(rnode)));
  QLR_TRY_VOID(right.node.check_shape());
  QLR_TRY_VOID(store.set_node(std::move(right), true));
  QLR_TRY_VOID(parent.node.check_shape());
  QLR_TRY_VOID(store.set_node(std::move(parent), true));
  return SplitOutcome{child.id, right_id, std::move(s.median_key)};
}

// ---- Deletion ----------------------------------------------------------------------------

namespace {

// Moves A's entries (and children) into R, then inserts (k, v); the payload
// k had afterwards, if any.
EngineResult<std::optional<uint64_t>> append_node(BTreeNode& r, TreeKey k, uint64_t v, BTreeNode a) {
  // Joining a leaf with an inner node would leave keys without matching children, so both mixtures
  // are refused before anything is moved.
  if (r.internal && !a.internal) return std::unexpected(corrupted("BTree::append(1)"));
  if (!r.internal && a.internal) return std::unexpected(corrupted("BTree::append(2)"));
  r.keys.append(std::move(a.keys));
  if (r.internal) r.children.insert(r.children.end(), a.children.begin(), a.children.end());
  // Until k is in, a joined inner node is one key short. Two nodes with 1 key and 2 children each
  // give 2 keys and 4 children, and k brings the keys to the 3 that 4 children need. Its place
  // follows from key order.
  return r.keys.insert(std::move(k), v);
}

}  // namespace

// Pulls separator i down from the parent and joins left, separator and right under left's id;
// right is removed from the store. The callers merge only siblings that both have fewer than the
// minimum degree t of keys, so the result has at most (t - 1) + 1 + (t - 1) = 2t - 1, exactly the
// limit. The parent is changed in memory only: the caller must store it, or drop it if that was
// its last key.
EngineResult<void> BTree::merge_nodes(TreeStore& store, StoredNode& parent, size_t i, StoredNode left,
                                      StoredNode right) {
  QLR_TREE_DEBUG("Keys: " + parent.node.keys.text());
  auto desc = parent.node.keys.key_at(i);
  if (!desc) return std::unexpected(corrupted("BTree::merge_nodes(1)"));
  auto payload = parent.node.keys.remove(*desc);
  if (!payload) return std::unexpected(corrupted("BTree::merge_nodes(2)"));
  QLR_TREE_DEBUG("descending_key: " + lossy_utf8(*desc));
  if (i + 1 >= parent.node.children.size()) return std::unexpected(corrupted("BTree::merge_nodes(3)"));
  parent.node.children.erase(parent.node.children.begin() + static_cast<long>(i + 1));
  auto replaced = QLR_TRY(append_node(left.node, std::move(*desc), *payload, std::move(right.node)));
  // A separator that also occurs in one of its children means the same key was in the tree twice.
  if (replaced) return std::unexpected(internal("Key already present"));
  QLR_TRY_VOID(left.node.check_shape());
  QLR_TRY_VOID(store.set_node(std::move(left), true));
  return store.remove_node(right.id, std::move(right.key));
}

// Follows the last or first child down to a leaf and returns its highest or lowest entry. Nothing
// is removed: delete_from_internal copies the entry over the key being deleted, and the walk
// removes it from the subtree afterwards.
EngineResult<std::pair<TreeKey, uint64_t>> BTree::find_edge(kvs::KvTransaction& tx, TreeStore& store,
                                                            StoredNode node, bool highest) {
  while (node.node.internal) {
    if (node.node.children.empty())
      return std::unexpected(btree_unreachable(highest ? "BTree::find_highest(2)" : "BTree::find_lowest(2)"));
    TreeNodeId next = highest ? node.node.children.back() : node.node.children.front();
    // The node goes back unchanged before the next one is taken, so no taken node is left behind
    // on the way down.
    QLR_TRY_VOID(store.set_node(std::move(node), false));
    node = QLR_TRY(store.get_node_mut(tx, next));
  }
  auto e = highest ? node.node.keys.last_key() : node.node.keys.first_key();
  if (!e) return std::unexpected(btree_unreachable(highest ? "BTree::find_highest(1)" : "BTree::find_lowest(1)"));
  QLR_TREE_DEBUG(std::string(highest ? "Find highest: " : "Find lowest: ") + lossy_utf8(e->first) + " - node: " +
        (highest ? node.text() : std::to_string(node.id)));
  QLR_TRY_VOID(store.set_node(std::move(node), false));
  return *e;
}

// Deletes a key held by inner node x by putting a neighbour in its place or merging the children
// on its two sides. The returned step says which key still has to go from which child. Its
// is_target is false because remove has already recorded the payload.
EngineResult<BTree::Step> BTree::delete_from_internal(kvs::KvTransaction& tx, TreeStore& store, StoredNode& x,
                                                      TreeKey key) {
  QLR_TREE_DEBUG("Delete from internal - key_to_delete: " + lossy_utf8(key) + " - keys: " + x.node.keys.text());
  uint64_t i = x.node.keys.child_position(key);
  if (i + 1 >= x.node.children.size()) return std::unexpected(corrupted("BTree::delete_from_internal"));
  StoredNode y = QLR_TRY(store.get_node_mut(tx, x.node.children[i]));
  uint32_t t = state_.minimum_degree;
  // A child with at least t keys can give one up. With t = 2, x = [k] and left child [c, f], f
  // takes the place of k, and the next step deletes f from that child.
  if (y.node.keys.len() >= t) {
    QLR_TREE_DEBUG("CLRS: 2a - key_to_delete: " + lossy_utf8(key) + " - left: " + y.node.text() + " - keys: " +
          x.node.keys.text());
    TreeNodeId yid = y.id;
    auto [k, p] = QLR_TRY(find_edge(tx, store, std::move(y), true));
    x.node.keys.remove(key);
    x.node.keys.insert(k, p);
    return Step{std::move(k), false, yid};
  }
  StoredNode z = QLR_TRY(store.get_node_mut(tx, x.node.children[i + 1]));
  if (z.node.keys.len() >= t) {
    // Only z is used from here on, so y goes back unchanged before the walk goes down under z.
    QLR_TRY_VOID(store.set_node(std::move(y), false));
    QLR_TREE_DEBUG("CLRS: 2b - key_to_delete: " + lossy_utf8(key) + " - right: " + z.node.text() + " - keys: " +
          x.node.keys.text());
    TreeNodeId zid = z.id;
    auto [k, p] = QLR_TRY(find_edge(tx, store, std::move(z), false));
    x.node.keys.remove(key);
    x.node.keys.insert(k, p);
    return Step{std::move(k), false, zid};
  }
  QLR_TREE_DEBUG("CLRS: 2c");
  // The key sits between y's and z's keys with a placeholder payload; the
  // walk removes it from the merged node next.
  (void)QLR_TRY(append_node(y.node, key, 0, std::move(z.node)));
  // Both children had fewer than t keys, so together with the key they fit in one node. It keeps
  // y's id, and the next step removes the key from there.
  QLR_TRY_VOID(y.node.check_shape());
  TreeNodeId yid = y.id;
  QLR_TRY_VOID(store.set_node(std::move(y), true));
  QLR_TRY_VOID(store.remove_node(z.id, std::move(z.key)));
  // x loses the key and the link to z together. A root with a single key ends up with none and one
  // child; it is stored like that, and the next removal that walks through it drops it.
  x.node.keys.remove(key);
  x.node.children.erase(x.node.children.begin() + static_cast<long>(i + 1));
  return Step{std::move(key), false, yid};
}

// Picks the child to go down to and makes sure it has at least t keys first, by borrowing from a
// sibling or merging with one. A key can then be taken out below without coming back up. changed
// tells the caller whether x was altered and has to be stored as such; x itself is not stored
// here.
EngineResult<BTree::Step> BTree::deleted_traversal(kvs::KvTransaction& tx, TreeStore& store, StoredNode& x,
                                                   TreeKey key, bool is_target, bool& changed) {
  changed = false;
  uint64_t i = x.node.keys.child_position(key);
  size_t nc = x.node.children.size();
  if (i >= nc) return std::unexpected(corrupted("deleted_traversal:invalid_child_idx"));
  QLR_TREE_DEBUG("CLRS: 3 - key_to_delete: " + lossy_utf8(key) + " - child_id: " + std::to_string(x.node.children[i]));
  StoredNode c = QLR_TRY(store.get_node_mut(tx, x.node.children[i]));
  uint32_t t = state_.minimum_degree;
  if (c.node.keys.len() >= t) {
    TreeNodeId cid = c.id;
    QLR_TRY_VOID(store.set_node(std::move(c), false));
    return Step{std::move(key), is_target, cid};
  }
  // The right sibling is tried first; the left one is used only when c is the last child.
  if (i + 1 < nc) {
    StoredNode r = QLR_TRY(store.get_node_mut(tx, x.node.children[i + 1]));
    changed = true;
    TreeNodeId cid = c.id;
    if (r.node.keys.len() >= t) {
      QLR_TREE_DEBUG("CLRS: 3a - xci_child: " + c.node.text() + " - right_sibling_child: " + r.node.text());
      // The borrowed key goes through the parent to keep the order. With t = 2, x = [f], c = [b]
      // and r = [h, k], h moves up and f moves down, which gives x = [h], c = [b, f] and r = [k].
      auto asc = r.node.keys.first_key();
      if (!asc) return std::unexpected(corrupted("BTree::delete_adjust_successor(1)"));
      r.node.keys.remove(asc->first);
      auto desc = x.node.keys.key_at(i);
      if (!desc) return std::unexpected(corrupted("BTree::delete_adjust_successor(2)"));
      auto dp = x.node.keys.remove(*desc);
      if (!dp) return std::unexpected(corrupted("BTree::delete_adjust_successor(3)"));
      c.node.keys.insert(std::move(*desc), *dp);
      if (r.node.internal && c.node.internal) {
        if (r.node.children.empty()) return std::unexpected(corrupted("BTree::delete_adjust_successor(4)"));
        // The first child of r holds keys between the old separator and the one that moved up, so
        // it now belongs at the end of c.
        c.node.children.push_back(r.node.children.front());
        r.node.children.erase(r.node.children.begin());
      }
      x.node.keys.insert(std::move(asc->first), asc->second);
      QLR_TRY_VOID(c.node.check_shape());
      QLR_TRY_VOID(store.set_node(std::move(c), true));
      QLR_TRY_VOID(r.node.check_shape());
      QLR_TRY_VOID(store.set_node(std::move(r), true));
      return Step{std::move(key), is_target, cid};
    }
    QLR_TREE_DEBUG("CLRS: 3b merge - keys: " + x.node.keys.text() + " - xci_child: " + c.node.text() +
          " - right_sibling_child: " + r.node.text());
    // The merge keeps the left node's id, which is c here, so the step goes on at cid.
    QLR_TRY_VOID(merge_nodes(store, x, i, std::move(c), std::move(r)));
    return Step{std::move(key), is_target, cid};
  }
  if (i > 0) {
    StoredNode l = QLR_TRY(store.get_node_mut(tx, x.node.children[i - 1]));
    changed = true;
    if (l.node.keys.len() >= t) {
      QLR_TREE_DEBUG("CLRS: 3a - left_sibling_child: " + l.node.text() + " - xci_child: " + c.node.text());
      TreeNodeId cid = c.id;
      // The mirror of the borrowing above. With t = 2, x = [f], l = [b, d] and c = [h], d moves up
      // and f moves down, which gives x = [d], l = [b] and c = [f, h].
      auto asc = l.node.keys.last_key();
      if (!asc) return std::unexpected(corrupted("BTree::delete_adjust_predecessor(1)"));
      l.node.keys.remove(asc->first);
      auto desc = x.node.keys.key_at(i - 1);
      if (!desc) return std::unexpected(corrupted("BTree::delete_adjust_predecessor(2)"));
      auto dp = x.node.keys.remove(*desc);
      if (!dp) return std::unexpected(corrupted("BTree::delete_adjust_predecessor(3)"));
      c.node.keys.insert(std::move(*desc), *dp);
      if (l.node.internal && c.node.internal) {
        if (l.node.children.empty()) return std::unexpected(corrupted("BTree::delete_adjust_predecessor(4)"));
        // The last child of l holds keys between d and f in that example, so it goes to the front
        // of c.
        c.node.children.insert(c.node.children.begin(), l.node.children.back());
        l.node.children.pop_back();
      }
      x.node.keys.insert(std::move(asc->first), asc->second);
      QLR_TREE_DEBUG(l.node.text());
      QLR_TREE_DEBUG(c.node.text());
      QLR_TRY_VOID(c.node.check_shape());
      QLR_TRY_VOID(store.set_node(std::move(c), true));
      QLR_TRY_VOID(l.node.check_shape());
      QLR_TRY_VOID(store.set_node(std::move(l), true));
      return Step{std::move(key), is_target, cid};
    }
    QLR_TREE_DEBUG("CLRS: 3b merge - keys: " + x.node.keys.text() + " - left_sibling_child: " + l.node.text() +
          " - xci_child: " + c.node.text());
    // Here c is the right node of the merge and its id disappears, so the walk has to go on at the
    // left sibling.
    TreeNodeId lid = l.id;
    QLR_TRY_VOID(merge_nodes(store, x, i - 1, std::move(l), std::move(c)));
    return Step{std::move(key), is_target, lid};
  }
  // Without any sibling, c is the only child and x has no keys left, as a root can be after a
  // merge in delete_from_internal. Nothing is borrowed; remove sees the empty node, drops it and
  // makes c the root.
  TreeNodeId cid = c.id;
  QLR_TRY_VOID(store.set_node(std::move(c), false));
  return Step{std::move(key), is_target, cid};
}

// Deletes in one pass from the top, one pending step at a time, and returns the payload of the key
// asked for, or nullopt if it was not there. Nodes are refilled before the walk enters them, so
// even a key that turns out to be missing can cause borrowing or merging on the way.
EngineResult<std::optional<uint64_t>> BTree::remove(kvs::KvTransaction& tx, TreeStore& store, TreeKey key) {
  if (!state_.root) return std::optional<uint64_t>();
  // Removal can merge, empty or drop leaves, so a leaf id remembered by a hint may no longer name
  // the right node.
  forget_hints();
  std::optional<uint64_t> removed;
  std::optional<Step> pending = Step{std::move(key), true, *state_.root};
  // The walk's debug lines describe every step: with them on, it takes the
  // nodes out.
  const bool looks = !debug_logged();
  const StoredNode* next_look = nullptr;  // the pending step's node, when looked at already
  while (pending) {
    Step step = std::move(*pending);
    pending.reset();
    if (looks) {
      // An inner node without the key, whose next child keeps enough keys
      // after the removal, is left as it is: the walk steps down by looks
      // alone. Anything else takes the node out, as always. Nothing is
      // taken out between a look and its use, so each node is looked at
      // once; errors are left to the walk that takes the nodes out.
      const StoredNode* look = std::exchange(next_look, nullptr);
      if (!look) {
        if (auto x = store.peek_node(tx, step.id)) look = *x;
      }
      if (look) {
        if (auto child = unchanged_step_down(tx, store, *look, step.key)) {
          pending = Step{std::move(step.key), step.is_target, child->first};
          next_look = child->second;
          continue;
        }
        // True means the step was finished in the leaf. As pending is empty by now, the loop ends.
        if (QLR_TRY(removed_in_leaf(tx, store, *look, step, removed))) continue;
      }
    }
    StoredNode node = QLR_TRY(store.get_node_mut(tx, step.id));
    QLR_TREE_DEBUG("Delete loop - key_to_delete: " + lossy_utf8(step.key) + " - " + node.node.text());
    if (!node.node.internal) {
      QLR_TREE_DEBUG("CLRS: 1 - node: " + std::to_string(node.id) + " - key_to_delete: " + lossy_utf8(step.key) +
            " - keys: " + node.node.keys.text());
      auto found = node.node.keys.get(step.key);
      if (!found) {
        QLR_TRY_VOID(store.set_node(std::move(node), false));
        continue;
      }
      // After a key was replaced by its neighbour or merged down, this step deletes a copy or a
      // placeholder. Recording that payload would overwrite the one the caller asked for.
      if (step.is_target) removed = found;
      node.node.keys.remove(step.key);
      if (node.node.keys.len() == 0) {
        TreeNodeId id = node.id;
        QLR_TRY_VOID(store.remove_node(id, std::move(node.key)));
        // A leaf below the root is entered with at least t keys, so the leaf that runs empty is
        // the root, and the tree is left without one.
        if (state_.root == id) state_.root.reset();
      } else {
        QLR_TRY_VOID(store.set_node(std::move(node), true));
      }
      continue;
    }
    if (auto found = node.node.keys.get(step.key)) {
      QLR_TREE_DEBUG("CLRS: 2 - node: " + std::to_string(node.id) + " - key_to_delete: " + lossy_utf8(step.key));
      // Recorded before the call below, which replaces the key or moves it down with a placeholder
      // payload.
      if (step.is_target) removed = found;
      pending = QLR_TRY(delete_from_internal(tx, store, node, std::move(step.key)));
      QLR_TRY_VOID(node.node.check_shape());
      QLR_TRY_VOID(store.set_node(std::move(node), true));
      continue;
    }
    QLR_TREE_DEBUG("CLRS: 3 - node: " + std::to_string(node.id) + " - key_to_delete: " + lossy_utf8(step.key) +
          " - keys: " + node.node.keys.text());
    bool changed = false;
    Step next = QLR_TRY(deleted_traversal(tx, store, node, std::move(step.key), step.is_target, changed));
    // Only a root can run out of keys, since other nodes are entered with at least t. Its one
    // remaining child becomes the root and the tree loses a level: with t = 2, root [f] over [b]
    // and [h] becomes the single node [b, f, h].
    if (node.node.keys.len() == 0) {
      if (state_.root && *state_.root != node.id) return std::unexpected(btree_unreachable("BTree::delete"));
      QLR_TRY_VOID(store.remove_node(node.id, std::move(node.key)));
      state_.root = next.id;
    } else {
      if (changed) QLR_TRY_VOID(node.node.check_shape());
      QLR_TRY_VOID(store.set_node(std::move(node), changed));
    }
    pending = std::move(next);
  }
  return removed;
}

// Returns the next child and the look already taken at it when neither x nor that child needs
// changing, which spares remove a second look. nullopt does not mean that the key is missing, only
// that the walk has to take the nodes out.
std::optional<std::pair<TreeNodeId, const StoredNode*>> BTree::unchanged_step_down(kvs::KvTransaction& tx,
                                                                                   TreeStore& store,
                                                                                   const StoredNode& x,
                                                                                   const TreeKey& key) const {
  // Errors are left to the walk that takes the nodes out, which reports them.
  if (!x.node.internal) return std::nullopt;
  const BKeys& keys = x.node.keys;
  // An inner node without keys has to be dropped from the tree, which a walk by looks cannot do.
  if (keys.len() == 0) return std::nullopt;
  const BKeys::Located at = keys.locate(key);
  if (at.payload) return std::nullopt;
  const uint64_t i = at.pos;
  if (i >= x.node.children.size()) return std::nullopt;
  const TreeNodeId child = x.node.children[i];
  auto c = store.peek_node(tx, child);
  // A child with fewer than t keys has to borrow or merge before the walk may enter it.
  if (!c || (*c)->node.keys.len() < state_.minimum_degree) return std::nullopt;
  return std::pair{child, *c};
}

// Returns true when the step is finished, which includes a leaf without the key, where nothing is
// changed. False hands the step to the walk that takes nodes out, for inner nodes and for leaves
// with fewer than two keys.
EngineResult<bool> BTree::removed_in_leaf(kvs::KvTransaction& tx, TreeStore& store, const StoredNode& x,
                                          const Step& step, std::optional<uint64_t>& removed) {
  // A leaf that keeps keys after the removal changes where it lies (and one
  // without the key stays as it is); an emptied leaf is taken out and goes.
  if (x.node.internal || x.node.keys.len() < 2) return false;
  const std::optional<uint64_t> found = x.node.keys.get(step.key);
  if (!found) return true;
  StoredNode* leaf = QLR_TRY(store.update_node(tx, step.id));
  if (step.is_target) removed = found;
  leaf->node.keys.remove(step.key);
  return true;
}

// ---- Walks --------------------------------------------------------------------------------

namespace {
// A read store hands out a shared node directly. From a write store the node is taken, copied and
// put back unchanged, so the walks below hold copies and leave no node taken out between steps.
EngineResult<SharedNode> fetch(kvs::KvTransaction& tx, TreeStore& store, TreeNodeId id) {
  if (!store.is_write()) return store.get_node(tx, id);
  StoredNode n = QLR_TRY(store.get_node_mut(tx, id));
  auto copy = std::make_shared<const StoredNode>(n);
  QLR_TRY_VOID(store.set_node(std::move(n), false));
  return SharedNode(copy);
}
}  // namespace

// Visits each node once, depth first, with the root at depth 1. Keys in inner nodes count as well:
// a root with one key over two leaves of one key each gives 3 keys, 3 nodes and depth 2. An empty
// tree gives the defaults of TreeStatistics.
EngineResult<TreeStatistics> BTree::statistics(kvs::KvTransaction& tx, TreeStore& store) const {
  TreeStatistics st;
  std::vector<std::pair<TreeNodeId, uint32_t>> todo;
  if (state_.root) todo.emplace_back(*state_.root, 1);
  // Holds a copy of each key met so far, so a key that occurs in two nodes is found as well.
  // Memory use therefore grows with the whole tree.
  std::unordered_set<TreeKey> seen;
  while (!todo.empty()) {
    // The entry is copied, not bound by reference, because pop_back destroys it on the next line.
    auto [id, depth] = todo.back();
    todo.pop_back();
    SharedNode n = QLR_TRY(fetch(tx, store, id));
    st.keys_count += n->node.keys.len();
    st.max_depth = std::max(st.max_depth, depth);
    for (size_t i = 0; i < n->node.keys.len(); ++i) {
      TreeKey k(n->node.keys.key_view(i));
      if (seen.contains(k)) return std::unexpected(key_error("Duplicate key: ", k, ""));
      seen.insert(std::move(k));
    }
    st.nodes_count += 1;
    st.total_size += n->size;
    if (n->node.internal)
      for (TreeNodeId c : n->node.children) todo.emplace_back(c, depth + 1);
  }
  return st;
}

// Calls fn for the entries in key order, with an explicit stack in place of recursion. For an
// inner node with key k over two children, the first child's entries come first, then k, then the
// second child's. A failed read ends the walk after fn has already seen the entries before it.
EngineResult<void> BTree::for_each(kvs::KvTransaction& tx, TreeStore& store,
                                   const std::function<void(const TreeKey&, uint64_t)>& fn) const {
  struct Frame {
    SharedNode node;
    size_t next;  // next child (internal) or done marker
  };
  if (!state_.root) return {};
  std::vector<Frame> stack;
  stack.push_back({QLR_TRY(fetch(tx, store, *state_.root)), 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const BTreeNode& n = f.node->node;
    if (!n.internal) {
      for (size_t i = 0; i < n.keys.len(); ++i) fn(TreeKey(n.keys.key_view(i)), n.keys.payload_at(i));
      stack.pop_back();
      continue;
    }
    // All children have been visited. The last child has no separator after it, so there is
    // nothing more to report for this node.
    if (f.next >= n.children.size()) {
      stack.pop_back();
      continue;
    }
    if (f.next > 0) {  // the separator between the previous child and this one
      if (f.next - 1 >= n.keys.len()) return std::unexpected(corrupted("BTree::for_each"));
      fn(TreeKey(n.keys.key_view(f.next - 1)), n.keys.payload_at(f.next - 1));
    }
    // next is advanced before the push below, which may move the stack's frames and leave f
    // dangling. f must not be used after that push.
    TreeNodeId child = n.children[f.next++];
    SharedNode c = QLR_TRY(fetch(tx, store, child));
    stack.push_back({std::move(c), 0});
  }
  return {};
}

}  // namespace qlr::engine::idx::tree
