// A fresh RocksDB datastore with the executor's seams, for planner tests
// that compare index plans with WITH NOINDEX (RocksDB also reads backwards).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx::test {

class RocksdbPlannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe::install_seams();
    auto ds = kvs::KvDatastore::open("rocksdb://" + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }
  void TearDown() override {
    if (ds_) (void)ds_->shutdown();
  }

  // Every statement's result as text, errors as "ERR <message>".
  std::vector<std::string> run(std::string_view text) {
    auto r = exe::execute(*ds_, text, session_, std::nullopt);
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& x : *r) out.push_back(x.result ? x.result->to_sql() : "ERR " + x.result.error().message());
    return out;
  }
  std::string one(std::string_view text) {
    auto out = run(text);
    return out.empty() ? "" : out.back();
  }

  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
  dbs::Session session_ = dbs::Session::owner().with_ns("test").with_db("test");
};

}  // namespace qlr::engine::idx::test
