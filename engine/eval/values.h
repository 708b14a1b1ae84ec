// Value operations beside evaluation: ordering along a path, change sets,
// VERSION clauses, byte sizes and the query variables a call attaches to
// its context.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/eval/eval.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Part;
struct Order;
}

namespace qlr::engine::eval {

// The order of two values by what lies at `path` in each (ORDER BY);
// nullopt where they do not compare. `collate` compares texts without
// regard to case, `numeric` compares runs of digits by their number.
[[nodiscard]] std::optional<std::strong_ordering> compare_at(const sql::Value& a, const sql::Value& b,
                                                             std::span<const sql::Part> path, bool collate,
                                                             bool numeric);

// ORDER BY: the first item that orders the two decides (descending items
// swap them); equal or incomparable items pass to the next.
[[nodiscard]] std::strong_ordering order_compare(std::span<const sql::Order> items, const sql::Value& a,
                                                 const sql::Value& b);

// The fields that differ from `old_v` to `new_v` (removed ones as NONE);
// for non-objects a copy of `new_v`.
[[nodiscard]] sql::Value changed(const sql::Value& old_v, const sql::Value& new_v);

// A VERSION clause: the datetime's nanoseconds since the epoch, negative
// before it. InvalidVersion for anything but a datetime.
[[nodiscard]] EngineResult<int64_t> compute_version(const sql::Value& v, Stk& stk, const dbs::FrozenContext& ctx,
                                                    const dbs::Options& opt, const CursorDoc* doc);
// The store's version for a read at that instant: one before every stored
// version (no write is stamped at or before the epoch) reads the state
// before any write.
[[nodiscard]] uint64_t read_version(int64_t instant);
// The store's version for a write at that instant: at or before the epoch
// there is none (0 stands for "stamped at commit"), and the write is refused.
[[nodiscard]] EngineResult<uint64_t> write_version(int64_t instant);

// "1gb512mb" and the like; InvalidBytesize, or ArithmeticOverflow when the
// total passes 64 bits (a segment that does alone is InvalidBytesize).
[[nodiscard]] EngineResult<uint64_t> bytesize_from_str(std::string_view text);

// Binds the caller's variables in name order; a protected name (access,
// auth, token, session) stops with InvalidParam, keeping those bound before.
[[nodiscard]] EngineResult<void> attach_variables(dbs::Context& ctx,
                                                  std::optional<std::map<std::string, sql::Value>> vars);

}  // namespace qlr::engine::eval
