// Collection of iterables (table, range and edge scans, counts) and the
// processing of each collected item into a record for the pipeline. Every
// record read passes the statement's VERSION on, so a point-in-time query
// sees the same data whichever way it reaches a record.
#include "engine/doc/collect.h"

#include <algorithm>
#include <type_traits>

#include "engine/cnf/settings.h"
#include "engine/doc/fields_read.h"
#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/scanner.h"
#include "engine/kvs/transaction.h"
#include "engine/eval/fields.h"
#include "engine/planner/planner.h"
#include "engine/planner/row_batch.h"
#include "engine/sql/stored/stored_field_bytes.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/graph_subject.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_path.h"
#include "engine/sql/visit/field_reads.h"

namespace qlr::engine::doc {

namespace {

constexpr uint32_t kNormalFetchSize = 500;

template <class T>
SharedValue share(T&& v) {
  return std::make_shared<const sql::Value>(std::forward<T>(v));
}

kvs::ScanDirection to_kvs(ScanDirection d) {
  return d == ScanDirection::Forward ? kvs::ScanDirection::Forward : kvs::ScanDirection::Backward;
}

kvs::Key with_byte(kvs::Key k, uint8_t b) {
  k.push_back(b);
  return k;
}

EngineResult<sql::Thing> decode_record_key(const kvs::Key& key) {
  auto k = QLR_TRY(key::Thing::decode(key));
  return sql::Thing{std::string(k.tb), std::move(k.id)};
}

EngineResult<SharedValue> read(kvs::KvTransaction& tx, const dbs::Options& opt, const sql::Thing& id) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  return tx.get_record(ns, db, id.tb, id.id, opt.version);
}

EngineResult<void> ns_db_tb(kvs::KvTransaction& tx, const dbs::Options& opt, std::string_view tb) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  return check_ns_db_tb(tx, ns, db, tb, opt.strict);
}

EngineResult<kvs::KeyRange> table_range(const dbs::Options& opt, std::string_view tb) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  auto beg = QLR_TRY(key::TableRootKey::records_prefix(ns, db, tb));
  auto end = QLR_TRY(key::TableRootKey::records_suffix(ns, db, tb));
  return kvs::KeyRange{std::move(beg), std::move(end)};
}

EngineResult<kvs::KeyRange> prepare_range_keys(kvs::KvTransaction& tx, const dbs::Options& opt,
                                               const std::string& tb, const sql::IdRange& r) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  QLR_TRY_VOID(check_ns_db_tb(tx, ns, db, tb, opt.strict));
  kvs::KeyRange rng = QLR_TRY(table_range(opt, tb));
  auto record_key = [&](const sql::Id& id) { return key::Thing(ns, db, tb, id).encode(); };
  switch (r.beg_kind) {
    case sql::BoundKind::Unbounded: break;
    case sql::BoundKind::Included: rng.first = QLR_TRY(record_key(r.beg)); break;
    case sql::BoundKind::Excluded: rng.first = with_byte(QLR_TRY(record_key(r.beg)), 0x00); break;
  }
  switch (r.end_kind) {
    case sql::BoundKind::Unbounded: break;
    case sql::BoundKind::Excluded: rng.second = QLR_TRY(record_key(r.end)); break;
    case sql::BoundKind::Included: rng.second = with_byte(QLR_TRY(record_key(r.end)), 0x00); break;
  }
  return rng;
}

enum StreamKind { kPairs = 0, kTableKeys = 1, kRangeKeys = 2, kEdgeKeys = 3 };

// A stored field's value, read where the row's entry keeps it: g++ builds
// the entry's value from the one the read returns, with no move between
// (a compiler may still move it; the answer is the same either way).
struct FieldBytes {
  std::string_view bytes;
  operator sql::Value() const { return sql::plain_field_value(bytes); }
};

// A field list of plain one-step field paths without aliases: each field
// of the output is the record's own field, where it computes to itself.
bool plain_names(const sql::Fields& f) {
  if (f.fields.empty()) return false;
  return std::all_of(f.fields.begin(), f.fields.end(), [](const sql::Field& e) {
    if (e.kind != sql::Field::Kind::Single || e.alias || !e.expr.is(sql::ValueKind::Idiom)) return false;
    const auto& parts = e.expr.as_idiom().parts;
    return parts.size() == 1 && parts[0].kind == sql::Part::Kind::Field;
  });
}

const std::string& field_name(const sql::Field& e) { return e.expr.as_idiom().parts[0].name; }

