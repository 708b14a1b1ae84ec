// The document pipeline's definition reads through the datastore cache.
// A miss reads through the transaction and offers the result to the cache,
// which keeps it only if no catalog change was invalidated since this
// transaction began (DatastoreCache::insert_at).
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::kvs {

namespace {

// Offers a freshly read definition or list, unless this transaction has
// meanwhile written one itself.
void offer_to_shared_cache(KvTransaction& tx, const ds::Lookup& lookup, ds::Entry entry) {
  if (DatastoreCache* c = tx.cache().shared()) c->insert_at(lookup, std::move(entry), tx.cache().shared_epoch());
}

// The last cache hits of this thread, each with the cache (by serial) and
// the epoch it was found under: every catalog change moves the epoch on, so
// while it stands the cache would give the same entry again (or, evicted,
// the same definitions read through the transaction).
struct RecentHit {
  uint64_t serial = 0;
  uint64_t epoch = 0;
  uint64_t used = 0;  // this thread's tick of the last answer or fill
  CacheStoredKey key;
  std::optional<ds::Entry> entry;

  [[nodiscard]] bool answers(const DatastoreCache& c, uint64_t now, const CacheLookupView& v) const {
    return entry && serial == c.serial() && epoch == now && likely_same(v) && key.matches(v);
  }
  // Most slots differ in kind or in the last name's length: tell them apart
  // without the call.
  [[nodiscard]] bool likely_same(const CacheLookupView& v) const {
    return key.variant == v.variant && key.ntexts == v.ntexts &&
           (v.ntexts == 0 || key.texts[v.ntexts - 1].size() == v.texts[v.ntexts - 1].size());
  }
};

// One relation write makes more distinct lookups (table, fields, indexes,
// events and views of several tables, database, namespace) than a small
// ring holds, so the set is wide and lets the least recently used go.
constexpr size_t kRecentWide = 32;
thread_local std::array<RecentHit, kRecentWide> t_recent;
thread_local uint64_t t_recent_tick = 0;

// The thread's recent hits are a cache that the epoch invalidates: with the
// caches shortcut off every lookup goes to the datastore cache.
std::optional<ds::Entry> cache_get(const KvTransaction& tx, const DatastoreCache& c, const ds::Lookup& lookup) {
  if (!tx.shortcuts().on(dbs::Shortcut::Caches)) return c.get(lookup);
  const size_t slots = kRecentWide;
  const uint64_t now = c.epoch();
  const CacheLookupView& view = lookup.view();
  RecentHit* empty = nullptr;
  RecentHit* oldest = &t_recent[0];
  for (size_t i = 0; i < slots; ++i) {
    RecentHit& r = t_recent[i];
    if (r.answers(c, now, view)) {
      r.used = ++t_recent_tick;
      return r.entry;
    }
    // An older epoch of this cache can never answer again: let its lists go.
    if (r.entry && r.serial == c.serial() && r.epoch != now) r.entry.reset();
    if (!r.entry && empty == nullptr) empty = &r;
    if (r.used < oldest->used) oldest = &r;
  }
  uint64_t epoch = 0;
  std::optional<ds::Entry> hit = c.get_with_epoch(lookup, epoch);
  if (!hit) return hit;
  RecentHit& r = empty != nullptr ? *empty : *oldest;
  r.serial = c.serial();
  r.epoch = epoch;
  r.used = ++t_recent_tick;
  r.key = CacheStoredKey::from(view);
  r.entry = hit;
  return hit;
}

// A definition or list through the datastore cache: a hit is converted, a
// miss read through the transaction and offered.
template <class T, class Convert, class Wrap, class Load>
EngineResult<T> shared_entry(KvTransaction& tx, const ds::Lookup& lookup, Convert convert, Wrap wrap, Load load) {
  DatastoreCache* c = tx.cache().shared();
  if (c == nullptr) return load();
  if (auto hit = cache_get(tx, *c, lookup)) return convert(std::move(*hit));
  T def = QLR_TRY(load());
  offer_to_shared_cache(tx, lookup, wrap(def));
  return def;
}

template <class T, class Convert, class Wrap, class Load>
EngineResult<SharedList<T>> shared_tb_list(KvTransaction& tx, ds::Lookup::Kind kind, std::string_view ns,
                                        std::string_view db, std::string_view tb, const platform::Uuid& stamp,
                                        Convert convert, Wrap wrap, Load load) {
  return shared_entry<SharedList<T>>(tx, ds::Lookup::list(kind, ns, db, tb, stamp), convert, wrap, load);
}

// A single definition: a hit is the object shared by the transaction that filled the entry.
template <class T, class Load>
EngineResult<std::shared_ptr<const T>> shared_one(KvTransaction& tx, const ds::Lookup& lookup, Load load) {
  return shared_entry<std::shared_ptr<const T>>(
      tx, lookup, [](ds::Entry e) { return std::move(e).try_into_type<T>(); },
      [](const std::shared_ptr<const T>& def) { return ds::Entry::any<T>(def); }, load);
}

}  // namespace

EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> shared_ns(KvTransaction& tx, std::string_view ns) {
  return shared_one<sql::DefineNamespaceStatement>(tx, ds::Lookup::ns(ns),
                                                   [&] { return tx.get_ns(ns); });
}

EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> shared_get_db(KvTransaction& tx,
                                                                                std::string_view ns,
                                                                                std::string_view db) {
  return shared_one<sql::DefineDatabaseStatement>(tx, ds::Lookup::db(ns, db),
                                                  [&] { return tx.get_db(ns, db); });
}

EngineResult<std::shared_ptr<const sql::DefineTableStatement>> shared_tb(KvTransaction& tx, std::string_view ns,
                                                                         std::string_view db, std::string_view tb) {
  return shared_one<sql::DefineTableStatement>(tx, ds::Lookup::tb(ns, db, tb),
                                               [&] { return tx.get_tb(ns, db, tb); });
}

EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> shared_db(KvTransaction& tx, std::string_view ns,
                                                                            std::string_view db, bool strict) {
  // A database made here marks the transaction, and the offer is dropped.
  return shared_one<sql::DefineDatabaseStatement>(tx, ds::Lookup::db(ns, db),
                                                  [&] { return tx.get_or_add_db(ns, db, strict); });
}

EngineResult<SharedList<sql::DefineFieldStatement>> shared_tb_fields(KvTransaction& tx, std::string_view ns,
                                                                     std::string_view db,
                                                                     const sql::DefineTableStatement& tb,
                                                                     std::optional<uint64_t> version) {
  // The cache holds the current lists only.
  if (version) return tx.all_tb_fields(ns, db, tb.name, version);
  return shared_tb_list<sql::DefineFieldStatement>(
      tx, ds::Lookup::Kind::Fds, ns, db, tb.name, tb.cache_fields_ts,
      [](ds::Entry e) { return std::move(e).try_into_fds(); }, [](auto l) { return ds::Entry::fds(std::move(l)); },
      [&] { return tx.all_tb_fields(ns, db, tb.name); });
}

EngineResult<SharedList<sql::DefineEventStatement>> shared_tb_events(KvTransaction& tx, std::string_view ns,
                                                                     std::string_view db,
                                                                     const sql::DefineTableStatement& tb) {
  return shared_tb_list<sql::DefineEventStatement>(
      tx, ds::Lookup::Kind::Evs, ns, db, tb.name, tb.cache_events_ts,
      [](ds::Entry e) { return std::move(e).try_into_evs(); }, [](auto l) { return ds::Entry::evs(std::move(l)); },
      [&] { return tx.all_tb_events(ns, db, tb.name); });
}

EngineResult<SharedList<sql::DefineIndexStatement>> shared_tb_indexes(KvTransaction& tx, std::string_view ns,
                                                                      std::string_view db,
                                                                      const sql::DefineTableStatement& tb) {
  return shared_tb_list<sql::DefineIndexStatement>(
      tx, ds::Lookup::Kind::Ixs, ns, db, tb.name, tb.cache_indexes_ts,
      [](ds::Entry e) { return std::move(e).try_into_ixs(); }, [](auto l) { return ds::Entry::ixs(std::move(l)); },
      [&] { return tx.all_tb_indexes(ns, db, tb.name); });
}

EngineResult<SharedList<sql::DefineTableStatement>> shared_tb_views(KvTransaction& tx, std::string_view ns,
                                                                    std::string_view db,
                                                                    const sql::DefineTableStatement& tb) {
  return shared_tb_list<sql::DefineTableStatement>(
      tx, ds::Lookup::Kind::Fts, ns, db, tb.name, tb.cache_tables_ts,
      [](ds::Entry e) { return std::move(e).try_into_fts(); }, [](auto l) { return ds::Entry::fts(std::move(l)); },
      [&] { return tx.all_tb_views(ns, db, tb.name); });
}

}  // namespace qlr::engine::kvs
