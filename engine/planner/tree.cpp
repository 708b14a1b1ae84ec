// The condition tree: which comparisons of a table's WHERE condition an
// index can answer, the nearest-neighbour comparisons, and the facts plan
// selection needs (all leaves indexed, only AND between comparisons).
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "engine/dbs/options.h"
#include "engine/eval/compute.h"
#include "engine/eval/eval.h"
#include "engine/idx/build/build_manager.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/planner/expression_hashes.h"
#include "engine/planner/internal.h"
#include "engine/planner/knn_candidate.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/syntax/view.h"
#include "engine/sql/visit/field_reads.h"
#include "platform/stack.h"

namespace qlr::engine::idx {

namespace {

// The table's definition for the shared lists, or null when the table is
// not defined (its lists are then read through the transaction: empty).
EngineResult<std::shared_ptr<const sql::DefineTableStatement>> defined_table(kvs::KvTransaction& tx,
                                                                              std::string_view ns,
                                                                              std::string_view db,
                                                                              std::string_view tb) {
  auto def = kvs::shared_tb(tx, ns, db, tb);
  if (def) return std::move(*def);
  if (def.error().code() == ErrorCode::TbNotFound) return std::shared_ptr<const sql::DefineTableStatement>();
  return fail(std::move(def).error());
}

}  // namespace

EngineResult<IndexDefs> table_indexes(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                      std::string_view tb) {
  auto def = QLR_TRY(defined_table(tx, ns, db, tb));
  if (!def) return tx.all_tb_indexes(ns, db, tb);
  return kvs::shared_tb_indexes(tx, ns, db, *def);
}

EngineResult<std::vector<size_t>> unready_indexes(const dbs::FrozenContext& ctx, const kvs::KvTransaction& tx,
                                                  std::string_view ns, std::string_view db, std::string_view tb,
                                                  const IndexDefs& defs) {
  std::vector<size_t> out;
  build::IndexBuildManager* builds = build::manager_of(ctx);
  if (!builds || !defs || defs->empty()) return out;
  const auto names = QLR_TRY(builds->unready_indexes(ns, db, tb, tx));
  if (names.empty()) return out;
  for (size_t i = 0; i < defs->size(); ++i) {
    if (std::find(names.begin(), names.end(), (*defs)[i].name) != names.end()) out.push_back(i);
  }
  return out;
}

std::string unready_reason(const sql::DefineIndexStatement& ix) { return "Index '" + ix.name + "' is not ready"; }

EngineResult<kvs::SharedList<sql::DefineFieldStatement>> table_fields(kvs::KvTransaction& tx, std::string_view ns,
                                                                     std::string_view db, std::string_view tb) {
  auto def = QLR_TRY(defined_table(tx, ns, db, tb));
  if (!def) return tx.all_tb_fields(ns, db, tb);
  return kvs::shared_tb_fields(tx, ns, db, *def, std::nullopt);
}

namespace {

using K = IndexOperator::Kind;

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  enum class Kind : uint8_t { Operation, IndexedIdiom, LinkedIdiom, PlainIdiom, Deferred, Resolved, Unsupported, PerRecord };
  Kind kind = Kind::Deferred;
  uint16_t group = 0;
  const sql::Expression* expr = nullptr;
  std::optional<IndexOption> option;
  NodePtr left, right;
  std::shared_ptr<const sql::Idiom> path;
  std::vector<std::pair<IndexReference, size_t>> refs;  // LinkedIdiom: the join index
  // LinkedIdiom: per linked table, the path left after the link field and
  // the indexes of that table on it.
  std::vector<std::pair<std::shared_ptr<const sql::Idiom>, std::vector<std::pair<IndexReference, size_t>>>> remote;
  sql::Value value;
  // Resolved: a bound parameter's value held where it is bound, in place of
  // a copy in `value`.
  dbs::SharedValue bound;
  // Resolved from a bound list of numbers alone: its numbers, taken in the
  // pass that found them all numbers (`numbered`), for the first operator
  // planned on them to take over.
  mutable std::vector<sql::Number> numbers;
  mutable bool numbered = false;
  std::string reason;

