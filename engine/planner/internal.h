// The planner's own types: index references and options, the condition
// tree, plans, and the executor's record. Only the planner's sources
// include this header.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/idx/ft/search_functions.h"
#include "engine/kvs/cache_map.h"
#include "engine/kvs/types.h"
#include "engine/planner/planner.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/distance.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx {

using Tag = sql::Operator::Tag;
using IndexDefs = kvs::SharedList<sql::DefineIndexStatement>;

// One index definition of the table: the shared list and a position in it.
// References compare by position alone.
struct IndexReference {
  IndexDefs defs;
  size_t pos = 0;
  [[nodiscard]] const sql::DefineIndexStatement& def() const { return (*defs)[pos]; }
  friend bool operator==(const IndexReference& a, const IndexReference& b) { return a.pos == b.pos; }
};

struct IndexOption;

struct IndexOperator {
  enum class Kind : uint8_t { Equality, Union, Join, RangePart, Range, Matches, Knn, Ann, Order, Count };
  Kind kind = Kind::Equality;
  sql::Value value;            // Equality, Union, RangePart; Matches: the query text
  Tag cmp = Tag::Equal;        // RangePart
  std::vector<sql::Value> prefix;                     // Range
  std::vector<std::pair<Tag, sql::Value>> ranges;     // Range
  std::optional<uint8_t> match_ref;                   // Matches
  std::vector<sql::Number> vector;                    // Knn, Ann
  uint32_t k = 0;                                     // Knn, Ann
  uint32_t ef = 0;                                    // Ann
  bool reverse = false;                               // Order
  std::vector<IndexOption> joins;                    // Join: the options on the linked tables
};

struct IndexOption {
  IndexReference ref;
  std::shared_ptr<const IndexOperator> op;
  std::shared_ptr<const sql::Idiom> path;
};

// The EXPLAIN form: {index, operator, value} (or {index, prefix, ranges}).
[[nodiscard]] sql::Value explain_option(const IndexOption& o);

// One bound of a merged range; None: unbounded.
struct RangeValue {
  sql::Value value;
  bool inclusive = false;
  [[nodiscard]] sql::Value to_value() const;
};

// Whether some array can lie below the upper bound `to` (none: no bound).
[[nodiscard]] bool admits_arrays(const RangeValue& to);

// Whether an index lookup of `v` finds every entry whose value the engine's
// "=" holds equal to it: elsewhere the index serves no such lookup.
// `element`: v is an element to find inside the stored values (CONTAINS and
// its family), compared whole; else a column's value, a list by its
// elements. lookups_agree: each member of the list `list` (false for any
// other value).
[[nodiscard]] bool lookup_agrees(const sql::Value& v, bool element);
[[nodiscard]] bool lookups_agree(const sql::Value& list, bool element);

struct RangeQueryBuilder {
  std::vector<const sql::Expression*> expressions;
  RangeValue from;
  RangeValue to;
  bool add(const sql::Expression* e, const IndexOption& o);
};

// A comparison of the condition that an index option answers, kept both by
// identity (the statement's own node) and as a copy (any equal node).
struct ExprKey {
  const sql::Expression* node = nullptr;
  std::shared_ptr<const sql::Expression> copy;
  [[nodiscard]] bool matches(const sql::Expression& e) const;
};

struct BruteForceKnn {
  ExprKey expr;
  uint32_t k = 0;
  sql::Idiom path;
  std::vector<sql::Number> vector;
  sql::Distance distance;
};

// What the tree walk found in one table's WHERE condition.
struct ConditionTree {
  std::vector<std::pair<const sql::Expression*, IndexOption>> options;  // walk order
  std::optional<std::vector<IndexReference>> with_indexes;
  std::vector<ExprKey> knn_expressions;
  std::vector<BruteForceKnn> knn_brute_force;
  std::optional<sql::Value> knn_condition;
  std::optional<std::string> unsupported;  // the first unsupported part, walk order
  // The first index, in walk order, that would have served a comparison
  // but whose build is not complete: the table scan's reason.
  std::optional<std::string> unready;
  // Options and ranges as plan selection sees them.
  std::vector<std::pair<const sql::Expression*, IndexOption>> accepted;
  std::map<uint16_t, std::vector<std::pair<IndexReference, std::vector<std::pair<const sql::Expression*, IndexOption>>>>>
      groups;
  // Per multi-column index: the operators recorded for each column.
  std::vector<std::pair<IndexReference, std::vector<std::vector<std::shared_ptr<const IndexOperator>>>>> compound;
  std::map<uint16_t, bool> all_and_groups;
  // A standard index whose first column is the ORDER idiom: reading it in
  // key order (or reversed) gives the statement's order.
  std::optional<IndexOption> order_option;
  // The order option may be read over the whole index; false where it may
  // lack records or misplace them: a unique index keeps no entry for NONE
  // or NULL, and a descending read starts with arrays, which an index keeps
  // by their elements. A declared type does not bind records written before
  // it, so neither is ever known absent: such an order serves only a range
  // that excludes them.
  bool order_whole = true;
  // Indexes (by position) whose first column the table declares scalar,
  // where a range open above is planned. It is read over the whole index
  // (an array passes the bound whatever its elements) and in order only
  // ascending: a declared type does not bind records written before it.
  std::vector<size_t> scalar_columns;
  bool all_and = true;
  bool all_indexed = false;
};

