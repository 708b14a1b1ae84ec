// The datastore's query entries: run a query text or a parsed query for a
// session, or compute a single value, each with caller variables. They are
// free functions over KvDatastore because the datastore's own layer sits
// below the executor.
//
//   exe::install_seams();
//   auto rs = exe::execute(ds, "CREATE t:1; SELECT * FROM t", session, std::nullopt);
//   for (auto& r : *rs) if (r.result) use(*r.result); else report(r.result.error());
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/value/value.h"
#include "engine/exe/session_frame.h"

namespace qlr::engine::sql {
struct Query;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {
class KvDatastore;
}  // namespace qlr::engine::kvs

namespace qlr::engine::dbs {
struct Session;
}  // namespace qlr::engine::dbs

namespace qlr::engine::exe {

enum class QueryType : uint8_t { Other = 0, Live = 1, Kill = 2 };

// The answer of one statement: how long it took (zero for statements that
// never ran), its value or error, and whether it registered or removed a
// live query.
struct Response {
  sql::Duration time;
  EngineResult<sql::Value> result;
  QueryType query_type = QueryType::Other;
};

// Caller variables, attached in ascending name order; absent attaches none.
using Variables = std::optional<std::map<std::string, sql::Value>>;

// Installs the statement seam of the evaluator and the built-in and method
// seams of the function library. Idempotent and thread-safe; every entry
// below calls it, so callers need it only before evaluating on their own.
void install_seams();

// Parses `text` with the datastore's capabilities (InvalidQuery or
// QueryTooLarge on failure, before the session is looked at), then as
// process.
[[nodiscard]] EngineResult<std::vector<Response>> execute(const kvs::KvDatastore& ds, std::string_view text,
                                                          const dbs::Session& session, Variables vars);

// Refuses an expired session (ExpiredSession) and a refused anonymous one
// (IamError), builds the options and the root context, attaches the
// session's values and the variables (InvalidParam for a protected name),
// and runs the statement loop: one Response per answered statement, or the
// error of an OPTION refused outside a transaction block.
[[nodiscard]] EngineResult<std::vector<Response>> process(const kvs::KvDatastore& ds, sql::Query query,
                                                          const dbs::Session& session, Variables vars);

// As process above, with the session's part of the context taken from
// `frame` where it can be: a datastore without a query time limit or a
// live-query channel and a session without token or record data. Any other
// case, or a null frame, builds the root context as process does; the
// statements see the same variables, rights and data either way.
[[nodiscard]] EngineResult<std::vector<Response>> process(const kvs::KvDatastore& ds, sql::Query query,
                                                          const dbs::Session& session, Variables vars,
                                                          SessionFrame* frame);
// On (the default), process with a frame takes the kept part; off, it
// builds every root context whole.
void set_session_frames(bool on);

// An import's input: each call gives the next block of bytes, a read
// failure, or none at the end.
using ImportStream = std::function<std::optional<EngineResult<std::string>>()>;

// As process, but the statements are parsed from `source` as its blocks
// arrive and each runs as it is parsed: the statements before a parse
// failure (InvalidQuery) or a read failure have run, and the failure is
// the last response. With VELDRIN_SKIP_IMPORT_SUCCESS_RESULTS present the
// answers of successful statements are left out.
[[nodiscard]] EngineResult<std::vector<Response>> execute_import(const kvs::KvDatastore& ds,
                                                                 const dbs::Session& session, Variables vars,
                                                                 ImportStream source);

// One value for a session, in a transaction of its own: written when the
// value may write and the computation succeeded, cancelled otherwise.
// compute also makes the guest-access check; evaluate does not.
[[nodiscard]] EngineResult<sql::Value> compute(const kvs::KvDatastore& ds, sql::Value value,
                                               const dbs::Session& session, Variables vars);
[[nodiscard]] EngineResult<sql::Value> evaluate(const kvs::KvDatastore& ds, const sql::Value& value,
                                                const dbs::Session& session, Variables vars);

}  // namespace qlr::engine::exe
