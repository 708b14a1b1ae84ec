// The error code of a result that must have failed, for the kvs suites.
#pragma once

#include <gtest/gtest.h>

#include "engine/err/engine_error.h"

namespace qlr::engine::kvs::test {

template <class T>
ErrorCode code_of(const EngineResult<T>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? ErrorCode::Unreachable : r.error().code();
}

}  // namespace qlr::engine::kvs::test
