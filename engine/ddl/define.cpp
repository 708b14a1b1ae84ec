// DEFINE of every kind. Each kind follows one frame: permission, existence
// test (IF NOT EXISTS returns NONE without writing, OVERWRITE replaces,
// neither fails with the kind's "already exists" error), parents ensured,
// the stored copy without the statement flags, one write, caches emptied,
// NONE. Kinds that keep derived data (tables, fields, events, indexes)
// renew the table's cache stamps too.
#include <string>

#include "engine/cnf/capabilities.h"
#include "engine/ddl/ddl.h"
#include "engine/ddl/ddl_support.h"
#include "engine/ddl/index_build.h"
#include "engine/dbs/unreachable.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/build/build_task.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "platform/trace.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/eval/compute.h"
#include "engine/eval/eval.h"
#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_api.h"
#include "engine/sql/stored/stored_config.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/stored/stored_define_analyzer.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_event.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_function.h"
#include "engine/sql/stored/stored_define_index.h"
#include "engine/sql/stored/stored_define_model.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_param.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_define_user.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/value/value.h"
#include "engine/syn/route_path.h"
#include "platform/uuid.h"

namespace qlr::engine::ddl {

using namespace detail;
using sql::Value;
using Tag = sql::ResourceKind::Tag;

namespace {

// What the existence test decided.
enum class Next : uint8_t { Write, Skip };

// IF NOT EXISTS is tested first, so a statement with both flags skips.
EngineResult<Next> decide_found(bool exists, bool if_not_exists, bool overwrite,
                                const std::function<EngineError()>& exists_error) {
  if (!exists) return Next::Write;
  if (if_not_exists) return Next::Skip;
  if (!overwrite) return fail(exists_error());
  return Next::Write;
}

// OVERWRITE alone writes whatever the read would have found, so any failed
// read is dropped there. Otherwise a definition that is stored but cannot
// be read stays as it is: neither IF NOT EXISTS (the memory store runs its
// schema at every open) nor a DEFINE that refuses an existing definition
// may write over it.
template <class T>
EngineResult<Next> decide(const EngineResult<T>& read, ErrorCode absent, bool if_not_exists, bool overwrite,
                          const std::function<EngineError()>& exists_error) {
  if (overwrite && !if_not_exists && !read) return Next::Write;
  return decide_found(QLR_TRY(found(read, absent)), if_not_exists, overwrite, exists_error);
}

template <class T>
T without_flags(T copy) {
  copy.if_not_exists = false;
  copy.overwrite = false;
  return copy;
}

EngineResult<void> ensure_ns_db(const Frame& f, const dbs::Options& opt) {
  QLR_TRY(f.tx->get_or_add_ns(f.ns, opt.strict));
  QLR_TRY(f.tx->get_or_add_db(f.ns, f.db, opt.strict));
  return {};
}

EngineResult<void> ensure_tb(const Frame& f, const dbs::Options& opt, std::string_view tb) {
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  QLR_TRY(f.tx->get_or_add_tb(f.ns, f.db, tb, opt.strict));
  return {};
}

// ---- NAMESPACE, DATABASE

EngineResult<Value> define_namespace(const sql::DefineNamespaceStatement& s, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Namespace, At::Root));
  const auto next = QLR_TRY(decide(f.tx->get_ns(s.name), ErrorCode::NsNotFound, s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::NsAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  auto copy = without_flags(s);
  // A record read back from the catalog keeps the id it was stored with.
  if (!copy.id) {
    auto tr = f.tx->lock();
    copy.id = QLR_TRY(tr->next_namespace_id());
  }
  QLR_TRY_VOID(store(*f.tx, key::NamespaceKey{s.name}, copy));
  f.tx->clear();
  return Value();
}

EngineResult<Value> define_database(const sql::DefineDatabaseStatement& s, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Database, At::Ns));
  const auto next = QLR_TRY(decide(f.tx->get_db(f.ns, s.name), ErrorCode::DbNotFound, s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::DbAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  auto ns = QLR_TRY(f.tx->get_or_add_ns(f.ns, opt.strict));
  auto copy = without_flags(s);
  // A namespace created implicitly has no id, and then neither has the
  // database.
  if (!copy.id && ns->id) {
    auto tr = f.tx->lock();
    copy.id = QLR_TRY(tr->next_database_id(*ns->id));
  }
  QLR_TRY_VOID(store(*f.tx, key::DatabaseKey{f.ns, s.name}, copy));
  if (const auto& cache = ctx->cache()) cache->clear();
  f.tx->clear();
  return Value();
}

// ---- FUNCTION, PARAM, ANALYZER, MODEL

EngineResult<Value> define_function(const sql::DefineFunctionStatement& s, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Function, At::Db));
  const auto next =
      QLR_TRY(decide(f.tx->get_db_function(f.ns, f.db, s.name), ErrorCode::FcNotFound, s.if_not_exists, s.overwrite,
                     [&] { return already_exists(ErrorCode::FcAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  auto copy = without_flags(s);
  copy.auth_limit = auth_limit_of(opt);
  QLR_TRY_VOID(store(*f.tx, key::FunctionKey(f.ns, f.db, s.name), copy));
  f.tx->clear();
  return Value();
}

EngineResult<Value> define_param(const sql::DefineParamStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt, const eval::CursorDoc* doc) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Parameter, At::Db));
  const auto next =
      QLR_TRY(decide(f.tx->get_db_param(f.ns, f.db, s.name), ErrorCode::PaNotFound, s.if_not_exists, s.overwrite,
                     [&] { return already_exists(ErrorCode::PaAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  auto copy = without_flags(s);
  copy.value = QLR_TRY(eval::compute(s.value, stk, ctx, opt, doc));
  QLR_TRY_VOID(store(*f.tx, key::ParamKey(f.ns, f.db, s.name), copy));
  f.tx->clear();
  return Value();
}

EngineResult<Value> define_analyzer(const sql::DefineAnalyzerStatement& s, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Analyzer, At::Db));
  const auto next =
      QLR_TRY(decide(f.tx->get_db_analyzer(f.ns, f.db, s.name), ErrorCode::AzNotFound, s.if_not_exists, s.overwrite,
                     [&] { return already_exists(ErrorCode::AzAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  // One file after another, each through the file allow-list; a file that
  // cannot be loaded leaves the definition unwritten.
  if (s.filters && ctx->index_caches()) {
    for (const sql::Filter& filter : *s.filters) {
      if (filter.kind == sql::Filter::Kind::Mapper) QLR_TRY_VOID(idx::ft::load_mapper(*ctx->index_caches(), filter.path));
    }
  }
  QLR_TRY_VOID(store(*f.tx, key::AnalyzerKey(f.ns, f.db, s.name), without_flags(s)));
  f.tx->clear();
  return Value();
}

EngineResult<Value> define_model(const sql::DefineModelStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Model, At::Db));
  const auto next = QLR_TRY(decide(f.tx->get_db_model(f.ns, f.db, s.name, s.version), ErrorCode::MlNotFound,
                                   s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::MlAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  QLR_TRY_VOID(store(*f.tx, key::ModelKey{f.ns, f.db, s.name, s.version}, without_flags(s)));
  f.tx->clear();
  return Value();
}

// ---- TABLE

// A view's rows are derived again from scratch: its keys are deleted, it is
// filed under each source table, and every source record passes through
// the document pipeline once more, forced to this definition.
EngineResult<void> refill_view(const sql::DefineTableStatement& s, const sql::DefineTableStatement& stored,
                               const Frame& f, eval::Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt, const eval::CursorDoc* doc) {
  auto forced = std::make_shared<const std::vector<sql::DefineTableStatement>>(
      std::vector<sql::DefineTableStatement>{stored});
  const dbs::Options refill = opt.with_force(dbs::Force::table(forced));
  if (opt.import) {
    // An import brings the view's rows in its own data section, and its
    // source tables may come later in the text: the view is only filed
    // under its sources, nothing is derived now.
    for (const auto& source : s.view->what) {
      QLR_TRY_VOID(store(*f.tx, key::TableViewKey(f.ns, f.db, source, s.name), s));
      if (!QLR_TRY(found(f.tx->get_tb(f.ns, f.db, source), ErrorCode::TbNotFound))) continue;
      QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, source, Stamp::Tables));
      clear_table_caches(ctx, *f.tx, f.ns, f.db, source);
    }
    return {};
  }
  QLR_TRY_VOID(f.tx->delp(key::TableRootKey{f.ns, f.db, s.name}));
  for (const auto& source : s.view->what) {
    QLR_TRY_VOID(store(*f.tx, key::TableViewKey(f.ns, f.db, source, s.name), s));
    QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, source, Stamp::Tables));
    clear_table_caches(ctx, *f.tx, f.ns, f.db, source);
    sql::UpdateStatement update;
    update.what.push_back(Value::table(source));
    update.output = sql::Output{};
    QLR_TRY(eval::call_statement(sql::Statement(sql::boxed<sql::UpdateStatement>(std::move(update))), stk, ctx,
                                 refill, doc));
  }
  return {};
}

EngineResult<Value> define_table(const sql::DefineTableStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt, const eval::CursorDoc* doc) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Table, At::Db));
  const auto existing = f.tx->get_tb(f.ns, f.db, s.name);
  const auto next = QLR_TRY(decide(existing, ErrorCode::TbNotFound, s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::TbAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  auto ns = QLR_TRY(f.tx->get_or_add_ns(f.ns, opt.strict));
  auto db = QLR_TRY(f.tx->get_or_add_db(f.ns, f.db, opt.strict));
  auto copy = without_flags(s);
  if (!copy.id && ns->id && db->id) {
    auto tr = f.tx->lock();
    copy.id = QLR_TRY(tr->next_table_id(*ns->id, *db->id));
  }
  copy.cache_fields_ts = platform::Uuid::v7();
  copy.cache_events_ts = platform::Uuid::v7();
  copy.cache_indexes_ts = platform::Uuid::v7();
  copy.cache_tables_ts = platform::Uuid::v7();
  QLR_TRY_VOID(define_relation_fields(*f.tx, f.ns, f.db, copy));
  QLR_TRY_VOID(store(*f.tx, key::TableKey(f.ns, f.db, s.name), copy));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.name);
  // The view being replaced stops feeding from its sources; those the new
  // view reads are filed again below. An imported view's source may never
  // have been defined.
  if (existing && (*existing)->view)
    QLR_TRY_VOID(unfile_view(ctx, *f.tx, f.ns, f.db, s.name, *(*existing)->view, true));
  if (copy.changefeed) {
    auto tr = f.tx->lock();
    tr->record_table_definition(f.ns, f.db, s.name, copy);
  }
  if (s.view) QLR_TRY_VOID(refill_view(s, copy, f, stk, ctx, opt, doc));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.name);
  return Value();
}

