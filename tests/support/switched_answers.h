// A statement's answer with a fast path switched on and then off, the
// switch left on: the pair fast-path tests compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/dbs/shortcuts.h"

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

}  // namespace qlr::test
