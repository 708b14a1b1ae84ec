// The statement iterator: preparing targets into iterables, running the
// passes, handing each collected record to the pipeline and shaping what
// came back.
#include "engine/doc/iterator.h"

#include <atomic>
#include <limits>

#include "engine/doc/collect.h"
#include "engine/doc/document.h"
#include "engine/doc/fields_read.h"
#include "engine/doc/internal.h"
#include "engine/doc/results_memory.h"
#include "engine/dbs/options.h"
#include "engine/eval/convert.h"
#include "engine/eval/fields.h"
#include "engine/eval/path.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/planner/planner.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"
#include "platform/trace.h"

namespace qlr::engine::doc {

namespace {

// Null until install_results_factory stores a factory; output then asks it for the collector, and
// default_results otherwise. The pointer is loaded once per output call, so a statement keeps the
// collector it began with even if a factory is installed meanwhile.
std::atomic<ResultsFactory> g_factory{nullptr};

EngineError invalid_target(const sql::Value& v) {
  return EngineError::make(ErrorCode::InvalidStatementTarget, v.to_sql());
}

// Selects which right table_permission asks check_perms about. A kind not named here counts as a
// write.
iam::Action table_action(const StatementRef& stm) {
  return stm.is(StatementKind::Select) || stm.is(StatementKind::Live) || stm.is(StatementKind::Show)
             ? iam::Action::View
             : iam::Action::Edit;
}

// The table permission check: whether the statement may touch the table at
// all, and whether records need a per-record check.
EngineResult<GrantedPermission> table_permission(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                 const StatementRef& stm, std::string_view tb) {
  // A false answer means the table's own permission clauses do not apply to this caller, so the
  // definition is not even looked up.
  if (!QLR_TRY(opt.check_perms(table_action(stm)))) return GrantedPermission::Full;
  auto tx = QLR_TRY(transaction(ctx));
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto def = kvs::shared_tb(*tx, ns, db, tb);
  if (!def) {
    // An undefined table carries the default (full) permissions.
    if (def.error().is(ErrorCode::TbNotFound)) return GrantedPermission::Full;
    // Any other failure is passed on: a definition that could not be read must not be taken for a
    // table without one.
    return fail(std::move(def).error());
  }
  const sql::Permissions& p = (*def)->permissions;
  const sql::Permission* perm = nullptr;
  // Kinds without a case of their own are judged by the update permission.
  switch (stm.kind()) {
    case StatementKind::Select: perm = &p.select; break;
    case StatementKind::Create: perm = &p.create; break;
    case StatementKind::Delete: perm = &p.del; break;
    default: perm = &p.update; break;
  }
  // Specific stands for a condition that has to be evaluated against each record. The prepare
  // steps turn it into specific_perms_ and give up the shortcuts that skip reading values.
  switch (perm->kind) {
    case sql::Permission::Kind::None: return GrantedPermission::None;
    case sql::Permission::Kind::Full: return GrantedPermission::Full;
    default: return GrantedPermission::Specific;
  }
}

// Guards targets that can give several records under ONLY: mocks, edges and arrays. They pass with
// a known limit of 0 or 1; LIMIT 2 or no limit is refused. The limit must therefore be computed
// with setup_limit before such a target is prepared.
bool only_check_passes(const Iterator& it, const StatementRef& stm) {
  if (stm.is(StatementKind::Insert) || stm.is(StatementKind::Live) || stm.is(StatementKind::Show)) return true;
  if (!stm.only()) return true;
  return it.limit() && (*it.limit() == 0 || *it.limit() == 1);
}

EngineError single_only() { return EngineError::make(ErrorCode::SingleOnlyOutput); }

void add_explain_item(std::vector<sql::Value>& out, std::string_view op, sql::Object detail) {
  sql::Object o;
  o.insert("operation", sql::Value::strand(std::string(op)));
  o.insert("detail", sql::Value(std::move(detail)));
  out.emplace_back(std::move(o));
}

// LIMIT names a refused value by its plain text (LIMIT '5' says "Found 5"),
// START by its query-language text.
EngineResult<uint32_t> to_u32_clause(const sql::Value& v, ErrorCode code) {
  auto refused = [&] {
    return EngineError::make(code, code == ErrorCode::InvalidLimit ? sql::to_plain_text(v) : v.to_sql());
  };
  // A number not held as an integer is refused rather than rounded. The accepted range is that of
  // uint32_t: 4294967295 passes, while 4294967296 and -1 are refused.
  if (!v.is_number() || !v.as_number().is_int()) return fail(refused());
  const int64_t n = v.as_number().as_int();
  if (n < 0 || n > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return fail(refused());
  return static_cast<uint32_t>(n);
}

}  // namespace

void install_results_factory(ResultsFactory fn) { g_factory.store(fn); }

namespace {
// A write whose entries are one named record processes at most one
// document: a failure ends the iteration with nothing left to cancel, so a
// child context would only be built and freed.
bool single_record_write(const dbs::Context& ctx, const StatementRef& stm, const std::vector<Iterable>& entries) {
  // A SELECT is left out because its LIMIT may have to stop the iteration through a context of its
  // own. Tables, ranges, indexes and edge sets are left out because one such entry can hand out
  // many records.
  if (!ctx.shortcuts().on(dbs::Shortcut::ReusedReads) || stm.is(StatementKind::Select) || entries.size() != 1)
    return false;
  return std::holds_alternative<iterable::Thing>(entries[0]) || std::holds_alternative<iterable::Defer>(entries[0]) ||
         std::holds_alternative<iterable::Mergeable>(entries[0]) ||
         std::holds_alternative<iterable::Relatable>(entries[0]);
}
}  // namespace

std::string_view explain_name(const Iterable& it) {
  // The three arrays are indexed by the numeric value of RecordStrategy, so their names must stay
  // in the order of its enumerators. A new enumerator needs a name in each, or the lookup reads
  // past the end.
  static constexpr std::string_view kTable[] = {"Iterate Table Count", "Iterate Table Keys", "Iterate Table"};
  static constexpr std::string_view kRange[] = {"Iterate Range Count", "Iterate Range Keys", "Iterate Range"};
  static constexpr std::string_view kIndex[] = {"Iterate Index Count", "Iterate Index Keys", "Iterate Index"};
  return std::visit(
      [](const auto& e) -> std::string_view {
        using T = std::decay_t<decltype(e)>;
        // The last branch takes whatever is not named above it, which is meant to be the index
        // entry. A new alternative of Iterable with a strategy member would be reported as an
        // index unless it gets its own branch.
        if constexpr (std::is_same_v<T, iterable::Value>) return "Iterate Value";
        else if constexpr (std::is_same_v<T, iterable::Defer>) return "Iterate Defer";
        else if constexpr (std::is_same_v<T, iterable::Yield>) return "Iterate Yield";
        else if constexpr (std::is_same_v<T, iterable::Thing>) return "Iterate Thing";
        else if constexpr (std::is_same_v<T, iterable::Edges>) return "Iterate Edges";
        else if constexpr (std::is_same_v<T, iterable::Table>) return kTable[static_cast<int>(e.strategy)];
        else if constexpr (std::is_same_v<T, iterable::Range>) return kRange[static_cast<int>(e.strategy)];
        else if constexpr (std::is_same_v<T, iterable::Mergeable>) return "Iterate Mergeable";
        else if constexpr (std::is_same_v<T, iterable::Relatable>) return "Iterate Relatable";
        else return kIndex[static_cast<int>(e.strategy)];
      },
      it);
}

Results::~Results() = default;
void Results::explain_details(sql::Object&) const {}
// Only a hint of how many rows are coming, so a collector may ignore it.
void Results::expect(size_t) {}

// Null says that this collector has no row to be filled in place. Iterator::answer_object passes
// the null on without counting a row.
sql::Object* Results::object_slot() { return nullptr; }

// Success with an empty optional means the rows are not grouped and stay as collected. output
// tells this apart from a grouped answer that happens to have no rows.
EngineResult<std::optional<std::vector<sql::Value>>> Results::group_output(eval::Stk&, const dbs::FrozenContext&,
                                                                          const dbs::Options&, const StatementRef&) {
  return std::optional<std::vector<sql::Value>>{};
}

Iterator::Iterator() = default;
Iterator::~Iterator() = default;
Iterator::Iterator(Iterator&&) noexcept = default;
Iterator& Iterator::operator=(Iterator&&) noexcept = default;

// Entries are iterated in the order they were added, so the order of the targets carries through
// to an unsorted result.
void Iterator::ingest(Iterable it) { entries_.push_back(std::move(it)); }

EngineResult<void> Iterator::setup_limit(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                         const StatementRef& stm) {
  // A limit already known is kept. A caller can thus run this before prepare, where the ONLY check
  // and the planner read limit_, and output may call it again without evaluating the expression
  // twice.
  if (limit_ || stm.limit() == nullptr) return {};
  // Computed without a document, since the limit belongs to the statement and not to one of its
  // records.
  sql::Value v = QLR_TRY(eval::compute(stm.limit()->value, stk, ctx, opt, nullptr));
  limit_ = QLR_TRY(to_u32_clause(v, ErrorCode::InvalidLimit));
  return {};
}

namespace {
// The fields the collector reads nearest-neighbour hits in, known under its
// rule (a SELECT whose fields the WHERE leaves unknown; the search rules
// out permissions).
std::optional<std::vector<std::string>> knn_hit_fields(const void* of) {
  // The planner's callback takes an untyped pointer; prepare_table hands it the address of its own
  // stm, so the statement must outlive the planning input's use.
  const StatementRef& stm = *static_cast<const StatementRef*>(of);
  // When select_fields_read can already name the fields, the narrower nearest-neighbour rule is
  // not needed and the answer is nullopt.
  if (!stm.is(StatementKind::Select) || select_fields_read(stm)) return std::nullopt;
  return knn_select_fields_read(stm);
}
}  // namespace

// The stages behind Iterator's public methods, as functions over the iterator's private state.
// prepare_one fills entries_, iterate drains them through a Collector, and each outcome comes back
// through result or push into results_.
struct IteratorInternals {
  static EngineResult<void> prepare_table(Iterator& it, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                          const dbs::Options& opt, const StatementRef& stm, const std::string& tb) {
    const GrantedPermission perm = QLR_TRY(table_permission(ctx, opt, stm, tb));
    // No entry is added, so a table the caller may not use gives an empty result instead of an
    // error.
    if (perm == GrantedPermission::None) return {};
    // A deferrable statement needs no existing records here, so the table is neither planned nor
    // scanned.
    if (stm.is_deferrable()) {
      it.ingest(iterable::Yield{tb});
      return {};
    }
    // Kept aside for output, which runs it when the WHERE scan has produced no rows. An UPSERT
    // whose condition matches nothing thus still gets one entry to work on.
    if (stm.is(StatementKind::Upsert) && stm.cond() != nullptr) it.guaranteed_ = iterable::Yield{tb};
    if (perm == GrantedPermission::Specific) it.specific_perms_ = true;
    const bool noindex = stm.with() != nullptr && stm.with()->kind == sql::With::Kind::NoIndex;
    // Per-record permission conditions may drop rows after the read, so an index order is not
    // relied on under them. The short circuit also avoids asking order_served at all in that case.
    const bool order_usable = perm != GrantedPermission::Specific && QLR_TRY(order_served(opt, stm));
    // WITH NOINDEX rules out planning for the ORDER BY alone, but not for a WHERE, whose operators
    // may still need the executor the planner builds.
    if (stm.cond() != nullptr || (order_usable && !noindex)) {
      // A condition is planned: its MATCHES and nearest-neighbour operators
      // read the table's executor, and an index may serve it. Index plans
      // hand out candidates in the index's order, or in the ORDER BY order
      // for an ordered index read; every record is still checked against
      // the WHERE condition, so no index-only strategy.
      if (!it.planner_) {
        // One planner serves all table targets of the statement; iterate later finds each table's
        // executor in it by table name. install() has to come before the first planner is built.
        idx::install();
        it.planner_ = std::make_shared<idx::QueryPlanner>();
      }
      idx::PlanInput in{stm.cond() != nullptr ? &stm.cond()->value : nullptr, stm.with(), stm.order(), order_usable,
                        it.limit_};
      in.knn_fields = &knn_hit_fields;
      in.knn_fields_of = &stm;
      // The score shortcut lets the index read stop at the best START + LIMIT hits, which is right
      // only if no later step drops or regroups rows.
      if (perm != GrantedPermission::Specific && QLR_TRY(score_order_served(opt, stm))) {
        in.score_top = idx::score_top(stm.expr(), stm.order(), stm.start() ? &stm.start()->value : nullptr, it.limit_);
      }
      idx::TablePlan plan = QLR_TRY(it.planner_->add_iterables(stk, ctx, opt, in, tb));
      // An empty plan falls through to the scan below. The planner stays in place, so iterate can
      // still give that scan the table's executor.
      if (!plan.iterators.empty()) {
        // count() ... GROUP ALL over an index answer that is the WHERE
        // itself counts the records handed out without reading them.
        const RecordStrategy rs = plan.exact && plan.iterators.size() == 1 && counts_only(stm, perm)
                                      ? RecordStrategy::Count
                                      : RecordStrategy::KeysAndValues;
        // Exactness is claimed for a plan of a single iterator. With several, no one iterator's
        // records are the whole answer to the WHERE.
        const bool exact = plan.exact && plan.iterators.size() == 1;
        for (idx::IteratorRef ref : plan.iterators) it.ingest(iterable::Index{tb, static_cast<size_t>(ref), rs, exact});
        return {};
      }
    }
    const RecordStrategy strategy = strategy_for(opt, stm, perm);
    if (stm.cond() == nullptr && (strategy == RecordStrategy::Count || noindex)) {
      // count() ... GROUP ALL: a count index answers without a scan.
      if (!it.planner_) {
        idx::install();
        it.planner_ = std::make_shared<idx::QueryPlanner>();
      }
      if (auto ref = QLR_TRY(it.planner_->add_unconditioned(ctx, opt, stm.with(), tb,
                                                             strategy == RecordStrategy::Count))) {
        it.ingest(iterable::Index{tb, static_cast<size_t>(*ref), RecordStrategy::Count});
        return {};
      }
    }
    // Otherwise a full table scan, in record-id order.
    iterable::Table t{tb, RecordStrategy::KeysAndValues, scan_direction(ctx, stm)};
    t.strategy = strategy;
    it.ingest(std::move(t));
    return {};
  }

