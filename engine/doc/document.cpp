// The document record, its definition lookups and the shared helpers of
// the document steps.
#include "engine/doc/document.h"

#include <algorithm>
#include <array>
#include <span>

#include "engine/doc/internal.h"
#include "engine/eval/fields.h"
#include "engine/dbs/options.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_del.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

EngineError unreachable(std::string_view message, std::source_location loc) {
  std::string file = loc.file_name();
  if (auto p = file.find("engine/doc/"); p != std::string::npos) file = file.substr(p);
  return EngineError::make(ErrorCode::Unreachable, file + ":" + std::to_string(loc.line()) + ": " +
                                                       std::string(message));
}

EngineResult<std::shared_ptr<kvs::KvTransaction>> transaction(const dbs::FrozenContext& ctx) {
  return ctx->transaction_handle();
}

bool drops_writes(const sql::DefineTableStatement& tb, const dbs::Options& opt) { return tb.drop && !opt.import; }

namespace {
sql::Idiom one_part(std::string name) {
  sql::Idiom i;
  i.parts.push_back(sql::Part::field(std::move(name)));
  return i;
}
}  // namespace

const sql::Idiom& path_id() {
  static const sql::Idiom p = one_part("id");
  return p;
}
const sql::Idiom& path_in() {
  static const sql::Idiom p = one_part("in");
  return p;
}
const sql::Idiom& path_out() {
  static const sql::Idiom p = one_part("out");
  return p;
}
const sql::Idiom& path_edge() {
  static const sql::Idiom p = one_part("__");
  return p;
}

sql::Value thing_value(const sql::Thing& t) { return sql::Value(t); }
std::string thing_text(const sql::Thing& t) { return t.to_sql(); }

bool is_count_all(const sql::Fields& f) { return eval::is_count_all(f); }

sql::Idiom field_idiom(const sql::Field& f) {
  if (f.alias) return *f.alias;
  return sql::to_idiom(f.expr);
}

EngineResult<sql::Value> compute_fields(const sql::Fields& f, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt, const eval::CursorDoc* doc, bool group) {
  return eval::compute_fields(f, stk, ctx, opt, doc, group);
}

EngineResult<void> value_del(sql::Value& v, eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             std::span<const sql::Part> path) {
  sql::DelEvaluator ev;
  ev.compute = [&](const sql::Value& expr) { return eval::compute(expr, stk, ctx, opt, nullptr); };
  ev.holds = [&](const sql::Value& cond, const sql::Value& element) -> EngineResult<bool> {
    eval::CursorDoc doc(nullptr, element);
    doc.rid.reset();
    return QLR_TRY(eval::compute(cond, stk, ctx, opt, &doc)).is_truthy();
  };
  return sql::del(v, path, ev);
}

Action action_of(const Document& d, const StatementRef& stm) {
  if (stm.is(StatementKind::Delete)) return Action::Delete;
  return d.initial.value().is_none() ? Action::Create : Action::Update;
}

Document::Document(std::optional<std::string> generate_table, SharedThing id, SharedValue ir, SharedValue value,
                   DocumentExtras extras, bool retry, RecordStrategy rs)
    : generate_table(std::move(generate_table)), extras(std::move(extras)), record_id(std::move(id)), retry(retry),
      record_strategy(rs) {
  // Every side borrows the record as read; a step that changes one copies
  // it then, so a read-only statement never copies the record.
  initial = eval::CursorDoc(record_id, value);
  initial.ir = ir;
  current = eval::CursorDoc(record_id, std::move(value));
  current.ir = ir;
  initial_reduced = initial;
  current_reduced = current;
}

EngineResult<SharedThing> Document::id() const {
  if (!record_id) return fail(unreachable("Expected a document id to be present"));
  return record_id;
}

bool Document::is_new() const { return initial.value().is_none(); }
bool Document::changed() const {
  if (settled_change_) return *settled_change_;
  return !initial.value().identical(current.value());
}

void Document::settle_change(const dbs::Context& ctx) {
  if (ctx.shortcuts().on(dbs::Shortcut::ReusedReads)) settled_change_ = !initial.value().identical(current.value());
}

