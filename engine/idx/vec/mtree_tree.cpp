/*
 * Keeps vectors in an M-tree: a leaf entry holds a vector and the ids of its documents, an inner
 * entry a routing vector, a child node and a radius for everything below it. Nodes live in a store
 * by id, while MState carries the root, the capacity and the next id, so both must be kept in
 * step. Insert and remove recurse from the root and hand an Outcome back up, which tells the
 * parent to widen a radius, take in a split or mend a short child. Searches take nodes by smallest
 * lower bound and skip balls that cannot improve the k nearest.
 */
#include "engine/idx/vec/mtree_tree.h"
#include "engine/idx/vec/kernel_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <queue>
#include <source_location>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/idx/ft/stores.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::idx::vec {
namespace {

// "<file>:<line>: <label>", the place of the failed check and what ran.
EngineError mt_unreachable(std::string_view label, std::source_location at = std::source_location::current()) {
  // The default argument is evaluated where the function is called, so file and line are those of
  // the failed check and not of this helper. Cutting the path at "engine/idx/" keeps the message
  // independent of the build directory; a path without that part stays whole.
  std::string where = at.file_name();
  if (auto p = where.find("engine/idx/"); p != std::string::npos) where = where.substr(p);
  return EngineError::make(ErrorCode::Unreachable, where + ":" + std::to_string(at.line()) + ": " + std::string(label));
}

// Gives distance errors an SQL array to show. Floats widen to double and integers to long long,
// and only the element list that matches the kind is read.
sql::Value mt_vector_value(const Vector& v) {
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

// Lowest byte first on every host: 513 is written as 01 02 and six zero bytes, the order
// MtReader::u puts together again.
void mt_put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// The bit pattern is stored, so NaN, infinities and -0.0 come back as they were.
void mt_put_f64(std::vector<uint8_t>& out, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  mt_put_u64(out, v);
}

// A little-endian reader over a node value.
struct MtReader {
  // The bytes are borrowed and must outlive the reader. The position never passes b.size(), which
  // keeps the subtractions below from wrapping.
  const std::vector<uint8_t>& b;
  size_t at = 0;
  bool ok = true;
  // Takes n of at most 8. A read past the end returns 0, clears ok and moves to the end, where
  // later reads fail too. A caller can therefore read several fields and test ok once, but must
  // test it before acting on a count.
  uint64_t u(size_t n) {
    if (b.size() - at < n) {
      ok = false;
      at = b.size();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    at += n;
    return v;
  }
  double f64() {
    uint64_t v = u(8);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  size_t left() const { return b.size() - at; }
};

// A node value too short for its counts, or with a vector kind no writer
// gives, is a fault of the compact reading itself, not of the tree.
EngineError mt_decode_error(const std::string& what) { return EngineError::make(ErrorCode::Bincode, what); }

// Reads a 4-byte kind, an 8-byte element count and then the elements, leaving the reader just
// behind them. The hash is filled in last because it is computed from the elements.
EngineResult<Vector> mt_read_vector(MtReader& r) {
  using K = sql::SharedVector::Kind;
  uint64_t kind = r.u(4);
  uint64_t n = r.u(8);
  if (!r.ok) return std::unexpected(mt_decode_error("io error: unexpected end of file"));
  if (kind > 4) return std::unexpected(mt_decode_error("invalid vector kind " + std::to_string(kind)));
  // Element widths in the order of the kind numbers; the test above keeps the index within the
  // table.
  static constexpr size_t kWidth[] = {8, 4, 8, 4, 2};
  // Dividing the bytes left avoids a product that could wrap: 2^61 elements of 8 bytes multiply to
  // 2^64, which is 0 in 64 bits and would pass. A huge count is also stopped here before memory is
  // requested for it.
  if (n > r.left() / kWidth[kind]) return std::unexpected(mt_decode_error("io error: unexpected end of file"));
  Vector v;
  v.kind = K(kind);
  if constexpr (std::endian::native == std::endian::little) {
    // The stored elements are the host's own: copied whole (an empty
    // vector has no buffer to hand memcpy).
    auto copy = [&](auto& out) {
      if (n == 0) return;
      out.resize(n);
      std::memcpy(out.data(), r.b.data() + r.at, n * sizeof(out[0]));
      r.at += n * sizeof(out[0]);
    };
    switch (v.kind) {
      case K::F64: copy(v.f64); break;
      case K::F32: copy(v.f32); break;
      case K::I64: copy(v.i64); break;
      case K::I32: copy(v.i32); break;
      case K::I16: copy(v.i16); break;
    }
    v.hash = sql::vector_hash(v);
    return v;
  }
  // Hosts of another byte order build each element from its bytes. The length was tested above, so
  // these reads cannot run short.
  for (uint64_t i = 0; i < n; ++i) {
    switch (v.kind) {
      case K::F64: v.f64.push_back(r.f64()); break;
      case K::F32: {
        uint32_t x = uint32_t(r.u(4));
        float f;
        std::memcpy(&f, &x, 4);
        v.f32.push_back(f);
        break;
      }
      case K::I64: v.i64.push_back(int64_t(r.u(8))); break;
      case K::I32: v.i32.push_back(int32_t(uint32_t(r.u(4)))); break;
      case K::I16: v.i16.push_back(int16_t(uint16_t(r.u(2)))); break;
    }
  }
  v.hash = sql::vector_hash(v);
  return v;
}

// Euclidean distances of q to the entries of `blocks` packed lanes blocks
// (MLanes), four entries each, into out[4 * b + t]. Each lane sums its
// entry's squares element by element from 0 as the one-pair form does, so
// the results keep their bits; four blocks run side by side so that the
// chains of dependent adds overlap. FMA stays off (it would round
// otherwise).
using MtLanes = double __attribute__((vector_size(32)));

template <int B>
[[gnu::always_inline]] inline void mt_euclidean_blocks(const double* q, size_t dim, const double* const* blocks,
                                                       double* out) {
  // Named accumulators and pointers: kept in registers.
  const double* p0 = blocks[0];
  // Below four blocks the spare pointers repeat blocks[0], because the caller fills only the first
  // B slots and the others must not be read. The steps that would use them are compiled out.
  const double* p1 = blocks[B > 1 ? 1 : 0];
  const double* p2 = blocks[B > 2 ? 2 : 0];
  const double* p3 = blocks[B > 3 ? 3 : 0];
  MtLanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
  auto step = [](MtLanes& acc, double qi, const double* at) {
    // x receives element i of the four entries in one block. It is loaded with memcpy because the
    // packed data is not known to have the 32-byte alignment of MtLanes.
    MtLanes x;
    std::memcpy(&x, at, sizeof(x));
    const MtLanes d = qi - x;
    acc += d * d;
  };
  for (size_t i = 0; i < dim; ++i) {
    const double qi = q[i];
    step(s0, qi, p0 + i * 4);
    if constexpr (B > 1) step(s1, qi, p1 + i * 4);
    if constexpr (B > 2) step(s2, qi, p2 + i * 4);
    if constexpr (B > 3) step(s3, qi, p3 + i * 4);
  }
  // Result 4 * b + t belongs to lane t of block b, so out must have room for 4 * B doubles,
  // padding lanes included.
  const MtLanes sums[4] = {s0, s1, s2, s3};
  for (int b = 0; b < B; ++b)
    for (int t = 0; t < 4; ++t) out[4 * b + t] = std::sqrt(sums[b][t]);
}

// There is one plain function per block count so that distances_at can choose it from a table. The
// always_inline body is compiled inside each wrapper and so takes on that wrapper's attributes.
[[QLR_AVX2_CLONES]] void mt_euclidean_blocks1(const double* q, size_t dim,
                                                                     const double* const* blocks, double* out) {
  mt_euclidean_blocks<1>(q, dim, blocks, out);
}
[[QLR_AVX2_CLONES]] void mt_euclidean_blocks2(const double* q, size_t dim,
                                                                     const double* const* blocks, double* out) {
  mt_euclidean_blocks<2>(q, dim, blocks, out);
}
[[QLR_AVX2_CLONES]] void mt_euclidean_blocks3(const double* q, size_t dim,
                                                                     const double* const* blocks, double* out) {
  mt_euclidean_blocks<3>(q, dim, blocks, out);
}
[[QLR_AVX2_CLONES]] void mt_euclidean_blocks4(const double* q, size_t dim,
                                                                     const double* const* blocks, double* out) {
  mt_euclidean_blocks<4>(q, dim, blocks, out);
}

// How far a computed distance may stray from the true one, relative to the
// sizes of the distances and radii involved, and the size up to which no sum
// inside a distance can overflow; none for distances without the triangle
// inequality, whose balls bound nothing.
struct MtSlack {
  // rel times the summed sizes is the allowance subtracted from a lower bound; cap is the largest
  // such sum for which a bound is used at all.
  double rel;
  double cap;
};

// An empty result sends knn_search to the exhaustive search, so a distance kind may only be given
// a slack here if it obeys the triangle inequality for this element kind.
std::optional<MtSlack> mt_metric_slack(const sql::Distance& d, const Vector& q) {
  using DK = sql::Distance::Kind;
  using K = sql::SharedVector::Kind;
  // The square of 1e150 is 1e300, still under the largest double of about 1.8e308.
  double cap = 1e150;
  bool in_float = false;
  switch (d.kind) {
    case DK::Euclidean:
    case DK::Chebyshev:
      in_float = q.kind == K::F32;
      break;
    case DK::Manhattan:
      if (q.kind == K::I16) return std::nullopt;  // element differences wrap
      in_float = q.kind == K::F32;
      break;
    case DK::Hamming: break;
    case DK::Minkowski: {
      // An order below 1 breaks the triangle inequality. The negated comparison also turns away
      // NaN, which a plain p < 1 would let through.
      const double p = d.order.to_f64();
      if (!(p >= 1) || !std::isfinite(p)) return std::nullopt;
      // Differences are raised to the power p, so the cap shrinks as the order grows: p = 2 gives
      // 1e150 and p = 3 gives 1e100, each reaching 1e300 when raised.
      cap = std::pow(1e300, 1.0 / p);
      break;
    }
    default: return std::nullopt;
  }
  // Squares formed in float must stay below about 3.4e38; 1e15 squared is 1e30, which leaves room
  // for summing many elements.
  if (in_float) cap = 1e15;
  // This is half the spacing of numbers next to 1, for float or double. With 768 elements the
  // slack is (768 + 128) * 8 = 7168 units, about 8e-13 in double and 4.3e-4 in float.
  const double unit = in_float ? 0x1p-24 : 0x1p-53;
  // Generous: a sum over every element and a sum of radii per tree level.
  return MtSlack{double(vector_len(q) + 128) * 8 * unit, cap};
}

}  // namespace

// ---- Stored forms -------------------------------------------------------------------

std::vector<uint8_t> encode_mstate(const MState& s) {
  // The leading 2 is the revision, and decode_mstate reads the fields in this same order. A new
  // field needs a higher revision and a matching test there, or stored states of the older form
  // would be misread.
  sql::Sink out;
  sql::varint_write_u64(out, 2);
  sql::varint_write_u64(out, s.capacity);
  sql::write_option_tag(out, s.root.has_value());
  if (s.root) sql::varint_write_u64(out, *s.root);
  sql::varint_write_u64(out, s.next_node_id);
  sql::varint_write_u64(out, s.generation);
  return out;
}

EngineResult<MState> decode_mstate(const std::vector<uint8_t>& bytes) {
  sql::Source in(bytes);
  auto fail = [](const sql::RevisionError& e) { return std::unexpected(sql::to_engine(e)); };
  auto rev = sql::read_revision(in, "MState", 1, 2);
  if (!rev) return fail(rev.error());
  MState s;
  auto cap = sql::read_u16(in);
  if (!cap) return fail(cap.error());
  s.capacity = *cap;
  auto tag = sql::read_option_tag(in);
  if (!tag) return fail(tag.error());
  if (*tag) {
    auto root = sql::varint_read_u64(in);
    if (!root) return fail(root.error());
    s.root = *root;
  }
  auto next = sql::varint_read_u64(in);
  if (!next) return fail(next.error());
  s.next_node_id = *next;
  // A state of revision 1 ends before the generation, so reading one would fail; the field then
  // keeps its default.
  if (*rev >= 2) {
    auto g = sql::varint_read_u64(in);
    if (!g) return fail(g.error());
    s.generation = *g;
  }
  return s;
}

// Layout: a tag byte (1 leaf, 2 inner), an 8-byte entry count, then the entries. After its vector
// a leaf entry has the parent distance and the document set, an inner entry the child id, parent
// distance and radius. decode_mnode depends on exactly this order. Lanes are not written, as they
// can be rebuilt from the vectors.
std::vector<uint8_t> encode_mnode(const MNode& n) {
  std::vector<uint8_t> out;
  out.push_back(n.leaf ? 1 : 2);
  mt_put_u64(out, n.entries.size());
  for (const auto& e : n.entries) {
    vector_node_form(e.obj, out);
    if (n.leaf) {
      mt_put_f64(out, e.parent_dist);
      // The set's byte length goes in front of it, so the reader can check that the whole set is
      // there and step over it.
      auto docs = ft::encode_id_set(e.docs);
      mt_put_u64(out, docs.size());
      out.insert(out.end(), docs.begin(), docs.end());
    } else {
      mt_put_u64(out, e.node);
      mt_put_f64(out, e.parent_dist);
      mt_put_f64(out, e.radius);
    }
  }
  return out;
}

// Estimates the memory a node occupies. Capacities are counted and not sizes, because reserved but
// unused room is held as well.
size_t tree_node_weight(const MNode& n) {
  // A set's tree node: three links, a colour and the id.
  constexpr size_t kDocNode = 4 * sizeof(void*) + sizeof(MDocId);
  size_t w = sizeof(MNode) + n.entries.capacity() * sizeof(MEntry);
  for (const auto& e : n.entries) {
    const Vector& v = e.obj;
    w += v.f64.capacity() * sizeof(double) + v.f32.capacity() * sizeof(float) + v.i64.capacity() * sizeof(int64_t) +
         v.i32.capacity() * sizeof(int32_t) + v.i16.capacity() * sizeof(int16_t);
    w += e.docs.size() * kDocNode;
  }
  if (n.lanes) w += sizeof(MLanes) + n.lanes->data.capacity() * sizeof(double);
  return w;
}

// Copies the vectors into blocks of four entries with equal elements side by side, the layout
// mt_euclidean_blocks reads. This works only when every vector is F64 and of one nonzero length;
// otherwise lanes stays null and distances_at takes its other path.
void pack_lanes(MNode& n) {
  // Dropped first, so that none of the early returns can leave lanes that describe older entries.
  n.lanes.reset();
  if (n.entries.empty()) return;
  const size_t dim = n.entries.front().obj.f64.size();
  for (const auto& e : n.entries)
    if (e.obj.kind != sql::SharedVector::Kind::F64 || e.obj.f64.size() != dim) return;
  if (dim == 0) return;
  auto lanes = std::make_shared<MLanes>();
  lanes->count = n.entries.size();
  lanes->dim = dim;
  // The count is rounded up to whole blocks and the spare lanes are zero. Five entries of 3
  // elements need 2 * 3 * 4 = 24 doubles; entry 4 starts block 1 and has its elements at 12, 16
  // and 20.
  lanes->data.assign((lanes->count + 3) / 4 * dim * 4, 0.0);
  for (size_t k = 0; k < lanes->count; ++k) {
    const double* v = n.entries[k].obj.f64.data();
    double* at = lanes->data.data() + (k / 4) * dim * 4 + k % 4;
    for (size_t i = 0; i < dim; ++i) at[i * 4] = v[i];
  }
  n.lanes = std::move(lanes);
}

EngineResult<MNode> decode_mnode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::unexpected(mt_decode_error("io error: unexpected end of file"));
  if (bytes[0] != 1 && bytes[0] != 2)
    return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "MTreeNode::try_from_val"));
  MNode n;
  n.leaf = bytes[0] == 1;
  MtReader r{bytes, 1};
  // The count comes from the stored bytes, so the reservation below is limited by what the
  // remaining bytes could hold. A count that is too large then fails in the loop at the first
  // entry that is missing.
  uint64_t count = r.u(8);
  if (!r.ok) return std::unexpected(mt_decode_error("io error: unexpected end of file"));
  // Each entry takes at least 12 bytes of vector header.
  n.entries.reserve(std::min<uint64_t>(count, r.left() / 12));
  for (uint64_t i = 0; i < count; ++i) {
    MEntry e;
    auto v = mt_read_vector(r);
    if (!v) return std::unexpected(v.error());
    e.obj = std::move(*v);
    if (n.leaf) {
      e.parent_dist = r.f64();
      uint64_t len = r.u(8);
      // A failed length read gives 0, which would pass the comparison, so ok has to be tested with
      // it before the set is decoded.
      if (!r.ok || len > r.left()) return std::unexpected(mt_decode_error("io error: unexpected end of file"));
      size_t used = 0;
      auto docs = ft::decode_id_set(bytes.data() + r.at, len, used);
      if (!docs) return std::unexpected(docs.error());
      e.docs = std::move(*docs);
      r.at += len;
    } else {
      e.node = r.u(8);
      e.parent_dist = r.f64();
      e.radius = r.f64();
    }
    if (!r.ok) return std::unexpected(mt_decode_error("io error: unexpected end of file"));
    n.entries.push_back(std::move(e));
  }
  pack_lanes(n);
  return n;
}

