// A table of damaged keys for the decoders: each read must fail with
// exactly its message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "engine/key/codec.h"
#include "key_test_util.h"

namespace qlr::engine::key::test {

struct DecodeRefusal {
  const char* what;
  const char* bytes;
  std::function<DecodeResult<bool>(Reader&)> read;
  const char* message;
};

inline void expect_refusals(std::span<const DecodeRefusal> cases) {
  for (const auto& c : cases) {
    auto b = hex(c.bytes);
    Reader r(b);
    auto got = c.read(r);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), c.message) << c.what;
  }
}

}  // namespace qlr::engine::key::test