  [[nodiscard]] const sql::Value& resolved() const { return bound ? *bound : value; }
  [[nodiscard]] bool is_path() const {
    return kind == Kind::IndexedIdiom || kind == Kind::LinkedIdiom || kind == Kind::PlainIdiom;
  }
};

NodePtr make(Node::Kind k) {
  auto n = std::make_shared<Node>();
  n->kind = k;
  return n;
}

NodePtr unsupported(std::string reason) {
  auto n = make(Node::Kind::Unsupported);
  n->reason = std::move(reason);
  return n;
}

// The numbers of `v` when it is a list of numbers alone, in one pass.
std::optional<std::vector<sql::Number>> numbers_alone(const sql::Value& v) {
  if (!v.is_array()) return std::nullopt;
  const sql::Array& items = v.as_array();
  std::vector<sql::Number> numbers(items.size());
  sql::Number* to = numbers.data();
  for (const sql::Value& e : items) {
    if (!e.is_number()) return std::nullopt;
    *to++ = e.as_number();
  }
  return numbers;
}

// An array of numbers, or InvalidVectorValue: naming the first element that
// is no number by its conversion error, or the whole value when it is no
// array.
EngineResult<std::vector<sql::Number>> to_numbers(const sql::Value& v) {
  if (!v.is_array()) return fail(EngineError::make(ErrorCode::InvalidVectorValue, v.to_sql()));
  // A query vector of numbers alone (the usual one: 1,024 of them a search)
  // is copied in one pass; the first element of another kind sends the
  // whole list the way below, for its conversion or its error.
  if (auto numbers = numbers_alone(v)) return std::move(*numbers);
  std::vector<sql::Number> out;
  out.reserve(v.as_array().size());
  for (const sql::Value& e : v.as_array()) {
    // Coercing a number to a number gives it back unchanged; only other
    // values take the copy and the conversion.
    if (e.is_number()) {
      out.push_back(e.as_number());
      continue;
    }
    auto n = sql::coerce_to(e, sql::Kind(sql::Kind::Tag::Number));
    if (!n) return fail(EngineError::make(ErrorCode::InvalidVectorValue, n.error().message()));
    out.push_back(n->as_number());
  }
  return out;
}

// A resolved operand's numbers: as taken when it was resolved (once), or
// converted now, to the same numbers.
EngineResult<std::vector<sql::Number>> operand_numbers(const Node& n) {
  if (n.numbered) {
    n.numbered = false;
    return std::move(n.numbers);
  }
  return to_numbers(n.resolved());
}

bool has_all_part(const sql::Idiom& p) {
  return std::any_of(p.parts.begin(), p.parts.end(), [](const sql::Part& x) { return x.kind == sql::Part::Kind::All; });
}

Tag mirror(Tag t) {
  switch (t) {
    case Tag::LessThan: return Tag::MoreThan;
    case Tag::LessThanOrEqual: return Tag::MoreThanOrEqual;
    case Tag::MoreThan: return Tag::LessThan;
    case Tag::MoreThanOrEqual: return Tag::LessThanOrEqual;
    default: return t;
  }
}

// Whether the element lookup of a CONTAINSALL or CONTAINSANY list (or its
// INSIDE mirror) finds every record the operator holds for. Besides arrays
// by their elements, a text holds a list of texts as substrings and a
// geometry holds geometries, and every value holds all of an empty list.
bool elements_looked_up(Tag t, const sql::Value& v) {
  if (!v.is_array()) return false;
  const sql::Array& items = v.as_array();
  if (items.empty()) return t == Tag::ContainAny || t == Tag::AnyInside;
  if (std::all_of(items.begin(), items.end(), [](const sql::Value& e) { return e.is_strand(); })) return false;
  return std::none_of(items.begin(), items.end(), [](const sql::Value& e) { return e.is(sql::ValueKind::Geometry); });
}

bool is_this(const sql::Value& v) {
  return v.is(sql::ValueKind::Param) && (v.as_text() == "this" || v.as_text() == "self");
}

// Whether a value reads the record being checked: computed without one it
// would give another value than the condition sees.
bool needs_document(const sql::Value& v) {
  using VK = sql::ValueKind;
  switch (v.kind()) {
    case VK::Param: return is_this(v);
    case VK::Idiom: {
      const auto& parts = v.as_idiom().parts;
      if (parts.empty() || parts[0].kind != sql::Part::Kind::Start || parts[0].values.empty()) return true;
      return needs_document(parts[0].values[0]);
    }
    case VK::Array:
      return std::any_of(v.as_array().begin(), v.as_array().end(), [](const sql::Value& e) { return needs_document(e); });
    case VK::Object:
      return std::any_of(v.as_object().begin(), v.as_object().end(),
                         [](const auto& e) { return needs_document(e.second); });
    case VK::Function: {
      const sql::Function& f = v.as_function();
      if (f.kind == sql::Function::Kind::Script || f.kind == sql::Function::Kind::Anonymous) return true;
      return std::any_of(f.args.begin(), f.args.end(), [](const sql::Value& e) { return needs_document(e); });
    }
    case VK::Expression: {
      const sql::Expression& e = v.as_expression();
      return needs_document(e.l) || (e.is_binary() && needs_document(e.r));
    }
    case VK::Subquery: case VK::Block: case VK::Closure: case VK::Model: case VK::Cast: case VK::Future:
      return true;
    default: return false;
  }
}

std::shared_ptr<const IndexOperator> op_of(IndexOperator o) { return std::make_shared<const IndexOperator>(std::move(o)); }

class Builder {
 public:
  Builder(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt, const PlanInput& in,
          std::string table)
      : stk_(stk), ctx_(ctx), opt_(opt), in_(in), table_(std::move(table)) {
    if (in.with != nullptr && in.with->kind == sql::With::Kind::Index) tree_.with_indexes.emplace();
  }