// ---- Memory node store --------------------------------------------------------------

EngineResult<std::shared_ptr<const MNode>> MemoryNodeStore::get(MNodeId id) {
  // The stored node is shared and not copied. Code that wants to change it works on a copy, as
  // take() provides, and puts that back. An id that is not there means that an entry or the root
  // names a missing node, hence the corruption error.
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "TreeStore::load"));
  return it->second;
}

EngineResult<void> MemoryNodeStore::put(MNodeId id, MNode n) {
  // The pointer is replaced and the old node left untouched, so a caller still holding the result
  // of an earlier get() keeps reading a consistent node.
  nodes_[id] = std::make_shared<const MNode>(std::move(n));
  return {};
}

EngineResult<void> MemoryNodeStore::remove(MNodeId id) {
  // Removing an id that is not present is not an error.
  nodes_.erase(id);
  return {};
}

// ---- Collector ----------------------------------------------------------------------

std::vector<MDocId> NearestDocsCollector::add(double d, const std::set<MDocId>& ids) {
  // Ids at the same distance share a group, and only ids new to that group raise the count. The
  // lookup creates the group even for an empty set, so callers should not offer one: furthest()
  // would report its distance.
  auto& g = groups_[d];
  for (MDocId id : ids) count_ += g.insert(id).second ? 1 : 0;
  std::vector<MDocId> evicted;
  // The furthest group goes only as a whole, and only if at least k ids remain without it. With k
  // = 3 and two ids each at distances 1 and 2, all four stay, since dropping two would leave 2.
  // One more id at 1.5 makes five, and the group at 2 is then evicted and returned.
  if (count_ > k_ && !groups_.empty()) {
    auto last = std::prev(groups_.end());
    if (count_ - last->second.size() >= k_) {
      evicted.assign(last->second.begin(), last->second.end());
      count_ -= last->second.size();
      groups_.erase(last);
    }
  }
  return evicted;
}