// ---- EVENT, FIELD

EngineResult<Value> define_event(const sql::DefineEventStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Event, At::Db));
  const auto next = QLR_TRY(decide(f.tx->get_tb_event(f.ns, f.db, s.what, s.name), ErrorCode::EvNotFound,
                                   s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::EvAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_tb(f, opt, s.what));
  auto copy = without_flags(s);
  copy.auth_limit = auth_limit_of(opt);
  QLR_TRY_VOID(store(*f.tx, key::EventKey(f.ns, f.db, s.what, s.name), copy));
  QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, s.what, Stamp::Events));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  return Value();
}

bool is_prefix(const sql::Idiom& shorter, const sql::Idiom& longer) {
  if (shorter.parts.size() >= longer.parts.size()) return false;
  for (size_t i = 0; i < shorter.parts.size(); ++i) {
    if (text_of(sql::Idiom{{shorter.parts[i]}}) != text_of(sql::Idiom{{longer.parts[i]}})) return false;
  }
  return true;
}

// A field whose type holds arrays or sets gets one definition per level of
// elements (tags[*], tags[*][*] ...), keeping what an existing one says.
EngineResult<void> define_element_fields(const Frame& f, const sql::DefineFieldStatement& s) {
  auto listed = f.tx->all_tb_fields(f.ns, f.db, s.what);
  static const std::vector<sql::DefineFieldStatement> none;
  const std::vector<sql::DefineFieldStatement>& fields = listed && *listed ? **listed : none;
  for (const auto& rec : sql::element_field_definitions(s, fields))
    QLR_TRY_VOID(store(*f.tx, key::FieldKey(f.ns, f.db, s.what, text_of(rec.name)), rec));
  return {};
}

