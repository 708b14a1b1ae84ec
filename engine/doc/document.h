// The document: the record one data statement is working on, from the
// moment the iterator hands it over until its output is built. It holds the
// record as it was (`initial`), as the statement changes it (`current`),
// and the copies of both reduced to what the session may read. Every step
// of the statement's pipeline reads and changes it.
//
//   auto out = doc::Document::process(stk, ctx, opt, stm, std::move(processed));
//   // a value, Ignore (drop silently), or the error that ends the statement
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/doc/iterator.h"
#include "engine/eval/eval.h"

namespace qlr::engine::sql {
struct DefineTableStatement;
struct DefineFieldStatement;
struct DefineIndexStatement;
struct DefineEventStatement;
struct DefineDatabaseStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::doc {

using SharedValue = std::shared_ptr<const sql::Value>;
using SharedThing = std::shared_ptr<const sql::Thing>;

// What the document pipeline receives for one record.
namespace operable {
struct Value {
  SharedValue value;
};
struct Insert {
  SharedValue value;
  SharedValue data;
};
struct Relate {
  sql::Thing from;
  SharedValue value;
  sql::Thing to;
  SharedValue data;  // may be null
};
struct Count {
  size_t count = 0;
};
}  // namespace operable
using Operable = std::variant<operable::Value, operable::Insert, operable::Relate, operable::Count>;

// One collected record ready for the pipeline.
struct Processed {
  RecordStrategy strategy = RecordStrategy::KeysAndValues;
  std::optional<std::string> generate;
  SharedThing record_id;  // may be null
  Operable value;
  SharedValue iterator_record;  // index items only; may be null
  // The WHERE is already known to hold on the record (a table scan's
  // filter answered it exactly): the pipeline need not compute it again.
  bool where_passed = false;
};

// The statement's extra data for one record.
namespace extras {
struct Normal {};
struct Insert {
  SharedValue data;
};
struct Relate {
  sql::Thing from;
  sql::Thing to;
  SharedValue data;  // may be null
};
}  // namespace extras
using DocumentExtras = std::variant<extras::Normal, extras::Insert, extras::Relate>;


enum class DocSide : uint8_t { Initial, Current, Both };
// The kind of a record change, as events and live queries see it.
enum class Action : uint8_t { Create, Update, Delete };

class Document {
 public:
  Document(std::optional<std::string> generate_table, SharedThing id, SharedValue ir, SharedValue value,
           DocumentExtras extras, bool retry, RecordStrategy rs);

  // Runs the statement's pipeline for one record: the output value, or
  // Ignore (dropped without output), or the error that ends the statement.
  [[nodiscard]] static EngineResult<sql::Value> process(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                        const dbs::Options& opt, const StatementRef& stm,
                                                        Processed pro);

  // Unreachable "Expected a document id to be present" without an id.
  [[nodiscard]] EngineResult<SharedThing> id() const;
  [[nodiscard]] bool is_new() const;
  // Whether the record's stored form changes (Value::identical): a number
  // rewritten to an equal one of another kind is a change to write.
  [[nodiscard]] bool changed() const;
  // The record's new value stands: no later step changes either side, so
  // changed() answers from the one comparison made now, unless `ctx`'s
  // reused reads are off.
  void settle_change(const dbs::Context& ctx);

  // Definition lookups. Each goes to the catalog, unless this document
  // already read the same definition through the datastore cache while
  // that cache could not have changed (see DefinitionMemo).
  [[nodiscard]] EngineResult<std::shared_ptr<const sql::DefineTableStatement>> table(
      const dbs::FrozenContext& ctx, const dbs::Options& opt) const;
  [[nodiscard]] EngineResult<std::shared_ptr<const std::vector<sql::DefineFieldStatement>>> fields(
      const dbs::FrozenContext& ctx, const dbs::Options& opt) const;
  [[nodiscard]] EngineResult<std::shared_ptr<const std::vector<sql::DefineIndexStatement>>> indexes(
      const dbs::FrozenContext& ctx, const dbs::Options& opt) const;
  [[nodiscard]] EngineResult<std::shared_ptr<const std::vector<sql::DefineEventStatement>>> events(
      const dbs::FrozenContext& ctx, const dbs::Options& opt) const;
  [[nodiscard]] EngineResult<std::shared_ptr<const std::vector<sql::DefineTableStatement>>> views(
      const dbs::FrozenContext& ctx, const dbs::Options& opt) const;
  // The database's definition (made when missing and not strict).
  [[nodiscard]] EngineResult<std::shared_ptr<const sql::DefineDatabaseStatement>> database(
      const dbs::FrozenContext& ctx, const dbs::Options& opt) const;

  // Rebuilds the reduced copies of the requested sides when the session's
  // permissions apply; false (nothing changed) otherwise.
  EngineResult<bool> reduced(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             DocSide side);

  std::optional<std::string> generate_table;
  DocumentExtras extras;
  eval::CursorDoc initial;
  eval::CursorDoc current;
  eval::CursorDoc initial_reduced;
  eval::CursorDoc current_reduced;
  SharedThing record_id;
  bool retry = false;
  RecordStrategy record_strategy = RecordStrategy::KeysAndValues;
  // The duplicate handling turned a failure into Ignore: the row is
  // dropped with what it wrote.
  bool rollback_on_ignore = false;
  // See Processed::where_passed.
  bool where_passed = false;
  // The data clause's value as the id checks computed it, kept for the data
  // step when computing it again would give the same.
  const sql::Value* data_value_of = nullptr;
  sql::Value data_value;

  // What this document read through the datastore cache, with the
  // transaction, names and cache epoch it was read under. Any DEFINE moves
  // the epoch on (and one in this transaction unlinks the cache), so a kept
  // entry is what the catalog lookup would give again.
  struct DefinitionMemo {
    void* tx = nullptr;
    uint64_t epoch = 0;
    std::string ns;
    std::string db;
    // The names as the options held them when the memo was filled (null or
    // equal to ns and db): options holding these very texts name the same.
    std::shared_ptr<const std::string> ns_text;
    std::shared_ptr<const std::string> db_text;
    SharedThing rid;
    std::shared_ptr<const sql::DefineTableStatement> table;
    std::shared_ptr<const std::vector<sql::DefineFieldStatement>> fields;
    std::shared_ptr<const std::vector<sql::DefineIndexStatement>> indexes;
    std::shared_ptr<const std::vector<sql::DefineEventStatement>> events;
    std::shared_ptr<const std::vector<sql::DefineTableStatement>> views;
    std::shared_ptr<const sql::DefineDatabaseStatement> database;
  };

 private:
  mutable DefinitionMemo memo_;
  std::optional<bool> settled_change_;
};

}  // namespace qlr::engine::doc
