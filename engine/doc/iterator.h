// The statement iterator: every data statement reaches its records through
// one Iterator. The statement turns each target into iterables (`prepare`,
// or `ingest` for INSERT and RELATE), then `output` collects the records,
// runs each one through the statement's document pipeline and shapes what
// came back (SPLIT, GROUP, ORDER, START, LIMIT, FETCH) into an array.
//
//   doc::Iterator it;
//   doc::StatementRef stm(select);
//   it.setup_limit(stk, ctx, opt, stm);            // SELECT only, before prepare
//   for (auto& w : targets) if (auto r = it.prepare(stk, ctx, opt, stm, w); !r) return r.error();
//   auto out = it.output(stk, ctx, opt, stm, doc::RecordStrategy::KeysAndValues);
//
// The executor chooses the result collector: it installs a factory with
// `install_results_factory`; without one the iterator takes the built-in
// collectors of results_memory.h, which the executor's factory also uses
// for everything but its file-backed collector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct SelectStatement;
struct CreateStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DeleteStatement;
struct InsertStatement;
struct RelateStatement;
struct Edges;
struct Fields;
struct Ordering;
struct Cond;
struct Groups;
struct Splits;
struct Fetch;
using Fetchs = std::vector<Fetch>;
struct Output;
struct Data;
struct Version;
struct Explain;
struct With;
struct Limit;
struct Start;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::eval {
struct Stk;
}

namespace qlr::engine::doc {

enum class RecordStrategy : uint8_t { Count, KeysOnly, KeysAndValues };
enum class ScanDirection : uint8_t { Forward, Backward };
// Answer of the table permission check: Specific means a per-record
// condition applies, so record values must be read.
enum class GrantedPermission : uint8_t { None, Full, Specific };

// "Count", "KeysOnly", "KeysAndValues"; "forward", "backward".
[[nodiscard]] std::string_view to_string(RecordStrategy s);
[[nodiscard]] std::string_view to_string(ScanDirection d);

enum class StatementKind : uint8_t { Live, Show, Select, Create, Upsert, Update, Relate, Delete, Insert };

// The borrowed view of the running data statement. It never outlives the
// statement it was made from.
class StatementRef {
 public:
  explicit StatementRef(const sql::SelectStatement& s);
  explicit StatementRef(const sql::CreateStatement& s);
  explicit StatementRef(const sql::UpdateStatement& s);
  explicit StatementRef(const sql::UpsertStatement& s);
  explicit StatementRef(const sql::DeleteStatement& s);
  explicit StatementRef(const sql::InsertStatement& s);
  explicit StatementRef(const sql::RelateStatement& s);

  [[nodiscard]] StatementKind kind() const { return kind_; }
  [[nodiscard]] bool is(StatementKind k) const { return kind_ == k; }
  // CREATE, or UPSERT without WHERE: record ids become Defer, tables Yield.
  [[nodiscard]] bool is_deferrable() const;
  // The ONLY flag (false for the kinds that have none).
  [[nodiscard]] bool only() const;

  // Clauses; null when the statement kind has none or it is absent.
  [[nodiscard]] const sql::Cond* cond() const;
  [[nodiscard]] const sql::Data* data() const;
  [[nodiscard]] const sql::Output* output() const;
  [[nodiscard]] const sql::Fields* expr() const;  // SELECT's field list
  [[nodiscard]] const sql::Ordering* order() const;
  [[nodiscard]] const sql::Groups* group() const;
  [[nodiscard]] const sql::Splits* split() const;
  [[nodiscard]] const sql::Fetchs* fetch() const;
  [[nodiscard]] const sql::Limit* limit() const;
  [[nodiscard]] const sql::Start* start() const;
  [[nodiscard]] const sql::Version* version() const;
  [[nodiscard]] const sql::Explain* explain() const;
  [[nodiscard]] const sql::With* with() const;  // WITH NOINDEX / WITH INDEX
  [[nodiscard]] const std::vector<sql::Idiom>* omit() const;

  [[nodiscard]] const sql::SelectStatement* select() const;
  [[nodiscard]] const sql::InsertStatement* insert() const;
  [[nodiscard]] const sql::RelateStatement* relate() const;
  [[nodiscard]] const void* statement() const { return stm_; }
  // The statement's compact text.
  [[nodiscard]] std::string to_sql() const;

