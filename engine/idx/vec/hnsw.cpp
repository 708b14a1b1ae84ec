#include "engine/idx/vec/hnsw.h"

#include "engine/idx/tree/dynamic_set.h"
#include "engine/idx/vec/hnsw_nodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "engine/idx/vec/sparse_measure.h"
#include "engine/idx/vec/vec_index.h"

namespace qlr::engine::idx::vec {
namespace {

// Every NaN (0/0 gives a negative one) sorts after +inf: an element whose
// distance cannot be measured is never the nearest.
uint64_t order_key(double d) {
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  uint64_t b = std::bit_cast<uint64_t>(d);
  return (b >> 63) ? ~b : b | (uint64_t(1) << 63);
}
double from_key(uint64_t k) {
  return std::bit_cast<double>((k >> 63) ? k & ~(uint64_t(1) << 63) : ~k);
}

EngineError broken(const std::string& what) {
  return EngineError::make(ErrorCode::Unreachable, "HNSW graph: " + what);
}

EngineError refused(const std::string& what) {
  return EngineError::make(ErrorCode::Thrown, "The HNSW index parameters cannot work: " + what);
}

uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr double kUnknownDist = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// A layer's graph with its sets of kind S, made for m_max + 1 links each.
template <class S>
struct LayerOf {
  using Set = S;
  size_t m_max = 0;
  size_t level = 0;
  HnswNodesOf<S> nodes;
  // How many sets of the layer hold each element. Kept in memory only,
  // counted again when a layer is loaded; every change of a set goes
  // through set_links / add_link so that it stays true.
  HnswInCounts in;
};

// The kinds in HnswSetKind's order: only these are instantiated.
struct AnyLayer {
  std::variant<LayerOf<tree::ArraySet<5>>, LayerOf<tree::ArraySet<9>>, LayerOf<tree::ArraySet<13>>,
               LayerOf<tree::ArraySet<17>>, LayerOf<tree::ArraySet<21>>, LayerOf<tree::ArraySet<25>>,
               LayerOf<tree::ArraySet<29>>, LayerOf<tree::AHashSet>>
      v;
};

namespace {

// The variant's alternatives follow HnswSetKind, so that its index is the kind.
template <size_t... I>
constexpr bool kinds_in_order(std::index_sequence<I...>) {
  using V = decltype(AnyLayer::v);
  auto capacity = []<class S>(const S*) {
    if constexpr (requires { S::capacity(); }) return S::capacity();
    else return size_t(0);
  };
  return ((capacity(static_cast<const typename std::variant_alternative_t<I, V>::Set*>(nullptr)) ==
           set_kind_capacity(HnswSetKind(I))) && ...);
}
static_assert(std::variant_size_v<decltype(AnyLayer::v)> == size_t(HnswSetKind::Hashed) + 1 &&
              kinds_in_order(std::make_index_sequence<size_t(HnswSetKind::Hashed) + 1>()));

template <size_t I = 0>
AnyLayer make_layer(HnswSetKind kind, size_t level, size_t m_max, bool by_id) {
  using V = decltype(AnyLayer::v);
  if constexpr (I < std::variant_size_v<V>) {
    if (size_t(kind) != I) return make_layer<I + 1>(kind, level, m_max, by_id);
    using L = std::variant_alternative_t<I, V>;
    return AnyLayer{V(std::in_place_index<I>, L{m_max, level, decltype(L::nodes)(by_id, m_max + 1), {}})};
  } else {
    __builtin_unreachable();
  }
}

// Whether the kind's sets can be made for m_max + 1 links (the flavour
// sees to it; the sets' own check answers).
template <size_t I = 0>
EngineResult<void> check_room(HnswSetKind kind, size_t m_max) {
  using V = decltype(AnyLayer::v);
  if constexpr (I < std::variant_size_v<V>) {
    if (size_t(kind) != I) return check_room<I + 1>(kind, m_max);
    auto made = std::variant_alternative_t<I, V>::Set::with_capacity(m_max + 1);
    if (!made) return std::unexpected(made.error());
    return {};
  } else {
    return {};
  }
}

}  // namespace

Hnsw::Hnsw() = default;
Hnsw::~Hnsw() = default;

void DistanceQueue::push(double d, ElementId e) {
  Item it{order_key(d), seq_++, e};
  // Descending by (key, seq): the first position whose item is nearer.
  auto at = std::upper_bound(v_.begin(), v_.end(), it, [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key > b.key : a.seq > b.seq;
  });
  v_.insert(at, it);
}
void DistanceQueue::push_capped(double d, ElementId e, size_t cap) {
  if (v_.size() < cap || cap == 0) {
    push(d, e);
    if (v_.size() > cap) pop_last();
    return;
  }
  Item it{order_key(d), seq_++, e};
  auto at = std::upper_bound(v_.begin(), v_.end(), it, [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key > b.key : a.seq > b.seq;
  });
  if (at == v_.begin()) return;  // it would be the furthest, dropped at once
  // Push then pop_last in one move: the furthest leaves, those between it
  // and the new place step up one.
  std::move(v_.begin() + 1, at, v_.begin());
  *(at - 1) = it;
}
Neighbour DistanceQueue::first() const { return {from_key(v_.back().key), v_.back().e}; }
Neighbour DistanceQueue::last() const { return {from_key(v_.front().key), v_.front().e}; }
Neighbour DistanceQueue::pop_first() {
  auto n = first();
  v_.pop_back();
  return n;
}
Neighbour DistanceQueue::pop_last() {
  auto n = last();
  v_.erase(v_.begin());
  return n;
}
std::vector<Neighbour> DistanceQueue::to_vec() const {
  std::vector<Neighbour> out;
  out.reserve(v_.size());
  for (auto it = v_.rbegin(); it != v_.rend(); ++it) out.emplace_back(from_key(it->key), it->e);
  return out;
}

namespace {
constexpr ElementId kStampedIds = kDenseElementIds;
// Sets up to this long are queued from distances on the stack.
constexpr size_t kQueueInline = 64;
}

namespace {
// Buffers of the searches running on this thread; a search nested in a
// condition check takes its own.
thread_local std::vector<std::unique_ptr<Visited::Buffer>> free_buffers;
}  // namespace

Visited::Visited() {
  if (free_buffers.empty()) {
    b_ = new Buffer();
  } else {
    b_ = free_buffers.back().release();
    free_buffers.pop_back();
  }
  if (++b_->epoch == 0) {
    std::fill(b_->stamp.begin(), b_->stamp.end(), 0);
    b_->epoch = 1;
  }
  stamp_ = b_->stamp.data();
  size_ = b_->stamp.size();
  epoch_ = b_->epoch;
}

Visited::~Visited() { free_buffers.emplace_back(b_); }

bool Visited::insert_slow(ElementId e) {
  if (e >= kStampedIds) return large_.insert(e).second;
  b_->stamp.resize(std::max<size_t>(size_t(e) + 1, b_->stamp.size() * 2), 0);
  stamp_ = b_->stamp.data();
  size_ = b_->stamp.size();
  stamp_[e] = epoch_;
  return true;
}

EngineResult<void> check_hnsw_params(const sql::HnswParams& p) {
  if (p.m == 0) return std::unexpected(refused("M must be at least 1"));
  if (p.m0 == 0) return std::unexpected(refused("M0 must be at least 1"));
  if (p.ef_construction == 0) return std::unexpected(refused("EFC must be at least 1"));
  const double ml = p.ml.to_f64();
  if (!std::isfinite(ml) || ml < 0) return std::unexpected(refused("LM must be a finite, non-negative number"));
  return {};
}

EngineResult<std::unique_ptr<Hnsw>> Hnsw::create(const sql::HnswParams& p, std::optional<uint64_t> seed) {
  QLR_TRY_VOID(check_hnsw_params(p));
  std::unique_ptr<Hnsw> g(new Hnsw());
  g->p_ = p;
  g->ml_ = p.ml.to_f64();
  g->rows_ = HnswRows(p.distance, p.vector_type, p.dimension);
  // Room for one link more than the limit: a set grows past it before it
  // is selected again.
  g->flavour_ = hnsw_flavour(p.m, p.m0);
  QLR_TRY_VOID(check_room(g->flavour_.layer0, p.m0));
  QLR_TRY_VOID(check_room(g->flavour_.upper, p.m));
  g->layers_.push_back(make_layer(g->flavour_.layer0, 0, p.m0, true));
  uint64_t x = seed ? *seed : (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  for (auto& s : g->s_) s = splitmix(x);
  return g;
}

uint64_t Hnsw::draw_level() {
  // xoshiro256++
  uint64_t x = std::rotl(s_[0] + s_[3], 23) + s_[0];
  uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = std::rotl(s_[3], 45);
  double u = double(x >> 11) * 1.1102230246251565e-16;
  double l = std::floor(-std::log(u) * ml_);
  if (!(l >= 0)) return 0;
  return l >= double(kMaxLevel) ? kMaxLevel : uint64_t(l);
}

void Hnsw::wrote(size_t lv, ElementId e) {
  if (!track_) return;
  if (changes_.written.size() <= lv) changes_.written.resize(lv + 1);
  changes_.written[lv].insert(e);
  if (lv < changes_.dropped.size()) changes_.dropped[lv].erase(e);
}

void Hnsw::dropped(size_t lv, ElementId e) {
  if (!track_) return;
  if (changes_.dropped.size() <= lv) changes_.dropped.resize(lv + 1);
  changes_.dropped[lv].insert(e);
  if (lv < changes_.written.size()) changes_.written[lv].erase(e);
}

Hnsw::Changes Hnsw::take_changes() { return std::exchange(changes_, Changes{}); }

void Hnsw::set_layer(size_t level, std::unordered_map<ElementId, std::vector<ElementId>> nodes) {
  while (layers_.size() <= level) layers_.push_back(make_layer(flavour_.upper, layers_.size(), p_.m, false));
  std::visit(
      [&](auto& l) {
        l.nodes.assign(std::move(nodes));
        l.in.clear();
        for (const auto& [e, set] : l.nodes)
          for (ElementId x : set) l.in.add(x);
      },
      layers_[level].v);
  if (level == 0) dists_live_ = false;
}

HnswSetKind Hnsw::set_kind(size_t level) const { return HnswSetKind(layers_.at(level).v.index()); }

size_t Hnsw::upper_layers() const { return layers_.size() - 1; }

HnswLayerView Hnsw::layer(size_t level) const {
  const AnyLayer& any = layers_.at(level);
  return std::visit(
      [&](const auto& l) {
        HnswLayerView::Nodes nodes{&any, {}};
        nodes.entries.reserve(l.nodes.size());
        for (const auto& [e, set] : l.nodes) nodes.entries.emplace_back(e, set);
        return HnswLayerView{l.m_max, std::move(nodes), l.in};
      },
      any.v);
}

bool HnswLayerView::Nodes::contains(ElementId e) const {
  return std::visit([&](const auto& x) { return x.nodes.contains(e); }, l->v);
}
std::optional<HnswLayerView::Set> HnswLayerView::Nodes::get(ElementId e) const {
  return std::visit([&](const auto& x) { return x.nodes.get(e); }, l->v);
}
size_t HnswLayerView::Nodes::verified(ElementId e) const {
  return std::visit([&](const auto& x) { return x.nodes.verified(e); }, l->v);
}
const double* HnswLayerView::Nodes::link_dists(ElementId e) const {
  return std::visit([&](const auto& x) { return x.nodes.link_dists(e); }, l->v);
}

bool Hnsw::on_layer(size_t level, ElementId e) const {
  return level < layers_.size() && std::visit([&](const auto& l) { return l.nodes.contains(e); }, layers_[level].v);
}

std::vector<ElementId> Hnsw::layer_elements(size_t level) const {
  std::vector<ElementId> out;
  if (level >= layers_.size()) return out;
  std::visit(
      [&](const auto& l) {
        out.reserve(l.nodes.size());
        for (const auto& [e, set] : l.nodes) out.push_back(e);
      },
      layers_[level].v);
  return out;
}

std::optional<std::span<const ElementId>> Hnsw::links(size_t level, ElementId e) const {
  if (level >= layers_.size()) return std::nullopt;
  return std::visit([&](const auto& l) { return l.nodes.get(e); }, layers_[level].v);
}

void Hnsw::forget_dists() {
  if (!dists_live_) return;
  std::visit([](auto& l) { l.nodes.forget_dists(); }, layers_[0].v);
  dists_live_ = false;
}

void Hnsw::set_next_id(ElementId e) {
  // A lower counter hands out again ids that links may still lead to.
  if (e < next_id_) forget_dists();
  next_id_ = e;
}

void Hnsw::keep_upper(size_t n) {
  if (layers_.size() > n + 1) layers_.erase(layers_.begin() + ptrdiff_t(n + 1), layers_.end());
}

std::vector<ElementId> Hnsw::element_ids() const {
  std::vector<ElementId> out;
  out.reserve(elements_.size());
  for (const auto& [e, v] : elements_) out.push_back(e);
  return out;
}

void Hnsw::index_element(ElementId e, const Vector* v) {
  if (e >= kStampedIds) return;
  if (e >= dense_.size()) {
    if (!v) return;
    dense_.resize(std::max<size_t>(size_t(e) + 1, dense_.size() * 2), nullptr);
    positions_.resize(dense_.size());
  }
  dense_[e] = v;
  positions_[e].reset();
  if (v)
    if (SetPositions p = set_positions(*v); p.sparse) positions_[e] = std::make_unique<const SetPositions>(std::move(p));
}

void Hnsw::keep_element(ElementId e, Vector v) {
  auto [it, fresh] = elements_.insert_or_assign(e, std::move(v));
  index_element(e, &it->second);
  rows_.put(e, it->second);
}

void Hnsw::forget_element(ElementId e) {
  elements_.erase(e);
  index_element(e, nullptr);
  rows_.drop(e);
}

void Hnsw::put_element(ElementId e, Vector v) {
  forget_dists();
  keep_element(e, std::move(v));
}

void Hnsw::drop_element(ElementId e) {
  forget_dists();
  forget_element(e);
}

void Hnsw::clear_elements() {
  forget_dists();
  elements_.clear();
  dense_.clear();
  positions_.clear();
  rows_.clear();
}

double Hnsw::dist(const HnswProbe& a, ElementId b) const {
  const Vector* v = get_vector(b);
  if (!v) return std::numeric_limits<double>::infinity();
  if (a.row)
    if (const void* r = rows_.row(b)) return rows_.between(a, r, rows_.norm(b));
  return rows_.from_reported(compute_distance(p_.distance, *a.v, *v));
}

void Hnsw::distances(const HnswProbe& q, std::span<const ElementId> ids, double* out) const {
  if (!q.row) {
    // Without rows the batched form of the reported distance is the fastest.
    const Vector* group[8];
    for (size_t j = 0; j < ids.size(); j += 8) {
      const size_t m = std::min<size_t>(8, ids.size() - j);
      for (size_t t = 0; t < m; ++t) group[t] = get_vector(ids[j + t]);
      compute_distances(p_.distance, *q.v, std::span<const Vector* const>(group, m), out + j);
      for (size_t t = 0; t < m; ++t) out[j + t] = rows_.from_reported(out[j + t]);
    }
    return;
  }
  // Each row is fetched two ahead of its measuring: one row's misses take
  // longer than measuring one.
  constexpr size_t kAhead = 2;
  auto row_at = [&](size_t j) { return j < ids.size() ? rows_.row(ids[j]) : nullptr; };
  for (size_t j = 0; j < kAhead; ++j)
    if (const void* r = row_at(j)) prefetch_row(r);
  for (size_t j = 0; j < ids.size(); ++j) {
    if (const void* ahead = row_at(j + kAhead)) prefetch_row(ahead);
    const void* r = rows_.row(ids[j]);
    out[j] = r ? rows_.between(q, r, rows_.norm(ids[j]))
               : rows_.from_reported(compute_distance(p_.distance, *q.v, *get_vector(ids[j])));
  }
}

void Hnsw::measure(const HnswProbe& q, std::span<const ElementId> ids, const void* const* rows, const double* norms,
                   double* out) const {
  if (!q.row) {
    distances(q, ids, out);
    return;
  }
  const size_t n = ids.size();
  if (q.sparse_blocks > 0) {
    // Rows of elements kept sparse and finite may skip the probe's zero blocks.
    uint8_t finite_in[64] = {};
    std::vector<uint8_t> finite_big;
    uint8_t* finite = finite_in;
    if (n > std::size(finite_in)) finite_big.resize(n), finite = finite_big.data();
    for (size_t j = 0; j < n; ++j) {
      const SetPositions* p = positions_of(ids[j]);
      finite[j] = p && p->sparse;
    }
    rows_.between_all_sparse(q, rows, norms, finite, n, out);
  } else {
    rows_.between_all(q, rows, norms, n, out);
  }
  for (size_t j = 0; j < n; ++j)
    if (!rows[j]) out[j] = rows_.from_reported(compute_distance(p_.distance, *q.v, *get_vector(ids[j])));
}

void DistanceQueue::push_all(std::span<const ElementId> ids, const double* d) {
  // Pushed one by one, each would go in above those it ties with: sorted
  // at once by (key, seq), every item lands where those pushes put it.
  v_.reserve(v_.size() + ids.size());
  for (size_t i = 0; i < ids.size(); ++i) v_.push_back(Item{order_key(d[i]), seq_++, ids[i]});
  std::sort(v_.begin(), v_.end(), [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key > b.key : a.seq > b.seq;
  });
}

std::vector<Neighbour> DistanceQueue::nearest_of(std::span<const ElementId> ids, const double* d, size_t k) {
  std::vector<Item> v;
  v.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) v.push_back(Item{order_key(d[i]), i, ids[i]});
  // (key, seq) orders them wholly: the first k are those the whole sort
  // puts first, in its order.
  const size_t n = std::min(k, v.size());
  std::partial_sort(v.begin(), v.begin() + ptrdiff_t(n), v.end(), [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key < b.key : a.seq < b.seq;
  });
  std::vector<Neighbour> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.emplace_back(from_key(v[i].key), v[i].e);
  return out;
}

DistanceQueue Hnsw::queue_of(const HnswProbe& a, std::span<const ElementId> ids) const {
  DistanceQueue out;
  double d[kQueueInline];
  std::vector<double> big;
  double* ds = d;
  if (ids.size() > kQueueInline) big.resize(ids.size()), ds = big.data();
  for (size_t i = 0; i < ids.size(); ++i) ds[i] = dist(a, ids[i]);
  out.push_all(ids, ds);
  return out;
}

template <class L>
DistanceQueue Hnsw::queue_of_links(const L& l, ElementId e, const HnswProbe& ev) const {
  const auto set = *l.nodes.get(e);
  const double* kd = l.nodes.link_dists(e);
  if (!kd) return queue_of(ev, set);
  DistanceQueue out;
  auto one = [&](size_t i) {
    const ElementId x = set[i];
    return !std::isnan(kd[i]) && get_vector(x) ? kd[i] : dist(ev, x);
  };
  double d[kQueueInline];
  std::vector<double> big;
  double* ds = d;
  if (set.size() > kQueueInline) big.resize(set.size()), ds = big.data();
  for (size_t i = 0; i < set.size(); ++i) ds[i] = one(i);
  out.push_all(set, ds);
  return out;
}

std::vector<ElementId> Hnsw::neighbours(size_t level, ElementId e) const {
  auto set = links(level, e);
  return set ? std::vector<ElementId>(set->begin(), set->end()) : std::vector<ElementId>{};
}

// Named, not anonymous: the walk's lambdas hold these types.
namespace walk_parts {

// The walk's two queues are binary heaps over the items' (key, seq) order,
// the order DistanceQueue keeps sorted: candidates nearest on top, results
// furthest on top. Each pop and capped push is then logarithmic where the
// sorted form moves up to ef items.
// A walk item: `at` is the element's place in the walk's table,
// handed out in push order. Within one queue the places rise as the
// queue's own push counts do, so (key, at) orders as (key, seq): the same
// heaps in two thirds of the bytes, compared as one 128-bit number.
struct WalkSlot {
  uint64_t key;
  uint64_t seq;  // the place, named as Item's field for the comparators
};
inline unsigned __int128 slot_order(const WalkSlot& a) { return (unsigned __int128)a.key << 64 | a.seq; }
struct SlotAfter {
  bool operator()(const WalkSlot& a, const WalkSlot& b) const { return slot_order(a) > slot_order(b); }
};
struct SlotBefore {
  bool operator()(const WalkSlot& a, const WalkSlot& b) const { return slot_order(a) < slot_order(b); }
};

// The furthest result replaced by a nearer one: one sift down where a pop
// and a push take two. The heap holds the same items either way, and the
// order is total, so its top and its sorted form are the same.
void replace_top(std::vector<WalkSlot>& h, WalkSlot x) {
  const size_t n = h.size();
  size_t i = 0;
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= n) break;
    if (c + 1 < n && SlotBefore{}(h[c], h[c + 1])) ++c;
    if (!SlotBefore{}(x, h[c])) break;
    h[i] = h[c];
    i = c;
  }
  h[i] = x;
}

// The walk's queues and table, reused by the searches of a thread;
// a search nested in a condition check takes its own.
struct WalkBuffers {
  std::vector<WalkSlot> cand, res;
  std::vector<ElementId> ids;
  std::vector<uint64_t> res_seq;  // by place: the item's seq in the results
  std::vector<std::pair<uint64_t, size_t>> by_seq;
};
thread_local std::vector<std::unique_ptr<WalkBuffers>> free_walks;
struct HeldWalk {
  WalkBuffers* b;
  HeldWalk() {
    if (free_walks.empty()) {
      b = new WalkBuffers();
    } else {
      b = free_walks.back().release();
      free_walks.pop_back();
    }
  }
  ~HeldWalk() { free_walks.emplace_back(b); }
  HeldWalk(const HeldWalk&) = delete;
  HeldWalk& operator=(const HeldWalk&) = delete;
};

// The items of a sorted queue into compact slots, their places handed out
// from `ids.size()` in the order of their seqs.
template <class Item>
void to_slots(const std::vector<Item>& from, WalkBuffers& b, std::vector<WalkSlot>& out) {
  b.by_seq.clear();
  for (size_t i = 0; i < from.size(); ++i) b.by_seq.emplace_back(from[i].seq, i);
  std::sort(b.by_seq.begin(), b.by_seq.end());
  out.resize(from.size());
  for (const auto& [seq, i] : b.by_seq) {
    out[i] = WalkSlot{from[i].key, b.ids.size()};
    b.ids.push_back(from[i].e);
    b.res_seq.push_back(seq);
  }
}

}  // namespace walk_parts

