// The report of a backend transaction released while still open for
// writing, neither committed nor cancelled: its writes are lost, so the
// release is logged, at the level the transaction was opened with. Both
// backends report alike, each under its own module as target.
//
//   ~SomeBackendTransaction() { report_drop(drop_check_, done_, writable_, kTraceRocksdbModule); }
#pragma once

#include <cstdint>
#include <string_view>

namespace qlr::engine::kvs {

// The level of the report: 0 trace, 1 warning, 2 error. The backends open
// every transaction with Error.
enum class DropCheck : uint8_t { Trace = 0, Warn = 1, Error = 2 };

inline constexpr std::string_view kDroppedTransaction =
    "A transaction was dropped without being committed or cancelled";

// Nothing for a finished or read-only transaction; otherwise one event
// under `target` at the level of `check`, when that level is enabled.
// Never fails.
void report_drop(DropCheck check, bool finished, bool writable, std::string_view target);

}  // namespace qlr::engine::kvs
