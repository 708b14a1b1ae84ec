// The per-transaction cache of decoded catalog definitions and of records
// read with get_record. Filled only by the transaction's getters; the
// statements that change the catalog clear it after their writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/kvs/cache_map.h"

namespace qlr::engine::sql {
class Value;
struct AccessGrant;
struct ApiDefinition;
struct DefineNamespaceStatement;
struct DefineDatabaseStatement;
struct DefineTableStatement;
struct DefineEventStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineUserStatement;
struct DefineAccessStatement;
struct DefineAnalyzerStatement;
struct DefineFunctionStatement;
struct DefineModelStatement;
struct DefineConfigStatement;
struct DefineParamStatement;
struct LiveStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs::node {
struct Node;
}

// The list entries in variant order (from 2), with the type of their items.
#define QLR_TX_CACHE_LISTS(X)                   \
  X(Nds, nds, ::qlr::engine::dbs::node::Node)   \
  X(Rus, rus, sql::DefineUserStatement)         \
  X(Ras, ras, sql::DefineAccessStatement)       \
  X(Rag, rag, sql::AccessGrant)                 \
  X(Nss, nss, sql::DefineNamespaceStatement)    \
  X(Nus, nus, sql::DefineUserStatement)         \
  X(Nas, nas, sql::DefineAccessStatement)       \
  X(Nag, nag, sql::AccessGrant)                 \
  X(Dbs, dbs, sql::DefineDatabaseStatement)     \
  X(Aps, aps, sql::ApiDefinition)               \
  X(Azs, azs, sql::DefineAnalyzerStatement)     \
  X(Das, das, sql::DefineAccessStatement)       \
  X(Dag, dag, sql::AccessGrant)                 \
  X(Dus, dus, sql::DefineUserStatement)         \
  X(Fcs, fcs, sql::DefineFunctionStatement)     \
  X(Tbs, tbs, sql::DefineTableStatement)        \
  X(Mls, mls, sql::DefineModelStatement)        \
  X(Cgs, cgs, sql::DefineConfigStatement)       \
  X(Pas, pas, sql::DefineParamStatement)        \
  X(Evs, evs, sql::DefineEventStatement)        \
  X(Fds, fds, sql::DefineFieldStatement)        \
  X(Fts, fts, sql::DefineTableStatement)        \
  X(Ixs, ixs, sql::DefineIndexStatement)        \
  X(Lvs, lvs, sql::LiveStatement)

namespace qlr::engine::kvs::tx {

class Lookup {
 public:
  // The order is the variant index: 24 listings, then single objects.
  enum class Kind : uint8_t {
    Nds, Rus, Ras, Rag, Nss, Nus, Nas, Nag, Dbs, Dus, Das, Dag, Aps, Azs, Fcs, Mls,
    Cgs, Pas, Tbs, Evs, Fds, Fts, Ixs, Lvs, Nd, Ru, Ra, Rg, Ns, Nu, Na, Ng,
    Db, Du, Da, Dg, Ap, Az, Fc, Ml, Cg, Pa, Tb, Ev, Fd, Ix, Record,
  };

  // The names the variant holds, in order (ns, db, tb, then the own name).
  [[nodiscard]] static Lookup of(Kind kind, std::initializer_list<std::string_view> names = {});
  [[nodiscard]] static Lookup node(const platform::Uuid& id);
  // Borrows `id`.
  [[nodiscard]] static Lookup record(std::string_view ns, std::string_view db, std::string_view tb,
                                     const sql::Id& id);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(view_.variant); }
  [[nodiscard]] const CacheLookupView& view() const { return view_; }
  [[nodiscard]] CacheStoredKey to_key() const { return CacheStoredKey::from(view_); }

 private:
  CacheLookupView view_;
};

enum class EntryKind : uint8_t {
  Any,
  Val,
#define QLR_X(V, v, T) V,
  QLR_TX_CACHE_LISTS(QLR_X)
#undef QLR_X
};

// The item type of each list entry.
template <EntryKind K>
struct ListOf;
#define QLR_X(V, v, T)          \
  template <>                   \
  struct ListOf<EntryKind::V> { \
    using type = T;             \
  };
QLR_TX_CACHE_LISTS(QLR_X)
#undef QLR_X

class Entry {
 public:
  using Kind = EntryKind;