std::optional<double> NearestDocsCollector::furthest() const {
  if (groups_.empty()) return std::nullopt;
  return std::prev(groups_.end())->first;
}

// Ids come out by rising distance, and by id order within a group. Because add() may keep more
// than k for the sake of a tie, the list is cut here; k = 0 gives an empty list.
MNearest NearestDocsCollector::finish() const {
  MNearest out;
  for (const auto& [d, ids] : groups_)
    for (MDocId id : ids) {
      if (out.size() >= k_) return out;
      out.emplace_back(id, d);
    }
  return out;
}

// ---- Tree ---------------------------------------------------------------------------

struct MTreeOps::Outcome {
  // What a child tells its parent. CoveringRadius carries the radius the parent's entry has to
  // reach, and NodeSplit the two entries that replace the old one. Underflown returns a node with
  // too few entries, which the parent must merge, write or drop. The other kinds ask for no change
  // above.
  enum class Kind : uint8_t { DocAppended, CoveringRadius, NodeSplit, NotFound, DocRemoved, Underflown };
  Kind kind = Kind::NotFound;
  double radius = 0;
  std::optional<std::pair<Routing, Routing>> split;
  MNode node;  // Underflown: not handed back yet
  // Tells whether an Underflown node differs from its stored form and so still has to be written
  // if it stays where it is.
  bool updated = false;

  static Outcome of(Kind k) { return Outcome{k, 0, std::nullopt, {}, false}; }
  static Outcome covering(double r) { return Outcome{Kind::CoveringRadius, r, std::nullopt, {}, false}; }
};

// The minimum fill is half the capacity, rounded up: 5 gives 3, 4 gives 2 and 65535 gives 32768.
MTreeOps::MTreeOps(MState& state, const sql::Distance& distance, MNodeStore& store)
    : state_(state),
      distance_(distance),
      store_(store),
      minimum_(uint16_t((uint32_t(state.capacity) + 1) / 2)) {}