// A WHERE that is one MATCHES whose evaluation, on a record whose `fields`
// are read as plain data, cannot fail: the operands are evaluated for
// their errors only (the index answers by record id), the left one a
// one-step path to one of `fields`, the right one a plain scalar or a
// parameter the query binds to one; the depth leaves room for the few
// levels it takes.
bool match_operands_plain(const sql::Cond* cond, const std::vector<std::string>& fields, const dbs::Context& ctx,
                          const dbs::Options& opt) {
  constexpr uint32_t kMatchDepth = 8;
  if (cond == nullptr || !cond->value.is(sql::ValueKind::Expression) || opt.depth < kMatchDepth) return false;
  const sql::Expression& e = cond->value.as_expression();
  if (e.o.tag != sql::Operator::Tag::Matches || !e.is_binary() || !e.l.is(sql::ValueKind::Idiom)) return false;
  const auto& parts = e.l.as_idiom().parts;
  if (parts.size() != 1 || parts[0].kind != sql::Part::Kind::Field) return false;
  if (std::find(fields.begin(), fields.end(), parts[0].name) == fields.end()) return false;
  if (sql::is_plain_scalar(e.r)) return true;
  if (!e.r.is(sql::ValueKind::Param)) return false;
  const std::string& name = e.r.as_text();
  if (name == "this" || name == "self") return false;
  const auto bound = ctx.lookup_value(name);
  return bound != nullptr && sql::is_plain_scalar(*bound);
}

}  // namespace

EngineResult<void> check_ns_db_tb(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                  std::string_view tb, bool strict) {
  if (!strict) return {};
  QLR_TRY_VOID(kvs::shared_ns(tx, ns));
  QLR_TRY_VOID(kvs::shared_get_db(tx, ns, db));
  QLR_TRY_VOID(kvs::shared_tb(tx, ns, db, tb));
  return {};
}

EngineResult<Processed> process_iterables(Collected item, const dbs::Options& opt, kvs::KvTransaction& tx,
                                          bool id_only) {
  Processed pro;
  return std::visit(
      [&](auto& it) -> EngineResult<Processed> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, collected::EdgeKey>) {
          auto g = QLR_TRY(key::Graph::decode(it.key));
          sql::Thing other{std::string(g.ft), std::move(g.fk)};
          SharedValue v = id_only ? share(sql::Value::null()) : QLR_TRY(read(tx, opt, other));
          pro.record_id = std::make_shared<const sql::Thing>(std::move(other));
          pro.value = operable::Value{std::move(v)};
        } else if constexpr (std::is_same_v<T, collected::RangeKey> || std::is_same_v<T, collected::TableKey>) {
          pro.record_id = std::make_shared<const sql::Thing>(QLR_TRY(decode_record_key(it.key)));
          pro.value = operable::Value{share(sql::Value::null())};
          pro.strategy = RecordStrategy::KeysOnly;
        } else if constexpr (std::is_same_v<T, collected::Relatable>) {
          SharedValue v;
          if (id_only) {
            v = share(sql::Value::null());
          } else {
            QLR_TRY_VOID(ns_db_tb(tx, opt, it.edge.tb));
            v = QLR_TRY(read(tx, opt, it.edge));
          }
          pro.record_id = std::make_shared<const sql::Thing>(it.edge);
          SharedValue data = it.data ? share(std::move(*it.data)) : nullptr;
          pro.value = operable::Relate{std::move(it.from), std::move(v), std::move(it.to), std::move(data)};
        } else if constexpr (std::is_same_v<T, collected::Thing>) {
          SharedValue v;
          if (id_only) {
            v = share(sql::Value::null());
          } else {
            QLR_TRY_VOID(ns_db_tb(tx, opt, it.id.tb));
            v = QLR_TRY(read(tx, opt, it.id));
          }
          pro.record_id = std::make_shared<const sql::Thing>(std::move(it.id));
          pro.value = operable::Value{std::move(v)};
        } else if constexpr (std::is_same_v<T, collected::Yield>) {
          if (!id_only) QLR_TRY_VOID(ns_db_tb(tx, opt, it.table));
          pro.generate = std::move(it.table);
          pro.value = operable::Value{share(sql::Value::none())};
        } else if constexpr (std::is_same_v<T, collected::Value>) {
          pro.value = operable::Value{share(std::move(it.value))};
        } else if constexpr (std::is_same_v<T, collected::Defer>) {
          if (!id_only) QLR_TRY_VOID(ns_db_tb(tx, opt, it.id.tb));
          pro.record_id = std::make_shared<const sql::Thing>(std::move(it.id));
          pro.value = operable::Value{share(sql::Value::none())};
        } else if constexpr (std::is_same_v<T, collected::Mergeable>) {
          if (!id_only) QLR_TRY_VOID(ns_db_tb(tx, opt, it.id.tb));
          pro.record_id = std::make_shared<const sql::Thing>(std::move(it.id));
          pro.value = operable::Insert{share(sql::Value::none()), share(std::move(it.data))};
        } else if constexpr (std::is_same_v<T, collected::KeyValue>) {
          auto id = QLR_TRY(decode_record_key(it.key));
          // A record the scan filter read keeps what it read; one whose
          // fields it could not read is read whole.
          SharedValue value = it.part ? share(sql::Value(std::move(*it.part)))
                                      : share(QLR_TRY(sql::read_record_fields(
                                            std::string_view(reinterpret_cast<const char*>(it.val.data()), it.val.size()),
                                            it.read ? nullptr : it.fields)));
          pro.record_id = std::make_shared<const sql::Thing>(std::move(id));
          pro.value = operable::Value{std::move(value)};
          pro.where_passed = it.where_passed;
        } else if constexpr (std::is_same_v<T, collected::Count>) {
          pro.value = operable::Count{it.count};
          pro.strategy = RecordStrategy::Count;
        } else if constexpr (std::is_same_v<T, collected::IndexItem>) {
          pro.record_id = it.id;
          SharedValue v = it.value;
          if (!v) v = id_only ? share(sql::Value::null()) : QLR_TRY(read(tx, opt, *it.id));
          pro.value = operable::Value{std::move(v)};
          pro.where_passed = it.where_passed;
        } else {
          pro.record_id = it.id;
          pro.value = operable::Value{it.value ? it.value : share(sql::Value::null())};
          pro.strategy = RecordStrategy::KeysOnly;
        }
        return std::move(pro);
      },
      item);
}

