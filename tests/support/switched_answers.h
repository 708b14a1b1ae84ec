// A statement's answer with a fast path switched on and then off, the
// switch left on: the pair fast-path tests compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/dbs/shortcuts.h"
#include "support/scan_rows.h"

namespace qlr::test {

// The answer `run` gives while the datastore's shortcut set is `s`; every
// shortcut is on again afterwards.
template <class Datastore, class Run>
std::string answer_with_shortcuts(Datastore& ds, engine::dbs::Shortcuts s, Run run) {
  ds.set_shortcuts_for_tests(s);
  std::string out = run();
  ds.set_shortcuts_for_tests(engine::dbs::Shortcuts::all_on());
  return out;
}

template <class Switch, class Run>
std::pair<std::string, std::string> answers_on_and_off(Switch set, Run run) {
  set(true);
  std::string fast = run();
  set(false);
  std::string plain = run();
  set(true);
  return {std::move(fast), std::move(plain)};
}

// Each statement, which has a WHERE, answers alike with the switch on and
// off, with the rows of WITH NOINDEX (scan_rows.h), and with no error.
template <class Switch, class Run>
void expect_switched_answers_of_a_scan(Switch set, Run run, const std::vector<std::string>& statements) {
  for (const std::string& s : statements) {
    const auto [fast, plain] = answers_on_and_off(set, [&] { return run(s); });
    EXPECT_EQ(fast, plain) << s;
    std::string scan = s;
    scan.insert(scan.find(" WHERE"), " WITH NOINDEX");
    EXPECT_EQ(plan_rows_disagree(s, fast, scan, run), "") << s;
    EXPECT_EQ(fast.find("ERR"), std::string::npos) << s << "\n" << fast;
  }
}

}  // namespace qlr::test