namespace {

// The datastore cache's epoch while definitions read now may be kept; none
// while this transaction reads its definitions from the store (or keeps no
// memos at all).
std::optional<uint64_t> memo_epoch(kvs::KvTransaction& tx) {
  if (!tx.shortcuts().on(dbs::Shortcut::Caches)) return std::nullopt;
  const kvs::DatastoreCache* c = tx.cache().shared();
  if (c == nullptr) return std::nullopt;
  return c->epoch();
}

bool memo_holds(const Document::DefinitionMemo& m, const kvs::KvTransaction& tx, uint64_t epoch,
                std::string_view ns, std::string_view db, const SharedThing& rid) {
  return m.tx == &tx && m.epoch == epoch && m.rid == rid && m.ns == ns && m.db == db;
}

// The definitions of the last tables this thread's documents read through
// a datastore cache, by the cache's serial and epoch: while that epoch
// stands the cache gives the same entries to any transaction reading
// through it, so the next document of a table (in this statement or a later
// one) takes them without a lookup. `rid` stands for its table only.
struct TableMemo {
  uint64_t serial = 0;
  Document::DefinitionMemo m;

  bool holds(const kvs::DatastoreCache& c, uint64_t epoch, std::string_view ns, std::string_view db,
             const SharedThing& rid) const {
    return m.rid && serial == c.serial() && m.epoch == epoch && m.rid->tb == rid->tb && m.ns == ns && m.db == db;
  }
};

// A store's write touches a handful of tables in turn (records, their key
// rows, counters, the journal's rows): a node's import with its text entry
// goes through about a dozen, and taken in turn they would push each other
// out of fewer entries.
constexpr size_t kTableMemos = 16;
thread_local std::array<TableMemo, kTableMemos> t_tables;
thread_local size_t t_tables_next = 0;

std::span<TableMemo> table_memos() { return {t_tables.data(), kTableMemos}; }

TableMemo* table_memo_for(const kvs::DatastoreCache& c, uint64_t epoch, std::string_view ns, std::string_view db,
                          const SharedThing& rid) {
  for (TableMemo& t : table_memos()) {
    if (t.holds(c, epoch, ns, db, rid)) return &t;
  }
  return nullptr;
}

// This thread's entry for the table, when one holds for this transaction.
// A transaction that began under an older epoch reads an older catalog:
// what it reads is not what the cache gives under this epoch.
TableMemo* table_memo_hit(kvs::KvTransaction& tx, uint64_t epoch, std::string_view ns, std::string_view db,
                          const SharedThing& rid) {
  const kvs::DatastoreCache* c = tx.cache().shared();
  if (c == nullptr || tx.cache().shared_epoch() != epoch) return nullptr;
  return table_memo_for(*c, epoch, ns, db, rid);
}

// Keeps `def` in this thread's entry for the table (`t` when it still holds).
template <class T>
void keep_in_table_memo(std::shared_ptr<const T> Document::DefinitionMemo::*slot, const std::shared_ptr<const T>& def,
                        kvs::KvTransaction& tx, uint64_t epoch, std::string_view ns, std::string_view db,
                        const SharedThing& rid, TableMemo* t) {
  const kvs::DatastoreCache* c = tx.cache().shared();
  if (c == nullptr || tx.cache().shared_epoch() != epoch) return;
  if (t == nullptr || !t->holds(*c, epoch, ns, db, rid)) t = table_memo_for(*c, epoch, ns, db, rid);
  if (t == nullptr) {
    // An entry of an older epoch of this cache can never hold again.
    const std::span<TableMemo> memos = table_memos();
    for (TableMemo& old : memos) {
      if (t == nullptr && (!old.m.rid || (old.serial == c->serial() && old.m.epoch != epoch))) t = &old;
    }
    if (t == nullptr) t = &memos[t_tables_next++ % memos.size()];
    *t = TableMemo{};
    t->serial = c->serial();
    t->m.epoch = epoch;
    t->m.ns = ns;
    t->m.db = db;
    t->m.rid = rid;
  }
  t->m.*slot = def;
}

// Takes every definition the thread's entry holds that the document's memo
// lacks, so the document's later lookups need no scan of the entries.
void take_table_memo(Document::DefinitionMemo& m, const TableMemo& t) {
  auto take = [&](auto slot) {
    if (!(m.*slot)) m.*slot = t.m.*slot;
  };
  take(&Document::DefinitionMemo::table);
  take(&Document::DefinitionMemo::fields);
  take(&Document::DefinitionMemo::indexes);
  take(&Document::DefinitionMemo::events);
  take(&Document::DefinitionMemo::views);
  take(&Document::DefinitionMemo::database);
}

// The memo as the thread's entry `t` gives it for this transaction, names
// and record: what emptying it and taking the entry's definitions leaves.
void fill_from_table_memo(Document::DefinitionMemo& m, const TableMemo& t, kvs::KvTransaction& tx, uint64_t epoch,
                          std::string_view ns, std::string_view db, const dbs::Options& opt, const SharedThing& rid) {
  m.tx = &tx;
  m.epoch = epoch;
  m.ns = ns;
  m.db = db;
  m.ns_text = opt.ns_name;
  m.db_text = opt.db_name;
  m.rid = rid;
  m.table = t.m.table;
  m.fields = t.m.fields;
  m.indexes = t.m.indexes;
  m.events = t.m.events;
  m.views = t.m.views;
  m.database = t.m.database;
}

// The lookup `load` makes, kept in `slot` (or taken from it) as the memo's
// rules allow.
template <class T, class Load>
EngineResult<std::shared_ptr<const T>> through_memo(Document::DefinitionMemo& m,
                                                    std::shared_ptr<const T> Document::DefinitionMemo::*slot,
                                                    kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                                    const dbs::Options& opt, const SharedThing& rid, Load load) {
  const std::optional<uint64_t> epoch = memo_epoch(tx);
  if (epoch && memo_holds(m, tx, *epoch, ns, db, rid) && m.*slot) return m.*slot;
  TableMemo* t = epoch ? table_memo_hit(tx, *epoch, ns, db, rid) : nullptr;
  std::shared_ptr<const T> def = t != nullptr ? t->m.*slot : nullptr;
  if (!def) {
    def = QLR_TRY(load());
    if (!epoch || memo_epoch(tx) != epoch) return def;
    keep_in_table_memo(slot, def, tx, *epoch, ns, db, rid, t);
    t = nullptr;
  }
  if (!memo_holds(m, tx, *epoch, ns, db, rid)) {
    if (t != nullptr) {
      fill_from_table_memo(m, *t, tx, *epoch, ns, db, opt, rid);
      return def;
    }
    m = Document::DefinitionMemo{};
    m.tx = &tx;
    m.epoch = *epoch;
    m.ns = ns;
    m.db = db;
    m.rid = rid;
  }
  m.*slot = def;
  if (t != nullptr) take_table_memo(m, *t);
  return def;
}

// The kept definition of `slot` when the memo holds for this lookup: then
// the lookup itself would pass every check and give that definition.
template <class T>
const std::shared_ptr<const T>* memo_hit(const Document::DefinitionMemo& m,
                                         std::shared_ptr<const T> Document::DefinitionMemo::*slot,
                                         const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                         const SharedThing& rid) {
  if (!(m.*slot) || m.tx == nullptr || m.tx != ctx->transaction_ptr() || m.rid != rid) return nullptr;
  if (!opt.ns_name || !opt.db_name) return nullptr;
  const bool same_texts = opt.ns_name == m.ns_text && opt.db_name == m.db_text;
  if (!same_texts && (*opt.ns_name != m.ns || *opt.db_name != m.db)) return nullptr;
  const kvs::DatastoreCache* c = static_cast<kvs::KvTransaction*>(m.tx)->cache().shared();
  if (c == nullptr || c->epoch() != m.epoch) return nullptr;
  return &(m.*slot);
}

}  // namespace