// Best-first walk. With `accept`, refused elements are walked through but
// never held as results, and the walk may only stop once ef results are held.
template <class L>
EngineResult<void> Hnsw::search_layer(const L& l, const HnswProbe& q, DistanceQueue& cand_q,
                                      Visited& visited, DistanceQueue& res_q, size_t ef,
                                      const Accept* accept, FromNew* rec) const {
  using namespace walk_parts;
  using Item = WalkSlot;
  using After = SlotAfter;
  using Before = SlotBefore;
  HeldWalk held;
  WalkBuffers* wb = held.b;
  // The queues become slots over a table of the walk's elements.
  wb->ids.clear();
  wb->res_seq.clear();
  to_slots(cand_q.v_, *wb, wb->cand);
  to_slots(res_q.v_, *wb, wb->res);
  std::make_heap(wb->cand.begin(), wb->cand.end(), After{});
  std::make_heap(wb->res.begin(), wb->res.end(), Before{});
  std::vector<Item>& cand = wb->cand;
  std::vector<Item>& res = wb->res;
  auto element = [&](const Item& it) -> ElementId { return wb->ids[it.seq]; };
  // Compared as doubles, as the sorted form does (a NaN never ends a walk).
  auto far = [&] { return from_key(res.front().key); };
  // One set's unvisited neighbours, measured together; on the stack unless
  // sets run longer (an M0 above 63, or a store's overlong set).
  constexpr size_t kInline = 64;
  ElementId ids_in[kInline];
  const void* rows_in[kInline];
  double norms_in[kInline];
  double dists_in[kInline];
  std::vector<ElementId> ids_big;
  std::vector<const void*> rows_big;
  std::vector<double> norms_big, dists_big;
  EngineResult<void> out;
  // Layer 0's sets are read from their 32-bit copies (upper layers keep none).
  const bool copies = l.level == 0;
  while (!cand.empty()) {
    std::pop_heap(cand.begin(), cand.end(), After{});
    const Item c = cand.back();
    cand.pop_back();
    const double d = from_key(c.key);
    if (!res.empty() && res.size() >= ef && d > far()) break;
    if (!accept && !res.empty() && d > far()) break;
    const ElementId ce = element(c);
    size_t n32 = 0;
    const uint32_t* l32 = copies ? l.nodes.links32(ce, n32) : nullptr;
    std::optional<std::span<const ElementId>> links;
    if (!l32) {
      links = l.nodes.get(ce);
      if (!links) continue;
    }
    const size_t count = l32 ? n32 : links->size();
    // The set walked next is most likely the nearest candidate's.
    if (!cand.empty()) l.nodes.prefetch_set(element(cand.front()), copies);
    ElementId* ids = ids_in;
    const void** rows = rows_in;
    double* norms = norms_in;
    double* dists = dists_in;
    if (count > kInline) {
      ids_big.resize(count);
      rows_big.resize(count);
      norms_big.resize(count);
      dists_big.resize(count);
      ids = ids_big.data(), rows = rows_big.data(), norms = norms_big.data(), dists = dists_big.data();
    }
    // The unvisited neighbours with vectors.
    const size_t m = l32 ? visited.insert_all(std::span<const uint32_t>(l32, n32), ids) : visited.insert_all(*links, ids);
    size_t live = 0;
    for (size_t j = 0; j < m; ++j) {
      const ElementId n = ids[j];
      rows[live] = rows_.row_norm(n, norms[live]);
      if (!rows[live] && !get_vector(n)) continue;
      ids[live++] = n;
    }
    measure(q, std::span<const ElementId>(ids, live), rows, norms, dists);
    // A neighbour nearer than every candidate is walked next: its set is
    // asked for before the queues are worked.
    if (live > 0) {
      size_t best = 0;
      for (size_t j = 1; j < live; ++j)
        if (dists[j] < dists[best]) best = j;
      if (cand.empty() || dists[best] < from_key(cand.front().key)) l.nodes.prefetch_set(ids[best], copies);
    }
    if (rec && q.row)
      for (size_t j = 0; j < live; ++j)
        if (rows[j]) rec->note(ids[j], dists[j]);
    for (size_t j = 0; j < live; ++j) {
      const ElementId n = ids[j];
      const double dn = dists[j];
      bool room = res.size() < ef || dn < far();
      if (!room) continue;
      // A candidate's set is asked for as it is queued: by the time it is
      // walked, its copy (two lines) is at hand.
      if (copies) l.nodes.prefetch_set(n, true);
      const uint64_t kn = order_key(dn);
      const uint64_t at = wb->ids.size();
      wb->ids.push_back(n);
      wb->res_seq.push_back(0);
      cand.push_back(Item{kn, at});
      ++cand_q.seq_;
      std::push_heap(cand.begin(), cand.end(), After{});
      bool ok = true;
      if (accept) {
        auto r = (*accept)(n);
        if (!r) {
          out = std::unexpected(r.error());
          break;
        }
        ok = *r;
      }
      if (!ok) continue;
      // A capped push: the new item is the furthest (and dropped) when its
      // (key, seq) is above the top's.
      const Item it2{kn, at};
      wb->res_seq[at] = res_q.seq_++;
      if (res.size() < ef) {
        res.push_back(it2);
        std::push_heap(res.begin(), res.end(), Before{});
      } else if (Before{}(it2, res.front())) {
        replace_top(res, it2);
      }
    }
    if (!out) break;
    // The pushes may have put another candidate on top.
    if (!cand.empty()) l.nodes.prefetch_set(element(cand.front()), copies);
  }
  // The results back to their sorted form (nearest last); the candidates
  // left are spent (every caller drops them), so not sorted for nothing.
  cand.clear();
  std::sort(res.begin(), res.end(), After{});
  cand_q.v_.clear();
  res_q.v_.resize(res.size());
  for (size_t i = 0; i < res.size(); ++i)
    res_q.v_[i] = DistanceQueue::Item{res[i].key, wb->res_seq[res[i].seq], wb->ids[res[i].seq]};
  return out;
}

