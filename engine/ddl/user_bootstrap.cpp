// The datastore's initial root user is a real DEFINE USER, evaluated here
// as the system's root owner in the datastore's bootstrap transaction.
#include "engine/ddl/ddl.h"

#include <memory>
#include <mutex>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/iam/auth.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_credentials.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::ddl {

EngineResult<sql::Value> compute_define_user(const sql::DefineUserStatement& stm, const dbs::FrozenContext& ctx,
                                             const dbs::Options& opt);

namespace {

EngineResult<void> define_root_user(const kvs::KvDatastore&, kvs::KvTransaction& tx,
                                    const sql::DefineUserStatement& definition) {
  dbs::Context ctx = dbs::Context::new_root();
  // The caller owns the transaction and commits it; the context only
  // borrows it for the statement.
  ctx.replace_transaction(std::shared_ptr<kvs::KvTransaction>(&tx, [](kvs::KvTransaction*) {}));
  dbs::Options opt = dbs::Options().with_auth(std::make_shared<const iam::Auth>(iam::Auth::for_system(sql::Role::Owner)));
  QLR_TRY(compute_define_user(definition, dbs::Context::freeze(std::move(ctx)), opt));
  return {};
}

}  // namespace

void install() { kvs::install_user_definer(&define_root_user); }

}  // namespace qlr::engine::ddl
