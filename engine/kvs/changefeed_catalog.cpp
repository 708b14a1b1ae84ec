/*
 * Reads the stored definitions in a key range through the caller's transaction and decodes them
 * into statements. The three listings differ only in the range they build and the type they ask
 * for; one template does the rest.
 */
#include "engine/kvs/changefeed_catalog.h"

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_table.h"

namespace qlr::engine::kvs {

namespace {

// All or nothing: the first value that fails to decode ends the call with its error, and those
// already decoded are dropped. An empty range gives an empty vector.
template <class Def>
EngineResult<std::vector<Def>> decode_all(KvTransaction& tx, Key start, Key end) {
  std::vector<KeyVal> entries = QLR_TRY(tx.getr({std::move(start), std::move(end)}));
  std::vector<Def> defs;
  defs.reserve(entries.size());
  for (const KeyVal& kv : entries) {
    auto def = sql::decode_stored_record<Def>(kv.second);
    if (!def) return fail(sql::to_engine(def.error()));
    defs.push_back(std::move(*def));
  }
  return defs;
}

}  // namespace

EngineResult<std::vector<sql::DefineNamespaceStatement>> list_namespaces(KvTransaction& tx) {
  // These bounds depend on no name, so there is no range error to pass on, unlike below.
  return decode_all<sql::DefineNamespaceStatement>(tx, key::NamespaceKey::prefix(), key::NamespaceKey::suffix());
}

EngineResult<std::vector<sql::DefineDatabaseStatement>> list_databases(KvTransaction& tx, std::string_view ns) {
  key::KeyRange r = QLR_TRY(key::DatabaseKey::range(ns));
  return decode_all<sql::DefineDatabaseStatement>(tx, std::move(r.start), std::move(r.end));
}

EngineResult<std::vector<sql::DefineTableStatement>> list_tables(KvTransaction& tx, std::string_view ns,
                                                                 std::string_view db) {
  key::KeyRange r = QLR_TRY(key::TableKey::range(ns, db));
  return decode_all<sql::DefineTableStatement>(tx, std::move(r.start), std::move(r.end));
}

}  // namespace qlr::engine::kvs