Collector::Collector(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                     std::shared_ptr<kvs::KvTransaction> tx, const StatementRef& stm, Iterator& it)
    : stk_(stk), ctx_(ctx), opt_(opt), tx_(std::move(tx)), stm_(stm), it_(it) {
  // Permissions run conditions on the whole record; a failed check keeps
  // the whole record too (the pipeline reports it as before).
  auto perms = opt.check_perms(iam::Action::View);
  if (perms && !*perms) fields_read_ = select_fields_read(stm, *ctx);
  if (perms && !*perms && stm.is(StatementKind::Select)) {
    knn_verdicts_ = true;
    // A nearest-neighbour comparison in the WHERE leaves the fields unknown.
    if (!fields_read_) knn_fields_ = knn_select_fields_read(stm);
  }
  // A statement ranking full-text hits reads their scores by record id.
  if (perms && !*perms && !fields_read_ && !knn_fields_) fields_read_ = scored_select_fields_read(stm, *ctx);
  // Records START skips are not tested: the filter is for WHERE only.
  const sql::Cond* cond = stm.cond();
  if (fields_read_ && cond != nullptr && it.start_skip().value_or(0) == 0) {
    filter_ = ScanFilter::compile(cond->value, opt.depth, ctx->shortcuts().on(dbs::Shortcut::PlanShortcuts));
    if (filter_) filter_reader_ = std::make_unique<sql::FieldsReader>(filter_->fields());
  }
  // Lean rows go straight to the WHERE and field list where the pipeline
  // would do nothing else; where the fields read are known, as direct rows
  // tested and projected on the fields as read (or on their stored bytes)
  // with no value made of them.
  if (perms && !*perms && stm.is(StatementKind::Select) && stm.expr() != nullptr &&
      ctx->shortcuts().on(dbs::Shortcut::RowPipeline)) {
    const auto* omit = stm.omit();
    lean_rows_ = !is_count_all(*stm.expr()) && (omit == nullptr || omit->empty());
  }
  if (lean_rows_ && fields_read_) {
    rows_ = true;
    // The field list's own shortcut for plain fields holds from this depth.
    if (stm.group() == nullptr && opt.depth >= 3 && plain_names(*stm.expr())) {
      // Each name once, in the output object's key order; a field named as
      // the edge marker leaves the rows to the field list and its cut.
      for (const sql::Field& e : stm.expr()->fields) direct_.push_back(&field_name(e));
      std::sort(direct_.begin(), direct_.end(), [](const auto* a, const auto* b) { return *a < *b; });
      direct_.erase(std::unique(direct_.begin(), direct_.end(), [](const auto* a, const auto* b) { return *a == *b; }),
                    direct_.end());
      const std::string& edge = path_edge().parts.front().name;
      if (std::any_of(direct_.begin(), direct_.end(), [&](const auto* n) { return *n == edge; })) direct_.clear();
      direct_slots_.resize(direct_.size());
    }
    // Bytes answer a row only where no WHERE is left to evaluate on values.
    plain_ = !direct_.empty() &&
             (cond == nullptr || (filter_ && !filter_->int_clauses().empty()));
    const auto place = [&](const std::string& name, std::vector<uint32_t>& out) {
      const auto at = std::find(fields_read_->begin(), fields_read_->end(), name);
      if (at == fields_read_->end()) plain_ = false;
      out.push_back(static_cast<uint32_t>(at - fields_read_->begin()));
    };
    if (plain_) {
      for (const std::string* n : direct_) place(*n, plain_names_);
      if (filter_) {
        for (const auto& c : filter_->int_clauses()) place(filter_->fields()[c.field], plain_clauses_);
      }
    }
  }
  if (filter_ && stm.group() != nullptr && stm.group()->list.empty() && is_count_all(*stm.expr())) {
    const sql::Ordering* o = stm.order();
    count_passes_ = o == nullptr || o->kind != sql::Ordering::Kind::Order || o->list.empty();
  }
}

Collector::~Collector() = default;

EngineResult<void> Collector::collect(Collected item) {
  auto& skip = it_.start_skip();
  if (skip && *skip > 0) {
    --*skip;
    return {};
  }
  Processed pro = QLR_TRY(process_iterables(std::move(item), opt_, *tx_, false));
  it_.process(stk_, ctx_, opt_, stm_, std::move(pro));
  return {};
}

