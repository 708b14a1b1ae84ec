// The datastore-wide cache of the table-level definitions every written
// document needs. Table-level lists are keyed by the table's stamp (or its
// live-query version), so a catalog change makes old entries unreachable
// instead of removing them; only a table's own definition is removed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/kvs/cache_map.h"

namespace qlr::engine::sql {
struct DefineDatabaseStatement;
struct DefineTableStatement;
struct DefineEventStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct LiveStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs::ds {

class Lookup {
 public:
  // The order is the variant index.
  enum class Kind : uint8_t { Db, Tb, Evs, Fds, Fts, Ixs, Lvs, Lvv };

  [[nodiscard]] static Lookup db(std::string_view ns, std::string_view db);
  [[nodiscard]] static Lookup tb(std::string_view ns, std::string_view db, std::string_view tb);
  // `kind` is one of Evs, Fds, Fts, Ixs, Lvs: the lists keyed by a version.
  [[nodiscard]] static Lookup list(Kind kind, std::string_view ns, std::string_view db, std::string_view tb,
                                   const platform::Uuid& version);
  [[nodiscard]] static Lookup lvv(std::string_view ns, std::string_view db, std::string_view tb);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(view_.variant); }
  [[nodiscard]] const CacheLookupView& view() const { return view_; }
  [[nodiscard]] CacheStoredKey to_key() const { return CacheStoredKey::from(view_); }

 private:
  CacheLookupView view_;
};

class Entry {
 public:
  enum class Kind : uint8_t { Any, Evs, Fds, Fts, Ixs, Lvs, Lvv };

  template <class T>
  [[nodiscard]] static Entry any(std::shared_ptr<const T> object) {
    return Entry(CacheSlot{0, std::move(object), &typeid(T), {}});
  }
  [[nodiscard]] static Entry evs(SharedList<sql::DefineEventStatement> list);
  [[nodiscard]] static Entry fds(SharedList<sql::DefineFieldStatement> list);
  [[nodiscard]] static Entry fts(SharedList<sql::DefineTableStatement> list);
  [[nodiscard]] static Entry ixs(SharedList<sql::DefineIndexStatement> list);
  [[nodiscard]] static Entry lvs(SharedList<sql::LiveStatement> list);
  [[nodiscard]] static Entry lvv(const platform::Uuid& version);
  explicit Entry(CacheSlot slot) : slot_(std::move(slot)) {}

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(slot_.variant); }
  [[nodiscard]] const CacheSlot& slot() const& { return slot_; }
  [[nodiscard]] CacheSlot slot() && { return std::move(slot_); }

  // Instances for DefineDatabaseStatement and DefineTableStatement.
  template <class T>
  [[nodiscard]] EngineResult<std::shared_ptr<const T>> try_into_type() && {
    if (slot_.variant != 0) return fail(cache_conversion_error("Any"));
    if (*slot_.type != typeid(T)) return fail(cache_conversion_error("Any"));
    return std::static_pointer_cast<const T>(std::move(slot_.object));
  }
  [[nodiscard]] EngineResult<SharedList<sql::DefineEventStatement>> try_into_evs() &&;
  [[nodiscard]] EngineResult<SharedList<sql::DefineFieldStatement>> try_into_fds() &&;
  [[nodiscard]] EngineResult<SharedList<sql::DefineTableStatement>> try_into_fts() &&;
  [[nodiscard]] EngineResult<SharedList<sql::DefineIndexStatement>> try_into_ixs() &&;
  [[nodiscard]] EngineResult<SharedList<sql::LiveStatement>> try_into_lvs() &&;

 private:
  CacheSlot slot_;
};

}  // namespace qlr::engine::kvs::ds

namespace qlr::engine::kvs {

class DatastoreCache {
 public:
  // Capacity from VELDRIN_DATASTORE_CACHE_SIZE, read once per process.
  DatastoreCache();
  explicit DatastoreCache(uint64_t capacity) : map_(capacity) {}

  // A copy sharing the payload; the entry stays.
  [[nodiscard]] std::optional<ds::Entry> get(const ds::Lookup& lookup) const;
  // Replaces an entry under an equal key; may evict others.
  void insert(const ds::Lookup& lookup, ds::Entry entry);
  // Drops the table's definition (the Tb entry) only.
  void remove(std::string_view ns, std::string_view db, std::string_view tb);
  // Drops every entry; DEFINE DATABASE invalidates the whole cache.
  void clear() { map_.clear(); }
  // The table's live-query version; a fresh one is made and kept on a miss.
  [[nodiscard]] EngineResult<platform::Uuid> live_queries_version(std::string_view ns, std::string_view db,
                                                                  std::string_view tb);

  [[nodiscard]] uint64_t capacity() const { return map_.capacity(); }
  [[nodiscard]] uint64_t size() const { return map_.size(); }

 private:
  CacheMap map_;
};

}  // namespace qlr::engine::kvs
