#include "engine/idx/vec/hnsw_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "engine/idx/tree/tree_store.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/roaring32.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::vec {
namespace {

constexpr uint32_t kPage = 1000;

template <class T>
EngineResult<T> stored(sql::RevisionResult<T> r) {
  if (!r) return std::unexpected(sql::to_engine(r.error()));
  return std::move(*r);
}

EngineError corrupted(const std::string& what) { return EngineError::make(ErrorCode::CorruptedIndex, what); }

EngineError hnsw_dimension_error(size_t current, size_t expected) {
  return EngineError::make(ErrorCode::InvalidVectorDimension, uint64_t(current), uint64_t(expected));
}

uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

std::vector<uint8_t> be64_bytes(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 7; i >= 0; --i, v >>= 8) out[size_t(i)] = uint8_t(v);
  return out;
}

// u64 LE bucket count, then per bucket its high half (u32 LE) and a 32-bit
// bitmap of the low halves.
void write_id_set(sql::Sink& out, const std::set<uint64_t>& ids) {
  std::vector<std::pair<uint32_t, std::set<uint32_t>>> buckets;
  for (uint64_t id : ids) {
    uint32_t hi = uint32_t(id >> 32);
    if (buckets.empty() || buckets.back().first != hi) buckets.push_back({hi, {}});
    buckets.back().second.insert(uint32_t(id));
  }
  uint64_t n = buckets.size();
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(n >> (8 * i)));
  for (const auto& [hi, lows] : buckets) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(hi >> (8 * i)));
    auto b = kvs::roaring32_encode(lows);
    out.insert(out.end(), b.begin(), b.end());
  }
}

EngineResult<std::set<uint64_t>> read_id_set(sql::Source& in) {
  auto head = stored(in.take(8));
  if (!head) return std::unexpected(head.error());
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | uint8_t((*head)[size_t(i)]);
  std::set<uint64_t> out;
  for (uint64_t b = 0; b < n; ++b) {
    auto hb = stored(in.take(4));
    if (!hb) return std::unexpected(hb.error());
    uint32_t hi = 0;
    for (int i = 3; i >= 0; --i) hi = (hi << 8) | uint8_t((*hb)[size_t(i)]);
    auto rest = in.rest();
    size_t used = 0;
    auto lows = kvs::roaring32_decode(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), used);
    if (!lows) return std::unexpected(corrupted(lows.error()));
    (void)in.take(used);
    for (uint32_t lo : *lows) out.insert((uint64_t(hi) << 32) | lo);
  }
  return out;
}

key::KeyVector key_vector(const Vector& v) {
  key::KeyVector k;
  k.type = key::KeyVector::Type(uint8_t(v.kind));
  k.f64 = v.f64;
  k.f32 = v.f32;
  k.i64 = v.i64;
  k.i32 = v.i32;
  k.i16 = v.i16;
  return k;
}

// About the memory a kept projection holds (texts and containers counted
// by their contents; bounded depth, deeper values at a flat rate).
size_t approx_bytes(const sql::Value& v, int depth = 0) {
  constexpr size_t kNode = 48;
  if (depth > 16) return kNode;
  switch (v.kind()) {
    case sql::ValueKind::Strand: return kNode + v.as_text().size();
    case sql::ValueKind::Array: {
      size_t n = kNode;
      for (const sql::Value& e : v.as_array()) n += approx_bytes(e, depth + 1);
      return n;
    }
    case sql::ValueKind::Object: {
      size_t n = kNode;
      for (const auto& [k, e] : v.as_object()) n += k.size() + approx_bytes(e, depth + 1);
      return n;
    }
    default: return kNode + 64;
  }
}

bool holds(const std::vector<DocId>& docs, DocId d) { return std::find(docs.begin(), docs.end(), d) != docs.end(); }

std::atomic<uint64_t> g_shared_verdict_searches{0};

}  // namespace

uint64_t shared_verdict_searches() { return g_shared_verdict_searches.load(std::memory_order_relaxed); }

std::vector<uint8_t> encode_element_docs(const ElementDocs& d) {
  sql::Sink out;
  sql::varint_write_u64(out, 1);
  sql::varint_write_u64(out, d.element);
  sql::varint_write_u64(out, 1);  // Ids64 revision
  if (d.docs.size() <= 8) {
    out.push_back(uint8_t(d.docs.size()));
    for (DocId id : d.docs) sql::varint_write_u64(out, id);
  } else {
    out.push_back(9);
    write_id_set(out, std::set<uint64_t>(d.docs.begin(), d.docs.end()));
  }
  return out;
}

EngineResult<ElementDocs> decode_element_docs(const std::vector<uint8_t>& bytes) {
  sql::Source in(bytes);
  ElementDocs d;
  if (auto r = stored(sql::read_revision(in, "ElementDocs", 1, 1)); !r) return std::unexpected(r.error());
  auto e = stored(sql::varint_read_u64(in));
  if (!e) return std::unexpected(e.error());
  d.element = *e;
  if (auto r = stored(sql::read_revision(in, "Ids64", 1, 1)); !r) return std::unexpected(r.error());
  auto form = stored(sql::read_variant(in, "Ids64", 1, 10));
  if (!form) return std::unexpected(form.error());
  if (*form <= 8) {
    for (uint32_t i = 0; i < *form; ++i) {
      auto id = stored(sql::varint_read_u64(in));
      if (!id) return std::unexpected(id.error());
      d.docs.push_back(*id);
    }
  } else {
    auto set = read_id_set(in);
    if (!set) return std::unexpected(set.error());
    d.docs.assign(set->begin(), set->end());
  }
  return d;
}

std::vector<uint8_t> encode_docs_state(const DocsState& s) {
  sql::Sink out;
  sql::varint_write_u64(out, 1);
  write_id_set(out, s.available);
  sql::varint_write_u64(out, s.next_doc_id);
  return out;
}

EngineResult<DocsState> decode_docs_state(const std::vector<uint8_t>& bytes) {
  sql::Source in(bytes);
  if (auto r = stored(sql::read_revision(in, "State", 1, 1)); !r) return std::unexpected(r.error());
  DocsState s;
  auto set = read_id_set(in);
  if (!set) return std::unexpected(set.error());
  s.available = std::move(*set);
  auto next = stored(sql::varint_read_u64(in));
  if (!next) return std::unexpected(next.error());
  s.next_doc_id = *next;
  return s;
}

std::vector<uint8_t> encode_element_vector(const Vector& v) {
  using K = sql::SharedVector::Kind;
  sql::Sink out;
  sql::varint_write_u64(out, 1);
  out.push_back(uint8_t(v.kind));
  sql::varint_write_u64(out, vector_len(v));
  switch (v.kind) {
    case K::F64: for (double x : v.f64) sql::write_f64(out, x); break;
    case K::F32: for (float x : v.f32) sql::write_f32(out, x); break;
    case K::I64: for (int64_t x : v.i64) sql::write_i64(out, x); break;
    case K::I32: for (int32_t x : v.i32) sql::write_i64(out, x); break;
    case K::I16: for (int16_t x : v.i16) sql::write_i64(out, x); break;
  }
  return out;
}