  explicit Entry(CacheSlot slot) : slot_(std::move(slot)) {}
  template <class T>
  [[nodiscard]] static Entry any(std::shared_ptr<const T> object) {
    return Entry(CacheSlot{0, std::move(object), &typeid(T), {}});
  }
  [[nodiscard]] static Entry val(std::shared_ptr<const sql::Value> value);
  template <Kind K>
  [[nodiscard]] static Entry list(SharedList<typename ListOf<K>::type> items) {
    return Entry(CacheSlot{static_cast<uint8_t>(K), std::move(items), nullptr, {}});
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(slot_.variant); }
  [[nodiscard]] CacheSlot slot() && { return std::move(slot_); }

  template <class T>
  [[nodiscard]] EngineResult<std::shared_ptr<const T>> try_into_type() && {
    if (slot_.variant != 0) return fail(cache_conversion_error("Any"));
    if (*slot_.type != typeid(T)) return fail(cache_conversion_error("Any"));
    return std::static_pointer_cast<const T>(std::move(slot_.object));
  }
  [[nodiscard]] EngineResult<std::shared_ptr<const sql::Value>> try_into_val() &&;
  template <Kind K>
  [[nodiscard]] EngineResult<SharedList<typename ListOf<K>::type>> try_into_list() && {
    if (slot_.variant != static_cast<uint8_t>(K)) return fail(cache_conversion_error(name(K)));
    return std::static_pointer_cast<const std::vector<typename ListOf<K>::type>>(std::move(slot_.object));
  }
#define QLR_X(V, v, T) \
  [[nodiscard]] EngineResult<SharedList<T>> try_into_##v() && { return std::move(*this).try_into_list<Kind::V>(); }
  QLR_TX_CACHE_LISTS(QLR_X)
#undef QLR_X

  // The variant's name in conversion errors.
  [[nodiscard]] static std::string_view name(Kind kind);

 private:
  CacheSlot slot_;
};

}  // namespace qlr::engine::kvs::tx

namespace qlr::engine::kvs {

class DatastoreCache;

class TransactionCache {
 public:
  // Capacity from VELDRIN_TRANSACTION_CACHE_SIZE, read once per process.
  TransactionCache();
  explicit TransactionCache(uint64_t capacity) : map_(capacity) {}

  // A copy sharing the payload; the entry stays.
  [[nodiscard]] std::optional<tx::Entry> get(const tx::Lookup& lookup) const;
  // Replaces an entry under an equal key; may evict others.
  void insert(const tx::Lookup& lookup, tx::Entry entry);
  // Drops the entry under an equal key, if any.
  void remove(const tx::Lookup& lookup);
  // Not atomic against concurrent inserts: one may survive the clear.
  void clear();

  [[nodiscard]] uint64_t capacity() const { return map_.capacity(); }
  [[nodiscard]] uint64_t size() const { return map_.size(); }

  // The datastore-wide cache this transaction may read through, with the
  // cache's epoch taken before the backend transaction began and the pin
  // taken before that epoch (DatastoreCache::pin). Set once by the
  // datastore right after it built the transaction.
  void link_shared(std::shared_ptr<DatastoreCache> cache, uint64_t epoch, std::shared_ptr<const void> pin = {});
  // The transaction has ended: nothing reads by its epoch any more.
  void release_pin() { pin_.reset(); }
  // The linked cache while this transaction has changed no definition,
  // else null: its own uncommitted definitions must be read from the store
  // and must never reach other transactions.
  [[nodiscard]] DatastoreCache* shared() const;
  [[nodiscard]] uint64_t shared_epoch() const { return shared_epoch_; }
  // Marks a catalog write of this transaction; true the first time.
  bool mark_catalog_changed();
  [[nodiscard]] const std::shared_ptr<DatastoreCache>& linked() const { return shared_; }

 private:
  CacheMap map_;
  std::shared_ptr<DatastoreCache> shared_;
  uint64_t shared_epoch_ = 0;
  std::shared_ptr<const void> pin_;
  std::atomic<bool> catalog_changed_{false};
};

}  // namespace qlr::engine::kvs
