// A datastore on the backend the test is instantiated with ("rocksdb://",
// "veldrinkv://", ...), in a folder of its own, for tests that compare a
// switched path with its reference on every backend. A fixture puts the
// switches it turns back in restore_switches(), which runs before the
// datastore shuts down, so one failing case cannot leave them turned for
// the next.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "support/temp_dir.h"

namespace qlr::test {

class BackendDatastoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    engine::exe::install_seams();
    auto ds = engine::kvs::KvDatastore::open(GetParam() + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }
  void TearDown() override {
    restore_switches();
    if (ds_) (void)ds_->shutdown();
  }
  virtual void restore_switches() {}

  TempDir dir_;
  std::optional<engine::kvs::KvDatastore> ds_;
  const engine::dbs::Session owner_ = engine::dbs::Session::owner().with_ns("test").with_db("test");
};

}  // namespace qlr::test
