// Errors as values. Every layer names its own error type E and uses
// Result<T, E> (or its own alias, e.g. model::Result<T>). Failures never
// travel as exceptions across a layer boundary.
#pragma once

#include <expected>
#include <utility>

namespace qlr {

template <class T, class E>
using Result = std::expected<T, E>;

// Builds the failure side: `return fail(ModelError::invariant("..."));`
template <class E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace qlr

// QLR_TRY(expr): evaluates a Result; on failure returns its error from the
// enclosing function (converted to that function's error type when the
// types differ and a conversion exists); on success yields the value.
//   auto id = QLR_TRY(NodeId::parse(text));
// QLR_TRY_VOID(expr) does the same for Result<void, E>.
#define QLR_TRY(expr)                                                  \
  ({                                                                   \
    auto&& qlr_try_r_ = (expr);                                        \
    if (!qlr_try_r_.has_value())                                       \
      return std::unexpected(std::move(qlr_try_r_).error());           \
    std::move(qlr_try_r_).value();                                     \
  })

#define QLR_TRY_VOID(expr)                                             \
  do {                                                                 \
    auto&& qlr_try_r_ = (expr);                                        \
    if (!qlr_try_r_.has_value())                                       \
      return std::unexpected(std::move(qlr_try_r_).error());           \
  } while (0)
