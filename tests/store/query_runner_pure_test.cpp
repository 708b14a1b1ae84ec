/*
 * Checks the helpers that turn plain C++ values into engine values for a query: integers, record
 * ids, id ranges, named bindings, and lists or records of the model. Each test builds a value in
 * memory and looks at its kind, its SQL text or its JSON; no store is opened and no query runs.
 * Conversions that can fail return a result, which has to be tested before it is read. The integer
 * limit is the one they share: what a signed 64-bit integer cannot hold is refused.
 */
#include <gtest/gtest.h>

#include "engine/sql/value/thing.h"
#include "store/query_runner.h"

namespace qlr::store::test {
namespace {

using engine::sql::Id;
using engine::sql::Value;

TEST(QueryRunnerValues, IntegersMustFitTheEngine) {
  auto largest = int_value(9223372036854775807ull);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->into_json(), json::Value(9223372036854775807ll));
  auto zero = int_value(0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->into_json(), json::Value(0));
  // The first number past the limit, 2^63, and the largest unsigned one, 2^64 - 1. A plain cast to
  // signed would turn them into negative numbers.
  for (std::uint64_t n : {9223372036854775808ull, 18446744073709551615ull}) {
    auto refused = int_value(n);
    ASSERT_FALSE(refused) << n;
    EXPECT_EQ(refused.error().to_string(), "magasin : out of range integral type conversion attempted");
  }
}

// Text gives a string id and an int64 gives a number id. An Id built beforehand is taken as it is,
// and its colon makes the engine quote it in backticks.
TEST(QueryRunnerValues, RecordIdsKeepTheirIdKind) {
  struct Case {
    Value value;
    Id::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {record_id("qn_meta", "journal"), Id::Kind::String, "qn_meta:journal"},
      {record_id("qn_meta", std::string("counts")), Id::Kind::String, "qn_meta:counts"},
      {record_id("qn_journal", std::int64_t{7}), Id::Kind::Number, "qn_journal:7"},
      {record_id("qn_heads", Id::string("node:01")), Id::Kind::String, "qn_heads:`node:01`"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.value.is_thing());
    EXPECT_EQ(c.value.as_thing().id.kind(), c.kind);
    EXPECT_EQ(c.value.as_thing().to_sql(), c.text);
  }
}

// The range from 3 to 9 covers the ids 4 to 9, so a reader can pass the last id it has seen as the
// start without getting that row again.
TEST(QueryRunnerValues, RangeExcludesItsStartAndIncludesItsEnd) {
  auto range = record_range("qn_journal", Id(std::int64_t{3}), Id(std::int64_t{9}));
  ASSERT_TRUE(range);
  ASSERT_TRUE(range->is_thing());
  const auto& thing = range->as_thing();
  EXPECT_EQ(thing.tb, "qn_journal");
  ASSERT_EQ(thing.id.kind(), Id::Kind::Range);
  EXPECT_EQ(thing.id.as_range().beg_kind, engine::sql::BoundKind::Excluded);
  EXPECT_EQ(thing.id.as_range().beg.as_number(), 3);
  EXPECT_EQ(thing.id.as_range().end_kind, engine::sql::BoundKind::Included);
  EXPECT_EQ(thing.id.as_range().end.as_number(), 9);
}

TEST(QueryRunnerValues, BindListPutsPairsInOrderAndLaterNamesReplace) {
  // b is given twice: the later 3 replaces the 1, leaving two entries, and iteration starts at a
  // because names are kept in order.
  BindList binds = bind_list({{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}});
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds.begin()->first, "a");
  EXPECT_EQ(binds.at("b").into_json(), json::Value(3));
}

TEST(QueryRunnerValues, HostValuesBindInTheirSerialisedForm) {
  auto text = bind_value(std::string("héllo"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->is_strand());
  auto list = bind_value(std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->into_json(), json::Value(json::Array{json::Value("a"), json::Value("b")}));
  // The integer limit also holds for values that go through bind_value.
  auto too_big = bind_value(std::uint64_t{18446744073709551615ull});
  EXPECT_FALSE(too_big);
}

}  // namespace
}  // namespace qlr::store::test

#include "model/node.h"
#include "store/journal_row.h"

namespace qlr::store::test {
namespace {

TEST(QueryRunnerValues, DomainRecordsBindInTheirModelForm) {
  auto kinds = bind_value(std::vector<model::NodeKind>{model::NodeKind::note});
  ASSERT_TRUE(kinds) << kinds.error();
  EXPECT_EQ(kinds->into_json(), json::Value(json::Array{model::to_json(model::NodeKind::note)}));

  JournalRow row{7, 1, "profile", model::EventClass::telemetry, "node.created", "{}"};
  auto rows = bind_value(std::vector<JournalRow>{row});
  ASSERT_TRUE(rows) << rows.error();
  // The JSON is kept in a named value because first refers into it.
  const json::Value bound = rows->into_json();
  ASSERT_TRUE(bound.is_array());
  const json::Value& first = bound.as_array().at(0);
  // The engine holds the numbers as integers and the class as its name.
  ASSERT_NE(first.find("position"), nullptr);
  EXPECT_EQ(*first.find("position"), json::Value(7));
  EXPECT_EQ(*first.find("class"), json::Value("telemetry"));
}

}  // namespace
}  // namespace qlr::store::test