EngineResult<double> MTreeOps::dist(const Vector& a, const Vector& b) const {
  // An entry is at distance 0 from the vector it was stored for, NaN
  // elements included, as from every numerically equal one.
  if (vector_identical(a, b) || vector_eq(a, b)) return 0.0;
  double d = compute_distance(distance_, a, b);
  // NaN or infinity is refused here because the comparisons with radii and the sorting in split()
  // need finite numbers; a NaN would fail every ball test without a word.
  if (!std::isfinite(d))
    return std::unexpected(EngineError::make(ErrorCode::InvalidVectorDistance, sql::error_object(mt_vector_value(a)),
                                             sql::error_object(mt_vector_value(b)), d));
  return d;
}

// A batch distance of an equal vector is made exactly 0, and a distance that
// is not finite is refused with both vectors named.
EngineResult<void> MTreeOps::settle_distance(const Vector& q, const Vector& v, double& d) const {
  // A Euclidean distance above 0 rules out an equal vector: only the rest
  // are compared element by element.
  if (distance_.kind == sql::Distance::Kind::Euclidean && d > 0 && std::isfinite(d)) return {};
  if (vector_identical(v, q) || vector_eq(v, q)) {
    d = 0.0;
    return {};
  }
  if (!std::isfinite(d))
    return std::unexpected(EngineError::make(ErrorCode::InvalidVectorDistance, sql::error_object(mt_vector_value(v)),
                                             sql::error_object(mt_vector_value(q)), d));
  return {};
}

// The buffers objs and out belong to the caller, so a search can reuse their memory from node to
// node. On success out[i] is the distance to entry i.
EngineResult<void> MTreeOps::distances_to(const Vector& q, const MNode& n, std::vector<const Vector*>& objs,
                                          std::vector<double>& out) const {
  out.resize(n.entries.size());
  // The batch gives what compute_distance(q, v) gives, which for the kinds
  // it takes is what compute_distance(v, q) gives; others keep dist().
  if (!lanes_measure(distance_, q)) {
    for (size_t i = 0; i < n.entries.size(); ++i) out[i] = QLR_TRY(dist(n.entries[i].obj, q));
    return {};
  }
  objs.clear();
  for (const auto& e : n.entries) objs.push_back(&e.obj);
  compute_distances(distance_, q, objs, out.data());
  for (size_t i = 0; i < n.entries.size(); ++i) QLR_TRY_VOID(settle_distance(q, n.entries[i].obj, out[i]));
  return {};
}

EngineResult<void> MTreeOps::distances_at(const Vector& q, const MNode& n, const std::vector<uint32_t>& at,
                                          std::vector<const Vector*>& objs, std::vector<double>& got,
                                          std::vector<double>& out) const {
  using DK = sql::Distance::Kind;
  // Only the positions listed in `at` are set. The others may hold values from an earlier node and
  // must not be read.
  out.resize(n.entries.size());
  if (!lanes_measure(distance_, q)) {
    for (uint32_t i : at) out[i] = QLR_TRY(dist(n.entries[i].obj, q));
    return {};
  }
  const MLanes* lanes = n.lanes.get();
  // Lanes are used only if they still match the node's entry count and the query's length; a query
  // of another length goes through compute_distances.
  const bool packed = distance_.kind == DK::Euclidean && q.kind == sql::SharedVector::Kind::F64 && lanes &&
                      lanes->count == n.entries.size() && lanes->dim == q.f64.size();
  if (packed) {
    // The blocks holding a listed entry, four at a time.
    got.resize((lanes->count + 3) / 4 * 4);
    // Blocks are gathered until four are held, or the list ends, and then computed in one call.
    // `first` remembers where each block's four results belong in got.
    const double* blocks[4];
    size_t first[4];
    size_t held = 0;
    auto flush = [&] {
      double res[16];
      static constexpr void (*kBlocks[])(const double*, size_t, const double* const*, double*) = {
          mt_euclidean_blocks1, mt_euclidean_blocks2, mt_euclidean_blocks3, mt_euclidean_blocks4};
      kBlocks[held - 1](q.f64.data(), lanes->dim, blocks, res);
      for (size_t b = 0; b < held; ++b) std::memcpy(got.data() + first[b], res + 4 * b, 4 * sizeof(double));
      held = 0;
    };
    // The list must be ascending, as knn_search builds it: comparing with the last block alone
    // then finds every repeat. Entries 0, 2 and 5 need blocks 0 and 1, and the results fill got[0]
    // to got[7].
    size_t last_block = SIZE_MAX;
    for (uint32_t i : at) {
      const size_t block = i / 4;
      if (block == last_block) continue;
      last_block = block;
      blocks[held] = lanes->data.data() + block * lanes->dim * 4;
      first[held++] = block * 4;
      if (held == 4) flush();
    }
    if (held > 0) flush();
  } else {
    objs.clear();
    for (uint32_t i : at) objs.push_back(&n.entries[i].obj);
    got.resize(at.size());
    compute_distances(distance_, q, objs, got.data());
  }
  for (size_t j = 0; j < at.size(); ++j) {
    const uint32_t i = at[j];
    const Vector& v = n.entries[i].obj;
    // Packed results are placed by entry number, the others by place in the list. For the list 2,
    // 5 the distance of entry 5 is got[5] in the first case and got[1] in the second.
    out[i] = packed ? got[i] : got[j];
    QLR_TRY_VOID(settle_distance(q, v, out[i]));
  }
  return {};
}

// Returns a private copy for the insert and remove paths. The packed test in distances_at compares
// only count and length, so lanes kept through one removal and one addition would still match and
// give distances to the old vectors.
EngineResult<MNode> MTreeOps::take(MNodeId id) {
  auto n = QLR_TRY(store_.get(id));
  MNode copy(*n);
  copy.lanes.reset();  // the copy is about to change
  return copy;
}

// Ids are handed out in rising order and not reused. The largest value is refused because stepping
// past it would wrap to 0 and give out ids that may be in use.
EngineResult<MNodeId> MTreeOps::new_id() {
  if (state_.next_node_id == std::numeric_limits<MNodeId>::max())
    return std::unexpected(mt_unreachable("MTree::new_node_id"));
  return state_.next_node_id++;
}

// Measured afresh from the vectors, without relying on the stored parent distances. The root has
// no routing vector, so its radius is 0 and goes unused.
EngineResult<double> MTreeOps::leaf_radius(const MNode& leaf, const Vector* center) const {
  if (!center) return 0.0;
  double r = 0;
  for (const auto& e : leaf.entries) r = std::max(r, QLR_TRY(dist(*center, e.obj)));
  return r;
}

// By the triangle inequality nothing below an entry lies further from the parent than the entry's
// distance plus its radius: 3 away with radius 2 reaches 5. The largest reach covers the node
// without reading its children; it may be wider than needed.
double MTreeOps::internal_radius(const MNode& n) {
  double r = 0;
  for (const auto& e : n.entries) {
    double s = e.parent_dist + e.radius;
    if (s > r) r = s;  // a NaN sum is passed over
  }
  return r;
}

