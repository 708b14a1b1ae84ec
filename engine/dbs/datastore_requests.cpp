// The three preparations of every query entry of the datastore. They live
// here, above the datastore's own layer, because they build the executor's
// Options, read its Session and make its Context.
#include "engine/cnf/capabilities.h"
#include "engine/dbs/context.h"
#include "engine/dbs/notification.h"
#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/iam/auth.h"
#include "engine/kvs/datastore.h"

namespace qlr::engine::kvs {

std::optional<iam::Error> KvDatastore::anonymous_access_error(const dbs::Session& session) const {
  if (auth_enabled_ && session.au->is_anon() && !capabilities_->guest_access)
    return iam::Error::not_allowed("anonymous", "", "");
  return std::nullopt;
}

dbs::Options KvDatastore::session_options(const dbs::Session& session) const {
  dbs::Options opts;
  opts.node_id = node_id_;
  if (session.ns) opts.ns_name = std::make_shared<const std::string>(*session.ns);
  if (session.db) opts.db_name = std::make_shared<const std::string>(*session.db);
  opts.live = session.realtime;
  opts.auth = session.au;
  opts.strict = strict_;
  opts.auth_enabled = auth_enabled_;
  return opts;
}

EngineResult<dbs::Context> KvDatastore::query_context() const {
  dbs::Context ctx = dbs::Context::new_root();
  ctx.replace_capabilities(capabilities_);
  ctx.set_cache(cache_);
  ctx.set_index_builder(index_builder_);
  ctx.set_index_caches(index_caches_);
  ctx.set_slow_log(slow_log_);
  ctx.set_temporary_directory(temporary_directory_);
  ctx.set_shortcuts(backend_->shortcuts());
  if (query_timeout_) QLR_TRY_VOID(ctx.limit_by_timeout(query_timeout_->secs(), query_timeout_->nanos()));
  if (notifications_) ctx.replace_notification_sender(&notifications_->sender);
  return ctx;
}

}  // namespace qlr::engine::kvs
