#include "engine/idx/vec/mtree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_map>

#include "engine/sql/value/value.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::idx::vec {

// Routing entries are a list, not a map keyed by object: two routing
// objects may be equal and each keeps its own subtree.
struct MTree::Node {
  struct Entry {
    Vector obj;
    ElementId element = 0;        // leaf entries
    std::unique_ptr<Node> child;  // routing entries
    double radius = 0;
  };
  bool leaf = true;
  std::vector<Entry> entries;
};

namespace {

using Node = MTree::Node;
using Entry = MTree::Node::Entry;

sql::Value to_value(const Vector& v) {
  sql::Array a;
  auto add = [&](const auto& es) {
    for (auto x : es) {
      if constexpr (std::is_floating_point_v<decltype(x)>) a.emplace_back(double(x));
      else a.emplace_back(static_cast<long long>(x));
    }
  };
  switch (v.kind) {
    case sql::SharedVector::Kind::F64: add(v.f64); break;
    case sql::SharedVector::Kind::F32: add(v.f32); break;
    case sql::SharedVector::Kind::I64: add(v.i64); break;
    case sql::SharedVector::Kind::I32: add(v.i32); break;
    case sql::SharedVector::Kind::I16: add(v.i16); break;
  }
  return sql::Value(std::move(a));
}

}  // namespace

MTree::~MTree() = default;

EngineResult<std::unique_ptr<MTree>> MTree::create(const sql::MTreeParams& p) {
  if (p.capacity < 2)
    return std::unexpected(EngineError::make(ErrorCode::Thrown, "The M-tree index parameters cannot work: CAPACITY must be at least 2"));
  std::unique_ptr<MTree> t(new MTree());
  t->p_ = p;
  return t;
}

size_t MTree::len() const { return len_; }

EngineResult<double> MTree::distance(const Vector& a, const Vector& b) const {
  if (vector_eq(a, b)) return 0.0;
  double d = compute_distance(p_.distance, a, b);
  if (!std::isfinite(d))
    return std::unexpected(EngineError::make(ErrorCode::InvalidVectorDistance, sql::error_object(to_value(a)),
                                             sql::error_object(to_value(b)), d));
  return d;
}

namespace {

struct Ops {
  const MTree& t;
  std::function<EngineResult<double>(const Vector&, const Vector&)> dist;
  size_t capacity;

  // The covering radius of `n` seen from `center`.
  EngineResult<double> radius(const Vector& center, const Node& n) const {
    double r = 0;
    for (const auto& e : n.entries) {
      auto d = dist(center, e.obj);
      if (!d) return d;
      r = std::max(r, *d + (n.leaf ? 0.0 : e.radius));
    }
    return r;
  }

  // Two routing entries over the halves of an overfull node: the two objects
  // furthest apart are promoted, the rest sorted by distance from the first.
  EngineResult<std::pair<Entry, Entry>> split(std::unique_ptr<Node> n) const {
    auto& es = n->entries;
    size_t a = 0, b = 1;
    double best = -1;
    std::vector<std::vector<double>> dm(es.size(), std::vector<double>(es.size(), 0));
    for (size_t i = 0; i < es.size(); ++i)
      for (size_t j = i + 1; j < es.size(); ++j) {
        auto d = dist(es[i].obj, es[j].obj);
        if (!d) return std::unexpected(d.error());
        dm[i][j] = dm[j][i] = *d;
        if (*d > best) best = *d, a = i, b = j;
      }
    // a first, b last, the others by their distance from a.
    std::vector<size_t> order;
    for (size_t i = 0; i < es.size(); ++i)
      if (i != a && i != b) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return dm[a][x] < dm[a][y]; });
    order.insert(order.begin(), a);
    order.push_back(b);
    auto left = std::make_unique<Node>(), right = std::make_unique<Node>();
    left->leaf = right->leaf = n->leaf;
    size_t half = (order.size() + 1) / 2;
    for (size_t i = 0; i < order.size(); ++i) (i < half ? left : right)->entries.push_back(std::move(es[order[i]]));
    Entry e1, e2;
    e1.obj = left->entries.front().obj;
    e2.obj = right->entries.back().obj;
    auto r1 = radius(e1.obj, *left);
    if (!r1) return std::unexpected(r1.error());
    auto r2 = radius(e2.obj, *right);
    if (!r2) return std::unexpected(r2.error());
    e1.radius = *r1;
    e2.radius = *r2;
    e1.child = std::move(left);
    e2.child = std::move(right);
    return std::make_pair(std::move(e1), std::move(e2));
  }

  // Inserts below `n`; an overfull `n` comes back split (and emptied).
  EngineResult<std::optional<std::pair<Entry, Entry>>> insert(std::unique_ptr<Node>& n, Vector v, ElementId el) const {
    if (n->leaf) {
      n->entries.push_back(Entry{std::move(v), el, nullptr, 0});
    } else {
      size_t best = 0;
      double bd = std::numeric_limits<double>::infinity();
      for (size_t i = 0; i < n->entries.size(); ++i) {
        auto d = dist(n->entries[i].obj, v);
        if (!d) return std::unexpected(d.error());
        if (*d < bd) bd = *d, best = i;
      }
      if (n->entries.empty())
        return std::unexpected(EngineError::make(ErrorCode::Unreachable, "MTree: empty internal node"));
      auto& route = n->entries[best];
      auto r = insert(route.child, std::move(v), el);
      if (!r) return std::unexpected(r.error());
      if (*r) {
        auto [e1, e2] = std::move(**r);
        n->entries.erase(n->entries.begin() + long(best));
        n->entries.push_back(std::move(e1));
        n->entries.push_back(std::move(e2));
      } else {
        route.radius = std::max(route.radius, bd);
      }
    }
    if (n->entries.size() <= capacity) return std::optional<std::pair<Entry, Entry>>{};
    auto s = split(std::move(n));
    if (!s) return std::unexpected(s.error());
    return std::optional<std::pair<Entry, Entry>>(std::move(*s));
  }

  // Removes `el` (of vector `v`) below `n`; true when found. Emptied
  // subtrees are unlinked; radii stay as upper bounds.
  EngineResult<bool> remove(Node& n, const Vector& v, ElementId el, bool guided) const {
    if (n.leaf) {
      auto it = std::find_if(n.entries.begin(), n.entries.end(), [&](const Entry& e) { return e.element == el; });
      if (it == n.entries.end()) return false;
      n.entries.erase(it);
      return true;
    }
    for (size_t i = 0; i < n.entries.size(); ++i) {
      auto& e = n.entries[i];
      if (guided) {
        auto d = dist(e.obj, v);
        if (!d) return std::unexpected(d.error());
        if (*d > e.radius) continue;
      }
      auto r = remove(*e.child, v, el, guided);
      if (!r) return r;
      if (!*r) continue;
      if (e.child->entries.empty()) n.entries.erase(n.entries.begin() + long(i));
      return true;
    }
    return false;
  }
};

}  // namespace

