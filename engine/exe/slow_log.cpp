// The slow-query log check: the message and the parameters it lists.
#include "engine/exe/slow_log.h"

#include <algorithm>

#include "engine/dbs/context.h"
#include "engine/dbs/param_capture.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_control.h"
#include "platform/trace.h"

namespace qlr::engine::exe {

using sql::Value;
using Level = platform::trace::Level;

namespace {

// The check for an enabled level and the event itself must name the same target, so both take it
// from here.
constexpr std::string_view kTraceSlowLog = "veldrindb_core::kvs::slowlog";

std::string slow_statement_text(const sql::Statement& stm) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(stm, w);
  return out;
}

// Rebuilds the statement from its parts, leaving out the colon and kind when none was declared:
// name x with value 1 gives "LET $x = 1".
std::string set_text(const sql::SetStatement& s) {
  std::string out = "LET $";
  sql::append_bare_ident(out, s.name);
  if (s.kind) out += ": " + s.kind->to_string();
  out += " = " + s.what.to_sql();
  return out;
}

// Shared by the three overloads, which each pass exactly one non-null subject. That matters
// because slow_log_message dereferences value once stm and set are both null.
void check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start, const sql::Statement* stm,
           const sql::SetStatement* set, const Value* value) {
  // The clock is read before the message is built, so collecting parameters and writing the text
  // do not count as query time.
  auto d = SlowClock::now() - start;
  auto elapsed = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(d), std::chrono::nanoseconds(0));
  auto msg = slow_log_message(log, ctx, elapsed, stm, set, value);
  if (msg && platform::trace::level_enabled(Level::warn) && platform::trace::enabled(Level::warn, kTraceSlowLog))
    platform::trace::event(Level::warn, kTraceSlowLog, *msg);
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds d) {
  const uint64_t ns = static_cast<uint64_t>(std::max<int64_t>(d.count(), 0));
  struct Unit {
    uint64_t size;
    int digits;
    std::string_view name;
  };
  // Largest unit first, since the loop stops at the first one that fits; digits is the number of
  // decimal places one of that unit has in nanoseconds.
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const auto& u : units) {
    if (ns < u.size) continue;
    std::string out = std::to_string(ns / u.size);
    if (uint64_t rem = ns % u.size) {
      std::string frac = std::to_string(rem);
      // Restores the leading zeros that to_string drops: 1'050'000 ns is 1 ms with remainder
      // 50'000, padded to "050000" and trimmed to "05", giving "1.05ms". The remainder is below
      // u.size, so it never has more than u.digits digits and the subtraction cannot wrap.
      frac.insert(0, static_cast<size_t>(u.digits) - frac.size(), '0');
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += "." + frac;
    }
    return out + std::string(u.name);
  }
  return std::to_string(ns) + "ns";
}

std::string normalise_space(std::string_view text) { return visit::collapse_white_space(text); }

std::optional<std::string> slow_log_message(const kvs::SlowLog& log, const dbs::Context& ctx,
                                            std::chrono::nanoseconds elapsed, const sql::Statement* stm,
                                            const sql::SetStatement* set, const Value* value) {
  const auto threshold =
      std::chrono::seconds(log.threshold.secs()) + std::chrono::nanoseconds(log.threshold.nanos());
  // Returns before any parameter is visited or text written, so a fast statement costs only this
  // comparison.
  if (elapsed < threshold) return std::nullopt;
  visit::ParamCollector params(ctx, log.param_deny, log.param_allow);
  std::string text;
  if (stm) {
    (void)params.visit_statement(*stm);
    text = slow_statement_text(*stm);
  } else if (set) {
    // The kind is visited before the value, the order in which set_text writes them.
    if (set->kind) (void)params.visit_kind(*set->kind);
    (void)params.visit_value(set->what);
    text = set_text(*set);
  } else {
    (void)params.visit_value(*value);
    text = value->to_sql();
  }
  std::string joined;
  for (size_t i = 0; i < params.params.size(); ++i) {
    if (i) joined += ", ";
    joined += params.params[i];
  }
  // Only the query text has its white space collapsed; the parameters go in as collected. With
  // none collected the brackets hold just two blanks.
  return "Slow query detected - time: " + format_elapsed(elapsed) + " - query: " + normalise_space(text) +
         " - params: [ " + joined + " ]";
}

void slow_log_check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start,
                    const sql::Statement& stm) {
  check(log, ctx, start, &stm, nullptr, nullptr);
}
void slow_log_check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start,
                    const sql::SetStatement& stm) {
  check(log, ctx, start, nullptr, &stm, nullptr);
}
void slow_log_check(const kvs::SlowLog& log, const dbs::Context& ctx, SlowClock::time_point start, const Value& v) {
  check(log, ctx, start, nullptr, nullptr, &v);
}

}  // namespace qlr::engine::exe
