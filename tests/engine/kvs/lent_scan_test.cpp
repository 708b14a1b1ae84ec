// Range reads that lend the backend's bytes against the copied pages and
// lists they replace, on both backends: same pairs, order and errors, and lent bytes
// that stay put while the transaction and the store move on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/kvs/pair_page.h"
#include "engine/kvs/rocksdb_transaction.h"
#include "engine/kvs/scanner.h"
#include "engine/kvs/veldrinkv_transaction.h"
#include "error_code.h"
#include "harness.h"
#include "kv/transaction.h"

namespace qlr::engine::kvs::test {
namespace {

class LentScans : public ::testing::TestWithParam<Store> {
 protected:
  Harness h{GetParam()};
};

struct Read {
  std::vector<KeyVal> pairs;
  std::optional<ErrorCode> error;
  bool operator==(const Read&) const = default;
};

// Everything a scanner yields through next_ref, every other pair taken.
Read drain(KvTransactor& tx, uint32_t batch, const KeyRange& rng, std::optional<uint64_t> limit, ScanDirection dir) {
  PairScanner sc(tx, batch, rng, std::nullopt, limit, dir);
  Read out;
  while (auto item = sc.next_ref()) {
    if (!*item) {
      out.error = item->error().code();
      break;
    }
    KeyVal seen{Key((*item)->key.begin(), (*item)->key.end()), Val((*item)->val.begin(), (*item)->val.end())};
    if (out.pairs.size() % 2 == 1) EXPECT_EQ(sc.take(), seen);
    out.pairs.push_back(std::move(seen));
  }
  return out;
}

// The same through next(), which reads copied lists.
Read drain_lists(KvTransactor& tx, uint32_t batch, const KeyRange& rng, std::optional<uint64_t> limit,
                 ScanDirection dir) {
  PairScanner sc(tx, batch, rng, std::nullopt, limit, dir);
  Read out;
  while (auto item = sc.next()) {
    if (!*item) {
      out.error = item->error().code();
      break;
    }
    out.pairs.push_back(std::move(**item));
  }
  return out;
}

Key key_of(const std::string& s) { return Key(s.begin(), s.end()); }

// Random keys sharing prefixes (some extending others), values of every
// length, written, overwritten and removed over several commits, some
// cancelled, with a restart between; then a writer's own pending writes
// over them. Every range (bounds at keys, between keys, empty, inverted),
// page size and limit, both ways, reads as the model says, lent pages and
// copied lists alike.
TEST_P(LentScans, ReadAsCopiedPagesDo) {
  std::mt19937 rng(20261217);
  std::map<Key, Val> model;
  auto random_key = [&] {
    static const char* const kStems[] = {"/a", "/a/b", "/a/b\x01", "/c", "/c\xff", "/d/e"};
    std::string k = kStems[rng() % 6];
    k += std::to_string(rng() % 40);
    if (rng() % 4 == 0) k.push_back('\0');
    return key_of(k);
  };
  auto random_val = [&] {
    const size_t lengths[] = {0, 1, 7, 15, 16, 40, 300};
    Val v(lengths[rng() % 7]);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  auto write_round = [&](bool keep) {
    auto tx = h.begin(true);
    std::map<Key, Val> next = model;
    for (int i = 0; i < 60; ++i) {
      const Key k = random_key();
      if (rng() % 4 == 0) {
        ASSERT_TRUE(tx.del(k));
        next.erase(k);
      } else {
        Val v = random_val();
        ASSERT_TRUE(tx.set(k, v));
        next[k] = std::move(v);
      }
    }
    if (keep) {
      ASSERT_TRUE(tx.commit());
      model = std::move(next);
    } else {
      ASSERT_TRUE(tx.cancel());
    }
  };
  for (int round = 0; round < 6; ++round) {
    write_round(round != 2);
    if (round == 3) h.reopen();
  }

  std::vector<KeyRange> ranges = {{key_of(""), key_of("\xff")}, {key_of("/a"), key_of("/b")},
                                  {key_of("/a/b"), key_of("/a/b\x01")}, {key_of("/z"), key_of("/zz")},
                                  {key_of("/d"), key_of("/a")}};
  for (const auto& [k, v] : model) {
    if (rng() % 6 != 0) continue;
    Key between = k;
    between.push_back('\0');
    ranges.push_back({k, between});  // exactly one key
    ranges.push_back({k, key_of("/c")});
    ranges.push_back({between, key_of("\xff")});
    ranges.push_back({key_of("/a"), k});  // ending at a key
  }
  struct Shape {
    uint32_t batch;
    std::optional<uint64_t> limit;
  };
  const std::vector<Shape> shapes = {{1, std::nullopt}, {2, std::nullopt}, {3, 5}, {7, std::nullopt},
                                     {500, std::nullopt}, {4, 0}, {500, 9}};

  auto check_all = [&](KvTransactor& tx, const std::map<Key, Val>& want_all) {
    for (const auto& r : ranges) {
      std::vector<KeyVal> want;
      if (r.first < r.second)
        for (auto it = want_all.lower_bound(r.first); it != want_all.end() && it->first < r.second; ++it)
          want.emplace_back(it->first, it->second);
      for (const auto& s : shapes) {
        for (ScanDirection dir : {ScanDirection::Forward, ScanDirection::Backward}) {
          SCOPED_TRACE(testing::Message() << "range of " << r.first.size() << "/" << r.second.size() << " batch "
                                          << s.batch << " limit " << s.limit.value_or(99) << " dir "
                                          << static_cast<int>(dir));
          std::vector<KeyVal> w = want;
          if (dir == ScanDirection::Backward) std::reverse(w.begin(), w.end());
          if (s.limit && w.size() > *s.limit) w.resize(*s.limit);
          Read expected{w, std::nullopt};
          // VeldrinKV reads ranges forwards only; an empty range reads nothing.
          if (dir == ScanDirection::Backward && GetParam() != Store::Rocksdb && r.first < r.second) {
            expected = Read{{}, ErrorCode::UnsupportedReversedScans};
          }
          EXPECT_EQ(drain(tx, s.batch, r, s.limit, dir), expected);
          EXPECT_EQ(drain_lists(tx, s.batch, r, s.limit, dir), expected);
        }
      }
    }
  };
  {
    auto tx = h.begin(false);
    check_all(tx, model);
    ASSERT_TRUE(tx.cancel());
  }
  auto tx = h.begin(true);
  std::map<Key, Val> own = model;
  for (int i = 0; i < 40; ++i) {
    const Key k = i % 3 == 0 && !own.empty() ? std::next(own.begin(), rng() % own.size())->first : random_key();
    if (i % 5 == 0) {
      ASSERT_TRUE(tx.del(k));
      own.erase(k);
    } else {
      Val v = random_val();
      ASSERT_TRUE(tx.set(k, v));
      own[k] = std::move(v);
    }
  }
  check_all(tx, own);
  ASSERT_TRUE(tx.cancel());
  // A finished transaction refuses the read the same way.
  const KeyRange all{key_of(""), key_of("\xff")};
  EXPECT_EQ(drain(tx, 3, all, std::nullopt, ScanDirection::Forward), (Read{{}, ErrorCode::TxFinished}));
  EXPECT_EQ(drain_lists(tx, 3, all, std::nullopt, ScanDirection::Forward), (Read{{}, ErrorCode::TxFinished}));
}

// A scan cancelled between pages gives the rest of its page, then the
// finished transaction's error.
TEST_P(LentScans, CancelBetweenPagesEndsBothTheSameWay) {
  {
    auto tx = h.begin(true);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.set(key_of("/k" + std::to_string(i)), key_of("v")));
    ASSERT_TRUE(tx.commit());
  }
  std::vector<Read> reads;
  {
    auto tx = h.begin(false);
    PairScanner sc(tx, 4, {key_of("/k"), key_of("/l")}, std::nullopt, std::nullopt, ScanDirection::Forward);
    Read r;
    while (auto item = sc.next_ref()) {
      if (!*item) {
        r.error = item->error().code();
        break;
      }
      r.pairs.emplace_back(Key((*item)->key.begin(), (*item)->key.end()), Val((*item)->val.begin(), (*item)->val.end()));
      if (r.pairs.size() == 2) ASSERT_TRUE(tx.cancel());
    }
    reads.push_back(std::move(r));
  }
  ASSERT_EQ(reads[0].pairs.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reads[0].pairs[static_cast<size_t>(i)],
              (KeyVal{key_of("/k" + std::to_string(i)), key_of("v")}));
  }
  EXPECT_EQ(reads[0].error, ErrorCode::TxFinished);
}

// A lent page keeps its bytes while its transaction overwrites and removes
// the keys it holds (short values, held in place by the pending write),
// another commit rewrites them, the store's log moves on, and the
// transaction is cancelled: it still reads what the copied page read.
TEST_P(LentScans, LentPagesOutliveWhatTheTransactionDoesNext) {
  {
    auto tx = h.begin(true);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(tx.set(key_of("/k" + std::to_string(i)), key_of("old" + std::to_string(i))));
    ASSERT_TRUE(tx.commit());
  }
  h.reopen();  // the first log segment is read through its mapping from now on
  auto tx = h.begin(true);
  for (int i = 0; i < 30; i += 3) ASSERT_TRUE(tx.set(key_of("/k" + std::to_string(i)), key_of("mine" + std::to_string(i))));
  const KeyRange rng{key_of("/k"), key_of("/l")};
  PairPage copied;
  ASSERT_TRUE(tx.scan_page(rng, 100, std::nullopt, copied).value());
  LentPage lent;
  const bool lends = tx.scan_lent(rng, 100, std::nullopt, lent).value();
  ASSERT_EQ(lends, GetParam() != Store::Rocksdb);
  if (!lends) {
    ASSERT_TRUE(tx.cancel());
    return;
  }
  ASSERT_EQ(lent.size(), 30u);
  ASSERT_EQ(lent.size(), copied.size());
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(tx.set(key_of("/k" + std::to_string(i)), key_of("new" + std::to_string(i))));
    if (i % 4 == 0) ASSERT_TRUE(tx.del(key_of("/k" + std::to_string(i))));
  }
  {
    auto other = h.begin(true);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(other.set(key_of("/k" + std::to_string(i)), Val(200, 'x')));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(other.set(key_of("/m" + std::to_string(i)), Val(100, 'y')));
    ASSERT_TRUE(other.commit());
  }
  ASSERT_TRUE(tx.cancel());
  for (size_t i = 0; i < lent.size(); ++i) {
    EXPECT_TRUE(std::ranges::equal(lent.key(i), copied.key(i))) << i;
    EXPECT_TRUE(std::ranges::equal(lent.val(i), copied.val(i))) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LentScans, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::kvs::test
