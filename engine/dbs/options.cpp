/*
 * Derives the settings of an evaluation step and decides what its auth may do. The methods that
 * consume an expiring object change it in place, while the const ones change a copy, so a caller's
 * options stay as they were. The permission checks read the namespace and database through the
 * accessors, so a missing name comes back as an error and not as a refusal.
 */
#include "engine/dbs/options.h"


#include "engine/cnf/settings.h"
#include "engine/dbs/unreachable.h"
#include "engine/iam/auth_limit.h"

namespace qlr::engine::dbs {

namespace {

EngineError ns_empty() { return EngineError(ErrorCode::NsEmpty); }
EngineError db_empty() { return EngineError(ErrorCode::DbEmpty); }

// The last cut made on this thread, `from` itself when the limit lowered
// nothing. Holding `from` keeps its address from being reused by another
// Auth, so a pointer match is the same immutable value.
struct LimitedAuth {
  std::shared_ptr<const iam::Auth> from;
  sql::AuthLimit limit;
  std::shared_ptr<const iam::Auth> cut;
};

std::shared_ptr<const iam::Auth> limited(const std::shared_ptr<const iam::Auth>& auth,
                                         const sql::AuthLimit& limit) {
  thread_local LimitedAuth last;
  // The auth is compared by address and the limit by value. Alternating between two limits on one
  // thread recomputes each time, as only one cut is kept.
  if (last.from != auth || !(last.limit == limit)) {
    iam::Auth cut = iam::limit_auth(limit, *auth);
    last = LimitedAuth{auth, limit, cut == *auth ? auth : std::make_shared<const iam::Auth>(std::move(cut))};
  }
  return last.cut;
}

}  // namespace

Options::Options() : auth(std::make_shared<const iam::Auth>()), depth(cnf::max_computation_depth()) {}

Options Options::with_ns(SharedText ns) && {
  ns_name = std::move(ns);
  return std::move(*this);
}

Options Options::with_db(SharedText db) && {
  db_name = std::move(db);
  return std::move(*this);
}

Options Options::with_auth(std::shared_ptr<const iam::Auth> a) && {
  auth = std::move(a);
  return std::move(*this);
}

Options Options::with_auth_limit(const sql::AuthLimit& limit) const {
  Options out = *this;
  if (auth) {
    out.auth = limited(auth, limit);
    return out;
  }
  out.auth = std::make_shared<const iam::Auth>(iam::limit_auth(limit, auth ? *auth : iam::Auth()));
  return out;
}

Options Options::with_force(Force f) const {
  Options out = *this;
  out.force = std::move(f);
  return out;
}

Options Options::with_permissions(bool p) const {
  Options out = *this;
  out.perms = p;
  return out;
}

Options Options::with_futures(bool f) const {
  Options out = *this;
  // Never is final: neither true nor false leads out of it, in this copy or in those derived from
  // it.
  if (out.futures != Futures::Never) out.futures = f ? Futures::Enabled : Futures::Disabled;
  return out;
}

EngineResult<Options> Options::dive(uint8_t cost) const {
  // Tested before subtracting, so the depth cannot pass below zero: 3 with a cost of 2 leaves 1,
  // and another cost of 2 then fails. Sibling steps each start from the caller's unchanged depth.
  if (depth < cost) return fail(EngineError(ErrorCode::ComputationDepthExceeded));
  Options out = *this;
  out.depth -= cost;
  return out;
}

EngineResult<platform::Uuid> Options::id() const {
  if (!node_id) return fail(unreachable_at("No Node ID is specified"));
  return *node_id;
}

EngineResult<std::string_view> Options::ns() const {
  if (!ns_name) return fail(ns_empty());
  // The view points into the text held by ns_name and must not outlive it; the same goes for db().
  return std::string_view(*ns_name);
}

EngineResult<std::string_view> Options::db() const {
  if (!db_name) return fail(db_empty());
  return std::string_view(*db_name);
}

EngineResult<sql::Base> Options::selected_base() const {
  if (ns_name && db_name) return sql::Base{sql::Base::Kind::Db, {}};
  if (ns_name) return sql::Base{sql::Base::Kind::Ns, {}};
  // A database without a namespace is an error, not a fall back to the root.
  if (db_name) return fail(ns_empty());
  return sql::Base{sql::Base::Kind::Root, {}};
}

EngineResult<void> Options::check_action_allowed(iam::Action action, const sql::ResourceKind& kind,
                                                 const sql::Base& base) const {
  sql::Level level;
  switch (base.kind) {
    case sql::Base::Kind::Root: level = sql::Level::root(); break;
    // The level is built from the names selected in these options, as `base` gives only the kind.
    // A missing name fails here, before the anonymous exemption below is reached.
    case sql::Base::Kind::Ns: level = sql::Level::from_namespace(std::string(QLR_TRY(ns()))); break;
    case sql::Base::Kind::Db: {
      std::string n(QLR_TRY(ns()));
      level = sql::Level::database(std::move(n), std::string(QLR_TRY(db())));
      break;
    }
    case sql::Base::Kind::Sc: return fail(EngineError(ErrorCode::InvalidAuth));
  }
  if (!auth_enabled && auth->is_anon()) return {};
  auto allowed = auth->is_allowed(action, sql::Resource{std::string(), kind, std::move(level)});
  if (!allowed) return fail(iam::to_engine_error(std::move(allowed).error()));
  return {};
}

EngineResult<bool> Options::check_perms(iam::Action action) const {
  if (!perms) return false;
  if (!auth_enabled && auth->is_anon()) return false;
  // Every action other than Edit asks only for the viewer role.
  const bool may_act = action == iam::Action::Edit ? auth->has_editor_role() : auth->has_viewer_role();
  // Both names are needed even for a root-level auth, which would otherwise pass without looking
  // at them.
  const std::string_view n = QLR_TRY(ns());
  const std::string_view d = QLR_TRY(db());
  bool in_level = false;
  switch (auth->level().kind()) {
    case sql::Level::Kind::Root: in_level = true; break;
    case sql::Level::Kind::Namespace: in_level = auth->is_ns_check(n); break;
    case sql::Level::Kind::Database: in_level = auth->is_db_check(n, d); break;
    case sql::Level::Kind::No:
    case sql::Level::Kind::Record: break;
  }
  // True means that permissions still have to be applied. An editor of the selected namespace gets
  // false for Edit, a viewer there gets true, and Record or No levels get true whatever their
  // role.
  return !(may_act && in_level);
}

}  // namespace qlr::engine::dbs