// The search for an existing entry comes first because insert_at follows only the nearest routing
// vector and could end in another leaf than the one already holding v, which would store the
// vector twice.
EngineResult<void> MTreeOps::insert(const Vector& v, MDocId doc) {
  if (QLR_TRY(add_to_existing(v, doc))) return {};
  if (state_.root) {
    MNodeId root = *state_.root;
    auto out = QLR_TRY(insert_at(root, QLR_TRY(take(root)), nullptr, v, doc));
    // A split that reaches the root adds a level on top, so all leaves move down by one together
    // and stay at equal depth. The new root is stored before the state points to it, so a failed
    // put leaves the old root id in place.
    if (out.kind == Outcome::Kind::NodeSplit) {
      MNodeId id = QLR_TRY(new_id());
      MNode n{false, {}};
      for (auto* r : {&out.split->first, &out.split->second})
        n.entries.push_back(MEntry{std::move(r->obj), r->node, r->parent_dist, r->radius, {}});
      QLR_TRY_VOID(store_.put(id, std::move(n)));
      state_.root = id;
    }
    return {};
  }
  MNodeId id = QLR_TRY(new_id());
  MNode leaf{true, {MEntry{v, 0, 0, 0, {doc}}}};
  QLR_TRY_VOID(store_.put(id, std::move(leaf)));
  state_.root = id;
  return {};
}

// Every ball that holds the vector may hold it: larger node ids first.
EngineResult<bool> MTreeOps::add_to_existing(const Vector& v, MDocId doc) {
  if (!state_.root) return false;
  std::priority_queue<MNodeId> heap;
  heap.push(*state_.root);
  std::unordered_set<MNodeId> seen;
  while (!heap.empty()) {
    MNodeId id = heap.top();
    heap.pop();
    // In a tree each node has one parent, so meeting an id again means a broken structure;
    // stopping here also prevents an endless walk around a cycle.
    if (!seen.insert(id).second) return std::unexpected(mt_unreachable("MTree::add_to_existing_object"));
    auto n = QLR_TRY(store_.get(id));
    if (!n->leaf) {
      for (const auto& e : n->entries)
        if (QLR_TRY(dist(e.obj, v)) <= e.radius) heap.push(e.node);
      continue;
    }
    for (size_t i = 0; i < n->entries.size(); ++i) {
      if (!vector_identical(n->entries[i].obj, v)) continue;
      // A document already listed needs no write, but the answer is still true, as the caller must
      // not insert the vector again.
      if (!n->entries[i].docs.contains(doc)) {
        MNode copy = *n;
        copy.lanes.reset();
        copy.entries[i].docs.insert(doc);
        QLR_TRY_VOID(store_.put(id, std::move(copy)));
      }
      return true;
    }
  }
  return false;
}

// Takes the node by value and is responsible for storing it whenever it changed. `parent` is the
// routing vector leading here, or null at the root.
EngineResult<MTreeOps::Outcome> MTreeOps::insert_at(MNodeId id, MNode n, const Vector* parent, const Vector& v,
                                                    MDocId doc) {
  if (n.leaf) {
    for (auto& e : n.entries) {
      if (!vector_identical(e.obj, v)) continue;
      e.docs.insert(doc);
      QLR_TRY_VOID(store_.put(id, std::move(n)));
      return Outcome::of(Outcome::Kind::DocAppended);
    }
    double pd = parent ? QLR_TRY(dist(*parent, v)) : 0.0;
    n.entries.push_back(MEntry{v, 0, pd, 0, {doc}});
    // The overfull node exists only in memory: with capacity 4 the fifth entry is added and
    // split() at once stores nodes of 2 and 3 entries.
    if (n.entries.size() > state_.capacity) {
      Outcome o = Outcome::of(Outcome::Kind::NodeSplit);
      o.split = QLR_TRY(split(id, std::move(n)));
      return o;
    }
    double r = QLR_TRY(leaf_radius(n, parent));
    QLR_TRY_VOID(store_.put(id, std::move(n)));
    return Outcome::covering(r);
  }
  // The routing entry nearest to the vector, whatever its radius; ties keep
  // the first.
  std::optional<size_t> best;
  double best_d = std::numeric_limits<double>::max();
  for (size_t i = 0; i < n.entries.size(); ++i) {
    double d = QLR_TRY(dist(n.entries[i].obj, v));
    if (!best || d < best_d) best_d = d, best = i;
  }
  if (!best) return std::unexpected(mt_unreachable("MTree::find_closest"));
  const Vector route = n.entries[*best].obj;
  const MNodeId child_id = n.entries[*best].node;
  auto child = QLR_TRY(insert_at(child_id, QLR_TRY(take(child_id)), &route, v, doc));
  switch (child.kind) {
    case Outcome::Kind::CoveringRadius: {
      bool updated = false;
      // On insert a radius only grows, since shrinking it to this child's answer is not needed for
      // correctness. If it stays the same, the node has not changed and is not written.
      if (child.radius > n.entries[*best].radius) {
        n.entries[*best].radius = child.radius;
        updated = true;
      }
      double r = internal_radius(n);
      if (updated) QLR_TRY_VOID(store_.put(id, std::move(n)));
      return Outcome::covering(r);
    }
    case Outcome::Kind::NodeSplit: {
      auto [e1, e2] = std::move(*child.split);
      n.entries.erase(n.entries.begin() + long(*best));
      // Promoted objects equal to routing objects already here are kept as
      // entries of their own: each leads to a subtree of its own.
      if (n.entries.size() + 2 > state_.capacity) {
        for (auto* e : {&e1, &e2}) n.entries.push_back(MEntry{std::move(e->obj), e->node, 0, e->radius, {}});
        Outcome o = Outcome::of(Outcome::Kind::NodeSplit);
        o.split = QLR_TRY(split(id, std::move(n)));
        return o;
      }
      for (auto* e : {&e1, &e2}) {
        double pd = parent ? QLR_TRY(dist(e->obj, *parent)) : 0.0;
        n.entries.push_back(MEntry{std::move(e->obj), e->node, pd, e->radius, {}});
      }
      double r = internal_radius(n);
      QLR_TRY_VOID(store_.put(id, std::move(n)));
      return Outcome::covering(r);
    }
    // The document joined an existing entry: no vector was added, so no radius above can change.
    default: return Outcome::of(Outcome::Kind::DocAppended);
  }
}