// A typed `in` or `out` field of a relation table changes the relation's
// end kind with it.
EngineResult<void> define_relation_kind(const dbs::FrozenContext& ctx, const Frame& f,
                                        const sql::DefineFieldStatement& s, bool in) {
  auto tb = QLR_TRY(f.tx->get_tb(f.ns, f.db, s.what));
  if (tb->kind.kind != sql::TableType::Kind::Relation || !s.kind) return {};
  if (s.kind->tag != sql::Kind::Tag::Record) {
    return fail(EngineError::make(ErrorCode::Thrown, std::string(in ? "in field on a relation must be a record"
                                                                     : "out field on a relation must be a record")));
  }
  const auto& end = in ? tb->kind.relation.from : tb->kind.relation.to;
  if (end && *end == *s.kind) return {};
  sql::DefineTableStatement copy = *tb;
  (in ? copy.kind.relation.from : copy.kind.relation.to) = *s.kind;
  copy.cache_fields_ts = platform::Uuid::v7();
  QLR_TRY_VOID(store(*f.tx, key::TableKey(f.ns, f.db, s.what), copy));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  return {};
}

// The rules of record references, tested only when the experimental
// feature is on: a references type stands alone and takes no clause that
// would write the field; REFERENCE needs a type made of records.
EngineResult<void> check_references(const sql::DefineFieldStatement& s) {
  using T = sql::Kind::Tag;
  const sql::Kind& kind = *s.kind;
  std::vector<const sql::Kind*> members;
  if (kind.tag == T::Either) {
    for (const auto& k : kind.inner) members.push_back(&k);
  } else {
    members.push_back(&kind);
  }
  bool any_refs = false;
  bool all_refs = true;
  for (const auto* k : members) {
    any_refs = any_refs || k->tag == T::References;
    all_refs = all_refs && k->tag == T::References;
  }
  if (any_refs) {
    if (!all_refs) return fail(EngineError(ErrorCode::RefsMismatchingVariants));
    const std::pair<bool, const char*> clauses[] = {
        {s.reference.has_value(), "REFERENCE"}, {s.default_value.has_value(), "DEFAULT"},
        {s.value.has_value(), "VALUE"},         {s.assert.has_value(), "ASSERT"},
        {s.flex, "FLEXIBLE"},                   {s.readonly, "READONLY"},
    };
    for (const auto& [present, word] : clauses) {
      if (present) return fail(EngineError::make(ErrorCode::RefsTypeConflict, std::string(word), kind.to_string()));
    }
    return {};
  }
  if (!s.reference) return {};
  const sql::Kind& stripped = kind.strip_option();
  std::vector<const sql::Kind*> tested;
  auto members_of = [&](const sql::Kind& k) {
    if (k.tag == T::Either) {
      for (const auto& m : k.inner) tested.push_back(&m);
    } else {
      tested.push_back(&k);
    }
  };
  if ((stripped.tag == T::Array || stripped.tag == T::Set) && !stripped.inner.empty()) {
    members_of(stripped.inner.front());
  } else {
    members_of(stripped);
  }
  for (const auto* k : tested) {
    if (k->tag != T::Record) return fail(EngineError::make(ErrorCode::ReferenceTypeConflict, kind.to_string()));
  }
  return {};
}