EngineResult<void> Collector::collect_iterable(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                               Iterable iterable) {
  if (ctx->check_done_with_budget(std::nullopt)) return {};
  return std::visit(
      [&](auto& it) -> EngineResult<void> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, iterable::Value>) {
          if (it.value.is_nullish()) return {};
          return collect(collected::Value{std::move(it.value)});
        } else if constexpr (std::is_same_v<T, iterable::Defer>) {
          return collect(collected::Defer{std::move(it.id)});
        } else if constexpr (std::is_same_v<T, iterable::Yield>) {
          return collect(collected::Yield{std::move(it.table)});
        } else if constexpr (std::is_same_v<T, iterable::Thing>) {
          return collect(collected::Thing{std::move(it.id)});
        } else if constexpr (std::is_same_v<T, iterable::Edges>) {
          return scan_edges(ctx, opt, *it.edges);
        } else if constexpr (std::is_same_v<T, iterable::Table>) {
          switch (it.strategy) {
            case RecordStrategy::KeysAndValues: return scan_table(ctx, opt, it.table, it.direction, false);
            case RecordStrategy::KeysOnly: return scan_table(ctx, opt, it.table, it.direction, true);
            case RecordStrategy::Count: return count_table(ctx, opt, it.table);
          }
          return {};
        } else if constexpr (std::is_same_v<T, iterable::Range>) {
          if (it.strategy == RecordStrategy::Count) return count_range(ctx, opt, it);
          return scan_range(ctx, opt, it, it.strategy == RecordStrategy::KeysOnly);
        } else if constexpr (std::is_same_v<T, iterable::Mergeable>) {
          return collect(collected::Mergeable{std::move(it.id), std::move(it.data)});
        } else if constexpr (std::is_same_v<T, iterable::Relatable>) {
          return collect(collected::Relatable{std::move(it.from), std::move(it.edge), std::move(it.to),
                                              std::move(it.data)});
        } else {
          return collect_index(ctx, opt, it);
        }
      },
      iterable);
}

EngineResult<void> Collector::collect_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                            const iterable::Index& ix) {
  const auto& exe = ctx->query_executor();
  if (!exe || exe->table() != ix.table) {
    return fail(EngineError::make(ErrorCode::QueryNotExecutedDetail, "No QueryExecutor has been found."));
  }
  QLR_TRY_VOID(ns_db_tb(*tx_, opt, ix.table));
  auto iter = QLR_TRY(exe->build_iterator(ctx, opt, ix.iterator_ref, fields_read_ ? &*fields_read_ : nullptr,
                                          knn_fields_ ? &*knn_fields_ : nullptr));
  if (!iter) return fail(EngineError::make(ErrorCode::QueryNotExecutedDetail, "No iterator has been found."));
  uint64_t counter = 0;
  exact_where_ = ix.exact && knn_verdicts_ && fields_read_ && !filter_ &&
                 ctx->shortcuts().on(dbs::Shortcut::SkippedChecks) &&
                 match_operands_plain(stm_.cond(), *fields_read_, *ctx, opt_);
  if (ix.strategy != RecordStrategy::Count && rows_ && iter->gives_rows()) return collect_rows(ctx, opt, *iter);
  if (ix.strategy == RecordStrategy::Count) {
    size_t total = 0;
    while (!ctx->check_done_with_budget(counter++)) {
      const uint64_t n = QLR_TRY(iter->next_count(ctx, opt, cnf::normal_fetch_size()));
      if (n == 0) break;
      total += static_cast<size_t>(n);
    }
    return collect(collected::Count{total});
  }
  while (true) {
    if (ctx->check_done_with_budget(counter++)) break;
    auto batch = QLR_TRY(iter->next_batch(ctx, opt, cnf::normal_fetch_size()));
    if (batch.empty()) break;
    for (auto& r : batch) {
      // A loaded record holds every field the statement reads, so the
      // scan's filter decides on it as on a scanned one: a certain failure
      // is dropped unbuilt, a certain pass skips the pipeline's WHERE.
      ScanFilter::Verdict verdict = ScanFilter::Verdict::Unknown;
      if (filter_ && r.value && r.value->is_object()) verdict = filter_->test(r.value->as_object());
      if (verdict == ScanFilter::Verdict::Fails) continue;
      const bool passed = verdict == ScanFilter::Verdict::Passes || (knn_verdicts_ && r.where_passed);
      // A loaded record holds the statement's fields as a read part would.
      if (r.id && r.value && r.value->is_object() && (passed || stm_.cond() == nullptr) &&
          !it_.start_skip().value_or(0) && direct_row(r.value->as_object())) {
        continue;
      }
      if (lean_rows_ && r.id && !it_.start_skip().value_or(0)) {
        // A record the iterator did not load is read as the processor reads it.
        if (!r.value) r.value = QLR_TRY(read(*tx_, opt_, *r.id));
        if (lean_row(r.id, r.value, passed)) continue;
      }
      QLR_TRY_VOID(collect(collected::IndexItem{std::move(r.id), std::move(r.value), passed}));
    }
  }
  return {};
}

