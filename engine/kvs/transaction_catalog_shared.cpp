// The document pipeline's definition reads through the datastore cache.
// A miss reads through the transaction and offers the result to the cache,
// which keeps it only if no catalog change was invalidated since this
// transaction began (DatastoreCache::insert_at).
#include <memory>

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

template <class T, class Convert, class Wrap, class Load>
EngineResult<SharedList<T>> shared_tb_list(KvTransaction& tx, ds::Lookup::Kind kind, std::string_view ns,
                                        std::string_view db, std::string_view tb, const platform::Uuid& stamp,
                                        Convert convert, Wrap wrap, Load load) {
  DatastoreCache* c = tx.cache().shared();
  if (c == nullptr) return load();
  const auto lookup = ds::Lookup::list(kind, ns, db, tb, stamp);
  if (auto hit = c->get(lookup)) return convert(std::move(*hit));
  SharedList<T> list = QLR_TRY(load());
  offer_to_shared_cache(tx, lookup, wrap(list));
  return list;
}

// A single definition: a hit is the object shared by the transaction that filled the entry.
template <class T, class Load>
EngineResult<std::shared_ptr<const T>> shared_one(KvTransaction& tx, const ds::Lookup& lookup, Load load) {
  DatastoreCache* c = tx.cache().shared();
  if (c == nullptr) return load();
  if (auto hit = c->get(lookup)) return std::move(*hit).try_into_type<T>();
  std::shared_ptr<const T> def = QLR_TRY(load());
  offer_to_shared_cache(tx, lookup, ds::Entry::any<T>(def));
  return def;
}

}  // namespace

EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> shared_ns(KvTransaction& tx, std::string_view ns) {
  return shared_one<sql::DefineNamespaceStatement>(tx, ds::Lookup::ns(ns), [&] { return tx.get_ns(ns); });
}

EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> shared_get_db(KvTransaction& tx,
                                                                                std::string_view ns,
                                                                                std::string_view db) {
  return shared_one<sql::DefineDatabaseStatement>(tx, ds::Lookup::db(ns, db), [&] { return tx.get_db(ns, db); });
}

EngineResult<std::shared_ptr<const sql::DefineTableStatement>> shared_tb(KvTransaction& tx, std::string_view ns,
                                                                         std::string_view db, std::string_view tb) {
  return shared_one<sql::DefineTableStatement>(tx, ds::Lookup::tb(ns, db, tb), [&] { return tx.get_tb(ns, db, tb); });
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
