#include "kv/index.h"

#include <atomic>

namespace qlr::kv {

struct IndexTree::Node {
  std::shared_ptr<const IndexEntry> e;
  uint32_t prio;
  NodePtr l, r;
  uint64_t batch = 0;  // the batch that created the node; 0: never edited in place
  // First 8 key bytes, big-endian, zero-padded: most comparisons end here
  // without touching the entry.
  uint64_t prefix = 0;
};

namespace {

using NodePtr = IndexTree::NodePtr;
using Node = IndexTree::Node;

uint64_t key_prefix(std::string_view key) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  return p;
}

// Unsigned byte order; equal prefixes fall back to the whole keys.
int compare(uint64_t prefix, std::string_view key, const Node& n) {
  if (prefix != n.prefix) return prefix < n.prefix ? -1 : 1;
  return key.compare(n.e->key);
}

// Priorities come from the key so that equal contents build equal shapes.
uint32_t priority(std::string_view key) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

std::atomic<uint64_t> g_next_batch{1};

NodePtr mk(std::shared_ptr<const IndexEntry> e, uint32_t prio, NodePtr l, NodePtr r, uint64_t batch, uint64_t prefix) {
  return std::make_shared<const Node>(Node{std::move(e), prio, std::move(l), std::move(r), batch, prefix});
}

NodePtr mk_like(const Node& n, NodePtr l, NodePtr r) { return mk(n.e, n.prio, std::move(l), std::move(r), 0, n.prefix); }

// The node itself when this batch made it, else a copy owned by the batch.
std::shared_ptr<Node> own(const NodePtr& n, uint64_t batch) {
  if (batch != 0 && n->batch == batch) return std::const_pointer_cast<Node>(n);
  return std::make_shared<Node>(Node{n->e, n->prio, n->l, n->r, batch, n->prefix});
}

template <class Make>
NodePtr upsert(const NodePtr& n, uint64_t prefix, std::string_view key, uint32_t prio, const Make& make,
               uint64_t batch) {
  if (!n) return mk(make(nullptr), prio, nullptr, nullptr, batch, prefix);
  int c = compare(prefix, key, *n);
  if (c == 0) {
    auto m = own(n, batch);
    m->e = make(n->e.get());
    return m;
  }
  if (c < 0) {
    NodePtr l = upsert(n->l, prefix, key, prio, make, batch);
    auto m = own(n, batch);
    if (l->prio > n->prio) {
      auto top = own(l, batch);
      m->l = top->r;
      top->r = std::move(m);
      return top;
    }
    m->l = std::move(l);
    return m;
  }
  NodePtr r = upsert(n->r, prefix, key, prio, make, batch);
  auto m = own(n, batch);
  if (r->prio > n->prio) {
    auto top = own(r, batch);
    m->r = top->l;
    top->l = std::move(m);
    return top;
  }
  m->r = std::move(r);
  return m;
}

NodePtr merge(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->prio > b->prio) return mk_like(*a, a->l, merge(a->r, b));
  return mk_like(*b, merge(a, b->l), b->r);
}

// Returns `n` itself when the key is absent, so nothing is copied.
NodePtr erase(const NodePtr& n, uint64_t prefix, std::string_view key) {
  if (!n) return n;
  int c = compare(prefix, key, *n);
  if (c == 0) return merge(n->l, n->r);
  if (c < 0) {
    NodePtr l = erase(n->l, prefix, key);
    return l == n->l ? n : mk_like(*n, std::move(l), n->r);
  }
  NodePtr r = erase(n->r, prefix, key);
  return r == n->r ? n : mk_like(*n, n->l, std::move(r));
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
  if (check && version < version_) return fail(std::string(kOlderVersion));
  bool added_key = false;
  auto make = [&](const IndexEntry* old) {
    auto e = std::make_shared<IndexEntry>();
    e->key = std::string(key);
    if (old && !replace) e->versions = old->versions;
    added_key = !old || old->versions.empty();
    e->versions.push_back(Version{version, ts, std::move(value)});
    return std::shared_ptr<const IndexEntry>(std::move(e));
  };
  root_ = upsert(root_, key_prefix(key), key, priority(key), make, batch_);
  if (added_key) ++size_;
  if (version > version_) version_ = version;
  return {};
}

void IndexTree::remove(std::string_view key, uint64_t tombstone_version) {
  const IndexEntry* old = find(key);
  if (!old) {
    if (tombstone_version == 0) return;
  } else if (!old->versions.empty()) {
    --size_;
  }
  if (tombstone_version == 0) {
    root_ = erase(root_, key_prefix(key), key);
    return;
  }
  auto make = [&](const IndexEntry*) {
    auto e = std::make_shared<IndexEntry>();
    e->key = std::string(key);
    e->removed_at = tombstone_version;
    return std::shared_ptr<const IndexEntry>(std::move(e));
  };
  root_ = upsert(root_, key_prefix(key), key, priority(key), make, batch_);
}

void IndexTree::begin_batch() { batch_ = g_next_batch.fetch_add(1); }

const IndexEntry* IndexTree::find(std::string_view key) const {
  const Node* n = root_.get();
  const uint64_t prefix = key_prefix(key);
  while (n) {
    int c = compare(prefix, key, *n);
    if (c == 0) return n->e.get();
    n = c < 0 ? n->l.get() : n->r.get();
  }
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
  const uint64_t prefix = key_prefix(start);
  while (n) {
    if (compare(prefix, start, *n) <= 0) {
      c.stack_.push_back(n);
      n = n->l.get();
    } else {
      n = n->r.get();
    }
  }
  c.settle();
  return c;
}

const IndexEntry& IndexTree::Cursor::entry() const { return *stack_.back()->e; }

void IndexTree::Cursor::next() {
  const Node* n = stack_.back();
  stack_.pop_back();
  for (const Node* m = n->r.get(); m; m = m->l.get()) stack_.push_back(m);
  settle();
  // The walk is pointer chasing; start fetching the entry after this one.
  if (stack_.size() >= 2) __builtin_prefetch(stack_[stack_.size() - 2]->e.get());
  if (!stack_.empty()) {
    const Node* top = stack_.back();
    if (top->r) __builtin_prefetch(top->r.get());
  }
}

void IndexTree::Cursor::settle() {
  while (!stack_.empty()) {
    const IndexEntry& e = *stack_.back()->e;
    if (end_ && compare(end_prefix_, *end_, *stack_.back()) <= 0) {
      stack_.clear();
      return;
    }
    if (!e.versions.empty()) return;
    const Node* n = stack_.back();
    stack_.pop_back();
    for (const Node* m = n->r.get(); m; m = m->l.get()) stack_.push_back(m);
  }
}

}  // namespace qlr::kv