EngineResult<std::shared_ptr<const sql::DefineTableStatement>> Document::table(const dbs::FrozenContext& ctx,
                                                                              const dbs::Options& opt) const {
  if (const auto* hit = memo_hit(memo_, &DefinitionMemo::table, ctx, opt, record_id)) return *hit;
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  const SharedThing rid = QLR_TRY(id());
  auto tx = QLR_TRY(transaction(ctx));
  return through_memo(memo_, &DefinitionMemo::table, *tx, ns, db, opt, rid,
                      [&]() -> EngineResult<std::shared_ptr<const sql::DefineTableStatement>> {
                        auto def = kvs::shared_tb(*tx, ns, db, rid->tb);
                        if (def) return std::move(*def);
                        if (!def.error().is(ErrorCode::TbNotFound)) return fail(std::move(def).error());
                        QLR_TRY_VOID(opt.check_action_allowed(iam::Action::Edit,
                                                              sql::ResourceKind(sql::ResourceKind::Tag::Table),
                                                              sql::Base{sql::Base::Kind::Db, {}}));
                        return tx->ensure_ns_db_tb(ns, db, rid->tb, opt.strict);
                      });
}

EngineResult<std::shared_ptr<const std::vector<sql::DefineFieldStatement>>> Document::fields(
    const dbs::FrozenContext& ctx, const dbs::Options& opt) const {
  if (!opt.version) {
    if (const auto* hit = memo_hit(memo_, &DefinitionMemo::fields, ctx, opt, record_id)) return *hit;
  }
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  // The cache holds the current lists only.
  if (opt.version) {
    auto tb = QLR_TRY(table(ctx, opt));
    auto tx = QLR_TRY(transaction(ctx));
    return kvs::shared_tb_fields(*tx, ns, db, *tb, opt.version);
  }
  const SharedThing rid = QLR_TRY(id());
  auto tx = QLR_TRY(transaction(ctx));
  return through_memo(memo_, &DefinitionMemo::fields, *tx, ns, db, opt, rid,
                      [&]() -> EngineResult<std::shared_ptr<const std::vector<sql::DefineFieldStatement>>> {
                        auto tb = QLR_TRY(table(ctx, opt));
                        return kvs::shared_tb_fields(*tx, ns, db, *tb, opt.version);
                      });
}

