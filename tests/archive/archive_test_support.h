// A fresh archive in a scratch directory, plus raw SQL access to its file for
// tests that tamper with it behind the archive's back.
#pragma once

#include "archive/content_archive.h"
#include "archive/sqlite.h"
#include "model/ids.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qlr::archive::testing {

inline std::string store_text(const PortError& e) {
  auto* store = e.get_if<PortError::Store>();
  return store != nullptr ? store->text : "<not a store error: " + e.to_string() + ">";
}

// A node stream whose id is the 26-character text built from `n`.
inline model::StreamId node_owner(int n) {
  std::string digits = std::to_string(n);
  std::string id = "01HZZZZZZZZZZZZZZZZ" + std::string(7 - digits.size(), '0') + digits;
  auto parsed = model::NodeId::parse(id);
  EXPECT_TRUE(parsed.has_value()) << id;
  return model::StreamId::node(*parsed);
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    archive_.reset();
    auto opened = ContentArchive::open(tmp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    archive_ = std::move(*opened);
  }

  std::filesystem::path file() const { return tmp_.path() / "archive.sqlite3"; }

  // A connection of the test's own, outside the archive's locks.
  sqlite::Connection raw() {
    auto c = sqlite::Connection::open(file().string(), sqlite::archive_open_flags());
    EXPECT_TRUE(c.has_value());
    EXPECT_TRUE(c->set_busy_timeout(5000).has_value());
    return std::move(*c);
  }

  void raw_exec(const std::string& sql) {
    auto c = raw();
    auto done = c.exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().text;
  }

  std::int64_t raw_int(const std::string& sql) {
    auto c = raw();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::Step::row) << sql;
    return stmt->column_int64(0);
  }

  model::BlobRef put(std::string_view bytes, const model::StreamId& owner,
                     std::string_view media_type = "application/json") {
    auto ref = archive_->put(test::as_bytes(bytes), media_type, owner);
    EXPECT_TRUE(ref.has_value()) << ref.error();
    return ref.value_or(model::BlobRef{});
  }

  std::uint64_t counter() {
    auto status = archive_->status();
    EXPECT_TRUE(status.has_value()) << status.error();
    return status ? status->blobs : 0;
  }

  test::TempDir tmp_;
  std::shared_ptr<ContentArchive> archive_;
};

}  // namespace qlr::archive::testing
