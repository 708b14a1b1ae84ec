#include "engine/kvs/cache_map.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <list>
#include <mutex>

#include "engine/key/value_key.h"
#include "engine/kvs/cache_name_hash.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::kvs {

namespace {

uint64_t byte_at(const char* p, size_t i) { return static_cast<unsigned char>(p[i]); }

// p[0..rest) (rest below 8) as one big-endian number, from two loads that
// may overlap: an overlapping byte lands at the same place from both, so
// or-ing them is exact.
uint64_t big_endian_tail(const char* p, size_t rest) {
  static_assert(std::endian::native == std::endian::little);
  if (rest >= 4) {
    uint32_t first = 0;
    uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + rest - 4, 4);
    return (static_cast<uint64_t>(__builtin_bswap32(first)) << (8 * (rest - 4))) | __builtin_bswap32(last);
  }
  if (rest == 0) return 0;
  return (byte_at(p, 0) << (8 * (rest - 1))) | (byte_at(p, rest / 2) << (8 * (rest - 1 - rest / 2))) |
         byte_at(p, rest - 1);
}

// Every statement looks up a few definitions by their names; the names are
// taken eight bytes at a time rather than byte by byte.
template <bool kWordTail>
uint64_t name_hash(std::string_view t) {
  uint64_t x = 0x9E3779B97F4A7C15ull ^ t.size();
  size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, t.data() + i, 8);
    x = (x ^ word) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
  }
  uint64_t tail = 0;
  const size_t rest = t.size() - i;
  if constexpr (kWordTail) {
    tail = big_endian_tail(t.data() + i, rest);
  } else {
    for (; i < t.size(); ++i) tail = (tail << 8) | static_cast<unsigned char>(t[i]);
  }
  x = (x ^ tail) * 0x94D049BB133111EBull;
  return x ^ (x >> 29);
}

// An array, object or range id holds values equal across number kinds
// (t:[1f] = t:[1dec]) that are keys of two records: such ids are matched by
// their key bytes. The other kinds are equal exactly when their keys are.
bool matched_by_key(const sql::Id& id) {
  using K = sql::Id::Kind;
  return id.kind() == K::Array || id.kind() == K::Object || id.kind() == K::Range;
}

// The id's key bytes; empty for an id that has none.
key::Bytes id_key_bytes(const sql::Id& id) {
  key::Bytes out;
  key::Encoder e(out);
  if (!key::encode_id(e, id)) out.clear();
  return out;
}

// The stored copy of `v`, whose hash the caller has taken already.
CacheStoredKey stored_key(const CacheLookupView& v, uint64_t hash) {
  CacheStoredKey k;
  k.variant = v.variant;
  k.ntexts = v.ntexts;
  for (uint8_t i = 0; i < v.ntexts; ++i) k.texts[i] = std::string(v.texts[i]);
  k.uuid = v.uuid;
  if (v.id) {
    k.id = std::make_shared<const sql::Id>(*v.id);
    if (matched_by_key(*v.id)) k.id_key = id_key_bytes(*v.id);
  }
  k.hash = hash;
  return k;
}

}  // namespace

uint64_t cache_name_hash(std::string_view t) { return name_hash<true>(t); }
uint64_t cache_name_hash_bytewise(std::string_view t) { return name_hash<false>(t); }

