#include "engine/idx/tree/lru.h"

#include <gtest/gtest.h>

namespace qlr::engine::idx::tree {
namespace {

TEST(ShardedLru, ShardCounts) {
  struct Case {
    size_t capacity, processors, shards;
  } cases[] = {{100, 1, 1}, {100, 2, 2}, {100, 4, 5}, {100, 8, 10}, {100, 16, 21}, {3, 16, 3}, {1, 8, 1}};
  for (auto c : cases) EXPECT_EQ(lru_shard_count(c.capacity, c.processors), c.shards);
}

TEST(LruShard, SlotOrder) {
  using O = std::vector<std::optional<uint64_t>>;
  LruShard<int> s;
  s.insert('A', 1, false);
  s.insert('B', 2, false);
  EXPECT_EQ(s.order(), (O{'B', 'A'}));  // one slot above the back
  s.insert('C', 3, false);
  EXPECT_EQ(s.order(), (O{'B', 'C', 'A'}));
  LruShard<int> t;
  for (uint64_t k : {'C', 'A', 'B'}) t.insert(k, 0, false);  // A, B, C
  EXPECT_EQ(t.order(), (O{'A', 'B', 'C'}));
  t.remove('B');
  EXPECT_EQ(t.order(), (O{'A', std::nullopt, 'C'}));
  t.insert('D', 0, false);
  EXPECT_EQ(t.order(), (O{'A', std::nullopt, 'D', 'C'}));
  EXPECT_EQ(t.get('D'), std::optional<int>(0));
  EXPECT_EQ(t.order(), (O{'A', 'D', std::nullopt, 'C'}));
  t.remove('C');
  EXPECT_EQ(t.order(), (O{'A', 'D', std::nullopt}));
  EXPECT_EQ(t.insert('A', 5, true), 2u);  // present: replaced in place, nothing evicted
  EXPECT_EQ(t.order(), (O{'A', 'D', std::nullopt}));
}

TEST(ShardedLru, CapacityOneEvicts) {
  ShardedLru<int> lru(1, 8);
  EXPECT_EQ(lru.shard_count(), 1u);
  lru.insert(1, 10);
  EXPECT_TRUE(lru.full());
  lru.insert(2, 20);
  EXPECT_EQ(lru.get(1), std::nullopt);
  EXPECT_EQ(lru.get(2), std::optional<int>(20));
  auto copy = lru.duplicate([](uint64_t) { return true; });
  EXPECT_EQ(copy->get(2), std::optional<int>(20));
  EXPECT_TRUE(copy->full());
}

TEST(WeighedLru, BudgetRecencyAndDuplicates) {
  WeighedLru<int> lru(10);
  lru.insert(1, 1, 4);
  lru.insert(2, 2, 4);
  EXPECT_EQ(lru.get(1), std::optional<int>(1));  // 1 is now the most recent
  lru.insert(3, 3, 4);                           // 12 > 10: 2 goes
  EXPECT_EQ(lru.get(2), std::nullopt);
  EXPECT_EQ(lru.used(), 8u);
  lru.insert(3, 30, 2);  // replaced, weighed anew
  EXPECT_EQ(lru.get(3), std::optional<int>(30));
  EXPECT_EQ(lru.used(), 6u);
  lru.insert(9, 9, 11);  // heavier than the budget: not kept, nothing evicted
  EXPECT_EQ(lru.get(9), std::nullopt);
  EXPECT_EQ(lru.len(), 2u);
  auto copy = lru.duplicate([](uint64_t k) { return k != 1; });
  EXPECT_EQ(copy->get(1), std::nullopt);
  EXPECT_EQ(copy->get(3), std::optional<int>(30));
  EXPECT_EQ(copy->used(), 2u);
  lru.remove(3);
  EXPECT_EQ(lru.used(), 4u);
  EXPECT_EQ(copy->get(3), std::optional<int>(30));  // copies are independent
}

}  // namespace
}  // namespace qlr::engine::idx::tree
