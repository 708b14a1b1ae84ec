// The router's shaping of statement responses, and the maintenance loops'
// settings.
#include "engine/client/router.h"

#include <gtest/gtest.h>

#include "engine/client/local_engine.h"

namespace qlr::engine::client {
namespace {

using sql::Value;

// Wraps one outcome, a value or an error, as the complete response list of a query with a single
// statement. Tests that need a second statement append it to the returned vector.
std::vector<exe::Response> one(EngineResult<Value> v) {
  std::vector<exe::Response> r;
  r.push_back(exe::Response{sql::Duration::from_secs(1), std::move(v), exe::QueryType::Other});
  return r;
}

Value arr(std::vector<Value> items) { return Value(sql::Array(std::move(items))); }

// When one value is asked for, an array of exactly one element is unwrapped, so [7] gives 7. An
// array of two, an empty array and NULL give NONE, and a value that is no array passes as it is.
// Otherwise the value is returned whole, NULL included.
TEST(TakeResult, OneAndAll) {
  struct Case {
    bool one;
    Value value;
    const char* out;
  };
  Case cases[] = {
      {true, arr({Value(7)}), "7"},           {true, arr({Value(7), Value(8)}), "NONE"},
      {true, arr({}), "NONE"},                {true, Value::null(), "NONE"},
      {true, Value(5), "5"},                  {false, arr({Value(7), Value(8)}), "[7, 8]"},
      {false, Value::null(), "NULL"},
  };
  for (auto& c : cases) {
    // c.value is copied into the response, so the failure message can still print it.
    auto r = take_result(c.one, one(c.value));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->to_sql(), c.out) << c.value.to_sql() << " one=" << c.one;
  }
  // With no statement at all, the flag alone decides between an empty array and NONE.
  EXPECT_EQ(take_result(false, {})->to_sql(), "[]");
  EXPECT_TRUE(take_result(true, {})->is_none());
  // A failed statement reports its own error whichever way the flag is set.
  for (bool o : {true, false})
    EXPECT_EQ(take_result(o, one(std::unexpected(EngineError::make(ErrorCode::NsEmpty)))).error().message(),
              "Specify a namespace to use");
}

TEST(ToQueryResponse, IndexesTimesAndOutcomes) {
  auto rs = one(Value(1));
  rs.push_back(exe::Response{sql::Duration::from_secs(2), std::unexpected(EngineError::make(ErrorCode::DbEmpty)),
                             exe::QueryType::Other});
  QueryResponse q = to_query_response(std::move(rs));
  ASSERT_EQ(q.results.size(), 2u);
  // Each result is paired with its statement's position, counted from 0, so the second one carries
  // 1.
  EXPECT_EQ(q.results[1].first, 1u);
  EXPECT_EQ(q.results[1].second.first.execution_time, sql::Duration::from_secs(2));
  // The failure stays in its own slot, and the response as a whole is still built with both
  // entries.
  EXPECT_FALSE(q.results[1].second.second);
  EXPECT_TRUE(q.live_streams.empty());
}

TEST(BackgroundTasks, IntervalsAndTheirText) {
  ConnectionConfig c;
  auto d = background_intervals(c);
  // This has to come before the assignments below, since it covers a configuration with no
  // interval set.
  EXPECT_EQ(d, kvs::BackgroundTaskIntervals::defaults());
  c.node_refresh_interval = sql::Duration::from_secs(1);
  c.changefeed_gc_interval = sql::Duration::from_nanos(1'500'000'000);
  auto i = background_intervals(c);
  EXPECT_EQ(i.node_registration, std::chrono::seconds(1));
  // 1500000000 nanoseconds must arrive as 1500 milliseconds. Rounding to whole seconds would give
  // 1 or 2 seconds.
  EXPECT_EQ(i.changefeed_cleanup, std::chrono::milliseconds(1500));
  // Not set above, so it keeps its default while the other two change.
  EXPECT_EQ(i.index_compaction, std::chrono::seconds(5));
  EXPECT_EQ(short_duration(std::chrono::seconds(5)), "5s");
  EXPECT_EQ(short_duration(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(short_duration(std::chrono::milliseconds(300)), "300ms");
  EXPECT_EQ(short_duration(std::chrono::microseconds(20)), "20µs");
  EXPECT_EQ(short_duration(std::chrono::nanoseconds(7)), "7ns");
  // Seconds are the largest unit used, so five minutes print as 300s. Below a second the unit
  // steps down, as with 300ms above.
  EXPECT_EQ(short_duration(std::chrono::seconds(300)), "300s");
}

}  // namespace
}  // namespace qlr::engine::client