// A table's index and field definitions, through the datastore's shared
// cache when the transaction may use it: a statement in a loop or a point
// lookup does not read and decode the catalog again each time.
[[nodiscard]] EngineResult<IndexDefs> table_indexes(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                                    std::string_view tb);
// The positions in `defs` (a table's indexes) of the indexes a plan may
// not read, their build not being complete: empty when every index may be
// read, which is all the normal path pays for.
[[nodiscard]] EngineResult<std::vector<size_t>> unready_indexes(const dbs::FrozenContext& ctx,
                                                                const kvs::KvTransaction& tx, std::string_view ns,
                                                                std::string_view db, std::string_view tb,
                                                                const IndexDefs& defs);
// The fallback reason of a table scan that such an index could have served.
[[nodiscard]] std::string unready_reason(const sql::DefineIndexStatement& ix);
[[nodiscard]] EngineResult<kvs::SharedList<sql::DefineFieldStatement>> table_fields(kvs::KvTransaction& tx,
                                                                                   std::string_view ns,
                                                                                   std::string_view db,
                                                                                   std::string_view tb);

[[nodiscard]] EngineResult<ConditionTree> build_tree(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                     const dbs::Options& opt, const PlanInput& input,
                                                     const std::string& table);

// The condition with every nearest-neighbour comparison replaced by true;
// nullopt when a part of it cannot be checked per candidate (knn_rewrite.cpp).
[[nodiscard]] std::optional<sql::Value> rewrite_knn(const sql::Value& v, const std::vector<ExprKey>& knn);

struct IteratorEntry {
  enum class Kind : uint8_t { ByOption, ByRange };
  Kind kind = Kind::ByOption;
  const sql::Expression* expr = nullptr;
  IndexOption option;   // ByOption; ByRange: the reference
  RangeValue from, to;  // ByRange
  uint32_t first_batch = 0;  // Order: the size of the first batch, 0 for the default
  // ByRange on the ORDER index: read in the order of `option` (an Order).
  bool ordered = false;
  // Matches: only the hits that can be among this many best scores (0: all).
  uint32_t top_k = 0;
  // Matches with top_k: hits tied at the cut are cut by record id (true:
  // ascending), the statement's next ORDER item.
  std::optional<bool> top_ties_by_id;
  // Members of a union plan: the first member reads them all.
  std::shared_ptr<std::vector<IteratorRef>> union_members;
};

struct Plan {
  enum class Kind : uint8_t { TableIterator, SingleIndex, MultiIndex, SingleIndexRange };
  Kind kind = Kind::TableIterator;
  std::optional<std::string> reason;
  std::vector<std::pair<const sql::Expression*, IndexOption>> options;
  std::vector<std::pair<IndexReference, RangeQueryBuilder>> ranges;
  bool ordered = false;  // SingleIndexRange on the index of the order option
};

[[nodiscard]] Plan build_plan(const PlanInput& input, ConditionTree& tree);

// A MATCHES comparison's prepared query.
struct FullTextEntry {
  ExprKey expr;
  IndexOption option;
  std::shared_ptr<ft::MatchEntry> entry;
  // On a linked table's index: the record-link part of the field path (a
  // link to several tables has one entry per table; the linked record's
  // table picks the one answering).
  std::shared_ptr<const sql::Value> link;
};

