// The HNSW graph of one vector index: element vectors, layers of neighbour
// sets, insertion, removal and k-nearest searches with or without a
// condition. Pure memory: the stored index (hnsw_index.h) writes what it
// changed and loads it back, and maps documents onto elements.
//
//   auto g = QLR_TRY(vec::Hnsw::create(params));
//   ElementId e = QLR_TRY(g->insert(std::move(v)));
//   auto nearest = QLR_TRY(g->knn_search(q, 10, 64));   // (distance, element), ascending
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/vec/hnsw_flavour.h"
#include "engine/idx/vec/hnsw_in_counts.h"
#include "engine/idx/vec/hnsw_rows.h"
#include "engine/idx/vec/sparse_measure.h"
#include "engine/idx/vec/vector.h"
#include "engine/sql/syntax/index_kind.h"

namespace qlr::engine::idx::vec {

using ElementId = uint64_t;
using Neighbour = std::pair<double, ElementId>;

// Elements by ascending distance (IEEE total order, every NaN last);
// entries at one distance keep their push order.
class DistanceQueue {
 public:
  void push(double d, ElementId e);
  // push, then one pop_last when more than `cap` are held.
  void push_capped(double d, ElementId e, size_t cap);
  [[nodiscard]] bool empty() const { return v_.empty(); }
  [[nodiscard]] size_t size() const { return v_.size(); }
  [[nodiscard]] Neighbour first() const;
  [[nodiscard]] Neighbour last() const;
  Neighbour pop_first();
  Neighbour pop_last();
  [[nodiscard]] std::vector<Neighbour> to_vec() const;
  // push(d[i], ids[i]) for each i in turn.
  void push_all(std::span<const ElementId> ids, const double* d);
  // What push_all into an empty queue and to_vec give, cut to the first k:
  // only those k are sorted.
  [[nodiscard]] static std::vector<Neighbour> nearest_of(std::span<const ElementId> ids, const double* d, size_t k);

 private:
  friend class Hnsw;  // its walk works the items as heaps (search_layer)
  struct Item {
    uint64_t key;
    uint64_t seq;
    ElementId e;
  };
  // Kept sorted nearest-last, so the nearest is taken without moving others.
  std::vector<Item> v_;
  uint64_t seq_ = 0;
};

// The elements a search has reached; small ids are stamped in a reused
// per-thread buffer, larger ones kept in a set.
class Visited {
 public:
  Visited();
  ~Visited();
  Visited(const Visited&) = delete;
  Visited& operator=(const Visited&) = delete;
  // False when `e` was already reached. Inline: one call per neighbour.
  bool insert(ElementId e) {
    if (e >= size_) return insert_slow(e);
    if (stamp_[e] == epoch_) return false;
    stamp_[e] = epoch_;
    return true;
  }

  // insert(e) for each of `es` in turn, the ids it is true for copied to
  // `out` in order; gives how many. Stamped ids take no branch: whether a
  // neighbour was reached already is a coin toss to the branch predictor.
  size_t insert_all(std::span<const ElementId> es, ElementId* out) { return insert_each(es, out); }
  // The same over 32-bit ids (layer 0's copies of its sets).
  size_t insert_all(std::span<const uint32_t> es, ElementId* out) { return insert_each(es, out); }

  struct Buffer {
    // 16 bits: half the lines a walk touches marking (a wrap clears them).
    std::vector<uint16_t> stamp;
    uint16_t epoch = 0;
  };