  EngineResult<ConditionTree> build() {
    if (in_.cond != nullptr) {
      NodePtr root = QLR_TRY(walk_value(0, *in_.cond));
      if (!tree_.knn_expressions.empty()) tree_.knn_condition = rewrite_knn(*in_.cond, tree_.knn_expressions);
      eval_node(root);
    }
    QLR_TRY_VOID(declared_columns());
    QLR_TRY_VOID(order_step());
    tree_.all_and = !all_and_ || *all_and_;
    tree_.all_indexed = leaves_ > 0 && leaves_ == indexed_leaves_;
    return std::move(tree_);
  }

 private:
  EngineResult<IndexDefs> indexes() {
    if (defs_) return defs_;
    const auto ns = QLR_TRY(opt_.ns());
    const auto db = QLR_TRY(opt_.db());
    auto tx = QLR_TRY(ctx_->transaction_handle());
    defs_ = QLR_TRY(table_indexes(*tx, ns, db, table_));
    unready_ = QLR_TRY(unready_indexes(ctx_, *tx, ns, db, table_, defs_));
    return defs_;
  }

  // An index of the table whose build is not complete: no plan reads it.
  bool unready(const IndexReference& r) const {
    return r.defs == defs_ && std::find(unready_.begin(), unready_.end(), r.pos) != unready_.end();
  }
  void note_unready(const sql::DefineIndexStatement& ix) {
    if (!tree_.unready) tree_.unready = unready_reason(ix);
  }

  // What the table declares of the first column of each index a range
  // uses: the plan of a range open above depends on it.
  EngineResult<void> declared_columns() {
    for (const auto& [group, list] : tree_.groups) {
      for (const auto& [ref, opts] : list) {
        auto& scalar = tree_.scalar_columns;
        if (std::find(scalar.begin(), scalar.end(), ref.pos) != scalar.end() || ref.def().cols.empty()) continue;
        if (QLR_TRY(declared(ref.def().cols[0])).scalar) scalar.push_back(ref.pos);
      }
    }
    return {};
  }

  // The ORDER step: the first standard or unique index whose first column
  // is the single ORDER idiom. A unique index keeps no entry for NONE and
  // NULL, and a descending read starts with the values that sort last,
  // arrays among them, which an index keeps only by their elements. A
  // declared type does not bind records written before it, so neither is
  // ever known absent: such an order serves only a range that excludes
  // them (a descending one is kept to RocksDB and fields declared scalar).
  EngineResult<void> order_step() {
    const sql::Ordering* o = in_.order;
    if (!in_.order_usable || o == nullptr || o->kind != sql::Ordering::Kind::Order || o->list.size() != 1) return {};
    if (in_.with != nullptr && in_.with->kind == sql::With::Kind::NoIndex) return {};
    const sql::Order& item = o->list.front();
    if (item.collate || item.numeric) return {};
    IndexDefs defs = QLR_TRY(indexes());
    for (size_t i = 0; i < defs->size(); ++i) {
      const sql::DefineIndexStatement& d = (*defs)[i];
      const bool unique = d.index.kind == sql::Index::Kind::Uniq;
      if ((d.index.kind != sql::Index::Kind::Idx && !unique) || d.cols.empty() || !sql::node_eq(d.cols[0], item.value) ||
          unready(IndexReference{defs, i})) {
        continue;
      }
      if (in_.with != nullptr && in_.with->kind == sql::With::Kind::Index &&
          std::find(in_.with->indexes.begin(), in_.with->indexes.end(), d.name) == in_.with->indexes.end()) {
        continue;
      }
      const Declared declared_as = QLR_TRY(declared(item.value));
      if (!item.direction) {
        auto tx = QLR_TRY(ctx_->transaction_handle());
        if (!tx->rocksdb() || !declared_as.scalar) return {};
      }
      // A standard index, or a unique one on a field declared never NONE or
      // NULL, is taken before another unique index.
      const bool preferred = !unique || declared_as.filled;
      if (tree_.order_option && !preferred) continue;
      tree_.order_whole = !unique && item.direction;
      IndexOperator op{.kind = K::Order, .reverse = !item.direction};
      tree_.order_option = IndexOption{IndexReference{defs, i}, op_of(std::move(op)),
                                       std::make_shared<const sql::Idiom>(item.value)};
      if (preferred) return {};
    }
    return {};
  }

  static bool scalar_kind(const sql::Kind& k) {
    using T = sql::Kind::Tag;
    switch (k.tag) {
      case T::Null: case T::Bool: case T::Datetime: case T::Decimal: case T::Duration: case T::Float: case T::Int:
      case T::Number: case T::String: case T::Uuid:
        return true;
      case T::Option: case T::Either:
        return !k.inner.empty() && std::all_of(k.inner.begin(), k.inner.end(), scalar_kind);
      default: return false;
    }
  }

  // A kind that admits neither NONE nor NULL.
  static bool filled_kind(const sql::Kind& k) {
    using T = sql::Kind::Tag;
    switch (k.tag) {
      case T::Option: case T::Null: return false;
      case T::Either:
        return !k.inner.empty() && std::all_of(k.inner.begin(), k.inner.end(), filled_kind);
      default: return scalar_kind(k);
    }
  }

