// A real store on a temporary folder whose clock the test sets, with small
// builders for events and direct row writes that go around the journal.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store_shortcuts.h"
#include "model/event.h"
#include "model/ids.h"
#include "model/provenance.h"
#include "platform/json.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {

class ManualClock final : public ports::Clock {
 public:
  explicit ManualClock(std::int64_t seconds) : seconds_(seconds) {}
  platform::UtcTime now() const override { return *platform::UtcTime::from_unix_seconds(seconds_.load()); }
  void set(std::int64_t seconds) { seconds_.store(seconds); }

 private:
  std::atomic<std::int64_t> seconds_;
};

inline platform::UtcTime moment(std::int64_t seconds) { return *platform::UtcTime::from_unix_seconds(seconds); }

inline model::NewEvent journal_event(model::EventClass event_class = model::EventClass::matter,
                                     std::string name = "node.created") {
  return *model::Event::create(event_class, std::move(name), moment(10), model::Actor::system(), model::Payload{},
                               *model::Provenance::system("store", moment(10)));
}

inline model::StreamId node_stream_of(char tail) {
  return model::StreamId::node(model::NodeId::from_text_unchecked(std::string(25, '0') + tail));
}

inline constexpr std::int64_t kDay = 86400;

// The optional a read answered; a failure fails the test and reads as none.
template <class T>
std::optional<T> answered(ports::Result<std::optional<T>> read) {
  EXPECT_TRUE(read) << read.error();
  return read ? std::move(*read) : std::nullopt;
}

class JournalStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>(1'700'000'000);
    auto opened = open_store_under_test(cognition(), clock_);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (store_) (void)store_->close();
  }

  MemoryStore& store() { return *store_; }

  // Appends `n` events of one class to the stream; they must all go in.
  std::vector<model::Event> add(const model::StreamId& stream, std::size_t n,
                                model::EventClass event_class = model::EventClass::matter,
                                std::string name = "node.created") {
    std::vector<model::NewEvent> events;
    for (std::size_t i = 0; i < n; ++i) events.push_back(journal_event(event_class, name));
    auto recorded = store().append(stream, std::nullopt, std::move(events));
    EXPECT_TRUE(recorded) << recorded.error();
    return recorded ? *recorded : std::vector<model::Event>{};
  }

  // Runs a statement that must succeed.
  void must(std::string_view text, std::optional<BindList> binds = std::nullopt) {
    auto ran = run_query(store(), text, std::move(binds));
    ASSERT_TRUE(ran) << text << ": " << ran.error();
  }

  std::string last(std::string_view text, std::optional<BindList> binds = std::nullopt) {
    return last_json(store(), text, std::move(binds));
  }

  std::shared_ptr<ManualClock> clock_;
  std::optional<MemoryStore> store_;
};

}  // namespace qlr::store::test