template <class L>
EngineResult<DistanceQueue> Hnsw::search_from(const L& l, const HnswProbe& q, const DistanceQueue& entry,
                                              size_t ef, FromNew* rec) const {
  DistanceQueue cand = entry, res = entry;
  Visited visited;
  for (const auto& it : entry.v_) visited.insert(it.e);
  while (res.size() > ef) res.pop_last();
  auto r = search_layer(l, q, cand, visited, res, ef, nullptr, rec);
  if (!r) return std::unexpected(r.error());
  return res;
}

EngineResult<Neighbour> Hnsw::descend(const HnswProbe& q, size_t from_level, size_t to_level, Neighbour ep) const {
  for (size_t lv = from_level; lv > to_level; --lv) {
    DistanceQueue e;
    e.push(ep.first, ep.second);
    auto r = std::visit([&](const auto& l) { return search_from(l, q, e, 1); }, layers_[lv].v);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return std::unexpected(broken("a descent search found no element"));
    ep = r->first();
  }
  return ep;
}

void Hnsw::FromNew::note_slow(ElementId e, double x) {
  if (e >= kStampedIds) return;
  if (e >= at.size()) {
    // Never past the stamped ids: note takes any id below the size.
    const size_t n = std::min<size_t>(std::max<size_t>(size_t(e) + 1, at.size() * 2), kStampedIds);
    at.resize(n, Noted{0, 0});
  }
  at[e] = Noted{x, epoch};
}