  // Whether the output sorts on the record's own value of the single ORDER
  // idiom and nothing else, so that an index read in that order can serve
  // ORDER BY ... LIMIT without changing the rows.
  static EngineResult<bool> order_served(const dbs::Options& opt, const StatementRef& stm) {
    if (!stm.is(StatementKind::Select)) return false;
    const sql::Ordering* o = stm.order();
    // A second sort key would need the rows that tie on the first one put in order again, which an
    // index read on the first key cannot do.
    if (o == nullptr || o->kind != sql::Ordering::Kind::Order || o->list.size() != 1) return false;
    // GROUP and SPLIT make output rows that no longer match records one to one, so stopping after
    // a number of records would cut the wrong rows.
    if (stm.group() != nullptr || stm.split() != nullptr) return false;
    // OMIT could remove the very value the sort reads.
    if (const auto* omit = stm.omit(); omit != nullptr && !omit->empty()) return false;
    // Field permissions may hide the value the output sorts on.
    if (QLR_TRY(opt.check_perms(iam::Action::View))) return false;
    const sql::Fields* f = stm.expr();
    if (f == nullptr) return false;
    const sql::Idiom& by = o->list.front().value;
    if (by.parts.empty()) return false;
    for (const sql::Field& x : f->fields) {
      if (x.kind == sql::Field::Kind::All) {
        if (f->single) return false;
        continue;
      }
      // The field is the ORDER idiom itself. Under a single-value projection it has to be, as the
      // output then holds nothing else to sort on.
      const bool same = x.expr.is(sql::ValueKind::Idiom) && sql::node_eq(x.expr.as_idiom(), by);
      if (f->single) {
        if (!same) return false;
        continue;
      }
      // Without an alias, or aliased to its own path, the field puts the record's value back where
      // the sort reads it.
      if (same && (!x.alias || sql::node_eq(*x.alias, by))) continue;
      const sql::Idiom* name = x.alias ? &*x.alias : (x.expr.is(sql::ValueKind::Idiom) ? &x.expr.as_idiom() : nullptr);
      if (name == nullptr || name->parts.empty()) continue;
      // Another field written where the ORDER idiom is read.
      const sql::Part& a = name->parts.front();
      const sql::Part& b = by.parts.front();
      // Only the first path parts are compared, which errs on the side of refusing. With ORDER BY
      // age, a field name passes, while score AS age is refused because the sort would see score.
      // With ORDER BY a.c, a field a.b is refused as well.
      if (a.kind != sql::Part::Kind::Field || b.kind != sql::Part::Kind::Field || a.name == b.name) return false;
    }
    return true;
  }

