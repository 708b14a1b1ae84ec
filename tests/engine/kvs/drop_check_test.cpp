// The report of a backend transaction released unfinished: only a write
// transaction that was neither committed nor cancelled reports, once, at
// the level it was opened with, and only where that level is enabled.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/kvs/api_trace.h"
#include "engine/kvs/drop_check.h"
#include "support/trace_capture.h"

namespace qlr::engine::kvs {
namespace {

TEST(DropCheck, OnlyUnfinishedWritesReportAtTheirLevel) {
  struct Case {
    DropCheck check;
    bool finished;
    bool writable;
    const char* filter;
    std::optional<std::string> level;  // absent: no report
  };
  const Case cases[] = {
      {DropCheck::Error, false, true, "trace", "ERROR"},
      {DropCheck::Warn, false, true, "trace", "WARN"},
      {DropCheck::Trace, false, true, "trace", "TRACE"},
      {DropCheck::Trace, false, true, "debug", std::nullopt},
      {DropCheck::Warn, false, true, "error", std::nullopt},
      {DropCheck::Error, true, true, "trace", std::nullopt},
      {DropCheck::Error, false, false, "trace", std::nullopt},
      {DropCheck::Error, true, false, "trace", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.check) << " finished " << c.finished << " writable "
                                      << c.writable << " filter " << c.filter);
    qlr::test::TraceCapture reports(c.filter);
    for (std::string_view target : {kTraceRocksdbModule, kTraceVeldrinkvModule})
      report_drop(c.check, c.finished, c.writable, target);
    const std::vector<std::string> lines = reports.lines();
    if (!c.level) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NE(lines[i].find(*c.level), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(kDroppedTransaction), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find(i == 0 ? kTraceRocksdbModule : kTraceVeldrinkvModule), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
}  // namespace qlr::engine::kvs