  struct Declared {
    bool scalar = false;
    bool filled = false;
  };
  EngineResult<Declared> declared(const sql::Idiom& path) {
    const auto ns = QLR_TRY(opt_.ns());
    const auto db = QLR_TRY(opt_.db());
    auto tx = QLR_TRY(ctx_->transaction_handle());
    auto fields = QLR_TRY(table_fields(*tx, ns, db, table_));
    for (const sql::DefineFieldStatement& f : *fields) {
      if (!sql::node_eq(f.name, path)) continue;
      if (!f.kind) return Declared{};
      return Declared{scalar_kind(*f.kind), filled_kind(*f.kind)};
    }
    return Declared{};
  }

  bool visible(const IndexReference& r) const {
    if (!tree_.with_indexes) return true;
    return std::any_of(tree_.with_indexes->begin(), tree_.with_indexes->end(),
                       [&](const IndexReference& w) { return w.pos == r.pos; });
  }

  EngineResult<NodePtr> walk_value(uint16_t group, const sql::Value& v) {
    using VK = sql::ValueKind;
    switch (v.kind()) {
      case VK::None: case VK::Null: case VK::Bool: case VK::Number: case VK::Strand: case VK::Duration:
      case VK::Datetime: case VK::Uuid: case VK::Geometry: case VK::Thing: case VK::Param: case VK::Constant:
      case VK::Function:
        ++leaves_;
        // Computed per record, it gives no value an index could look up.
        if (needs_document(v)) return make(Node::Kind::PerRecord);
        return make(Node::Kind::Deferred);
      case VK::Array: {
        ++leaves_;
        if (needs_document(v)) return make(Node::Kind::PerRecord);
        sql::Array out;
        for (const sql::Value& e : v.as_array()) out.push_back(QLR_TRY(eval::compute(e, stk_, ctx_, opt_, nullptr)));
        auto n = make(Node::Kind::Resolved);
        n->value = sql::Value(std::move(out));
        return n;
      }
      case VK::Subquery: {
        // Group numbers are 16-bit: past the last one, sub-queries are not
        // entered rather than sharing a number.
        if (groups_ == std::numeric_limits<uint16_t>::max()) return unsupported("Unsupported subquery: " + v.to_sql());
        const uint16_t g = ++groups_;
        const sql::Subquery& s = v.as_subquery();
        if (s.kind == sql::Subquery::Kind::Value) return walk_value(g, s.value);
        return unsupported("Unsupported subquery: " + v.to_sql());
      }
      case VK::Idiom: return walk_idiom(group, v);
      case VK::Expression: return walk_expression(group, v.as_expression());
      default: return unsupported("Unsupported value: " + v.to_sql());
    }
  }

  EngineResult<NodePtr> walk_idiom(uint16_t group, const sql::Value& v) {
    ++leaves_;
    const sql::Idiom& p = v.as_idiom();
    if (!p.parts.empty() && p.parts[0].kind == sql::Part::Kind::Start && !p.parts[0].values.empty() &&
        p.parts[0].values[0].is(sql::ValueKind::Param)) {
      if (is_this(p.parts[0].values[0])) return make(Node::Kind::PerRecord);
      sql::Value computed = QLR_TRY(eval::compute(v, stk_, ctx_, opt_, nullptr));
      --leaves_;  // the computed value counts as the leaf
      return walk_value(group, computed);
    }
    IndexDefs defs = QLR_TRY(indexes());
    auto n = make(Node::Kind::PlainIdiom);
    n->path = std::make_shared<const sql::Idiom>(p);
    for (size_t i = 0; i < defs->size(); ++i) {
      const auto& cols = (*defs)[i].cols;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (!sql::node_eq(cols[c], p)) continue;
        IndexReference r{defs, i};
        if (tree_.with_indexes && in_.with != nullptr) {
          const auto& names = in_.with->indexes;
          if (std::find(names.begin(), names.end(), (*defs)[i].name) != names.end() && !visible(r)) {
            tree_.with_indexes->push_back(r);
          }
        }
        n->refs.emplace_back(r, c);
        break;
      }
    }
    if (!n->refs.empty()) {
      n->kind = Node::Kind::IndexedIdiom;
      return n;
    }
    return linked_idiom(std::move(n));
  }