EngineResult<void> Collector::collect_rows(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                           idx::IndexIterator& iter) {
  // The loop of collect_index, on records whose fields the iterator read
  // into reused storage: a value is made of them only where a record needs
  // more than the filter and the plain field list.
  idx::RowBatch rows;
  rows.plain = plain_;
  if (const size_t n = iter.records_left()) it_.expect_rows(n);
  uint64_t counter = 0;
  while (true) {
    if (ctx->check_done_with_budget(counter++)) break;
    QLR_TRY_VOID(iter.next_rows(ctx, opt, cnf::normal_fetch_size(), rows));
    if (rows.size == 0) break;
    for (size_t i = 0; i < rows.size; ++i) {
      if (rows.read[i] == 2) {
        if (plain_row(rows, i)) continue;
        // The fields read as the iterator would have read them.
        if (!rows_reader_) rows_reader_ = std::make_unique<sql::FieldsReader>(*fields_read_);
        if (rows_reader_->read_into(rows.record(i), rows.parts[i])) {
          rows.read[i] = 1;
        } else {
          rows.values[i] = share(QLR_TRY(sql::read_record_fields(rows.record(i), &*fields_read_)));
          rows.read[i] = 0;
        }
      }
      SharedValue& value = rows.values[i];
      sql::Object* part = rows.read[i] != 0 ? &rows.parts[i] : nullptr;
      ScanFilter::Verdict verdict = ScanFilter::Verdict::Unknown;
      if (filter_ && part) {
        verdict = filter_->test(*part);
      } else if (filter_ && value && value->is_object()) {
        verdict = filter_->test(value->as_object());
      }
      if (verdict == ScanFilter::Verdict::Fails) continue;
      // Fields read alone are plain data: the MATCHES's left field among them.
      const bool passed = verdict == ScanFilter::Verdict::Passes || (knn_verdicts_ && rows.where_passed[i] != 0) ||
                          (exact_where_ && part != nullptr);
      // The id is made only for a record answered otherwise.
      if (!it_.start_skip().value_or(0) && (part && (passed || stm_.cond() == nullptr) && direct_row(*part))) continue;
      SharedThing id = rows.id(i);
      if (!id) return fail(EngineError::make(ErrorCode::Unreachable, "an index entry's record key"));
      if (!it_.start_skip().value_or(0)) {
        if (part) value = share(sql::Value(std::move(*part)));
        if (!value) value = QLR_TRY(read(*tx_, opt_, *id));
        if (lean_row(id, value, passed)) continue;
      } else if (part) {
        value = share(sql::Value(std::move(*part)));
      }
      QLR_TRY_VOID(collect(collected::IndexItem{std::move(id), std::move(value), passed}));
    }
  }
  return {};
}

namespace {
const std::vector<sql::Object::Entry>& entries_of(const sql::Object& o) { return o.entries(); }
std::vector<sql::Object::Entry>& entries_of(sql::Object& o) { return o.entries_mut(); }
constexpr size_t kNoSlot = static_cast<size_t>(-1);
}  // namespace

template <class Part>
bool Collector::direct_row_of(Part& part) {
  if (direct_.empty()) return false;
  // What compute_fields gives for plain fields: each the record's value as
  // it is, or NONE; any other value is left to it. The names and the
  // entries both come sorted: one walk finds them all.
  auto& entries = entries_of(part);
  size_t at = 0;
  for (size_t j = 0; j < direct_.size(); ++j) {
    const std::string& name = *direct_[j];
    while (at < entries.size() && entries[at].first < name) ++at;
    const bool found = at < entries.size() && entries[at].first == name;
    if (found && !eval::computes_to_itself(entries[at].second)) return false;
    direct_slots_[j] = found ? at : kNoSlot;
  }
  if (ctx_->check_done_with_budget(std::nullopt)) {
    it_.process_output(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues,
                       fail(EngineError::make(ErrorCode::Ignore)));
    return true;
  }
  // An owned record's values move (the read storage is refilled by the
  // next batch, and `part` came in mutable); a shared one's are copied.
  const auto take = [&](size_t j) {
    const size_t slot = direct_slots_[j];
    if (slot == kNoSlot) return sql::Value();
    if constexpr (std::is_const_v<Part>) {
      return sql::Value(entries[slot].second);
    } else {
      return std::move(entries[slot].second);
    }
  };
  if (stm_.expr()->single && stm_.expr()->fields.size() == 1) {
    it_.process_output(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues, take(0));
    return true;
  }
  // The names come sorted and once each: the object's entries in order.
  sql::Object out;
  auto& kept = out.entries_mut();
  kept.reserve(direct_.size());
  for (size_t j = 0; j < direct_.size(); ++j) kept.emplace_back(*direct_[j], take(j));
  it_.process_output(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues, sql::Value(std::move(out)));
  return true;
}

bool Collector::direct_row(sql::Object& part) { return direct_row_of(part); }

bool Collector::direct_row(const sql::Object& part) { return direct_row_of(part); }