bool Hnsw::from_new(ElementId c, ElementId k, double& out) const {
  const FromNew& f = from_new_;
  if (!f.on) return false;
  const ElementId other = c == f.q ? k : k == f.q ? c : f.q;
  if (other == f.q || other >= f.at.size() || f.at[other].epoch != f.epoch) return false;
  out = f.at[other].d;
  return true;
}

bool Hnsw::diverse(const std::vector<ElementId>& kept, ElementId c, const HnswProbe& cv, double d,
                   const uint8_t* known) const {
  if (cv.row) {
    // One at a time, nearest kept first: a pruned candidate is mostly
    // settled by the first one or two.
    for (size_t j = 0; j < kept.size(); ++j) {
      const ElementId k = kept[j];
      double nk = 0;
      const void* row = rows_.row_norm(k, nk);
      // Known only between rows: those distances are the same both ways.
      if (known && known[j] && row) continue;
      if (j + 1 < kept.size())
        if (const void* next = rows_.row(kept[j + 1])) prefetch_row(next);
      double dk;
      if (row) {
        // dist() between two rows, with the row already looked up.
        if (!from_new(c, k, dk)) dk = rows_.between(cv, row, nk);
      } else {
        if (!get_vector(k)) continue;
        dk = dist(cv, k);
      }
      if (dk < d) return false;
    }
    return true;
  }
  // Eight at a time: without rows they cost about as much as four
  // (compute_distances), and the first group often already settles it.
  for (size_t j = 0; j < kept.size(); j += 8) {
    const size_t m = std::min<size_t>(8, kept.size() - j);
    ElementId group[8];
    double dd[8];
    size_t live = 0;
    for (size_t t = 0; t < m; ++t)
      if (get_vector(kept[j + t])) group[live++] = kept[j + t];
    distances(cv, std::span<const ElementId>(group, live), dd);
    for (size_t t = 0; t < live; ++t)
      if (dd[t] < d) return false;
  }
  return true;
}

