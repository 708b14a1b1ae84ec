// A real store on a temporary folder with a clock the test moves, and
// small builders for work requests and the rows the queue writes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "store/store_shortcuts.h"
#include "model/work.h"
#include "ports/store_records.h"
#include "ports/work_records.h"
#include "store/operation.h"
#include "store/work_rows.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {

// Holds whole seconds, so now() never has a nanosecond part. The atomic lets a test move the time
// while another thread reads it.
class SettableClock final : public ports::Clock {
 public:
  explicit SettableClock(platform::UtcTime at) : seconds_(at.unix_seconds()) {}
  // The conversion is dereferenced unchecked, so set() must be given seconds that UtcTime can
  // represent.
  platform::UtcTime now() const override { return *platform::UtcTime::from_unix_seconds(seconds_.load()); }
  void set(std::int64_t seconds) { seconds_.store(seconds); }

 private:
  std::atomic<std::int64_t> seconds_;
};

// The nanoseconds count forward from the second, also before 1970: at(-5, 10) is ten nanoseconds
// after second -5.
inline platform::UtcTime at(std::int64_t seconds, std::uint32_t nanos = 0) {
  return *platform::UtcTime::from_parts(seconds, nanos);
}

// The unchecked constructor lets a test build keys that validation refuses, such as "Not_Kebab",
// so that the refusal happens in the code under test.
inline model::WorkKey work_key(std::string kind, std::string input = "in", std::uint32_t revision = 1) {
  return model::WorkKey{model::WorkKind::from_text_unchecked(std::move(kind)), std::move(input), revision};
}

// Twenty-five zeros and the tail make a 26-character id. The same letter gives the same stream
// again, a different letter another one.
inline model::StreamId session(char tail) {
  return model::StreamId::session(model::NodeId::from_text_unchecked(std::string(25, '0') + tail));
}

// Requests that keep the default aggregate all share session A, so at most one of their items can
// run at a time.
inline model::WorkRequest request(model::WorkKey key, model::StreamId aggregate = session('A'),
                                  model::WorkClass work_class = model::WorkClass::understanding,
                                  std::uint8_t priority = 5) {
  return model::WorkRequest{std::move(aggregate), std::move(key), work_class, priority};
}

class WorkStoreTest : public StoreTest {
 protected:
  // A failed assertion leaves this method before store_ is filled, which is why TearDown looks at
  // store_ before closing it.
  void SetUp() override {
    clock_ = std::make_shared<SettableClock>(at(1000));
    auto opened = open_store_under_test(cognition(), clock_);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (store_) {
      ASSERT_TRUE(store_->close());
    }
  }

  MemoryStore& store() { return *store_; }

  // Creates an item that must be new.
  model::Work enqueue(model::WorkRequest req, platform::UtcTime when = at(100)) {
    auto created = store().create(std::move(req), when);
    EXPECT_TRUE(created) << created.error();
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and an empty Work is returned.
    if (!created) return {};
    EXPECT_TRUE(created->second);
    return created->first;
  }

  // The default lease end, 2000, lies 1000 seconds after the instant at which SetUp starts the
  // clock.
  ports::ClaimRequest claim_request(std::int64_t until = 2000) const {
    ports::ClaimRequest r;
    r.owner = "worker-1";
    r.until = at(until);
    return r;
  }

  // The event names of the item's stream, in sequence order.
  std::string stream_names(const model::Work& work) {
    // There is no ORDER BY: the sequence order rests on the row ids, which are arrays of stream
    // key and sequence number.
    return last_json(store(), "SELECT VALUE name FROM qn_stream_events WHERE stream = $stream;",
                     bind_list({{"stream", engine::sql::Value::strand(work.stream().key())}}));
  }

  // One field of a row, as compact JSON.
  std::string field(std::string_view table, const engine::sql::Id& id, std::string_view name) {
    // The field name becomes part of the query text, while the id is bound as a parameter, so pass
    // plain field names only.
    return last_json(store(), "SELECT VALUE " + std::string(name) + " FROM ONLY $id;",
                     bind_list({{"id", record_id(table, id)}}));
  }
  std::string work_field(const model::Work& work, std::string_view name) {
    return field(kWorksTable, engine::sql::Id::string(work.id.as_str()), name);
  }
  std::string busy_target(const model::StreamId& aggregate) {
    return field(kWorkBusyTable, engine::sql::Id::string(aggregate.key()), "target");
  }

  // Replaces the record text of the work row (and of its order row) with
  // the given item's, leaving the plain fields as they were.
  void tamper_record(const model::Work& row_of, const model::Work& content) {
    // The order row's id is computed from row_of, so row_of must still have the creation time and
    // id it was stored with. Otherwise the second UPDATE would address another row.
    auto text = json_text(content);
    ASSERT_TRUE(text) << text.error();
    auto done = run_query(store(), "UPDATE $id SET record = $text; UPDATE $order SET record = $text;",
                          bind_list({{"id", record_id(kWorksTable, row_of.id.as_str())},
                                     {"order", record_id(kWorkOrderTable, work_order_id(work_order_key(row_of)))},
                                     {"text", engine::sql::Value::strand(*text)}}));
    ASSERT_TRUE(done) << done.error();
  }

  std::shared_ptr<SettableClock> clock_;
  std::optional<MemoryStore> store_;
};

// Joins the inputs with commas in list order, so a test can compare content and order at once; an
// empty list gives an empty string.
inline std::string inputs(const std::vector<model::Work>& works) {
  std::string out;
  for (const auto& w : works) out += (out.empty() ? "" : ",") + w.key.input;
  return out;
}

}  // namespace qlr::store::test
