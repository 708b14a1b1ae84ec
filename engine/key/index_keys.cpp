/*
 * Builds and parses the storage keys of a table index, and the ranges that scan them. Writing
 * generally starts from the namespace, database, table and index names, adds a three-character
 * marker that tells one family of keys from another, then that family's own fields. The shared
 * prefix object keeps the names for callers that make many keys of one index, while the key
 * structs carry the names themselves, and some can be read back. Reading takes fields in the order
 * they were written, so the two sides must change together.
 */
#include "engine/key/value_key.h"
#include "engine/key/index_keys.h"

#include <cstring>
#include <limits>

#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"

namespace qlr::engine::key {

namespace {

// The nine elements of an index base followed by three marker bytes.
DecodeResult<void> read_index_base(Elements& el, Reader& r, std::array<uint8_t, 8>& m, std::string_view& ns,
                                   std::string_view& db, std::string_view& tb, std::string_view& ix) {
  // Two markers, then the four names with one marker between neighbours, then three markers make
  // 12 elements; each reader's own fields come on top of that. Markers are stored as found and not
  // compared here.
  QLR_TRY_VOID(read_markers<2>(el, r, m.data()));
  QLR_TRY_VOID(read_name(el, r, ns));
  QLR_TRY_VOID(read_marker(el, r, m[2]));
  QLR_TRY_VOID(read_name(el, r, db));
  QLR_TRY_VOID(read_marker(el, r, m[3]));
  QLR_TRY_VOID(read_name(el, r, tb));
  QLR_TRY_VOID(read_marker(el, r, m[4]));
  QLR_TRY_VOID(read_name(el, r, ix));
  return read_markers<3>(el, r, m.data() + 5);
}

// Writes the markers held in the key, not constants, so a key that was read and encoded again
// keeps them. m[5] to m[7] stand where lit(marker) goes after index_base.
KeyWriter& marked_index_base(KeyWriter& w, const std::array<uint8_t, 8>& m, std::string_view ns, std::string_view db,
                             std::string_view tb, std::string_view ix) {
  w.byte(m[0]).byte(m[1]).name(ns).byte(m[2]).name(db).byte(m[3]).name(tb).byte(m[4]).name(ix);
  return w.byte(m[5]).byte(m[6]).byte(m[7]);
}


// Refuses only an absent name; an empty one passes. With both absent, the namespace error is
// returned.
EngineResult<void> check_session(const std::optional<std::string_view>& ns, const std::optional<std::string_view>& db) {
  if (!ns) return fail(EngineError(ErrorCode::NsEmpty));
  if (!db) return fail(EngineError(ErrorCode::DbEmpty));
  return {};
}

}  // namespace

std::shared_ptr<const IndexKeyPrefix> IndexKeyPrefix::make(std::string ns, std::string db, std::string tb,
                                                           std::string ix) {
  return std::shared_ptr<const IndexKeyPrefix>(
      new IndexKeyPrefix(std::move(ns), std::move(db), std::move(tb), std::move(ix)));
}

KeyWriter& IndexKeyPrefix::start(KeyWriter& w, std::string_view marker) const {
  return index_base(w, ns_, db_, tb_, ix_).lit(marker);
}

#define QLR_U64_KEY(fn, marker)                              \
  EngineResult<Bytes> IndexKeyPrefix::fn(uint64_t v) const { \
    KeyWriter w;                                             \
    return start(w, marker).u64(v).finish();                 \
  }
#define QLR_OPT_U64_KEY(fn, marker)                                         \
  EngineResult<Bytes> IndexKeyPrefix::fn(std::optional<uint64_t> v) const { \
    KeyWriter w;                                                            \
    return start(w, marker).opt_u64(v).finish();                            \
  }
// Only the marker separates keys with the same number: new_bc_key(5) and new_bi_key(5) differ in
// "!bc" and "!bi" alone. Changing a marker would leave entries stored under the old one
// unreachable.
QLR_U64_KEY(new_bc_key, "!bc")
QLR_U64_KEY(new_bi_key, "!bi")
QLR_U64_KEY(new_bk_key, "!bk")
QLR_U64_KEY(new_bu_key, "!bu")
QLR_U64_KEY(new_he_key, "!he")
QLR_OPT_U64_KEY(new_bd_key, "!bd")
QLR_OPT_U64_KEY(new_bl_key, "!bl")
QLR_OPT_U64_KEY(new_bp_key, "!bp")
QLR_OPT_U64_KEY(new_bt_key, "!bt")
QLR_OPT_U64_KEY(new_vm_key, "!vm")
QLR_OPT_U64_KEY(new_hd_key, "!hd")
#undef QLR_U64_KEY
#undef QLR_OPT_U64_KEY

EngineResult<Bytes> IndexKeyPrefix::new_bf_key(uint64_t term_id, uint64_t doc_id) const {
  // The term comes first, so the keys of one term share a prefix and lie together.
  KeyWriter w;
  return start(w, "!bf").u64(term_id).u64(doc_id).finish();
}

// The mirror of new_bf_key: with the document first, the terms of one document lie together.
EngineResult<Bytes> IndexKeyPrefix::new_bo_key(uint64_t doc_id, uint64_t term_id) const {
  KeyWriter w;
  return start(w, "!bo").u64(doc_id).u64(term_id).finish();
}

EngineResult<Bytes> IndexKeyPrefix::new_hi_key(const sql::Id& id) const {
  KeyWriter w;
  return start(w, "!hi").id(id).finish();
}

EngineResult<Bytes> IndexKeyPrefix::new_hl_key(uint16_t layer, uint32_t chunk) const {
  KeyWriter w;
  return start(w, "!hl").u16(layer).u32(chunk).finish();
}

EngineResult<Bytes> IndexKeyPrefix::new_hn_key(uint16_t layer, uint64_t element_id) const {
  KeyWriter w;
  return start(w, "!hn").u16(layer).u64(element_id).finish();
}

EngineResult<Bytes> IndexKeyPrefix::new_hs_key() const {
  KeyWriter w;
  return start(w, "!hs").finish();
}

// The prefix is finished into a buffer first, then an Encoder appends the vector to that same
// buffer. Its decode-side error type is converted before returning.
EngineResult<Bytes> IndexKeyPrefix::new_hv_key(const KeyVector& vector) const {
  Bytes out = QLR_TRY([&] {
    KeyWriter w;
    return start(w, "!hv").finish();
  }());
  Encoder e(out);
  if (auto r = encode_vector(e, vector); !r) return fail(to_engine(r.error()));
  return out;
}

// The index name follows the marker here, so this key hangs off the table base and does not share
// the prefix that start() writes.
EngineResult<Bytes> IndexKeyPrefix::new_bs_key() const {
  KeyWriter w;
  return table_base(w, ns_, db_, tb_).lit("!bs").name(ix_).finish();
}

// Both bounds carry the same layer and differ only in the chunk: layer 2 gives (2, 0) and (2,
// 4294967295).
EngineResult<KeyRange> IndexKeyPrefix::new_hl_range(uint16_t layer) const {
  auto start = QLR_TRY(new_hl_key(layer, 0));
  auto end = QLR_TRY(new_hl_key(layer, std::numeric_limits<uint32_t>::max()));
  return KeyRange{std::move(start), std::move(end)};
}

// The upper bound needs the full 64-bit maximum, as element ids are wider than chunks; a 32-bit
// one would cut off larger ids.
EngineResult<KeyRange> IndexKeyPrefix::new_hn_range(uint16_t layer) const {
  auto start = QLR_TRY(new_hn_key(layer, 0));
  auto end = QLR_TRY(new_hn_key(layer, std::numeric_limits<uint64_t>::max()));
  return KeyRange{std::move(start), std::move(end)};
}

EngineResult<Bytes> IndexCountKey::encode() const {
  KeyWriter w;
  marked_index_base(w, markers, ns, db, tb, ix);
  // The tag byte tells read() whether two UUIDs follow; without a pair, the 0 stands alone.
  if (pair) {
    w.byte(1).uuid(pair->first).uuid(pair->second);
  } else {
    w.byte(0);
  }
  // The sign travels apart from the size: positive false with magnitude 3 ends in the byte 0, then
  // 3 as a u64.
  return w.byte(positive ? 1 : 0).u64(magnitude).finish();
}

EngineResult<KeyRange> IndexCountKey::range(std::string_view ns, std::string_view db, std::string_view tb,
                                            std::string_view ix) {
  KeyWriter w;
  // The byte after the marker is the option tag, 0 or 1, so the two suffixes enclose keys with and
  // without a pair.
  return index_base(w, ns, db, tb, ix).lit("!iu").range(kNul, kFF);
}

DecodeResult<IndexCountKey> IndexCountKey::read(Reader& r, size_t count) {
  Elements el(count, "struct IndexCountKey with 15 elements");
  IndexCountKey k;
  QLR_TRY_VOID(read_index_base(el, r, k.markers, k.ns, k.db, k.tb, k.ix));
  QLR_TRY_VOID(el.next());
  // The pair counts as one outer element, giving 12 + 3 = 15, and its two halves are counted
  // separately.
  if (QLR_TRY(r.option_tag())) {
    Elements pair_el(2, "a tuple of size 2");
    QLR_TRY_VOID(pair_el.next());
    platform::Uuid a = QLR_TRY(decode_uuid(r));
    QLR_TRY_VOID(pair_el.next());
    platform::Uuid b = QLR_TRY(decode_uuid(r));
    k.pair.emplace(a, b);
  }
  QLR_TRY_VOID(el.next());
  k.positive = QLR_TRY(r.boolean());
  QLR_TRY_VOID(el.next());
  k.magnitude = QLR_TRY(r.u64());
  return k;
}

// The names in the result are string_views, so the key bytes must outlive it.
EngineResult<IndexCountKey> IndexCountKey::decode(const Bytes& key) {
  Reader r(key);
  auto k = read(r);
  if (!k) return fail(to_engine(k.error()));
  return *k;
}

EngineResult<Ib> Ib::make(std::optional<std::string_view> ns, std::optional<std::string_view> db, std::string_view tb,
                          std::string_view ix, uint32_t appending, uint32_t batch) {
  // Must run before *ns and *db, since dereferencing an empty optional is undefined. The key then
  // borrows the caller's name buffers.
  QLR_TRY_VOID(check_session(ns, db));
  Ib k;
  k.ns = *ns;
  k.db = *db;
  k.tb = tb;
  k.ix = ix;
  k.batch = batch;
  k.appending = appending;
  return k;
}

EngineResult<Bytes> Ib::encode() const {
  KeyWriter w;
  return marked_index_base(w, markers, ns, db, tb, ix).u32(appending).u32(batch).finish();
}

EngineResult<KeyRange> Ib::range(std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix) {
  KeyWriter w;
  // The fields after the marker take 8 bytes, so ten 0xFF bytes sort above even the key where
  // appending and batch are both at their maximum.
  return index_base(w, ns, db, tb, ix)
      .lit("!ib")
      .range(kNul, std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10));
}

