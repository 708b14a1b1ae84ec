// The store's tests run twice: as products run, and with every engine
// shortcut group off (ctest label shortcuts-off sets QLR_TEST_SHORTCUTS=off),
// against the same expectations.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "store/memory_store.h"

namespace qlr::store {

[[nodiscard]] inline engine::dbs::Shortcuts shortcuts_under_test() {
  const char* v = std::getenv("QLR_TEST_SHORTCUTS");
  return v != nullptr && std::strcmp(v, "off") == 0 ? engine::dbs::Shortcuts::all_off()
                                                     : engine::dbs::Shortcuts::all_on();
}

[[nodiscard]] inline ports::Result<MemoryStore> open_store_under_test(const std::filesystem::path& directory,
                                                                      ports::ClockHandle clock) {
  return MemoryStore::open(directory, std::move(clock), shortcuts_under_test());
}

// What `run` answers with the datastore's group `s` on, then with it off
// (the long way); the set is as it was afterwards.
template <class Run>
[[nodiscard]] std::pair<std::string, std::string> answers_with_and_without(const MemoryStore& store,
                                                                           engine::dbs::Shortcut s, Run run) {
  const engine::dbs::Shortcuts was = store.shared().datastore.shortcuts();
  store.shared().datastore.set_shortcuts_for_tests(engine::dbs::Shortcuts::all_on());
  std::string fast = run();
  store.shared().datastore.set_shortcuts_for_tests(engine::dbs::Shortcuts::all_on().without(s));
  std::string plain = run();
  store.shared().datastore.set_shortcuts_for_tests(was);
  return {std::move(fast), std::move(plain)};
}

}  // namespace qlr::store
