/*
 * Turns the change of one record into writes on one index. compute_index_values evaluates the
 * indexed columns for one side of the change, index_values_equal tells whether both sides give the
 * same entries, and update_index hands the two sides to a RecordIndexUpdate, which picks the work
 * by index kind. Plain and unique indexes expand the values into entry combinations, delete those
 * of the old side and then write those of the new side under one lock of the transaction. Count
 * indexes add a signed marker and answer true, while full-text and vector indexes are passed on to
 * their own modules.
 */
#include "engine/idx/build/index_update.h"

#include "engine/dbs/options.h"
#include "engine/dbs/unreachable.h"
#include "engine/eval/eval.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/value_key.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_error.h"
#include "platform/uuid.h"

namespace qlr::engine::idx::build {

namespace {

using Values = IndexValues;

// Whether two column values give the same entry keys. Value::eq holds
// numbers of other kinds equal (2 == 2.0 == 2dec), whose keys differ: the
// entry kept for such an "unchanged" value would not be the one its record
// now encodes, and a read that checks entries against records drops it.
// Where unsure, answers false: rewriting an entry is always sound.
bool same_keys(const sql::Value& a, const sql::Value& b) {
  using VK = sql::ValueKind;
  // The accessors below read b as the kind of a, so differing kinds must leave here. None against
  // Null is a change too.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case VK::None: case VK::Null: return true;
    case VK::Bool: case VK::Strand: case VK::Duration: case VK::Datetime: case VK::Uuid: return a.eq(b);
    case VK::Number: return a.as_number().identical(b.as_number());
    case VK::Thing: {
      // A link, the usual non-scalar column: an id of one number, text or
      // uuid is written as it compares.
      const auto k = a.as_thing().id.kind();
      if (k == sql::Id::Kind::Number || k == sql::Id::Kind::String || k == sql::Id::Kind::Uuid) return a.eq(b);
      break;
    }
    case VK::Array: {
      const sql::Array& x = a.as_array();
      const sql::Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        // Elements go through the same strict test, so [1, 2] against [1, 2dec] is a change.
        if (!same_keys(x[i], y[i])) return false;
      }
      return true;
    }
    default: break;
  }
  // What remains is compared by its encoded bytes, after eq has spared the encoding of values that
  // plainly differ. A value that cannot be encoded counts as changed.
  if (!a.eq(b)) return false;
  auto x = key::value_key_bytes(a);
  auto y = key::value_key_bytes(b);
  return x && y && *x == *y;
}

bool values_equal_impl(const Values& a, const Values& b) {
  // An absent side equals only another absent side, so a created or deleted record is a change
  // even if its columns all hold none.
  if (!a || !b) return !a && !b;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if (!same_keys((*a)[i], (*b)[i])) return false;
  }
  return true;
}

// The entry combinations of one side: array columns advance one at a time
// (the first that still can), so [a1, a2] x [b1, b2] gives three entries.
std::vector<sql::Array> combinations(const std::vector<sql::Value>& values, const sql::DefineIndexStatement& ix) {
  // One column's place in the walk. `arr` is set for a column that fans out and `pos` moves along
  // it; otherwise `single` gives the same value to each combination. Both point into `values`.
  struct Cursor {
    const sql::Array* arr = nullptr;
    const sql::Value* single = nullptr;
    size_t pos = 0;
    bool done = false;
  };
  std::vector<Cursor> cursors;
  const size_t n = std::min(values.size(), ix.cols.size());
  for (size_t i = 0; i < n; ++i) {
    // A column whose path ends in a Flatten part keeps its array whole as one key value; other
    // array columns give one entry per element.
    const bool flatten = !ix.cols[i].parts.empty() && ix.cols[i].parts.back().kind == sql::Part::Kind::Flatten;
    Cursor c;
    if (!flatten && values[i].is_array()) {
      c.arr = &values[i].as_array();
      // An empty array has nothing to advance and yields null below, so a record holding [] still
      // gets an entry, with null in that column.
      c.done = c.arr->empty();
    } else {
      c.single = &values[i];
    }
    cursors.push_back(c);
  }
  std::vector<sql::Array> out;
  bool more = true;
  while (more) {
    // Each pass emits one combination and moves at most one cursor. For [a1, a2] and [b1, b2], the
    // first pass emits (a1, b1) and moves the first column, the second emits (a2, b1), finds the
    // first column at its end and moves the second, and the third emits (a2, b2) and moves
    // nothing, which ends the loop.
    more = false;
    sql::Array combo;
    for (Cursor& c : cursors) {
      if (c.single != nullptr) {
        combo.push_back(*c.single);
      } else {
        combo.push_back(c.pos < c.arr->size() ? (*c.arr)[c.pos] : sql::Value::null());
      }
      if (!more && c.arr != nullptr && !c.done) {
        if (c.pos + 1 >= c.arr->size()) {
          c.done = true;
        } else {
          ++c.pos;
          more = true;
        }
      }
    }
    out.push_back(std::move(combo));
  }
  return out;
}

