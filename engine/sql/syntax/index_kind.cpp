/*
 * Writes an index definition as SQL text, compares two definitions and hashes one. The functions
 * on an index switch on its kind and read only that kind's parameter block, so values left in the
 * other blocks have no effect. Comparison and hashing cover the same fields, because two nodes
 * that compare equal must also hash equal. A parameter added to one of the blocks therefore has to
 * be added to the text, the comparison and the hash together.
 */
#include "engine/sql/syntax/index_kind.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "platform/float_text.h"

namespace qlr::engine::sql {

namespace {

// Indexed by the enum value, so the order must follow VectorType: F64 is 0 and I16 is 4. A new
// enumerator needs its text at the same position.
constexpr std::string_view kVectorTypes[] = {"F64", "F32", "I64", "I32", "I16"};

std::string num(uint64_t v) { return std::to_string(v); }

// Floats compare by kind and value here: a tree holding 1 is not the tree
// holding 1.0, even though the two numbers are equal as values.
bool same_number(const Number& a, const Number& b) { return a.kind() == b.kind() && a.eq(b); }

uint64_t float_bits(float f) {
  uint32_t bits = 0;
  static_assert(sizeof bits == sizeof f);
  __builtin_memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The BM25 factors compare by bit pattern, as they hash: a NaN factor equals
// itself and 0.0 differs from -0.0.
bool same_scoring(const Scoring& a, const Scoring& b) {
  // Two VS scorings are equal whatever their factors hold, since the factors have no meaning
  // there.
  return a.kind == b.kind &&
         (a.kind == Scoring::Kind::Vs || (float_bits(a.k1) == float_bits(b.k1) && float_bits(a.b) == float_bits(b.b)));
}

}  // namespace

// The value must be a declared enumerator, as the lookup has no bounds check.
std::string_view to_string(VectorType v) { return kVectorTypes[static_cast<unsigned>(v)]; }

std::string Scoring::to_string() const {
  if (kind == Kind::Vs) return "VS";
  return "BM25(" + number_text(k1) + "," + number_text(b) + ")";
}

std::string Index::to_string() const {
  switch (kind) {
    case Kind::Idx: return "";
    case Kind::Uniq: return "UNIQUE";
    case Kind::Count: return "COUNT";
    case Kind::Search: {
      const SearchParams& p = search;
      // The analyzer name is an identifier and goes through escaping; the other parameters are
      // numbers or fixed words. HIGHLIGHTS is a bare flag that appears only when set.
      std::string out = "SEARCH ANALYZER " + escape_ident(p.az) + " " + p.sc.to_string();
      out += " DOC_IDS_ORDER " + num(p.doc_ids_order) + " DOC_LENGTHS_ORDER " + num(p.doc_lengths_order) +
             " POSTINGS_ORDER " + num(p.postings_order) + " TERMS_ORDER " + num(p.terms_order) +
             " DOC_IDS_CACHE " + num(p.doc_ids_cache) + " DOC_LENGTHS_CACHE " + num(p.doc_lengths_cache) +
             " POSTINGS_CACHE " + num(p.postings_cache) + " TERMS_CACHE " + num(p.terms_cache);
      if (p.hl) out += " HIGHLIGHTS";
      return out;
    }
    case Kind::MTree: {
      const MTreeParams& p = mtree;
      // The sql:: qualifier is needed: inside this member, a plain to_string would find
      // Index::to_string and hide the namespace function. The string_view is turned into a string
      // so that it can be joined with +.
      return "MTREE DIMENSION " + num(p.dimension) + " DIST " + p.distance.to_string() + " TYPE " +
             std::string(sql::to_string(p.vector_type)) + " CAPACITY " + num(p.capacity) + " DOC_IDS_ORDER " +
             num(p.doc_ids_order) + " DOC_IDS_CACHE " + num(p.doc_ids_cache) + " MTREE_CACHE " +
             num(p.mtree_cache);
    }
    case Kind::Hnsw: {
      const HnswParams& p = hnsw;
      // With the default parameters the middle part reads "TYPE F32 EFC 150 M 12 M0 24", followed
      // by LM and the ml factor.
      std::string out = "HNSW DIMENSION " + num(p.dimension) + " DIST " + p.distance.to_string() + " TYPE " +
                        std::string(sql::to_string(p.vector_type)) + " EFC " + num(p.ef_construction) +
                        " M " + num(p.m) + " M0 " + num(p.m0) + " LM " + number_text(p.ml);
      if (p.extend_candidates) out += " EXTEND_CANDIDATES";
      if (p.keep_pruned_connections) out += " KEEP_PRUNED_CONNECTIONS";
      return out;
    }
  }
  // Reached only by a value outside the enum, since the declared kinds return above.
  return "";
}

bool node_eq(const Index& a, const Index& b) {
  // Once the kinds match, switching on one side is enough to pick the block for both.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Index::Kind::Search: {
      const SearchParams& x = a.search;
      const SearchParams& y = b.search;
      return x.az == y.az && x.hl == y.hl && same_scoring(x.sc, y.sc) && x.doc_ids_order == y.doc_ids_order &&
             x.doc_lengths_order == y.doc_lengths_order && x.postings_order == y.postings_order &&
             x.terms_order == y.terms_order && x.doc_ids_cache == y.doc_ids_cache &&
             x.doc_lengths_cache == y.doc_lengths_cache && x.postings_cache == y.postings_cache &&
             x.terms_cache == y.terms_cache;
    }
    case Index::Kind::MTree: {
      const MTreeParams& x = a.mtree;
      const MTreeParams& y = b.mtree;
      return x.dimension == y.dimension && node_eq(x.distance, y.distance) &&
             x.vector_type == y.vector_type && x.capacity == y.capacity &&
             x.doc_ids_order == y.doc_ids_order && x.doc_ids_cache == y.doc_ids_cache &&
             x.mtree_cache == y.mtree_cache;
    }
    case Index::Kind::Hnsw: {
      const HnswParams& x = a.hnsw;
      const HnswParams& y = b.hnsw;
      return x.dimension == y.dimension && node_eq(x.distance, y.distance) &&
             x.vector_type == y.vector_type && x.m == y.m && x.m0 == y.m0 &&
             x.ef_construction == y.ef_construction && x.extend_candidates == y.extend_candidates &&
             x.keep_pruned_connections == y.keep_pruned_connections && same_number(x.ml, y.ml);
    }
    // Plain, unique and count indexes carry no parameters, so equal kinds make them equal.
    default: return true;
  }
}

