/*
 * Logs one event for an unfinished writable transaction and stays silent otherwise; a check other
 * than Trace or Warn logs as an error.
 */
#include "engine/kvs/drop_check.h"

#include "platform/trace.h"

namespace qlr::engine::kvs {

void report_drop(DropCheck check, bool finished, bool writable, std::string_view target) {
  if (finished || !writable) return;
  using platform::trace::Level;
  const Level level = check == DropCheck::Trace ? Level::trace : check == DropCheck::Warn ? Level::warn : Level::error;
  QLR_EVENT(level, target, kDroppedTransaction);
}

}  // namespace qlr::engine::kvs