// The two objects furthest apart are promoted; the objects, sorted by their
// distance to the first, go half to each. The first half keeps the id.
EngineResult<std::pair<MTreeOps::Routing, MTreeOps::Routing>> MTreeOps::split(MNodeId id, MNode n) {
  // All pairs are measured once and kept in a count by count table, which later gives both the
  // sort keys and the new parent distances without further distance calls.
  const size_t count = n.entries.size();
  std::vector<double> dm(count * count, 0.0);
  std::optional<std::pair<size_t, size_t>> promoted;
  double best = 0;
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j) {
      double d = QLR_TRY(dist(n.entries[i].obj, n.entries[j].obj));
      dm[i * count + j] = dm[j * count + i] = d;
      if (d > best) best = d, promoted = std::make_pair(i, j);
    }
  // Nothing is promoted if all distances are 0, for two different centres are needed.
  if (!promoted) return std::unexpected(mt_unreachable("MTree::compute_distances_and_promoted_objects"));
  auto [o1, o2] = *promoted;
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  // For the points 0, 1, 2, 9 and 10 on a line, 0 and 10 are promoted. The sorted order is cut at
  // 5 / 2 = 2, so 0 and 1 go to centre 0 with radius 1, and 2, 9 and 10 to centre 10 with radius
  // 8.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return dm[o1 * count + a] < dm[o1 * count + b]; });
  const size_t half = count / 2;
  // One new node: the members' entries with their distance to the new
  // routing object, and the covering radius that follows.
  auto extract = [&](size_t center, size_t from, size_t to) {
    MNode out{n.leaf, {}};
    double r = 0;
    for (size_t k = from; k < to; ++k) {
      MEntry e = std::move(n.entries[order[k]]);
      e.parent_dist = dm[order[k] * count + center];
      double reach = n.leaf ? e.parent_dist : e.parent_dist + e.radius;
      if (reach > r) r = reach;
      out.entries.push_back(std::move(e));
    }
    return std::make_pair(std::move(out), r);
  };
  // The centres are copied before extract() runs, because it moves the entries out of n.
  Vector c1 = n.entries[o1].obj, c2 = n.entries[o2].obj;
  auto [n1, r1] = extract(o1, 0, half);
  auto [n2, r2] = extract(o2, half, count);
  // The id is drawn before anything is stored, so running out of ids leaves the old node as it
  // was.
  MNodeId fresh = QLR_TRY(new_id());
  QLR_TRY_VOID(store_.put(id, std::move(n1)));
  QLR_TRY_VOID(store_.put(fresh, std::move(n2)));
  if (fresh == id) return std::unexpected(mt_unreachable("MTree::split_node"));
  return std::make_pair(Routing{std::move(c1), id, 0, r1}, Routing{std::move(c2), fresh, 0, r2});
}

EngineResult<bool> MTreeOps::remove(const Vector& v, MDocId doc) {
  if (!state_.root) return false;
  if (QLR_TRY(remove_pass(v, doc))) return true;
  // A distance without the triangle inequality (cosine, Pearson) can put
  // an object outside the balls that lead to it: look in every subtree
  // before saying it is not there, so no document outlives its record.
  guided_ = false;
  // The result is held and not returned at once, so that guided_ is set back even when the pass
  // fails; otherwise later removals would walk the whole tree.
  auto r = remove_pass(v, doc);
  guided_ = true;
  return r;
}

EngineResult<bool> MTreeOps::remove_pass(const Vector& v, MDocId doc) {
  bool deleted = false;
  if (!state_.root) return false;
  MNodeId root = *state_.root;
  auto out = QLR_TRY(delete_at(root, QLR_TRY(take(root)), nullptr, v, doc, deleted));
  // Any other outcome has already been stored on the way. Only an underflown root is handled here,
  // and it may stay below the minimum, having no sibling to merge with.
  if (out.kind != Outcome::Kind::Underflown) return deleted;
  MNode& n = out.node;
  if (n.entries.empty()) {
    QLR_TRY_VOID(store_.remove(root));
    state_.root.reset();
  } else if (!n.leaf && n.entries.size() == 1) {
    // The only child becomes the root as it is.
    QLR_TRY_VOID(store_.remove(root));
    // The parent distances in this node still refer to a routing vector that is now gone. That is
    // harmless for a root: knn_search and check() do not use them there, and split() writes new
    // ones.
    state_.root = n.entries.front().node;
  } else if (out.updated) {
    QLR_TRY_VOID(store_.put(root, std::move(n)));
  }
  return deleted;
}

EngineResult<MTreeOps::Outcome> MTreeOps::delete_at(MNodeId id, MNode n, const Vector* parent, const Vector& v,
                                                    MDocId doc, bool& deleted) {
  if (!n.leaf) return delete_internal(id, std::move(n), parent, v, doc, deleted);
  auto it = std::find_if(n.entries.begin(), n.entries.end(), [&](const MEntry& e) { return vector_identical(e.obj, v); });
  // The vector may lie in another subtree, so delete_internal goes on with its next candidate.
  if (it == n.entries.end()) return Outcome::of(Outcome::Kind::NotFound);
  // The vector is here but without this document: nothing is written and `deleted` stays as it
  // was.
  if (!it->docs.erase(doc)) return Outcome::of(Outcome::Kind::DocRemoved);
  deleted = true;
  if (!it->docs.empty()) {
    QLR_TRY_VOID(store_.put(id, std::move(n)));
    return Outcome::of(Outcome::Kind::DocRemoved);
  }
  n.entries.erase(it);
  // The short leaf is handed up without being stored. If it were written here, a merge in the
  // parent would at once make that write useless.
  if (n.entries.size() < minimum_) {
    Outcome o = Outcome::of(Outcome::Kind::Underflown);
    o.node = std::move(n);
    o.updated = true;
    return o;
  }
  double r = QLR_TRY(leaf_radius(n, parent));
  QLR_TRY_VOID(store_.put(id, std::move(n)));
  return Outcome::covering(r);
}

EngineResult<MTreeOps::Outcome> MTreeOps::delete_internal(MNodeId id, MNode n, const Vector* parent, const Vector& v,
                                                          MDocId doc, bool& deleted) {
  // The candidates are copies, because the loop below changes and may erase n.entries, which would
  // invalidate references. For the same reason an entry is later found by its child id and not by
  // its position.
  std::vector<Routing> candidates;
  for (const auto& e : n.entries)
    if (!guided_ || QLR_TRY(dist(e.obj, v)) <= e.radius)
      candidates.push_back(Routing{e.obj, e.node, e.parent_dist, e.radius});
  bool updated = false;
  auto entry_of = [&](MNodeId child) {
    return std::find_if(n.entries.begin(), n.entries.end(), [&](const MEntry& e) { return e.node == child; });
  };
  for (const auto& c : candidates) {
    auto out = QLR_TRY(delete_at(c.node, QLR_TRY(take(c.node)), &c.obj, v, doc, deleted));
    if (out.kind == Outcome::Kind::CoveringRadius) {
      // Radii are widened but not shrunk when something is removed. A ball that is too wide only
      // costs extra visits, while one too narrow would hide vectors.
      if (out.radius > c.radius) {
        auto it = entry_of(c.node);
        if (it == n.entries.end()) return std::unexpected(mt_unreachable("MTree::delete_node_internal"));
        it->radius = out.radius;
        updated = true;
      }
    } else if (out.kind == Outcome::Kind::Underflown) {
      // After a repair the loop must stop: entries may have been merged or replaced, so the
      // remaining candidates can name nodes that no longer exist.
      if (QLR_TRY(repair_underflow(parent, n, 0, c.node, std::move(out.node), out.updated))) {
        updated = true;
        break;
      }
    }
  }
  if (n.entries.size() < minimum_) {
    Outcome o = Outcome::of(Outcome::Kind::Underflown);
    o.node = std::move(n);
    o.updated = updated;
    return o;
  }
  double r = internal_radius(n);
  if (updated) QLR_TRY_VOID(store_.put(id, std::move(n)));
  return Outcome::covering(r);
}