EngineError index_exists(const sql::Thing& holder, const sql::DefineIndexStatement& ix, const sql::Array& combo) {
  const std::string value = combo.size() == 1 ? combo.front().to_sql() : sql::Value(combo).to_sql();
  return EngineError::make(ErrorCode::IndexExists, sql::error_object(sql::Value(holder)), sql::escape_ident(ix.name),
                           value);
}

// The work for one record and one index. It refers to the caller's context, options, definition
// and record id, so it must not outlive the call that built it. The column values are its own
// because some branches of compute move them out, so compute runs once per object.
struct RecordIndexUpdate {
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  const sql::DefineIndexStatement& ix;
  Values old_values;
  Values new_values;
  const sql::Thing& rid;
  SelfHeld self_held;

  // `with_id` decides what makes a key distinct. With the record id, two records of equal values
  // get separate keys; without it they meet on one key, which is how a unique index finds a
  // duplicate.
  EngineResult<kvs::Key> entry_key(const sql::Array& combo, bool with_id) const {
    const auto ns = QLR_TRY(opt.ns());
    const auto db = QLR_TRY(opt.db());
    key::IndexEntryKey k{ns, db, ix.what, ix.name, &combo, with_id ? &rid.id : nullptr};
    return k.encode();
  }

  EngineResult<void> remove_old(kvs::KvTransactor& t, const kvs::Val& me, bool with_id) {
    if (!old_values) return {};
    for (const sql::Array& combo : combinations(*old_values, ix)) {
      kvs::Key k = QLR_TRY(entry_key(combo, with_id));
      // Only while the entry still names this record.
      auto r = t.delc(std::move(k), me);
      // An unmet condition means the entry does not hold this record's id, as when another record
      // owns the unique key. That is passed over, while other failures stop the update.
      if (!r && !r.error().is(ErrorCode::TxConditionNotMet)) return r;
    }
    return {};
  }

  EngineResult<void> plain(kvs::KvTransaction& tx) {
    const kvs::Val me = QLR_TRY(kvs::catalog::encode(rid));
    auto t = tx.lock();
    // Old entries must go before new ones are written, because a value on both sides has the same
    // key. When [1, 2] becomes [2, 3], the entry for 2 is deleted and set again; in the reverse
    // order it would be lost.
    QLR_TRY_VOID(remove_old(*t, me, true));
    if (new_values) {
      for (const sql::Array& combo : combinations(*new_values, ix)) {
        kvs::Key k = QLR_TRY(entry_key(combo, true));
        QLR_TRY_VOID(t->set(std::move(k), me));
      }
    }
    return {};
  }

  EngineResult<void> unique(kvs::KvTransaction& tx) {
    const kvs::Val me = QLR_TRY(kvs::catalog::encode(rid));
    auto t = tx.lock();
    QLR_TRY_VOID(remove_old(*t, me, false));
    if (!new_values) return {};
    for (const sql::Array& combo : combinations(*new_values, ix)) {
      // A combination that is nullish in each column claims nothing, so many records may lack the
      // value. One other column is enough for a claim: (null, 'a') is checked, (null, null) is
      // not.
      bool all_null = true;
      for (const auto& v : combo) all_null = all_null && v.is_nullish();
      if (all_null) continue;
      kvs::Key k = QLR_TRY(entry_key(combo, false));
      // Passing no expected value asks for the key to be free. The record's own previous entry was
      // deleted above under the same lock, so an update that keeps its value does not collide with
      // itself.
      auto r = t->putc(k, me, std::nullopt);
      if (r) continue;
      // Only an entry that already exists is a conflict; any other failure
      // is reported as it is.
      if (!r.error().is(ErrorCode::TxConditionNotMet)) return r;
      // The entry's value is the encoded id of its holder, needed for the error message. If no
      // entry can be read, the failed write's own error is returned instead.
      std::optional<kvs::Val> stored = QLR_TRY(t->get(k));
      if (!stored) return fail(std::move(r).error());
      // Under Accept, an array such as [5, 5] passes as well, since its second claim finds the id
      // written by the first.
      if (self_held == SelfHeld::Accept && *stored == me) continue;
      // The holder may be this very record: an array repeating an element
      // claims the entry twice, and a unique index refuses that too.
      sql::Thing holder = QLR_TRY(kvs::catalog::decode<sql::Thing>(*stored));
      return fail(index_exists(holder, ix, combo));
    }
    return {};
  }