EngineResult<Vector> decode_element_vector(const std::vector<uint8_t>& bytes) {
  using K = sql::SharedVector::Kind;
  sql::Source in(bytes);
  if (auto r = stored(sql::read_revision(in, "SerializedVector", 1, 1)); !r) return std::unexpected(r.error());
  auto kind = stored(sql::read_variant(in, "SerializedVector", 1, 5));
  if (!kind) return std::unexpected(kind.error());
  auto n = stored(sql::read_count(in));
  if (!n) return std::unexpected(n.error());
  Vector v;
  v.kind = K(*kind);
  // Floats are stored as they lie in memory on a little-endian host: a
  // whole row is one copy. A short row takes the loop, which fails as
  // before at the element that runs out; so does an empty one, whose
  // unallocated buffer memcpy must not be handed.
  if constexpr (std::endian::native == std::endian::little) {
    const size_t width = v.kind == K::F64 ? 8 : v.kind == K::F32 ? 4 : 0;
    if (width != 0 && *n != 0 && *n <= in.remaining() / width) {
      const char* at = in.rest().data();
      if (v.kind == K::F64) {
        v.f64.resize(*n);
        std::memcpy(v.f64.data(), at, *n * 8);
      } else {
        v.f32.resize(*n);
        std::memcpy(v.f32.data(), at, *n * 4);
      }
      v.hash = sql::vector_hash(v);
      return v;
    }
  }
  for (size_t i = 0; i < *n; ++i) {
    switch (v.kind) {
      case K::F64: {
        auto x = stored(sql::read_f64(in));
        if (!x) return std::unexpected(x.error());
        v.f64.push_back(*x);
        break;
      }
      case K::F32: {
        auto x = stored(sql::read_f32(in));
        if (!x) return std::unexpected(x.error());
        v.f32.push_back(*x);
        break;
      }
      default: {
        auto x = stored(sql::read_i64(in));
        if (!x) return std::unexpected(x.error());
        if (v.kind == K::I64) v.i64.push_back(*x);
        else if (v.kind == K::I32) v.i32.push_back(int32_t(*x));
        else v.i16.push_back(int16_t(*x));
      }
    }
  }
  v.hash = sql::vector_hash(v);
  return v;
}

// ---------------------------------------------------------------------------

EngineResult<std::shared_ptr<StoredHnsw>> StoredHnsw::make(std::string ns, std::string db,
                                                           const sql::DefineIndexStatement& ix,
                                                           std::optional<uint64_t> seed,
                                                           const std::shared_ptr<kvs::IndexStoreRegistry>& stores) {
  auto g = Hnsw::create(ix.index.hnsw, seed);
  if (!g) return std::unexpected(g.error());
  std::shared_ptr<StoredHnsw> s(new StoredHnsw());
  s->prefix_ = key::IndexKeyPrefix::make(std::move(ns), std::move(db), ix.what, ix.name);
  s->tb_ = ix.what;
  s->dim_ = ix.index.hnsw.dimension;
  s->type_ = ix.index.hnsw.vector_type;
  s->g_ = std::move(*g);
  s->g_->track_changes(true);
  s->stores_ = stores;
  return s;
}

bool StoredHnsw::same_tx(const std::weak_ptr<kvs::KvTransaction>& w, const Tx& t) const {
  return !w.owner_before(t) && !t.owner_before(w);
}

void StoredHnsw::wrote_in(const Tx& handle) {
  has_owner_ = true;
  owner_ = handle;
  for (const auto& w : writers_)
    if (same_tx(w, handle)) return;
  std::erase_if(writers_, [](const auto& w) { return w.expired(); });
  writers_.push_back(handle);
  // Once committed, the cache holds committed data again.
  std::weak_ptr<StoredHnsw> self = weak_from_this();
  std::weak_ptr<kvs::KvTransaction> mine = handle;
  handle->after_commit([self, mine] {
    auto s = self.lock();
    if (!s) return;
    std::lock_guard lock(s->mu_);
    std::erase_if(s->writers_, [&](const auto& w) { return !w.owner_before(mine) && !mine.owner_before(w); });
    if (s->has_owner_ && !s->owner_.owner_before(mine) && !mine.owner_before(s->owner_)) s->has_owner_ = false;
  });
}

EngineResult<bool> StoredHnsw::load_layer(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, size_t level,
                                          LayerState& ls) {
  std::unordered_map<ElementId, std::vector<ElementId>> nodes;
  const auto lv = uint16_t(level);
  if (ls.chunks > 0) {
    std::vector<uint8_t> buf;
    for (uint32_t i = 0; i < ls.chunks; ++i) {
      auto v = tx.get(QLR_TRY(prefix_->new_hl_key(lv, i)));
      if (!v) return std::unexpected(v.error());
      if (!*v) return std::unexpected(EngineError::make(ErrorCode::Unreachable, "idx/trees/hnsw/layer:431: Missing chunk"));
      buf.insert(buf.end(), (*v)->begin(), (*v)->end());
    }
    if (!buf.empty()) {
      if (buf.size() < 4) return std::unexpected(corrupted("HNSW layer chunks"));
      const uint32_t n = (uint32_t(buf[0]) << 24) | (uint32_t(buf[1]) << 16) | (uint32_t(buf[2]) << 8) | buf[3];
      size_t at = 4;
      for (uint32_t i = 0; i < n; ++i) {
        if (buf.size() < at + 10) return std::unexpected(corrupted("HNSW layer chunks"));
        ElementId id = be64(&buf[at]);
        auto ids = node_from_bytes(std::span<const uint8_t>(buf).subspan(at + 8));
        if (!ids) return std::unexpected(corrupted("HNSW layer chunks"));
        at += 8 + 2 + 8 * ids->size();
        std::vector<ElementId> set;
        for (ElementId x : *ids)
          if (!holds(set, x)) set.push_back(x);
        nodes.insert_or_assign(id, std::move(set));
      }
    }
  }
  auto hn = QLR_TRY(prefix_->new_hn_range(lv));
  kvs::KeyRange range(std::move(hn.start), std::move(hn.end));
  uint64_t count = 0;
  while (true) {
    auto batch = tx.batch_keys_vals(range, kPage);
    if (!batch) return std::unexpected(batch.error());
    for (auto& [k, v] : batch->result) {
      if (ctx) {
        if (auto stop = ctx->stop_reason(count % 100 == 0)) {
          return std::unexpected(EngineError::make(*stop == dbs::StopReason::Cancelled ? ErrorCode::QueryCancelled
                                                                                       : ErrorCode::QueryTimedout));
        }
      }
      ++count;
      if (k.size() < 8) return std::unexpected(corrupted("HNSW node key"));
      auto ids = node_from_bytes(v);
      if (!ids) return std::unexpected(corrupted("HNSW node " + std::to_string(be64(&k[k.size() - 8]))));
      nodes.insert_or_assign(be64(&k[k.size() - 8]), std::move(*ids));
    }
    if (!batch->next) break;
    range = std::move(*batch->next);
  }
  bool converted = false;
  if (ls.chunks > 0 && tx.write()) {
    for (const auto& [id, set] : nodes) QLR_TRY_VOID(tx.set(QLR_TRY(prefix_->new_hn_key(lv, id)), node_to_bytes(set)));
    auto hl = QLR_TRY(prefix_->new_hl_range(lv));
    QLR_TRY_VOID(tx.delr(kvs::KeyRange(std::move(hl.start), std::move(hl.end))));
    ls.chunks = 0;
    converted = true;
  }
  g_->set_layer(level, std::move(nodes));
  return converted;
}

