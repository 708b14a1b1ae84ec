// The slow-query log: threshold, text normalisation, parameter lists with
// their allow and deny lists, and secrets that never reach the warning.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/dbs/context.h"
#include "engine/exe/slow_log.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/syn/entry.h"

namespace qlr::engine::exe {
namespace {

using namespace std::chrono_literals;
using sql::Value;

// The unit is the largest one in which the time is at least 1, and trailing zeros of the fraction
// go: 12345000ns is 12.345ms, 2s has no point at all. Nothing is rounded, so one nanosecond over a
// second keeps all nine decimals. Zero falls through to ns.
TEST(SlowLogTest, ElapsedTimeText) {
  const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
      {1500ms, "1.5s"}, {2s, "2s"}, {12345000ns, "12.345ms"}, {800us, "800µs"}, {15ns, "15ns"}, {0ns, "0ns"},
      {1000000001ns, "1.000000001s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(format_elapsed(d), want);
}

TEST(SlowLogTest, WhiteSpaceCollapses) {
  // The run of newline and tab becomes one space like a run of blanks, and the ends are trimmed.
  EXPECT_EQ(normalise_space("  SELECT *\n\tFROM   t  "), "SELECT * FROM t");
  // The collapse pays no heed to quotes, so a string literal in the logged text can be shorter
  // than the one that ran. The ideographic space and the no-break space count as white space too.
  EXPECT_EQ(normalise_space("'a    b'\u3000x\u00a0y"), "'a b' x y");
  EXPECT_EQ(normalise_space(""), "");
}

class SlowLogMessageTest : public ::testing::Test {
 protected:
  SlowLogMessageTest() {
    dbs::Context c = dbs::Context::new_root();
    c.add_value("a", std::make_shared<const Value>(Value(1)));
    c.add_value("b", std::make_shared<const Value>(Value::strand("two")));
    // NONE is a value the list leaves out, just as it does a parameter with no value at all.
    c.add_value("n", std::make_shared<const Value>(Value::none()));
    c.add_value("password", std::make_shared<const Value>(Value::strand("hunter2")));
    // The name gives nothing away, so only its use as an argument of a crypto function can get
    // this one redacted.
    c.add_value("p", std::make_shared<const Value>(Value::strand("s3cret")));
    // Shares its first letters with password yet must be shown: a match on "pass" alone would hide
    // it.
    c.add_value("passenger", std::make_shared<const Value>(Value::strand("ann")));
    c.add_value("userPassword", std::make_shared<const Value>(Value::strand("hunter2")));
    c.add_value("api_key", std::make_shared<const Value>(Value::strand("hunter2")));
    ctx_ = dbs::Context::freeze(std::move(c));
  }

  // Empty when the time is under the threshold. Only the first statement of the query is passed
  // on, by a pointer into q, which lives until the message is built.
  std::optional<std::string> message(std::string_view query, std::chrono::nanoseconds elapsed) {
    auto q = syn::parse(query);
    EXPECT_TRUE(q) << q.error().message();
    return slow_log_message(log_, *ctx_, elapsed, &q->statements.at(0), nullptr, nullptr);
  }

  // The threshold is 1,000,000 ns, which is 1 ms, with both lists empty. Cases may overwrite the
  // lists, since each test gets a fresh fixture.
  kvs::SlowLog log_{sql::Duration::from_nanos(1'000'000), {}, {}};
  dbs::FrozenContext ctx_;
};

TEST_F(SlowLogMessageTest, ThresholdIsInclusive) {
  EXPECT_FALSE(message("RETURN $a", 999999ns));
  EXPECT_EQ(message("RETURN $a", 1ms), "Slow query detected - time: 1ms - query: RETURN $a - params: [ $a=1 ]");
}

TEST_F(SlowLogMessageTest, ParameterLists) {
  struct Case {
    std::vector<std::string> allow, deny;
    std::string_view query, params;
  };
  // An empty allow list admits every name, a filled one only its own, and deny wins where a name
  // is in both. Parameters are listed per use, in query order, so $a used twice appears twice.
  const Case cases[] = {
      {{}, {}, "RETURN [$a, $a, $b, $n, $missing]", "$a=1, $a=1, $b='two'"},
      {{"a"}, {}, "RETURN [$a, $b]", "$a=1"},
      {{"a"}, {"a"}, "RETURN [$a, $b]", ""},
      {{}, {"b"}, "RETURN [$a, $b]", "$a=1"},
      // Secrets: by name, and as arguments of crypto functions.
      {{}, {}, "RETURN [$password, $a]", "$password=[REDACTED], $a=1"},
      {{}, {}, "RETURN crypto::argon2::generate($p)", "$p=[REDACTED]"},
      {{}, {}, "RETURN [$passenger, $userPassword, $api_key]",
       "$passenger='ann', $userPassword=[REDACTED], $api_key=[REDACTED]"},
      // Permission expressions are not what ran.
      {{}, {}, "DEFINE TABLE x PERMISSIONS FOR select WHERE $a", ""},
      {{}, {}, "DEFINE FIELD f ON x VALUE $a PERMISSIONS FOR select WHERE $b", "$a=1"},
  };
  for (const auto& c : cases) {
    log_.param_allow = c.allow;
    log_.param_deny = c.deny;
    auto m = message(c.query, 2ms);
    ASSERT_TRUE(m);
    // The closing bracket is part of the search, so a parameter too many at either end fails the
    // row.
    EXPECT_NE(m->find("params: [ " + std::string(c.params) + " ]"), std::string::npos) << *m;
    EXPECT_EQ(m->find("hunter2"), std::string::npos);
    EXPECT_EQ(m->find("s3cret"), std::string::npos);
  }
}

TEST_F(SlowLogMessageTest, LetTextAndItsValue) {
  auto q = syn::parse("LET $x: int = $a + 1");
  ASSERT_TRUE(q);
  const auto* set = q->statements.at(0).get<sql::SetStatement>();
  ASSERT_NE(set, nullptr);
  // Of the three pointers one is set per call. The LET form logs the whole statement, the last
  // form only the expression on its right-hand side; $a is found in both.
  auto first = slow_log_message(log_, *ctx_, 1s, nullptr, set, nullptr);
  EXPECT_EQ(first, "Slow query detected - time: 1s - query: LET $x: int = $a + 1 - params: [ $a=1 ]");
  auto second = slow_log_message(log_, *ctx_, 1s, nullptr, nullptr, &set->what);
  EXPECT_EQ(second, "Slow query detected - time: 1s - query: $a + 1 - params: [ $a=1 ]");
}

}  // namespace
}  // namespace qlr::engine::exe