EngineResult<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> Document::indexes(
    const dbs::FrozenContext& ctx, const dbs::Options& opt) const {
  if (const auto* hit = memo_hit(memo_, &DefinitionMemo::indexes, ctx, opt, record_id)) return *hit;
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  const SharedThing rid = QLR_TRY(id());
  auto tx = QLR_TRY(transaction(ctx));
  return through_memo(memo_, &DefinitionMemo::indexes, *tx, ns, db, opt, rid,
                      [&]() -> EngineResult<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> {
                        auto tb = QLR_TRY(table(ctx, opt));
                        return kvs::shared_tb_indexes(*tx, ns, db, *tb);
                      });
}

EngineResult<std::shared_ptr<const std::vector<sql::DefineEventStatement>>> Document::events(
    const dbs::FrozenContext& ctx, const dbs::Options& opt) const {
  if (const auto* hit = memo_hit(memo_, &DefinitionMemo::events, ctx, opt, record_id)) return *hit;
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  const SharedThing rid = QLR_TRY(id());
  auto tx = QLR_TRY(transaction(ctx));
  return through_memo(memo_, &DefinitionMemo::events, *tx, ns, db, opt, rid,
                      [&]() -> EngineResult<std::shared_ptr<const std::vector<sql::DefineEventStatement>>> {
                        auto tb = QLR_TRY(table(ctx, opt));
                        return kvs::shared_tb_events(*tx, ns, db, *tb);
                      });
}

EngineResult<std::shared_ptr<const std::vector<sql::DefineTableStatement>>> Document::views(
    const dbs::FrozenContext& ctx, const dbs::Options& opt) const {
  if (const auto* hit = memo_hit(memo_, &DefinitionMemo::views, ctx, opt, record_id)) return *hit;
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  const SharedThing rid = QLR_TRY(id());
  auto tx = QLR_TRY(transaction(ctx));
  return through_memo(memo_, &DefinitionMemo::views, *tx, ns, db, opt, rid,
                      [&]() -> EngineResult<std::shared_ptr<const std::vector<sql::DefineTableStatement>>> {
                        auto tb = QLR_TRY(table(ctx, opt));
                        return kvs::shared_tb_views(*tx, ns, db, *tb);
                      });
}

EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> Document::database(
    const dbs::FrozenContext& ctx, const dbs::Options& opt) const {
  if (record_id) {
    if (const auto* hit = memo_hit(memo_, &DefinitionMemo::database, ctx, opt, record_id)) return *hit;
  }
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(transaction(ctx));
  if (!record_id) return kvs::shared_db(*tx, ns, db, opt.strict);
  return through_memo(memo_, &DefinitionMemo::database, *tx, ns, db, opt, record_id,
                      [&]() -> EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> {
                        return kvs::shared_db(*tx, ns, db, opt.strict);
                      });
}

