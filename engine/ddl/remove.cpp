// REMOVE of every kind: permission, the definition read through its
// getter, its key and what lies under it deleted, caches emptied, NONE.
//
// IF EXISTS turns only the first lookup's not-found into NONE. A not-found
// met later (REMOVE TABLE reading a view or a source table after the
// table's keys are gone) is a real failure of a half-done removal and is
// reported as such.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/ddl/ddl.h"
#include "engine/ddl/ddl_support.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/key_writer.h"
#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/value/value.h"
#include "platform/uuid.h"

namespace qlr::engine::ddl {

using namespace detail;
using sql::Value;
using Tag = sql::ResourceKind::Tag;

namespace {

// The first lookup: absent is NONE under IF EXISTS; `gone` tells the
// caller to stop there.
template <class T>
EngineResult<std::shared_ptr<const T>> lookup(EngineResult<std::shared_ptr<const T>> r, ErrorCode absent,
                                              bool if_exists, bool& gone) {
  gone = false;
  if (r) return r;
  if (if_exists && r.error().is(absent)) {
    gone = true;
    return std::shared_ptr<const T>();
  }
  return fail(std::move(r.error()));
}

#define QLR_LOOKUP(var, expr, absent, if_exists) \
  bool gone_ = false;                            \
  auto var = QLR_TRY(lookup((expr), (absent), (if_exists), gone_)); \
  if (gone_) return Value()

EngineResult<void> remove_key(kvs::KvTransaction& tx, kvs::KeyArg key, bool expunge) {
  return expunge ? tx.clr(std::move(key)) : tx.del(std::move(key));
}
EngineResult<void> remove_prefix(kvs::KvTransaction& tx, kvs::KeyArg prefix, bool expunge) {
  return expunge ? tx.clrp(std::move(prefix)) : tx.delp(std::move(prefix));
}

using Kept = std::vector<idx::build::IndexBuildManager::BuildRange>;

// The ranges of the indexes under a removed level whose builds may have
// written since the transaction began, or may still: the removal leaves
// them to its after-commit clean-up, which runs once the builds have stopped.
Kept writing_builds(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                    std::string_view tb, std::string_view ix = {}) {
  idx::build::IndexBuildManager* builds = idx::build::manager_of(ctx);
  return builds ? builds->writing_builds(ns, db, tb, ix, tx) : Kept();
}

// Every key under `prefix` but those of the `kept` ranges (an index's
// range, and the full-text totals beside its table's keys).
EngineResult<void> remove_prefix_but(kvs::KvTransaction& tx, kvs::KeyArg prefix_arg, std::string_view ns,
                                     const Kept& kept, bool expunge) {
  if (kept.empty()) return remove_prefix(tx, std::move(prefix_arg), expunge);
  kvs::Key prefix = QLR_TRY(std::move(prefix_arg).take());
  std::vector<kvs::KeyRange> holes;
  for (const auto& r : kept) {
    kvs::Key root = QLR_TRY((key::IndexRootKey{ns, r.db, r.tb, r.ix}.encode()));
    kvs::Key root_end = root;
    root_end.push_back(0xFF);
    holes.emplace_back(std::move(root), std::move(root_end));
    if (r.search) {
      kvs::Key totals = QLR_TRY(key::IndexKeyPrefix::make(std::string(ns), r.db, r.tb, r.ix)->new_bs_key());
      kvs::Key next = totals;
      next.push_back(0x00);
      holes.emplace_back(std::move(totals), std::move(next));
    }
  }
  std::sort(holes.begin(), holes.end());
  kvs::Key end = prefix;
  end.push_back(0xFF);
  kvs::Key from = std::move(prefix);
  auto remove = [&](kvs::Key to) { return expunge ? tx.clrr({from, std::move(to)}) : tx.delr({from, std::move(to)}); };
  for (auto& [start, stop] : holes) {
    if (from < start) QLR_TRY_VOID(remove(start));
    if (from < stop) from = stop;
  }
  if (from < end) QLR_TRY_VOID(remove(std::move(end)));
  return {};
}

// The in-memory vector indexes and the tree caches under a removed name
// are dropped once the removal commits; a cancelled removal keeps them.
// The hook holds the index stores, not the statement's context: a context
// still shared when the next statement of a block takes it back fails that
// statement.
void forget_vectors_on_commit(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string ns,
                              std::string db = {}, std::string tb = {}, std::string ix = {}) {
  idx::tree::forget_tree_caches(tx, ctx->index_caches().get(), ns, db, tb, ix);
  tx.after_commit([stores = ctx->index_caches(), ns = std::move(ns), db = std::move(db), tb = std::move(tb),
                   ix = std::move(ix)] { idx::vec::forget_index(stores.get(), ns, db, tb, ix); });
}

EngineResult<Value> remove_namespace(const sql::RemoveNamespaceStatement& s, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Namespace, At::Root));
  QLR_LOOKUP(ns, f.tx->get_ns(s.name), ErrorCode::NsNotFound, s.if_exists);
  QLR_TRY_VOID(remove_key(*f.tx, key::NamespaceKey{ns->name}, s.expunge));
  auto kept = writing_builds(ctx, *f.tx, ns->name, "", "");
  QLR_TRY_VOID(remove_prefix_but(*f.tx, key::NsRootKey{ns->name}, ns->name, kept, s.expunge));
  forget_vectors_on_commit(ctx, *f.tx, ns->name);
  if (const auto& cache = ctx->cache()) cache->clear();
  f.tx->clear();
  idx::build::remove_builds_on_commit(ctx, *f.tx, ns->name, "", "", "", false, std::move(kept));
  return Value();
}