  // Whether nothing but the ORDER BY and START + LIMIT chooses the rows of
  // a SELECT, so that a read ordered on a score may stop at them.
  static EngineResult<bool> score_order_served(const dbs::Options& opt, const StatementRef& stm) {
    if (!stm.is(StatementKind::Select) || stm.group() != nullptr || stm.split() != nullptr) return false;
    if (const auto* omit = stm.omit(); omit != nullptr && !omit->empty()) return false;
    // With View checks in force, records or fields could be hidden after the read, and a read
    // stopped at START + LIMIT could then leave too few rows.
    return !QLR_TRY(opt.check_perms(iam::Action::View));
  }

  // Backward is chosen for a first ORDER key that is plain id with its direction flag false, on
  // RocksDB. It is a matter of speed and not of correctness: output still sorts whenever there is
  // an ORDER clause. That is why a transaction that cannot be had gives Forward here and no error.
  static ScanDirection scan_direction(const dbs::FrozenContext& ctx, const StatementRef& stm) {
    const sql::Ordering* o = stm.order();
    if (o == nullptr || o->kind != sql::Ordering::Kind::Order || o->list.empty()) return ScanDirection::Forward;
    const sql::Order& e = o->list.front();
    if (e.direction) return ScanDirection::Forward;
    if (e.value.parts.size() != 1 || e.value.parts[0].kind != sql::Part::Kind::Field ||
        e.value.parts[0].name != "id") {
      return ScanDirection::Forward;
    }
    auto tx = transaction(ctx);
    if (!tx || !(*tx)->rocksdb()) return ScanDirection::Forward;
    return ScanDirection::Backward;
  }

