// Collection and processing of iterables: what an iterable stands for is
// read from the transaction one item at a time, each item becomes a
// Processed record and goes to Iterator::process before the next is read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/doc/document.h"
#include "engine/doc/scan_filter.h"
#include "engine/kvs/types.h"

namespace qlr::engine::kvs {
class KvTransaction;
}

namespace qlr::engine::sql {
class FieldsReader;
}  // namespace qlr::engine::sql

namespace qlr::engine::idx {
class IndexIterator;
struct RowBatch;
}

namespace qlr::engine::doc {

namespace collected {
struct EdgeKey {
  kvs::Key key;
};
struct RangeKey {
  kvs::Key key;
};
struct TableKey {
  kvs::Key key;
};
struct Relatable {
  sql::Thing from;
  sql::Thing edge;
  sql::Thing to;
  std::optional<sql::Value> data;
};
struct Thing {
  sql::Thing id;
};
struct Yield {
  std::string table;
};
struct Value {
  sql::Value value;
};
struct Defer {
  sql::Thing id;
};
struct Mergeable {
  sql::Thing id;
  sql::Value data;
};
struct KeyValue {
  kvs::Key key;
  kvs::Val val;
  // The top-level fields the statement reads; null: the whole record.
  const std::vector<std::string>* fields = nullptr;
  // Those fields as the scan already read them (`read`: tried, nullopt
  // then meaning the whole record must be read).
  bool read = false;
  std::optional<sql::Object> part;
  // The scan's filter found the WHERE true on the record.
  bool where_passed = false;
};
struct Count {
  size_t count = 0;
};
// Index items come from the planner's index iterators (not built yet).
struct IndexItem {
  SharedThing id;
  SharedValue value;
  // The scan's filter found the WHERE true on the value.
  bool where_passed = false;
};
struct IndexItemKey {
  SharedThing id;
  SharedValue value;
};
}  // namespace collected

using Collected =
    std::variant<collected::EdgeKey, collected::RangeKey, collected::TableKey, collected::Relatable,
                 collected::Thing, collected::Yield, collected::Value, collected::Defer, collected::Mergeable,
                 collected::KeyValue, collected::Count, collected::IndexItem, collected::IndexItemKey>;

// Turns one collected item into a processed record. `id_only`: only the
// record id is needed (records being skipped for START).
[[nodiscard]] EngineResult<Processed> process_iterables(Collected item, const dbs::Options& opt,
                                                        kvs::KvTransaction& tx, bool id_only);

// Strict mode: NsNotFound, DbNotFound or TbNotFound for what is undefined.
[[nodiscard]] EngineResult<void> check_ns_db_tb(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                                std::string_view tb, bool strict);

class Collector {
 public:
  Collector(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
            std::shared_ptr<kvs::KvTransaction> tx, const StatementRef& stm, Iterator& it);
  ~Collector();

  EngineResult<void> collect_iterable(const dbs::FrozenContext& ctx, const dbs::Options& opt, Iterable it);
  EngineResult<void> collect(Collected item);

