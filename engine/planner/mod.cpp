// The planner's state per statement, the planning of one table, and the
// seams through which evaluation reads the executors.
#include <algorithm>
#include <mutex>

#include "engine/dbs/options.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/view.h"

#include "engine/eval/eval.h"
#include "engine/idx/ft/search_functions.h"
#include "engine/planner/internal.h"
#include "engine/planner/knn_candidate.h"

namespace qlr::engine::idx {

namespace {

// Whether the WHERE is the one MATCHES that the entry reads.
bool matches_alone(const PlanInput& in, const IteratorEntry& e) {
  if (in.cond == nullptr || !in.cond->is(sql::ValueKind::Expression)) return false;
  return &in.cond->as_expression() == e.expr && e.option.op->kind == IndexOperator::Kind::Matches;
}

// How many best-scored hits a MATCHES plan must hand out: the WHERE is that
// one MATCHES and its reference orders the output. 0: every hit.
uint32_t score_cut(const PlanInput& in, const IteratorEntry& e) {
  if (!in.score_top || !matches_alone(in, e)) return 0;
  const IndexOperator& op = *e.option.op;
  if (!op.match_ref || *op.match_ref != in.score_top->ref) return 0;
  return in.score_top->k;
}

}  // namespace

QueryPlanner::QueryPlanner() = default;
QueryPlanner::~QueryPlanner() = default;

EngineResult<TablePlan> QueryPlanner::add_iterables(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                    const dbs::Options& opt, const PlanInput& input,
                                                    const std::string& table) {
  ConditionTree tree = QLR_TRY(build_tree(stk, ctx, opt, input, table));
  auto impl = QLR_TRY(build_executor(stk, ctx, opt, table, tree, input));
  Plan plan = build_plan(input, tree);
  TablePlan out;
  auto by_option = [&](const sql::Expression* e, IndexOption o) {
    IteratorEntry entry;
    entry.expr = e;
    entry.option = std::move(o);
    impl->entries.push_back(std::move(entry));
    out.iterators.push_back(impl->entries.size() - 1);
  };
  auto by_range = [&](IndexReference ref, RangeQueryBuilder r) {
    IteratorEntry entry;
    entry.kind = IteratorEntry::Kind::ByRange;
    entry.expr = r.expressions.empty() ? nullptr : r.expressions.front();
    entry.option = IndexOption{std::move(ref), std::make_shared<const IndexOperator>(), nullptr};
    entry.from = std::move(r.from);
    entry.to = std::move(r.to);
    impl->entries.push_back(std::move(entry));
    out.iterators.push_back(impl->entries.size() - 1);
  };
  switch (plan.kind) {
    case Plan::Kind::TableIterator:
      out.fallback = plan.reason;
      break;
    case Plan::Kind::SingleIndex: {
      const bool order = plan.options.front().second.op->kind == IndexOperator::Kind::Order;
      by_option(plan.options.front().first, std::move(plan.options.front().second));
      out.ordered = order;
      if (order && input.limit) impl->entries.back().first_batch = *input.limit;
      if (!order) {
        IteratorEntry& e = impl->entries.back();
        e.top_k = score_cut(input, e);
        if (e.top_k != 0) e.top_ties_by_id = input.score_top->ties_by_id;
      }
      out.exact = matches_alone(input, impl->entries.back());
      break;
    }
    case Plan::Kind::SingleIndexRange:
      by_range(std::move(plan.ranges.front().first), std::move(plan.ranges.front().second));
      if (plan.ordered && tree.order_option) {
        // The range is read in the ORDER BY order.
        IteratorEntry& e = impl->entries.back();
        e.ordered = true;
        e.option = *tree.order_option;
        if (input.limit) e.first_batch = *input.limit;
        out.ordered = true;
      }
      break;
    case Plan::Kind::MultiIndex: {
      for (auto& [e, o] : plan.options) by_option(e, std::move(o));
      for (auto& [ref, r] : plan.ranges) by_range(std::move(ref), std::move(r));
      auto members = std::make_shared<std::vector<IteratorRef>>(out.iterators);
      for (IteratorRef r : out.iterators) impl->entries[r].union_members = members;
      break;
    }
  }
  // Everything that can fail is done: the table's plan is now kept.
  if (out.fallback) fallbacks_.push_back(*out.fallback);
  if (out.ordered) ordered_iterators_.push_back(out.iterators.front());
  executors_[table] = std::make_shared<QueryExecutor>(std::move(impl));
  return out;
}

EngineResult<std::optional<IteratorRef>> QueryPlanner::add_unconditioned(const dbs::FrozenContext& ctx,
                                                                         const dbs::Options& opt,
                                                                         const sql::With* with,
                                                                         const std::string& table, bool count_only) {
  if (with != nullptr && with->kind == sql::With::Kind::NoIndex) {
    fallbacks_.emplace_back("WITH NOINDEX");
    return std::optional<IteratorRef>();
  }
  if (!count_only) return std::optional<IteratorRef>();
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(ctx->transaction_handle());
  IndexDefs defs = QLR_TRY(table_indexes(*tx, ns, db, table));
  const auto unready = QLR_TRY(unready_indexes(ctx, *tx, ns, db, table, defs));
  for (size_t i = 0; i < defs->size(); ++i) {
    const sql::DefineIndexStatement& ix = (*defs)[i];
    if (ix.index.kind != sql::Index::Kind::Count) continue;
    if (std::find(unready.begin(), unready.end(), i) != unready.end()) {
      fallbacks_.push_back(unready_reason(ix));
      return std::optional<IteratorRef>();
    }
    if (with != nullptr && std::find(with->indexes.begin(), with->indexes.end(), ix.name) == with->indexes.end()) {
      return std::optional<IteratorRef>();
    }
    auto impl = std::make_unique<QueryExecutor::Impl>();
    impl->table = table;
    impl->ns = std::string(ns);
    impl->db = std::string(db);
    IteratorEntry entry;
    entry.option = IndexOption{IndexReference{defs, i},
                               std::make_shared<const IndexOperator>(IndexOperator{.kind = IndexOperator::Kind::Count}),
                               nullptr};
    impl->entries.push_back(std::move(entry));
    executors_[table] = std::make_shared<QueryExecutor>(std::move(impl));
    return std::optional<IteratorRef>(0);
  }
  return std::optional<IteratorRef>();
}

bool QueryPlanner::is_ordered_iterator(IteratorRef ref) const {
  return std::find(ordered_iterators_.begin(), ordered_iterators_.end(), ref) != ordered_iterators_.end();
}

std::shared_ptr<QueryExecutor> QueryPlanner::get_query_executor(std::string_view table) const {
  auto it = executors_.find(table);
  return it == executors_.end() ? nullptr : it->second;
}

namespace {

// The executor of the record's table: the one being iterated, else the
// statement's plan of that table (a record of another table of the FROM,
// met through a graph or link path).
const QueryExecutor::Impl* executor_for(const dbs::Context& ctx, const sql::Thing& rid) {
  if (const auto& exe = ctx.query_executor(); exe && exe->table() == rid.tb) return &exe->impl();
  if (const auto& planner = ctx.query_planner()) {
    if (auto exe = planner->get_query_executor(rid.tb)) return &exe->impl();
  }
  return nullptr;
}

const sql::Thing* current_id(const eval::CursorDoc* doc) {
  if (doc == nullptr || !doc->rid || !*doc->rid) return nullptr;
  return doc->rid->get();
}

EngineResult<bool> full_text_match(const FullTextEntry& f, const sql::Thing& rid) {
  const ft::MatchEntry& m = *f.entry;
  if (m.docs.empty()) return false;
  auto doc = QLR_TRY(m.index->get_doc_id(rid));
  if (!doc) return false;
  for (const auto& d : m.docs) {
    if (!d || !d->contains(*doc)) return false;
  }
  return true;
}

// A MATCHES whose index is another table's (the field is reached through a
// record link): the linked field's value is analysed as the index would
// analyse a document.
EngineResult<bool> linked_text_match(const FullTextEntry& f, const sql::Expression& e, const sql::Value& l,
                                     const sql::Value& r, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt) {
  const sql::Value* field = e.l.is(sql::ValueKind::Idiom) ? &l : e.r.is(sql::ValueKind::Idiom) ? &r : nullptr;
  if (field == nullptr) return false;
  return f.entry->index->value_holds_terms(stk, ctx, opt, *field, f.entry->terms);
}

// The entry of the table the record link of `f` names on the current
// record, among the linked tables' entries of the same comparison; null
// when the link names no record of a linked table with a search index.
EngineResult<const FullTextEntry*> linked_entry(const QueryExecutor::Impl& impl, const FullTextEntry& f,
                                                eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                const dbs::Options& opt, const eval::CursorDoc* doc) {
  const sql::Value link = QLR_TRY(eval::compute(*f.link, stk, ctx, opt, doc));
  if (!link.is_thing()) return nullptr;
  const std::string& tb = link.as_thing().tb;
  for (const auto& g : impl.fulltext) {
    if (g.link && g.expr.node == f.expr.node && g.option.ref.def().what == tb) return &g;
  }
  return nullptr;
}

EngineResult<sql::Value> index_operator(const sql::Expression& e, const sql::Value& l, const sql::Value& r,
                                        eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        const eval::CursorDoc* doc) {
  const sql::Thing* rid = current_id(doc);
  if (rid == nullptr || !ctx) return sql::Value(false);
  const QueryExecutor::Impl* impl = executor_for(*ctx, *rid);
  if (impl == nullptr) return sql::Value(false);
  if (e.o.tag == Tag::Matches) {
    // The table is planned, so a MATCHES without a full-text entry has no
    // index to answer from: a silent false would read as "no match".
    const FullTextEntry* f = impl->fulltext_for(e);
    if (f == nullptr) return fail(EngineError::make(ErrorCode::NoIndexFoundForMatch, sql::Value(e).to_sql()));
    if (f->link) {
      f = QLR_TRY(linked_entry(*impl, *f, stk, ctx, opt, doc));
      if (f == nullptr) return sql::Value(false);
      return sql::Value(QLR_TRY(linked_text_match(*f, e, l, r, stk, ctx, opt)));
    }
    return sql::Value(QLR_TRY(full_text_match(*f, *rid)));
  }
  // Likewise a nearest-neighbour comparison that neither an index search
  // nor a brute-force list answers (no index for its form, or a query
  // vector the planner could not resolve): false would read as "none near".
  const KnnResults* k = impl->knn_for(e);
  if (k == nullptr) return fail(EngineError::make(ErrorCode::NoIndexFoundForMatch, sql::Value(e).to_sql()));
  (void)opt;
  if (ctx->shortcuts().on(dbs::Shortcut::VectorSearch) && k->hit_distance(rid)) return sql::Value(true);
  auto key = QLR_TRY(record_key(impl->ns, impl->db, *rid));
  return sql::Value(k->by_id.contains(key));
}

std::optional<double> knn_distance(const dbs::FrozenContext& ctx, const eval::CursorDoc* doc, size_t ref) {
  const sql::Thing* rid = current_id(doc);
  if (rid == nullptr || !ctx) return std::nullopt;
  const QueryExecutor::Impl* impl = executor_for(*ctx, *rid);
  if (impl == nullptr) return std::nullopt;
  // A row handed out by a nearest-neighbour scan carries that scan's hit id:
  // it answers with the scan's distance, whichever search `ref` names.
  for (const auto& k : impl->knn) {
    if (const double* d = k.hit_distance(rid)) return *d;
  }
  if (ref >= impl->knn.size()) return std::nullopt;
  const auto& k = impl->knn[ref];
  auto key = record_key(impl->ns, impl->db, *rid);
  if (!key) return std::nullopt;
  if (auto it = k.by_id.find(*key); it != k.by_id.end()) return it->second;
  return std::nullopt;
}

std::shared_ptr<const ft::MatchEntry> match_resolver(const dbs::Context& ctx, std::string_view table, uint8_t ref) {
  const auto& exe = ctx.query_executor();
  if (!exe || exe->table() != table) return nullptr;
  return exe->impl().match_entry(ref);
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    eval::install_index_operator(&index_operator);
    eval::install_knn_distance(&knn_distance);
    ft::install_match_resolver(&match_resolver);
  });
}

}  // namespace qlr::engine::idx
