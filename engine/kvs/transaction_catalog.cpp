// Catalog listings and single-definition getters of KvTransaction.
#include <string>

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/key_text.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/stored/stored_api.h"
#include "engine/sql/stored/stored_config.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/stored/stored_define_analyzer.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_event.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_function.h"
#include "engine/sql/stored/stored_define_index.h"
#include "engine/sql/stored/stored_define_model.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_param.h"
#include "engine/sql/stored/stored_define_table.h"

namespace qlr::engine::kvs {

using catalog::list;
using catalog::one;
using E = tx::EntryKind;
using L = tx::Lookup::Kind;

namespace {

// Puts constant bounds into the result type that list accepts, so the root-level listings can use
// the same call as those whose bounds come from a key's range(). It never produces an error
// itself.
EngineResult<key::KeyRange> fixed(key::Bytes start, key::Bytes end) {
  return key::KeyRange{std::move(start), std::move(end)};
}

// Copies the name into a string, because the getters hold only views of their callers' text and
// the error may outlive them.
EngineError not_found(ErrorCode code, std::string_view name) { return EngineError::make(code, std::string(name)); }

}  // namespace

// Fixes the variable name and the trace target, so each function below supplies just its own name
// and its key and value fields. The macro is undefined again at the end of the file.
#define KVS_CATALOG_SPAN(name, ...) KVS_SPAN(span_, kTraceTx, name, __VA_ARGS__)

// The flag is set before the entries are dropped. In the opposite order, a concurrent getter could
// miss in the emptied cache, still get the datastore-wide cache from shared(), and bring back a
// definition from before this transaction's change. Callers run this after their catalog writes,
// so that later reads do not find what was cached before them.
void KvTransaction::clear() {
  KVS_CATALOG_SPAN("clear");
  catalog::note_catalog_write(*this);
  cache_.clear();
}

// Sets the transaction's flag and, on the first call only, registers one invalidation of the
// datastore-wide cache to run after commit. With three catalog writes in one transaction,
// mark_catalog_changed gives true, false, false, so a single hook is registered. Until it runs,
// other transactions can go on using the shared entries, which is right while these changes are
// uncommitted.
void catalog::note_catalog_write(KvTransaction& tr) {
  if (!tr.cache().mark_catalog_changed()) return;
  // linked() is used because shared() already returns null once the flag is set. The local copy is
  // moved into the hook, which keeps the cache alive until then. Without a linked cache the flag
  // stays set and no hook is needed.
  if (std::shared_ptr<DatastoreCache> shared = tr.cache().linked())
    tr.after_commit([shared = std::move(shared)] { shared->invalidate(); });
}

// The listings below share this shape: E names the entry tag, and through ListOf the item type,
// while L names the lookup key. These are two enums with different numbering, so Nss is 6 as an
// entry but 4 as a lookup. Pass each to its own parameter and keep the pair matched, or a listing
// would be stored under another listing's key. The result is shared and const, so callers must not
// modify it.
EngineResult<SharedList<sql::DefineNamespaceStatement>> KvTransaction::all_ns() {
  KVS_CATALOG_SPAN("all_ns");
  return list<E::Nss>(*this, tx::Lookup::of(L::Nss),
                      fixed(key::NamespaceKey::prefix(), key::NamespaceKey::suffix()), std::nullopt);
}

// Root accesses have no owner to name, so the lookup carries the kind alone and the bounds are
// constants. Namespace and database accesses have the same item type, and only Ras, Nas and Das
// keep the three levels apart.
EngineResult<SharedList<sql::DefineAccessStatement>> KvTransaction::all_root_accesses() {
  KVS_CATALOG_SPAN("all_root_accesses");
  return list<E::Ras>(*this, tx::Lookup::of(L::Ras),
                      fixed(key::RootAccessKey::prefix(), key::RootAccessKey::suffix()), std::nullopt);
}

// The namespace appears both in the lookup and in the key range. Both must use the same `ns`, or
// one namespace's accesses would be cached under another's name.
EngineResult<SharedList<sql::DefineAccessStatement>> KvTransaction::all_ns_accesses(std::string_view ns) {
  KVS_CATALOG_SPAN("all_ns_accesses", {"ns", ns});
  return list<E::Nas>(*this, tx::Lookup::of(L::Nas, {ns}), key::NsAccessKey::range(ns), std::nullopt);
}

// Unlike get_db, this passes no not-found error, so it should not be used to test whether the
// namespace exists. The range is an argument and is therefore built before list runs, even when
// the answer is already cached.
EngineResult<SharedList<sql::DefineDatabaseStatement>> KvTransaction::all_db(std::string_view ns) {
  KVS_CATALOG_SPAN("all_db", {"ns", ns});
  return list<E::Dbs>(*this, tx::Lookup::of(L::Dbs, {ns}), key::DatabaseKey::range(ns), std::nullopt);
}

// Names go in from the outermost level inwards, ns and then db. Swapping them would give a
// different lookup key for the same database.
EngineResult<SharedList<sql::DefineAccessStatement>> KvTransaction::all_db_accesses(std::string_view ns,
                                                                                  std::string_view db) {
  KVS_CATALOG_SPAN("all_db_accesses", {"ns", ns}, {"db", db});
  return list<E::Das>(*this, tx::Lookup::of(L::Das, {ns, db}), key::DbAccessKey::range(ns, db), std::nullopt);
}

// The distance between the two enums is not constant: Nss is two higher as an entry than as a
// lookup, but Azs is 12 as an entry and 13 as a lookup. Never convert one kind to the other by
// arithmetic.
EngineResult<SharedList<sql::DefineAnalyzerStatement>> KvTransaction::all_db_analyzers(std::string_view ns,
                                                                                      std::string_view db) {
  KVS_CATALOG_SPAN("all_db_analyzers", {"ns", ns}, {"db", db});
  return list<E::Azs>(*this, tx::Lookup::of(L::Azs, {ns, db}), key::AnalyzerKey::range(ns, db), std::nullopt);
}

EngineResult<SharedList<sql::DefineFunctionStatement>> KvTransaction::all_db_functions(std::string_view ns,
                                                                                      std::string_view db) {
  KVS_CATALOG_SPAN("all_db_functions", {"ns", ns}, {"db", db});
  return list<E::Fcs>(*this, tx::Lookup::of(L::Fcs, {ns, db}), key::FunctionKey::range(ns, db), std::nullopt);
}

EngineResult<SharedList<sql::DefineModelStatement>> KvTransaction::all_db_models(std::string_view ns,
                                                                                std::string_view db) {
  KVS_CATALOG_SPAN("all_db_models", {"ns", ns}, {"db", db});
  return list<E::Mls>(*this, tx::Lookup::of(L::Mls, {ns, db}), key::ModelKey::range(ns, db), std::nullopt);
}

EngineResult<SharedList<sql::DefineParamStatement>> KvTransaction::all_db_params(std::string_view ns,
                                                                                std::string_view db) {
  KVS_CATALOG_SPAN("all_db_params", {"ns", ns}, {"db", db});
  return list<E::Pas>(*this, tx::Lookup::of(L::Pas, {ns, db}), key::ParamKey::range(ns, db), std::nullopt);
}

// The version goes to list as a separate argument, while the lookup names only ns and db. The
// lookup key alone therefore does not tell a listing at a given version from an unversioned one,
// which matters to anyone changing how list uses the cache.
EngineResult<SharedList<sql::DefineTableStatement>> KvTransaction::all_tb(std::string_view ns, std::string_view db,
                                                                          Version version) {
  KVS_CATALOG_SPAN("all_tb", {"ns", ns}, {"db", db}, {"version", debug_version(version)});
  return list<E::Tbs>(*this, tx::Lookup::of(L::Tbs, {ns, db}), key::TableKey::range(ns, db), version);
}

EngineResult<SharedList<sql::DefineEventStatement>> KvTransaction::all_tb_events(std::string_view ns,
                                                                                 std::string_view db,
                                                                                 std::string_view tb) {
  KVS_CATALOG_SPAN("all_tb_events", {"ns", ns}, {"db", db}, {"tb", tb});
  return list<E::Evs>(*this, tx::Lookup::of(L::Evs, {ns, db, tb}), key::EventKey::range(ns, db, tb), std::nullopt);
}

// As in all_tb, the version is not part of the lookup. Among the table-level listings here, this
// is the only one that takes a version; events, indexes and views pass nullopt.
EngineResult<SharedList<sql::DefineFieldStatement>> KvTransaction::all_tb_fields(std::string_view ns,
                                                                                 std::string_view db,
                                                                                 std::string_view tb, Version version) {
  KVS_CATALOG_SPAN("all_tb_fields", {"ns", ns}, {"db", db}, {"tb", tb}, {"version", debug_version(version)});
  return list<E::Fds>(*this, tx::Lookup::of(L::Fds, {ns, db, tb}), key::FieldKey::range(ns, db, tb), version);
}

EngineResult<SharedList<sql::DefineIndexStatement>> KvTransaction::all_tb_indexes(std::string_view ns,
                                                                                  std::string_view db,
                                                                                  std::string_view tb) {
  KVS_CATALOG_SPAN("all_tb_indexes", {"ns", ns}, {"db", db}, {"tb", tb});
  return list<E::Ixs>(*this, tx::Lookup::of(L::Ixs, {ns, db, tb}), key::IndexDefKey::range(ns, db, tb),
                      std::nullopt);
}

// The items are table definitions, as in all_tb, but they come from the TableViewKey range of `tb`
// and carry their own tag. An Fts entry is therefore refused by try_into_tbs even though the item
// types are equal.
EngineResult<SharedList<sql::DefineTableStatement>> KvTransaction::all_tb_views(std::string_view ns,
                                                                                std::string_view db,
                                                                                std::string_view tb) {
  KVS_CATALOG_SPAN("all_tb_views", {"ns", ns}, {"db", db}, {"tb", tb});
  return list<E::Fts>(*this, tx::Lookup::of(L::Fts, {ns, db, tb}), key::TableViewKey::range(ns, db, tb),
                      std::nullopt);
}

// The single getters use their own lookup kinds, so Ns here and Nss in all_ns are separate cache
// entries for the same definitions. Dropping one leaves the other in place, so a catalog change
// has to deal with both, as clear() does by emptying the whole cache.
EngineResult<std::shared_ptr<const sql::DefineNamespaceStatement>> KvTransaction::get_ns(std::string_view ns) {
  KVS_CATALOG_SPAN("get_ns", {"ns", ns});
  // The lambda delays building the error until it is called. It captures by reference, so it must
  // run before this getter returns and must not be stored. The encoded key, in contrast, is
  // computed on each call, cached or not.
  return one<sql::DefineNamespaceStatement>(*this, tx::Lookup::of(L::Ns, {ns}), key::NamespaceKey{ns}.encode(),
                                            [&] { return not_found(ErrorCode::NsNotFound, ns); });
}

// The error carries the database name alone, so the same missing name in two namespaces gives
// equal errors. Callers that need the namespace must add it themselves.
EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> KvTransaction::get_db(std::string_view ns,
                                                                                        std::string_view db) {
  KVS_CATALOG_SPAN("get_db", {"ns", ns}, {"db", db});
  return one<sql::DefineDatabaseStatement>(*this, tx::Lookup::of(L::Db, {ns, db}), key::DatabaseKey{ns, db}.encode(),
                                           [&] { return not_found(ErrorCode::DbNotFound, db); });
}

// Takes no version, unlike all_tb, so it cannot be used to look up a table as it was at an earlier
// point.
EngineResult<std::shared_ptr<const sql::DefineTableStatement>> KvTransaction::get_tb(std::string_view ns,
                                                                                     std::string_view db,
                                                                                     std::string_view tb) {
  KVS_CATALOG_SPAN("get_tb", {"ns", ns}, {"db", db}, {"tb", tb});
  return one<sql::DefineTableStatement>(*this, tx::Lookup::of(L::Tb, {ns, db, tb}),
                                        key::TableKey(ns, db, tb).encode(),
                                        [&] { return not_found(ErrorCode::TbNotFound, tb); });
}

// The lookup holds one name, as in get_ns. For an access and a namespace both called "a", the
// texts are equal and only the kinds Ra and Ns separate the two keys.
EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> KvTransaction::get_root_access(std::string_view ra) {
  KVS_CATALOG_SPAN("get_root_access", {"ra", ra});
  return one<sql::DefineAccessStatement>(*this, tx::Lookup::of(L::Ra, {ra}), key::RootAccessKey{ra}.encode(),
                                         [&] { return not_found(ErrorCode::AccessRootNotFound, ra); });
}

EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> KvTransaction::get_ns_access(std::string_view ns,
                                                                                             std::string_view na) {
  KVS_CATALOG_SPAN("get_ns_access", {"ns", ns}, {"na", na});
  // The lookup and the key take the namespace first, but the error takes the access name first and
  // then its namespace. The arguments are all strings, so the compiler would not notice a swap.
  return one<sql::DefineAccessStatement>(
      *this, tx::Lookup::of(L::Na, {ns, na}), key::NsAccessKey{ns, na}.encode(),
      [&] { return EngineError::make(ErrorCode::AccessNsNotFound, std::string(na), std::string(ns)); });
}

EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> KvTransaction::get_db_access(std::string_view ns,
                                                                                             std::string_view db,
                                                                                             std::string_view da) {
  KVS_CATALOG_SPAN("get_db_access", {"ns", ns}, {"db", db}, {"da", da});
  return one<sql::DefineAccessStatement>(*this, tx::Lookup::of(L::Da, {ns, db, da}),
                                         key::DbAccessKey(ns, db, da).encode(), [&] {
                                           // The missing access comes first here too, followed by
                                           // its owners from the outside in: ns, then db.
                                           return EngineError::make(ErrorCode::AccessDbNotFound, std::string(da),
                                                                    std::string(ns), std::string(db));
                                         });
}

EngineResult<std::shared_ptr<const sql::DefineAnalyzerStatement>> KvTransaction::get_db_analyzer(std::string_view ns,
                                                                                                 std::string_view db,
                                                                                                 std::string_view az) {
  KVS_CATALOG_SPAN("get_db_analyzer", {"ns", ns}, {"db", db}, {"az", az});
  return one<sql::DefineAnalyzerStatement>(*this, tx::Lookup::of(L::Az, {ns, db, az}),
                                           key::AnalyzerKey(ns, db, az).encode(),
                                           [&] { return not_found(ErrorCode::AzNotFound, az); });
}

EngineResult<std::shared_ptr<const sql::DefineFunctionStatement>> KvTransaction::get_db_function(std::string_view ns,
                                                                                                 std::string_view db,
                                                                                                 std::string_view fc) {
  KVS_CATALOG_SPAN("get_db_function", {"ns", ns}, {"db", db}, {"fc", fc});
  return one<sql::DefineFunctionStatement>(*this, tx::Lookup::of(L::Fc, {ns, db, fc}),
                                           key::FunctionKey(ns, db, fc).encode(),
                                           [&] { return not_found(ErrorCode::FcNotFound, fc); });
}

// The model version is part of both the lookup and the stored key, so two versions of one model
// are cached side by side and a request for one never returns the other. No version is chosen by
// default: `vn` is used exactly as given.
EngineResult<std::shared_ptr<const sql::DefineModelStatement>> KvTransaction::get_db_model(std::string_view ns,
                                                                                           std::string_view db,
                                                                                           std::string_view ml,
                                                                                           std::string_view vn) {
  KVS_CATALOG_SPAN("get_db_model", {"ns", ns}, {"db", db}, {"ml", ml}, {"vn", vn});
  return one<sql::DefineModelStatement>(*this, tx::Lookup::of(L::Ml, {ns, db, ml, vn}),
                                        key::ModelKey{ns, db, ml, vn}.encode(), [&] {
                                          // Joins name and version for the error, so "m" with
                                          // version "1.0.0" is reported as "m<1.0.0>". An empty
                                          // version still leaves the brackets, as "m<>". not_found
                                          // copies the text before this local string is destroyed.
                                          std::string name(ml);
                                          name += '<';
                                          name += vn;
                                          name += '>';
                                          return not_found(ErrorCode::MlNotFound, name);
                                        });
}

EngineResult<std::shared_ptr<const sql::DefineParamStatement>> KvTransaction::get_db_param(std::string_view ns,
                                                                                           std::string_view db,
                                                                                           std::string_view pa) {
  KVS_CATALOG_SPAN("get_db_param", {"ns", ns}, {"db", db}, {"pa", pa});
  return one<sql::DefineParamStatement>(*this, tx::Lookup::of(L::Pa, {ns, db, pa}),
                                        key::ParamKey(ns, db, pa).encode(),
                                        [&] { return not_found(ErrorCode::PaNotFound, pa); });
}

// Four names are the most that a lookup in this file carries. Lookup::of stops without an error
// when its text slots are full, so the slots must hold at least four; otherwise the event name
// would be dropped and all events of a table would share one key.
EngineResult<std::shared_ptr<const sql::DefineEventStatement>> KvTransaction::get_tb_event(std::string_view ns,
                                                                                           std::string_view db,
                                                                                           std::string_view tb,
                                                                                           std::string_view ev) {
  KVS_CATALOG_SPAN("get_tb_event", {"ns", ns}, {"db", db}, {"tb", tb}, {"ev", ev});
  return one<sql::DefineEventStatement>(*this, tx::Lookup::of(L::Ev, {ns, db, tb, ev}),
                                        key::EventKey(ns, db, tb, ev).encode(),
                                        [&] { return not_found(ErrorCode::EvNotFound, ev); });
}

// The table name belongs in the lookup because fields of different tables can have the same name.
// The error, however, names only the field.
EngineResult<std::shared_ptr<const sql::DefineFieldStatement>> KvTransaction::get_tb_field(std::string_view ns,
                                                                                           std::string_view db,
                                                                                           std::string_view tb,
                                                                                           std::string_view fd) {
  KVS_CATALOG_SPAN("get_tb_field", {"ns", ns}, {"db", db}, {"tb", tb}, {"fd", fd});
  return one<sql::DefineFieldStatement>(*this, tx::Lookup::of(L::Fd, {ns, db, tb, fd}),
                                        key::FieldKey(ns, db, tb, fd).encode(),
                                        [&] { return not_found(ErrorCode::FdNotFound, fd); });
}

// Uses IndexDefKey, the key type all_tb_indexes takes its range from, so both getters read the
// same stored definitions. A change to that encoding affects both.
EngineResult<std::shared_ptr<const sql::DefineIndexStatement>> KvTransaction::get_tb_index(std::string_view ns,
                                                                                           std::string_view db,
                                                                                           std::string_view tb,
                                                                                           std::string_view ix) {
  KVS_CATALOG_SPAN("get_tb_index", {"ns", ns}, {"db", db}, {"tb", tb}, {"ix", ix});
  return one<sql::DefineIndexStatement>(*this, tx::Lookup::of(L::Ix, {ns, db, tb, ix}),
                                        key::IndexDefKey(ns, db, tb, ix).encode(),
                                        [&] { return not_found(ErrorCode::IxNotFound, ix); });
}

// The tag Aps is 11 as an entry and 12 as a lookup, since the list macro and Lookup::Kind place
// the API listing differently among the database kinds.
EngineResult<SharedList<sql::ApiDefinition>> KvTransaction::all_db_apis(std::string_view ns, std::string_view db) {
  KVS_CATALOG_SPAN("all_db_apis", {"ns", ns}, {"db", db});
  return list<E::Aps>(*this, tx::Lookup::of(L::Aps, {ns, db}), key::ApiKey::range(ns, db), std::nullopt);
}

// An absent config simply does not appear among the items, whereas get_db_config reports it as an
// error and get_db_optional_config as a null pointer.
EngineResult<SharedList<sql::DefineConfigStatement>> KvTransaction::all_db_configs(std::string_view ns,
                                                                                  std::string_view db) {
  KVS_CATALOG_SPAN("all_db_configs", {"ns", ns}, {"db", db});
  return list<E::Cgs>(*this, tx::Lookup::of(L::Cgs, {ns, db}), key::ConfigKey::range(ns, db), std::nullopt);
}

EngineResult<std::shared_ptr<const sql::ApiDefinition>> KvTransaction::get_db_api(std::string_view ns,
                                                                                  std::string_view db,
                                                                                  std::string_view ap) {
  KVS_CATALOG_SPAN("get_db_api", {"ns", ns}, {"db", db}, {"ap", ap});
  return one<sql::ApiDefinition>(*this, tx::Lookup::of(L::Ap, {ns, db, ap}), key::ApiKey(ns, db, ap).encode(),
                                 [&] { return not_found(ErrorCode::ApNotFound, ap); });
}

// A missing config is a success holding a null pointer, so callers must check the result first and
// then the pointer before using it.
EngineResult<std::shared_ptr<const sql::DefineConfigStatement>> KvTransaction::get_db_optional_config(
    std::string_view ns, std::string_view db, std::string_view cg) {
  KVS_CATALOG_SPAN("get_db_optional_config", {"ns", ns}, {"db", db}, {"cg", cg});
  auto r = one<sql::DefineConfigStatement>(*this, tx::Lookup::of(L::Cg, {ns, db, cg}),
                                           key::ConfigKey(ns, db, cg).encode(),
                                           [&] { return not_found(ErrorCode::CgNotFound, cg); });
  // Only the absence becomes an empty result; every other failure stands.
  if (!r && r.error().code() == ErrorCode::CgNotFound) return std::shared_ptr<const sql::DefineConfigStatement>();
  // What remains is a found definition or a failure unrelated to absence, both passed on
  // unchanged.
  return r;
}

// Builds on the optional getter, so both use one lookup and one cache entry. A call also opens
// that getter's span inside its own.
EngineResult<std::shared_ptr<const sql::DefineConfigStatement>> KvTransaction::get_db_config(std::string_view ns,
                                                                                             std::string_view db,
                                                                                             std::string_view cg) {
  KVS_CATALOG_SPAN("get_db_config", {"ns", ns}, {"db", db}, {"cg", cg});
  auto found = QLR_TRY(get_db_optional_config(ns, db, cg));
  // Turns the null pointer back into the CgNotFound error that the optional getter had removed.
  // Other failures have already left through QLR_TRY, so null can only mean absence here.
  if (!found) return fail(not_found(ErrorCode::CgNotFound, cg));
  return found;
}

}  // namespace qlr::engine::kvs

#undef KVS_CATALOG_SPAN