 private:
  template <class Id>
  size_t insert_each(std::span<const Id> es, ElementId* out) {
    size_t m = 0;
    // At hand: stores through `out` and the stamps could alias the members.
    uint16_t* stamp = stamp_;
    size_t size = size_;
    const uint16_t epoch = epoch_;
    for (const ElementId e : es) {
      if (e >= size) {
        if (insert_slow(e)) out[m++] = e;
        stamp = stamp_, size = size_;
        continue;
      }
      const bool fresh = stamp[e] != epoch;
      stamp[e] = epoch;
      out[m] = e;
      m += fresh;
    }
    return m;
  }
  bool insert_slow(ElementId e);
  Buffer* b_;
  // b_'s stamps as they stand (the check runs once per link walked).
  uint16_t* stamp_ = nullptr;
  size_t size_ = 0;
  uint16_t epoch_ = 0;
  std::unordered_set<ElementId> large_;
};

// Levels above this are folded onto it: the draw is unbounded (u near 0)
// and each level costs a search on every insertion.
inline constexpr uint64_t kMaxLevel = 32;
// Ids below this keep their vectors and walk marks in arrays by id.
inline constexpr ElementId kDenseElementIds = ElementId(1) << 24;

// One layer's graph, of one set kind (hnsw.cpp); a graph holds each of its
// layers as one of the flavours' kinds.
template <class S>
struct LayerOf;
struct AnyLayer;

// A look at one layer whatever its set kind, for checks from outside; its
// sets stay valid while the layer does not change.
struct HnswLayerView {
  using Set = std::span<const ElementId>;
  struct Nodes {
    const AnyLayer* l;
    // Every element with its set, in the layer's iteration order.
    std::vector<std::pair<ElementId, Set>> entries;
    [[nodiscard]] auto begin() const { return entries.begin(); }
    [[nodiscard]] auto end() const { return entries.end(); }
    [[nodiscard]] size_t size() const { return entries.size(); }
    [[nodiscard]] bool empty() const { return entries.empty(); }
    [[nodiscard]] bool contains(ElementId e) const;
    [[nodiscard]] std::optional<Set> get(ElementId e) const;
    [[nodiscard]] size_t verified(ElementId e) const;
    [[nodiscard]] const double* link_dists(ElementId e) const;
  };
  size_t m_max = 0;
  Nodes nodes;
  const HnswInCounts& in;
};

class Hnsw {
 public:
  ~Hnsw();
  // Refuses parameters a graph cannot be built with (check_hnsw_params).
  // `seed` fixes the level generator (tests); otherwise it comes from the OS.
  [[nodiscard]] static EngineResult<std::unique_ptr<Hnsw>> create(const sql::HnswParams& p,
                                                                  std::optional<uint64_t> seed = {});

  // Adds `v` as a new element and returns its id.
  [[nodiscard]] EngineResult<ElementId> insert(Vector v);
  // Unlinks and forgets the element; false when it had no vector.
  [[nodiscard]] EngineResult<bool> remove(ElementId e);

  // At most k elements nearest to `q`, ascending; the layer-0 search keeps
  // ef candidates (ef below k gives at most ef).
  [[nodiscard]] EngineResult<std::vector<Neighbour>> knn_search(const Vector& q, size_t k, size_t ef) const;
  // As knn_search, but only elements `accept` answers true for are results.
  // The walk goes on until ef accepted elements are held and the next
  // candidate is beyond the furthest of them, or no candidate is left.
  using Accept = std::function<EngineResult<bool>(ElementId)>;
  [[nodiscard]] EngineResult<std::vector<Neighbour>> knn_search_checked(const Vector& q, size_t k, size_t ef,
                                                                        const Accept& accept) const;

  // Inline, as probe_of and keepable: every link measured looks it up.
  [[nodiscard]] const Vector* get_vector(ElementId e) const {
    if (e < dense_.size()) return dense_[e];
    if (e < kDenseElementIds) return nullptr;
    auto it = elements_.find(e);
    return it == elements_.end() ? nullptr : &it->second;
  }
  [[nodiscard]] size_t len() const { return elements_.size(); }
  [[nodiscard]] std::optional<ElementId> entry_point() const { return entry_; }
  [[nodiscard]] size_t upper_layers() const;
  // The element's neighbour set on `level` (empty when absent).
  [[nodiscard]] std::vector<ElementId> neighbours(size_t level, ElementId e) const;
  [[nodiscard]] uint64_t draw_level();  // advances the generator (tests)

  // The kinds of neighbour set the layers hold, from M and M0.
  [[nodiscard]] const HnswFlavour& flavour() const { return flavour_; }
  // The kind `level`'s sets are held in.
  [[nodiscard]] HnswSetKind set_kind(size_t level) const;

  // What insertions and removals changed since the last take, kept only
  // while tracking is on: per level, the elements whose neighbour sets were
  // written and those that left the level; the elements added and removed.
  struct Changes {
    std::vector<std::set<ElementId>> written;
    std::vector<std::set<ElementId>> dropped;
    std::vector<ElementId> added;
    std::vector<ElementId> removed;
    [[nodiscard]] bool empty() const { return added.empty() && removed.empty() && written.empty() && dropped.empty(); }
  };
  void track_changes(bool on) { track_ = on; }
  [[nodiscard]] Changes take_changes();

  // Loading a stored graph. `set_layer` grows the stack up to `level`;
  // `keep_upper` drops the levels above n.
  [[nodiscard]] HnswLayerView layer(size_t level) const;
  [[nodiscard]] bool on_layer(size_t level, ElementId e) const;
  [[nodiscard]] std::vector<ElementId> layer_elements(size_t level) const;
  // The element's neighbour set on `level`, none when it is not on it;
  // valid until the layer changes.
  [[nodiscard]] std::optional<std::span<const ElementId>> links(size_t level, ElementId e) const;
  void set_layer(size_t level, std::unordered_map<ElementId, std::vector<ElementId>> nodes);
  void keep_upper(size_t n);
  void put_element(ElementId e, Vector v);
  void drop_element(ElementId e);
  void clear_elements();
  [[nodiscard]] std::vector<ElementId> element_ids() const;
  void set_entry_point(std::optional<ElementId> e) { entry_ = e; }
  void set_next_id(ElementId e);
  // F64 rows are held narrow while every element is a float (hnsw_rows.h).
  [[nodiscard]] bool rows_narrow() const { return rows_.narrow(); }
  [[nodiscard]] ElementId next_id() const { return next_id_; }

