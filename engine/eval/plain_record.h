// The one-get record read behind a path step, for callers that read a
// record outside a statement and want exactly what the step would give.
//
//   auto got = QLR_TRY(eval::read_plain_record(*tx, thing, opt));
//   if (!got) { /* only the statement can answer: run it */ }
//   else if (!*got) { /* no such record: the step gives NONE */ }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
class Value;
struct Thing;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}  // namespace qlr::engine::dbs

namespace qlr::engine::kvs {
class KvTransaction;
}  // namespace qlr::engine::kvs

namespace qlr::engine::eval {

// Headroom for what the sub-select's own statement, iterator and field
// computation would take off the depth: a record nested `d` deep is read
// with one get only while d + kPlainRecordDepthCost < the options' depth.
inline constexpr uint32_t kPlainRecordDepthCost = 16;

// How deep `v` nests (counted on from `at`, 0 for a stored record) when it
// is plain data that computes to itself, or none where anything in it would
// compute to something else: a future, a computed id, or at `at` 0 an edge
// marker.
[[nodiscard]] std::optional<uint32_t> plain_depth(const sql::Value& v, uint32_t at);
// Whether `v` is such plain data nesting fewer than `depth` levels, so that
// computing it with that much depth left gives a copy of it; the walk stops
// at the first level that reaches `depth`.
[[nodiscard]] bool plain_within(const sql::Value& v, uint32_t depth);

// The stored record behind `t`, read with one get in `tx`, when SELECT *
// under `opt` gives exactly the stored value: the session passes no
// permission clause, the id is a number, string or uuid, and the record is
// plain data (no future, no computed id, no edge marker) with depth left
// for it. A null pointer is a missing record. None when only the sub-select
// can answer. Strict mode first checks the namespace, database and table,
// failing with their errors.
[[nodiscard]] EngineResult<std::optional<std::shared_ptr<const sql::Value>>> read_plain_record(
    kvs::KvTransaction& tx, const sql::Thing& t, const dbs::Options& opt);

// The field `name` of the record behind `t` as read_plain_record's value
// would give it (NONE for a missing record or field), read from the stored
// bytes without building the rest of the record. None where
// read_plain_record gives none, or where the transaction's shortcuts leave
// out reused reads.
[[nodiscard]] EngineResult<std::optional<sql::Value>> read_plain_field(kvs::KvTransaction& tx, const sql::Thing& t,
                                                                       std::string_view name,
                                                                       const dbs::Options& opt);

// While it lives, what the in-place field reads on this thread found of
// each record they read: whether it was plain (or missing). Only for a span
// in which nothing writes, such as one search candidate's check, so that
// is_plain_record asked after it of a record already read is not read again.
class PlainRecordNotes {
 public:
  PlainRecordNotes();
  ~PlainRecordNotes();
  PlainRecordNotes(const PlainRecordNotes&) = delete;
  PlainRecordNotes& operator=(const PlainRecordNotes&) = delete;

  struct Note;
  // A note on the record at `key` that tells its answer at `levels`.
  [[nodiscard]] const Note* find(const kvs::KvTransaction& tx, const std::vector<uint8_t>& key,
                                 std::optional<uint64_t> version, uint32_t levels) const;
  void add(Note note);
  // The notes the reads on this thread add to, if any.
  [[nodiscard]] static PlainRecordNotes* current();

 private:
  std::vector<Note> notes_;
  PlainRecordNotes* outer_;
};

// Whether read_plain_record gives a value for `t`, told without building
// the record (from `notes` where a field read in their span read the record
// already) unless the transaction's shortcuts leave out reused reads.
[[nodiscard]] EngineResult<bool> is_plain_record(kvs::KvTransaction& tx, const sql::Thing& t,
                                                 const dbs::Options& opt, const PlainRecordNotes* notes = nullptr);

}  // namespace qlr::engine::eval
