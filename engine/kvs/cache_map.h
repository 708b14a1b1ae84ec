// The bounded concurrent map under both catalog caches. A lookup is a
// borrowed view (texts, a version or node id, a record id); the map keeps
// an owned copy as the key of each entry, made only on insert. Entries are
// type-erased shared payloads, so copying one copies references only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/err/engine_error.h"
#include "platform/uuid.h"

namespace qlr::engine::sql {
class Id;
}

namespace qlr::engine::kvs {

// Every list payload: one immutable array shared by the cache and callers.
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

// Borrowed: must not outlive the texts, uuid or id it views.
struct CacheLookupView {
  uint8_t variant = 0;
  uint8_t ntexts = 0;
  std::array<std::string_view, 4> texts{};
  std::optional<platform::Uuid> uuid;
  const sql::Id* id = nullptr;

  // Covers the variant and then every field in order, as the stored key's.
  [[nodiscard]] uint64_t hash() const;
};

struct CacheStoredKey {
  uint8_t variant = 0;
  uint8_t ntexts = 0;
  std::array<std::string, 4> texts{};
  std::optional<platform::Uuid> uuid;
  std::shared_ptr<const sql::Id> id;
  // The id's key bytes where its value equality is wider than its key's
  // (empty when the id has no key): two records can have ids equal by value.
  std::vector<uint8_t> id_key;
  uint64_t hash = 0;

  [[nodiscard]] static CacheStoredKey from(const CacheLookupView& v);
  [[nodiscard]] bool matches(const CacheLookupView& v) const;
};

// One cached value: the entry variant, a shared payload and, for the
// single-object variant, the payload's run-time type. `uuid` serves the
// entries that hold a version by value.
struct CacheSlot {
  uint8_t variant = 0;
  std::shared_ptr<const void> object;
  const std::type_info* type = nullptr;
  platform::Uuid uuid;
};

// Unreachable: "file:line: Unable to convert type into Entry::<expected>".
[[nodiscard]] EngineError cache_conversion_error(std::string_view expected,
                                                 std::source_location where = std::source_location::current());

// Sharded so that tasks on different keys rarely meet; readers of a shard
// share its lock. Each shard owns a fixed part of the capacity and evicts
// its oldest insertion first, so the whole map never holds more entries
// than its capacity. A shard is built at its first insert: every
// transaction has a map, and most put a few entries in it or none.
class CacheMap {
 public:
  explicit CacheMap(uint64_t capacity);
  ~CacheMap();
  CacheMap(const CacheMap&) = delete;
  CacheMap& operator=(const CacheMap&) = delete;

  [[nodiscard]] std::optional<CacheSlot> get(const CacheLookupView& key) const;
  void insert(const CacheLookupView& key, CacheSlot slot);
  void remove(const CacheLookupView& key);
  void clear();
  [[nodiscard]] uint64_t capacity() const { return capacity_; }
  [[nodiscard]] uint64_t size() const;

 private:
  struct Shard;
  static constexpr uint64_t kMaxShards = 16;
  [[nodiscard]] uint64_t shard_index(uint64_t hash) const { return (hash >> 32) % shard_count_; }
  [[nodiscard]] uint64_t shard_capacity(uint64_t index) const;
  // The shard at `index`, built when absent.
  Shard& shard_at(uint64_t index);

  uint64_t capacity_;
  uint64_t shard_count_;
  std::array<std::atomic<Shard*>, kMaxShards> shards_{};
};

}  // namespace qlr::engine::kvs