  // count() ... GROUP ALL and nothing that reads a record's value.
  static bool counts_only(const StatementRef& stm, GrantedPermission perm) {
    // A specific permission has to be evaluated on the record's contents, so those records cannot
    // be counted unread.
    if (!stm.is(StatementKind::Select) || perm == GrantedPermission::Specific) return false;
    // GROUP ALL is a group clause with an empty list; a non-empty list needs the field values to
    // form its groups.
    if (stm.group() == nullptr || !stm.group()->list.empty() || stm.split() != nullptr) return false;
    if (const sql::Ordering* o = stm.order(); o != nullptr && o->kind == sql::Ordering::Kind::Order && !o->list.empty())
      return false;
    const sql::Fields* f = stm.expr();
    return f != nullptr && is_count_all(*f);
  }

  // How much of each scanned record must be read. Keys and counts are
  // those of the records now: a read at a version reads each record then.
  static RecordStrategy strategy_for(const dbs::Options& opt, const StatementRef& stm, GrantedPermission perm) {
    if (opt.version) return RecordStrategy::KeysAndValues;
    // These statements work on the record as it is stored, so its value is needed whatever they
    // return.
    if (stm.is(StatementKind::Upsert) || stm.is(StatementKind::Update) || stm.is(StatementKind::Delete)) {
      return RecordStrategy::KeysAndValues;
    }
    if (stm.cond() != nullptr) return RecordStrategy::KeysAndValues;
    if (stm.group() != nullptr && !stm.group()->list.empty()) return RecordStrategy::KeysAndValues;
    if (const sql::Ordering* o = stm.order();
        o != nullptr && o->kind == sql::Ordering::Kind::Order && !o->list.empty()) {
      return RecordStrategy::KeysAndValues;
    }
    if (const sql::Fields* f = stm.expr()) {
      if (!is_count_all(*f) || perm == GrantedPermission::Specific) return RecordStrategy::KeysAndValues;
      // Any group clause that gets this far is GROUP ALL, so a single total will do. Without it,
      // SELECT count() gives one row per record, and the scan must still hand out each key for
      // process to turn into a row.
      return stm.group() != nullptr ? RecordStrategy::Count : RecordStrategy::KeysOnly;
    }
    return perm == GrantedPermission::Specific ? RecordStrategy::KeysAndValues : RecordStrategy::KeysOnly;
  }

  static EngineResult<void> prepare_thing(Iterator& it, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                          const StatementRef& stm, const sql::Thing& t) {
    const GrantedPermission perm = QLR_TRY(table_permission(ctx, opt, stm, t.tb));
    if (perm == GrantedPermission::None) return {};
    // A single id becomes one entry. An id range such as t:1..5 covers many records and goes on to
    // a range scan.
    if (t.id.kind() != sql::Id::Kind::Range) {
      if (perm == GrantedPermission::Specific) it.specific_perms_ = true;
      if (stm.is_deferrable()) {
        it.ingest(iterable::Defer{t});
      } else {
        it.ingest(iterable::Thing{t});
      }
      return {};
    }
    // A range names no record that could be created. The permission check comes first, so on a
    // table whose permission is None the statement ends empty without reaching this error.
    if (stm.is(StatementKind::Create)) return fail(invalid_target(sql::Value(t)));
    if (perm == GrantedPermission::Specific) it.specific_perms_ = true;
    // Ranges do not go through the planner. A WHERE makes strategy_for ask for the values, so that
    // the condition can be checked on each record.
    it.ingest(iterable::Range{t.tb, t, strategy_for(opt, stm, perm), scan_direction(ctx, stm)});
    return {};
  }