EngineResult<Value> remove_database(const sql::RemoveDatabaseStatement& s, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Database, At::Ns));
  QLR_LOOKUP(db, f.tx->get_db(f.ns, s.name), ErrorCode::DbNotFound, s.if_exists);
  QLR_TRY_VOID(remove_key(*f.tx, key::DatabaseKey{f.ns, db->name}, s.expunge));
  auto kept = writing_builds(ctx, *f.tx, f.ns, db->name, "");
  QLR_TRY_VOID(remove_prefix_but(*f.tx, key::DbRootKey{f.ns, db->name}, f.ns, kept, s.expunge));
  forget_vectors_on_commit(ctx, *f.tx, f.ns, db->name);
  if (const auto& cache = ctx->cache()) cache->clear();
  f.tx->clear();
  idx::build::remove_builds_on_commit(ctx, *f.tx, f.ns, db->name, "", "", false, std::move(kept));
  return Value();
}

EngineResult<Value> remove_function(const sql::RemoveFunctionStatement& s, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Function, At::Db));
  QLR_LOOKUP(fc, f.tx->get_db_function(f.ns, f.db, s.name), ErrorCode::FcNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::FunctionKey(f.ns, f.db, fc->name)));
  f.tx->clear();
  return Value();
}

EngineResult<Value> remove_param(const sql::RemoveParamStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Parameter, At::Db));
  QLR_LOOKUP(pa, f.tx->get_db_param(f.ns, f.db, s.name), ErrorCode::PaNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::ParamKey(f.ns, f.db, pa->name)));
  f.tx->clear();
  return Value();
}

EngineResult<Value> remove_analyzer(const sql::RemoveAnalyzerStatement& s, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Analyzer, At::Db));
  QLR_LOOKUP(az, f.tx->get_db_analyzer(f.ns, f.db, s.name), ErrorCode::AzNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::AnalyzerKey(f.ns, f.db, az->name)));
  f.tx->clear();
  // Mapper files stay loaded while another analyzer of the database names them.
  if (az->filters && ctx->index_caches()) {
    auto rest = QLR_TRY(f.tx->all_db_analyzers(f.ns, f.db));
    std::vector<std::string> unused;
    for (const sql::Filter& filter : *az->filters) {
      if (filter.kind != sql::Filter::Kind::Mapper) continue;
      bool named = false;
      for (const auto& other : *rest) {
        if (!other.filters) continue;
        for (const sql::Filter& o : *other.filters) named = named || (o.kind == filter.kind && o.path == filter.path);
      }
      if (!named) unused.push_back(filter.path);
    }
    idx::ft::drop_mapper_paths(*ctx->index_caches(), unused);
  }
  return Value();
}

EngineResult<Value> remove_model(const sql::RemoveModelStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Model, At::Db));
  QLR_LOOKUP(ml, f.tx->get_db_model(f.ns, f.db, s.name, s.version), ErrorCode::MlNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::ModelKey{f.ns, f.db, ml->name, ml->version}));
  f.tx->clear();
  return Value();
}