bool Collector::plain_row(const idx::RowBatch& rows, size_t i) {
  if (it_.start_skip().value_or(0)) return false;
  if (filter_) {
    // The clauses in the filter's order: the first that fails drops the
    // row, as the filter's verdict would; a field that is not an integer
    // leaves the row to it.
    const auto& clauses = filter_->int_clauses();
    // A field compared twice (a range's two bounds) is read once.
    std::optional<int64_t> n;
    for (size_t c = 0; c < clauses.size(); ++c) {
      if (c == 0 || plain_clauses_[c] != plain_clauses_[c - 1]) {
        n = sql::stored_int(rows.field(i, plain_clauses_[c]));
      }
      if (!n) return false;
      if (!clauses[c].holds(*n)) return true;
    }
  }
  // Counted, the check reads the clock on some rows only: a cancel (LIMIT's
  // included) is still seen at the next row, a deadline within 64 rows, and
  // the statement's own last check reports it whatever the rows did.
  if (ctx_->check_done_with_budget(++plain_checks_)) {
    it_.process_output(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues,
                       fail(EngineError::make(ErrorCode::Ignore)));
    return true;
  }
  // Every value found is plain data, which computes to itself.
  if (stm_.expr()->single && stm_.expr()->fields.size() == 1) {
    it_.process_value(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues,
                      sql::plain_field_value(rows.field(i, plain_names_[0])));
    return true;
  }
  const auto fill = [&](std::vector<sql::Object::Entry>& kept) {
    kept.reserve(direct_.size());
    for (size_t j = 0; j < direct_.size(); ++j) {
      kept.emplace_back(*direct_[j], FieldBytes{rows.field(i, plain_names_[j])});
    }
  };
  // The row is built where the answer keeps it, or as an object moved into a value.
  if (sql::Object* kept = it_.answer_object()) {
    fill(kept->entries_mut());
    return true;
  }
  sql::Value row(std::in_place_type<sql::Object>);
  fill(row.as_object_mut().entries_mut());
  it_.process_value(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues, std::move(row));
  return true;
}

void Collector::emit_row(EngineResult<sql::Value> out) {
  // An object without the marker has nothing to cut.
  const sql::Idiom& edge = path_edge();
  if (out && !(out->is_object() && out->as_object().get(edge.parts.front().name) == nullptr)) sql::cut(*out, edge.parts);
  it_.process_output(stk_, ctx_, opt_, stm_, RecordStrategy::KeysAndValues, std::move(out));
}

bool Collector::lean_row(SharedThing& id, SharedValue& value, bool where_holds) {
  if (!id || !value || !value->is_object()) return false;
  // START's records are skipped where every record is.
  if (const auto& skip = it_.start_skip(); skip && *skip > 0) return false;
  // What the select pipeline does with a present record and no permissions
  // to check: the WHERE unless known to hold, then the statement's field
  // list on the record, less the edge marker; a finished statement ignores
  // the record.
  const RecordStrategy rs = RecordStrategy::KeysAndValues;
  const auto ignored = [] { return fail(EngineError::make(ErrorCode::Ignore)); };
  if (ctx_->check_done_with_budget(std::nullopt)) {
    it_.process_output(stk_, ctx_, opt_, stm_, rs, ignored());
    return true;
  }
  const eval::CursorDoc doc(std::move(id), std::move(value));
  if (const sql::Cond* cond = stm_.cond(); cond != nullptr && !where_holds) {
    EngineResult<sql::Value> r = eval::compute(cond->value, stk_, ctx_, opt_, &doc);
    if (!r || !r->is_truthy()) {
      it_.process_output(stk_, ctx_, opt_, stm_, rs, r ? ignored() : fail(std::move(r).error()));
      return true;
    }
  }
  if (!futures_) futures_ = std::make_shared<const dbs::Options>(opt_.with_futures(true));
  emit_row(eval::compute_fields(*stm_.expr(), stk_, ctx_, opt_, futures_.get(), &doc, stm_.group() != nullptr));
  return true;
}