// references<T, F> over a field F of T that holds a list refers to its
// elements: references<T, F[*]>.
EngineResult<std::optional<sql::Kind>> references_target(const Frame& f, const sql::DefineFieldStatement& s) {
  const sql::Kind& kind = *s.kind;
  if (kind.tag != sql::Kind::Tag::References || kind.names.empty() || !kind.ref_path) return s.kind;
  auto target = f.tx->get_tb_field(f.ns, f.db, kind.names.front(), text_of(*kind.ref_path));
  if (!target) {
    if (target.error().is(ErrorCode::FdNotFound)) return s.kind;
    return fail(std::move(target.error()));
  }
  if (!(*target)->kind) return s.kind;
  const auto tag = (*target)->kind->strip_option().tag;
  if (tag != sql::Kind::Tag::Array && tag != sql::Kind::Tag::Set) return s.kind;
  sql::Kind widened = kind;
  sql::Idiom path = *kind.ref_path;
  path.parts.push_back(sql::Part::simple(sql::Part::Kind::All));
  widened.ref_path = std::make_shared<const sql::Idiom>(std::move(path));
  return std::optional<sql::Kind>(std::move(widened));
}

EngineResult<Value> define_field(const sql::DefineFieldStatement& s, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Field, At::Db));
  const std::string name = text_of(s.name);
  std::optional<sql::Kind> effective = s.kind;
  // An import brings the fields as the source held them, side by side:
  // fields defined before a field above them, and the element fields that
  // a field's type made (their types need not pass the rules a definition
  // of its own does).
  if (s.kind && ctx->capabilities().allows_experimental(cnf::ExperimentalTarget::RecordReferences)) {
    if (!opt.import) QLR_TRY_VOID(check_references(s));
    effective = QLR_TRY(references_target(f, s));
  }
  // A nested field must fit the type of every typed field above it.
  auto fields = QLR_TRY(f.tx->all_tb_fields(f.ns, f.db, s.what));
  if (s.kind && !opt.import) {
    for (const auto& e : *fields) {
      if (!e.kind || !is_prefix(e.name, s.name)) continue;
      std::vector<sql::Part> rest(s.name.parts.begin() + static_cast<long>(e.name.parts.size()), s.name.parts.end());
      if (!e.kind->allows_nested_path(rest, *s.kind)) {
        return fail(EngineError::make(ErrorCode::MismatchedFieldTypes, name, s.kind->to_string(), text_of(e.name),
                                      e.kind->to_string()));
      }
    }
  }
  const auto next = QLR_TRY(decide(f.tx->get_tb_field(f.ns, f.db, s.what, name), ErrorCode::FdNotFound,
                                   s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::FdAlreadyExists, name); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_tb(f, opt, s.what));
  auto copy = without_flags(s);
  copy.kind = std::move(effective);
  copy.auth_limit = auth_limit_of(opt);
  QLR_TRY_VOID(store(*f.tx, key::FieldKey(f.ns, f.db, s.what, name), copy));
  QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, s.what, Stamp::Fields));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  QLR_TRY_VOID(define_element_fields(f, s));
  if (name == "in" || name == "out") QLR_TRY_VOID(define_relation_kind(ctx, f, s, name == "in"));
  f.tx->clear();
  return Value();
}

