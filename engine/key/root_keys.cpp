/*
 * Builds and reads the keys above the table level, and holds the element readers that other key
 * records share. Keys holding a name go through KeyWriter and return a result, since a name can be
 * refused; keys of fixed parts are put together as plain bytes and have no error to report. Scan
 * bounds are half-open and repeat the literal head of the matching encode, so a marker changed in
 * one place must be changed in both.
 */
#include "engine/key/value_key.h"
#include "engine/key/root_keys.h"

#include <cstring>

namespace qlr::engine::key {

namespace {

Bytes lit_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes with(std::string_view head, std::string_view tail) {
  Bytes b = lit_bytes(head);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

EngineResult<Bytes> ns_base(std::string_view ns, std::string_view tail) {
  KeyWriter w;
  w.lit("/*").name(ns).lit(tail);
  return w.finish();
}

}  // namespace

DecodeResult<void> read_marker(Elements& el, Reader& r, uint8_t& out) {
  QLR_TRY_VOID(el.next());
  out = QLR_TRY(r.u8());
  return {};
}

DecodeResult<void> read_name(Elements& el, Reader& r, std::string_view& out) {
  QLR_TRY_VOID(el.next());
  out = QLR_TRY(r.str());
  return {};
}

// n is how many bytes are wanted, count how many elements the caller allows. The bytes stand bare,
// without the length that KeyWriter::uuid puts in front. After a failure out holds the bytes read
// so far.
DecodeResult<void> read_byte_array(Reader& r, uint8_t* out, size_t n, size_t count) {
  const std::string expect = "an array of length " + std::to_string(n);
  Elements el(count, expect);
  for (size_t i = 0; i < n; ++i) {
    QLR_TRY_VOID(el.next());
    out[i] = QLR_TRY(r.u8());
  }
  return {};
}

EngineResult<Bytes> NodeKey::encode() const {
  KeyWriter w;
  w.lit("/!nd").raw_uuid(node);
  return w.finish();
}

// A key is 4 + 16 = 20 bytes. The end has sixteen 0xFF and a zero after the markers, 21 bytes, so
// even an id of all 0xFF is below it; a single 0xFF would shut out ids starting with that byte.
KeyRange NodeKey::range() { return {with("/!nd", kNul), with("/!nd", kAfterRawUuid)}; }

EngineResult<Bytes> NamespaceKey::encode() const {
  KeyWriter w;
  w.lit("/!ns").name(ns);
  return w.finish();
}
Bytes NamespaceKey::prefix() { return with("/!ns", kNul); }
// One 0xFF is enough after the markers when names are UTF-8, where that byte never occurs.
Bytes NamespaceKey::suffix() { return with("/!ns", kFF); }

EngineResult<Bytes> RootUserKey::encode() const {
  KeyWriter w;
  w.lit("/!us").name(user);
  return w.finish();
}
Bytes RootUserKey::prefix() { return with("/!us", kNul); }
Bytes RootUserKey::suffix() { return with("/!us", kFF); }

EngineResult<Bytes> RootAccessKey::encode() const {
  KeyWriter w;
  w.lit("/!ac").name(access);
  return w.finish();
}
Bytes RootAccessKey::prefix() { return with("/!ac", kNul); }
Bytes RootAccessKey::suffix() { return with("/!ac", kFF); }

EngineResult<Bytes> RootGrantKey::encode() const {
  KeyWriter w;
  w.lit("/&").name(access).lit("!gr").name(grant);
  return w.finish();
}

EngineResult<KeyRange> RootGrantKey::range(std::string_view access) {
  KeyWriter w;
  w.lit("/&").name(access).lit("!gr");
  return w.range(kNul, kFF);
}

EngineResult<Bytes> IndexCompactionKey::encode() const {
  KeyWriter w;
  w.raw(std::string_view(reinterpret_cast<const char*>(markers.data()), markers.size()));
  w.name(ns).name(db).name(tb).name(ix).uuid(first).uuid(second);
  return w.finish();
}

KeyRange IndexCompactionKey::range() { return {with("/!ic", kNul), with("/!ic", kFF)}; }

DecodeResult<IndexCompactionKey> IndexCompactionKey::read(Reader& r, size_t count) {
  Elements el(count, "struct IndexCompactionKey with 10 elements");
  IndexCompactionKey k;
  QLR_TRY_VOID(read_markers<4>(el, r, k.markers.data()));
  std::string_view name;
  // The list order is the order of the names in the key. They are copied into the record's own
  // strings, so the key need not outlive it.
  for (std::string* dst : {&k.ns, &k.db, &k.tb, &k.ix}) {
    QLR_TRY_VOID(read_name(el, r, name));
    *dst = std::string(name);
  }
  QLR_TRY_VOID(el.next());
  k.first = QLR_TRY(decode_uuid(r));
  QLR_TRY_VOID(el.next());
  k.second = QLR_TRY(decode_uuid(r));
  return k;
}

EngineResult<IndexCompactionKey> IndexCompactionKey::decode(const Bytes& key) {
  Reader r(key);
  auto k = read(r);
  if (!k) return fail(to_engine(k.error()));
  return std::move(*k);
}

// Leaves out first and second: two keys for one index are equal here even if their uuids differ.
bool IndexCompactionKey::eq(const IndexCompactionKey& o) const {
  return ns == o.ns && db == o.db && tb == o.tb && ix == o.ix;
}

Bytes NsIdSequenceKey::encode() { return lit_bytes("/!ni"); }

Bytes TaskLeaseKey::encode() const {
  Bytes b = lit_bytes("/!tl");
  Encoder(b).u16(task);
  return b;
}

Bytes VersionKey::encode() { return lit_bytes("!v"); }
// The start is the direct successor of the version key, which is thereby left out. '!' (0x21)
// sorts before '/' (0x2F), so the range takes in the keys that begin with '/'.
KeyRange VersionKey::range_after() { return {with("!v", kNul), Bytes{0xFF}}; }

Lq::Lq(const platform::Uuid& node_id, const platform::Uuid& lq_id) : node(node_id.bytes()), lq(lq_id.bytes()) {}

// Gives 2 + 16 + 3 + 16 = 37 bytes. The ids have a fixed width, so nothing has to separate them
// from the markers around them.
Bytes Lq::encode() const {
  Bytes b{markers[0], markers[1]};
  b.insert(b.end(), node.begin(), node.end());
  b.insert(b.end(), markers.begin() + 2, markers.end());
  b.insert(b.end(), lq.begin(), lq.end());
  return b;
}

KeyRange Lq::range(const platform::Uuid& node_id) {
  Bytes base = lit_bytes("/$");
  base.insert(base.end(), node_id.bytes().begin(), node_id.bytes().end());
  base.insert(base.end(), {'!', 'l', 'q'});
  KeyRange r{base, base};
  r.start.push_back(0);
  r.end.insert(r.end.end(), kAfterRawUuid.begin(), kAfterRawUuid.end());
  return r;
}

DecodeResult<Lq> Lq::read(Reader& r, size_t count) {
  Elements el(count, "struct Lq with 7 elements");
  Lq k;
  QLR_TRY_VOID(read_markers<2>(el, r, k.markers.data()));
  QLR_TRY_VOID(el.next());
  QLR_TRY_VOID(read_byte_array(r, k.node.data(), 16, 16));
  QLR_TRY_VOID(read_markers<3>(el, r, k.markers.data() + 2));
  QLR_TRY_VOID(el.next());
  QLR_TRY_VOID(read_byte_array(r, k.lq.data(), 16, 16));
  return k;
}

EngineResult<Lq> Lq::decode(const Bytes& key) {
  Reader r(key);
  auto k = read(r);
  if (!k) return fail(to_engine(k.error()));
  return *k;
}

// A prefix of the namespace's database, user, access and grant keys below.
EngineResult<Bytes> NsRootKey::encode() const { return ns_base(ns, {}); }

EngineResult<Bytes> DatabaseKey::encode() const {
  KeyWriter w;
  w.lit("/*").name(ns).lit("!db").name(db);
  return w.finish();
}

EngineResult<KeyRange> DatabaseKey::range(std::string_view ns) {
  KeyWriter w;
  w.lit("/*").name(ns).lit("!db");
  return w.range(kNul, kFF);
}

EngineResult<Bytes> NsUserKey::encode() const {
  KeyWriter w;
  w.lit("/*").name(ns).lit("!us").name(user);
  return w.finish();
}

EngineResult<KeyRange> NsUserKey::range(std::string_view ns) {
  KeyWriter w;
  w.lit("/*").name(ns).lit("!us");
  return w.range(kNul, kFF);
}

EngineResult<Bytes> NsAccessKey::encode() const {
  KeyWriter w;
  w.lit("/*").name(ns).lit("!ac").name(access);
  return w.finish();
}

EngineResult<KeyRange> NsAccessKey::range(std::string_view ns) {
  KeyWriter w;
  w.lit("/*").name(ns).lit("!ac");
  return w.range(kNul, kFF);
}

// A prefix of this access's grants, but not of its definition, which NsAccessKey puts under !ac.
EngineResult<Bytes> NsAccessRootKey::encode() const {
  KeyWriter w;
  w.lit("/*").name(ns).lit("&").name(access);
  return w.finish();
}

EngineResult<Bytes> NsGrantKey::encode() const {
  KeyWriter w;
  w.lit("/*").name(ns).lit("&").name(access).lit("!gr").name(grant);
  return w.finish();
}

EngineResult<KeyRange> NsGrantKey::range(std::string_view ns, std::string_view access) {
  KeyWriter w;
  w.lit("/*").name(ns).lit("&").name(access).lit("!gr");
  return w.range(kNul, kFF);
}

Bytes DbIdSequenceKey::encode() const {
  Bytes b = lit_bytes("/+");
  Encoder e(b);
  // The namespace is given by number, not by name, so no element can be refused, and its fixed
  // width lets !di follow directly.
  e.u32(ns_id);
  e.raw("!di");
  return b;
}

}  // namespace qlr::engine::key
