// Users at the root, namespace and database levels.
#include "engine/kvs/transaction_catalog_users.h"

#include <string>

#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_define_user.h"

namespace qlr::engine::kvs {

using catalog::list;
using catalog::one;
using E = tx::EntryKind;
using L = tx::Lookup::Kind;
using User = sql::DefineUserStatement;

// Absence is not cached: one returns the error before its insert, so asking again for a missing
// user reads the store again.
EngineResult<std::shared_ptr<const User>> get_root_user(KvTransaction& tr, std::string_view us) {
  KVS_SPAN(span_, kTraceTx, "get_root_user", {"us", us});
  return one<User>(tr, tx::Lookup::of(L::Ru, {us}), key::RootUserKey{us}.encode(),
                   [&] { return EngineError::make(ErrorCode::UserRootNotFound, std::string(us)); });
}

// Looks at the namespace level alone. A user known only at the root gives UserNsNotFound, and so
// does a namespace that doesn't exist, since it is not checked separately.
EngineResult<std::shared_ptr<const User>> get_ns_user(KvTransaction& tr, std::string_view ns, std::string_view us) {
  KVS_SPAN(span_, kTraceTx, "get_ns_user", {"ns", ns}, {"us", us});
  return one<User>(tr, tx::Lookup::of(L::Nu, {ns, us}), key::NsUserKey{ns, us}.encode(), [&] {
    return EngineError::make(ErrorCode::UserNsNotFound, std::string(us), std::string(ns));
  });
}

EngineResult<std::shared_ptr<const User>> get_db_user(KvTransaction& tr, std::string_view ns, std::string_view db,
                                                      std::string_view us) {
  KVS_SPAN(span_, kTraceTx, "get_db_user", {"ns", ns}, {"db", db}, {"us", us});
  return one<User>(tr, tx::Lookup::of(L::Du, {ns, db, us}), key::DbUserKey(ns, db, us).encode(), [&] {
    // User first, then namespace and database, although the lookup and key start with the
    // namespace.
    return EngineError::make(ErrorCode::UserDbNotFound, std::string(us), std::string(ns), std::string(db));
  });
}

EngineResult<SharedList<User>> all_root_users(KvTransaction& tr) {
  KVS_SPAN(span_, kTraceTx, "all_root_users");
  // This range is put together from the family's prefix and suffix, as no name narrows it, while
  // the other two levels ask their key type for a range.
  return list<E::Rus>(tr, tx::Lookup::of(L::Rus),
                      key::KeyRange{key::RootUserKey::prefix(), key::RootUserKey::suffix()}, std::nullopt);
}

EngineResult<SharedList<User>> all_ns_users(KvTransaction& tr, std::string_view ns) {
  KVS_SPAN(span_, kTraceTx, "all_ns_users", {"ns", ns});
  // Without a version, as the lookup names the namespace alone and its cached list must stand for
  // the current state.
  return list<E::Nus>(tr, tx::Lookup::of(L::Nus, {ns}), key::NsUserKey::range(ns), std::nullopt);
}

EngineResult<SharedList<User>> all_db_users(KvTransaction& tr, std::string_view ns, std::string_view db) {
  KVS_SPAN(span_, kTraceTx, "all_db_users", {"ns", ns}, {"db", db});
  // Both names are in the lookup, so databases of the same name in two namespaces keep separate
  // lists.
  return list<E::Dus>(tr, tx::Lookup::of(L::Dus, {ns, db}), key::DbUserKey::range(ns, db), std::nullopt);
}

}  // namespace qlr::engine::kvs