EngineResult<Value> remove_event(const sql::RemoveEventStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Event, At::Db));
  QLR_LOOKUP(ev, f.tx->get_tb_event(f.ns, f.db, s.what, s.name), ErrorCode::EvNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::EventKey(f.ns, f.db, ev->what, ev->name)));
  QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, s.what, Stamp::Events));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  return Value();
}

EngineResult<Value> remove_field(const sql::RemoveFieldStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Field, At::Db));
  const std::string name = text_of(s.name);
  QLR_LOOKUP(fd, f.tx->get_tb_field(f.ns, f.db, s.what, name), ErrorCode::FdNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::FieldKey(f.ns, f.db, fd->what, text_of(fd->name))));
  QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, s.what, Stamp::Fields));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  return Value();
}

EngineResult<Value> remove_index(const sql::RemoveIndexStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Index, At::Db));
  QLR_LOOKUP(ix, f.tx->get_tb_index(f.ns, f.db, s.what, s.name), ErrorCode::IxNotFound, s.if_exists);
  QLR_TRY_VOID(f.tx->del(key::IndexDefKey(f.ns, f.db, s.what, s.name)));
  // A range its build may still write is cleared once the build has stopped.
  const bool building = !writing_builds(ctx, *f.tx, f.ns, f.db, s.what, s.name).empty();
  if (!building) QLR_TRY_VOID(f.tx->delp(key::IndexRootKey{f.ns, f.db, s.what, s.name}));
  // A full-text index keeps its totals outside its own key range.
  if (!building && ix->index.kind == sql::Index::Kind::Search)
    QLR_TRY_VOID(f.tx->del(QLR_TRY(key::IndexKeyPrefix::make(f.ns, f.db, s.what, s.name)->new_bs_key())));
  forget_vectors_on_commit(ctx, *f.tx, f.ns, f.db, s.what, s.name);
  QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, s.what, Stamp::Indexes));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  // After the catalog's invalidation, which its after-commit work reads.
  idx::build::remove_builds_on_commit(ctx, *f.tx, f.ns, f.db, s.what, s.name,
                                      ix->index.kind == sql::Index::Kind::Search);
  return Value();
}

EngineResult<Value> remove_table_steps(const sql::RemoveTableStatement& s, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Table, At::Db));
  QLR_LOOKUP(tb, f.tx->get_tb(f.ns, f.db, s.name), ErrorCode::TbNotFound, s.if_exists);
  auto views = QLR_TRY(f.tx->all_tb_views(f.ns, f.db, s.name));
  QLR_TRY_VOID(remove_key(*f.tx, key::TableKey(f.ns, f.db, s.name), s.expunge));
  auto kept = writing_builds(ctx, *f.tx, f.ns, f.db, s.name);
  QLR_TRY_VOID(remove_prefix_but(*f.tx, key::TableRootKey{f.ns, f.db, s.name}, f.ns, kept, s.expunge));
  forget_vectors_on_commit(ctx, *f.tx, f.ns, f.db, s.name);
  // Read past this point, the removed table must not come back from a cache.
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.name);
  // Dependent views stay tables with their rows, fed by none of their
  // sources: one that reads other tables as well no longer does.
  for (const auto& v : *views) {
    auto current = f.tx->get_tb(f.ns, f.db, v.name);
    // A registration whose view was redefined without AS and then removed
    // names nothing: it goes with the prefix, and must not keep the table.
    if (!current && current.error().code() == ErrorCode::TbNotFound) continue;
    if (!current) return fail(std::move(current).error());
    sql::DefineTableStatement copy = **current;
    if (copy.view) QLR_TRY_VOID(unfile_view(ctx, *f.tx, f.ns, f.db, v.name, *copy.view, true));
    copy.view.reset();
    QLR_TRY_VOID(store(*f.tx, key::TableKey(f.ns, f.db, v.name), copy));
  }
  if (tb->view) QLR_TRY_VOID(unfile_view(ctx, *f.tx, f.ns, f.db, s.name, *tb->view, false));
  if (const auto& cache = ctx->cache()) cache->remove(f.ns, f.db, s.name);
  f.tx->clear();
  idx::build::remove_builds_on_commit(ctx, *f.tx, f.ns, f.db, s.name, "", false, std::move(kept));
  return Value();
}

// IF EXISTS covers a missing table at any step (a view's missing source
// included); what the steps before it did stays in the transaction.
EngineResult<Value> remove_table(const sql::RemoveTableStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  auto r = remove_table_steps(s, ctx, opt);
  if (!r && s.if_exists && r.error().code() == ErrorCode::TbNotFound) return Value();
  return r;
}

