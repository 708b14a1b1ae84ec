// Query texts evaluated with the built-in and method dispatchers plugged
// into the evaluator, for table-driven tests of the function families.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/eval/fixture.h"
#include "engine/exe/query.h"
#include "engine/fnc/dispatch.h"

namespace qlr::engine::fnc::test {

struct Case {
  std::string_view query;
  std::string_view expected;  // the value's text, or "ERR: " and the message
};

class Bench : public eval::test::EvalFixture {
 public:
  Bench() {
    // Statements inside closures (THROW, IF) need the executor's seam.
    exe::install_seams();
    fnc::install();
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(eval(c.query), c.expected) << c.query;
  }
};

}  // namespace qlr::engine::fnc::test
