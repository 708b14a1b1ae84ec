#include "kv/index.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qlr::kv {

// Nodes of a B+-tree: leaves hold the entries in key order, inner nodes their
// children, each but the first with a separator above every key to its left
// and at most its own smallest. Wide nodes keep a lookup to a few cache
// misses, and a scan to one per leaf rather than one per entry.
struct IndexTree::Node {
  static constexpr uint32_t kMax = 32;
  bool leaf = true;
  uint32_t n = 0;
  // The engine's keys share long namespace and table starts, so first bytes
  // rarely differ. `skip` bytes are shared by every key of the node (a
  // leaf's keys, an inner node's separators) and head[i] holds the 8 bytes
  // after them in the same form: a search checks the shared bytes once per
  // node, then a differing head decides without reading the key.
  uint32_t skip = 0;
  uint64_t head[kMax] = {};
};

namespace {

using NodePtr = IndexTree::NodePtr;
using Node = IndexTree::Node;
constexpr uint32_t kMax = Node::kMax;

struct Leaf : Node {
  // First 8 key bytes, big-endian, zero-padded, per slot: equality and end
  // checks mostly end here without touching the key itself.
  uint64_t prefix[kMax] = {};
  std::shared_ptr<const IndexEntry> e[kMax];
  uint32_t empty = 0;  // bit i: entry i has no versions, so walks skip it unread
};

struct Inner : Node {
  std::string sep[kMax];  // sep[i] (i > 0): keys under child i are >= it, those before it below
  NodePtr child[kMax];
};

const Leaf& leaf(const Node& n) { return static_cast<const Leaf&>(n); }
const Inner& inner(const Node& n) { return static_cast<const Inner&>(n); }

// Bytes [at, at + 8) of key, big-endian, zero-padded.
uint64_t head_at(std::string_view key, size_t at) {
  const size_t n = key.size();
  uint64_t v;
  if (n >= at + 8) {
    std::memcpy(&v, key.data() + at, 8);
    return __builtin_bswap64(v);
  }
  if (at >= n) return 0;
  if (n >= 8) {  // the last 8 bytes, shifted up past the ones before `at`
    std::memcpy(&v, key.data() + n - 8, 8);
    return __builtin_bswap64(v) << 8 * (at + 8 - n);
  }
  uint64_t p = 0;
  for (size_t i = at; i < at + 8; ++i) p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  return p;
}

uint64_t key_prefix(std::string_view key) { return head_at(key, 0); }

// Unsigned byte order; equal prefixes fall back to the whole keys.
template <class Key>
int compare(uint64_t prefix, std::string_view key, uint64_t other_prefix, const Key& other) {
  if (prefix != other_prefix) return prefix < other_prefix ? -1 : 1;
  return key.compare(other());
}

// A searched key with its first 8 bytes.
struct Probe {
  std::string_view key;
  uint64_t prefix;
};

Probe probe(std::string_view key) { return {key, key_prefix(key)}; }

uint32_t first_slot(const Node& n) { return n.leaf ? 0 : 1; }
uint32_t key_count(const Node& n) { return n.n - first_slot(n); }
std::string_view key_at(const Node& n, uint32_t i) {
  return n.leaf ? std::string_view(leaf(n).e[i]->key) : std::string_view(inner(n).sep[i]);
}

// Where key stands against the `skip` bytes a node's keys share (`shared`
// is one of them): below every key (< 0), above every key (> 0), or sharing
// them (0).
int against_shared(uint32_t skip, std::string_view key, std::string_view shared) {
  if (skip == 0) return 0;
  // An empty key may have no buffer at all, which memcmp must not be given.
  if (key.empty()) return -1;
  const int c = std::memcmp(key.data(), shared.data(), std::min<size_t>(skip, key.size()));
  if (c != 0) return c;
  return key.size() < skip ? -1 : 0;
}

// Order of key against another key past the `skip` bytes both share.
template <class Key>
int compare_past(uint32_t skip, uint64_t head, std::string_view key, uint64_t other_head, const Key& other) {
  if (head != other_head) return head < other_head ? -1 : 1;
  const std::string_view o = other();
  return std::string_view(key.data() + skip, key.size() - skip).compare(std::string_view(o.data() + skip, o.size() - skip));
}

// First slot whose key is >= key.
uint32_t lower_bound(const Leaf& l, const Probe& p) {
  const std::string_view key = p.key;
  if (const int side = against_shared(l.skip, key, l.e[0]->key)) return side < 0 ? 0 : l.n;
  const uint64_t head = head_at(key, l.skip);
  uint32_t lo = 0, hi = l.n;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (compare_past(l.skip, head, key, l.head[mid], [&] { return std::string_view(l.e[mid]->key); }) > 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The child whose keys would hold key: the last with separator <= key.
uint32_t child_for(const Inner& in, const Probe& p) {
  const std::string_view key = p.key;
  if (in.n < 2) return 0;
  if (const int side = against_shared(in.skip, key, in.sep[1])) return side < 0 ? 0 : in.n - 1;
  const uint64_t head = head_at(key, in.skip);
  uint32_t lo = 1, hi = in.n;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (compare_past(in.skip, head, key, in.head[mid], [&] { return std::string_view(in.sep[mid]); }) >= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// Length of the common start of a and b, at most cap.
size_t common_start(std::string_view a, std::string_view b, size_t cap) {
  cap = std::min({cap, a.size(), b.size()});
  if (cap == 0 || std::memcmp(a.data(), b.data(), cap) == 0) return cap;
  size_t i = 0;
  while (a[i] == b[i]) ++i;
  return i;
}

void reshape(Node& n, size_t skip) {
  n.skip = static_cast<uint32_t>(skip);
  for (uint32_t i = first_slot(n); i < n.n; ++i) n.head[i] = head_at(key_at(n, i), skip);
}

// Sets the head of a key just placed in slot i, narrowing the shared bytes
// when it does not share them all.
void fit_slot(Node& n, uint32_t i) {
  const std::string_view key = key_at(n, i);
  if (key_count(n) == 1) {
    n.skip = static_cast<uint32_t>(key.size());
    n.head[i] = 0;
    return;
  }
  const uint32_t other = i == first_slot(n) ? i + 1 : first_slot(n);
  const size_t shared = common_start(key, key_at(n, other), n.skip);
  if (shared < n.skip) reshape(n, shared);
  else n.head[i] = head_at(key, n.skip);
}

// After a split: the shared bytes of a half's keys (its first and last
// share the fewest), often more than the whole node's.
void refit(Node& n) {
  if (key_count(n) == 0) return;
  const std::string_view first = key_at(n, first_slot(n)), last = key_at(n, n.n - 1);
  const size_t shared = common_start(first, last, SIZE_MAX);
  if (shared != n.skip) reshape(n, shared);
}

// Whether the key in slot i of l is at or past end.
bool at_or_past(const Leaf& l, uint32_t i, uint64_t end_prefix, std::string_view end) {
  return compare(end_prefix, end, l.prefix[i], [&] { return std::string_view(l.e[i]->key); }) <= 0;
}
// Whether the separator after child i of `in` is at or below end, so that
// every key under the child lies below it (false where there is none).
bool child_below(const Inner& in, uint32_t i, const Probe& end) {
  if (i + 1 >= in.n) return false;
  const auto sep = [&] { return std::string_view(in.sep[i + 1]); };
  if (const int side = against_shared(in.skip, end.key, in.sep[1])) return side > 0;
  return compare_past(in.skip, head_at(end.key, in.skip), end.key, in.head[i + 1], sep) >= 0;
}

// The node itself when it may be edited in place and nothing else holds it,
// else a copy. Taken top-down: copying a node makes its children shared, so
// nothing below a node another tree reaches is ever edited in place.
template <class T>
std::shared_ptr<T> own(const NodePtr& n, bool in_place) {
  if (in_place && n.use_count() == 1) {
    // Pairs with the release in the drop of the last other holder, whose
    // reads of the node must come before these writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::static_pointer_cast<T>(std::const_pointer_cast<Node>(n));
  }
  return std::make_shared<T>(static_cast<const T&>(*n));
}

void set_empty(Leaf& l, uint32_t i, bool empty) {
  if (empty) l.empty |= 1u << i;
  else l.empty &= ~(1u << i);
}

// Opens slot i of a leaf (shifting the ones after it).
void leaf_open(Leaf& l, uint32_t i) {
  for (uint32_t k = l.n; k > i; --k) {
    l.prefix[k] = l.prefix[k - 1];
    l.head[k] = l.head[k - 1];
    l.e[k] = std::move(l.e[k - 1]);
  }
  const uint32_t below = (1u << i) - 1;
  l.empty = (l.empty & below) | ((l.empty & ~below) << 1);
  ++l.n;
}

void leaf_close(Leaf& l, uint32_t i) {
  for (uint32_t k = i; k + 1 < l.n; ++k) {
    l.prefix[k] = l.prefix[k + 1];
    l.head[k] = l.head[k + 1];
    l.e[k] = std::move(l.e[k + 1]);
  }
  --l.n;
  l.e[l.n].reset();
  const uint32_t below = (1u << i) - 1;
  l.empty = (l.empty & below) | ((l.empty >> 1) & ~below);
}

void inner_open(Inner& in, uint32_t i) {
  for (uint32_t k = in.n; k > i; --k) {
    in.head[k] = in.head[k - 1];
    in.sep[k] = std::move(in.sep[k - 1]);
    in.child[k] = std::move(in.child[k - 1]);
  }
  ++in.n;
}

void inner_close(Inner& in, uint32_t i) {
  for (uint32_t k = i; k + 1 < in.n; ++k) {
    in.head[k] = in.head[k + 1];
    in.sep[k] = std::move(in.sep[k + 1]);
    in.child[k] = std::move(in.child[k + 1]);
  }
  --in.n;
  in.sep[in.n].clear();
  in.child[in.n].reset();
}

// A node that overflowed: its upper half moved to `right`, whose smallest
// key is `sep` (with its first 8 bytes, for a leaf's split).
struct Split {
  NodePtr right;
  std::string sep;
  uint64_t prefix = 0;
};

std::shared_ptr<Leaf> split_leaf(Leaf& l, Split& out) {
  auto r = std::make_shared<Leaf>();
  const uint32_t h = l.n / 2;
  for (uint32_t k = h; k < l.n; ++k) {
    r->prefix[k - h] = l.prefix[k];
    r->head[k - h] = l.head[k];
    r->e[k - h] = std::move(l.e[k]);
  }
  r->skip = l.skip;
  r->n = l.n - h;
  r->empty = l.empty >> h;
  l.n = h;
  l.empty &= (1u << h) - 1;
  // The shortest start of the right half's first key that still sorts after
  // the left half's last: separators are copied with their nodes, and short
  // ones stay inside the string without an allocation.
  const std::string& first = r->e[0]->key;
  const std::string& last = l.e[h - 1]->key;
  size_t common = 0;
  while (common < last.size() && first[common] == last[common]) ++common;
  out.sep = first.substr(0, common + 1);
  out.prefix = key_prefix(out.sep);
  refit(l);
  refit(*r);
  return r;
}

std::shared_ptr<Inner> split_inner(Inner& in, Split& out) {
  auto r = std::make_shared<Inner>();
  r->leaf = false;
  const uint32_t h = in.n / 2;
  for (uint32_t k = h; k < in.n; ++k) {
    r->head[k - h] = in.head[k];
    r->sep[k - h] = std::move(in.sep[k]);
    r->child[k - h] = std::move(in.child[k]);
  }
  r->n = in.n - h;
  r->skip = in.skip;
  in.n = h;
  out.sep = std::move(r->sep[0]);
  r->sep[0].clear();
  refit(in);
  refit(*r);
  return r;
}

// Sets the entry in slot i, when it holds the probed key, to make(entry).
template <class Make>
bool leaf_update(Leaf& m, uint32_t i, const Probe& p, const Make& make) {
  if (i < m.n && m.prefix[i] == p.prefix && m.e[i]->key == p.key) {
    m.e[i] = make(m.e[i].get());
    set_empty(m, i, m.e[i]->versions.empty());
    return true;
  }
  return false;
}

// Puts make(null) in a new slot i of a leaf with room.
template <class Make>
void leaf_add(Leaf& m, uint32_t i, const Probe& p, const Make& make) {
  leaf_open(m, i);
  m.prefix[i] = p.prefix;
  m.e[i] = make(nullptr);
  fit_slot(m, i);
  set_empty(m, i, m.e[i]->versions.empty());
}

// What an insert's descent met: the leaf it reached first (after a split
// the key may lie in the new right half).
struct Trail {
  Node* leaf = nullptr;
};

// Sets the entry of `key` under n to make(old entry or null); returns the
// edited node, and fills `split` when it had to split.
template <class Make>
NodePtr upsert_in(const NodePtr& n, const Probe& p, const Make& make, bool in_place, std::optional<Split>& split,
                  Trail* trail) {
  const std::string_view key = p.key;
  const uint64_t prefix = p.prefix;
  if (n->leaf) {
    auto m = own<Leaf>(n, in_place);
    if (trail) trail->leaf = m.get();
    uint32_t i = lower_bound(*m, p);
    if (leaf_update(*m, i, p, make)) return m;
    std::shared_ptr<Leaf> target = m;
    if (m->n == kMax) {
      split.emplace();
      auto r = split_leaf(*m, *split);
      split->right = r;
      // The separator may fall short of the right half's first key: a key
      // between them belongs on the right.
      if (compare(prefix, key, split->prefix, [&] { return std::string_view(split->sep); }) >= 0) {
        i -= m->n;
        target = r;
      }
    }
    leaf_add(*target, i, p, make);
    return m;
  }
  auto m = own<Inner>(n, in_place);
  uint32_t i = child_for(*m, p);
  std::optional<Split> below;
  m->child[i] = upsert_in(m->child[i], p, make, in_place, below, trail);
  if (!below) return m;
  std::shared_ptr<Inner> target = m;
  uint32_t at = i + 1;
  if (m->n == kMax) {
    split.emplace();
    auto r = split_inner(*m, *split);
    split->right = r;
    if (at > m->n) {
      at -= m->n;
      target = r;
    }
  }
  inner_open(*target, at);
  target->sep[at] = std::move(below->sep);
  target->child[at] = std::move(below->right);
  fit_slot(*target, at);
  return m;
}

template <class Make>
NodePtr upsert(const NodePtr& root, const Probe& p, const Make& make, bool in_place, Trail* trail = nullptr) {
  if (!root) {
    auto l = std::make_shared<Leaf>();
    l->n = 1;
    l->prefix[0] = p.prefix;
    l->e[0] = make(nullptr);
    fit_slot(*l, 0);
    set_empty(*l, 0, l->e[0]->versions.empty());
    return l;
  }
  std::optional<Split> split;
  NodePtr left = upsert_in(root, p, make, in_place, split, trail);
  if (!split) return left;
  auto top = std::make_shared<Inner>();
  top->leaf = false;
  top->n = 2;
  top->child[0] = std::move(left);
  top->sep[1] = std::move(split->sep);
  top->child[1] = std::move(split->right);
  fit_slot(*top, 1);
  return top;
}

// Removes a key known to be present; returns null when the node emptied.
NodePtr erase_in(const NodePtr& n, const Probe& p, bool in_place) {
  if (n->leaf) {
    auto m = own<Leaf>(n, in_place);
    leaf_close(*m, lower_bound(*m, p));
    return m->n == 0 ? nullptr : NodePtr(m);
  }
  auto m = own<Inner>(n, in_place);
  const uint32_t i = child_for(*m, p);
  m->child[i] = erase_in(m->child[i], p, in_place);
  if (!m->child[i]) {
    inner_close(*m, i);
    if (i == 0 && m->n > 0) m->sep[0].clear();
  }
  return m->n == 0 ? nullptr : NodePtr(m);
}

NodePtr erase(const NodePtr& root, const Probe& p, bool in_place) {
  NodePtr r = erase_in(root, p, in_place);
  while (r && !r->leaf && r->n == 1) r = inner(*r).child[0];
  return r;
}

// The leaf a search for p reaches and the tightest bounds of its keys: the
// separators beside the deepest turns (null: open), low <= key < high.
const Node* leaf_bounds(const Node* n, const Probe& p, const std::string*& low, const std::string*& high) {
  low = high = nullptr;
  while (!n->leaf) {
    const Inner& in = inner(*n);
    const uint32_t i = child_for(in, p);
    if (i > 0) low = &in.sep[i];
    if (i + 1 < in.n) high = &in.sep[i + 1];
    n = in.child[i].get();
  }
  return n;
}

// Within a batch, nodes an in-place descent reached stay the tree's alone
// until it is copied (its root then has other holders), and separators stay
// put until a split (only a descent splits, and bounds the next hint anew)
// or an erase (which drops the hint). A key within the bounds of the leaf
// the last insert reached goes to that leaf, as a descent would take it
// there; false when it lies outside them or would split the leaf.
template <class Make>
bool place_in_leaf(Node& n, const std::string* low, const std::string* high, const Probe& p, const Make& make) {
  if ((low && p.key < *low) || (high && p.key >= *high)) return false;
  Leaf& l = static_cast<Leaf&>(n);
  const uint32_t i = lower_bound(l, p);
  if (leaf_update(l, i, p, make)) return true;
  if (l.n == kMax) return false;
  leaf_add(l, i, p, make);
  return true;
}

}  // namespace

const Version* IndexEntry::by_version(uint64_t t) const {
  for (size_t i = versions.size(); i-- > 0;)
    if (versions[i].version <= t) return &versions[i];
  return nullptr;
}

const Version* IndexEntry::by_ts(uint64_t t) const {
  const Version* best = nullptr;
  for (size_t i = 0; i < versions.size(); ++i) {
    const Version& v = versions[i];
    if (v.ts <= t && (!best || v.ts >= best->ts)) best = &v;
  }
  return best;
}

Result<void, std::string> IndexTree::insert(std::string_view key, IndexValue value, uint64_t version, uint64_t ts,
                                            bool check, bool replace) {
  return insert_entry(key, nullptr, std::move(value), version, ts, check, replace);
}

Result<void, std::string> IndexTree::insert_taking_key(std::string& key, IndexValue value, uint64_t version,
                                                       uint64_t ts, bool check, bool replace) {
  return insert_entry(key, &key, std::move(value), version, ts, check, replace);
}

// `owned`, when given, holds `key` and is moved into the entry: nothing
// reads `key` once the entry is made (a short string's bytes go with it).
Result<void, std::string> IndexTree::insert_entry(std::string_view key, std::string* owned, IndexValue value,
                                                  uint64_t version, uint64_t ts, bool check, bool replace) {
  if (check && version < version_) return fail(std::string(kOlderVersion));
  bool added_key = false;
  const IndexEntry* made = nullptr;
  auto make = [&](const IndexEntry* old) {
    auto e = std::make_shared<IndexEntry>();
    e->key = owned ? std::move(*owned) : std::string(key);
    if (old && !replace) e->versions = old->versions;
    added_key = !old || old->versions.empty();
    e->versions.push_back(Version{version, ts, std::move(value)});
    made = e.get();
    return std::shared_ptr<const IndexEntry>(std::move(e));
  };
  const Probe p = probe(key);
  const bool hinted = hint_.armed && in_place_ && root_.use_count() == 1 &&
                      place_in_leaf(*hint_.leaf, hint_.low, hint_.high, p, make);
  if (!hinted) {
    Trail trail;
    root_ = upsert(root_, p, make, in_place_, in_place_ ? &trail : nullptr);
    // Two descents in a row reaching one leaf: the keys come in a run, and
    // the next insert tries that leaf, bounded as the tree now stands (the
    // search must end there). Scattered keys pay no bound search. Not out
    // of place: nodes may be shared. The search reads the entry's key, as
    // `key` may be gone.
    const Node* before = hint_.leaf;
    hint_ = {};
    if (in_place_ && trail.leaf) {
      hint_.leaf = trail.leaf;
      if (trail.leaf == before)
        hint_.armed = leaf_bounds(root_.get(), probe(made->key), hint_.low, hint_.high) == trail.leaf;
    }
  }
  if (added_key) ++size_;
  if (version > version_) version_ = version;
  return {};
}

void IndexTree::remove(std::string_view key, uint64_t tombstone_version) {
  hint_ = {};  // an erase may close slots and nodes on any path
  const IndexEntry* old = find(key);
  if (!old) {
    if (tombstone_version == 0) return;
  } else if (!old->versions.empty()) {
    --size_;
  }
  if (tombstone_version == 0) {
    root_ = erase(root_, probe(key), in_place_);
    return;
  }
  auto make = [&](const IndexEntry*) {
    auto e = std::make_shared<IndexEntry>();
    e->key = std::string(key);
    e->removed_at = tombstone_version;
    return std::shared_ptr<const IndexEntry>(std::move(e));
  };
  root_ = upsert(root_, probe(key), make, in_place_);
}

const IndexEntry* IndexTree::find(std::string_view key) const {
  const Node* n = root_.get();
  if (!n) return nullptr;
  const Probe p = probe(key);
  while (!n->leaf) n = inner(*n).child[child_for(inner(*n), p)].get();
  const Leaf& l = leaf(*n);
  const uint32_t i = lower_bound(l, p);
  if (i < l.n && l.prefix[i] == p.prefix && l.e[i]->key == key) return l.e[i].get();
  return nullptr;
}

IndexTree::Cursor IndexTree::range(std::string_view start, std::optional<std::string_view> end) const {
  Cursor c;
  c.root_ = root_;
  if (end) {
    c.end_ = std::string(*end);
    c.end_prefix_ = key_prefix(*end);
  }
  const Node* n = root_.get();
  if (!n) return c;
  const Probe p = probe(start);
  while (!n->leaf) {
    const uint32_t i = child_for(inner(*n), p);
    c.stack_.push_back({n, i});
    n = inner(*n).child[i].get();
  }
  c.stack_.push_back({n, lower_bound(leaf(*n), p)});
  c.settle();
  return c;
}

const IndexEntry& IndexTree::Cursor::entry() const {
  const Frame& f = stack_.back();
  return *leaf(*f.node).e[f.i];
}

void IndexTree::Cursor::next() {
  Frame& at = stack_.back();
  ++at.i;
  // Within the leaf and short of its stop, only a removed entry needs settling.
  if (!(at.node == checked_ && at.i < stop_ && !(leaf(*at.node).empty >> at.i & 1))) settle();
  // Start fetching the entry after this one.
  if (!stack_.empty()) {
    const Frame& f = stack_.back();
    if (f.i + 1 < f.node->n) __builtin_prefetch(leaf(*f.node).e[f.i + 1].get());
  }
}

// A valid walk with stops stands at a live slot below its leaf's stop, so
// the slots up to the stop need only the removed ones skipped.
uint32_t IndexTree::Cursor::take(const IndexEntry** out, uint32_t max) {
  Frame& f = stack_.back();
  const Leaf& l = leaf(*f.node);
  uint32_t got = 0, i = f.i;
  for (; i < stop_ && got < max; ++i)
    if (!(l.empty >> i & 1)) out[got++] = l.e[i].get();
  f.i = i;
  settle();
  return got;
}

bool IndexTree::Cursor::below_by_parent() const {
  if (stack_.size() < 2) return false;
  const Frame& up = stack_[stack_.size() - 2];
  return child_below(inner(*up.node), up.i, Probe{*end_, end_prefix_});
}

// The keys of a leaf lie in slot order, so the slots at or past end_ are
// those from the first one at or past it. Off the end of a leaf, on to the
// first leaf of the nearest next child above it. Only leaves are on top.
void IndexTree::Cursor::settle() {
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.node != checked_) {
      // A leaf wholly below the end stops at its count: no search needed.
      const Leaf& l = leaf(*f.node);
      checked_ = f.node;
      stop_ = l.n;
      if (end_ && !below_by_parent() && at_or_past(l, l.n - 1, end_prefix_, *end_))
        stop_ = lower_bound(l, Probe{*end_, end_prefix_});
    }
    if (f.i >= stop_) {
      if (stop_ < f.node->n) {
        stack_.clear();
        return;
      }
      do {
        stack_.pop_back();
      } while (!stack_.empty() && ++stack_.back().i >= stack_.back().node->n);
      if (stack_.empty()) return;
      const Node* n = inner(*stack_.back().node).child[stack_.back().i].get();
      while (!n->leaf) {
        stack_.push_back({n, 0});
        n = inner(*n).child[0].get();
      }
      stack_.push_back({n, 0});
      continue;
    }
    if (!(leaf(*f.node).empty >> f.i & 1)) return;
    ++f.i;
  }
}

}  // namespace qlr::kv
