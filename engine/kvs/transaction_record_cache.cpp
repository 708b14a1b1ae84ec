// Records read and written through the transaction cache.
#include "engine/key/record_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::kvs {

#define KVS_RECORD_SPAN(name, ...) KVS_SPAN(span_, kTraceTx, name, __VA_ARGS__)

// An absent record comes back as a default-constructed Value, never as a null pointer, and is not
// cached, so the next call asks the store again.
EngineResult<std::shared_ptr<const sql::Value>> KvTransaction::get_record(std::string_view ns, std::string_view db,
                                                                          std::string_view tb, const sql::Id& id,
                                                                          Version version) {
  KVS_RECORD_SPAN("get_record", {"ns", ns}, {"db", db}, {"tb", tb});
  const auto lookup = tx::Lookup::record(ns, db, tb, id);
  // A cached value is the current one, never what a version saw.
  if (!version) {
    if (auto hit = cache_.get(lookup)) return std::move(*hit).try_into_val();
  }
  Key key = QLR_TRY(key::Thing(ns, db, tb, id).encode());
  auto bytes = QLR_TRY(get(std::move(key), version));
  if (!bytes) return std::make_shared<const sql::Value>();
  auto value = std::make_shared<const sql::Value>(QLR_TRY(catalog::decode<sql::Value>(*bytes)));
  // A versioned read must not fill the cache: the lookup carries no version, so an old value would
  // then answer plain reads.
  if (!version) cache_.insert(lookup, tx::Entry::val(value));
  return value;
}

// Touches only the cache; nothing is encoded or stored here. While the entry lasts, get_record
// without a version answers from it, whatever the store holds.
void KvTransaction::set_record_cache(std::string_view ns, std::string_view db, std::string_view tb,
                                     const sql::Id& id, std::shared_ptr<const sql::Value> val) {
  KVS_RECORD_SPAN("set_record_cache", {"ns", ns}, {"db", db}, {"tb", tb});
  cache_.insert(tx::Lookup::record(ns, db, tb, id), tx::Entry::val(std::move(val)));
}

EngineResult<void> KvTransaction::del_record(std::string_view ns, std::string_view db, std::string_view tb,
                                             const sql::Id& id) {
  KVS_RECORD_SPAN("del_record", {"ns", ns}, {"db", db}, {"tb", tb});
  // The store comes first: if the delete fails, the early return leaves the cached entry in place.
  // Once it succeeds the entry must go, or get_record would still answer with the deleted record.
  QLR_TRY_VOID(del(key::Thing(ns, db, tb, id)));
  cache_.remove(tx::Lookup::record(ns, db, tb, id));
  return {};
}

}  // namespace qlr::engine::kvs

#undef KVS_RECORD_SPAN