 private:
  EngineResult<void> scan_table(const dbs::FrozenContext& ctx, const dbs::Options& opt, const std::string& tb,
                                ScanDirection dir, bool keys_only);
  EngineResult<void> count_table(const dbs::FrozenContext& ctx, const dbs::Options& opt, const std::string& tb);
  EngineResult<void> scan_range(const dbs::FrozenContext& ctx, const dbs::Options& opt, const iterable::Range& r,
                                bool keys_only);
  EngineResult<void> count_range(const dbs::FrozenContext& ctx, const dbs::Options& opt, const iterable::Range& r);
  EngineResult<void> collect_index(const dbs::FrozenContext& ctx, const dbs::Options& opt, const iterable::Index& ix);
  EngineResult<void> scan_edges(const dbs::FrozenContext& ctx, const dbs::Options& opt, const sql::Edges& e);
  EngineResult<std::optional<kvs::KeyRange>> skip_leading_keys(const dbs::FrozenContext& ctx, kvs::KeyRange rng,
                                                               ScanDirection dir);
  EngineResult<void> stream(const dbs::FrozenContext& ctx, kvs::KeyRange rng, ScanDirection dir,
                            kvs::Version version, int kind);
  // A record the pipeline would only filter and project: done here, without
  // a document. False: the record needs the pipeline.
  bool lean_row(SharedThing& id, SharedValue& value, bool where_holds);
  // collect_index through an iterator's rows.
  EngineResult<void> collect_rows(const dbs::FrozenContext& ctx, const dbs::Options& opt, idx::IndexIterator& iter);
  // A lean row whose WHERE holds, answered from its read fields by the plain
  // field list (which may take their values). False: the record needs lean_row.
  bool direct_row(sql::Object& part);
  // direct_row on a record shared with others: its values are copied.
  bool direct_row(const sql::Object& part);
  // Both: the values move out of a mutable `part`, a const one's are copied.
  template <class Part>
  bool direct_row_of(Part& part);
  // direct_row on a row the iterator left as stored bytes. False: the
  // record needs its fields read.
  bool plain_row(const idx::RowBatch& rows, size_t i);
  // A row's output, less the edge marker, to the collector.
  void emit_row(EngineResult<sql::Value> out);

  eval::Stk& stk_;
  const dbs::FrozenContext& ctx_;
  const dbs::Options& opt_;
  std::shared_ptr<kvs::KvTransaction> tx_;
  const StatementRef& stm_;
  Iterator& it_;
  // What a scan builds of each record: set when the statement is known to
  // read only these fields and no permission reads the rest.
  std::optional<std::vector<std::string>> fields_read_;
  // The WHERE tested on those fields before a record's document is built.
  std::optional<ScanFilter> filter_;
  // count() ... GROUP ALL: a record the filter passes adds one to the count
  // and runs no pipeline (which would only add the same one).
  bool count_passes_ = false;
  // The filter's fields of the record being tested, its storage reused,
  // and their reader over the records of the scan.
  sql::Object scratch_;
  std::unique_ptr<sql::FieldsReader> filter_reader_;
  // The stored bytes of those fields where the filter tests them unbuilt.
  std::vector<std::string_view> filter_at_;
  // The reader of fields_read_ for index rows the iterator left unread
  // and for scanned records answered as direct rows, built at the first.
  std::unique_ptr<sql::FieldsReader> rows_reader_;
  // A scanned record's fields as rows_reader_ reads them, storage reused.
  sql::Object row_;
  // A scanned direct row's key, copied out of the lent page to be decoded.
  kvs::Key key_;
  // A SELECT without permissions to check: a nearest-neighbour hit whose
  // WHERE its search found to hold skips the pipeline's WHERE, and is read
  // in knn_fields_ alone when they are known.
  bool knn_verdicts_ = false;
  std::optional<std::vector<std::string>> knn_fields_;
  // Rows of the index iterator being collected hold the WHERE once their
  // fields are read as plain data, unless the skipped checks are off.
  bool exact_where_ = false;
  // A SELECT whose pipeline does nothing with a present record but test its
  // WHERE and compute its field list: no permissions, no OMIT, no count() rows.
  bool lean_rows_ = false;
  // opt_ with futures, made at the first lean row for every later one.
  std::shared_ptr<const dbs::Options> futures_;
  // Lean rows read by the iterator into reused storage.
  bool rows_ = false;
  // The plain field list's names, sorted, each once; the record's value of
  // each while a row is answered.
  std::vector<const std::string*> direct_;
  // Each direct_ name's place among the record's entries, or none.
  std::vector<size_t> direct_slots_;
  // Rows read as bytes: each direct_ name's place among the fields read, and
  // each integer clause's field's place there.
  bool plain_ = false;
  std::vector<uint32_t> plain_names_;
  std::vector<uint32_t> plain_clauses_;
  // Rows answered from bytes so far, for their counted checks.
  uint64_t plain_checks_ = 0;
};

}  // namespace qlr::engine::doc
