// A RocksDB datastore with the executor's seams for the index builder's
// tests: statements run as the owner in test/test, raw key reads, and a
// wait for a build to reach a status.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/idx/ft/stores.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "support/statement_results.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx::build::test {

class BuildTest : public ::testing::Test {
 public:
  void SetUp() override {
    exe::install_seams();
    open();
  }
  void TearDown() override { close(); }

  // `scheme`: "rocksdb://" or "veldrinkv://".
  void open(std::string_view scheme = "rocksdb://") {
    auto ds = kvs::KvDatastore::open(std::string(scheme) + (dir_ / "db").string());
    ASSERT_TRUE(ds) << ds.error().message();
    ds_.emplace(std::move(*ds));
  }
  void close() {
    if (ds_) (void)ds_->shutdown();
    ds_.reset();
  }

  // Every statement's result as text, errors as "ERR <message>".
  std::vector<std::string> run(std::string_view text) { return ::qlr::test::statement_results(*ds_, text, session_); }
  std::string one(std::string_view text) {
    auto out = run(text);
    return out.empty() ? "" : out.back();
  }

  std::string info(std::string_view ix, std::string_view tb) {
    return one("INFO FOR INDEX " + std::string(ix) + " ON " + std::string(tb));
  }
  // The status word of INFO FOR INDEX, quoted as the value prints it.
  std::string status(std::string_view ix, std::string_view tb) {
    const std::string text = info(ix, tb);
    const auto at = text.find("status: ");
    if (at == std::string::npos) return text;
    const auto end = text.find('\'', at + 9);
    return text.substr(at + 8, end - at - 7);
  }
  // Waits until the build's status is one of `wanted`; gives the last seen.
  std::string await_status(std::string_view ix, std::string_view tb, std::vector<std::string> wanted,
                           std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
      seen = status(ix, tb);
      for (const auto& w : wanted) {
        if (seen == w) return seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  }

  // The keys under an index's own prefix, with the prefix cut off.
  std::map<kvs::Key, kvs::Val> index_keys(std::string_view tb, std::string_view ix) {
    auto prefix = key::IndexRootKey{"test", "test", tb, ix}.encode().value();
    kvs::Key end = prefix;
    end.push_back(0xFF);
    auto tx = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic).value();
    auto pairs = tx->getr(kvs::KeyRange(prefix, end)).value();
    (void)tx->cancel();
    std::map<kvs::Key, kvs::Val> out;
    for (auto& [k, v] : pairs) out.emplace(kvs::Key(k.begin() + static_cast<long>(prefix.size()), k.end()), v);
    return out;
  }

  // Whether the queue of ix on tb (its changes and pointers) empties
  // within `limit`.
  bool drained(std::string_view tb, std::string_view ix, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool queued = false;
      for (const auto& [k, v] : index_keys(tb, ix))
        queued = queued || (k.size() > 2 && k[0] == '!' && k[1] == 'i' && (k[2] == 'b' || k[2] == 'p'));
      if (!queued) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // A full-text index's stored totals (none stored: zero).
  ft::FtTotals ft_totals(std::string_view tb, std::string_view ix) {
    auto key = key::IndexKeyPrefix::make("test", "test", std::string(tb), std::string(ix))->new_bs_key().value();
    auto tx = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic).value();
    auto stored = tx->get(key).value();
    (void)tx->cancel();
    return stored ? ft::decode_ft_state(*stored).value() : ft::FtTotals{};
  }

  // The sum of a count index's entries.
  long long count_total(std::string_view tb, std::string_view ix) {
    auto tx = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic).value();
    auto range = key::IndexCountKey::range("test", "test", tb, ix).value();
    auto keys = tx->keys(kvs::KeyRange(range.start, range.end), 1000000).value();
    (void)tx->cancel();
    long long total = 0;
    for (const auto& key : keys) {
      auto c = key::IndexCountKey::decode(key).value();
      total += c.positive ? static_cast<long long>(c.magnitude) : -static_cast<long long>(c.magnitude);
    }
    return total;
  }

  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
  dbs::Session session_ = dbs::Session::owner().with_ns("test").with_db("test");
};

}  // namespace qlr::engine::idx::build::test