// An underflown child goes into its nearest sibling when both fit in one
// node; otherwise the two are merged and split again.
EngineResult<bool> MTreeOps::repair_underflow(const Vector* grand, MNode& parent, size_t, MNodeId child_id,
                                              MNode child, bool child_updated) {
  // Returns true if the parent's entries changed. The parent is changed in memory only, and
  // storing it is left to the caller. With capacity 4, a child of 1 and a sibling of 3 are joined;
  // a child of 1 and a sibling of 4 make five entries and are split into 2 and 3.
  auto child_it = std::find_if(parent.entries.begin(), parent.entries.end(),
                               [&](const MEntry& e) { return e.node == child_id; });
  if (child_it == parent.entries.end()) return std::unexpected(mt_unreachable("MTree::deletion_underflown"));
  const Vector o = child_it->obj;
  std::optional<size_t> sib;
  double best = 0;
  for (size_t i = 0; i < parent.entries.size(); ++i) {
    if (parent.entries[i].node == child_id) continue;
    double d = QLR_TRY(dist(o, parent.entries[i].obj));
    if (!sib || d < best) sib = i, best = d;
  }
  if (!sib) {
    // An only child left empty holds nothing: it goes, and the parent's
    // own underflow carries the repair upwards, so an emptied tree leaves
    // no nodes behind.
    if (child.entries.empty()) {
      parent.entries.erase(child_it);
      QLR_TRY_VOID(store_.remove(child_id));
      return true;
    }
    // With no sibling to join, a short child that still has entries stays as it is, and is written
    // only if it differs from its stored form.
    if (child_updated) QLR_TRY_VOID(store_.put(child_id, std::move(child)));
    return false;
  }
  // Copied, because erasing entries from the parent shifts the vector and would leave a reference
  // pointing at another entry.
  const Vector s = parent.entries[*sib].obj;
  const MNodeId sib_id = parent.entries[*sib].node;
  MNode sibling = QLR_TRY(take(sib_id));
  auto erase_entry = [&](MNodeId node) {
    auto it = std::find_if(parent.entries.begin(), parent.entries.end(),
                           [&](const MEntry& e) { return e.node == node; });
    if (it != parent.entries.end()) parent.entries.erase(it);
  };
  // Adds `from`'s entries to `into`: equal objects of leaves share one
  // entry, routing entries all stay (each keeps its own subtree).
  auto merge_into = [](MNode& into, MNode&& from) {
    for (auto& x : from.entries) {
      if (into.leaf) {
        auto it = std::find_if(into.entries.begin(), into.entries.end(),
                               [&](const MEntry& e) { return vector_identical(e.obj, x.obj); });
        if (it != into.entries.end()) {
          it->docs.insert(x.docs.begin(), x.docs.end());
          continue;
        }
      }
      into.entries.push_back(std::move(x));
    }
  };
  if (sibling.entries.size() + child.entries.size() <= state_.capacity) {
    if (sibling.leaf != child.leaf)
      return std::unexpected(mt_unreachable(sibling.leaf ? "MTreeNode::lead" : "MTreeNode::internal"));
    erase_entry(child_id);
    // These entries move below the sibling's routing vector, so their distances must be measured
    // to it; knn_search skips entries on the strength of this value.
    for (auto& x : child.entries) x.parent_dist = QLR_TRY(dist(x.obj, s));
    merge_into(sibling, std::move(child));
    // The radius is built anew from all entries, old and new, since the sibling's former radius
    // did not have to cover the child's.
    double r = 0;
    for (const auto& e : sibling.entries) {
      double reach = sibling.leaf ? e.parent_dist : e.parent_dist + e.radius;
      if (reach > r) r = reach;
    }
    auto it = std::find_if(parent.entries.begin(), parent.entries.end(),
                           [&](const MEntry& e) { return e.node == sib_id; });
    if (it == parent.entries.end()) return std::unexpected(mt_unreachable("MTree::delete_underflown_fit_into"));
    it->radius = r;
    QLR_TRY_VOID(store_.remove(child_id));
    QLR_TRY_VOID(store_.put(sib_id, std::move(sibling)));
    return true;
  }
  // Both entries leave the parent before the two new ones are added. split() then stores its
  // halves under child_id and a fresh id, which is why sib_id is removed at the end.
  erase_entry(child_id);
  erase_entry(sib_id);
  if (sibling.leaf != child.leaf) return std::unexpected(mt_unreachable("MTreeNode::merge"));
  merge_into(child, std::move(sibling));
  auto [e1, e2] = QLR_TRY(split(child_id, std::move(child)));
  // split() leaves the parent distances at 0. They are needed only when the parent node itself has
  // a routing vector, so at the root they stay 0.
  if (grand) {
    e1.parent_dist = QLR_TRY(dist(e1.obj, *grand));
    e2.parent_dist = QLR_TRY(dist(e2.obj, *grand));
  }
  for (auto* e : {&e1, &e2}) parent.entries.push_back(MEntry{std::move(e->obj), e->node, e->parent_dist, e->radius, {}});
  QLR_TRY_VOID(store_.remove(sib_id));
  return true;
}

namespace {

// Offers one leaf entry's documents at distance d, asking the condition once
// per document and forgetting the verdicts of documents pushed out.
EngineResult<void> collect_leaf_entry(NearestDocsCollector& found, std::unordered_map<MDocId, bool>& verdicts,
                                      const MAccept* accept, const std::set<MDocId>& docs, double d) {
  if (!accept) {
    // An empty set is not offered, since add() would create a group without ids and its distance
    // could become the furthest one.
    if (!docs.empty()) found.add(d, docs);
    return {};
  }
  std::set<MDocId> ok;
  for (MDocId doc : docs) {
    auto v = verdicts.find(doc);
    if (v == verdicts.end()) v = verdicts.emplace(doc, QLR_TRY((*accept)(doc))).first;
    if (v->second) ok.insert(doc);
  }
  if (ok.empty()) return {};
  // Only documents in the collector or turned down keep a verdict. One that was pushed out is
  // asked about again if it ever comes back.
  for (MDocId gone : found.add(d, ok)) verdicts.erase(gone);
  return {};
}

}  // namespace

// Prunes by distance minus radius alone, without a rounding allowance or parent distances, which
// makes it the search for distances that mt_metric_slack gives no bound for.
EngineResult<MNearest> MTreeOps::knn_search_exhaustive(const Vector& q, size_t k, const MAccept* accept) {
  NearestDocsCollector found(k);
  if (!state_.root) return found.finish();
  // Smallest lower bound first; among equal bounds the larger node id.
  using Cand = std::pair<double, MNodeId>;
  // priority_queue puts the greatest element on top, so the comparison is turned round for the
  // bound and left as it is for the id.
  auto later = [](const Cand& a, const Cand& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  };
  std::priority_queue<Cand, std::vector<Cand>, decltype(later)> heap(later);
  std::unordered_set<MNodeId> visited;
  std::unordered_map<MDocId, bool> verdicts;
  heap.push({0.0, *state_.root});
  auto beyond = [&](double d) {
    auto f = found.furthest();
    // The test is strict, so an entry as far away as the furthest one kept is still taken in, and
    // until k documents are held nothing counts as beyond.
    return found.count() >= k && f && d > *f;
  };
  // A node's distances are computed together (the same results as one by
  // one, in less time), then taken in the node's order.
  std::vector<const Vector*> objs;
  std::vector<double> ds;
  while (!heap.empty()) {
    auto [lb, id] = heap.top();
    heap.pop();
    if (!visited.insert(id).second) return std::unexpected(mt_unreachable("MTree::knn_search"));
    auto n = QLR_TRY(store_.get(id));
    QLR_TRY_VOID(distances_to(q, *n, objs, ds));
    if (!n->leaf) {
      for (size_t i = 0; i < n->entries.size(); ++i) {
        const auto& e = n->entries[i];
        // The nearest point a ball can hold: a centre at 10 with radius 4 gives 6. A query inside
        // the ball gives a negative number, which is raised to 0.
        double b = std::max(ds[i] - e.radius, 0.0);
        if (!beyond(b)) heap.push({b, e.node});
      }
      continue;
    }
    for (size_t i = 0; i < n->entries.size(); ++i) {
      const auto& e = n->entries[i];
      const double d = ds[i];
      if (beyond(d)) continue;
      QLR_TRY_VOID(collect_leaf_entry(found, verdicts, accept, e.docs, d));
    }
  }
  return found.finish();
}