EngineResult<void> Collector::stream(const dbs::FrozenContext& ctx, kvs::KeyRange rng, ScanDirection dir,
                                     kvs::Version version, int kind) {
  uint64_t counter = 0;
  if (kind == kPairs) {
    kvs::PairScanner sc(*tx_, kNormalFetchSize, std::move(rng), version, std::nullopt, to_kvs(dir));
    size_t passed = 0;
    // What the filter read covers all the statement reads.
    const bool covered = filter_ && filter_->fields().size() == fields_read_->size();
    const bool stored_tests = filter_ && filter_->stored_tests();
    while (auto next = sc.next_ref()) {
      if (ctx->check_done_with_budget(counter)) break;
      if (!*next) return fail(std::move(*next).error());
      bool read = false;
      ScanFilter::Verdict verdict = ScanFilter::Verdict::Unknown;
      if (filter_) {
        // A record whose WHERE certainly fails would be dropped by the
        // pipeline with no other effect: it is dropped here, unbuilt and
        // uncopied, with only the condition's fields read. Their reading
        // serves the rest of the pipeline where the statement reads no
        // other field.
        const auto val = (**next).val;
        const std::string_view bytes(reinterpret_cast<const char*>(val.data()), val.size());
        if (stored_tests) {
          // A record its fields' stored bytes decide is not read further.
          filter_at_.resize(filter_->fields().size());
          if (filter_reader_->plain_bytes(bytes, filter_at_)) {
            const ScanFilter::Verdict stored = filter_->test_stored(filter_at_);
            if (stored == ScanFilter::Verdict::Fails || (stored == ScanFilter::Verdict::Passes && count_passes_)) {
              if (stored == ScanFilter::Verdict::Passes) ++passed;
              ++counter;
              continue;
            }
          }
        }
        read = filter_reader_->read_into(bytes, scratch_);
        if (read) verdict = filter_->test(scratch_);
        if (verdict == ScanFilter::Verdict::Fails || (verdict == ScanFilter::Verdict::Passes && count_passes_)) {
          if (verdict == ScanFilter::Verdict::Passes) ++passed;
          ++counter;
          continue;
        }
      }
      const bool where_passed = verdict == ScanFilter::Verdict::Passes;
      if (!direct_.empty() && (where_passed || stm_.cond() == nullptr) &&
          !it_.start_skip().value_or(0) && (read || !covered)) {
        // The fields the processor would read, from the lent pair, without
        // a value or an id made of them; the key is decoded for the error a
        // bad one gives.
        const auto pair = **next;
        key_.assign(pair.key.begin(), pair.key.end());
        QLR_TRY_VOID(key::Thing::decode(key_));
        sql::Object* part = covered && read ? &scratch_ : nullptr;
        if (part == nullptr) {
          if (!rows_reader_) rows_reader_ = std::make_unique<sql::FieldsReader>(*fields_read_);
          const std::string_view bytes(reinterpret_cast<const char*>(pair.val.data()), pair.val.size());
          if (rows_reader_->read_into(bytes, row_)) part = &row_;
        }
        if (part != nullptr && direct_row(*part)) {
          ++counter;
          continue;
        }
      }
      auto kv = sc.take();
      collected::KeyValue item{std::move(kv.first), std::move(kv.second), fields_read_ ? &*fields_read_ : nullptr};
      if (covered) {
        item.read = true;
        if (read) item.part = std::move(scratch_);
      }
      item.where_passed = where_passed;
      if (lean_rows_ && !it_.start_skip().value_or(0)) {
        // The record as the processor would make it, then projected here.
        const bool passed = item.where_passed;
        Processed pro = QLR_TRY(process_iterables(std::move(item), opt_, *tx_, false));
        SharedValue value = std::get<operable::Value>(pro.value).value;
        if (!lean_row(pro.record_id, value, passed)) {
          QLR_TRY_VOID(collect(collected::IndexItem{std::move(pro.record_id), std::move(value), passed}));
        }
        ++counter;
        continue;
      }
      QLR_TRY_VOID(collect(std::move(item)));
      ++counter;
    }
    // The passed records counted as one count, as a counted table gives.
    if (passed > 0) QLR_TRY_VOID(collect(collected::Count{passed}));
    return {};
  }
  if (kind == kEdgeKeys) {
    // Edge keys carry no value worth reading: the pair stream is read for
    // its keys only.
    kvs::PairScanner sc(*tx_, kNormalFetchSize, std::move(rng), version, std::nullopt, to_kvs(dir));
    while (auto next = sc.next()) {
      if (ctx->check_done_with_budget(counter)) break;
      if (!*next) return fail(std::move(*next).error());
      QLR_TRY_VOID(collect(collected::EdgeKey{std::move((**next).first)}));
      ++counter;
    }
    return {};
  }
  kvs::KeyScanner sc(*tx_, kNormalFetchSize, std::move(rng), version, std::nullopt, to_kvs(dir));
  while (auto next = sc.next()) {
    if (ctx->check_done_with_budget(counter)) break;
    if (!*next) return fail(std::move(*next).error());
    if (kind == kTableKeys) {
      QLR_TRY_VOID(collect(collected::TableKey{std::move(**next)}));
    } else {
      QLR_TRY_VOID(collect(collected::RangeKey{std::move(**next)}));
    }
    ++counter;
  }
  return {};
}

EngineResult<std::optional<kvs::KeyRange>> Collector::skip_leading_keys(const dbs::FrozenContext& ctx,
                                                                        kvs::KeyRange rng, ScanDirection dir) {
  auto& skip = it_.start_skip();
  const size_t n = skip.value_or(0);
  if (n == 0) return std::optional<kvs::KeyRange>(std::move(rng));
  kvs::KeyScanner sc(*tx_, kNormalFetchSize, rng, std::nullopt, n, to_kvs(dir));
  uint64_t skipped = 0;
  std::optional<kvs::Key> last;
  while (auto next = sc.next()) {
    if (ctx->check_done_with_budget(skipped)) break;
    if (!*next) return fail(std::move(*next).error());
    last = std::move(**next);
    ++skipped;
  }
  if (!last) return std::optional<kvs::KeyRange>();
  *skip -= std::min<size_t>(*skip, skipped);
  if (dir == ScanDirection::Backward) {
    rng.second = std::move(*last);
  } else {
    rng.first = with_byte(std::move(*last), 0xFF);
  }
  return std::optional<kvs::KeyRange>(std::move(rng));
}

