/*
 * Stores an index definition as a kind followed by the parameter record of that kind, where there
 * is one. Parameter records nest further records for scoring, distance and vector type, and each
 * nested record opens with its own revision byte. Writers use only the current layout; readers
 * look at the revision to choose a layout and fill in what an old one lacks. Since fields are told
 * apart by position alone, each write and read pair must keep the same order.
 */
#include "engine/sql/stored/stored_index_kind.h"

#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/stored/stored_distance.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// The bounds for read_variant are each derived from one named enumerator, so a kind added behind
// that one needs the name changed here too.
constexpr uint32_t kVectorTypes = variants_through(VectorType::I16);
constexpr uint32_t kScoringKinds = variants_through(Scoring::Kind::Vs);

// The revision 2 numbering; revision 1 lacked Hnsw, so its 4 is Count.
constexpr uint32_t kIndexKinds = variants_through(Index::Kind::Count);
// Revision 1 thus has five kinds, 0 to 4, against six, 0 to 5, in revision 2; a 5 is out of range
// under revision 1.
constexpr uint32_t kIndexKindsRevision1 = kIndexKinds - 1;

// The distance list of revision 1 M-tree parameters.
RevisionResult<Distance> read_distance1(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Distance1", 1, 1));
  // The old list has its own numbering, so the index goes through this table instead of a cast: 2
  // gives Cosine and 4 gives Minkowski.
  static constexpr Distance::Kind kByIndex[] = {Distance::Kind::Euclidean, Distance::Kind::Manhattan,
                                                Distance::Kind::Cosine, Distance::Kind::Hamming,
                                                Distance::Kind::Minkowski};
  // The 5 is the length of kByIndex and keeps the lookup below inside the table, so the two must
  // change together.
  const uint32_t index = QLR_TRY(read_variant(in, "Distance1", revision, 5));
  Distance d;
  d.kind = kByIndex[index];
  // Minkowski alone is followed by a number; for the other kinds the record ends with the index.
  if (d.kind == Distance::Kind::Minkowski) d.order = QLR_TRY(Stored<Number>::read(in));
  return d;
}

}  // namespace

RevisionResult<void> Stored<VectorType>::write(const VectorType& v, Sink& out) {
  out.push_back(current_revision);
  // The enumerator's numeric value is the stored form, so renumbering VectorType would change the
  // meaning of existing records.
  varint_write_u64(out, static_cast<uint64_t>(v));
  return {};
}

RevisionResult<VectorType> Stored<VectorType>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "VectorType", 1, current_revision));
  return static_cast<VectorType>(QLR_TRY(read_variant(in, "VectorType", revision, kVectorTypes)));
}

RevisionResult<void> Stored<Scoring>::write(const Scoring& s, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(s.kind));
  // Vs has no parameters, so its record ends with the kind.
  if (s.kind == Scoring::Kind::Bm) {
    write_f32(out, s.k1);
    write_f32(out, s.b);
  }
  return {};
}

RevisionResult<Scoring> Stored<Scoring>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Scoring", 1, current_revision));
  if (static_cast<Scoring::Kind>(QLR_TRY(read_variant(in, "Scoring", revision, kScoringKinds))) ==
      Scoring::Kind::Vs)
    return Scoring::vs();
  // k1 is read in a statement of its own because C++ does not fix the order in which call
  // arguments are evaluated; with both reads inside the call, k1 and b could be swapped.
  const float k1 = QLR_TRY(read_f32(in));
  return Scoring::bm25(k1, QLR_TRY(read_f32(in)));
}

RevisionResult<void> Stored<SearchParams>::write(const SearchParams& p, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, p.az);
  write_bool(out, p.hl);
  QLR_TRY_VOID(Stored<Scoring>::write(p.sc, out));
  // The four orders go before the four caches, so a revision 1 record has the same fields in the
  // same places and simply stops before the caches.
  for (uint32_t v : {p.doc_ids_order, p.doc_lengths_order, p.postings_order, p.terms_order, p.doc_ids_cache,
                     p.doc_lengths_cache, p.postings_cache, p.terms_cache})
    varint_write_u64(out, v);
  return {};
}

RevisionResult<SearchParams> Stored<SearchParams>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "SearchParams", 1, current_revision));
  SearchParams p;
  p.az = QLR_TRY(read_ident(in));
  p.hl = QLR_TRY(read_bool(in));
  p.sc = QLR_TRY(Stored<Scoring>::read(in));
  p.doc_ids_order = QLR_TRY(read_u32(in));
  p.doc_lengths_order = QLR_TRY(read_u32(in));
  p.postings_order = QLR_TRY(read_u32(in));
  p.terms_order = QLR_TRY(read_u32(in));
  if (revision >= 2) {
    p.doc_ids_cache = QLR_TRY(read_u32(in));
    p.doc_lengths_cache = QLR_TRY(read_u32(in));
    p.postings_cache = QLR_TRY(read_u32(in));
    p.terms_cache = QLR_TRY(read_u32(in));
  } else {
    // Nothing was stored for these four, so they are set here and do not depend on what
    // SearchParams starts with.
    p.doc_ids_cache = p.doc_lengths_cache = p.postings_cache = p.terms_cache = 0;
  }
  return p;
}