// ---- INDEX

namespace {

// A build that cannot go on after its DEFINE has committed leaves no index,
// as a DEFINE that failed: its definition, entries and stored queue go.
EngineResult<void> withdraw_index(const kvs::IndexBuilder& builder, const idx::build::IndexBuildTask& task) {
  const auto ns = QLR_TRY(task.options.ns());
  const auto db = QLR_TRY(task.options.db());
  const auto& ix = *task.index;
  auto tx = QLR_TRY(builder.begin(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
  auto step = [&]() -> EngineResult<void> {
    QLR_TRY_VOID(tx->del(key::IndexDefKey(std::string(ns), std::string(db), ix.what, ix.name)));
    QLR_TRY_VOID(tx->delp(key::IndexRootKey{ns, db, ix.what, ix.name}));
    if (ix.index.kind == sql::Index::Kind::Search)
      QLR_TRY_VOID(tx->del(QLR_TRY(key::IndexKeyPrefix::make(std::string(ns), std::string(db), ix.what, ix.name)->new_bs_key())));
    QLR_TRY_VOID(renew_stamp(*tx, ns, db, ix.what, Stamp::Indexes));
    tx->clear();
    return {};
  };
  if (auto r = step(); !r) {
    (void)tx->cancel();
    return r;
  }
  if (auto r = tx->commit(); !r) {
    (void)tx->cancel();
    return r;
  }
  if (const auto& cache = task.context->cache()) cache->remove(ns, db, ix.what);
  idx::vec::forget_index(task.context->index_caches().get(), ns, db, ix.what, ix.name);
  return {};
}

std::function<void(const idx::build::IndexBuildTask&)> withdraw_on_failure(const dbs::FrozenContext& ctx,
                                                                          const sql::DefineIndexStatement& s) {
  if (s.defer) return {};
  return [builder = ctx->index_builder()](const idx::build::IndexBuildTask& task) {
    if (auto r = withdraw_index(*builder, task); !r)
      QLR_EVENT(platform::trace::Level::error, "veldrindb_core::kvs::index", task.index->name + ": " + r.error().message());
  };
}

}  // namespace

EngineResult<Value> define_index(const sql::DefineIndexStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Index, At::Db));
  const auto next = QLR_TRY(decide(f.tx->get_tb_index(f.ns, f.db, s.what, s.name), ErrorCode::IxNotFound,
                                   s.if_not_exists, s.overwrite,
                                   [&] { return already_exists(ErrorCode::IxAlreadyExists, ident_text(s.name)); }));
  if (next == Next::Skip) return Value();
  if (s.index.kind == sql::Index::Kind::Hnsw) QLR_TRY_VOID(idx::vec::check_hnsw_params(s.index.hnsw));
  if (s.index.kind == sql::Index::Kind::MTree) QLR_TRY_VOID(idx::vec::check_mtree_params(s.index.mtree));
  auto tb = f.tx->get_tb(f.ns, f.db, s.what);
  if (tb) {
    // An index the source defined before its table became SCHEMAFULL
    // comes back after the table's definition in an import.
    if ((*tb)->full && !opt.import) {
      for (const auto& col : s.cols) {
        if (col.parts.empty() || col.parts.front().kind != sql::Part::Kind::Field) continue;
        QLR_TRY(f.tx->get_tb_field(f.ns, f.db, s.what, text_of(sql::Idiom{{col.parts.front()}})));
      }
    }
  } else if (!tb.error().is(ErrorCode::TbNotFound)) {
    return fail(std::move(tb.error()));
  }
  QLR_TRY_VOID(ensure_tb(f, opt, s.what));
  sql::DefineIndexStatement copy = without_flags(s);
  copy.concurrently = false;
  QLR_TRY_VOID(store(*f.tx, key::IndexDefKey(f.ns, f.db, s.what, s.name), copy));
  QLR_TRY_VOID(renew_stamp(*f.tx, f.ns, f.db, s.what, Stamp::Indexes));
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.what);
  if (s.concurrently) {
    // The builder scans in transactions of its own while writers queue
    // their changes; the statement does not wait for it. The build starts
    // once the definition has committed: started before, it would clear the
    // index of a definition that a cancel keeps. A build that fails keeps
    // its definition, in error, out of every plan.
    idx::build::IndexBuildManager* builds = idx::build::manager_of(ctx);
    if (!builds) return fail(dbs::unreachable_at("No Index Builder"));
    // Stored with the definition: a stop before the build completes leaves
    // it for the next start to build again.
    if (!s.defer) QLR_TRY_VOID(idx::build::write_build_marker(*f.tx, f.ns, f.db, s.what, s.name, false));
    QLR_TRY_VOID(builds->register_background(ctx, opt, copy, *f.tx, withdraw_on_failure(ctx, s)));
    return Value();
  }
  // A build still running under this name stops before the entries below
  // are written, so it cannot write over them; writers that commit while
  // this definition is not yet visible to them queue their changes.
  idx::build::IndexBuildManager::InlineScan scan;
  if (idx::build::IndexBuildManager* builds = idx::build::manager_of(ctx)) {
    scan = QLR_TRY(builds->register_inline(ctx, opt, copy, *f.tx, withdraw_on_failure(ctx, s)));
  }
  // The build writes its entries in the defining transaction, so a failed
  // statement or a cancelled transaction leaves no index behind (past a
  // stopped background build, in the scan's, which commits with it).
  dbs::FrozenContext build_ctx = ctx;
  if (scan.writes) {
    dbs::Context c = dbs::Context::new_child(ctx);
    c.replace_transaction(scan.tx);
    build_ctx = dbs::Context::freeze(std::move(c));
  }
  auto built = build_index(copy, stk, build_ctx, opt, scan.tx.get());
  // A DEFER index built here is whole: its upkeep goes on through the
  // queue, and a restart resumes that instead of building again.
  if (built && s.defer) {
    auto tx = QLR_TRY(build_ctx->transaction_handle());
    built = idx::build::write_build_marker(*tx, f.ns, f.db, s.what, s.name, true);
  }
  if (scan.tx && !scan.writes) (void)scan.tx->cancel();
  QLR_TRY_VOID(std::move(built));
  return Value();
}

