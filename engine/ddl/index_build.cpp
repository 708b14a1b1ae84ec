/*
 * Rebuilds one index of a table from the records already stored there. `build_index` clears what
 * the index name held before, pages through the table's records and, by index kind, counts them or
 * computes their column values and passes those on to the vector, full-text or key-entry writers.
 * Records may be read from a separate `scan` transaction, while deletions and the entries written
 * here go through the context's own transaction. The first error ends the build and is returned,
 * with no undo here of what was already written.
 */
#include "engine/ddl/index_build.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/dbs/options.h"
#include "engine/dbs/unreachable.h"
#include "engine/eval/eval.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/value/value_path.h"
#include "engine/sql/text/escape.h"
#include "platform/uuid.h"

namespace qlr::engine::ddl {

namespace {

using sql::Value;

// Upper limit on the items asked for per page, used for both the record scan and the count-entry
// scan.
constexpr uint32_t kBatch = 500;

// Paths made only of plain steps are read from the record directly;
// anything else is evaluated with the record as the current document.
bool plain_path(const sql::Idiom& idiom) {
  for (const auto& p : idiom.parts) {
    switch (p.kind) {
      case sql::Part::Kind::Field:
      case sql::Part::Kind::Index:
      case sql::Part::Kind::All:
      case sql::Part::Kind::First:
      case sql::Part::Kind::Last:
      case sql::Part::Kind::Flatten: break;
      // A kind not listed above goes to the evaluator, so a new kind of part must be added here
      // only if `sql::pick` can follow it.
      default: return false;
    }
  }
  return true;
}

EngineResult<Value> column_value(const sql::Idiom& col, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                 const dbs::Options& opt, const eval::CursorDoc& doc) {
  if (plain_path(col)) return sql::pick(doc.value(), col.parts);
  return eval::compute(Value(col), stk, ctx, opt, &doc);
}

// The tuples a record gives an index: array columns step through their
// elements one column after the other (not their cross product); a
// flattened column or any other value counts as one.
std::vector<sql::Array> combinations(const sql::DefineIndexStatement& ix, std::vector<Value> values) {
  // Read position within one column's values. `done` is set once an array has no further element
  // to move to; a non-array column holds one item and never moves.
  struct Cursor {
    std::vector<Value> items;
    size_t pos = 0;
    bool done = false;
    bool array = false;
  };
  std::vector<Cursor> cursors;
  // Surplus values or columns are ignored, so neither list is read past its end.
  const size_t n = std::min(values.size(), ix.cols.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& parts = ix.cols[i].parts;
    const bool flattened = !parts.empty() && parts.back().kind == sql::Part::Kind::Flatten;
    Cursor c;
    if (!flattened && values[i].is_array()) {
      c.array = true;
      for (const auto& v : values[i].as_array()) c.items.push_back(v);
      // An empty array has nothing to step through, yet the column still fills its place in the
      // tuple, with null.
      c.done = c.items.empty();
    } else {
      c.items.push_back(std::move(values[i]));
    }
    cursors.push_back(std::move(c));
  }
  std::vector<sql::Array> out;
  bool more = true;
  // Each pass emits one tuple and then advances at most one cursor, the first array that still can
  // move; finished arrays keep repeating their last element. With columns [1,2] and [10,20,30] the
  // tuples are (1,10), (2,10), (2,20), (2,30): four, not six. At least one tuple comes out, even
  // when no array is present.
  while (more) {
    more = false;
    sql::Array tuple;
    for (auto& c : cursors) {
      // The value is taken before the cursor moves, so the advance shows only in the next tuple.
      tuple.push_back(c.pos < c.items.size() ? c.items[c.pos] : Value::null());
      if (more || !c.array || c.done) continue;
      if (c.pos + 1 >= c.items.size()) {
        c.done = true;
      } else {
        ++c.pos;
        more = true;
      }
    }
    out.push_back(std::move(tuple));
  }
  return out;
}

// One non-nullish value is enough to return false, so (null, 5) still takes part in the uniqueness
// check. An empty tuple returns true.
bool all_nullish(const sql::Array& a) {
  for (const auto& v : a) {
    if (!v.is_nullish()) return false;
  }
  return true;
}

// A one-column tuple is printed as its bare value rather than as an array of one.
std::string combination_text(const sql::Array& a) {
  if (a.size() == 1) return a.front().to_sql();
  return Value(a).to_sql();
}

EngineResult<void> index_record(kvs::KvTransaction& tx, const sql::DefineIndexStatement& ix, std::string_view ns,
                                std::string_view db, const sql::Thing& rid, std::vector<Value> values) {
  auto id_bytes = QLR_TRY(kvs::catalog::encode(rid));
  for (const auto& tuple : combinations(ix, std::move(values))) {
    if (ix.index.kind == sql::Index::Kind::Idx) {
      // The record id is part of the key, so records sharing a tuple get separate entries, and a
      // tuple repeated within one record just rewrites the same entry.
      QLR_TRY_VOID(tx.set(key::IndexEntryKey{ns, db, ix.what, ix.name, &tuple, &rid.id}, id_bytes));
      continue;
    }
    if (all_nullish(tuple)) continue;
    // Here the key leaves out the record id, so two records with the same tuple meet on one key.
    // The write is conditional on the key being absent, which is how a duplicate shows up.
    auto put = tx.putc(key::IndexEntryKey{ns, db, ix.what, ix.name, &tuple, nullptr}, id_bytes, std::nullopt);
    if (put) continue;
    auto held = QLR_TRY(tx.get(key::IndexEntryKey{ns, db, ix.what, ix.name, &tuple, nullptr}));
    // With no holder under the key, the write failed for some reason other than a duplicate, so
    // its own error is passed on.
    if (!held) return fail(std::move(put.error()));
    auto other = QLR_TRY(kvs::catalog::decode<sql::Thing>(*held));
    return fail(EngineError::make(ErrorCode::IndexExists, sql::error_object(Value(std::move(other))),
                                  sql::escape_ident(ix.name), combination_text(tuple)));
  }
  return {};
}

// The count entries `newer` holds that `older` does not, summed: committed
// between the two snapshots.
EngineResult<int64_t> counted_between(kvs::KvTransaction& older, kvs::KvTransaction& newer, std::string_view ns,
                                      std::string_view db, const sql::DefineIndexStatement& ix) {
  const key::KeyRange r = QLR_TRY(key::IndexCountKey::range(ns, db, ix.what, ix.name));
  auto keys_of = [&](kvs::KvTransaction& tx) -> EngineResult<std::set<kvs::Key>> {
    std::set<kvs::Key> out;
    std::optional<kvs::KeyRange> next = kvs::KeyRange(r.start, r.end);
    while (next) {
      auto page = QLR_TRY(tx.batch_keys(std::move(*next), kBatch));
      next = std::move(page.next);
      for (auto& k : page.result) out.insert(std::move(k));
    }
    return out;
  };
  // Entries are compared by whole key, and ones found only in `older` are ignored. If `newer` adds
  // a positive entry of 3 and a negative one of 1, the result is 2.
  const std::set<kvs::Key> seen = QLR_TRY(keys_of(older));
  int64_t total = 0;
  for (const auto& k : QLR_TRY(keys_of(newer))) {
    if (seen.contains(k)) continue;
    const key::IndexCountKey c = QLR_TRY(key::IndexCountKey::decode(k));
    total += c.positive ? static_cast<int64_t>(c.magnitude) : -static_cast<int64_t>(c.magnitude);
  }
  return total;
}

}  // namespace

EngineResult<void> build_index(const sql::DefineIndexStatement& ix, eval::Stk& stk, const dbs::FrozenContext& ctx,
                               const dbs::Options& opt, kvs::KvTransaction* scan) {
  using K = sql::Index::Kind;
  const bool vector = ix.index.kind == K::Hnsw || ix.index.kind == K::MTree;
  const bool fulltext = ix.index.kind == K::Search;
  // Other index kinds succeed without touching anything, including entries already stored under
  // the name.
  if (ix.index.kind != K::Idx && ix.index.kind != K::Uniq && ix.index.kind != K::Count && !vector && !fulltext)
    return {};
  auto tx = QLR_TRY(ctx->transaction_handle());
  const std::string ns(QLR_TRY(opt.ns()));
  const std::string db(QLR_TRY(opt.db()));
  // A scan from a newer snapshot than this transaction's counts the changes
  // committed in between, whose count entries the deletion below cannot see
  // and leaves: the total leaves them out.
  int64_t kept = 0;
  // This must run before the deletion below: with the old entries gone from `tx`, every entry in
  // `scan` would look new and be subtracted.
  if (ix.index.kind == K::Count && scan && scan != tx.get()) kept = QLR_TRY(counted_between(*tx, *scan, ns, db, ix));
  // Whatever an earlier definition under this name left is rebuilt.
  QLR_TRY_VOID(tx->delp(key::IndexRootKey{ns, db, ix.what, ix.name}));
  idx::tree::forget_tree_caches(*tx, ctx->index_caches().get(), ns, db, ix.what, ix.name);
  // The full-text totals live beside the table's catalog keys, outside the
  // index's range: totals of an earlier index of this name start over too.
  if (fulltext) QLR_TRY_VOID(tx->del(QLR_TRY(key::IndexKeyPrefix::make(ns, db, ix.what, ix.name)->new_bs_key())));
  kvs::KeyRange range(QLR_TRY(key::TableRootKey::records_prefix(ns, db, ix.what)),
                      QLR_TRY(key::TableRootKey::records_suffix(ns, db, ix.what)));
  uint64_t count = 0;
  while (true) {
    auto batch = QLR_TRY((scan ? scan : tx.get())->batch_keys_vals(range, kBatch));
    for (auto& [k, v] : batch.result) {
      // Counting needs neither the key nor the value, so records are not decoded.
      if (ix.index.kind == K::Count) {
        ++count;
        continue;
      }
      auto thing = QLR_TRY(key::Thing::decode(k));
      auto rid = std::make_shared<const sql::Thing>(sql::Thing{ix.what, thing.id});
      sql::Value record = QLR_TRY(kvs::catalog::decode<sql::Value>(v));
      eval::CursorDoc doc(rid, std::move(record));
      std::vector<Value> values;
      values.reserve(ix.cols.size());
      for (const auto& col : ix.cols) values.push_back(QLR_TRY(column_value(col, stk, ctx, opt, doc)));
      if (vector) {
        QLR_TRY_VOID(idx::vec::index_vector(ctx, opt, ix, std::nullopt, std::move(values), *rid));
        continue;
      }
      if (fulltext) {
        QLR_TRY_VOID(idx::ft::index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), *rid));
        continue;
      }
      QLR_TRY_VOID(index_record(*tx, ix, ns, db, *rid, std::move(values)));
    }
    if (!batch.next) break;
    // The next page starts from the range the batch hands back; a batch without one ends the scan.
    range = std::move(*batch.next);
  }
  // If the scan sees 10 records and surviving entries add up to 2, 8 is written, and together they
  // give 10. The difference is signed: 3 records against 5 kept gives -2, stored as magnitude 2
  // with the positive flag off. Zero writes no entry.
  const int64_t counted = static_cast<int64_t>(count) - kept;
  if (ix.index.kind == K::Count && counted != 0) {
    // One folded total, as the compaction of the count entries leaves it.
    key::IndexCountKey total{ns, db, ix.what, ix.name, std::nullopt, counted > 0,
                             static_cast<uint64_t>(counted > 0 ? counted : -counted)};
    QLR_TRY_VOID(tx->set(total, kvs::Val{}));
  }
  return {};
}

}  // namespace qlr::engine::ddl
