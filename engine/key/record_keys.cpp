/*
 * Turns record, graph edge, reference and index entry keys into bytes and most of them back.
 * Encoding chains elements onto a local KeyWriter, which holds the first refused element until
 * finish() or range() reports it. Decoding goes through decode_whole to the type's read, which
 * takes the elements in the order encode wrote them, so the two must change together. The range
 * functions rebuild the same head from the table base and a marker.
 */
#include "engine/key/record_keys.h"

#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::key {

namespace {

// The markers come from the caller, so a record that was read is encoded again with the marker
// bytes it was read with.
KeyWriter& marked_base(KeyWriter& w, const std::array<uint8_t, 5>& m, std::string_view ns, std::string_view db,
                       std::string_view tb) {
  return w.byte(m[0]).byte(m[1]).name(ns).byte(m[2]).name(db).byte(m[3]).name(tb).byte(m[4]);
}

// The first seven elements shared by the table-level key records.
DecodeResult<void> read_base(Elements& el, Reader& r, std::array<uint8_t, 5>& m, std::string_view& ns,
                             std::string_view& db, std::string_view& tb) {
  QLR_TRY_VOID(read_markers<2>(el, r, m.data()));
  QLR_TRY_VOID(read_name(el, r, ns));
  QLR_TRY_VOID(read_marker(el, r, m[2]));
  QLR_TRY_VOID(read_name(el, r, db));
  QLR_TRY_VOID(read_marker(el, r, m[3]));
  QLR_TRY_VOID(read_name(el, r, tb));
  return read_marker(el, r, m[4]);
}

DecodeResult<sql::Id> read_id(Elements& el, Reader& r) {
  QLR_TRY_VOID(el.next());
  return decode_id(r);
}

template <class K>
EngineResult<K> decode_whole(const Bytes& key) {
  Reader r(key);
  auto k = K::read(r);
  if (!k) return fail(to_engine(k.error()));
  return std::move(*k);
}

}  // namespace

KeyWriter& index_base(KeyWriter& w, std::string_view ns, std::string_view db, std::string_view tb,
                      std::string_view ix) {
  return table_base(w, ns, db, tb).lit("+").name(ix);
}

EngineResult<Bytes> Thing::encode() const {
  KeyWriter w;
  return marked_base(w, markers, ns, db, tb).id(id).finish();
}

EngineResult<Bytes> Thing::encode(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id) {
  // Has to equal the default markers of Thing, or the two encode forms would write different keys
  // for one record.
  static constexpr std::array<uint8_t, 5> kMarkers{'/', '*', '*', '*', '*'};
  KeyWriter w;
  return marked_base(w, kMarkers, ns, db, tb).id(id).finish();
}

DecodeResult<Thing> Thing::read(Reader& r, size_t count) {
  Elements el(count, "struct Thing with 9 elements");
  Thing k;
  QLR_TRY_VOID(read_base(el, r, k.markers, k.ns, k.db, k.tb));
  k.id = QLR_TRY(read_id(el, r));
  return k;
}

EngineResult<Thing> Thing::decode(const Bytes& key) { return decode_whole<Thing>(key); }

EngineResult<Bytes> Graph::encode() const {
  KeyWriter w;
  return marked_base(w, markers, ns, db, tb).id(id).u32(static_cast<uint32_t>(eg)).name(ft).id(fk).finish();
}

DecodeResult<Graph> Graph::read(Reader& r, size_t count) {
  Elements el(count, "struct Graph with 12 elements");
  Graph k;
  QLR_TRY_VOID(read_base(el, r, k.markers, k.ns, k.db, k.tb));
  k.id = QLR_TRY(read_id(el, r));
  QLR_TRY_VOID(el.next());
  // The counterpart of the u32 that encode writes from Dir: renumbering Dir would change the
  // meaning of stored keys.
  k.eg = static_cast<Dir>(QLR_TRY(r.variant(sql::kDirKinds)));
  QLR_TRY_VOID(read_name(el, r, k.ft));
  k.fk = QLR_TRY(read_id(el, r));
  return k;
}

EngineResult<Graph> Graph::decode(const Bytes& key) { return decode_whole<Graph>(key); }

// The bounds are the head up to the id plus 0x00 and plus 0xFF. A key that goes on with 0x00 is
// inside, while one that goes on with 0xFF is at or after the end and so outside.
EngineResult<KeyRange> graph_range_id(std::string_view ns, std::string_view db, std::string_view tb,
                                      const sql::Id& id) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("~").id(id).range(kNul, kFF);
}