  // Turns one computed target into entries. A case that breaks out of the switch falls to the end,
  // where SELECT takes the value as a row of its own and other statements refuse it. in_array
  // marks the elements of an array target.
  static EngineResult<void> prepare_one(Iterator& it, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt, const StatementRef& stm, const sql::Value& v,
                                        bool in_array) {
    (void)stk;
    switch (v.kind()) {
      case sql::ValueKind::Mock: {
        if (!only_check_passes(it, stm)) return fail(single_only());
        const sql::Mock& m = v.as_mock();
        uint64_t index = 0;
        // Returns true when the context says the work should end. The loops below then stop
        // adding, keep the entries made so far and report no error themselves. The running index
        // lets the context decide how often to look.
        auto add = [&](sql::Id id) -> bool {
          sql::Thing t{m.table, std::move(id)};
          if (stm.is_deferrable()) {
            it.ingest(iterable::Defer{std::move(t)});
          } else {
            it.ingest(iterable::Thing{std::move(t)});
          }
          return ctx->check_done_with_budget(index++);
        };
        // For this kind, from is the number of records and not a first id: |t:3| adds three
        // records with random ids.
        if (m.kind == sql::Mock::Kind::Count) {
          for (uint64_t i = 0; i < m.from; ++i) {
            if (add(sql::Id::random())) break;
          }
        } else {
          // Both ends are included, so |t:1..3| adds the ids 1, 2 and 3.
          for (uint64_t i = m.from; i <= m.to; ++i) {
            if (add(sql::Id(static_cast<int64_t>(i)))) break;
            // With an upper end at the largest uint64_t, the increment would wrap to 0 and the
            // loop condition would never become false.
            if (i == std::numeric_limits<uint64_t>::max()) break;
          }
        }
        return {};
      }
      case sql::ValueKind::Table: return prepare_table(it, stk, ctx, opt, stm, v.as_text());
      case sql::ValueKind::Edges: {
        if (!only_check_passes(it, stm)) return fail(single_only());
        if (stm.is(StatementKind::Create)) return fail(invalid_target(v));
        it.ingest(iterable::Edges{std::make_shared<const sql::Edges>(v.as_edges())});
        return {};
      }
      case sql::ValueKind::Object: {
        // SELECT reads the object itself as a row. A write takes it as a reference to a record:
        // only its id is used here, and it must be a record id.
        if (stm.is(StatementKind::Select)) break;
        const sql::Value* id = v.as_object().get("id");
        if (id == nullptr || !id->is_thing()) return fail(invalid_target(v));
        if (stm.is_deferrable()) {
          it.ingest(iterable::Defer{id->as_thing()});
        } else {
          it.ingest(iterable::Thing{id->as_thing()});
        }
        return {};
      }
      case sql::ValueKind::Array: {
        // Arrays are opened one level deep. In SELECT * FROM [[1, 2], 3] the inner array is one
        // row and 3 the other, while a write refuses the inner array.
        if (in_array) break;
        if (!only_check_passes(it, stm)) return fail(single_only());
        for (const sql::Value& e : v.as_array()) QLR_TRY_VOID(prepare_one(it, stk, ctx, opt, stm, e, true));
        return {};
      }
      case sql::ValueKind::Thing: return prepare_thing(it, ctx, opt, stm, v.as_thing());
      default: break;
    }
    // Plain values belong to no table, so no table permission is looked up for them.
    if (stm.is(StatementKind::Select)) {
      it.ingest(iterable::Value{v});
      return {};
    }
    return fail(invalid_target(v));
  }

  static void compute_start_limit(Iterator& it, const StatementRef& stm, bool perms) {
    const bool grouped = stm.is(StatementKind::Select) && stm.group() != nullptr;
    const bool ordered = stm.is(StatementKind::Select) && stm.order() != nullptr;
    // START is pushed into the scan only where the scan order is the output
    // order and every scanned record is output: no WHERE (nothing planned
    // answers it exactly yet), no ORDER BY (no index delivers it yet).
    if (!perms && !grouped && it.entries_.size() == 1 && stm.cond() == nullptr && !ordered) {
      if (it.start_ && *it.start_ != 0) it.start_skip_ = *it.start_;
    }
    // An index read in the ORDER BY order lets the scan stop at START + LIMIT.
    const bool index_ordered = it.entries_.size() == 1 && it.planner_ &&
                               std::holds_alternative<iterable::Index>(it.entries_.front()) &&
                               it.planner_->is_ordered_iterator(std::get<iterable::Index>(it.entries_.front()).iterator_ref);
    // A grouped SELECT, or one sorted after the read, must see all its records first: the last one
    // read may belong at the top. Its limit is applied by start_limit in output instead.
    const bool early = !stm.is(StatementKind::Select) || (!grouped && (!ordered || index_ordered));
    if (early && it.limit_) {
      it.cancel_on_limit_ = it.limit_;
      // Held in 64 bits because START and LIMIT can each be near the uint32_t maximum and their
      // sum would overflow.
      uint64_t after = *it.limit_;
      // Rows that START will drop later still have to be collected. For START 20 LIMIT 10 the scan
      // stops after 30 rows if they are cut at the end, but after 10 if the scan itself skips the
      // first 20.
      if (it.start_ && !it.start_skip_) after += *it.start_;
      it.cancel_after_ = static_cast<size_t>(after);
    }
  }