  EngineResult<bool> count(kvs::KvTransaction& tx) {
    // Only the record's presence on each side counts, not its values: created gives 1, deleted
    // gives -1, and an update gives 0, which writes nothing and asks for no compaction.
    int delta = 0;
    if (!old_values && new_values) delta = 1;
    if (old_values && !new_values) delta = -1;
    if (delta == 0) return false;
    const auto ns = QLR_TRY(opt.ns());
    const auto db = QLR_TRY(opt.db());
    if (!opt.node_id) return fail(dbs::unreachable_at("No Node ID is specified"));
    key::IndexCountKey k;
    k.ns = ns;
    k.db = db;
    k.tb = ix.what;
    k.ix = ix.name;
    // Node id and fresh UUID give each change a key of its own, so no shared counter is read or
    // rewritten. The sign and amount are in the key, hence the empty value.
    k.pair = std::make_pair(*opt.node_id, platform::Uuid::v7());
    k.positive = delta > 0;
    k.magnitude = 1;
    kvs::Key key = QLR_TRY(k.encode());
    auto t = tx.lock();
    QLR_TRY_VOID(t->put(std::move(key), kvs::Val{}));
    return true;
  }

  EngineResult<bool> compute(eval::Stk& stk, kvs::KvTransaction& tx) {
    using K = sql::Index::Kind;
    switch (ix.index.kind) {
      case K::Idx: QLR_TRY_VOID(plain(tx)); return false;
      case K::Uniq: QLR_TRY_VOID(unique(tx)); return false;
      case K::Count: return count(tx);
      case K::Search:
        QLR_TRY_VOID(idx::ft::index_fulltext(stk, ctx, opt, ix, std::move(old_values), std::move(new_values), rid));
        return false;
      case K::MTree:
      case K::Hnsw:
        QLR_TRY_VOID(idx::vec::index_vector(ctx, opt, ix, std::move(old_values), std::move(new_values), rid));
        return false;
    }
    return false;
  }
};

}  // namespace

// Evaluates the columns in definition order with this side as the current document, so value i
// belongs to ix.cols[i], a pairing that combinations relies on. An absent record gives no list at
// all, which differs from a list of nones: the former writes no entry, the latter still writes one
// in a plain index.
EngineResult<IndexValues> compute_index_values(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                               const sql::DefineIndexStatement& ix, const eval::CursorDoc& side) {
  if (side.value().is_nullish()) return Values();
  std::vector<sql::Value> out;
  out.reserve(ix.cols.size());
  for (const sql::Idiom& col : ix.cols) out.push_back(QLR_TRY(eval::compute(sql::Value(col), stk, ctx, opt, &side)));
  return Values(std::move(out));
}

bool index_values_equal(const IndexValues& a, const IndexValues& b) { return values_equal_impl(a, b); }

// Does not commit. An error may come after old entries were already deleted in the transaction, so
// the caller must not commit after a failure if index and records are to agree.
EngineResult<bool> update_index(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                const sql::DefineIndexStatement& ix, IndexValues old_values, IndexValues new_values,
                                const sql::Thing& rid, SelfHeld self_held) {
  auto tx = QLR_TRY(ctx->transaction_handle());
  RecordIndexUpdate up{ctx, opt, ix, std::move(old_values), std::move(new_values), rid, self_held};
  return up.compute(stk, *tx);
}

EngineResult<void> trigger_compaction(kvs::KvTransaction& tx, const dbs::Options& opt,
                                      const sql::DefineIndexStatement& ix) {
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  if (!opt.node_id) return fail(dbs::unreachable_at("No Node ID is specified"));
  key::IndexCompactionKey k;
  k.ns = std::string(ns);
  k.db = std::string(db);
  k.tb = ix.what;
  k.ix = ix.name;
  // Node id and a new UUID keep each request under its own key, so requests do not overwrite one
  // another.
  k.first = *opt.node_id;
  k.second = platform::Uuid::v7();
  kvs::Key key = QLR_TRY(k.encode());
  return tx.set(std::move(key), kvs::Val{});
}

}  // namespace qlr::engine::idx::build