EngineResult<KeyRange> graph_range_id_dir(std::string_view ns, std::string_view db, std::string_view tb,
                                          const sql::Id& id, Dir dir) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("~").id(id).u32(static_cast<uint32_t>(dir)).range(kNul, kFF);
}

EngineResult<KeyRange> graph_range_id_dir_table(std::string_view ns, std::string_view db, std::string_view tb,
                                                const sql::Id& id, Dir dir, std::string_view other_tb) {
  KeyWriter w;
  table_base(w, ns, db, tb).lit("~").id(id).u32(static_cast<uint32_t>(dir)).name(other_tb);
  return w.range(kNul, kFF);
}

EngineResult<Bytes> Ref::encode() const {
  KeyWriter w;
  return marked_base(w, markers, ns, db, tb).id(id).name(ft).name(ff).id(fk).finish();
}

DecodeResult<Ref> Ref::read(Reader& r, size_t count) {
  Elements el(count, "struct Ref with 12 elements");
  Ref k;
  QLR_TRY_VOID(read_base(el, r, k.markers, k.ns, k.db, k.tb));
  k.id = QLR_TRY(read_id(el, r));
  QLR_TRY_VOID(read_name(el, r, k.ft));
  QLR_TRY_VOID(read_name(el, r, k.ff));
  k.fk = QLR_TRY(read_id(el, r));
  return k;
}

EngineResult<Ref> Ref::decode(const Bytes& key) { return decode_whole<Ref>(key); }

EngineResult<KeyRange> ref_range_id(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("&").id(id).range(kNul, kFF);
}

EngineResult<KeyRange> ref_range_id_name(std::string_view ns, std::string_view db, std::string_view tb,
                                         const sql::Id& id, std::string_view from_tb) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("&").id(id).name(from_tb).range(kNul, kFF);
}

EngineResult<KeyRange> ref_range_id_name_name(std::string_view ns, std::string_view db, std::string_view tb,
                                              const sql::Id& id, std::string_view from_tb,
                                              std::string_view from_field) {
  KeyWriter w;
  return table_base(w, ns, db, tb).lit("&").id(id).name(from_tb).name(from_field).range(kNul, kFF);
}

// The bare base is a prefix of the index's entries, which go on with '*', and of its state keys,
// which go on with '!'.
EngineResult<Bytes> IndexRootKey::encode() const {
  KeyWriter w;
  return index_base(w, ns, db, tb, ix).finish();
}

EngineResult<Bytes> IndexEntryRootKey::encode() const {
  KeyWriter w;
  return index_base(w, ns, db, tb, ix).lit("*").finish();
}

EngineResult<Bytes> IndexEntryKey::encode() const {
  // Used for a null values pointer, which is thus written as an empty array.
  static const sql::Array kNone;
  KeyWriter w;
  index_base(w, ns, db, tb, ix).lit("*").values(values ? *values : kNone);
  // The tag byte tells a look-up bound from an entry. With value bytes V, the bound V 00 sorts
  // before V 01 id, so a scan from it meets the entries holding exactly these values.
  if (id == nullptr) return w.byte(0).finish();
  return w.byte(1).id(*id).finish();
}

EngineResult<Bytes> IndexEntryKey::values_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                                 std::string_view ix, const sql::Array& values) {
  KeyWriter w;
  return index_base(w, ns, db, tb, ix).lit("*").values(values).finish();
}

// The encoder extends the by-value head in place. The head must come without the closing 0x01,
// because encode_values writes its own after the values; a leftover one would sit in front of the
// first value and the bytes would differ from those encode writes.
EngineResult<Bytes> IndexEntryKey::values_prefix_on(Bytes head, const sql::Array& values) {
  Encoder e(head);
  if (auto r = encode_values(e, values); !r) return fail(to_engine(r.error()));
  return head;
}

EngineResult<Bytes> IndexEntryKey::values_start(std::string_view ns, std::string_view db, std::string_view tb,
                                                std::string_view ix, const sql::Array& values) {
  Bytes b = QLR_TRY(values_prefix(ns, db, tb, ix, values));
  // The last byte is the array's closing 0x01. For values [a] the prefix ends in a 01, the start
  // in a 00 and the end in a FF, so [a] itself and a longer [a, b] both lie between, provided b's
  // first byte is under 0xFF.
  b.back() = 0x00;
  return b;
}

EngineResult<Bytes> IndexEntryKey::values_end(std::string_view ns, std::string_view db, std::string_view tb,
                                              std::string_view ix, const sql::Array& values) {
  Bytes b = QLR_TRY(values_prefix(ns, db, tb, ix, values));
  b.back() = 0xFF;
  return b;
}

}  // namespace qlr::engine::key
