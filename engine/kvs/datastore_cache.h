// The datastore-wide cache of the table-level definitions every written
// document needs. Table-level lists are keyed by the table's stamp (or its
// live-query version), so a catalog change makes old entries unreachable
// instead of removing them; only a table's own definition is removed while
// a statement runs, and the commit of any catalog change empties the cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "engine/kvs/cache_map.h"

namespace qlr::engine::sql {
struct DefineNamespaceStatement;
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
  enum class Kind : uint8_t { Db, Tb, Evs, Fds, Fts, Ixs, Lvs, Lvv, Ns };

  [[nodiscard]] static Lookup ns(std::string_view ns);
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

  // Instances for DefineNamespaceStatement, DefineDatabaseStatement and
  // DefineTableStatement.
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


// Entries filled from a transaction's reads must not outlive a catalog
// change that transaction did not see. Every invalidation moves the epoch
// on; a transaction takes the epoch before its backend transaction begins
// and may fill the cache only while the epoch is still the same, so a
// snapshot older than a committed change never reaches the cache.
class DatastoreCache {
 public:
  // Capacity from VELDRIN_DATASTORE_CACHE_SIZE, read once per process.
  DatastoreCache();
  explicit DatastoreCache(uint64_t capacity) : map_(capacity) {}

  // A copy sharing the payload; the entry stays.
  [[nodiscard]] std::optional<ds::Entry> get(const ds::Lookup& lookup) const;
  // As get, with the epoch read together with the entry (no invalidation
  // between them).
  [[nodiscard]] std::optional<ds::Entry> get_with_epoch(const ds::Lookup& lookup, uint64_t& epoch) const;
  // Replaces an entry under an equal key; may evict others.
  void insert(const ds::Lookup& lookup, ds::Entry entry);
  // As insert, but only while no invalidation happened since `epoch`;
  // true when the entry was stored.
  bool insert_at(const ds::Lookup& lookup, ds::Entry entry, uint64_t epoch);
  // Drops the table's definition (the Tb entry) only.
  void remove(std::string_view ns, std::string_view db, std::string_view tb);
  // Drops every entry; DEFINE DATABASE invalidates the whole cache.
  void clear();
  // What a committed catalog change does: every entry goes, whichever
  // tables the change touched.
  void invalidate() { clear(); }
  [[nodiscard]] uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  // Held by a transaction from before it reads the epoch until it ends, so
  // that what was noted for older epochs can go once no transaction holds
  // one (oldest_pinned_epoch). A writable transaction's pin is its own
  // (oldest_writer_epoch).
  struct EpochPin {
    uint64_t epoch = 0;
    std::shared_ptr<const EpochPin> of;  // a writer's: the pin of its epoch
  };
  [[nodiscard]] std::shared_ptr<const EpochPin> pin(bool writer = false);
  // No transaction still held began with an epoch below this one.
  [[nodiscard]] uint64_t oldest_pinned_epoch();
  // No writable transaction still held began with an epoch below this one.
  [[nodiscard]] uint64_t oldest_writer_epoch();
  // Unique to this cache in the process (a later cache at the same address
  // has another).
  [[nodiscard]] uint64_t serial() const { return serial_; }
  // The table's live-query version; a fresh one is made and kept on a miss.
  [[nodiscard]] EngineResult<platform::Uuid> live_queries_version(std::string_view ns, std::string_view db,
                                                                  std::string_view tb);

  [[nodiscard]] uint64_t capacity() const { return map_.capacity(); }
  [[nodiscard]] uint64_t size() const { return map_.size(); }

 private:
  CacheMap map_;
  // Fills share it; invalidations take it alone, so a fill that saw the old
  // epoch has finished before the map is emptied.
  mutable std::shared_mutex fill_mutex_;
  std::atomic<uint64_t> epoch_{0};
  uint64_t serial_ = next_serial();
  // Under pins_lock_: the pin of the current epoch, and the pins of every
  // epoch since the oldest one a transaction may still hold, oldest first.
  std::mutex pins_lock_;
  std::shared_ptr<const EpochPin> pin_ = std::make_shared<const EpochPin>();
  std::vector<std::weak_ptr<const EpochPin>> pins_{std::weak_ptr<const EpochPin>(pin_)};
  std::shared_ptr<const EpochPin> writer_pin_ = std::make_shared<const EpochPin>(EpochPin{0, pin_});
  std::vector<std::weak_ptr<const EpochPin>> writer_pins_{std::weak_ptr<const EpochPin>(writer_pin_)};

  // After the epoch has moved on (fill_mutex_ held alone).
  void renew_pin();

  static uint64_t next_serial();
};

class KvTransaction;

// The reads of catalog definitions every query makes: through the
// datastore cache when the transaction may use it (opened by a datastore
// and no catalog change of its own so far), else through the transaction
// alone. Results are those of the transaction getters of the same names.
EngineResult<std::shared_ptr<const sql::DefineTableStatement>> shared_tb(KvTransaction& tx, std::string_view ns,
                                                                         std::string_view db, std::string_view tb);
// A missing definition is never cached: its error comes from the transaction.
EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> shared_ns(KvTransaction& tx, std::string_view ns);
// get_db; shares the entry of shared_db.
EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> shared_get_db(KvTransaction& tx,
                                                                                std::string_view ns,
                                                                                std::string_view db);
// get_or_add_db; a database created here is never cached.
EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> shared_db(KvTransaction& tx, std::string_view ns,
                                                                            std::string_view db, bool strict);
// The lists are keyed by the matching stamp of `tb`. A read at a version
// bypasses the cache.
EngineResult<SharedList<sql::DefineFieldStatement>> shared_tb_fields(KvTransaction& tx, std::string_view ns,
                                                                     std::string_view db,
                                                                     const sql::DefineTableStatement& tb,
                                                                     std::optional<uint64_t> version);
EngineResult<SharedList<sql::DefineEventStatement>> shared_tb_events(KvTransaction& tx, std::string_view ns,
                                                                     std::string_view db,
                                                                     const sql::DefineTableStatement& tb);
EngineResult<SharedList<sql::DefineIndexStatement>> shared_tb_indexes(KvTransaction& tx, std::string_view ns,
                                                                      std::string_view db,
                                                                      const sql::DefineTableStatement& tb);
EngineResult<SharedList<sql::DefineTableStatement>> shared_tb_views(KvTransaction& tx, std::string_view ns,
                                                                    std::string_view db,
                                                                    const sql::DefineTableStatement& tb);

}  // namespace qlr::engine::kvs