RevisionResult<void> Stored<MTreeParams>::write(const MTreeParams& p, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, p.dimension);
  QLR_TRY_VOID(Stored<Distance>::write(p.distance, out));
  QLR_TRY_VOID(Stored<VectorType>::write(p.vector_type, out));
  varint_write_u64(out, p.capacity);
  varint_write_u64(out, p.doc_ids_order);
  varint_write_u64(out, p.doc_ids_cache);
  varint_write_u64(out, p.mtree_cache);
  return {};
}

RevisionResult<MTreeParams> Stored<MTreeParams>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "MTreeParams", 1, current_revision));
  MTreeParams p;
  p.dimension = QLR_TRY(read_u16(in));
  // The revision of the outer record decides which distance list follows. Just the chosen branch
  // runs, so one record is taken either way and the source then stands at the vector type.
  p.distance = revision >= 2 ? QLR_TRY(Stored<Distance>::read(in)) : QLR_TRY(read_distance1(in));
  p.vector_type = QLR_TRY(Stored<VectorType>::read(in));
  p.capacity = QLR_TRY(read_u16(in));
  p.doc_ids_order = QLR_TRY(read_u32(in));
  // A revision 1 record stops after doc_ids_order; reading the caches regardless would take bytes
  // that belong to what comes next.
  if (revision >= 2) {
    p.doc_ids_cache = QLR_TRY(read_u32(in));
    p.mtree_cache = QLR_TRY(read_u32(in));
  } else {
    p.doc_ids_cache = p.mtree_cache = 0;
  }
  return p;
}

RevisionResult<void> Stored<HnswParams>::write(const HnswParams& p, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, p.dimension);
  QLR_TRY_VOID(Stored<Distance>::write(p.distance, out));
  QLR_TRY_VOID(Stored<VectorType>::write(p.vector_type, out));
  // The reader takes m and m0 back with one byte() call each, so a variable-length writer would
  // not match it here.
  out.push_back(p.m);
  out.push_back(p.m0);
  varint_write_u64(out, p.ef_construction);
  write_bool(out, p.extend_candidates);
  write_bool(out, p.keep_pruned_connections);
  return Stored<Number>::write(p.ml, out);
}

RevisionResult<HnswParams> Stored<HnswParams>::read(Source& in) {
  // One layout exists, so the revision is checked and its value is not kept.
  QLR_TRY(read_revision(in, "HnswParams", 1, current_revision));
  HnswParams p;
  p.dimension = QLR_TRY(read_u16(in));
  p.distance = QLR_TRY(Stored<Distance>::read(in));
  p.vector_type = QLR_TRY(Stored<VectorType>::read(in));
  // m and m0 are raw bytes, not variable-length integers.
  p.m = QLR_TRY(in.byte());
  p.m0 = QLR_TRY(in.byte());
  p.ef_construction = QLR_TRY(read_u16(in));
  p.extend_candidates = QLR_TRY(read_bool(in));
  p.keep_pruned_connections = QLR_TRY(read_bool(in));
  p.ml = QLR_TRY(Stored<Number>::read(in));
  return p;
}

RevisionResult<void> Stored<Index>::write(const Index& i, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(i.kind));
  switch (i.kind) {
    case Index::Kind::Search:
      return Stored<SearchParams>::write(i.search, out);
    case Index::Kind::MTree:
      return Stored<MTreeParams>::write(i.mtree, out);
    case Index::Kind::Hnsw:
      return Stored<HnswParams>::write(i.hnsw, out);
    // These kinds have no parameters, so the record is the revision and the kind alone. They are
    // listed without a default label, which lets a compiler warn when a new kind has no case.
    case Index::Kind::Idx:
    case Index::Kind::Uniq:
    case Index::Kind::Count:
      break;
  }
  return {};
}

RevisionResult<Index> Stored<Index>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Index", 1, current_revision));
  uint32_t index = QLR_TRY(read_variant(in, "Index", revision, revision == 1 ? kIndexKindsRevision1 : kIndexKinds));
  // The 4 of revision 1 equals Hnsw in the present numbering, so it is changed to Count before the
  // cast. Otherwise the Hnsw case below would read parameters that were not stored. Indexes 0 to 3
  // are the same in both revisions.
  if (revision == 1 && index == static_cast<uint32_t>(Index::Kind::Hnsw)) index = static_cast<uint32_t>(Index::Kind::Count);
  Index i;
  i.kind = static_cast<Index::Kind>(index);
  switch (i.kind) {
    case Index::Kind::Search:
      i.search = QLR_TRY(Stored<SearchParams>::read(in));
      break;
    case Index::Kind::MTree:
      i.mtree = QLR_TRY(Stored<MTreeParams>::read(in));
      break;
    case Index::Kind::Hnsw:
      i.hnsw = QLR_TRY(Stored<HnswParams>::read(in));
      break;
    case Index::Kind::Idx:
    case Index::Kind::Uniq:
    case Index::Kind::Count:
      break;
  }
  return i;
}

}  // namespace qlr::engine::sql
