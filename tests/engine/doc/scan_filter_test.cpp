// The scan filter against the evaluator: for every condition and record of
// the tables below, a certain verdict must be the truthiness the evaluator
// computes, and a record the evaluator fails on gets no verdict (a dropped
// record would hide the error, a passed one skips the evaluator).
#include "engine/doc/scan_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_field_bytes.h"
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

// Whether `filter` gave `cond` a certain verdict on some of `records`;
// each certain verdict is checked against the evaluator.
bool answers_as_the_evaluator(DocFixture& f, const ScanFilter& filter, const sql::Value& cond,
                              const std::vector<sql::Value>& records, const std::string& what) {
  bool answered = false;
  for (size_t i = 0; i < records.size(); ++i) {
    const ScanFilter::Verdict v = filter.test(records[i].as_object());
    EngineResult<sql::Value> want = sql::Value();
    eval::run_on_big_stack([&] {
      eval::Stk stk;
      eval::CursorDoc doc(nullptr, records[i]);
      want = eval::compute(cond, stk, f.context(), f.options(), &doc);
    });
    if (!want) {
      EXPECT_EQ(v, ScanFilter::Verdict::Unknown) << what << " on " << records[i].to_sql();
      continue;
    }
    if (v == ScanFilter::Verdict::Unknown) continue;
    answered = true;
    EXPECT_EQ(v == ScanFilter::Verdict::Passes, want->is_truthy()) << what << " on " << records[i].to_sql();
  }
  return answered;
}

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
    EXPECT_EQ(answers_as_the_evaluator(f, *filter, cond, records, c.cond), c.answers) << c.cond;
  }
}

// Conditions of comparisons joined by AND, tested clause by clause and by
// walking their nodes: the same verdict on every record (numbers of every
// kind, texts, NONE and NULL, missing fields, arrays, objects, links), and
// each certain one the evaluator's; a verdict the stored bytes give is the
// same.
TEST(ScanFilter, ClauseChainsGiveTheVerdictsOfTheNodes) {
  DocFixture f;
  const char* conds[] = {
      "a < 50000 AND b = 'k3'",
      "b = 'k3' AND a < 50000",
      "50000 > a AND 'k3' = b",
      "a = 1",
      "1 = a",
      "a >= 1 AND a <= 9223372036854775807 AND b != 'k4'",
      "a == 1 AND b == 'k3'",
      "a != 1 AND b != 'k4'",
      "(a > 0) AND (b = 'k3')",
      "a = NONE AND b = NULL",
      "n = NULL AND a < 2",
      "x = 1 AND a = 1",
      "a = 1 AND x = NONE",
      "a < 1.5 AND a > 0.5",
      "a = 1f AND a = 1dec",
      "a = 50000dec AND b = NULL",
      "a > 'a' AND b = 3",
      "a INSIDE [1, 2.5] AND b ~ 'k'",
      "o = 1 AND a = 1",
      "a = 1 AND o = 1",
      "tags CONTAINS 'y' AND a = 1",
      "link = 1 AND a = 1",
      "a = -0 AND b = 'k3'",
      "a > -9223372036854775808 AND a < 9223372036854775807",
      "a = 1 AND a = 1 AND a = 1 AND b = 'k3'",
      // Texts of every length around the literal's, empty, outside ASCII.
      "b = '' AND a != 0",
      "'k3' != b AND a <= 1",
      "b = 'k\u00e9' OR b = 'k3'",
      "b = 'k\u00e9' AND 'k3 ' != b",
      "a = 'k3' AND b != 'k3'",
  };
  std::vector<sql::Value> records;
  for (const char* r : kRecords) records.push_back(parse(r));
  for (const char* r : {"{ a: 1, b: 'k3' }", "{ a: 1f, b: 'k3' }", "{ a: 1dec, b: 'k3' }", "{ a: NONE, b: NULL }",
                        "{ a: -0f, b: 'k3' }", "{ a: 0, b: 'k3' }", "{ a: 49999, b: 'k3' }", "{ a: 50000, b: 'k3' }",
                        "{ a: 1, b: 'k4', x: 1 }", "{ a: 1, o: 1, link: 1 }", "{ b: 'k3' }", "{ a: 1, b: 3 }",
                        "{ a: -9223372036854775808, b: 'k3' }", "{ a: 'b', b: 3 }", "{ a: 0, b: '' }",
                        "{ a: 1, b: 'k' }", "{ a: 1, b: 'k33' }", "{ a: 1, b: 'k\u00e9' }", "{ a: 'k3', b: 'k\u00e9' }",
                        "{ a: 2, b: 'k4' }", "{ b: 'k3', a: 1 }"}) {
    records.push_back(parse(r));
  }
  size_t decided = 0;
  for (const char* c : conds) {
    const sql::Value cond = parse(c);
    auto filter = ScanFilter::compile(cond, f.options().depth);
    auto walk = ScanFilter::compile(cond, f.options().depth, false);
    ASSERT_TRUE(filter.has_value() && walk.has_value()) << c;
    EXPECT_FALSE(walk->stored_tests()) << c;
    std::vector<ScanFilter::Verdict> walked;
    for (const sql::Value& r : records) walked.push_back(walk->test(r.as_object()));
    // Chains with their typed clauses answered from the kept values.
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(filter->test(records[i].as_object()), walked[i]) << c << " on " << records[i].to_sql();
    }
    EXPECT_TRUE(answers_as_the_evaluator(f, *filter, cond, records, c)) << c;
    EXPECT_TRUE(answers_as_the_evaluator(f, *walk, cond, records, c)) << c;
    // The same records as stored: where the bytes decide, as the built fields do.
    for (size_t i = 0; i < records.size() && filter->stored_tests(); ++i) {
      const std::vector<uint8_t> bytes = sql::encode_stored_record(records[i]).value();
      std::vector<std::string_view> at(filter->fields().size());
      const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!sql::plain_field_bytes(view, filter->fields(), at)) continue;
      const ScanFilter::Verdict v = filter->test_stored(at);
      if (v == ScanFilter::Verdict::Unknown) continue;
      ++decided;
      EXPECT_EQ(v, walked[i]) << c << " stored " << records[i].to_sql();
    }
  }
  // Integers and texts of their own kinds, failing and passing.
  EXPECT_GE(decided, 100u);
}

TEST(ScanFilter, LeavesShallowDepthsToTheEvaluator) {
  const sql::Value cond = parse("a < 1 AND (b = 2 OR c = 3)");
  EXPECT_FALSE(ScanFilter::compile(cond, 3).has_value());
  EXPECT_TRUE(ScanFilter::compile(cond, 120).has_value());
}

}  // namespace
}  // namespace qlr::engine::doc::test