EngineResult<MNearest> MTreeOps::knn_search(const Vector& q, size_t k, const MAccept* accept) {
  const auto slack = mt_metric_slack(distance_, q);
  if (!slack) return knn_search_exhaustive(q, k, accept);
  NearestDocsCollector found(k);
  if (!state_.root) return found.finish();
  // Minus infinity is never greater than a kept distance, so a node with this floor is never
  // skipped.
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  // Visited in the exhaustive search's order: smallest lower bound first,
  // among equal bounds the larger node id. `dq` is the query's distance to
  // the routing object that leads to the node (NaN for the root); `floor`
  // a bound below every distance the node's ball can give, rounding
  // included (kNone when sizes leave no such bound).
  struct Cand {
    double lb;
    MNodeId id;
    double dq;
    double floor;
  };
  auto later = [](const Cand& a, const Cand& b) {
    if (a.lb != b.lb) return a.lb > b.lb;
    return a.id < b.id;
  };
  std::priority_queue<Cand, std::vector<Cand>, decltype(later)> heap(later);
  std::unordered_set<MNodeId> visited;
  std::unordered_map<MDocId, bool> verdicts;
  heap.push({0.0, *state_.root, std::numeric_limits<double>::quiet_NaN(), kNone});
  auto beyond = [&](double d) {
    auto f = found.furthest();
    return found.count() >= k && f && d > *f;
  };
  // d - r less what rounding may have taken from the distances and radii
  // of size up to d + r; kNone where a sum could overflow.
  auto floor_of = [&](double d, double r) {
    const double size = d + r;
    // Written as a negation so that a NaN size also ends in kNone.
    if (!(size <= slack->cap)) return kNone;
    return d - r - slack->rel * size;
  };
  std::vector<const Vector*> objs;
  std::vector<double> ds, got;
  std::vector<uint32_t> at;
  while (!heap.empty()) {
    const Cand c = heap.top();
    heap.pop();
    if (!visited.insert(c.id).second) return std::unexpected(mt_unreachable("MTree::knn_search"));
    // The collected furthest distance only falls: a ball wholly beyond it
    // would add nothing and queue nothing.
    if (beyond(c.floor)) continue;
    auto n = QLR_TRY(store_.get(c.id));
    at.clear();
    // NaN can mark the root because every other dq is a distance that was checked to be finite.
    const bool root = std::isnan(c.dq);
    for (uint32_t i = 0; i < n->entries.size(); ++i) {
      if (!root) {
        // |d(q, parent) - d(entry, parent)| bounds d(q, entry) from below.
        const auto& e = n->entries[i];
        const double r = n->leaf ? 0.0 : e.radius;
        const double size = c.dq + e.parent_dist + r;
        // With the query 10 from the routing vector and the entry 3 from it, the entry is at least
        // 7 away, and the ball of an entry with radius 2 at least 5. If the furthest kept distance
        // is 4, the entry is passed over without computing its distance, after the slack is taken
        // off.
        if (size <= slack->cap && beyond(std::abs(c.dq - e.parent_dist) - r - slack->rel * size)) continue;
      }
      at.push_back(i);
    }
    QLR_TRY_VOID(distances_at(q, *n, at, objs, got, ds));
    if (!n->leaf) {
      for (uint32_t i : at) {
        const auto& e = n->entries[i];
        double b = std::max(ds[i] - e.radius, 0.0);
        if (!beyond(b)) heap.push({b, e.node, ds[i], floor_of(ds[i], e.radius)});
      }
      continue;
    }
    for (uint32_t i : at) {
      const auto& e = n->entries[i];
      const double d = ds[i];
      // Tested afresh for each entry, since the entries before it in this very leaf may have
      // brought the furthest distance down.
      if (beyond(d)) continue;
      QLR_TRY_VOID(collect_leaf_entry(found, verdicts, accept, e.docs, d));
    }
  }
  return found.finish();
}

// Walks the whole tree and reports the first broken rule in the result; an error is returned only
// if a node cannot be read or a distance cannot be computed. An empty tree passes with all counts
// at 0.
EngineResult<MTreeOps::Check> MTreeOps::check() {
  Check c;
  if (!state_.root) return c;
  auto bad = [&](std::string why) {
    c.ok = false;
    c.problem = std::move(why);
    return c;
  };
  struct Frame {
    MNodeId id;
    size_t depth;
    // The routing vectors and radii from the root down to this node, the direct parent last. Each
    // object is tested against all of them, not just the nearest.
    std::vector<std::pair<Vector, double>> balls;
  };
  std::vector<Frame> stack{{*state_.root, 0, {}}};
  std::unordered_set<MNodeId> seen;
  std::unordered_set<std::string> vectors;
  std::optional<size_t> leaf_depth;
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(f.id).second) return bad("node reached twice: " + std::to_string(f.id));
    auto n = QLR_TRY(store_.get(f.id));
    ++c.nodes;
    if (n->entries.size() > state_.capacity) return bad("node over capacity: " + std::to_string(f.id));
    if (n->entries.empty()) return bad("empty node: " + std::to_string(f.id));
    for (const auto& e : n->entries) {
      for (const auto& [o, r] : f.balls) {
        double d = QLR_TRY(dist(o, e.obj));
        // The relative part allows for rounding in large radii, the absolute part for radii at or
        // near 0.
        if (d > r * (1 + 1e-9) + 1e-9) return bad("object outside a covering ball under node " + std::to_string(f.id));
      }
      // The search bounds by parent distances below the root.
      if (!f.balls.empty()) {
        double d = QLR_TRY(dist(f.balls.back().first, e.obj));
        if (!(std::abs(d - e.parent_dist) <= d * 1e-9 + 1e-12))
          return bad("parent distance off under node " + std::to_string(f.id));
      }
      if (n->leaf) {
        if (e.docs.empty()) return bad("object without documents");
        // The key bytes stand for the vector, so that the set can find one stored in two leaves.
        std::vector<uint8_t> key;
        vector_key_form(e.obj, key);
        if (!vectors.insert(std::string(key.begin(), key.end())).second) return bad("vector held twice");
        ++c.objects;
        c.docs += e.docs.size();
        continue;
      }
      auto balls = f.balls;
      balls.emplace_back(e.obj, e.radius);
      stack.push_back({e.node, f.depth + 1, std::move(balls)});
    }
    if (n->leaf) {
      // The first leaf reached sets the depth that all later ones must have.
      if (leaf_depth && *leaf_depth != f.depth) return bad("leaves at different depths");
      leaf_depth = f.depth;
    }
  }
  return c;
}

}  // namespace qlr::engine::idx::vec
