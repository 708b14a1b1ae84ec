// Table scans stream through the engine transaction: every page waits for
// the transaction's lock, so a scan never reaches the backend while another
// caller holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/kvs/scanner.h"
#include "fixture.h"

namespace qlr::engine::doc::test {
namespace {

TEST(DocScanLock, StreamPagesTakeTheTransactionLock) {
  DocFixture f;
  f.run("CREATE t:1; CREATE t:2");
  auto range = f.must(key::TableRootKey::records_prefix("test", "test", "t"));
  auto end = f.must(key::TableRootKey::records_suffix("test", "test", "t"));
  kvs::KeyScanner sc(f.tx(), 500, {range, end}, std::nullopt, std::nullopt, kvs::ScanDirection::Forward);
  std::atomic<bool> read{false};
  std::thread reader;
  {
    auto held = f.tx().lock();
    reader = std::thread([&] {
      auto first = sc.next();
      read = first.has_value() && first->has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(read.load());
  }
  reader.join();
  EXPECT_TRUE(read.load());
}

}  // namespace
}  // namespace qlr::engine::doc::test