  // The references of every index of `defs` whose columns hold `path`.
  static std::vector<std::pair<IndexReference, size_t>> references(const IndexDefs& defs, const sql::Idiom& path) {
    std::vector<std::pair<IndexReference, size_t>> out;
    for (size_t i = 0; i < defs->size(); ++i) {
      const auto& cols = (*defs)[i].cols;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (!sql::node_eq(cols[c], path)) continue;
        out.emplace_back(IndexReference{defs, i}, c);
        break;
      }
    }
    return out;
  }

  // A path through a record-link field (author.name, author declared
  // record<person>): the linked tables' indexes on the rest of the path find
  // the linked records, the table's own index on the link field the records
  // that point to them.
  EngineResult<NodePtr> linked_idiom(NodePtr n) {
    const sql::Idiom& p = *n->path;
    const auto ns = QLR_TRY(opt_.ns());
    const auto db = QLR_TRY(opt_.db());
    auto tx = QLR_TRY(ctx_->transaction_handle());
    auto fields = QLR_TRY(table_fields(*tx, ns, db, table_));
    for (const sql::DefineFieldStatement& f : *fields) {
      if (!f.kind || f.kind->tag != sql::Kind::Tag::Record || f.kind->names.empty()) continue;
      const size_t len = f.name.parts.size();
      if (len == 0 || len >= p.parts.size()) continue;
      bool prefix = true;
      for (size_t i = 0; i < len && prefix; ++i) prefix = sql::node_eq(f.name.parts[i], p.parts[i]);
      if (!prefix) continue;
      IndexDefs defs = QLR_TRY(indexes());
      for (const auto& [r, c] : references(defs, f.name)) {
        const auto kind = r.def().index.kind;
        if (c != 0 || (kind != sql::Index::Kind::Idx && kind != sql::Index::Kind::Uniq)) continue;
        if (unready(r)) {
          note_unready(r.def());
          continue;
        }
        if (tree_.with_indexes && in_.with != nullptr) {
          const auto& names = in_.with->indexes;
          if (std::find(names.begin(), names.end(), r.def().name) != names.end() && !visible(r)) {
            tree_.with_indexes->push_back(r);
          }
        }
        n->refs.emplace_back(r, c);
        break;
      }
      if (n->refs.empty()) return n;
      auto rest = std::make_shared<const sql::Idiom>(
          sql::Idiom{std::vector<sql::Part>(p.parts.begin() + static_cast<std::ptrdiff_t>(len), p.parts.end())});
      for (const std::string& linked : f.kind->names) {
        IndexDefs remote = QLR_TRY(table_indexes(*tx, ns, db, linked));
        auto refs = references(remote, *rest);
        const auto withheld = QLR_TRY(unready_indexes(ctx_, *tx, ns, db, linked, remote));
        std::erase_if(refs, [&](const auto& rc) {
          if (std::find(withheld.begin(), withheld.end(), rc.first.pos) == withheld.end()) return false;
          note_unready(rc.first.def());
          return true;
        });
        n->remote.emplace_back(rest, std::move(refs));
      }
      n->kind = Node::Kind::LinkedIdiom;
      return n;
    }
    return n;
  }

  // The full-text operator of a MATCHES on a search index's first column.
  // The full-text index holds only its current terms: at a version a
  // MATCHES finds no index to answer from.
  std::shared_ptr<const IndexOperator> matches_operator(const sql::Expression& e, const Node& other, size_t col) const {
    if (col != 0 || other.kind != Node::Kind::Resolved || e.o.tag != Tag::Matches || opt_.version) return nullptr;
    return op_of(IndexOperator{.kind = K::Matches,
                               .value = sql::Value::strand(sql::to_plain_text(other.resolved())),
                               .match_ref = e.o.reference});
  }

  // The join option of a record-link comparison: one option per linked
  // table (all of them needed), on the table's index of the link field. A
  // MATCHES on a linked table's search index is kept with the comparison,
  // which the executor then answers from the linked field's value.
  // The join finds the records whose link names a linked record, and those
  // whose link is no record of a linked table (written before the field's
  // type). The path is NONE through a link that dangles or holds nothing,
  // [] through an empty list, [NONE] through a list of dangling links: a
  // condition that holds for one of these is left to the table scan.
  std::optional<IndexOption> join_option(const sql::Expression& e, const Node& link, const Node& other,
                                         bool right_side) {
    if (other.kind != Node::Kind::Resolved) return std::nullopt;
    // A MATCHES never holds for NONE: no text to find the terms in.
    if (e.o.tag != Tag::Matches) {
      const sql::Value none = sql::Value::none();
      for (const sql::Value& unlinked : {none, sql::Value(sql::Array{}), sql::Value(sql::Array{none})}) {
        const auto holds = right_side ? eval::compare_operate(e.o, other.resolved(), unlinked)
                                      : eval::compare_operate(e.o, unlinked, other.resolved());
        if (!holds || *holds) return std::nullopt;
      }
    }
    std::vector<IndexOption> inner;
    for (const auto& [rest, refs] : link.remote) {
      std::optional<IndexOption> found;
      for (const auto& [ref, col] : refs) {
        const auto kind = ref.def().index.kind;
        if (kind == sql::Index::Kind::Search) {
          if (auto op = matches_operator(e, other, col)) {
            found = IndexOption{ref, std::move(op), rest};
            tree_.options.emplace_back(&e, *found);
            break;
          }
          continue;
        }
        if (kind != sql::Index::Kind::Idx && kind != sql::Index::Kind::Uniq) continue;
        if (auto op = standard_operator(ref, e.o.tag, other, right_side, col, false)) {
          found = IndexOption{ref, std::move(op), rest};
          break;
        }
      }
      if (!found) return std::nullopt;
      inner.push_back(std::move(*found));
    }
    if (link.refs.empty()) return std::nullopt;
    return IndexOption{link.refs.front().first, op_of(IndexOperator{.kind = K::Join, .joins = std::move(inner)}),
                       link.path};
  }

  void note_boolean(uint16_t group, Tag t) {
    if (t == Tag::Or || t == Tag::Neg) {
      all_and_ = false;
      tree_.all_and_groups[group] = false;
      return;
    }
    if (t == Tag::And && !all_and_) all_and_ = true;
    tree_.all_and_groups.try_emplace(group, true);
  }

  NodePtr compute_operand(const sql::Value& operand, NodePtr n) {
    if (n->kind != Node::Kind::Deferred) return n;
    auto v = eval::compute(operand, stk_, ctx_, opt_, nullptr);
    if (!v) return unsupported("Unsupported value: " + operand.to_sql());
    auto r = make(Node::Kind::Resolved);
    r->value = std::move(*v);
    return r;
  }

  // compute_operand for the query vector of a nearest-neighbour operator:
  // a parameter bound to a list of plain scalars computes to that list
  // (each scalar to itself) once two levels of depth and each element's
  // are left, so it is taken as bound instead of copied element by element.
  NodePtr compute_knn_operand(const sql::Value& operand, NodePtr n) {
    if (n->kind != Node::Kind::Deferred || !ctx_->shortcuts().on(dbs::Shortcut::VectorSearch) ||
        !operand.is(sql::ValueKind::Param) ||
        opt_.depth < 3) {
      return compute_operand(operand, std::move(n));
    }
    const std::string& name = operand.as_text();
    dbs::SharedValue bound = name == "this" || name == "self" ? nullptr : ctx_->lookup_value(name);
    if (!bound) return compute_operand(operand, std::move(n));
    // A list of numbers alone (the usual query vector) is a plain list:
    // the pass that finds so takes its numbers for the plan too.
    std::optional<std::vector<sql::Number>> numbers = numbers_alone(*bound);
    if (!numbers && !knn_plain_list(*bound)) return compute_operand(operand, std::move(n));
    note_knn_plain_list(bound);
    auto r = make(Node::Kind::Resolved);
    if (numbers) {
      r->numbers = std::move(*numbers);
      r->numbered = true;
    }
    // Planned from where it is bound, with no copy.
    r->bound = std::move(bound);
    return r;
  }

  EngineResult<NodePtr> walk_expression(uint16_t group, const sql::Expression& e) {
    // A chain of tens of thousands of conditions nests as deep: where the
    // stack runs low the walk goes on on a fresh one.
    QLR_DEEPER_ON_FRESH_STACK(walk_expression(group, e));
    if (!e.is_binary()) {
      ++leaves_;
      return unsupported("unary expressions not supported");
    }
    const uint64_t hash = hashes_.of(e);
    // A repeat is shared only within its group: the node counts in the
    // group it was first walked in, and a branch of another group that
    // took it would lose the condition from its own range. Walked again in
    // another group, it records nothing the first walk already recorded.
    bool repeat = false;
    for (auto [it, end] = seen_.equal_range(hash); it != end; ++it) {
      const auto& [seen, node] = it->second;
      if (seen != &e && !sql::node_eq(*seen, e)) continue;
      if (node->group == group) return node;
      repeat = true;
    }
    note_boolean(group, e.o.tag);
    NodePtr l = QLR_TRY(walk_value(group, e.l));
    NodePtr r = QLR_TRY(walk_value(group, e.r));
    if (l->kind == Node::Kind::Deferred && r->kind == Node::Kind::Deferred) return make(Node::Kind::Deferred);
    l = compute_operand(e.l, l);
    r = e.o.tag == Tag::Knn || e.o.tag == Tag::Ann ? compute_knn_operand(e.r, r) : compute_operand(e.r, r);
    auto n = make(Node::Kind::Operation);
    n->group = group;
    n->expr = &e;
    repeat_ = repeat;
    if (l->kind == Node::Kind::IndexedIdiom) {
      n->option = QLR_TRY(first_option(e, l->refs, l->path, *r, false));
    } else if (l->kind == Node::Kind::LinkedIdiom) {
      n->option = join_option(e, *l, *r, false);
    } else if (r->kind == Node::Kind::IndexedIdiom) {
      n->option = QLR_TRY(first_option(e, r->refs, r->path, *l, true));
    } else if (r->kind == Node::Kind::LinkedIdiom) {
      n->option = join_option(e, *r, *l, true);
    }
    repeat_ = false;
    if (l->is_path()) {
      QLR_TRY_VOID(register_brute_force(e, *l->path, *r));
    } else if (r->is_path()) {
      QLR_TRY_VOID(register_brute_force(e, *r->path, *l));
    }
    if (n->option && visible(n->option->ref)) indexed_leaves_ += 2;
    n->left = std::move(l);
    n->right = std::move(r);
    seen_.emplace(hash, std::pair(&e, n));
    return n;
  }

  void add_knn_expression(const sql::Expression& e) {
    for (const auto& k : tree_.knn_expressions) {
      if (k.matches(e)) return;
    }
    tree_.knn_expressions.push_back(ExprKey{&e, std::make_shared<const sql::Expression>(e)});
  }

  void add_compound(const IndexReference& r, size_t col, std::shared_ptr<const IndexOperator> op) {
    auto it = std::find_if(tree_.compound.begin(), tree_.compound.end(), [&](const auto& c) { return c.first == r; });
    if (it == tree_.compound.end()) {
      tree_.compound.emplace_back(r, std::vector<std::vector<std::shared_ptr<const IndexOperator>>>(r.def().cols.size()));
      it = std::prev(tree_.compound.end());
    }
    if (col < it->second.size()) it->second[col].push_back(std::move(op));
  }

  // The operator a standard or unique index gives a comparison.
  // `own`: an index of the statement's table, whose columns feed the
  // multi-column plans.
  std::shared_ptr<const IndexOperator> standard_operator(const IndexReference& r, Tag t, const Node& other,
                                                         bool right_side, size_t col, bool own = true) {
    auto add_compound = [&](const IndexReference& ref, size_t c, std::shared_ptr<const IndexOperator> op) {
      if (own && !repeat_) this->add_compound(ref, c, std::move(op));
    };
    if (other.kind != Node::Kind::Resolved) return nullptr;
    const sql::Value& v = other.resolved();
    if (t == Tag::Equal || t == Tag::Exact) {
      if (!lookup_agrees(v, false)) return nullptr;
      auto op = op_of(IndexOperator{.kind = K::Equality, .value = v});
      add_compound(r, col, op);
      return col == 0 ? op : nullptr;
    }
    if ((t == Tag::Contain && !right_side) || (t == Tag::Inside && right_side)) {
      if (col == 0 && !r.def().cols.empty() && has_all_part(r.def().cols[0]) && lookup_agrees(v, true)) {
        return op_of(IndexOperator{.kind = K::Equality, .value = v});
      }
      return nullptr;
    }
    if (t == Tag::Inside && !right_side) {
      if (!lookups_agree(v, false)) return nullptr;
      for (const sql::Value& e : v.as_array()) add_compound(r, col, op_of(IndexOperator{.kind = K::Equality, .value = e}));
      return col == 0 ? op_of(IndexOperator{.kind = K::Union, .value = v}) : nullptr;
    }
    if (((t == Tag::ContainAll || t == Tag::ContainAny) && !right_side) ||
        ((t == Tag::AllInside || t == Tag::AnyInside) && right_side)) {
      if (col == 0 && elements_looked_up(t, v) && lookups_agree(v, true)) return op_of(IndexOperator{.kind = K::Union, .value = v});
      return nullptr;
    }
    if (t == Tag::LessThan || t == Tag::LessThanOrEqual || t == Tag::MoreThan || t == Tag::MoreThanOrEqual) {
      auto op = op_of(IndexOperator{.kind = K::RangePart, .value = v, .cmp = right_side ? mirror(t) : t});
      add_compound(r, col, op);
      return col == 0 ? op : nullptr;
    }
    return nullptr;
  }

  EngineResult<std::optional<IndexOption>> first_option(const sql::Expression& e,
                                                        const std::vector<std::pair<IndexReference, size_t>>& refs,
                                                        const std::shared_ptr<const sql::Idiom>& path,
                                                        const Node& other, bool right_side) {
    using IK = sql::Index::Kind;
    std::optional<IndexOption> found;
    for (const auto& [ref, col] : refs) {
      if (unready(ref)) {
        QLR_TRY_VOID(unready_option(e, ref, col, path, other, right_side));
        continue;
      }
      std::shared_ptr<const IndexOperator> op;
      switch (ref.def().index.kind) {
        case IK::Idx:
        case IK::Uniq: op = standard_operator(ref, e.o.tag, other, right_side, col); break;
        case IK::Search: op = matches_operator(e, other, col); break;
        case IK::MTree:
          if (col == 0 && e.o.tag == Tag::Knn && !e.o.distance && other.kind == Node::Kind::Resolved) {
            if (opt_.version) {
              QLR_TRY_VOID(add_brute_force(e, *path, other, ref.def().index.mtree.distance));
              break;
            }
            auto vec = QLR_TRY(operand_numbers(other));
            add_knn_expression(e);
            op = op_of(IndexOperator{.kind = K::Knn, .vector = std::move(vec), .k = e.o.k});
          }
          break;
        case IK::Hnsw:
          if (col == 0 && e.o.tag == Tag::Ann && other.kind == Node::Kind::Resolved) {
            if (opt_.version) {
              QLR_TRY_VOID(add_brute_force(e, *path, other, ref.def().index.hnsw.distance));
              break;
            }
            auto vec = QLR_TRY(operand_numbers(other));
            add_knn_expression(e);
            op = op_of(IndexOperator{.kind = K::Ann, .vector = std::move(vec), .k = e.o.k, .ef = e.o.ef});
          }
          break;
        case IK::Count: break;
      }
      if (op && !found) {
        found = IndexOption{ref, std::move(op), path};
        // A search is prepared once and serves every equal comparison.
        if (!repeat_) tree_.options.emplace_back(&e, *found);
      }
    }
    return found;
  }

  // A comparison an index whose build is not complete would have served:
  // the table is scanned instead, a nearest-neighbour search compares
  // every record with the index's distance, and a MATCHES finds no index.
  EngineResult<void> unready_option(const sql::Expression& e, const IndexReference& ref, size_t col,
                                    const std::shared_ptr<const sql::Idiom>& path, const Node& other,
                                    bool right_side) {
    using IK = sql::Index::Kind;
    const auto& ix = ref.def().index;
    const bool resolved = col == 0 && other.kind == Node::Kind::Resolved;
    switch (ix.kind) {
      case IK::Idx:
      case IK::Uniq:
        // The operators a standard index answers; the rest never used it.
        if (standard_operator(ref, e.o.tag, other, right_side, col, false)) note_unready(ref.def());
        return {};
      case IK::Search:
        if (resolved && e.o.tag == Tag::Matches) note_unready(ref.def());
        return {};
      case IK::MTree:
        if (!resolved || e.o.tag != Tag::Knn || e.o.distance) return {};
        note_unready(ref.def());
        return add_brute_force(e, *path, other, ix.mtree.distance);
      case IK::Hnsw:
        if (!resolved || e.o.tag != Tag::Ann) return {};
        note_unready(ref.def());
        return add_brute_force(e, *path, other, ix.hnsw.distance);
      case IK::Count: return {};
    }
    return {};
  }

  EngineResult<void> register_brute_force(const sql::Expression& e, const sql::Idiom& path, const Node& other) {
    if (e.o.tag != Tag::Knn || !e.o.distance || other.kind != Node::Kind::Resolved) return {};
    return add_brute_force(e, path, other, *e.o.distance);
  }

  // A vector index holds only its current graph: at a version its search
  // is answered by comparing every record then, with the index's distance.
  EngineResult<void> add_brute_force(const sql::Expression& e, const sql::Idiom& path, const Node& other,
                                     const sql::Distance& distance) {
    auto vec = QLR_TRY(operand_numbers(other));
    add_knn_expression(e);
    for (auto& b : tree_.knn_brute_force) {
      if (b.expr.matches(e)) {
        b = BruteForceKnn{b.expr, e.o.k, path, std::move(vec), distance};
        return {};
      }
    }
    tree_.knn_brute_force.push_back(
        BruteForceKnn{ExprKey{&e, std::make_shared<const sql::Expression>(e)}, e.o.k, path, std::move(vec), distance});
    return {};
  }

  // Plan selection's walk: options in depth-first, node-first order, up to
  // the first unsupported part.
  bool eval_node(const NodePtr& n) {
    QLR_DEEPER_ON_FRESH_STACK(eval_node(n));
    if (!n) return true;
    if (n->kind == Node::Kind::Unsupported) {
      tree_.unsupported = n->reason;
      return false;
    }
    if (n->kind != Node::Kind::Operation) return true;
    if (n->option && visible(n->option->ref)) {
      if (n->option->op->kind == K::RangePart) {
        auto& group = tree_.groups[n->group];
        auto it = std::find_if(group.begin(), group.end(), [&](const auto& g) { return g.first == n->option->ref; });
        if (it == group.end()) {
          group.emplace_back(n->option->ref, std::vector<std::pair<const sql::Expression*, IndexOption>>{});
          it = std::prev(group.end());
        }
        it->second.emplace_back(n->expr, *n->option);
      } else {
        tree_.accepted.emplace_back(n->expr, *n->option);
      }
    }
    if (!eval_node(n->left)) return false;
    return eval_node(n->right);
  }

  eval::Stk& stk_;
  const dbs::FrozenContext& ctx_;
  const dbs::Options& opt_;
  const PlanInput& in_;
  std::string table_;
  IndexDefs defs_;
  std::vector<size_t> unready_;  // positions in defs_
  ConditionTree tree_;
  // The two-operand expressions walked so far, by structural hash: a long
  // chain of comparisons is looked up in time proportional to its length.
  ExpressionHashes hashes_;
  std::unordered_multimap<uint64_t, std::pair<const sql::Expression*, NodePtr>> seen_;
  // The expression whose options are being found repeats one walked in
  // another group.
  bool repeat_ = false;
  uint64_t leaves_ = 0;
  uint64_t indexed_leaves_ = 0;
  uint16_t groups_ = 0;
  std::optional<bool> all_and_;
};

}  // namespace

bool ExprKey::matches(const sql::Expression& e) const {
  return node == &e || (copy && sql::node_eq(*copy, e));
}

EngineResult<ConditionTree> build_tree(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                       const PlanInput& input, const std::string& table) {
  Builder b(stk, ctx, opt, input, table);
  return b.build();
}

}  // namespace qlr::engine::idx
