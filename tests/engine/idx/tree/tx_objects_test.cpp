// Index objects kept by a write transaction: finished once before the
// commit (a failure fails the commit and writes nothing), before a range
// deletion, or on demand; dropped unwritten by cancel.
#include "engine/idx/tree/tx_objects.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"

namespace qlr::engine::idx::tree {
namespace {

using kvs::test::Harness;
using kvs::test::Store;

// The terminating NUL is left out, so "/r/" is a true byte prefix of "/r/a", which the range
// deletion test depends on.
kvs::Key k(const char* s) { return kvs::Key(s, s + std::strlen(s)); }

// Writes `key` when finished, or fails.
class Probe final : public TxIndexObject {
 public:
  Probe(kvs::KvTransaction& tx, const char* key, bool fails, int& finishes)
      : tx_(tx), key_(key), fails_(fails), finishes_(finishes) {}
  EngineResult<void> finish() override {
    // Counted before the failure check, so a failing call shows up in the count as well.
    ++finishes_;
    if (fails_) return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, "probe"));
    // Written through the transaction that keeps the probe, so the key reaches the store only if
    // that transaction commits.
    return tx_.set(k(key_), kvs::Val{1});
  }

 private:
  // A plain reference: a shared pointer back to the transaction that keeps this object would form
  // an ownership cycle. The transaction and the counter must outlive the probe.
  kvs::KvTransaction& tx_;
  const char* key_;
  bool fails_;
  int& finishes_;
};

class TxObjects : public ::testing::Test {
 protected:
  Harness h{Store::Rocksdb};
  std::shared_ptr<kvs::KvTransaction> begin(bool write) {
    return std::make_shared<kvs::KvTransaction>(true, write, h.begin(write));
  }
  // Reads in a transaction of its own, so another transaction's uncommitted writes don't count as
  // stored.
  bool stored(const char* key) {
    auto tx = begin(false);
    auto v = tx->get(k(key));
    EXPECT_TRUE(v.has_value());
    (void)tx->cancel();
    // The outer check is for a failed read, the inner one for an absent key. A failed read also
    // returns false, but the expectation above has by then failed the test.
    return v && v->has_value();
  }
};

TEST_F(TxObjects, FinishedOnceBeforeCommitAndDroppedByCancel) {
  int finishes = 0;
  {
    auto tx = begin(true);
    keep_tx_index_object(*tx, "a", std::make_shared<Probe>(*tx, "/a", false, finishes));
    keep_tx_index_object(*tx, "b", std::make_shared<Probe>(*tx, "/b", false, finishes));
    EXPECT_NE(tx_index_object(*tx, "a"), nullptr);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(finishes, 2);
  EXPECT_TRUE(stored("/a"));
  EXPECT_TRUE(stored("/b"));
  {
    auto tx = begin(true);
    keep_tx_index_object(*tx, "c", std::make_shared<Probe>(*tx, "/c", false, finishes));
    ASSERT_TRUE(tx->cancel().has_value());
  }
  // Still the 2 from the first block: cancel must not call finish at all.
  EXPECT_EQ(finishes, 2);
  EXPECT_FALSE(stored("/c"));
}

TEST_F(TxObjects, AFailedFinishFailsTheCommit) {
  int finishes = 0;
  auto tx = begin(true);
  // A write unrelated to the probe, to show that the failure discards the whole transaction.
  ASSERT_TRUE(tx->set(k("/plain"), kvs::Val{1}).has_value());
  keep_tx_index_object(*tx, "a", std::make_shared<Probe>(*tx, "/a", true, finishes));
  auto r = tx->commit();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Index is corrupted: probe");
  EXPECT_FALSE(stored("/plain"));
}

TEST_F(TxObjects, FinishedBeforeARangeDeletionAndOnDemand) {
  int finishes = 0;
  auto tx = begin(true);
  keep_tx_index_object(*tx, "a", std::make_shared<Probe>(*tx, "/r/a", false, finishes));
  // The order matters: finish writes "/r/a" first and the deletion then removes it. Finished only
  // at commit, the key would outlive the deletion.
  ASSERT_TRUE(tx->delp(k("/r/")).has_value());
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(tx_index_object(*tx, "a"), nullptr);
  // Kept again after the deletion: registered anew and finished at commit.
  keep_tx_index_object(*tx, "b", std::make_shared<Probe>(*tx, "/b", false, finishes));
  keep_tx_index_object(*tx, "c", std::make_shared<Probe>(*tx, "/c", false, finishes));
  ASSERT_TRUE(finish_tx_index_object(*tx, "c").has_value());
  // One from the deletion plus one for "c"; "b" is still waiting.
  EXPECT_EQ(finishes, 2);
  ASSERT_TRUE(tx->commit().has_value());
  // Commit adds only "b", 2 to 3; a count of 4 would mean "c" was finished twice.
  EXPECT_EQ(finishes, 3);
  EXPECT_FALSE(stored("/r/a"));
  EXPECT_TRUE(stored("/b"));
  EXPECT_TRUE(stored("/c"));
}

}  // namespace
}  // namespace qlr::engine::idx::tree
