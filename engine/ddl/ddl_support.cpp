/*
 * Opens a statement's frame and supplies the catalog writes that several definition statements
 * share. Table changes follow one path: read the definition, change a copy, store it. Stamps and
 * caches are separate steps: renew_stamp writes but clears nothing, so clear_table_caches has to
 * follow it, as in unfile_view. Nothing commits here, so a failure midway leaves the earlier
 * writes to the caller's transaction.
 */
#include "engine/ddl/ddl_support.h"

#include <algorithm>

#include "engine/iam/auth.h"
#include "engine/key/db_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/text/escape.h"
#include "engine/key/table_keys.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_table.h"
#include "platform/uuid.h"

namespace qlr::engine::ddl::detail {

namespace {

sql::Base base_of(At at) {
  sql::Base b;
  b.kind = at == At::Root ? sql::Base::Kind::Root : at == At::Ns ? sql::Base::Kind::Ns : sql::Base::Kind::Db;
  return b;
}

}  // namespace

EngineResult<Frame> enter_base(const dbs::FrozenContext& ctx, const dbs::Options& opt, sql::ResourceKind::Tag kind,
                               const sql::Base& base) {
  // Permission is tested first, so a denied caller gets that error and not one about an unset
  // namespace or database.
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::Edit, sql::ResourceKind(kind), base));
  Frame f;
  // A Sc base gets neither name here; define_user and define_access refuse it afterwards.
  if (base.kind == sql::Base::Kind::Ns || base.kind == sql::Base::Kind::Db) f.ns = std::string(QLR_TRY(opt.ns()));
  if (base.kind == sql::Base::Kind::Db) f.db = std::string(QLR_TRY(opt.db()));
  f.tx = QLR_TRY(ctx->transaction_handle());
  return f;
}

EngineResult<Frame> enter(const dbs::FrozenContext& ctx, const dbs::Options& opt, sql::ResourceKind::Tag kind, At at) {
  return enter_base(ctx, opt, kind, base_of(at));
}

EngineResult<Frame> enter_view(const dbs::FrozenContext& ctx, const dbs::Options& opt, const sql::Base& base,
                               sql::ResourceKind::Tag kind) {
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind(kind), base));
  Frame f;
  if (base.kind != sql::Base::Kind::Root) f.ns = std::string(QLR_TRY(opt.ns()));
  if (base.kind == sql::Base::Kind::Db) f.db = std::string(QLR_TRY(opt.db()));
  f.tx = QLR_TRY(ctx->transaction_handle());
  return f;
}

std::string ident_text(std::string_view name) { return sql::escape_ident(name); }

sql::AuthLimit auth_limit_of(const dbs::Options& opt) {
  sql::AuthLimit limit;
  if (!opt.auth) return limit;
  limit.level = opt.auth->level();
  for (sql::Role r : opt.auth->roles()) {
    // Roles compare by their underlying enum value, so the declaration order of sql::Role decides
    // which is highest: values 0, 2, 1 end with 2.
    if (!limit.role || static_cast<uint8_t>(r) > static_cast<uint8_t>(*limit.role)) limit.role = r;
  }
  return limit;
}

EngineResult<void> renew_stamp(kvs::KvTransaction& tx, std::string_view ns, std::string_view db, std::string_view tb,
                               Stamp which) {
  auto current = QLR_TRY(tx.get_tb(ns, db, tb));
  // The whole definition is rewritten, so the copy carries the other three stamps over unchanged.
  // A missing table has already failed in the read above.
  sql::DefineTableStatement copy = *current;
  const platform::Uuid fresh = platform::Uuid::v7();
  switch (which) {
    case Stamp::Fields: copy.cache_fields_ts = fresh; break;
    case Stamp::Events: copy.cache_events_ts = fresh; break;
    case Stamp::Tables: copy.cache_tables_ts = fresh; break;
    case Stamp::Indexes: copy.cache_indexes_ts = fresh; break;
  }
  return store(tx, key::TableKey(ns, db, tb), copy);
}

void clear_table_caches(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string_view ns,
                        std::string_view db, std::string_view tb) {
  if (const auto& cache = ctx->cache()) cache->remove(ns, db, tb);
  tx.clear();
}

EngineResult<void> unfile_view(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string_view ns,
                               std::string_view db, std::string_view name, const sql::View& view,
                               bool skip_missing) {
  for (const auto& source : view.what) {
    // Deleted before the source is looked up, so the entry goes even when the source table no
    // longer exists.
    QLR_TRY_VOID(tx.del(key::TableViewKey(ns, db, source, name)));
    // Without skip_missing this read is not made, and renew_stamp reports the missing source
    // itself.
    if (skip_missing && !QLR_TRY(found(tx.get_tb(ns, db, source), ErrorCode::TbNotFound))) continue;
    QLR_TRY_VOID(renew_stamp(tx, ns, db, source, Stamp::Tables));
    clear_table_caches(ctx, tx, ns, db, source);
  }
  return {};
}

// The `in` and `out` field definitions of a relation table; a relation
// without a kind for one end accepts a record of any table there.
EngineResult<void> define_relation_fields(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                          sql::DefineTableStatement& tb) {
  if (tb.kind.kind != sql::TableType::Kind::Relation) return {};
  const auto& rel = tb.kind.relation;
  const std::pair<const char*, const std::optional<sql::Kind>*> ends[] = {{"in", &rel.from}, {"out", &rel.to}};
  for (const auto& [name, kind] : ends) {
    // Starts blank for each end, so a stored `in` or `out` definition is replaced whole, not
    // merged.
    sql::DefineFieldStatement fd;
    fd.name = sql::Idiom{{sql::Part::field(name)}};
    fd.what = tb.name;
    // With `from` set to record<person> and `to` empty, `in` gets record<person> and `out` gets a
    // record kind with no table list.
    fd.kind = *kind ? **kind : sql::Kind::record({});
    QLR_TRY_VOID(store(tx, key::FieldKey(ns, db, tb.name, name), fd));
  }
  // Changes only the caller's object; the caller must store tb afterwards, as alter_table and
  // define_table do, or the new stamp is lost.
  tb.cache_fields_ts = platform::Uuid::v7();
  return {};
}

EngineError already_exists(ErrorCode code, std::string name) { return EngineError::make(code, std::move(name)); }

}  // namespace qlr::engine::ddl::detail
