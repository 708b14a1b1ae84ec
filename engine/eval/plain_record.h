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

// The stored record behind `t`, read with one get in `tx`, when SELECT *
// under `opt` gives exactly the stored value: the session passes no
// permission clause, the id is a number, string or uuid, and the record is
// plain data (no future, no computed id, no edge marker) with depth left
// for it. A null pointer is a missing record. None when only the sub-select
// can answer. Strict mode first checks the namespace, database and table,
// failing with their errors.
[[nodiscard]] EngineResult<std::optional<std::shared_ptr<const sql::Value>>> read_plain_record(
    kvs::KvTransaction& tx, const sql::Thing& t, const dbs::Options& opt);

}  // namespace qlr::engine::eval