EngineResult<void> MTree::insert(Vector v, ElementId e) {
  Ops ops{*this, [this](const Vector& a, const Vector& b) { return distance(a, b); }, p_.capacity};
  if (!root_) root_ = std::make_unique<Node>();
  auto r = ops.insert(root_, std::move(v), e);
  if (!r) return std::unexpected(r.error());
  if (*r) {
    root_ = std::make_unique<Node>();
    root_->leaf = false;
    root_->entries.push_back(std::move((*r)->first));
    root_->entries.push_back(std::move((*r)->second));
  }
  ++len_;
  return {};
}

EngineResult<void> MTree::remove(ElementId e) {
  if (!root_) return {};
  // The element's vector guides the descent; a full walk is the fallback
  // for distances that break the triangle inequality.
  std::optional<Vector> v;
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty() && !v) {
    const Node* n = stack.back();
    stack.pop_back();
    for (const auto& en : n->entries) {
      if (n->leaf && en.element == e) v = en.obj;
      if (!n->leaf) stack.push_back(en.child.get());
    }
  }
  if (!v) return {};
  Ops ops{*this, [this](const Vector& a, const Vector& b) { return distance(a, b); }, p_.capacity};
  auto r = ops.remove(*root_, *v, e, false);
  if (!r) return std::unexpected(r.error());
  --len_;
  // A root with one routing entry hands over to its child, keeping leaves
  // at one depth.
  while (!root_->leaf && root_->entries.size() == 1) root_ = std::move(root_->entries.front().child);
  if (root_->entries.empty()) root_.reset();
  return {};
}

EngineResult<std::vector<Neighbour>> MTree::knn_search(const Vector& q, size_t k, const Hnsw::Accept* accept) const {
  std::vector<Neighbour> out;
  if (!root_ || k == 0) return out;
  using Cand = std::pair<double, const Node*>;
  auto cmp = [](const Cand& a, const Cand& b) { return a.first > b.first; };
  std::priority_queue<Cand, std::vector<Cand>, decltype(cmp)> heap(cmp);
  DistanceQueue res;
  heap.push({0.0, root_.get()});
  auto full = [&] { return res.size() >= k; };
  while (!heap.empty()) {
    auto [lb, n] = heap.top();
    heap.pop();
    if (full() && lb > res.last().first) break;
    for (const auto& e : n->entries) {
      auto d = distance(q, e.obj);
      if (!d) return std::unexpected(d.error());
      if (!n->leaf) {
        double b = std::max(*d - e.radius, 0.0);
        if (!full() || b <= res.last().first) heap.push({b, e.child.get()});
        continue;
      }
      if (full() && *d >= res.last().first) continue;
      if (accept) {
        auto ok = (*accept)(e.element);
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) continue;
      }
      res.push(*d, e.element);
      if (res.size() > k) res.pop_last();
    }
  }
  return res.to_vec();
}

bool MTree::check_invariants() const {
  if (!root_) return len_ == 0;
  std::optional<size_t> leaf_depth;
  size_t count = 0;
  struct Frame {
    const Node* n;
    size_t depth;
    std::vector<std::pair<const Vector*, double>> ancestors;
  };
  std::vector<Frame> st{{root_.get(), 0, {}}};
  while (!st.empty()) {
    Frame f = std::move(st.back());
    st.pop_back();
    if (f.n->entries.size() > p_.capacity || f.n->entries.empty()) return false;
    for (const auto& e : f.n->entries) {
      for (const auto& [o, r] : f.ancestors) {
        auto d = distance(*o, e.obj);
        if (!d || *d > r * (1 + 1e-12) + 1e-12) return false;
      }
      if (f.n->leaf) {
        ++count;
        continue;
      }
      auto anc = f.ancestors;
      anc.emplace_back(&e.obj, e.radius);
      st.push_back({e.child.get(), f.depth + 1, std::move(anc)});
    }
    if (f.n->leaf) {
      if (leaf_depth && *leaf_depth != f.depth) return false;
      leaf_depth = f.depth;
    }
  }
  return count == len_;
}

}  // namespace qlr::engine::idx::vec