EngineResult<void> StoredHnsw::load_elements(kvs::KvTransaction& tx, bool all) {
  if (all) {
    g_->clear_elements();
    kvs::KeyRange range(QLR_TRY(prefix_->new_he_key(0)),
                        QLR_TRY(prefix_->new_he_key(std::numeric_limits<uint64_t>::max())));
    while (true) {
      auto batch = tx.batch_keys_vals(range, kPage);
      if (!batch) return std::unexpected(batch.error());
      for (auto& [k, v] : batch->result) {
        if (k.size() < 8) return std::unexpected(corrupted("HNSW element key"));
        g_->put_element(be64(&k[k.size() - 8]), QLR_TRY(decode_element_vector(v)));
      }
      if (!batch->next) break;
      range = std::move(*batch->next);
    }
    return {};
  }
  // Every element is on layer 0: drop what left it, read what joined it.
  for (ElementId e : g_->element_ids())
    if (!g_->on_layer(0, e)) g_->drop_element(e);
  // Only a reading transaction scans: a writer's reads stay the keys it reads.
  const std::vector<ElementId> zero = g_->layer_elements(0);
  if (!tx.write() && tx.shortcuts().on(dbs::Shortcut::IndexReads)) scan_missing_elements(tx, zero);
  for (ElementId e : zero) {
    if (g_->get_vector(e)) continue;
    auto v = tx.get(QLR_TRY(prefix_->new_he_key(e)));
    if (!v) return std::unexpected(v.error());
    if (*v) g_->put_element(e, QLR_TRY(decode_element_vector(**v)));
  }
  return {};
}

void StoredHnsw::scan_missing_elements(kvs::KvTransaction& tx, std::span<const ElementId> zero) {
  size_t missing = 0;
  for (ElementId e : zero) missing += g_->get_vector(e) == nullptr;
  // A few joined elements are cheaper read one by one.
  if (missing < 64 || missing * 4 < zero.size()) return;
  auto first = prefix_->new_he_key(0);
  auto last = prefix_->new_he_key(std::numeric_limits<uint64_t>::max());
  if (!first || !last) return;
  const size_t key_size = first->size();
  kvs::KeyRange range(std::move(*first), std::move(*last));
  while (true) {
    auto batch = tx.batch_keys_vals(range, kPage);
    if (!batch) return;
    for (auto& [k, v] : batch->result) {
      // Only what the one-by-one read would find: an element key of layer
      // 0 that holds no vector yet and whose bytes decode. Anything else is
      // left to that read, which fails or skips as it always did.
      if (k.size() != key_size) continue;
      const ElementId e = be64(&k[k.size() - 8]);
      if (!g_->on_layer(0, e) || g_->get_vector(e)) continue;
      auto vec = decode_element_vector(v);
      if (vec) g_->put_element(e, std::move(*vec));
    }
    if (!batch->next) return;
    range = std::move(*batch->next);
  }
}

EngineResult<HnswState> StoredHnsw::read_state(kvs::KvTransaction& tx) const {
  auto bytes = tx.get(QLR_TRY(prefix_->new_hs_key()));
  if (!bytes) return std::unexpected(bytes.error());
  HnswState st;
  if (*bytes) {
    sql::Source in(**bytes);
    st = QLR_TRY(stored(read_hnsw_state(in)));
  }
  return st;
}

EngineResult<HnswState> StoredHnsw::search_state(kvs::KvTransaction& tx, std::optional<uint64_t> at) {
  if (at) {
    std::lock_guard lock(seen_mu_);
    if (seen_.at == at && seen_.state) return *seen_.state;
  }
  HnswState st = QLR_TRY(read_state(tx));
  if (at) {
    std::lock_guard lock(seen_mu_);
    if (seen_.at != at) seen_ = SeenHeads{at, {}, {}};
    seen_.state = st;
  }
  return st;
}

EngineResult<bool> StoredHnsw::search_same_ids(kvs::KvTransaction& tx, std::optional<uint64_t> at) {
  if (at) {
    std::lock_guard lock(seen_mu_);
    if (seen_.at == at && seen_.ids) return *seen_.ids == docs_tag_ && docs_tag_known_;
  }
  auto ids = QLR_TRY(tx.get(QLR_TRY(prefix_->new_hd_key(std::nullopt))));
  const bool same = ids == docs_tag_ && docs_tag_known_;
  if (at) {
    std::lock_guard lock(seen_mu_);
    if (seen_.at != at) seen_ = SeenHeads{at, {}, {}};
    seen_.ids = std::move(ids);
  }
  return same;
}

bool StoredHnsw::other_life(const kvs::KvTransaction& tx) const {
  auto stores = stores_.lock();
  return stores && tree::lives_may_differ(stores.get(), prefix_->ns(), prefix_->db(), tb_, prefix_->ix(), life_,
                                          tx.tree_life());
}

bool StoredHnsw::in_step(const kvs::KvTransaction& tx, const Tx& handle, const HnswState& st) const {
  if (invalid_ || st != state_ || (tx.write() && st.layer_zero.chunks != 0)) return false;
  bool self_wrote = false;
  for (const auto& w : writers_) self_wrote = self_wrote || same_tx(w, handle);
  const bool owned_by_me = has_owner_ && same_tx(owner_, handle);
  if (owned_by_me) return true;
  return !has_owner_ && !self_wrote && !other_life(tx);
}