bool Hnsw::diverse_rows(const KeptRows& kept, ElementId c, const HnswProbe& cv, double d,
                        const uint8_t* known) const {
  // One pair at a time, nearest kept first, as diverse does, without
  // looking up or asking ahead for rows the selection holds already: a
  // pruned candidate is mostly settled by the first one or two.
  const size_t n = kept.ids.size();
  for (size_t j = 0; j < n; ++j) {
    const ElementId k = kept.ids[j];
    const void* row = kept.rows[j];
    double dk;
    if (!row) {
      if (!get_vector(k)) continue;
      dk = dist(cv, k);
    } else {
      // Known only between rows: those distances are the same both ways.
      if (known && known[j]) continue;
      if (!from_new(c, k, dk)) dk = rows_.between(cv, row, kept.norms[j]);
    }
    if (dk < d) return false;
  }
  return true;
}

// Keeps a candidate unless a kept neighbour is strictly nearer to it than q
// is; pruned ones fill the remaining room when asked to keep them.
template <class L>
Hnsw::SetsOf Hnsw::sets_of(const L& l) {
  return SetsOf{&l, [](const void* x, ElementId e) { return static_cast<const L*>(x)->nodes.get(e); }, l.m_max};
}

std::vector<ElementId> Hnsw::select(const SetsOf& l, ElementId q, const HnswProbe& qv, DistanceQueue cand,
                                    std::optional<ElementId> excluded, std::span<const ElementId> verified,
                                    size_t* passed, std::vector<double>* kept_d) const {
  if (passed) *passed = 0;
  if (kept_d) kept_d->clear();
  if (p_.extend_candidates) {
    auto base = cand.to_vec();
    auto made = tree::AHashSet::with_capacity(base.size() * (1 + p_.m0) + 2);  // never refused
    tree::AHashSet seen = std::move(*made);
    seen.insert(q);
    if (excluded) seen.insert(*excluded);
    for (const auto& [d, c] : base) seen.insert(c);
    for (const auto& [d, c] : base) {
      auto set = l.get(l.layer, c);
      if (!set) continue;
      for (ElementId n : *set)
        if (seen.insert_new(n) && get_vector(n)) cand.push(dist(qv, n), n);
    }
  }
  std::vector<ElementId> kept;
  kept.reserve(std::min<size_t>(cand.size(), l.m_max));
  if (kept_d) kept_d->reserve(kept.capacity());
  if (cand.size() <= l.m_max) {
    for (const auto& [d, c] : cand.to_vec())
      if (get_vector(c)) {
        kept.push_back(c);
        if (kept_d) kept_d->push_back(d);
      }
    return kept;
  }
  SelectScratch& sc = select_scratch_;
  std::vector<ElementId>& pruned = sc.pruned;
  std::vector<double>& pruned_d = sc.pruned_d;
  // Of the kept, those of `verified`: a verified candidate is known to pass
  // against them (a pair's test depends on the pair and q alone).
  std::vector<uint8_t>& known = sc.known;
  std::vector<uint8_t>& kept_verified = sc.kept_verified;
  pruned.clear(), pruned_d.clear(), known.clear(), kept_verified.clear();
  auto is_verified = [&](ElementId c) { return std::find(verified.begin(), verified.end(), c) != verified.end(); };
  // Between rows the kept ones' rows are looked up once, as they are kept.
  const bool by_rows = rows_.on();
  KeptRows& kr = kept_rows_;
  kr.ids.clear(), kr.rows.clear(), kr.norms.clear();
  while (!cand.empty() && kept.size() < l.m_max) {
    auto [d, c] = cand.pop_first();
    if (!get_vector(c)) continue;
    const bool v = !verified.empty() && is_verified(c);
    const HnswProbe cv = probe_of(c);
    bool ok;
    if (by_rows && cv.row) {
      ok = diverse_rows(kr, c, cv, d, v ? kept_verified.data() : nullptr);
    } else if (v) {
      known.assign(kept_verified.begin(), kept_verified.end());
      ok = diverse(kept, c, cv, d, known.data());
    } else {
      ok = diverse(kept, c, cv, d);
    }
    if (ok) {
      if (by_rows) {
        double nk = 0;
        kr.rows.push_back(rows_.row_norm(c, nk));
        kr.norms.push_back(nk);
        kr.ids.push_back(c);
      }
      kept.push_back(c);
      kept_verified.push_back(v);
      if (kept_d) kept_d->push_back(d);
    } else {
      pruned.push_back(c);
      pruned_d.push_back(d);
    }
  }
  if (passed) *passed = kept.size();
  if (p_.keep_pruned_connections)
    for (size_t i = 0; i < pruned.size(); ++i) {
      if (kept.size() >= l.m_max) break;
      kept.push_back(pruned[i]);
      if (kept_d) kept_d->push_back(pruned_d[i]);
    }
  return kept;
}