 private:
  StatementKind kind_;
  const void* stm_;
};

// The ten iterable kinds, in their fixed variant order.
namespace iterable {
struct Value {
  sql::Value value;
};
struct Defer {
  sql::Thing id;
};
struct Yield {
  std::string table;
};
struct Thing {
  sql::Thing id;
};
struct Edges {
  std::shared_ptr<const sql::Edges> edges;
};
struct Table {
  std::string table;
  RecordStrategy strategy = RecordStrategy::KeysAndValues;
  ScanDirection direction = ScanDirection::Forward;
};
// `id` is a record id whose id part is a range.
struct Range {
  std::string table;
  sql::Thing id;
  RecordStrategy strategy = RecordStrategy::KeysAndValues;
  ScanDirection direction = ScanDirection::Forward;
};
struct Mergeable {
  sql::Thing id;
  sql::Value data;
};
struct Relatable {
  sql::Thing from;
  sql::Thing edge;
  sql::Thing to;
  std::optional<sql::Value> data;
};
struct Index {
  std::string table;
  size_t iterator_ref = 0;
  RecordStrategy strategy = RecordStrategy::KeysAndValues;
  // The table's only iterator, handing out exactly the records the WHERE
  // (one MATCHES) accepts.
  bool exact = false;
};
}  // namespace iterable

using Iterable = std::variant<iterable::Value, iterable::Defer, iterable::Yield, iterable::Thing, iterable::Edges,
                              iterable::Table, iterable::Range, iterable::Mergeable, iterable::Relatable,
                              iterable::Index>;

// The EXPLAIN operation name of an iterable ("Iterate Table Keys", ...).
[[nodiscard]] std::string_view explain_name(const Iterable& it);

// The statement's result collector, as the iterator uses it.
class Results {
 public:
  virtual ~Results();
  // "Memory", "MemoryOrdered", "Group", ... (EXPLAIN).
  [[nodiscard]] virtual std::string_view name() const = 0;
  // What EXPLAIN shows of the collector beside its type.
  virtual void explain_details(sql::Object& detail) const;
  // Takes `v` (moved from, not copied: a row passes through without a copy).
  virtual EngineResult<void> push(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                  const StatementRef& stm, RecordStrategy rs, sql::Value&& v) = 0;
  [[nodiscard]] virtual size_t len() const = 0;
  // Room for one more value, an empty object the caller fills at once, kept
  // as push keeps it; null (the default) where a collector looks at each
  // value it takes in, which must then come through push.
  [[nodiscard]] virtual sql::Object* object_slot();
  // About `n` more values are coming: a collector keeping them all makes
  // room for them at once. Only a hint; nothing else changes.
  virtual void expect(size_t n);
  // ORDER BY: sorts (or finishes its arrangement) by the statement's order.
  virtual EngineResult<void> sort(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                  const StatementRef& stm) = 0;
  // START and LIMIT over the final list.
  virtual void start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) = 0;
  // Takes every value out, leaving the collector empty.
  virtual EngineResult<std::vector<sql::Value>> take() = 0;
  // A grouping collector builds one object per group (in group-key order)
  // and answers them; every other collector answers nothing.
  virtual EngineResult<std::optional<std::vector<sql::Value>>> group_output(eval::Stk& stk,
                                                                           const dbs::FrozenContext& ctx,
                                                                           const dbs::Options& opt,
                                                                           const StatementRef& stm);
};

using ResultsFactory = EngineResult<std::unique_ptr<Results>> (*)(const dbs::FrozenContext& ctx,
                                                                 const StatementRef& stm,
                                                                 std::optional<uint32_t> start,
                                                                 std::optional<uint32_t> limit);
void install_results_factory(ResultsFactory fn);

struct Processed;

class Iterator {
 public:
  Iterator();
  ~Iterator();
  Iterator(Iterator&&) noexcept;
  Iterator& operator=(Iterator&&) noexcept;

  void ingest(Iterable it);
  [[nodiscard]] const std::vector<Iterable>& entries() const { return entries_; }

  // LIMIT evaluation: for SELECT, called before `prepare` so that the ONLY
  // checks see it. Fails with InvalidLimit.
  EngineResult<void> setup_limit(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                 const StatementRef& stm);
  // Turns one target into iterables.
  EngineResult<void> prepare(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             const StatementRef& stm, const sql::Value& target);
  // Runs the iteration and returns the statement's output array.
  EngineResult<sql::Value> output(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                  const StatementRef& stm, RecordStrategy rs);

  // One collected record through the pipeline into the collector (called
  // by the processor; the outcome is stored in the iterator).
  void process(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt, const StatementRef& stm,
               Processed pro);
  // One record's answer, reached without the pipeline, stored as `process`
  // stores the pipeline's.
  void process_output(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                      const StatementRef& stm, RecordStrategy rs, EngineResult<sql::Value> res);
  // process_output of an answer that is a value.
  void process_value(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                     const StatementRef& stm, RecordStrategy rs, sql::Value&& v);
  // An answer object kept as process_value keeps it, filled where the
  // collector holds it (Results::object_slot): the caller fills it before
  // anything else runs. Null where the collector has no such room.
  [[nodiscard]] sql::Object* answer_object();
  // About `n` more records are coming (Results::expect), at most as many as
  // LIMIT and START let through.
  void expect_rows(size_t n);

  [[nodiscard]] std::optional<uint32_t> limit() const { return limit_; }
  [[nodiscard]] std::optional<uint32_t> start() const { return start_; }
  [[nodiscard]] std::optional<size_t>& start_skip() { return start_skip_; }
  [[nodiscard]] uint64_t count() const { return count_; }

 private:
  friend struct IteratorInternals;
  std::vector<Iterable> entries_;
  std::unique_ptr<Results> results_;
  std::optional<Iterable> guaranteed_;
  std::optional<EngineError> error_;
  std::optional<uint32_t> limit_;
  std::optional<uint32_t> start_;
  std::optional<size_t> start_skip_;
  std::optional<uint32_t> cancel_on_limit_;
  std::optional<size_t> cancel_after_;
  uint64_t count_ = 0;
  dbs::FrozenContext cancel_ctx_;
  // False while cancel_ctx_ is the caller's context: it is never cancelled.
  bool cancel_own_ = true;
  bool specific_perms_ = false;
  // The statement's planner: one executor per planned table.
  std::shared_ptr<idx::QueryPlanner> planner_;
};

}  // namespace qlr::engine::doc