EngineResult<void> StoredHnsw::check_state(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, const Tx& handle) {
  HnswState st = QLR_TRY(read_state(tx));
  bool self_wrote = false;
  for (const auto& w : writers_) self_wrote = self_wrote || same_tx(w, handle);
  const bool owned_by_me = has_owner_ && same_tx(owner_, handle);
  // Another transaction's uncommitted changes, changes of this one the
  // cache no longer holds, or another life of the index: rebuild
  // everything, vectors included (an element id of a cancelled insertion,
  // or of the other life, may carry another vector in the store).
  const bool rebuild = invalid_ || (has_owner_ && !owned_by_me) || (self_wrote && !owned_by_me) ||
                       (!owned_by_me && other_life(tx));
  const bool reload_all = rebuild || (tx.write() && st.layer_zero.chunks != 0);
  if (!rebuild && !reload_all && st == state_) return {};
  {
    std::lock_guard docs(docs_mu_);
    docs_cache_.clear();
    things_cache_.clear();
    docs_direct_.clear();
    things_direct_.clear();
    unsure_keys_.clear();
    docs_read_one_by_one_ = 0;
    docs_scanned_ = false;
    things_read_one_by_one_ = 0;
    things_scanned_ = false;
    things_scan_at_ = 0;
  }
  docs_tag_ = QLR_TRY(tx.get(QLR_TRY(prefix_->new_hd_key(std::nullopt))));
  docs_tag_known_ = true;
  // What this transaction wrote and has not put in yet is read back too.
  QLR_TRY_VOID(write_pending(tx));
  invalid_ = true;  // until the load completes
  bool changed = false;
  bool zero_loaded = false;
  if (reload_all || st.layer_zero.version != state_.layer_zero.version) {
    changed = QLR_TRY(load_layer(ctx, tx, 0, st.layer_zero)) || changed;
    zero_loaded = true;
  }
  for (size_t i = 0; i < st.upper_layers.size(); ++i) {
    bool cached = i < state_.upper_layers.size() && i < g_->upper_layers();
    if (cached && !reload_all && st.upper_layers[i].version == state_.upper_layers[i].version) continue;
    changed = QLR_TRY(load_layer(ctx, tx, i + 1, st.upper_layers[i])) || changed;
  }
  g_->keep_upper(st.upper_layers.size());
  if (rebuild || zero_loaded) QLR_TRY_VOID(load_elements(tx, rebuild));
  g_->set_entry_point(st.entry_point);
  g_->set_next_id(st.element_counter);
  (void)g_->take_changes();
  state_ = st;
  life_ = tx.tree_life();
  invalid_ = false;
  has_owner_ = self_wrote;
  if (self_wrote) owner_ = handle;
  if (changed) {
    sql::Sink out;
    write_revisioned(out, state_);
    QLR_TRY_VOID(tx.set(QLR_TRY(prefix_->new_hs_key()), std::move(out)));
    wrote_in(handle);
  }
  return {};
}

struct StoredHnsw::PendingNodes {
  using Ops = std::map<std::vector<uint8_t>, std::optional<std::vector<uint8_t>>>;
  std::mutex mu;
  kvs::KvTransaction* tx = nullptr;
  Ops ops;
  bool queued = false;  // its write is among the transaction's before-commit work

  EngineResult<void> write() {
    Ops now;
    {
      std::lock_guard lock(mu);
      now.swap(ops);
      queued = false;
    }
    for (auto& [k, v] : now) QLR_TRY_VOID(v ? tx->set(k, std::move(*v)) : tx->del(k));
    return {};
  }
  // Called with mu held.
  static void queue(const std::shared_ptr<PendingNodes>& p) {
    if (p->queued || p->ops.empty()) return;
    p->queued = true;
    p->tx->before_commit([p]() -> EngineResult<void> { return p->write(); });
  }
};

std::shared_ptr<StoredHnsw::PendingNodes> StoredHnsw::pending_of(kvs::KvTransaction& tx) {
  std::erase_if(pending_, [](const auto& w) { return w.expired(); });
  for (const auto& w : pending_)
    if (auto p = w.lock(); p && p->tx == &tx) return p;
  auto p = std::make_shared<PendingNodes>();
  p->tx = &tx;
  // Held by the transaction for the rest of its life, so a live list is
  // always of a live transaction. A savepoint rolled back takes back what
  // was noted since it opened (opening one writes what was noted before).
  tx.join_save_points([p]() -> std::function<void()> {
    std::lock_guard lock(p->mu);
    return [p, held = p->ops]() {
      std::lock_guard lock(p->mu);
      p->ops = held;
      PendingNodes::queue(p);
    };
  });
  pending_.push_back(p);
  return p;
}

EngineResult<void> StoredHnsw::write_pending(kvs::KvTransaction& tx) {
  for (const auto& w : pending_)
    if (auto p = w.lock(); p && p->tx == &tx) QLR_TRY_VOID(p->write());
  return {};
}

// Writes what the graph changed: vectors and the state at once, the nodes
// of each changed layer (its version raised once) before the commit.
EngineResult<void> StoredHnsw::flush(kvs::KvTransaction& tx) {
  Hnsw::Changes c = g_->take_changes();
  for (ElementId e : c.added)
    if (const Vector* v = g_->get_vector(e)) QLR_TRY_VOID(tx.set(QLR_TRY(prefix_->new_he_key(e)), encode_element_vector(*v)));
  for (ElementId e : c.removed) QLR_TRY_VOID(tx.del(QLR_TRY(prefix_->new_he_key(e))));
  state_.upper_layers.resize(g_->upper_layers());
  const size_t levels = std::max(c.written.size(), c.dropped.size());
  std::shared_ptr<PendingNodes> pending;
  for (size_t lv = 0; lv < levels; ++lv) {
    bool any = false;
    // The layer's node keys differ only in their element ids.
    std::optional<std::vector<uint8_t>> first;
    auto node_key = [&](ElementId e) -> EngineResult<std::vector<uint8_t>> {
      if (!first) first = QLR_TRY(prefix_->new_hn_key(uint16_t(lv), 0));
      return node_key_of(*first, e);
    };
    if (lv < c.written.size()) {
      for (ElementId e : c.written[lv]) {
        auto set = g_->links(lv, e);
        if (!set) continue;
        if (!pending) pending = pending_of(tx);
        auto key = QLR_TRY(node_key(e));
        std::lock_guard lock(pending->mu);
        pending->ops.insert_or_assign(std::move(key), node_to_bytes(*set));
        PendingNodes::queue(pending);
        any = true;
      }
    }
    if (lv < c.dropped.size()) {
      for (ElementId e : c.dropped[lv]) {
        if (!pending) pending = pending_of(tx);
        auto key = QLR_TRY(node_key(e));
        std::lock_guard lock(pending->mu);
        pending->ops.insert_or_assign(std::move(key), std::nullopt);
        PendingNodes::queue(pending);
        any = true;
      }
    }
    if (!any) continue;
    LayerState& ls = lv == 0 ? state_.layer_zero : state_.upper_layers[lv - 1];
    ++ls.version;
  }
  state_.entry_point = g_->entry_point();
  state_.element_counter = g_->next_id();
  sql::Sink out;
  write_revisioned(out, state_);
  return tx.set(QLR_TRY(prefix_->new_hs_key()), std::move(out));
}

EngineResult<Vector> StoredHnsw::to_vector(const sql::Value& v) const {
  auto vec = vector_from_value(v, type_);
  if (!vec) return std::unexpected(vec.error());
  if (vector_len(*vec) != dim_) return std::unexpected(hnsw_dimension_error(vector_len(*vec), dim_));
  return vec;
}

