// Grants of access methods at the root, namespace and database levels.
#include "engine/kvs/transaction_catalog_grants.h"

#include <string>

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/stored/stored_access_grant.h"

namespace qlr::engine::kvs {

using catalog::list;
using catalog::one;
using E = tx::EntryKind;
using L = tx::Lookup::Kind;
using sql::AccessGrant;

// Returns the cached grant or reads and decodes it through one. The lookup carries both ac and gr,
// as the key does, so grants of different access methods never share a cache entry.
EngineResult<std::shared_ptr<const AccessGrant>> get_root_access_grant(KvTransaction& tr, std::string_view ac,
                                                                       std::string_view gr) {
  KVS_SPAN(span_, kTraceTx, "get_root_access_grant", {"ac", ac}, {"gr", gr});
  // The lambda may capture by reference because one calls it before returning, and the strings are
  // copied only when the grant is absent.
  return one<AccessGrant>(tr, tx::Lookup::of(L::Rg, {ac, gr}), key::RootGrantKey{ac, gr}.encode(), [&] {
    return EngineError::make(ErrorCode::AccessGrantRootNotFound, std::string(ac), std::string(gr));
  });
}

EngineResult<std::shared_ptr<const AccessGrant>> get_ns_access_grant(KvTransaction& tr, std::string_view ns,
                                                                     std::string_view ac, std::string_view gr) {
  KVS_SPAN(span_, kTraceTx, "get_ns_access_grant", {"ns", ns}, {"ac", ac}, {"gr", gr});
  return one<AccessGrant>(tr, tx::Lookup::of(L::Ng, {ns, ac, gr}), key::NsGrantKey{ns, ac, gr}.encode(), [&] {
    // The error takes its names in another order than the key: access method and grant first, then
    // the namespace.
    return EngineError::make(ErrorCode::AccessGrantNsNotFound, std::string(ac), std::string(gr), std::string(ns));
  });
}

EngineResult<std::shared_ptr<const AccessGrant>> get_db_access_grant(KvTransaction& tr, std::string_view ns,
                                                                     std::string_view db, std::string_view ac,
                                                                     std::string_view gr) {
  KVS_SPAN(span_, kTraceTx, "get_db_access_grant", {"ns", ns}, {"db", db}, {"ac", ac}, {"gr", gr});
  // All four names go into both lookup and key; leaving one out of the lookup would let a grant
  // from another database answer from the cache.
  return one<AccessGrant>(tr, tx::Lookup::of(L::Dg, {ns, db, ac, gr}), key::DbGrantKey{ns, db, ac, gr}.encode(),
                          [&] {
                            return EngineError::make(ErrorCode::AccessGrantDbNotFound, std::string(ac),
                                                     std::string(gr), std::string(ns), std::string(db));
                          });
}

// An access method without grants yields an empty list, which is cached like any other. One record
// that fails to decode fails the whole call, and nothing is cached.
EngineResult<SharedList<AccessGrant>> all_root_access_grants(KvTransaction& tr, std::string_view ac) {
  KVS_SPAN(span_, kTraceTx, "all_root_access_grants", {"ra", ac});
  // No version is passed. The lookup doesn't hold one, so a list read at an older version would
  // later be served as the current one.
  return list<E::Rag>(tr, tx::Lookup::of(L::Rag, {ac}), key::RootGrantKey::range(ac), std::nullopt);
}

EngineResult<SharedList<AccessGrant>> all_ns_access_grants(KvTransaction& tr, std::string_view ns,
                                                          std::string_view ac) {
  KVS_SPAN(span_, kTraceTx, "all_ns_access_grants", {"ns", ns}, {"na", ac});
  // The list has its own cache entry, apart from those of single grants: filling one does not fill
  // the other.
  return list<E::Nag>(tr, tx::Lookup::of(L::Nag, {ns, ac}), key::NsGrantKey::range(ns, ac), std::nullopt);
}

EngineResult<SharedList<AccessGrant>> all_db_access_grants(KvTransaction& tr, std::string_view ns,
                                                          std::string_view db, std::string_view ac) {
  KVS_SPAN(span_, kTraceTx, "all_db_access_grants", {"ns", ns}, {"db", db}, {"da", ac});
  // A range that could not be built is reported by list on a cache miss; a hit returns before
  // looking at it.
  return list<E::Dag>(tr, tx::Lookup::of(L::Dag, {ns, db, ac}), key::DbGrantKey::range(ns, db, ac), std::nullopt);
}

}  // namespace qlr::engine::kvs
