// A statement's answer with a fast path switched on and then off, the
// switch left on: the pair fast-path tests compare.
#pragma once

#include <string>
#include <utility>

namespace qlr::test {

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