// ---- USER, ACCESS

EngineResult<Value> define_user(const sql::DefineUserStatement& s, const dbs::FrozenContext& ctx,
                                const dbs::Options& opt) {
  Frame f = QLR_TRY(enter_base(ctx, opt, Tag::Actor, s.base));
  Next next = Next::Write;
  // A user that cannot be read, stored record undecodable included, counts
  // as absent: DEFINE USER is how such a record gets replaced.
  switch (s.base.kind) {
    case sql::Base::Kind::Root:
      next = QLR_TRY(decide_found(kvs::get_root_user(*f.tx, s.name).has_value(), s.if_not_exists, s.overwrite,
                                  [&] { return EngineError::make(ErrorCode::UserRootAlreadyExists, ident_text(s.name)); }));
      break;
    case sql::Base::Kind::Ns:
      next = QLR_TRY(decide_found(kvs::get_ns_user(*f.tx, f.ns, s.name).has_value(), s.if_not_exists, s.overwrite, [&] {
        return EngineError::make(ErrorCode::UserNsAlreadyExists, ident_text(s.name), f.ns);
      }));
      break;
    case sql::Base::Kind::Db:
      next = QLR_TRY(decide_found(kvs::get_db_user(*f.tx, f.ns, f.db, s.name).has_value(), s.if_not_exists,
                                  s.overwrite, [&] {
                                    return EngineError::make(ErrorCode::UserDbAlreadyExists, ident_text(s.name), f.ns,
                                                             f.db);
                                  }));
      break;
    case sql::Base::Kind::Sc: return fail(EngineError(ErrorCode::InvalidAuth));
  }
  if (next == Next::Skip) return Value();
  const auto copy = without_flags(s);
  switch (s.base.kind) {
    case sql::Base::Kind::Root: QLR_TRY_VOID(store(*f.tx, key::RootUserKey{s.name}, copy)); break;
    case sql::Base::Kind::Ns:
      QLR_TRY(f.tx->get_or_add_ns(f.ns, opt.strict));
      QLR_TRY_VOID(store(*f.tx, key::NsUserKey{f.ns, s.name}, copy));
      break;
    default:
      QLR_TRY_VOID(ensure_ns_db(f, opt));
      QLR_TRY_VOID(store(*f.tx, key::DbUserKey(f.ns, f.db, s.name), copy));
      break;
  }
  f.tx->clear();
  return Value();
}

