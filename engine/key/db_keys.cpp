/*
 * Builds the byte keys of one database's records and the bounds for scanning them. Keys made from
 * names start with the database base and add a marker that keeps their family apart; the range,
 * prefix and suffix methods stop after the last marker and add a bound. Ts and Cf can also be read
 * back, field by field in the order their encode writes. TbIdSequenceKey stands apart, using
 * numeric ids and Encoder directly.
 */
#include "engine/key/db_keys.h"

#include "engine/key/root_keys.h"

namespace qlr::engine::key {

namespace {

KeyWriter& db_base(KeyWriter& w, std::string_view ns, std::string_view db) {
  return w.lit("/*").name(ns).lit("*").name(db);
}

std::string_view as_view(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

EngineResult<Bytes> DbRootKey::encode() const {
  KeyWriter w;
  return db_base(w, ns, db).finish();
}

EngineResult<Bytes> DbDefKey::encode() const {
  KeyWriter w;
  return db_base(w, ns, db).lit(marker_).name(name).finish();
}

EngineResult<KeyRange> DbDefKey::family(std::string_view marker, std::string_view ns, std::string_view db) {
  KeyWriter w;
  return db_base(w, ns, db).lit(marker).range(kNul, kFF);
}

EngineResult<Bytes> ModelKey::encode() const {
  KeyWriter w;
  return db_base(w, ns, db).lit("!ml").name(name).name(version).finish();
}

EngineResult<KeyRange> ModelKey::range(std::string_view ns, std::string_view db) {
  KeyWriter w;
  return db_base(w, ns, db).lit("!ml").range(kNul, kFF);
}

EngineResult<Bytes> Ts::encode() const {
  KeyWriter w;
  // The marker bytes come from the record, not from literals, so a key that was read is written
  // back with the markers it had. The default markers spell the same base and "!ts" that prefix
  // and suffix write.
  w.byte(markers[0]).byte(markers[1]).name(ns).byte(markers[2]).name(db);
  return w.byte(markers[3]).byte(markers[4]).byte(markers[5]).u64(ts).finish();
}

EngineResult<Bytes> Ts::prefix(std::string_view ns, std::string_view db) {
  KeyWriter w;
  return db_base(w, ns, db).lit("!ts").finish_with(kNul);
}

EngineResult<Bytes> Ts::suffix(std::string_view ns, std::string_view db) {
  KeyWriter w;
  return db_base(w, ns, db).lit("!ts").finish_with(kFF);
}

DecodeResult<Ts> Ts::read(Reader& r, size_t count) {
  // The nine elements are two markers, a name, a marker, a name, three markers and the number; a
  // smaller count fails at the first missing one.
  Elements el(count, "struct Ts with 9 elements");
  Ts k;
  QLR_TRY_VOID(read_markers<2>(el, r, k.markers.data()));
  QLR_TRY_VOID(read_name(el, r, k.ns));
  QLR_TRY_VOID(read_marker(el, r, k.markers[2]));
  QLR_TRY_VOID(read_name(el, r, k.db));
  QLR_TRY_VOID(read_markers<3>(el, r, k.markers.data() + 3));
  QLR_TRY_VOID(el.next());
  k.ts = QLR_TRY(r.u64());
  return k;
}

EngineResult<Ts> Ts::decode(const Bytes& key) {
  Reader r(key);
  auto k = read(r);
  if (!k) return fail(to_engine(k.error()));
  return *k;
}

EngineResult<Bytes> VersionstampKey::encode() const {
  KeyWriter w;
  return db_base(w, ns, db).lit("!vs").finish();
}

EngineResult<Bytes> DbAccessRootKey::encode() const {
  KeyWriter w;
  return db_base(w, ns, db).lit("&").name(access).finish();
}

EngineResult<Bytes> DbGrantKey::encode() const {
  KeyWriter w;
  return db_base(w, ns, db).lit("&").name(access).lit("!gr").name(grant).finish();
}

EngineResult<KeyRange> DbGrantKey::range(std::string_view ns, std::string_view db, std::string_view access) {
  KeyWriter w;
  return db_base(w, ns, db).lit("&").name(access).lit("!gr").range(kNul, kFF);
}

EngineResult<Bytes> Cf::encode() const {
  KeyWriter w;
  w.byte(markers[0]).byte(markers[1]).name(ns).byte(markers[2]).name(db).byte(markers[3]);
  // The versionstamp has a fixed width of ten bytes, so it needs no length or terminator and may
  // hold zero bytes.
  return w.raw(as_view(vs.data(), vs.size())).byte(markers[4]).name(tb).finish();
}

EngineResult<KeyRange> Cf::range(std::string_view ns, std::string_view db) {
  KeyWriter w;
  return db_base(w, ns, db).lit("#").range({}, kFF);
}

EngineResult<Bytes> Cf::prefix_at(std::string_view ns, std::string_view db, const Versionstamp& vs) {
  KeyWriter w;
  // The key ends right after the versionstamp, where a full entry goes on with a marker and table,
  // so it sorts before the entries of that versionstamp.
  return db_base(w, ns, db).lit("#").raw(as_view(vs.data(), vs.size())).finish();
}

DecodeResult<Cf> Cf::read(Reader& r, size_t count) {
  Elements el(count, "struct Cf with 9 elements");
  Cf k;
  QLR_TRY_VOID(read_markers<2>(el, r, k.markers.data()));
  QLR_TRY_VOID(read_name(el, r, k.ns));
  QLR_TRY_VOID(read_marker(el, r, k.markers[2]));
  QLR_TRY_VOID(read_name(el, r, k.db));
  QLR_TRY_VOID(read_marker(el, r, k.markers[3]));
  QLR_TRY_VOID(el.next());
  QLR_TRY_VOID(read_byte_array(r, k.vs.data(), 10, 10));
  QLR_TRY_VOID(read_marker(el, r, k.markers[4]));
  QLR_TRY_VOID(read_name(el, r, k.tb));
  return k;
}

Bytes TbIdSequenceKey::encode() const {
  // Holds no text, so no step here can fail. Ids 1 and 2 give 14 bytes: 2F 2B, 00 00 00 01, 2A, 00
  // 00 00 02, 21 74 69.
  Bytes b{'/', '+'};
  Encoder e(b);
  e.u32(ns_id);
  e.u8('*');
  e.u32(db_id);
  e.raw("!ti");
  return b;
}

}  // namespace qlr::engine::key