EngineResult<void> StoredHnsw::validate(const std::vector<sql::Value>& values) const {
  for (const auto& v : values) {
    if (v.is_nullish()) continue;
    auto r = to_vector(v);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

EngineResult<std::optional<ElementDocs>> StoredHnsw::docs_of(kvs::KvTransaction& tx, const Vector& v) {
  auto bytes = tx.get(QLR_TRY(prefix_->new_hv_key(key_vector(v))));
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<ElementDocs>{};
  return QLR_TRY(decode_element_docs(**bytes));
}

EngineResult<std::optional<sql::Thing>> StoredHnsw::thing_of(kvs::KvTransaction& tx, DocId doc) {
  auto bytes = tx.get(QLR_TRY(prefix_->new_hd_key(doc)));
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<sql::Thing>{};
  return sql::Thing{tb_, QLR_TRY(kvs::catalog::decode<sql::Id>(**bytes))};
}

EngineResult<void> StoredHnsw::map_vector(kvs::KvTransaction& tx, Vector v, DocId doc, bool fresh) {
  auto key = QLR_TRY(prefix_->new_hv_key(key_vector(v)));
  auto held = QLR_TRY(docs_of(tx, v));
  ElementDocs d;
  if (held) {
    if (holds(held->docs, doc)) return {};
    d = std::move(*held);
    d.docs.push_back(doc);
    if (d.docs.size() > 8) std::sort(d.docs.begin(), d.docs.end());
    docs_changed(d.element, fresh);
  } else {
    const HnswState before = state_;
    auto e = g_->insert(std::move(v));
    if (!e) {
      invalid_ = true;
      return std::unexpected(e.error());
    }
    auto r = flush(tx);
    docs_changed(*e, r && state_ != before);
    if (!r) {
      invalid_ = true;
      return r;
    }
    d = ElementDocs{*e, {doc}};
  }
  return tx.set(std::move(key), encode_element_docs(d));
}

EngineResult<void> StoredHnsw::unmap_vector(kvs::KvTransaction& tx, const Vector& v, DocId doc) {
  auto held = QLR_TRY(docs_of(tx, v));
  if (!held || !holds(held->docs, doc)) return {};
  std::erase(held->docs, doc);
  auto key = QLR_TRY(prefix_->new_hv_key(key_vector(v)));
  if (!held->docs.empty()) {
    // The id state shows the freed id until it is taken again.
    docs_changed(held->element, true);
    {
      std::lock_guard lock(docs_mu_);
      freed_from_[doc].push_back(held->element);
    }
    return tx.set(std::move(key), encode_element_docs(*held));
  }
  const HnswState before = state_;
  QLR_TRY_VOID(tx.del(std::move(key)));
  auto r = g_->remove(held->element);
  if (!r) {
    docs_changed(held->element, false);
    invalid_ = true;
    return std::unexpected(r.error());
  }
  auto f = flush(tx);
  docs_changed(held->element, f && state_ != before);
  if (!f) invalid_ = true;
  return f;
}

void StoredHnsw::join_docs(const Tx& handle) {
  for (const auto& w : docs_joined_)
    if (same_tx(w, handle)) return;
  std::erase_if(docs_joined_, [](const auto& w) { return w.expired(); });
  docs_joined_.push_back(handle);
  // A rolled-back savepoint takes back documents and ids searches may have
  // kept: none is taken until the next load.
  std::weak_ptr<StoredHnsw> self = weak_from_this();
  handle->join_save_points([self]() -> std::function<void()> {
    return [self]() {
      auto s = self.lock();
      if (!s) return;
      std::unique_lock lock(s->mu_);
      std::lock_guard docs(s->docs_mu_);
      s->docs_cache_.clear();
      s->things_cache_.clear();
      s->docs_direct_.clear();
      s->things_direct_.clear();
      s->docs_tag_known_ = false;
      s->docs_read_one_by_one_ = 0;
      s->docs_scanned_ = false;
      s->things_read_one_by_one_ = 0;
      s->things_scanned_ = false;
      s->things_scan_at_ = 0;
    };
  });
}

EngineResult<std::vector<uint8_t>> element_docs_key(const key::IndexKeyPrefix& prefix, const Vector& v) {
  using K = sql::SharedVector::Kind;
  // The empty vector's key less its end mark, each element's order-keeping
  // bits big-endian, the end mark: what the key writer puts down.
  key::KeyVector empty;
  empty.type = key::KeyVector::Type(uint8_t(v.kind));
  std::vector<uint8_t> out = QLR_TRY(prefix.new_hv_key(empty));
  if (out.empty() || out.back() != 0x01) return prefix.new_hv_key(key_vector(v));
  const size_t head = out.size() - 1;
  const size_t width = v.kind == K::F64 || v.kind == K::I64 ? 8 : v.kind == K::I16 ? 2 : 4;
  out.resize(head + vector_len(v) * width + 1);
  uint8_t* at = out.data() + head;
  auto put = [&](auto bits) {
    bits = std::byteswap(bits);
    std::memcpy(at, &bits, sizeof bits);
    at += sizeof bits;
  };
  switch (v.kind) {
    case K::F64:
      for (double x : v.f64) {
        const auto b = std::bit_cast<uint64_t>(x);
        put(b >> 63 ? ~b : b ^ (uint64_t{1} << 63));
      }
      break;
    case K::F32:
      for (float x : v.f32) {
        const auto b = std::bit_cast<uint32_t>(x);
        put(b >> 31 ? ~b : b ^ (uint32_t{1} << 31));
      }
      break;
    case K::I64: for (int64_t x : v.i64) put(uint64_t(x) ^ (uint64_t{1} << 63)); break;
    case K::I32: for (int32_t x : v.i32) put(uint32_t(x) ^ (uint32_t{1} << 31)); break;
    case K::I16: for (int16_t x : v.i16) put(uint16_t(uint16_t(x) ^ 0x8000u)); break;
  }
  *at = 0x01;
  return out;
}

namespace {

// Whether `k`, a key of the document maps whose first head_size bytes are
// those of `kind`'s vectors, is element_docs_key(prefix, v); F64 rows are
// compared in place, anything else against the key made.
bool is_docs_key_of(const std::vector<uint8_t>& k, size_t head_size, sql::SharedVector::Kind kind,
                    const key::IndexKeyPrefix& prefix, const Vector& v) {
  if (v.kind != sql::SharedVector::Kind::F64 || v.kind != kind) {
    auto key = element_docs_key(prefix, v);
    return key && *key == k;
  }
  if (k.size() != head_size + v.f64.size() * 8 + 1 || k.back() != 0x01) return false;
  const uint8_t* at = k.data() + head_size;
  for (double x : v.f64) {
    const auto b = std::bit_cast<uint64_t>(x);
    const uint64_t want = std::byteswap(b >> 63 ? ~b : b ^ (uint64_t{1} << 63));
    uint64_t got;
    std::memcpy(&got, at, 8);
    if (got != want) return false;
    at += 8;
  }
  return true;
}

// Whether a search looks `c` up: an empty one is passed by. Most of a
// search's elements find its own maps and the unsure ids empty; an empty
// map's lookup takes no hash here, so passing it by saves the call and the
// walk to its end.
template <class C>
bool worth_asking(const C& c) {
  return !c.empty();
}

}  // namespace

void StoredHnsw::docs_changed(ElementId e, bool shown) {
  std::lock_guard lock(docs_mu_);
  docs_cache_.erase(e);
  docs_direct_.erase(e);
  unsure_keys_.erase(e);
  if (!shown) docs_unsure_.insert(e);
}

EngineResult<const std::optional<ElementDocs>*> StoredHnsw::search_docs(
    kvs::KvTransaction& tx, ElementId e, bool same_ids, bool kept,
    std::unordered_map<ElementId, std::optional<ElementDocs>>& own) {
  if (worth_asking(own)) {
    if (auto it = own.find(e); it != own.end()) return &it->second;
  }
  const Vector* v = g_->get_vector(e);
  bool sure = false;
  // A kept entry is never unsure: both change together, and only while no
  // search runs.
  if (v && kept && same_ids) {
    if (const auto* held = docs_direct_.get(e)) return held;
    std::lock_guard lock(docs_mu_);
    if (!worth_asking(docs_unsure_) || !docs_unsure_.contains(e)) {
      if (auto it = docs_cache_.find(e); it != docs_cache_.end()) return &it->second;
      sure = true;
    }
  }
  std::optional<ElementDocs> d;
  if (v && !sure && kept) {
    const std::vector<uint8_t>* key = nullptr;
    {
      std::lock_guard lock(docs_mu_);
      if (auto it = unsure_keys_.find(e); it != unsure_keys_.end()) key = &it->second;
    }
    std::vector<uint8_t> made;
    if (!key) {
      made = QLR_TRY(element_docs_key(*prefix_, *v));
      key = &made;
      std::lock_guard lock(docs_mu_);
      if (unsure_keys_.size() < kMaxUnsureKeys) key = &unsure_keys_.try_emplace(e, std::move(made)).first->second;
    }
    auto bytes = tx.get(*key);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes) d = QLR_TRY(decode_element_docs(**bytes));
  } else if (v && kept) {
    auto bytes = QLR_TRY(tx.get(QLR_TRY(element_docs_key(*prefix_, *v))));
    if (bytes) d = QLR_TRY(decode_element_docs(*bytes));
  } else if (v) {
    d = QLR_TRY(docs_of(tx, *v));
  }
  if (sure) {
    std::lock_guard lock(docs_mu_);
    ++docs_read_one_by_one_;
    const auto* held = &docs_cache_.try_emplace(e, std::move(d)).first->second;
    docs_direct_.set(e, held);
    return held;
  }
  return &own.emplace(e, std::move(d)).first->second;
}

void StoredHnsw::scan_element_docs(kvs::KvTransaction& tx) {
  key::KeyVector empty;
  empty.type = key::KeyVector::Type(uint8_t(vector_kind(type_)));
  auto head = prefix_->new_hv_key(empty);
  // The keys of this type's vectors: the empty vector's key less its end
  // mark, then the elements (see element_docs_key).
  if (!head || head->size() < 2 || head->back() != 0x01 || (*head)[head->size() - 2] == 0xff) return;
  head->pop_back();
  const size_t head_size = head->size();
  std::vector<uint8_t> end = *head;
  ++end.back();
  kvs::KeyRange range(std::move(*head), std::move(end));
  while (true) {
    auto batch = tx.batch_keys_vals(range, kDocsPage);
    if (!batch) return;
    for (auto& [k, v] : batch->result) {
      // Kept only where the read by key would find these very bytes: the
      // element they name holds the vector this key is made from.
      auto d = decode_element_docs(v);
      if (!d) continue;
      const ElementId e = d->element;
      const Vector* vec = g_->get_vector(e);
      if (!vec || !is_docs_key_of(k, head_size, vector_kind(type_), *prefix_, *vec)) continue;
      std::lock_guard lock(docs_mu_);
      if (!docs_unsure_.contains(e)) docs_direct_.set(e, &docs_cache_.try_emplace(e, std::move(*d)).first->second);
    }
    if (!batch->next) return;
    range = std::move(*batch->next);
  }
}

void StoredHnsw::scan_doc_records(kvs::KvTransaction& tx) {
  auto first = prefix_->new_hd_key(0);
  auto last = prefix_->new_hd_key(std::numeric_limits<uint64_t>::max());
  if (!first || !last) return;
  // Every id's key is `head` and the id big-endian, when the key of a
  // second id shows that shape; empty: each key is made again.
  std::vector<uint8_t> head;
  if (first->size() >= 8) {
    constexpr DocId kProbe = 0x0102030405060708;
    auto probe = prefix_->new_hd_key(kProbe);
    const size_t n = first->size() - 8;
    // The range then runs from head and id 0 to head and the last id, so
    // every key in it of that length starts with head.
    auto same_head = [&](const std::vector<uint8_t>& key) {
      return key.size() == first->size() && std::equal(first->begin(), first->begin() + ptrdiff_t(n), key.begin());
    };
    if (probe && same_head(*probe) && same_head(*last) && be64(first->data() + n) == 0 &&
        be64(probe->data() + n) == kProbe && be64(last->data() + n) == std::numeric_limits<uint64_t>::max())
      head.assign(first->begin(), first->begin() + ptrdiff_t(n));
  }
  kvs::KeyRange range(std::move(*first), std::move(*last));
  while (true) {
    auto batch = tx.batch_keys_vals(range, kPage);
    if (!batch) return;
    for (auto& [k, v] : batch->result) {
      // Kept only where thing_of would read these very bytes and decode them.
      if (k.size() < 8) continue;
      const DocId doc = be64(&k[k.size() - 8]);
      if (!head.empty()) {
        if (k.size() != head.size() + 8) continue;
      } else {
        auto key = prefix_->new_hd_key(doc);
        if (!key || *key != k) continue;
      }
      // A record kept already stays as it is: nothing to decode.
      std::lock_guard lock(docs_mu_);
      if (things_unsure_.contains(doc) || things_cache_.contains(doc)) continue;
      auto id = kvs::catalog::decode<sql::Id>(v);
      if (id) things_direct_.set(doc, &things_cache_.try_emplace(doc, sql::Thing{tb_, std::move(*id)}).first->second);
    }
    if (!batch->next) return;
    range = std::move(*batch->next);
  }
}

EngineResult<void> StoredHnsw::update(const dbs::FrozenContext& ctx, const Tx& handle, const sql::Thing& rid,
                                      const std::optional<std::vector<sql::Value>>& old_values,
                                      const std::optional<std::vector<sql::Value>>& new_values) {
  std::lock_guard lock(mu_);
  kvs::KvTransaction& tx = *handle;
  join_docs(handle);
  // The allocation state is read from the store at every update: another
  // transaction's freed or taken ids are never served from memory.
  const auto state_key = QLR_TRY(prefix_->new_hd_key(std::nullopt));
  DocsState docs;
  if (auto b = QLR_TRY(tx.get(state_key))) docs = QLR_TRY(decode_docs_state(*b));
  // Compared with what was last written, not with what was read: an update
  // that frees a document id and takes the same one back must still
  // overwrite the state its removal half wrote, or the id stays free and
  // the next record is given it too.
  DocsState written = docs;
  auto finish = [&]() -> EngineResult<void> {
    if (docs == written) return {};
    written = docs;
    auto bytes = encode_docs_state(docs);
    docs_tag_ = bytes;
    docs_tag_known_ = true;
    return tx.set(state_key, std::move(bytes));
  };
  auto run = [&]() -> EngineResult<void> {
    const auto hi_key = QLR_TRY(prefix_->new_hi_key(rid.id));
    if (old_values) {
      if (auto held = QLR_TRY(tx.get(hi_key))) {
        if (held->size() != 8) return std::unexpected(corrupted("Invalid HNSW index id"));
        DocId doc = be64(held->data());
        {
          std::lock_guard lock(docs_mu_);
          things_cache_.erase(doc);
          things_direct_.erase(doc);
        }
        QLR_TRY_VOID(tx.del(QLR_TRY(prefix_->new_hd_key(doc))));
        QLR_TRY_VOID(tx.del(hi_key));
        docs.available.insert(doc);
        QLR_TRY_VOID(check_state(ctx, tx, handle));
        wrote_in(handle);
        for (const auto& v : *old_values) {
          if (v.is_nullish()) continue;
          QLR_TRY_VOID(unmap_vector(tx, QLR_TRY(to_vector(v)), doc));
        }
        QLR_TRY_VOID(finish());
      }
    }
    if (new_values) {
      QLR_TRY_VOID(check_state(ctx, tx, handle));
      wrote_in(handle);
      DocId doc;
      bool fresh = false;
      if (auto held = QLR_TRY(tx.get(hi_key))) {
        if (held->size() != 8) return std::unexpected(corrupted("Invalid HNSW index id"));
        doc = be64(held->data());
      } else {
        if (!docs.available.empty()) {
          doc = *docs.available.begin();
          docs.available.erase(docs.available.begin());
          // The id state may now be one an older snapshot saw.
          std::lock_guard lock(docs_mu_);
          things_cache_.erase(doc);
          things_direct_.erase(doc);
          things_unsure_.insert(doc);
          if (auto it = freed_from_.find(doc); it != freed_from_.end()) {
            for (ElementId e : it->second) {
              docs_cache_.erase(e);
              docs_direct_.erase(e);
              docs_unsure_.insert(e);
            }
            freed_from_.erase(it);
          }
        } else {
          doc = docs.next_doc_id++;
          fresh = true;
          std::lock_guard lock(docs_mu_);
          things_cache_.erase(doc);
          things_direct_.erase(doc);
        }
        QLR_TRY_VOID(tx.set(hi_key, be64_bytes(doc)));
        QLR_TRY_VOID(tx.set(QLR_TRY(prefix_->new_hd_key(doc)), QLR_TRY(kvs::catalog::encode(rid.id))));
      }
      for (const auto& v : *new_values) {
        if (v.is_nullish()) continue;
        QLR_TRY_VOID(map_vector(tx, QLR_TRY(to_vector(v)), doc, fresh));
      }
      QLR_TRY_VOID(finish());
    }
    return {};
  };
  return run();
}

EngineResult<std::deque<KnnHit>> StoredHnsw::knn_search(const dbs::FrozenContext& ctx, const Tx& handle,
                                                        std::span<const sql::Number> query, size_t k, size_t ef,
                                                        const VectorConditionChecker& checker,
                                                        const SharedVerdicts* sharing) {
  auto q = vector_from_numbers(query, type_);
  if (!q) return std::unexpected(q.error());
  if (vector_len(*q) != dim_) return std::unexpected(hnsw_dimension_error(vector_len(*q), dim_));
  kvs::KvTransaction& tx = *handle;
  // Two reading transactions at one stored state read the same bytes: a
  // search takes the heads and the verdicts a search at its state kept.
  // The state cannot change within a search: it is asked for once.
  const bool kept_by_state = tx.shortcuts().on(dbs::Shortcut::VectorSearch);
  if (!kept_by_state) sharing = nullptr;
  const std::optional<uint64_t> state = kept_by_state ? tx.read_state() : std::nullopt;
  // A graph in step with what this transaction sees is searched by any
  // number of readers at once; bringing it in step takes it alone.
  const HnswState seen = QLR_TRY(search_state(tx, state));
  std::shared_lock shared(mu_);
  std::unique_lock alone(mu_, std::defer_lock);
  if (!in_step(tx, handle, seen)) {
    shared.unlock();
    alone.lock();
    QLR_TRY_VOID(check_state(ctx, tx, handle));
  }
  std::deque<KnnHit> out;
  if (k == 0) return out;
  std::unordered_map<DocId, std::optional<sql::Thing>> things;
  std::unordered_map<DocId, bool> verdicts;
  std::unordered_map<ElementId, std::optional<ElementDocs>> element_docs;
  const bool same_ids = QLR_TRY(search_same_ids(tx, state));
  // Documents and records kept across searches, and read in one scan once
  // many were read one by one.
  const bool docs_kept = tx.shortcuts().on(dbs::Shortcut::Caches);
  if (same_ids && docs_kept && !tx.write() && tx.shortcuts().on(dbs::Shortcut::IndexReads)) {
    bool scan = false;
    {
      std::lock_guard lock(docs_mu_);
      scan = !docs_scanned_ && docs_read_one_by_one_ >= std::max<size_t>(kDocsBeforeScan, g_->len() / 8);
      if (scan) docs_scanned_ = true;
    }
    if (scan) scan_element_docs(tx);
    scan = false;
    {
      std::lock_guard lock(docs_mu_);
      if (!things_scanned_ && things_read_one_by_one_ >= kDocsBeforeScan) {
        // Once an eighth of the documents the kept id state holds were
        // read; worked out once a load.
        if (things_scan_at_ == 0) {
          size_t docs = 0;
          if (docs_tag_) {
            if (auto st = decode_docs_state(*docs_tag_); st && st->next_doc_id >= st->available.size())
              docs = size_t(st->next_doc_id - st->available.size());
          }
          // A record read by its key costs about seven scanned ones: at an
          // eighth the reads have cost about what the whole scan does.
          things_scan_at_ = std::max(kDocsBeforeScan, docs / 8);
        }
        scan = things_read_one_by_one_ >= things_scan_at_;
        if (scan) things_scanned_ = true;
      }
    }
    if (scan) scan_doc_records(tx);
  }
  // A document's record: kept across searches where its documents are.
  auto thing = [&](DocId d) -> EngineResult<const std::optional<sql::Thing>*> {
    if (worth_asking(things)) {
      if (auto it = things.find(d); it != things.end()) return &it->second;
    }
    bool sure = false;
    if (docs_kept && same_ids) {
      if (const auto* held = things_direct_.get(d)) return held;
      std::lock_guard lock(docs_mu_);
      if (!worth_asking(things_unsure_) || !things_unsure_.contains(d)) {
        if (auto it = things_cache_.find(d); it != things_cache_.end()) return &it->second;
        sure = true;
      }
    }
    auto t = QLR_TRY(thing_of(tx, d));
    if (sure) {
      std::lock_guard lock(docs_mu_);
      ++things_read_one_by_one_;
      const auto* held = &things_cache_.try_emplace(d, std::move(t)).first->second;
      things_direct_.set(d, held);
      return held;
    }
    return &things.emplace(d, std::move(t)).first->second;
  };
  // Verdicts earlier searches of the same stored state kept, and the
  // documents this search accepted by one of them.
  std::shared_ptr<VerdictMap> kept;
  if (sharing && checker && state) kept = verdicts_at(*state, sharing->condition);
  // Kept verdicts are never taken back: asked again, one answers alike, so
  // they are left where they are kept and asked again.
  bool took_kept = false;
  auto accepts_doc = [&](DocId d) -> EngineResult<bool> {
    if (worth_asking(verdicts)) {
      if (auto it = verdicts.find(d); it != verdicts.end()) return it->second;
    }
    auto take_kept = [&](const KeptVerdict& v) {
      took_kept = true;
      return v.ok;
    };
    // Where the table covers d it holds every verdict the map does, once
    // the map's lock is let go.
    const auto in_table = kept ? kept->direct.find(d) : DirectSlots<KeptVerdict>::Found{};
    if (in_table.covered) {
      if (in_table.entry) return take_kept(*in_table.entry);
    } else if (kept) {
      std::lock_guard lock(kept->mu);
      if (auto it = kept->by_doc.find(d); it != kept->by_doc.end()) return take_kept(it->second);
    }
    const auto* t = QLR_TRY(thing(d));
    bool ok = *t ? QLR_TRY(checker(**t)) : false;
    verdicts.emplace(d, ok);
    // A document without a record is refused on this state whatever asks.
    if (kept && (!*t || sharing->last_shareable == nullptr || *sharing->last_shareable) &&
        verdict_count_.load(std::memory_order_relaxed) < kMaxSharedVerdicts) {
      KeptVerdict v{ok, nullptr};
      if (ok && *t && sharing->last_projection && *sharing->last_projection) {
        const size_t bytes = approx_bytes(**sharing->last_projection);
        if (projection_bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kMaxProjectionBytes) {
          v.projection = *sharing->last_projection;
        } else {
          projection_bytes_.fetch_sub(bytes, std::memory_order_relaxed);
        }
      }
      std::lock_guard lock(kept->mu);
      if (auto [it, fresh] = kept->by_doc.emplace(d, std::move(v)); fresh) {
        verdict_count_.fetch_add(1, std::memory_order_relaxed);
        kept->direct.set(d, &it->second);
      }
    }
    return ok;
  };
  auto docs_of_element = [&](ElementId e) { return search_docs(tx, e, same_ids, docs_kept, element_docs); };
  // An element qualifies when one of its records does.
  Hnsw::Accept accept = [&](ElementId e) -> EngineResult<bool> {
    const auto* d = QLR_TRY(docs_of_element(e));
    if (!*d) return false;
    for (DocId doc : (*d)->docs)
      if (QLR_TRY(accepts_doc(doc))) return true;
    return false;
  };
  auto found = checker ? g_->knn_search_checked(*q, k, ef, accept) : g_->knn_search(*q, k, ef);
  if (!found) return std::unexpected(found.error());
  if (took_kept) g_shared_verdict_searches.fetch_add(1, std::memory_order_relaxed);
  for (const auto& [d, e] : *found) {
    if (out.size() >= k) break;
    const auto* en = QLR_TRY(docs_of_element(e));
    if (!*en) continue;  // an element without documents is skipped
    for (DocId doc : (*en)->docs) {
      if (out.size() >= k) break;
      if (checker && !QLR_TRY(accepts_doc(doc))) continue;
      const auto* t = QLR_TRY(thing(doc));
      if (!*t) continue;
      // Accepted, and not decided by this search: by a kept verdict.
      std::shared_ptr<const sql::Value> projection;
      const bool by_kept = kept && (!worth_asking(verdicts) || !verdicts.contains(doc));
      const auto in_table = by_kept ? kept->direct.find(doc) : DirectSlots<KeptVerdict>::Found{};
      if (in_table.covered) {
        if (in_table.entry) projection = in_table.entry->projection;
      } else if (by_kept) {
        std::lock_guard lock(kept->mu);
        if (auto it = kept->by_doc.find(doc); it != kept->by_doc.end()) projection = it->second.projection;
      }
      out.push_back({**t, d, by_kept, std::move(projection)});
    }
  }
  return out;
}

std::shared_ptr<StoredHnsw::VerdictMap> StoredHnsw::verdicts_at(uint64_t state, const std::string& condition) {
  std::lock_guard lock(verdicts_mu_);
  if (verdicts_state_ && state < *verdicts_state_) return nullptr;
  const bool full = verdict_count_.load(std::memory_order_relaxed) >= kMaxSharedVerdicts ||
                    (!verdicts_.contains(condition) && verdicts_.size() >= kMaxSharedConditions);
  if (!verdicts_state_ || state > *verdicts_state_ || full) {
    verdicts_.clear();
    verdict_count_.store(0, std::memory_order_relaxed);
    projection_bytes_.store(0, std::memory_order_relaxed);
    verdicts_state_ = state;
  }
  auto& map = verdicts_[condition];
  if (!map) map = std::make_shared<VerdictMap>();
  return map;
}

EngineResult<std::optional<DocId>> StoredHnsw::doc_id(const Tx& handle, const sql::Thing& rid) {
  auto held = handle->get(QLR_TRY(prefix_->new_hi_key(rid.id)));
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::optional<DocId>{};
  if ((*held)->size() != 8) return std::unexpected(corrupted("Invalid HNSW index id"));
  return std::optional<DocId>(be64((*held)->data()));
}

EngineResult<size_t> StoredHnsw::vector_count(const dbs::FrozenContext& ctx, const Tx& handle) {
  std::lock_guard lock(mu_);
  QLR_TRY_VOID(check_state(ctx, *handle, handle));
  return g_->len();
}

size_t StoredHnsw::cached_vector_count() {
  std::lock_guard lock(mu_);
  return g_->len();
}

}  // namespace qlr::engine::idx::vec