  static EngineResult<void> iterate(Iterator& it, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                    const dbs::Options& opt, const StatementRef& stm, bool perms,
                                    std::vector<sql::Value>* explanation) {
    compute_start_limit(it, stm, perms);
    if (explanation != nullptr && (it.start_skip_ || it.cancel_on_limit_)) {
      sql::Object d;
      if (it.start_skip_) d.insert("SkipStart", sql::Value(static_cast<int64_t>(*it.start_skip_)));
      if (it.cancel_on_limit_) d.insert("CancelOnLimit", sql::Value(static_cast<int64_t>(*it.cancel_on_limit_)));
      add_explain_item(*explanation, "StartLimitStrategy", std::move(d));
    }
    // Nested statements use up a bounded depth, and running out of it fails here before any record
    // is read.
    const dbs::Options deeper = QLR_TRY(opt.dive(4));
    // Taking the entries out leaves entries_ empty, so when output adds the guaranteed entry and
    // iterates again, the earlier targets are not run twice.
    std::vector<Iterable> entries = std::move(it.entries_);
    it.entries_.clear();
    uint64_t index = 0;
    for (auto& e : entries) {
      auto tx = QLR_TRY(transaction(ctx));
      // A planned table is iterated with its executor in the context.
      dbs::FrozenContext ectx = ctx;
      // Table and index entries look up an executor by table name. The others leave tb empty and
      // run in the plain context, as does a table the planner holds no executor for.
      if (it.planner_) {
        std::string_view tb;
        if (const auto* t = std::get_if<iterable::Table>(&e)) tb = t->table;
        if (const auto* x = std::get_if<iterable::Index>(&e)) tb = x->table;
        if (auto exe = tb.empty() ? nullptr : it.planner_->get_query_executor(tb)) {
          dbs::Context c = dbs::Context::new_child(ctx);
          c.replace_query_planner(it.planner_);
          c.replace_query_executor(std::move(exe));
          ectx = dbs::Context::freeze(std::move(c));
        }
      }
      Collector c(stk, ectx, deeper, tx, stm, it);
      QLR_TRY_VOID(c.collect_iterable(ectx, deeper, std::move(e)));
      // stop() cancels this context once LIMIT is met or a record has failed, which ends the loop
      // here before the next entry. A failure is not returned from here: it waits in error_ for
      // output.
      if (ctx->check_done_with_budget(index++)) break;
    }
    return {};
  }

  static void result(Iterator& it, eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                     const StatementRef& stm, RecordStrategy rs, EngineResult<sql::Value> res) {
    if (res) {
      push(it, stk, ctx, opt, stm, rs, std::move(*res));
      return;
    }
    it.count_ += 1;
    // Ignore marks a record that gives no row, which is no failure: it is counted and the
    // iteration goes on.
    if (res.error().is(ErrorCode::Ignore)) return;
    // The process methods return nothing, so the error is kept for output to return after the
    // pass.
    it.error_ = std::move(res).error();
    stop(it);
  }

  // Nothing is left to stop where the iteration runs under the caller's
  // context: it holds a single record.
  static void stop(Iterator& it) {
    // Cancelling is allowed only on a context output made for this statement. Under the caller's
    // own context it would end the caller's work too.
    if (it.cancel_own_) it.cancel_ctx_->cancel();
  }

  static void push(Iterator& it, eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                   const StatementRef& stm, RecordStrategy rs, sql::Value&& v) {
    pushed(it, it.results_->push(stk, ctx, opt, stm, rs, std::move(v)));
  }

  // A value handed to the collector, kept or not, is counted; one it failed
  // to keep ends the iteration, and so does the one that meets LIMIT. Every
  // way a row reaches the collector ends here, so LIMIT stops them alike.
  static void pushed(Iterator& it, EngineResult<void> outcome) {
    it.count_ += 1;
    if (!outcome) {
      it.error_ = std::move(outcome).error();
      stop(it);
      return;
    }
    // Compared with the rows held and not with count_, which also counts records that gave no row.
    // Rows arrive one at a time, so testing for equality catches the moment the mark is reached.
    if (it.cancel_after_ && it.results_->len() == *it.cancel_after_) stop(it);
  }