template <class L>
void Hnsw::count_out(L& l, ElementId x) {
  if (!l.in.take(x)) return;  // a link to a removed element
  if (l.in.contains(x)) return;
  orphans_.push_back(x);
}

template <class L>
void Hnsw::add_link(L& l, ElementId from, ElementId to, double d) {
  l.nodes.push(from, to, keepable(from, to, d));
  if (!std::isnan(d)) dists_live_ = true;
  l.in.add(to);
  wrote(l.level, from);
}

template <class L>
void Hnsw::set_links(L& l, ElementId e, std::vector<ElementId> set, size_t verified,
                     const std::vector<double>* d) {
  for (ElementId x : set) l.in.add(x);
  if (auto cur = l.nodes.get(e))
    for (ElementId x : *cur) count_out(l, x);
  std::vector<double>& kd = select_scratch_.link_d;
  if (d) {
    kd.resize(set.size());
    for (size_t i = 0; i < set.size(); ++i) kd[i] = keepable(e, set[i], (*d)[i]);
    dists_live_ = true;
  }
  l.nodes.put(e, set, verified, d ? kd.data() : nullptr);
  wrote(l.level, e);
}

template <class L>
EngineResult<void> Hnsw::link_back(L& l, ElementId q, const std::vector<ElementId>& chosen,
                                   const std::vector<double>* chosen_d) {
  std::vector<double> kd;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const ElementId n = chosen[i];
    l.nodes.try_emplace(n);
    auto set = *l.nodes.get(n);
    if (std::find(set.begin(), set.end(), q) == set.end()) {
      add_link(l, n, q, chosen_d ? (*chosen_d)[i] : kUnknownDist);
      set = *l.nodes.get(n);
    }
    if (set.size() <= l.m_max) continue;
    if (!get_vector(n)) return std::unexpected(broken("Element: " + std::to_string(n)));
    const HnswProbe nv = probe_of(n);
    // Those the last selection of this set kept passed against each other
    // then; only pairs with the others are measured again. (The selection
    // changes no set: n's stays as read until set_links.)
    const auto verified = set.first(l.nodes.verified(n));
    size_t passed = 0;
    auto kept = select(sets_of(l), n, nv, queue_of_links(l, n, nv), std::nullopt, verified, &passed, &kd);
    set_links(l, n, std::move(kept), passed, &kd);
  }
  return {};
}

