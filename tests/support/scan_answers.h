// A statement's answer against the table scan's: the same statement WITH
// NOINDEX, which reads no index, gives the rows an index plan must give
// (in the plan's own order where the statement fixes none, scan_rows.h).
// With a shortcut group, each statement is asked with the group on and off
// on the datastore, both against the scan.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/shortcuts.h"
#include "engine/kvs/datastore.h"
#include "support/scan_rows.h"

namespace qlr::test {

// Each statement, which has a WHERE, answers as WITH NOINDEX does, and with
// no error.
template <class Run>
void expect_answers_of_a_scan(Run run, const std::vector<std::string>& statements) {
  for (const std::string& s : statements) {
    const std::string planned = run(s);
    std::string scan = s;
    scan.insert(scan.find(" WHERE"), " WITH NOINDEX");
    EXPECT_EQ(plan_rows_disagree(s, planned, scan, run), "") << s;
    EXPECT_EQ(planned.find("ERR"), std::string::npos) << s << "\n" << planned;
  }
}

// expect_answers_of_a_scan with `group` on, then off, on `ds`.
template <class Run>
void expect_answers_of_a_scan_both_ways(const engine::kvs::KvDatastore& ds, engine::dbs::Shortcut group, Run run,
                                        const std::vector<std::string>& statements) {
  const engine::dbs::Shortcuts was = ds.shortcuts();
  {
    SCOPED_TRACE("shortcuts on");
    expect_answers_of_a_scan(run, statements);
  }
  ds.set_shortcuts_for_tests(was.without(group));
  {
    SCOPED_TRACE("one group off");
    expect_answers_of_a_scan(run, statements);
  }
  ds.set_shortcuts_for_tests(was);
}

}  // namespace qlr::test