 private:
  Hnsw();
  // Distances inside the graph are navigation distances (hnsw_rows.h);
  // only knn results are measured again as reported.
  [[gnu::always_inline]] [[nodiscard]] HnswProbe probe_of(ElementId e) const {
    return rows_.probe_of(e, *get_vector(e));
  }
  // probe_of for an element a whole search starts from (hnsw_rows.h).
  [[nodiscard]] HnswProbe probe_wide(ElementId e) const { return rows_.probe_wide(e, *get_vector(e)); }
  [[nodiscard]] double dist(const HnswProbe& a, ElementId b) const;
  // dist(q, ids[i]) into out[i]; every id has a vector.
  void distances(const HnswProbe& q, std::span<const ElementId> ids, double* out) const;
  // As distances, with each id's row and norm looked up already (a null
  // row: measured as reported).
  void measure(const HnswProbe& q, std::span<const ElementId> ids, const void* const* rows, const double* norms,
               double* out) const;
  // The ids by distance from `a` in their order (+inf for one without a
  // vector), measured in one batch.
  [[nodiscard]] DistanceQueue queue_of(const HnswProbe& a, std::span<const ElementId> ids) const;
  // queue_of(ev, e's set on l), taking the distances kept beside the links.
  template <class L>
  [[nodiscard]] DistanceQueue queue_of_links(const L& l, ElementId e, const HnswProbe& ev) const;
  // The distance to keep beside a link from a to b measured as `d`: known
  // only between rows, where it is the same both ways.
  [[nodiscard]] double keepable(ElementId a, ElementId b, double d) const {
    return rows_.row(a) && rows_.row(b) ? d : std::numeric_limits<double>::quiet_NaN();
  }
  // The distances from the element being inserted that its searches
  // measured between rows (the same both ways), by id: reselecting the sets
  // it joins, a pair with it is taken from here instead of measured again.
  struct FromNew {
    ElementId q = 0;
    bool on = false;
    uint32_t epoch = 0;
    // A distance beside its stamp: one line written per note.
    struct Noted {
      double d;
      uint32_t epoch;
    };
    std::vector<Noted> at;
    // Inline: one call per distance a walk measures.
    void note(ElementId e, double x) {
      if (e >= at.size()) return note_slow(e, x);
      at[e] = Noted{x, epoch};
    }
    void note_slow(ElementId e, double x);
  };
  // Walks from the candidates in `cand` (left empty) into `res`; `rec`,
  // when given, notes each distance measured between rows.
  template <class L>
  [[nodiscard]] EngineResult<void> search_layer(const L& l, const HnswProbe& q, DistanceQueue& cand,
                                                Visited& visited, DistanceQueue& res,
                                                size_t ef, const Accept* accept, FromNew* rec = nullptr) const;
  template <class L>
  [[nodiscard]] EngineResult<DistanceQueue> search_from(const L& l, const HnswProbe& q,
                                                        const DistanceQueue& entry, size_t ef,
                                                        FromNew* rec = nullptr) const;
  // The distance between c and k when from_new_ holds it.
  [[nodiscard]] bool from_new(ElementId c, ElementId k, double& out) const;
  [[nodiscard]] EngineResult<Neighbour> descend(const HnswProbe& q, size_t from_level, size_t to_level,
                                                Neighbour ep) const;
  // The results in reported distances, ascending: the k nearest by
  // navigation distance and every further one that may turn out nearer.
  [[nodiscard]] std::vector<Neighbour> reported(const Vector& q, std::vector<Neighbour> found, size_t k) const;
  // No element of `kept` is strictly nearer to `cv` than `d`, its distance
  // to the element whose set is chosen.
  // known[j] set: kept[j] is known to pass (not measured).
  [[nodiscard]] bool diverse(const std::vector<ElementId>& kept, ElementId c, const HnswProbe& cv, double d,
                             const uint8_t* known = nullptr) const;
  // The kept ones of a selection in progress with their rows and norms (a
  // null row: measured as reported). Only writers select: one is enough.
  struct KeptRows {
    std::vector<ElementId> ids;
    std::vector<const void*> rows;
    std::vector<double> norms;
  };
  // diverse with the kept ones' rows at hand.
  [[nodiscard]] bool diverse_rows(const KeptRows& kept, ElementId c, const HnswProbe& cv, double d,
                                  const uint8_t* known) const;
  // A layer as the selection reads it, whatever its set kind: its limit,
  // and its sets for extending the candidates (the one lookup per set that
  // goes through a pointer), so that the selection is compiled once.
  struct SetsOf {
    const void* layer;
    std::optional<std::span<const ElementId>> (*get)(const void* layer, ElementId e);
    size_t m_max;
  };
  template <class L>
  [[nodiscard]] static SetsOf sets_of(const L& l);
  // Candidates of `verified` are known to pass against each other; `passed`
  // gets how many of the kept (the first ones) passed the test, `kept_d`
  // each kept one's distance to q.
  [[nodiscard]] std::vector<ElementId> select(const SetsOf& l, ElementId q, const HnswProbe& qv, DistanceQueue cand,
                                              std::optional<ElementId> excluded,
                                              std::span<const ElementId> verified = {},
                                              size_t* passed = nullptr,
                                              std::vector<double>* kept_d = nullptr) const;
  // Each chosen element links to q, reselecting its set when that grows
  // past the layer's limit; `chosen_d`, when given, holds their distances
  // to q.
  template <class L>
  [[nodiscard]] EngineResult<void> link_back(L& l, ElementId q, const std::vector<ElementId>& chosen,
                                             const std::vector<double>* chosen_d = nullptr);
  // `verified`: how many of the first links passed a selection together;
  // `d`, when given, the distance to each.
  template <class L>
  void set_links(L& l, ElementId e, std::vector<ElementId> set, size_t verified = 0,
                 const std::vector<double>* d = nullptr);
  template <class L>
  void add_link(L& l, ElementId from, ElementId to, double d = std::numeric_limits<double>::quiet_NaN());
  // One set fewer holds x; an element no set holds any more is noted in
  // orphans_ for adopt_orphans, which links each one again.
  template <class L>
  void count_out(L& l, ElementId x);
  template <class L>
  [[nodiscard]] EngineResult<void> adopt_orphans(L& l);
  template <class L>
  [[nodiscard]] EngineResult<DistanceQueue> insert_layer(L& l, const DistanceQueue& entry, ElementId q,
                                                         const HnswProbe& qv);
  // Takes e (whose probe is `ev`) off the layer and mends the links;
  // gives e's nearest on the layer, if any.
  template <class L>
  [[nodiscard]] EngineResult<std::optional<ElementId>> remove_layer(L& l, ElementId e, const HnswProbe& ev);