// The heuristic drops a link wherever it judges the target reached another
// way, and is sometimes wrong: the target may have had no other way in. Such
// an element is linked again from its nearest element that has room, or in
// place of that element's furthest link into a target other sets reach too,
// so that no element is left without a way in and none is cut off by it.
template <class L>
EngineResult<void> Hnsw::adopt_orphans(L& l) {
  while (!orphans_.empty()) {
    const ElementId y = orphans_.back();
    orphans_.pop_back();
    if (l.in.contains(y) || !get_vector(y) || !l.nodes.contains(y)) continue;
    DistanceQueue cand, res;
    Visited visited;
    visited.insert(y);
    cand.push(0.0, y);
    QLR_TRY_VOID(search_layer(l, probe_wide(y), cand, visited, res, p_.ef_construction, nullptr));
    for (const auto& [d, c] : res.to_vec()) {
      auto f = l.nodes.get(c);
      if (!f || !get_vector(c)) continue;
      const HnswProbe cv = probe_of(c);
      if (f->size() < l.m_max) {
        add_link(l, c, y);
        break;
      }
      // A link to a removed element goes first, then the furthest shared one.
      size_t at = f->size();
      double far = -1;
      for (size_t i = 0; i < f->size(); ++i) {
        const ElementId z = (*f)[i];
        if (!get_vector(z)) {
          at = i;
          break;
        }
        if (l.in.of(z) < 2) continue;
        const double dz = dist(cv, z);
        if (dz > far) {
          far = dz;
          at = i;
        }
      }
      if (at == f->size()) continue;
      const ElementId z = (*f)[at];
      l.nodes.replace(c, at, y);
      l.in.add(y);
      count_out(l, z);
      wrote(l.level, c);
      break;
    }
  }
  return {};
}

template <class L>
EngineResult<DistanceQueue> Hnsw::insert_layer(L& l, const DistanceQueue& entry, ElementId q,
                                               const HnswProbe& qv) {
  orphans_.clear();
  auto w = search_from(l, qv, entry, p_.ef_construction, from_new_.on ? &from_new_ : nullptr);
  if (!w) return std::unexpected(w.error());
  size_t passed = 0;
  std::vector<double> kd;
  auto chosen = select(sets_of(l), q, qv, *w, std::nullopt, {}, &passed, &kd);
  for (ElementId n : chosen)
    if (!l.nodes.contains(n)) return std::unexpected(broken("Element: " + std::to_string(n)));
  set_links(l, q, chosen, passed, &kd);
  QLR_TRY_VOID(link_back(l, q, chosen, &kd));
  QLR_TRY_VOID(adopt_orphans(l));
  return std::move(*w);
}

EngineResult<ElementId> Hnsw::insert(Vector v) {
  if (elements_.contains(next_id_)) return std::unexpected(broken("element id already used"));
  uint64_t lv = draw_level();
  ElementId q = next_id_;
  // The entry point's own level: removing an entry point that stood alone on
  // the top layers leaves its successor lower down, under empty layers.
  size_t top = layers_.size() - 1;
  if (entry_)
    while (top > 0 && !on_layer(top, *entry_)) --top;
  while (layers_.size() - 1 < lv) layers_.push_back(make_layer(flavour_.upper, layers_.size(), p_.m, false));
  keep_element(q, std::move(v));
  const HnswProbe qv = probe_wide(q);
  struct Off {
    FromNew& f;
    ~Off() { f.on = false; }
  } off{from_new_};
  if (qv.row) {
    FromNew& f = from_new_;
    if (++f.epoch == 0) {
      for (auto& n : f.at) n.epoch = 0;
      f.epoch = 1;
    }
    f.q = q;
    f.on = true;
  }
  if (!entry_) {
    for (size_t i = 0; i <= lv; ++i) {
      std::visit([&](auto& l) { (void)l.nodes.try_emplace(q); }, layers_[i].v);
      wrote(i, q);
    }
    entry_ = q;
  } else {
    ElementId e = *entry_;
    if (!get_vector(e)) return std::unexpected(broken("the entry point has no vector"));
    Neighbour ep{dist(qv, e), e};
    if (lv < top) {
      auto r = descend(qv, top, lv, ep);
      if (!r) return std::unexpected(r.error());
      ep = *r;
    }
    DistanceQueue w;
    w.push(ep.first, ep.second);
    for (size_t i = std::min<size_t>(lv, top) + 1; i-- > 0;) {
      auto r = std::visit([&](auto& l) { return insert_layer(l, w, q, qv); }, layers_[i].v);
      if (!r) return std::unexpected(r.error());
      w = std::move(*r);
    }
    if (top < lv) {
      for (size_t i = top + 1; i <= lv; ++i) {
        if (!std::visit([&](auto& l) { return l.nodes.try_emplace(q); }, layers_[i].v))
          return std::unexpected(broken("Already there " + std::to_string(q)));
        wrote(i, q);
      }
      entry_ = q;
    }
  }
  ++next_id_;
  if (track_) changes_.added.push_back(q);
  return q;
}