EngineResult<Value> remove_user(const sql::RemoveUserStatement& s, const dbs::FrozenContext& ctx,
                                const dbs::Options& opt) {
  Frame f = QLR_TRY(enter_base(ctx, opt, Tag::Actor, s.base));
  switch (s.base.kind) {
    case sql::Base::Kind::Root: {
      QLR_LOOKUP(us, kvs::get_root_user(*f.tx, s.name), ErrorCode::UserRootNotFound, s.if_exists);
      QLR_TRY_VOID(f.tx->del(key::RootUserKey{us->name}));
      break;
    }
    case sql::Base::Kind::Ns: {
      QLR_LOOKUP(us, kvs::get_ns_user(*f.tx, f.ns, s.name), ErrorCode::UserNsNotFound, s.if_exists);
      QLR_TRY_VOID(f.tx->del(key::NsUserKey{f.ns, us->name}));
      break;
    }
    case sql::Base::Kind::Db: {
      QLR_LOOKUP(us, kvs::get_db_user(*f.tx, f.ns, f.db, s.name), ErrorCode::UserDbNotFound, s.if_exists);
      QLR_TRY_VOID(f.tx->del(key::DbUserKey(f.ns, f.db, us->name)));
      break;
    }
    case sql::Base::Kind::Sc: return fail(EngineError(ErrorCode::InvalidAuth));
  }
  f.tx->clear();
  return Value();
}

EngineResult<kvs::Key> root_access_prefix(std::string_view ac) {
  key::KeyWriter w;
  w.lit("/&").name(ac);
  return w.finish();
}

EngineResult<Value> remove_access(const sql::RemoveAccessStatement& s, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt) {
  Frame f = QLR_TRY(enter_base(ctx, opt, Tag::Actor, s.base));
  switch (s.base.kind) {
    case sql::Base::Kind::Root: {
      QLR_LOOKUP(ac, f.tx->get_root_access(s.name), ErrorCode::AccessRootNotFound, s.if_exists);
      QLR_TRY_VOID(f.tx->del(key::RootAccessKey{ac->name}));
      QLR_TRY_VOID(f.tx->delp(QLR_TRY(root_access_prefix(ac->name))));
      break;
    }
    case sql::Base::Kind::Ns: {
      QLR_LOOKUP(ac, f.tx->get_ns_access(f.ns, s.name), ErrorCode::AccessNsNotFound, s.if_exists);
      QLR_TRY_VOID(f.tx->del(key::NsAccessKey{f.ns, ac->name}));
      QLR_TRY_VOID(f.tx->delp(key::NsAccessRootKey{f.ns, ac->name}));
      break;
    }
    case sql::Base::Kind::Db: {
      QLR_LOOKUP(ac, f.tx->get_db_access(f.ns, f.db, s.name), ErrorCode::AccessDbNotFound, s.if_exists);
      QLR_TRY_VOID(f.tx->del(key::DbAccessKey(f.ns, f.db, ac->name)));
      QLR_TRY_VOID(f.tx->delp(key::DbAccessRootKey{f.ns, f.db, ac->name}));
      break;
    }
    case sql::Base::Kind::Sc: return fail(EngineError(ErrorCode::InvalidAuth));
  }
  f.tx->clear();
  return Value();
}

#undef QLR_LOOKUP

}  // namespace

EngineResult<Value> compute_remove(const sql::RemoveStatement& stm, eval::Stk&, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt, const eval::CursorDoc*) {
  return std::visit(
      [&](const auto& s) -> EngineResult<Value> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, sql::RemoveNamespaceStatement>) return remove_namespace(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveDatabaseStatement>) return remove_database(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveFunctionStatement>) return remove_function(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveAnalyzerStatement>) return remove_analyzer(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveAccessStatement>) return remove_access(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveParamStatement>) return remove_param(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveTableStatement>) return remove_table(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveEventStatement>) return remove_event(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveFieldStatement>) return remove_field(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveIndexStatement>) return remove_index(s, ctx, opt);
        else if constexpr (std::is_same_v<T, sql::RemoveUserStatement>) return remove_user(s, ctx, opt);
        else return remove_model(s, ctx, opt);
      },
      stm.body);
}

}  // namespace qlr::engine::ddl