  sql::HnswParams p_;
  double ml_ = 0;
  HnswFlavour flavour_;
  std::vector<AnyLayer> layers_;  // [0] is layer 0
  std::unordered_map<ElementId, Vector> elements_;
  // The vectors of small ids by id (map nodes do not move): the lookup
  // every distance takes.
  std::vector<const Vector*> dense_;
  // The set positions of the sparse vectors of small ids by id, found as
  // each is kept (null for others: a pointer per id, as dense_ holds): the
  // reported distances' measures take them instead of scanning.
  std::vector<std::unique_ptr<const SetPositions>> positions_;
  [[nodiscard]] const SetPositions* positions_of(ElementId e) const {
    return e < positions_.size() ? positions_[e].get() : nullptr;
  }
  HnswRows rows_;
  [[gnu::always_inline]] void prefetch_row(const void* r) const { rows_.prefetch(r); }
  void index_element(ElementId e, const Vector* v);
  // put_element and drop_element without forgetting the kept distances:
  // for an id no link leads to with a distance kept (a new one, or one
  // whose vector is gone for good).
  void keep_element(ElementId e, Vector v);
  void forget_element(ElementId e);
  // Distances beside layer-0 links were kept since its sets were last
  // replaced; a vector put or dropped from outside makes them unsure.
  bool dists_live_ = false;
  mutable KeptRows kept_rows_;
  // Buffers of select and set_links, reused (writers only).
  struct SelectScratch {
    std::vector<ElementId> pruned;
    std::vector<double> pruned_d;
    std::vector<uint8_t> known, kept_verified;
    std::vector<double> link_d;
  };
  mutable SelectScratch select_scratch_;
  void forget_dists();
  FromNew from_new_;
  std::optional<ElementId> entry_;
  ElementId next_id_ = 0;
  uint64_t s_[4] = {};
  std::vector<ElementId> orphans_;  // of the layer step in progress
  bool track_ = false;
  Changes changes_;
  void wrote(size_t level, ElementId e);
  void dropped(size_t level, ElementId e);
};

}  // namespace qlr::engine::idx::vec