namespace {

// Every concrete path of `v` that a field name (with `*` and `[*]` parts)
// matches, in value order.
void each_path(const sql::Value& v, std::span<const sql::Part> name, std::vector<sql::Part>& prefix,
               std::vector<std::vector<sql::Part>>& out) {
  if (name.empty()) {
    out.push_back(prefix);
    return;
  }
  const sql::Part& p = name.front();
  if (p.kind == sql::Part::Kind::All) {
    if (v.is_array()) {
      for (size_t i = 0; i < v.as_array().size(); ++i) {
        prefix.push_back(sql::Part::at(sql::Number(static_cast<int64_t>(i))));
        each_path(v.as_array()[i], name.subspan(1), prefix, out);
        prefix.pop_back();
      }
    } else if (v.is_object()) {
      for (const auto& [k, x] : v.as_object()) {
        prefix.push_back(sql::Part::field(k));
        each_path(x, name.subspan(1), prefix, out);
        prefix.pop_back();
      }
    }
    return;
  }
  if (p.kind == sql::Part::Kind::Field) {
    const sql::Value* x = v.is_object() ? v.as_object().get(p.name) : nullptr;
    prefix.push_back(p);
    if (x != nullptr) {
      each_path(*x, name.subspan(1), prefix, out);
    } else if (name.size() == 1) {
      out.push_back(prefix);
    }
    prefix.pop_back();
    return;
  }
  prefix.push_back(p);
  each_path(sql::pick(v, std::span<const sql::Part>(&p, 1)), name.subspan(1), prefix, out);
  prefix.pop_back();
}

}  // namespace

bool path_within(const std::vector<sql::Part>& path, const std::vector<sql::Part>& outer) {
  if (outer.size() > path.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    const sql::Part& a = path[i];
    const sql::Part& b = outer[i];
    if (a.kind != b.kind) return false;
    if (a.kind == sql::Part::Kind::Field && a.name != b.name) return false;
    if (a.kind == sql::Part::Kind::Index && a.index.as_int() != b.index.as_int()) return false;
  }
  return true;
}

bool path_after(const std::vector<sql::Part>& a, const std::vector<sql::Part>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const sql::Part& x = a[i];
    const sql::Part& y = b[i];
    if (x.kind != y.kind) return x.kind > y.kind;
    if (x.kind == sql::Part::Kind::Index && x.index.as_int() != y.index.as_int())
      return x.index.as_int() > y.index.as_int();
    if (x.kind == sql::Part::Kind::Field && x.name != y.name) return x.name > y.name;
  }
  return a.size() > b.size();
}

std::vector<std::vector<sql::Part>> value_each(const sql::Value& v, const sql::Idiom& name) {
  std::vector<std::vector<sql::Part>> out;
  std::vector<sql::Part> prefix;
  each_path(v, name.parts, prefix, out);
  return out;
}

EngineResult<bool> Document::reduced(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                     DocSide side) {
  if (!record_id) return false;
  if (!QLR_TRY(opt.check_perms(iam::Action::View))) return false;
  auto fds = QLR_TRY(fields(ctx, opt));
  const dbs::Options off = opt.with_permissions(false);
  auto reduce = [&](const eval::CursorDoc& src) -> EngineResult<eval::CursorDoc> {
    // Paths are decided in the unreduced value's terms and cut at the end,
    // last first: cutting an array element at once would shift the indexes
    // of the occurrences still to come and hide or show the wrong elements.
    std::vector<std::vector<sql::Part>> gone;
    for (const auto& fd : *fds) {
      const auto& p = fd.permissions.select;
      if (p.kind == sql::Permission::Kind::Full) continue;
      for (auto& path : value_each(src.value(), fd.name)) {
        // What lies under a part already refused is not in the copy: it is
        // not decided, nor its condition run.
        if (std::any_of(gone.begin(), gone.end(), [&](const auto& g) { return path_within(path, g); })) continue;
        bool keep = false;
        if (p.kind == sql::Permission::Kind::Specific) {
          auto child = dbs::Context::new_child(ctx);
          child.add_value("value", std::make_shared<const sql::Value>(sql::pick(src.value(), path)));
          auto fctx = dbs::Context::freeze(std::move(child));
          const dbs::Options fopt = off.with_auth_limit(fd.auth_limit);
          keep = QLR_TRY(eval::compute(p.cond, stk, fctx, fopt, &src)).is_truthy();
        }
        if (!keep) gone.push_back(std::move(path));
      }
    }
    std::sort(gone.begin(), gone.end(), path_after);
    eval::CursorDoc out = src;
    sql::Value& v = out.as_mut_value();
    for (const auto& path : gone) sql::cut(v, path);
    return out;
  };
  if (side == DocSide::Initial || side == DocSide::Both) initial_reduced = QLR_TRY(reduce(initial));
  if (side == DocSide::Current || side == DocSide::Both) current_reduced = QLR_TRY(reduce(current));
  return true;
}

}  // namespace qlr::engine::doc