uint64_t CacheLookupView::hash() const {
  sql::NodeHasher h;
  h.add(variant);
  for (uint8_t i = 0; i < ntexts; ++i) h.add(cache_name_hash(texts[i]));
  if (uuid) {
    const auto& b = uuid->bytes();
    h.add(cache_name_hash(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
  }
  if (id) sql::node_hash(*id, h);
  return h.finish();
}

CacheStoredKey CacheStoredKey::from(const CacheLookupView& v) { return stored_key(v, v.hash()); }

bool CacheStoredKey::matches(const CacheLookupView& v) const {
  if (variant != v.variant || ntexts != v.ntexts || uuid != v.uuid) return false;
  for (uint8_t i = 0; i < ntexts; ++i)
    if (texts[i] != v.texts[i]) return false;
  if (static_cast<bool>(id) != (v.id != nullptr)) return false;
  if (!id) return true;
  if (!matched_by_key(*id)) return sql::node_eq(*id, *v.id);
  return matched_by_key(*v.id) && !id_key.empty() && id_key == id_key_bytes(*v.id);
}

EngineError cache_conversion_error(std::string_view expected, std::source_location where) {
  std::string_view file = where.file_name();
  if (auto p = file.rfind("engine/"); p != std::string_view::npos) file.remove_prefix(p);
  std::string text(file);
  text += ':' + std::to_string(where.line()) + ": Unable to convert type into Entry::";
  text += expected;
  return EngineError::make(ErrorCode::Unreachable, std::move(text));
}

struct CacheMap::Shard {
  struct Node {
    CacheStoredKey key;
    CacheSlot slot;
  };
  using Order = std::list<Node>;

  mutable std::shared_mutex mutex;
  uint64_t capacity = 0;
  Order order;  // oldest insertion first
  std::unordered_multimap<uint64_t, Order::iterator> index;

  Order::iterator* find(const CacheLookupView& key, uint64_t hash) {
    auto [b, e] = index.equal_range(hash);
    for (auto it = b; it != e; ++it)
      if (it->second->key.matches(key)) return &it->second;
    return nullptr;
  }
  // Moves the node into `released`, to be freed once the lock is dropped.
  void unlink(Order::iterator node, Order& released) {
    auto [b, e] = index.equal_range(node->key.hash);
    for (auto it = b; it != e; ++it)
      if (it->second == node) {
        index.erase(it);
        break;
      }
    released.splice(released.end(), order, node);
  }
};

CacheMap::CacheMap(uint64_t capacity)
    : capacity_(capacity), shard_count_(std::clamp<uint64_t>(capacity, 1, kMaxShards)) {}

CacheMap::~CacheMap() {
  for (auto& s : shards_) delete s.load(std::memory_order_relaxed);
}

uint64_t CacheMap::shard_capacity(uint64_t index) const {
  return capacity_ / shard_count_ + (index < capacity_ % shard_count_ ? 1 : 0);
}

CacheMap::Shard& CacheMap::shard_at(uint64_t index) {
  std::atomic<Shard*>& slot = shards_[index];
  if (Shard* s = slot.load(std::memory_order_acquire)) return *s;
  auto made = std::make_unique<Shard>();
  made->capacity = shard_capacity(index);
  Shard* expected = nullptr;
  // Two first inserts may race: the loser's shard is dropped, empty.
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *expected;
}

std::optional<CacheSlot> CacheMap::get(const CacheLookupView& key) const {
  const uint64_t h = key.hash();
  Shard* s = shards_[shard_index(h)].load(std::memory_order_acquire);
  if (!s) return std::nullopt;
  std::shared_lock lock(s->mutex);
  if (auto* node = s->find(key, h)) return (*node)->slot;
  return std::nullopt;
}

void CacheMap::insert(const CacheLookupView& key, CacheSlot slot) {
  const uint64_t h = key.hash();
  const uint64_t index = shard_index(h);
  if (shard_capacity(index) == 0) return;
  Shard& s = shard_at(index);
  CacheStoredKey stored = stored_key(key, h);
  // Released outside the lock: a payload's last reference may free a
  // large definition list.
  Shard::Order released;
  {
    std::unique_lock lock(s.mutex);
    if (auto* node = s.find(key, h)) s.unlink(*node, released);
    while (s.order.size() >= s.capacity) s.unlink(s.order.begin(), released);
    s.order.push_back(Shard::Node{std::move(stored), std::move(slot)});
    s.index.emplace(h, std::prev(s.order.end()));
  }
}

void CacheMap::remove(const CacheLookupView& key) {
  const uint64_t h = key.hash();
  Shard* s = shards_[shard_index(h)].load(std::memory_order_acquire);
  if (!s) return;
  Shard::Order released;
  std::unique_lock lock(s->mutex);
  if (auto* node = s->find(key, h)) s->unlink(*node, released);
}

void CacheMap::clear() {
  for (auto& slot : shards_) {
    Shard* s = slot.load(std::memory_order_acquire);
    if (!s) continue;
    Shard::Order released;
    std::unique_lock lock(s->mutex);
    s->index.clear();
    released.swap(s->order);
  }
}

uint64_t CacheMap::size() const {
  uint64_t n = 0;
  for (const auto& slot : shards_) {
    Shard* s = slot.load(std::memory_order_acquire);
    if (!s) continue;
    std::shared_lock lock(s->mutex);
    n += s->order.size();
  }
  return n;
}

}  // namespace qlr::engine::kvs
