/*
 * Creates the first root user from start-up credentials, but only in a datastore that has no
 * root-level user yet. The check, the definition and the commit share one optimistic write
 * transaction, and every early return after it opens cancels it. The definition is evaluated by a
 * function the layer above installs, so install_user_definer must have run before
 * initialise_credentials has a user to create.
 */
#include "engine/kvs/datastore_credentials.h"

#include <atomic>
#include <string>

#include "engine/key/root_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_admin_secrets.h"

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;


// Null until install_user_definer runs; atomic, so installing and loading it on different threads
// is no data race.
std::atomic<UserDefiner> g_user_definer{nullptr};

// Whether any root-level user is defined; one key is enough to tell.
EngineResult<bool> has_root_users(KvTransaction& tx) {
  std::vector<Key> found = QLR_TRY(tx.keys({key::RootUserKey::prefix(), key::RootUserKey::suffix()}, 1));
  return !found.empty();
}

}  // namespace

EngineResult<sql::DefineUserStatement> root_user_definition(std::string_view user, std::string_view password) {
  auto hash = sql::hash_password(password);
  if (!hash) return fail(EngineError::make(ErrorCode::Internal, hash.error()));
  sql::DefineUserStatement def;
  def.name = std::string(user);
  def.base = sql::Base{};
  def.hash = std::move(*hash);
  def.code = sql::generate_random_key();
  def.roles = {"owner"};
  def.duration = sql::UserDuration{sql::Duration::from_secs(3600), std::nullopt};
  return def;
}

void install_user_definer(UserDefiner definer) { g_user_definer.store(definer); }

EngineResult<void> KvDatastore::initialise_credentials(std::string_view user, std::string_view password) const {
  KVS_SPAN(span, kTraceDs, "initialise_credentials");
  // The lambda gathers every failure path into one result, so an error is logged once below and
  // still returned.
  EngineResult<void> r = [&]() -> EngineResult<void> {
    std::shared_ptr<KvTransaction> tx = QLR_TRY(transaction(TransactionMode::Write, LockMode::Optimistic));
    EngineResult<bool> existing = has_root_users(*tx);
    if (!existing) {
      (void)tx->cancel();
      return fail(std::move(existing.error()));
    }
    const std::string name(user);
    // Existing root users are not an error: the supplied credentials are ignored with a warning
    // and the call succeeds.
    if (*existing) {
      QLR_EVENT(Level::warn, kTraceDs,
                "Credentials were provided, but existing root users were found. The root user '" + name +
                    "' will not be created");
      QLR_EVENT(Level::warn, kTraceDs,
                "Consider removing the --user and --pass arguments from the server start command");
      (void)tx->cancel();
      return {};
    }
    QLR_EVENT(Level::info, kTraceDs,
              "Credentials were provided, and no root users were found. The root user '" + name + "' will be created");
    EngineResult<sql::DefineUserStatement> def = root_user_definition(user, password);
    if (!def) {
      (void)tx->cancel();
      return fail(std::move(def.error()));
    }
    UserDefiner definer = g_user_definer.load();
    // Without an installed definer the creation fails as Unimplemented and nothing is committed.
    EngineResult<void> defined = definer ? definer(*this, *tx, *def)
                                         : fail(EngineError::make(ErrorCode::Unimplemented, "DEFINE USER evaluation"));
    // Wiped before the result is looked at, so success and failure both clear the hash and code
    // from this copy.
    sql::wipe_secret(def->hash);
    sql::wipe_secret(def->code);
    if (!defined) {
      (void)tx->cancel();
      return defined;
    }
    return tx->commit();
  }();
  if (!r) QLR_EVENT(Level::error, kTraceDs, "", {"error", r.error().message()});
  return r;
}

}  // namespace qlr::engine::kvs