EngineResult<Value> define_access(const sql::DefineAccessStatement& s, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt) {
  Frame f = QLR_TRY(enter_base(ctx, opt, Tag::Actor, s.base));
  Next next = Next::Write;
  switch (s.base.kind) {
    case sql::Base::Kind::Root:
      next = QLR_TRY(decide(f.tx->get_root_access(s.name), ErrorCode::AccessRootNotFound, s.if_not_exists,
                            s.overwrite,
                            [&] { return EngineError::make(ErrorCode::AccessRootAlreadyExists, s.name); }));
      break;
    case sql::Base::Kind::Ns:
      next = QLR_TRY(decide(f.tx->get_ns_access(f.ns, s.name), ErrorCode::AccessNsNotFound, s.if_not_exists,
                            s.overwrite,
                            [&] { return EngineError::make(ErrorCode::AccessNsAlreadyExists, s.name, f.ns); }));
      break;
    case sql::Base::Kind::Db:
      next = QLR_TRY(decide(f.tx->get_db_access(f.ns, f.db, s.name), ErrorCode::AccessDbNotFound, s.if_not_exists,
                            s.overwrite,
                            [&] { return EngineError::make(ErrorCode::AccessDbAlreadyExists, s.name, f.ns, f.db); }));
      break;
    case sql::Base::Kind::Sc: return fail(EngineError(ErrorCode::InvalidAuth));
  }
  if (next == Next::Skip) return Value();
  const auto copy = without_flags(s);
  switch (s.base.kind) {
    case sql::Base::Kind::Root: QLR_TRY_VOID(store(*f.tx, key::RootAccessKey{s.name}, copy)); break;
    case sql::Base::Kind::Ns:
      QLR_TRY(f.tx->get_or_add_ns(f.ns, opt.strict));
      QLR_TRY_VOID(store(*f.tx, key::NsAccessKey{f.ns, s.name}, copy));
      break;
    default:
      QLR_TRY_VOID(ensure_ns_db(f, opt));
      QLR_TRY_VOID(store(*f.tx, key::DbAccessKey(f.ns, f.db, s.name), copy));
      break;
  }
  f.tx->clear();
  return Value();
}

// ---- CONFIG, API

