// Namespaces, databases and tables on demand. An existing definition is
// returned as stored without looking at the levels above it; only a
// missing one leads to the upward checks (strict) or creations (upwards).
#include <string>

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_table.h"

namespace qlr::engine::kvs {

using L = tx::Lookup::Kind;

namespace {

// The common first half: a cached or stored definition, or nothing.
template <class T>
struct Probe {
  // Null when neither the cache nor the store holds the definition; callers test this to choose
  // between returning and creating.
  std::shared_ptr<const T> definition;
  // True when the definition came from the transaction's cache, so keep need not insert it a
  // second time.
  bool cached = false;
};

// Unlike catalog::one, absence is a success here and a store hit is not cached yet: the caller
// decides, passing a found definition to keep and a missing one to its strict or creating branch.
template <class T>
EngineResult<Probe<T>> probe(KvTransaction& tr, const tx::Lookup& lookup, EngineResult<Key> key) {
  if (auto hit = tr.cache().get(lookup)) return Probe<T>{QLR_TRY(std::move(*hit).template try_into_type<T>()), true};
  // The key is looked at after the cache, so an encoding error surfaces on a cache miss and stays
  // unseen on a hit.
  if (!key) return fail(std::move(key.error()));
  auto bytes = QLR_TRY(tr.get(std::move(*key)));
  // Null definition with cached false: a missing key must stay distinct from a failed read, which
  // QLR_TRY has already returned.
  if (!bytes) return Probe<T>{};
  return Probe<T>{std::make_shared<const T>(QLR_TRY(catalog::decode<T>(*bytes))), false};
}

// Writes a created definition with put, which refuses a key that appeared
// meanwhile, and keeps it in the cache.
template <class T>
EngineResult<std::shared_ptr<const T>> create(KvTransaction& tr, const tx::Lookup& lookup, EngineResult<Key> key,
                                              T definition) {
  if (!key) return fail(std::move(key.error()));
  // Encoding comes before the put and before the definition is moved from below, so a definition
  // that can't be encoded leaves the store untouched.
  auto bytes = QLR_TRY(catalog::encode(definition));
  QLR_TRY_VOID(tr.put(std::move(*key), std::move(bytes)));
  // Reached after a successful put, so a refused write neither marks the transaction nor leaves a
  // cache entry for a definition that was not stored.
  catalog::note_catalog_write(tr);
  auto shared = std::make_shared<const T>(std::move(definition));
  tr.cache().insert(lookup, tx::Entry::any<T>(shared));
  return shared;
}

// Expects a non-null definition, which the callers check first; an empty probe would put a null
// entry in the cache.
template <class T>
std::shared_ptr<const T> keep(KvTransaction& tr, const tx::Lookup& lookup, Probe<T> p) {
  if (!p.cached) tr.cache().insert(lookup, tx::Entry::any<T>(p.definition));
  return std::move(p.definition);
}

EngineError demand_not_found(ErrorCode code, std::string_view name) { return EngineError::make(code, std::string(name)); }

}  // namespace

#define KVS_CATALOG_SPAN(name, ...) KVS_SPAN(span_, kTraceTx, name, __VA_ARGS__)

EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> KvTransaction::get_or_add_ns(std::string_view ns,
                                                                                                bool strict) {
  KVS_CATALOG_SPAN("get_or_add_ns", {"ns", ns}, {"strict", strict});
  // With upwards false, a missing namespace is still created unless strict is set.
  return get_or_add_ns_upwards(ns, strict, false);
}

EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> KvTransaction::get_or_add_db(std::string_view ns,
                                                                                               std::string_view db,
                                                                                               bool strict) {
  KVS_CATALOG_SPAN("get_or_add_db", {"ns", ns}, {"db", db}, {"strict", strict});
  // With upwards false, a missing database is created without its namespace being read or made.
  return get_or_add_db_upwards(ns, db, strict, false);
}

EngineResult<std::shared_ptr<const sql::DefineTableStatement>> KvTransaction::get_or_add_tb(std::string_view ns,
                                                                                            std::string_view db,
                                                                                            std::string_view tb,
                                                                                            bool strict) {
  KVS_CATALOG_SPAN("get_or_add_tb", {"ns", ns}, {"db", db}, {"tb", tb}, {"strict", strict});
  return get_or_add_tb_upwards(ns, db, tb, strict, false);
}

EngineResult<std::shared_ptr<const sql::DefineTableStatement>> KvTransaction::ensure_ns_db_tb(std::string_view ns,
                                                                                              std::string_view db,
                                                                                              std::string_view tb,
                                                                                              bool strict) {
  KVS_CATALOG_SPAN("ensure_ns_db_tb", {"ns", ns}, {"db", db}, {"tb", tb}, {"strict", strict});
  // Passing upwards as true brings in the parents. With nothing stored and strict false, ("a",
  // "b", "c") misses on table, database and namespace in turn, then writes them in the opposite
  // order: a, b, c. With strict true nothing is written.
  return get_or_add_tb_upwards(ns, db, tb, strict, true);
}

EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> KvTransaction::get_or_add_ns_upwards(
    std::string_view ns, bool strict, bool upwards) {
  KVS_CATALOG_SPAN("get_or_add_ns_upwards", {"ns", ns}, {"strict", strict}, {"_upwards", upwards});
  using T = sql::DefineNamespaceStatement;
  const auto lookup = tx::Lookup::of(L::Ns, {ns});
  auto found = QLR_TRY(probe<T>(*this, lookup, key::NamespaceKey{ns}.encode()));
  if (found.definition) return keep(*this, lookup, std::move(found));
  // The top level has no parent to check, so strict turns the miss straight into NsNotFound.
  if (strict) return fail(demand_not_found(ErrorCode::NsNotFound, ns));
  T def;
  def.name = std::string(ns);
  // The key is encoded again because probe took the first one by value and moved it into the read.
  return create(*this, lookup, key::NamespaceKey{ns}.encode(), std::move(def));
}

EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> KvTransaction::get_or_add_db_upwards(
    std::string_view ns, std::string_view db, bool strict, bool upwards) {
  KVS_CATALOG_SPAN("get_or_add_db_upwards", {"ns", ns}, {"db", db}, {"strict", strict}, {"upwards", upwards});
  using T = sql::DefineDatabaseStatement;
  const auto lookup = tx::Lookup::of(L::Db, {ns, db});
  auto found = QLR_TRY(probe<T>(*this, lookup, key::DatabaseKey{ns, db}.encode()));
  if (found.definition) return keep(*this, lookup, std::move(found));
  if (strict) {
    // Its error returns first, so DbNotFound is reported only once the namespace read has
    // succeeded.
    QLR_TRY(get_ns(ns));
    return fail(demand_not_found(ErrorCode::DbNotFound, db));
  }
  // The parent is made before the child, and its failure stops the creation here. Strict is passed
  // as false because the strict case has already returned.
  if (upwards) QLR_TRY(get_or_add_ns_upwards(ns, false, true));
  T def;
  def.name = std::string(db);
  return create(*this, lookup, key::DatabaseKey{ns, db}.encode(), std::move(def));
}

EngineResult<std::shared_ptr<const sql::DefineTableStatement>> KvTransaction::get_or_add_tb_upwards(
    std::string_view ns, std::string_view db, std::string_view tb, bool strict, bool upwards) {
  KVS_CATALOG_SPAN("get_or_add_tb_upwards", {"ns", ns}, {"db", db}, {"tb", tb}, {"strict", strict},
                   {"upwards", upwards});
  using T = sql::DefineTableStatement;
  const auto lookup = tx::Lookup::of(L::Tb, {ns, db, tb});
  auto found = QLR_TRY(probe<T>(*this, lookup, key::TableKey(ns, db, tb).encode()));
  if (found.definition) return keep(*this, lookup, std::move(found));
  if (strict) {
    // Outermost level first: if the namespace read fails, that error is returned and neither the
    // database error nor TbNotFound hides it.
    QLR_TRY(get_ns(ns));
    QLR_TRY(get_db(ns, db));
    return fail(demand_not_found(ErrorCode::TbNotFound, tb));
  }
  // The database call goes on to the namespace only if the database itself is missing. For an
  // existing database it returns at its probe, and the namespace is not looked at.
  if (upwards) QLR_TRY(get_or_add_db_upwards(ns, db, false, true));
  // The default record carries FULL; a table that only comes into being
  // grants nothing until it is defined.
  T def;
  def.name = std::string(tb);
  def.permissions = sql::permissions_all(sql::Permission::none());
  return create(*this, lookup, key::TableKey(ns, db, tb).encode(), std::move(def));
}

}  // namespace qlr::engine::kvs

#undef KVS_CATALOG_SPAN