EngineResult<void> Collector::scan_table(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                         const std::string& tb, ScanDirection dir, bool keys_only) {
  QLR_TRY_VOID(ns_db_tb(*tx_, opt, tb));
  kvs::KeyRange rng = QLR_TRY(table_range(opt, tb));
  auto rest = QLR_TRY(skip_leading_keys(ctx, std::move(rng), dir));
  if (!rest) return {};
  // Keys alone and counts are only asked without a version: at one, the
  // iterator reads whole records (a key may not exist yet at the version).
  return stream(ctx, std::move(*rest), dir, keys_only ? std::nullopt : opt.version,
                keys_only ? kTableKeys : kPairs);
}

EngineResult<void> Collector::count_table(const dbs::FrozenContext&, const dbs::Options& opt,
                                          const std::string& tb) {
  QLR_TRY_VOID(ns_db_tb(*tx_, opt, tb));
  kvs::KeyRange rng = QLR_TRY(table_range(opt, tb));
  const uint64_t n = QLR_TRY(tx_->count(std::move(rng)));
  return collect(collected::Count{static_cast<size_t>(n)});
}

EngineResult<void> Collector::scan_range(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                         const iterable::Range& r, bool keys_only) {
  kvs::KeyRange rng = QLR_TRY(prepare_range_keys(*tx_, opt, r.table, r.id.id.as_range()));
  auto rest = QLR_TRY(skip_leading_keys(ctx, std::move(rng), r.direction));
  if (!rest) return {};
  return stream(ctx, std::move(*rest), r.direction, keys_only ? std::nullopt : opt.version,
                keys_only ? kRangeKeys : kPairs);
}

EngineResult<void> Collector::count_range(const dbs::FrozenContext&, const dbs::Options& opt,
                                          const iterable::Range& r) {
  kvs::KeyRange rng = QLR_TRY(prepare_range_keys(*tx_, opt, r.table, r.id.id.as_range()));
  const uint64_t n = QLR_TRY(tx_->count(std::move(rng)));
  return collect(collected::Count{static_cast<size_t>(n)});
}

EngineResult<void> Collector::scan_edges(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                         const sql::Edges& e) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  using Dir = sql::Edges::Dir;
  auto to_pair = [](EngineResult<key::KeyRange> r) -> EngineResult<kvs::KeyRange> {
    if (!r) return fail(std::move(r).error());
    return kvs::KeyRange{std::move(r->start), std::move(r->end)};
  };
  std::vector<EngineResult<kvs::KeyRange>> ranges;
  auto subject_range = [&](const sql::GraphSubject& s, Dir d) -> EngineResult<kvs::KeyRange> {
    if (s.kind == sql::GraphSubject::Kind::Table) {
      return to_pair(key::graph_range_id_dir_table(ns, db, e.from.tb, e.from.id, d, s.table));
    }
    // An id range of the other table: the keys between the two bounds.
    kvs::KeyRange all = QLR_TRY(to_pair(key::graph_range_id_dir_table(ns, db, e.from.tb, e.from.id, d, s.table)));
    auto bound = [&](const sql::Id& id) {
      return key::Graph(ns, db, e.from.tb, e.from.id, d, s.table, id).encode();
    };
    switch (s.range.beg_kind) {
      case sql::BoundKind::Unbounded: break;
      case sql::BoundKind::Included: all.first = QLR_TRY(bound(s.range.beg)); break;
      case sql::BoundKind::Excluded: all.first = with_byte(QLR_TRY(bound(s.range.beg)), 0x00); break;
    }
    switch (s.range.end_kind) {
      case sql::BoundKind::Unbounded: break;
      case sql::BoundKind::Excluded: all.second = QLR_TRY(bound(s.range.end)); break;
      case sql::BoundKind::Included: all.second = with_byte(QLR_TRY(bound(s.range.end)), 0x00); break;
    }
    return all;
  };
  if (e.what.empty()) {
    if (e.dir == Dir::Both) {
      ranges.push_back(to_pair(key::graph_range_id(ns, db, e.from.tb, e.from.id)));
    } else {
      ranges.push_back(to_pair(key::graph_range_id_dir(ns, db, e.from.tb, e.from.id, e.dir)));
    }
  } else {
    for (const auto& s : e.what) {
      if (e.dir == Dir::Both) {
        ranges.push_back(subject_range(s, Dir::In));
        ranges.push_back(subject_range(s, Dir::Out));
      } else {
        ranges.push_back(subject_range(s, e.dir));
      }
    }
  }
  QLR_TRY_VOID(check_ns_db_tb(*tx_, ns, db, e.from.tb, opt.strict));
  for (auto& r : ranges) {
    if (!r) return fail(std::move(r).error());
    QLR_TRY_VOID(stream(ctx, std::move(*r), ScanDirection::Forward, opt.version, kEdgeKeys));
  }
  return {};
}

}  // namespace qlr::engine::doc
