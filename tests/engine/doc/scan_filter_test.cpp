// The scan filter against the evaluator: for every condition and record of
// the tables below, a certain verdict must be the truthiness the evaluator
// computes, and a record the evaluator fails on gets no verdict (a dropped
// record would hide the error, a passed one skips the evaluator).
#include "engine/doc/scan_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/eval/eval.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

sql::Value parse(std::string_view text) {
  auto q = syn::parse(text);
  if (!q || q->statements.size() != 1 || !q->statements[0].value()) {
    throw std::runtime_error("not a single value: " + std::string(text));
  }
  return *q->statements[0].value();
}

const std::vector<const char*> kRecords = {
    "{ a: 1, b: 'k3', n: NULL, o: { x: 1, y: { z: 'deep' } }, tags: ['x', 'y'], link: u:1, f: true }",
    "{ a: 2.5, b: 'k4', n: 0, o: 'text', tags: [], f: false }",
    "{ a: 50000dec, b: NULL, o: { x: NONE }, at: d'2024-01-01T00:00:00Z', d: 1h }",
    "{ a: [1, 60000], b: ['k3'], o: { x: [1, 2] } }",
    "{ a: 'text', b: 3, o: { x: { y: 1 } } }",
    "{}",
    "{ a: 9223372036854775807, b: 'K3' }",
    "{ a: -1, b: 'k3 ', n: 1f }",
};

struct Case {
  const char* cond;
  bool compiled;
  // Whether some record gets a certain verdict (the fast path answers).
  bool answers;
};

TEST(ScanFilter, AnswersAsTheEvaluatorDoes) {
  DocFixture f;
  const std::vector<Case> cases = {
      {"a < 50000 AND b = 'k3'", true, true},
      {"a <= 50000 OR b == NULL", true, true},
      {"a = 1 OR a != 2.5", true, true},
      {"a >= 1 AND a <= 9223372036854775807", true, true},
      {"a > -1 OR a < 1", true, true},
      {"a < 1 OR a > 9223372036854775807", true, true},
      {"a <= -2 OR a >= 9223372036854775807", true, true},
      {"a = -1 AND a != 1", true, true},
      {"n = 1 OR n != 0", true, true},
      {"b != 'k3' AND b = 'K3'", true, true},
      {"b = 'k3' OR b != 'k4'", true, true},
      {"a = NONE", true, true},
      {"n = NULL", true, true},
      {"n == NONE", true, true},
      {"!n", true, true},
      {"!(a > 1 AND b != 'k4')", true, true},
      {"(n ?? 7) > 5", true, true},
      {"(f ?: a) = 1", true, true},
      {"f", true, true},
      {"a > 'a'", true, true},
      {"a INSIDE [1, 2.5, 'text']", true, true},
      {"a NOTINSIDE [[1, 60000]]", true, true},
      {"b IN ['k3', 3]", true, true},
      {"at > d'2023-06-01T00:00:00Z' OR d = 1h", true, true},
      {"a CONTAINS 60000", true, true},
      {"tags CONTAINS 'y'", true, true},
      {"b ~ 'k'", true, true},
      {"o.x = 1", true, true},
      {"o.y.z = 'deep'", true, true},
      {"o.x = NONE", true, true},
      {"o.x.y = 1", true, true},
      {"link.v = 2", true, false},
      {"link = u:1", false, false},
      {"a + 1 > 2", false, false},
      {"a[0] = 1", false, false},
      {"$param = 1 OR a = 1", false, false},
      {"string::len(b) > 1", false, false},
      {"<int> a > 0", false, false},
      {"a < 50000 AND (SELECT * FROM u)", false, false},
  };
  std::vector<sql::Value> records;
  for (const char* r : kRecords) records.push_back(parse(r));
  for (const Case& c : cases) {
    const sql::Value cond = parse(c.cond);
    auto filter = ScanFilter::compile(cond, f.options().depth);
    ASSERT_EQ(filter.has_value(), c.compiled) << c.cond;
    if (!filter) continue;
    bool answered = false;
    for (size_t i = 0; i < records.size(); ++i) {
      const ScanFilter::Verdict v = filter->test(records[i].as_object());
      EngineResult<sql::Value> want = sql::Value();
      eval::run_on_big_stack([&] {
        eval::Stk stk;
        eval::CursorDoc doc(nullptr, records[i]);
        want = eval::compute(cond, stk, f.context(), f.options(), &doc);
      });
      if (!want) {
        EXPECT_EQ(v, ScanFilter::Verdict::Unknown) << c.cond << " on " << kRecords[i];
        continue;
      }
      if (v == ScanFilter::Verdict::Unknown) continue;
      answered = true;
      EXPECT_EQ(v == ScanFilter::Verdict::Passes, want->is_truthy()) << c.cond << " on " << kRecords[i];
    }
    EXPECT_EQ(answered, c.answers) << c.cond;
  }
}

TEST(ScanFilter, LeavesShallowDepthsToTheEvaluator) {
  const sql::Value cond = parse("a < 1 AND (b = 2 OR c = 3)");
  EXPECT_FALSE(ScanFilter::compile(cond, 3).has_value());
  EXPECT_TRUE(ScanFilter::compile(cond, 120).has_value());
}

}  // namespace
}  // namespace qlr::engine::doc::test