// A nearest-neighbour result: the records nearest first, with distances and
// the values the search loaded.
struct KnnHit {
  std::shared_ptr<const sql::Thing> id;
  double distance = 0;
  std::shared_ptr<const sql::Value> value;
  bool where_passed = false;  // see IndexRecord::where_passed
  // A hit whose WHERE holds, read in `projected_in` as the search checked it.
  std::shared_ptr<const sql::Value> projected;
  std::shared_ptr<const std::vector<std::string>> projected_in;
};
struct KnnResults {
  ExprKey expr;
  std::vector<KnnHit> hits;
  std::unordered_map<std::string, double> by_id;  // record key → distance
  // Each hit's own id, by address, with its distance in by_id: a row handed
  // out from a hit is told without building its record key. Sorted.
  std::vector<std::pair<const sql::Thing*, double>> by_hit;
  // The distance by_hit holds for `rid`, or null.
  const double* hit_distance(const sql::Thing* rid) const;
};

struct QueryExecutor::Impl {
  std::string table;
  std::string ns, db;
  std::vector<IteratorEntry> entries;
  std::vector<FullTextEntry> fulltext;
  std::vector<KnnResults> knn;
  bool record_order = true;

  [[nodiscard]] const FullTextEntry* fulltext_for(const sql::Expression& e) const;
  [[nodiscard]] const KnnResults* knn_for(const sql::Expression& e) const;
  [[nodiscard]] std::shared_ptr<const ft::MatchEntry> match_entry(uint8_t ref) const;
};

// Builds the executor record: prepares the MATCHES queries and runs the
// nearest-neighbour searches of the tree (`input` tells the fields their
// hits are read in).
[[nodiscard]] EngineResult<std::unique_ptr<QueryExecutor::Impl>> build_executor(eval::Stk& stk,
                                                                                const dbs::FrozenContext& ctx,
                                                                                const dbs::Options& opt,
                                                                                const std::string& table,
                                                                                ConditionTree& tree,
                                                                                const PlanInput& input);

// The records of a standard index in the order of its first column (an
// Order option), each once, equal values in record-id order.
[[nodiscard]] EngineResult<std::unique_ptr<IndexIterator>> ordered_iterator(const dbs::FrozenContext& ctx,
                                                                           const dbs::Options& opt,
                                                                           const QueryExecutor::Impl& impl,
                                                                           const IndexOption& o,
                                                                           uint32_t first_batch,
                                                                           std::vector<kvs::KeyRange> spans = {},
                                                                           RecordFields fields = nullptr);

// The leading bytes of a zero in each number representation (integer,
// float, decimal), built once: a probe for a representation appends them to
// an index's value base.
[[nodiscard]] const std::array<kvs::Key, 3>& representation_heads();

// The integer a key value in the integer representation holds, read from
// the start of `bytes` (the value then takes kIntegerKeyValue bytes); none
// for any other value, which is left to key::decode_value.
inline constexpr size_t kIntegerKeyValue = 16;
// A value kind and its number representation: the leading bytes of a key
// value.
inline constexpr size_t kKindAndRepresentation = 8;
[[nodiscard]] std::optional<int64_t> key_integer(std::string_view bytes);

// Whether an index holds an entry whose first value starts with `first`,
// `last` or a head between them (`value_base`: the entry key bytes before
// the values), as it was at `version`; one single-key read.
[[nodiscard]] EngineResult<bool> holds_between(kvs::KvTransaction& tx, const kvs::Key& value_base,
                                               const kvs::Key& first, const kvs::Key& last,
                                               const kvs::Version& version);

// The values of records given by their keys (in any order), read with one
// scan from the least to the greatest when they lie close together (the
// scan stops after twice as many records as asked for): one read instead
// of one per record. A record the scan does not reach, or that does not
// exist, is left null for the caller to read on its own. With `fields`, a
// record is built in those fields alone where its stored value allows.
// `rising`: the keys are known to rise, and their order is not checked.
[[nodiscard]] EngineResult<std::vector<std::shared_ptr<const sql::Value>>> fetch_records(
    kvs::KvTransaction& tx, const kvs::Version& version, const std::vector<std::string>& keys,
    const std::vector<std::string>* fields = nullptr, bool rising = false);

// The key bytes of a record id, the order of a table scan.
[[nodiscard]] EngineResult<std::string> record_key(std::string_view ns, std::string_view db, const sql::Thing& id);

// record_key for record after record, mostly of one table: a key's bytes
// before the id (namespace, database, table) are taken from the last key
// made whole for that table, and only the id is encoded after them. The
// same bytes and errors as record_key.
class TableKeys {
 public:
  TableKeys(std::string_view ns, std::string_view db) : ns_(ns), db_(db) {}
  [[nodiscard]] EngineResult<std::string> key(const sql::Thing& id);

 private:
  std::string_view ns_, db_;
  std::string tb_;
  std::optional<std::string> head_;  // of tb_'s keys
};

}  // namespace qlr::engine::idx