void node_hash(const Index& i, NodeHasher& h) {
  h.add(static_cast<uint64_t>(i.kind));
  switch (i.kind) {
    case Index::Kind::Search: {
      const SearchParams& p = i.search;
      h.add_text(p.az);
      h.add(p.hl);
      h.add(static_cast<uint64_t>(p.sc.kind));
      // Mirrors same_scoring: hashing the unused factors of a VS scoring could give two equal
      // nodes different hashes.
      if (p.sc.kind == Scoring::Kind::Bm) {
        h.add(float_bits(p.sc.k1));
        h.add(float_bits(p.sc.b));
      }
      for (uint32_t v : {p.doc_ids_order, p.doc_lengths_order, p.postings_order, p.terms_order,
                         p.doc_ids_cache, p.doc_lengths_cache, p.postings_cache, p.terms_cache})
        h.add(v);
      break;
    }
    case Index::Kind::MTree: {
      const MTreeParams& p = i.mtree;
      h.add(p.dimension);
      node_hash(p.distance, h);
      h.add(static_cast<uint64_t>(p.vector_type));
      // The cast gives the braced list a single element type; with uint16_t and uint32_t mixed,
      // its type could not be deduced.
      for (uint32_t v : {uint32_t(p.capacity), p.doc_ids_order, p.doc_ids_cache, p.mtree_cache}) h.add(v);
      break;
    }
    case Index::Kind::Hnsw: {
      const HnswParams& p = i.hnsw;
      h.add(p.dimension);
      node_hash(p.distance, h);
      h.add(static_cast<uint64_t>(p.vector_type));
      for (uint32_t v : {uint32_t(p.m), uint32_t(p.m0), uint32_t(p.ef_construction),
                         uint32_t(p.extend_candidates), uint32_t(p.keep_pruned_connections)})
        h.add(v);
      // same_number decides equality of this factor, so numbers of the same kind and value have to
      // hash alike here.
      h.add(p.ml.hash());
      break;
    }
    default: break;
  }
}

}  // namespace qlr::engine::sql