// Taking e off a layer must leave every element reachable and the links as
// good as a fresh build's. Two kinds of element lose by it: those that
// linked to e lose a way on, and e's former neighbours may lose their only
// way in. The first take over, beside the links they keep, those of e's
// former neighbours the heuristic admits; the second are linked again as a
// new element would be, from a search around each, and every element they
// choose links back to them. (Relinking only the former neighbours' own
// links cuts off for good an element that was reached through e alone.)
// Whatever is still left without a way in is then adopted.
template <class L>
EngineResult<std::optional<ElementId>> Hnsw::remove_layer(L& l, ElementId e, const HnswProbe& ev) {
  if (!l.nodes.contains(e)) return std::optional<ElementId>{};
  orphans_.clear();
  // The layer keeps outgoing links only, so the elements linking to e are
  // looked for around e while it is still linked: a link to e was chosen
  // among the nearest its holder was shown. One the search misses keeps a
  // link that leads nowhere; searches step over it and the next selection
  // of that set drops it.
  DistanceQueue around;
  {
    DistanceQueue cand;
    Visited visited;
    visited.insert(e);
    cand.push(0.0, e);
    QLR_TRY_VOID(search_layer(l, ev, cand, visited, around, p_.ef_construction, nullptr));
  }
  std::optional<ElementId> nearest;
  if (!around.empty()) nearest = around.first().second;
  const auto held = *l.nodes.get(e);
  const std::vector<ElementId> former(held.begin(), held.end());
  l.nodes.erase(e);
  l.in.erase(e);
  dropped(l.level, e);
  for (ElementId x : former) count_out(l, x);
  std::vector<ElementId> pointing;
  auto unlink = [&](ElementId c) {
    if (l.nodes.erase_link(c, e) > 0) {
      pointing.push_back(c);
      wrote(l.level, c);
    }
  };
  for (const auto& [d, c] : around.to_vec()) unlink(c);
  for (ElementId x : former) unlink(x);
  auto is_former = [&](ElementId c) { return std::find(former.begin(), former.end(), c) != former.end(); };

  for (ElementId p : pointing) {
    if (is_former(p)) continue;  // relinked in full below
    if (!get_vector(p)) continue;
    const HnswProbe pv = probe_of(p);
    std::vector<ElementId> set;
    if (auto s = l.nodes.get(p)) set.assign(s->begin(), s->end());
    DistanceQueue cand;
    for (ElementId x : former)
      if (x != p && l.nodes.contains(x) && get_vector(x) && std::find(set.begin(), set.end(), x) == set.end())
        cand.push(dist(pv, x), x);
    while (!cand.empty() && set.size() < l.m_max) {
      auto [d, c] = cand.pop_first();
      if (diverse(set, c, probe_of(c), d)) {
        add_link(l, p, c);
        set.push_back(c);
      }
    }
  }

  for (ElementId x : former) {
    if (!get_vector(x) || !l.nodes.contains(x)) continue;
    const HnswProbe xv = probe_wide(x);
    // Started from e's other former neighbours as well: x's own links may
    // have led through e alone.
    DistanceQueue cand, res;
    Visited visited;
    visited.insert(e);
    visited.insert(x);
    cand.push(0.0, x);
    for (ElementId y : former) {
      if (!l.nodes.contains(y) || !get_vector(y) || !visited.insert(y)) continue;
      const double d = dist(xv, y);
      cand.push(d, y);
      res.push(d, y);
    }
    while (res.size() > p_.ef_construction) res.pop_last();
    QLR_TRY_VOID(search_layer(l, xv, cand, visited, res, p_.ef_construction, nullptr));
    auto chosen = select(sets_of(l), x, xv, std::move(res), e);
    std::erase_if(chosen, [&](ElementId c) { return !l.nodes.contains(c); });
    // Added to the links x keeps, not in their place: those were in part
    // links back from elements that chose x, and dropping them could cut
    // off the elements they lead to.
    const auto held_x = *l.nodes.get(x);
    std::vector<ElementId> set(held_x.begin(), held_x.end());
    for (ElementId c : chosen)
      if (std::find(set.begin(), set.end(), c) == set.end()) set.push_back(c);
    if (set.size() > l.m_max) {
      set = select(sets_of(l), x, xv, queue_of(xv, set), e);
    }
    set_links(l, x, std::move(set));
    QLR_TRY_VOID(link_back(l, x, chosen));
  }
  QLR_TRY_VOID(adopt_orphans(l));
  return nearest;
}

EngineResult<bool> Hnsw::remove(ElementId e) {
  auto it = elements_.find(e);
  if (it == elements_.end()) return false;
  const HnswProbe v = probe_wide(it->first);  // dropped only once every layer is done
  std::optional<ElementId> new_entry = entry_ == e ? std::nullopt : entry_;
  for (size_t i = layers_.size(); i-- > 0;) {
    // The search around e that finds its in-links also gives its nearest
    // on the layer, the new entry point when e held it.
    auto nearest = std::visit([&](auto& l) { return remove_layer(l, e, v); }, layers_[i].v);
    if (!nearest) return std::unexpected(nearest.error());
    if (!new_entry) new_entry = *nearest;
  }
  forget_element(e);
  if (track_) changes_.removed.push_back(e);
  entry_ = new_entry;
  // No neighbour of the removed entry point was left to take over (it was
  // isolated): any element on the highest populated layer keeps the graph
  // searchable.
  for (size_t i = layers_.size(); !entry_ && i-- > 0;)
    std::visit(
        [&](const auto& l) {
          if (!l.nodes.empty()) entry_ = (*l.nodes.begin()).first;
        },
        layers_[i].v);
  return true;
}

EngineResult<std::vector<Neighbour>> Hnsw::knn_search(const Vector& q, size_t k, size_t ef) const {
  return knn_search_checked(q, k, ef, nullptr);
}

EngineResult<std::vector<Neighbour>> Hnsw::knn_search_checked(const Vector& q, size_t k, size_t ef,
                                                              const Accept& accept) const {
  std::vector<Neighbour> out;
  if (!entry_ || k == 0) return out;
  ElementId e = *entry_;
  if (!get_vector(e)) return std::unexpected(broken("the entry point has no vector"));
  const HnswProbe qp = rows_.probe(q);
  auto ep = descend(qp, layers_.size() - 1, 0, {dist(qp, e), e});
  if (!ep) return std::unexpected(ep.error());
  ef = std::max<size_t>(ef, 1);
  DistanceQueue cand, res;
  Visited visited;
  visited.insert(ep->second);
  cand.push(ep->first, ep->second);
  bool ok = true;
  if (accept) {
    auto r = accept(ep->second);
    if (!r) return std::unexpected(r.error());
    ok = *r;
  }
  if (ok) res.push(ep->first, ep->second);
  auto r = std::visit(
      [&](const auto& l) { return search_layer(l, qp, cand, visited, res, ef, accept ? &accept : nullptr); },
      layers_[0].v);
  if (!r) return std::unexpected(r.error());
  return reported(q, res.to_vec(), k);
}

std::vector<Neighbour> Hnsw::reported(const Vector& q, std::vector<Neighbour> found, size_t k) const {
  if (!rows_.on()) {
    if (found.size() > k) found.resize(k);
    return found;
  }
  // Beyond the k-th only those within the two kinds' rounding of it can
  // change places with it; they are measured too, and the nearest k kept.
  size_t n = std::min(k, found.size());
  if (n > 0) {
    const double bound = found[n - 1].first + rows_.slack(found[n - 1].first);
    while (n < found.size() && found[n].first <= bound) ++n;
  }
  // The query's positions are found once, every element's were as it was kept.
  const SetPositions qk = n > 0 ? set_positions(q) : SetPositions{};
  // Gathered, then only the nearest k sorted: queued one by one, many ties
  // (sparse vectors) each shifted the queue in turn.
  std::vector<ElementId> ids;
  std::vector<double> ds;
  ids.reserve(n);
  ds.reserve(n);
  for (size_t j = 0; j < n; j += 8) {
    const size_t m = std::min<size_t>(8, n - j);
    const Vector* group[8];
    const SetPositions* known[8];
    double dd[8];
    for (size_t t = 0; t < m; ++t) group[t] = get_vector(found[j + t].second);
    for (size_t t = 0; t < m; ++t) known[t] = positions_of(found[j + t].second);
    measure_exact(p_.distance, q, qk, std::span<const Vector* const>(group, m), known, dd);
    for (size_t t = 0; t < m; ++t) {
      ids.push_back(found[j + t].second);
      ds.push_back(dd[t]);
    }
  }
  return DistanceQueue::nearest_of(ids, ds.data(), k);
}

}  // namespace qlr::engine::idx::vec
