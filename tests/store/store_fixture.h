// A process set up for durable writes, and a fresh profile folder per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store_shortcuts.h"
#include "platform/env.h"
#include "platform/json.h"
#include "ports/clock.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "tests/support/temp_dir.h"

namespace qlr::store::test {

// Sets (or removes, for nullopt) a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    before_ = platform::env_get(name_);
    set(value);
  }
  ~ScopedEnv() { set(before_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      (void)platform::env_set(name_, *value);
    } else {
      (void)platform::env_remove(name_);
    }
  }
  std::string name_;
  std::optional<std::string> before_;
};

// The answers of a store query as compact JSON, each followed by ";", or
// "error: " and the failure's text.
inline std::string shown_results(const ports::Result<std::vector<json::Value>>& results) {
  if (!results) return "error: " + results.error().to_string();
  std::string out;
  for (const json::Value& v : *results) out += json::to_compact(v).value_or("<unwritable>") + ";";
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  ScopedEnv sync_{"VELDRIN_SYNC_DATA", "true"};
  ScopedEnv flush_{"VELDRIN_ROCKSDB_BACKGROUND_FLUSH", std::nullopt};
  qlr::test::TempDir profile_;

  std::filesystem::path cognition() const { return profile_ / "cognition"; }

  ports::Result<MemoryStore> open_store() const {
    return open_store_under_test(cognition(), std::make_shared<ports::SystemClock>());
  }

  // The last value a text answers as compact JSON, or the failure's text.
  static std::string last_json(const MemoryStore& store, std::string_view text,
                               std::optional<BindList> binds = std::nullopt) {
    auto results = run_query(store, text, std::move(binds));
    if (!results) return results.error().to_string();
    if (results->empty()) return "<no result>";
    return json::to_compact(results->back()).value_or("<unwritable>");
  }
};

// A store opened on the test's profile before each test and closed after.
class OpenStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    auto opened = open_store();
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(std::move(*opened));
  }
  void TearDown() override {
    if (store_) EXPECT_TRUE(store_->close());
  }

  MemoryStore& store() { return *store_; }

  std::optional<MemoryStore> store_;
};

}  // namespace qlr::store::test
