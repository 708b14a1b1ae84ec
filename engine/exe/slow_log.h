// The slow-query log: one warning for a statement that ran at least the
// threshold, with its text on one line and the parameters it reads. Values
// of parameters that hold secrets (by name, or as arguments of crypto
// functions) are never written.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::engine::sql {
class Value;
struct Statement;
struct SetStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {
struct SlowLog;
}

namespace qlr::engine::dbs {
class Context;
}

namespace qlr::engine::exe {

using SlowClock = std::chrono::steady_clock;

void slow_log_check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start,
                    const sql::Statement& stm);
void slow_log_check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start,
                    const sql::SetStatement& stm);
void slow_log_check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start,
                    const sql::Value& v);

// Pieces of the check, for tests.
// "1.5s", "12.345ms", "800µs", "15ns".
[[nodiscard]] std::string format_elapsed(std::chrono::nanoseconds d);
// Every run of Unicode white space becomes one blank; none at the ends.
[[nodiscard]] std::string normalise_space(std::string_view text);
// The warning's text, or nothing when the subject was not slow.
[[nodiscard]] std::optional<std::string> slow_log_message(const kvs::SlowLog& log, const dbs::Context& ctx,
                                                          std::chrono::nanoseconds elapsed,
                                                          const sql::Statement* stm, const sql::SetStatement* set,
                                                          const sql::Value* value);

}  // namespace qlr::engine::exe