DecodeResult<Ib> Ib::read(Reader& r, size_t count) {
  Elements el(count, "struct Ib with 14 elements");
  Ib k;
  QLR_TRY_VOID(read_index_base(el, r, k.markers, k.ns, k.db, k.tb, k.ix));
  QLR_TRY_VOID(el.next());
  k.appending = QLR_TRY(r.u32());
  QLR_TRY_VOID(el.next());
  k.batch = QLR_TRY(r.u32());
  return k;
}

EngineResult<Ib> Ib::decode(const Bytes& key) {
  Reader r(key);
  auto k = read(r);
  if (!k) return fail(to_engine(k.error()));
  return *k;
}

EngineResult<Ip> Ip::make(std::optional<std::string_view> ns, std::optional<std::string_view> db, std::string_view tb,
                          std::string_view ix, sql::Id id) {
  QLR_TRY_VOID(check_session(ns, db));
  return Ip{*ns, *db, tb, ix, std::move(id)};
}

EngineResult<Bytes> Ip::encode() const {
  KeyWriter w;
  return index_base(w, ns, db, tb, ix).lit("!ip").id(id).finish();
}

// Nothing follows the marker, so an index has a single key of this kind.
EngineResult<Bytes> DeferredIndexKey::encode() const {
  KeyWriter w;
  return index_base(w, ns, db, tb, ix).lit("!df").finish();
}

// Reads the layout new_hn_key writes: the 12 base elements, then a 16-bit layer and a 64-bit node.
DecodeResult<HnswNode> HnswNode::read(Reader& r, size_t count) {
  Elements el(count, "struct HnswNode with 14 elements");
  HnswNode k;
  QLR_TRY_VOID(read_index_base(el, r, k.markers, k.ns, k.db, k.tb, k.ix));
  QLR_TRY_VOID(el.next());
  k.layer = QLR_TRY(r.u16());
  QLR_TRY_VOID(el.next());
  k.node = QLR_TRY(r.u64());
  return k;
}

}  // namespace qlr::engine::key