EngineResult<Value> define_config(const sql::DefineConfigStatement& s, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt) {
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::Edit, sql::ResourceKind::of_config(sql::ConfigKind::GraphQL),
                                        sql::Base{sql::Base::Kind::Db, {}}));
  Frame f;
  f.tx = QLR_TRY(ctx->transaction_handle());
  const std::string name = s.inner.kind == sql::ConfigInner::Kind::GraphQL ? "graphql" : "api";
  f.ns = std::string(QLR_TRY(opt.ns()));
  f.db = std::string(QLR_TRY(opt.db()));
  const auto next = QLR_TRY(decide(f.tx->get_db_config(f.ns, f.db, name), ErrorCode::CgNotFound, s.if_not_exists,
                                   s.overwrite, [&] { return already_exists(ErrorCode::CgAlreadyExists, name); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  // Stored as parsed, flags included.
  auto bytes = QLR_TRY(kvs::catalog::encode(s));
  QLR_TRY_VOID(f.tx->replace(key::ConfigKey(f.ns, f.db, name), std::move(bytes)));
  f.tx->clear();
  return Value();
}

// The route is evaluated and parsed before the existence test, so that
// IF NOT EXISTS and OVERWRITE meet the definition stored for the same
// route, whatever expression named it. What is stored is the definition
// with the parsed route and the definer's authority, not the statement.
EngineResult<Value> define_api(const sql::DefineApiStatement& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt, const eval::CursorDoc* doc) {
  Frame f = QLR_TRY(enter(ctx, opt, Tag::Api, At::Db));
  Value route = QLR_TRY(eval::compute(s.path, stk, ctx, opt, doc));
  route = QLR_TRY(sql::coerce_to(std::move(route), sql::Kind(sql::Kind::Tag::String)));
  sql::Path path = QLR_TRY(syn::parse_route_path(route.as_text()));
  const std::string name = path_text(path);
  const auto next = QLR_TRY(decide(f.tx->get_db_api(f.ns, f.db, name), ErrorCode::ApNotFound, s.if_not_exists,
                                   s.overwrite,
                                   [&] { return already_exists(ErrorCode::ApAlreadyExists, s.path.to_sql()); }));
  if (next == Next::Skip) return Value();
  QLR_TRY_VOID(ensure_ns_db(f, opt));
  sql::ApiDefinition def;
  def.path = std::move(path);
  def.actions = s.actions;
  def.fallback = s.fallback;
  def.config = s.config;
  def.auth_limit = auth_limit_of(opt);
  QLR_TRY_VOID(store(*f.tx, key::ApiKey(f.ns, f.db, name), def));
  f.tx->clear();
  return Value();
}

// The datastore's initial root user goes through DEFINE USER in every
// program that can run DEFINE statements: linking this file installs it.
[[maybe_unused]] const bool kRootUserHook = (install(), true);

}  // namespace

EngineResult<Value> compute_define(const sql::DefineStatement& stm, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt, const eval::CursorDoc* doc) {
  using K = sql::DefineKind;
  switch (stm.kind()) {
    case K::Namespace: return define_namespace(*stm.get<sql::DefineNamespaceStatement>(), ctx, opt);
    case K::Database: return define_database(*stm.get<sql::DefineDatabaseStatement>(), ctx, opt);
    case K::Function: return define_function(*stm.get<sql::DefineFunctionStatement>(), ctx, opt);
    case K::Analyzer: return define_analyzer(*stm.get<sql::DefineAnalyzerStatement>(), ctx, opt);
    case K::Param: return define_param(*stm.get<sql::DefineParamStatement>(), stk, ctx, opt, doc);
    case K::Table: return define_table(*stm.get<sql::DefineTableStatement>(), stk, ctx, opt, doc);
    case K::Event: return define_event(*stm.get<sql::DefineEventStatement>(), ctx, opt);
    case K::Field: return define_field(*stm.get<sql::DefineFieldStatement>(), ctx, opt);
    case K::Index: return define_index(*stm.get<sql::DefineIndexStatement>(), stk, ctx, opt);
    case K::User: return define_user(*stm.get<sql::DefineUserStatement>(), ctx, opt);
    case K::Model: return define_model(*stm.get<sql::DefineModelStatement>(), ctx, opt);
    case K::Access: return define_access(*stm.get<sql::DefineAccessStatement>(), ctx, opt);
    case K::Config: return define_config(*stm.get<sql::DefineConfigStatement>(), ctx, opt);
    case K::Api: return define_api(*stm.get<sql::DefineApiStatement>(), stk, ctx, opt, doc);
  }
  return fail(EngineError::make(ErrorCode::Unimplemented, std::string("DEFINE")));
}

EngineResult<Value> compute_define_user(const sql::DefineUserStatement& stm, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt) {
  return define_user(stm, ctx, opt);
}

}  // namespace qlr::engine::ddl