  static EngineResult<void> split(Iterator& it, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt, const StatementRef& stm) {
    const sql::Splits* s = stm.split();
    if (s == nullptr) return {};
    for (const sql::Split& sp : s->list) {
      // take() hands over the rows, and the new ones are pushed back into the same collector. Each
      // further SPLIT path then works on the rows the one before it made: {a: [1, 2], b: [3, 4]}
      // split on a and b gives two rows, then four.
      std::vector<sql::Value> values = QLR_TRY(it.results_->take());
      for (sql::Value& v : values) {
        sql::Value at = sql::pick(v, sp.value.parts);
        // An array gives one row per element, each a copy of the row with the element in the
        // array's place. An empty array gives no rows, so the record disappears from the output.
        if (at.is_array()) {
          for (const sql::Value& e : at.as_array()) {
            sql::Value copy = v;
            sql::put(copy, sp.value.parts, e);
            // Pushed directly and not through pushed(): the scan is over, so these rows must
            // neither count as records nor trigger the LIMIT stop.
            QLR_TRY_VOID(it.results_->push(stk, ctx, opt, stm, RecordStrategy::KeysAndValues, std::move(copy)));
          }
        } else {
          sql::put(v, sp.value.parts, std::move(at));
          QLR_TRY_VOID(it.results_->push(stk, ctx, opt, stm, RecordStrategy::KeysAndValues, std::move(v)));
        }
      }
    }
    return {};
  }
};

// Called once per target, before output. With in_array false, a target that is an array is opened
// into its elements.
EngineResult<void> Iterator::prepare(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                     const StatementRef& stm, const sql::Value& target) {
  return IteratorInternals::prepare_one(*this, stk, ctx, opt, stm, target, false);
}

void Iterator::process(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                       const StatementRef& stm, Processed pro) {
  // Read before pro is moved into Document::process below.
  const RecordStrategy rs = pro.strategy;
  if (const sql::Fields* f = stm.expr(); f != nullptr && is_count_all(*f)) {
    // The scan counted the records itself, so its total is pushed as one number and no document is
    // built.
    if (auto* c = std::get_if<operable::Count>(&pro.value)) {
      IteratorInternals::result(*this, stk, ctx, opt, stm, rs,
                                sql::Value(static_cast<int64_t>(c->count)));
      return;
    }
    // One row per key, as SELECT count() without grouping gives {count: 1} for each record.
    if (rs == RecordStrategy::KeysOnly) {
      sql::Object o;
      o.insert("count", sql::Value(1));
      IteratorInternals::result(*this, stk, ctx, opt, stm, rs, sql::Value(std::move(o)));
      return;
    }
  }
  EngineResult<sql::Value> res = Document::process(stk, ctx, opt, stm, std::move(pro));
  IteratorInternals::result(*this, stk, ctx, opt, stm, rs, std::move(res));
}

// For a caller that has already computed a record's outcome: errors and Ignore are treated just as
// those from process are.
void Iterator::process_output(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                              const StatementRef& stm, RecordStrategy rs, EngineResult<sql::Value> res) {
  IteratorInternals::result(*this, stk, ctx, opt, stm, rs, std::move(res));
}

void Iterator::process_value(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             const StatementRef& stm, RecordStrategy rs, sql::Value&& v) {
  IteratorInternals::push(*this, stk, ctx, opt, stm, rs, std::move(v));
}

// Gives the caller a row of the collector to fill in place, saving a move. The row is counted and
// tested against LIMIT before it is filled, so a non-null slot must be treated as a row already
// output. Null means the row has to be handed over in another way.
sql::Object* Iterator::answer_object() {
  sql::Object* slot = results_ ? results_->object_slot() : nullptr;
  if (slot == nullptr) return nullptr;
  IteratorInternals::pushed(*this, {});
  return slot;
}

void Iterator::expect_rows(size_t n) {
  if (!results_) return;
  // The hint is cut to what LIMIT still allows: with a stop at 10 rows and 4 held, an expected 100
  // becomes 6. The inner min keeps the unsigned subtraction from wrapping if more rows are held
  // than the mark.
  if (cancel_after_) n = std::min(n, *cancel_after_ - std::min(*cancel_after_, results_->len()));
  results_->expect(n);
}

EngineResult<sql::Value> Iterator::output(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                          const StatementRef& stm, RecordStrategy rs) {
  QLR_EVENT(platform::trace::Level::trace, "veldrindb_core::dbs::iterator", "Iterating statement",
            {"statement", stm.to_sql()});
  // Decided while entries_ still holds the targets, since iterate moves them out.
  cancel_own_ = !single_record_write(*ctx, stm, entries_);
  // The child context lets LIMIT or an error stop this iteration without cancelling the caller's
  // context.
  dbs::FrozenContext cctx = cancel_own_ ? dbs::Context::freeze(dbs::Context::new_child(ctx)) : ctx;
  cancel_ctx_ = cctx;
  if (stm.is(StatementKind::Select)) QLR_TRY_VOID(setup_limit(stk, cctx, opt, stm));
  if (stm.is(StatementKind::Select) && stm.start() != nullptr) {
    sql::Value v = QLR_TRY(eval::compute(stm.start()->value, stk, cctx, opt, nullptr));
    start_ = QLR_TRY(to_u32_clause(v, ErrorCode::InvalidStart));
  }
  ResultsFactory factory = g_factory.load();
  // The collector is made after START and LIMIT are known, because both are passed to it.
  results_ = factory != nullptr ? QLR_TRY(factory(cctx, stm, start_, limit_))
                                : QLR_TRY(default_results(cctx, stm, start_, limit_));
  const bool explain = stm.explain() != nullptr;
  std::vector<sql::Value> explanation;
  auto explain_entry = [&](std::string_view op, sql::Object detail) {
    add_explain_item(explanation, op, std::move(detail));
  };
  // The plan is described before iterate runs, since iterate empties entries_, and before grouping
  // or FETCH can replace the collector that is named here.
  if (explain) {
    for (const Iterable& e : entries_) {
      sql::Object detail;
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, iterable::Table>) {
              detail.insert("table", sql::Value::strand(x.table));
              detail.insert("direction", sql::Value::strand(std::string(to_string(x.direction))));
            } else if constexpr (std::is_same_v<T, iterable::Range>) {
              detail.insert("table", sql::Value::strand(x.table));
              detail.insert("range", eval::id_into_value(x.id.id));
              detail.insert("direction", sql::Value::strand(std::string(to_string(x.direction))));
            } else if constexpr (std::is_same_v<T, iterable::Thing> || std::is_same_v<T, iterable::Defer>) {
              detail.insert("thing", sql::Value(x.id));
            } else if constexpr (std::is_same_v<T, iterable::Yield>) {
              detail.insert("table", sql::Value::strand(x.table));
            } else if constexpr (std::is_same_v<T, iterable::Value>) {
              detail.insert("value", x.value);
            } else if constexpr (std::is_same_v<T, iterable::Edges>) {
              detail.insert("from", sql::Value(x.edges->from));
            } else if constexpr (std::is_same_v<T, iterable::Mergeable>) {
              detail.insert("thing", sql::Value(x.id));
              detail.insert("value", x.data);
            } else if constexpr (std::is_same_v<T, iterable::Relatable>) {
              detail.insert("thing-1", sql::Value(x.from));
              detail.insert("thing-2", sql::Value(x.edge));
              detail.insert("thing-3", sql::Value(x.to));
              if (x.data) detail.insert("value", *x.data);
            } else if constexpr (std::is_same_v<T, iterable::Index>) {
              if (auto exe = planner_ ? planner_->get_query_executor(x.table) : nullptr) {
                detail.insert("plan", exe->explain(x.iterator_ref));
              }
              detail.insert("table", sql::Value::strand(x.table));
            }
          },
          e);
      explain_entry(explain_name(e), std::move(detail));
    }
    if (planner_) {
      for (const std::string& reason : planner_->fallbacks()) {
        sql::Object d;
        d.insert("reason", sql::Value::strand(reason));
        explain_entry("Fallback", std::move(d));
      }
    }
    explain_entry("Collector", [&] {
      sql::Object d;
      d.insert("type", sql::Value::strand(std::string(results_->name())));
      results_->explain_details(d);
      return d;
    }());
    // Plain EXPLAIN ends here with no record read or written. EXPLAIN FULL goes on and really runs
    // the statement.
    if (!stm.explain()->full) {
      sql::Array out;
      for (auto& e : explanation) out.push_back(std::move(e));
      return sql::Value(std::move(out));
    }
    sql::Object d;
    d.insert("type", sql::Value::strand(std::string(to_string(rs))));
    explain_entry("RecordStrategy", std::move(d));
  }
  QLR_TRY_VOID(IteratorInternals::iterate(*this, stk, cancel_ctx_, opt, stm, specific_perms_,
                                          explain ? &explanation : nullptr));
  // Checked before any shaping, so rows collected ahead of a failure are never returned as a
  // partial result.
  if (error_) {
    EngineError e = std::move(*error_);
    error_.reset();
    return fail(std::move(e));
  }
  // The WHERE of an UPSERT matched nothing, so the entry set aside in prepare_table is run now. No
  // explanation is passed, which keeps a second StartLimitStrategy item out of the plan.
  if (results_->len() == 0 && guaranteed_) {
    ingest(std::move(*guaranteed_));
    guaranteed_.reset();
    QLR_TRY_VOID(IteratorInternals::iterate(*this, stk, cancel_ctx_, opt, stm, specific_perms_, nullptr));
    if (error_) {
      EngineError e = std::move(*error_);
      error_.reset();
      return fail(std::move(e));
    }
  }
  // From here the order of steps matters: SPLIT multiplies the rows, grouping folds them, sorting
  // orders what is left, START and LIMIT cut it, and FETCH loads records for the surviving rows
  // alone.
  QLR_TRY_VOID(IteratorInternals::split(*this, stk, cctx, opt, stm));
  if (auto grouped = QLR_TRY(results_->group_output(stk, cctx, opt, stm))) {
    // Grouped output comes in its final order (ORDER BY, else group-key
    // order) and is held in memory as it is.
    results_ = memory_results();
    for (auto& v : *grouped) {
      QLR_TRY_VOID(results_->push(stk, cctx, opt, stm, RecordStrategy::KeysAndValues, std::move(v)));
    }
  }
  if (stm.order() != nullptr) QLR_TRY_VOID(results_->sort(stk, cctx, opt, stm));
  // If the scan already skipped the START rows, passing START again would drop as many more: with
  // START 20, rows 21 to 40 would be lost as well.
  results_->start_limit(start_skip_ ? std::nullopt : start_, limit_);
  if (explain) {
    sql::Object d;
    // The count is taken after the START and LIMIT cut, and FETCH is not carried out under
    // EXPLAIN.
    d.insert("count", sql::Value(static_cast<int64_t>(results_->len())));
    explain_entry("Fetch", std::move(d));
  } else if (const sql::Fetchs* f = stm.fetch()) {
    // Every entry is resolved before anything is fetched, so a refused entry
    // fetches nothing.
    std::vector<sql::Idiom> idioms;
    for (const sql::Fetch& fe : *f) QLR_TRY_VOID(eval::resolve_fetch(fe, stk, cctx, opt, idioms));
    for (const sql::Idiom& path : idioms) {
      // Each path runs over all rows before the next one starts, so a later path such as a.b can
      // go through a record that an earlier a has fetched.
      std::vector<sql::Value> values = QLR_TRY(results_->take());
      // The values are final (sorted and cut): a plain memory collector
      // keeps them as they are.
      results_ = memory_results();
      for (auto& v : values) {
        QLR_TRY_VOID(eval::fetch(v, stk, cctx, opt, path.parts));
        QLR_TRY_VOID(results_->push(stk, cctx, opt, stm, RecordStrategy::KeysAndValues, std::move(v)));
      }
    }
  }
  std::vector<sql::Value> values = QLR_TRY(results_->take());
  sql::Array out;
  // EXPLAIN FULL has produced the real rows by now, but returns its description in their place.
  if (explain) {
    for (auto& e : explanation) out.push_back(std::move(e));
  } else {
    // The results are the array as they are, in their order.
    out = std::move(values);
  }
  return sql::Value(std::move(out));
}

EngineResult<sql::Value> run_data_statement(const StatementRef& stm, const std::vector<sql::Value>& targets,
                                            eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  // A fresh iterator keeps this statement's entries, limits and errors apart from those of the
  // statement that caused it.
  Iterator it;
  // The targets are built record ids and edge sets: nothing to compute.
  for (const sql::Value& t : targets) QLR_TRY_VOID(it.prepare(stk, ctx, opt, stm, t));
  return it.output(stk, ctx, opt, stm, RecordStrategy::KeysAndValues);
}

}  // namespace qlr::engine::doc
