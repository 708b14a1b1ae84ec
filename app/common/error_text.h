// Port and model errors become the tool's text through their display form.
#pragma once

#include <type_traits>
#include <utility>

#include "app/common/error.h"

namespace qlr::app {

template <class T, class E>
Result<T> as_text(qlr::Result<T, E>&& r) {
  if (!r) return fail(r.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace qlr::app
