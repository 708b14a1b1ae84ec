// Runs test code on a thread with a small stack, as an embedder's thread may
// have, for the tests of code that recurses over outside input.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/thread.h"

namespace qlr::test {

inline constexpr std::size_t kSmallStackBytes = std::size_t{128} << 10;

// What `f` returned on such a thread, handed back to the caller's (which
// destroys it there); nothing when the thread could not start or panicked.
template <class F>
auto on_small_stack(F&& f) -> std::optional<std::invoke_result_t<std::decay_t<F>&>> {
  auto handle = platform::spawn("small-stack", kSmallStackBytes, std::forward<F>(f));
  if (!handle) return std::nullopt;
  auto joined = handle->join();
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

}  // namespace qlr::test
