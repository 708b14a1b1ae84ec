#include "engine/idx/tree/lru.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "engine/idx/tree/tree_store.h"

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

// One random line of changes to a shard, growing past the scanned size
// (from where it keeps a map of positions) and back, against a map of what
// it holds: every answer and length agrees, its slots hold the map's keys,
// a full insert evicts the entry in the back slot, and copies keep the
// entries they are asked to, in the same order.
TEST(LruShard, ShardsAnswerAsAMapOfTheirEntries) {
  struct Case {
    uint64_t keys;
    size_t steps;
    unsigned seed;
  } cases[] = {{3, 2000, 1}, {LruShard<int>::kScannedSlots, 3000, 2}, {LruShard<int>::kScannedSlots + 1, 3000, 3},
               {30, 6000, 4}, {200, 6000, 5}};
  const auto held = [](const std::map<uint64_t, int>& m, uint64_t k) {
    auto it = m.find(k);
    return it == m.end() ? std::nullopt : std::optional<int>(it->second);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    LruShard<int> shard;
    std::map<uint64_t, int> model;
    for (size_t step = 0; step < c.steps; ++step) {
      const uint64_t key = pick(c.keys);
      const int value = static_cast<int>(step);
      switch (pick(7)) {
        case 0:
        case 1: {
          const bool full = pick(3) == 0 && !model.empty();
          if (full && !model.contains(key)) {
            std::optional<uint64_t> back;
            for (const auto& k : shard.order())
              if (k) back = k;
            ASSERT_TRUE(back.has_value());
            model.erase(*back);
          }
          model[key] = value;
          ASSERT_EQ(shard.insert(key, value, full), model.size());
          break;
        }
        case 2:
          model.erase(key);
          ASSERT_EQ(shard.remove(key), model.size());
          break;
        case 3:
          ASSERT_EQ(shard.get(key), held(model, key)) << key;
          break;
        case 4:
          ASSERT_EQ(shard.peek(key), held(model, key)) << key;
          ASSERT_EQ(shard.contains(key), model.contains(key)) << key;
          break;
        case 5: {  // a copy, dropping some keys
          const uint64_t step_over = 1 + pick(4);
          const auto keep = [&](uint64_t k) { return k % step_over != 0; };
          std::vector<uint64_t> kept;
          for (const auto& k : shard.order())
            if (k && keep(*k)) kept.push_back(*k);
          shard = shard.duplicate(keep);
          std::erase_if(model, [&](const auto& e) { return !keep(e.first); });
          std::vector<uint64_t> order;
          for (const auto& k : shard.order()) {
            ASSERT_TRUE(k.has_value()) << "a copy leaves the empty slots out";
            order.push_back(*k);
          }
          ASSERT_EQ(order, kept);
          break;
        }
        default:
          if (pick(40) == 0) {
            shard = LruShard<int>();
            model.clear();
          }
          break;
      }
      ASSERT_EQ(shard.len(), model.size());
      std::set<uint64_t> slots;
      for (const auto& k : shard.order())
        if (k) ASSERT_TRUE(slots.insert(*k).second) << "key " << *k << " in two slots";
      ASSERT_EQ(slots.size(), model.size());
      for (uint64_t k : slots) ASSERT_TRUE(model.contains(k)) << k;
    }
  }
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

// Threads changing one shard at once: once they are done, the shard's
// length is what it holds, so a copy skipping empty shards keeps it all.
TEST(ShardedLru, LengthOfAShardChangedByManyThreadsIsWhatItHolds) {
  constexpr uint64_t kThreads = 4;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ShardedLru<int> lru(1000, 1);
    ASSERT_EQ(lru.shard_count(), 1u);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Each thread ends holding its own key: it is put last.
        for (uint64_t n = 0; !stop.load(std::memory_order_relaxed) || n < 2; ++n) {
          if (n % 2 == 0) lru.insert(t, int(n));
          else lru.remove(t);
        }
        lru.insert(t, 1);
      });
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    stop = true;
    for (auto& th : threads) th.join();
    ASSERT_EQ(lru.total(), kThreads);
    auto copy = lru.duplicate([](uint64_t) { return true; });
    for (uint64_t t = 0; t < kThreads; ++t) ASSERT_EQ(copy->get(t), std::optional<int>(1)) << t;
  }
}

// Counted caches derived from one another at random (a write's copy of a
// committed cache, its finish's successor, dropped caches), with shards
// shared (or handed on by a writer's cache) and copied. A cache serves only the value its own line of changes
// gave a key; without eviction both paths serve the same. A value a cache
// took out and let go of is held by another cache only while that one
// serves it (else the taker may change it in place).
TEST(ShardedLru, SharedDuplicatesServeOnlyTheirGeneration) {
  using Value = std::shared_ptr<const int>;
  struct Cache {
    std::unique_ptr<ShardedLru<Value>> shared, copied;
    std::map<uint64_t, int> truth;
  };
  struct Case {
    size_t capacity, processors, keys, steps;
    unsigned seed;
  } cases[] = {{100000, 16, 40, 6000, 1}, {100000, 4, 12, 4000, 2}, {100000, 1, 5, 3000, 3},
               {30, 16, 60, 6000, 4},     {8, 8, 20, 4000, 5},      {1, 4, 6, 3000, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const bool compare = c.capacity > c.keys;
    std::vector<Cache> caches;
    caches.push_back({std::make_unique<ShardedLru<Value>>(c.capacity, c.processors),
                      std::make_unique<ShardedLru<Value>>(c.capacity, c.processors), {}});
    int next_value = 1;
    auto put = [](Cache& x, uint64_t k, int v) {
      x.shared->insert(k, std::make_shared<const int>(v));
      x.copied->insert(k, std::make_shared<const int>(v));
    };
    auto check = [&](Cache& x, uint64_t k) {
      auto got = x.shared->get(k);
      auto want = x.copied->get(k);
      auto it = x.truth.find(k);
      if (got) {
        ASSERT_TRUE(it != x.truth.end()) << "key " << k << " served after its removal";
        ASSERT_EQ(**got, it->second) << "key " << k << " served from another generation";
      }
      if (want) ASSERT_EQ(**want, it->second);
      if (compare) ASSERT_EQ(got.has_value(), want.has_value()) << "key " << k;
    };
    auto derive = [&](Cache& from, const std::set<uint64_t>& changed, bool hand_on = false) {
      Cache x{nullptr, nullptr, from.truth};
      auto keep = [&](uint64_t k) { return !changed.contains(k); };
      std::vector<uint64_t> dropped(changed.begin(), changed.end());
      x.shared = hand_on ? from.shared->hand_on(dropped) : from.shared->duplicate(keep, dropped, true);
      x.copied = from.copied->duplicate(keep, dropped, false);
      if (hand_on) from.copied = std::make_unique<ShardedLru<Value>>(c.capacity, c.processors);
      return x;
    };
    for (size_t step = 0; step < c.steps; ++step) {
      auto& cur = caches[pick(caches.size())];
      const uint64_t key = pick(c.keys);
      switch (pick(9)) {
        case 0:  // a write puts a changed node
        case 1:
          cur.truth[key] = next_value;
          put(cur, key, next_value++);
          break;
        case 2:  // a miss loads the stored node
          if (auto it = cur.truth.find(key); it != cur.truth.end()) {
            if (!cur.shared->get(key)) cur.shared->insert(key, std::make_shared<const int>(it->second));
            if (!cur.copied->get(key)) cur.copied->insert(key, std::make_shared<const int>(it->second));
          }
          break;
        case 3:  // a write takes a node out to change it
          for (auto side : {&Cache::shared, &Cache::copied}) {
            auto taken = (cur.*side)->get(key);
            (cur.*side)->remove(key);
            if (!taken) continue;
            bool served = false;
            for (auto& x : caches)
              if (auto other = (x.*side)->get(key); other && *other == *taken) served = true;
            EXPECT_EQ(taken->use_count() > 1, served) << "key " << key << ": held by a cache not serving it";
          }
          break;
        case 4:  // copy: the same generation
          caches.push_back(derive(cur, {}));
          break;
        case 5: {  // successor: some keys changed or removed
          std::set<uint64_t> changed;
          for (size_t i = pick(4); i > 0; --i) changed.insert(pick(c.keys));
          // A writer's own cache may hand its shards on, and is left empty.
          Cache x = derive(cur, changed, pick(2) == 1);
          for (uint64_t k : changed) {
            if (pick(2)) x.truth[k] = next_value++;
            else x.truth.erase(k);
          }
          caches.push_back(std::move(x));
          break;
        }
        case 6:  // a cache let go (a cancelled transaction's, a replaced generation's)
          if (caches.size() > 1) caches.erase(caches.begin() + static_cast<long>(pick(caches.size())));
          break;
        default:
          for (uint64_t k = 0; k < c.keys; ++k) {
            check(cur, k);
            if (HasFatalFailure()) return;
          }
          EXPECT_LE(cur.shared->total(), c.capacity + cur.shared->shard_count());
          if (compare) EXPECT_EQ(cur.shared->total(), cur.copied->total());
          break;
      }
      if (HasFatalFailure()) return;
      if (caches.size() > 6) caches.erase(caches.begin());
    }
    for (auto& x : caches)
      for (uint64_t k = 0; k < c.keys; ++k) check(x, k);
  }
}

std::shared_ptr<StoredNode> node(uint64_t v) {
  return std::make_shared<StoredNode>(StoredNode{BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "k", v)), 0, {}, 0});
}

// A tree cache's copy and its successor, with the LRU's shards shared and
// handed on by the writer's cache, or copied: the successor holds none of
// the ids its finish changed or removed (the node must come from the new
// generation or be loaded), keeps the very nodes of the others, and the
// older generation keeps its own.
TEST(TreeCache, SuccessorsDropChangedNodesWithSharedOrCopiedShards) {
  const TreeKeyFamily fam{TreeKeyFamily::Kind::Bare, nullptr};
  struct Case {
    const char* name;
    std::unordered_set<TreeNodeId> updated;
    std::vector<TreeNodeId> removed;
  } cases[] = {{"nothing changed", {}, {}},
               {"one updated", {7}, {}},
               {"one removed", {}, {3}},
               {"updated and removed over many shards", {1, 2, 5, 8, 13, 21, 34}, {4, 9, 16, 25, 36}},
               {"ids never held", {99, 100}, {101}},
               {"every id", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<bool>> held;  // shared, copied: what the successor holds, by id
    for (bool shared : {true, false}) {
      SCOPED_TRACE(shared ? "shared" : "copied");
      auto cache = std::make_shared<TreeCache>(0, std::vector<uint8_t>{1}, fam, 64);
      std::vector<std::shared_ptr<const StoredNode>> put(41);
      for (TreeNodeId id = 1; id <= 40; ++id) {
        put[id] = node(id);
        cache->put_node(id, put[id]);
      }
      auto writer = cache->copy(shared);
      writer->set_writer_own();
      // The writer takes a node out: its shard is its own from then on.
      writer->forget_node(6);
      std::unordered_map<TreeNodeId, std::vector<uint8_t>> removed;
      for (TreeNodeId id : c.removed) removed.emplace(id, std::vector<uint8_t>{});
      auto next = writer->successor(c.updated, removed, std::nullopt, shared);
      held.emplace_back();
      for (TreeNodeId id = 1; id <= 40; ++id) {
        const bool changed = c.updated.contains(id) || removed.contains(id);
        held.back().push_back(next->holds(id));
        EXPECT_EQ(next->find_node(id), changed || id == 6 ? nullptr : put[id]) << id;
        EXPECT_EQ(cache->find_node(id), put[id]) << id;
        EXPECT_EQ(writer->find_node(id), id == 6 ? nullptr : put[id]) << id;
      }
      for (TreeNodeId id : c.updated) next->put_node(id, node(id + 1000));
      for (TreeNodeId id = 1; id <= 40; ++id) {
        EXPECT_EQ(cache->find_node(id), put[id]) << id;
        if (!c.updated.contains(id) && !removed.contains(id))
          EXPECT_EQ(writer->find_node(id), next->find_node(id)) << id;
      }
    }
    for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[0], held[i]) << i;
  }
}

// A writer's own cache, once the datastore serves it to everyone, keeps
// its LRU's entries when a successor is made from it.
TEST(TreeCache, PublishedWriterCacheKeepsItsEntriesThroughASuccessor) {
  const TreeKeyFamily fam{TreeKeyFamily::Kind::Bare, nullptr};
  const std::vector<uint8_t> key{1};
  const std::pair<const char*, void (*)(TreeCaches&, TreeCaches::Cache)> publishings[] = {
      {"committed", [](TreeCaches& c, TreeCaches::Cache x) { c.put_committed(std::move(x), false); }},
      {"if newer", [](TreeCaches& c, TreeCaches::Cache x) { c.put_if_newer(std::move(x)); }}};
  for (const auto& [name, publish] : publishings) {
    SCOPED_TRACE(name);
    TreeCaches caches;
    auto writer = std::make_shared<TreeCache>(3, key, fam, 64);
    std::vector<std::shared_ptr<const StoredNode>> put(21);
    for (TreeNodeId id = 1; id <= 20; ++id) writer->put_node(id, put[id] = node(id));
    writer->set_writer_own();
    publish(caches, std::move(writer));
    auto committed = caches.held(key, 3);
    ASSERT_NE(committed, nullptr);
    auto next = committed->successor({5}, {}, std::nullopt, true);
    for (TreeNodeId id = 1; id <= 20; ++id) {
      EXPECT_TRUE(committed->holds(id)) << id;
      EXPECT_EQ(committed->find_node(id), put[id]) << id;
      EXPECT_EQ(next->find_node(id), id == 5 ? nullptr : put[id]) << id;
    }
  }
}

// A node a writer takes out of its copy of the committed cache leaves the
// committed cache too, from its LRU and its spill's layers, whatever the
// committed cache did since the copy: then the writer's is its only holder.
// Every other node stays where it was; with the caches' layers shared or
// copied.
TEST(TreeCache, NodeTakenByAWriterLeavesTheCacheItWasCopiedFrom) {
  const TreeKeyFamily fam{TreeKeyFamily::Kind::Bare, nullptr};
  constexpr TreeNodeId kTaken = 5;
  std::vector<std::shared_ptr<const StoredNode>> put(41);
  const std::pair<const char*, std::function<void(TreeCache&)>> cases[] = {
      {"unchanged since the copy", [](TreeCache&) {}},
      {"more nodes put since", [&](TreeCache& c) {
         for (TreeNodeId id = 21; id <= 40; ++id) c.put_node(id, put[id] = node(id));
       }},
      {"copied again since", [&](TreeCache& c) {
         for (TreeNodeId id = 21; id <= 40; ++id) c.put_node(id, put[id] = node(id));
         (void)c.copy(true);
       }}};
  for (bool shared : {true, false})
    for (const auto& [name, after_copy] : cases) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(shared ? "shared" : "copied");
      std::fill(put.begin(), put.end(), nullptr);
      // An LRU of 4: most nodes are served by the spill alone.
      auto cache = std::make_shared<TreeCache>(0, std::vector<uint8_t>{1}, fam, 4);
      for (TreeNodeId id = 1; id <= 20; ++id) cache->put_node(id, put[id] = node(id));
      auto writer = cache->copy(shared);
      writer->set_origin(cache);
      writer->set_writer_own();
      after_copy(*cache);
      auto taken = writer->find_node(kTaken);
      ASSERT_EQ(taken, put[kTaken]);
      put[kTaken] = nullptr;
      writer->forget_node(kTaken);
      writer->forget_in_origin(kTaken, shared);
      EXPECT_EQ(taken.use_count(), 1);
      for (TreeNodeId id = 1; id <= 40; ++id) {
        EXPECT_EQ(cache->find_node(id), put[id]) << id;
        if (id <= 20) EXPECT_EQ(writer->find_node(id), put[id]) << id;
      }
    }
}

TEST(WeighedLru, BudgetRecencyAndDuplicates) {
  for (bool share : {false, true}) {
    SCOPED_TRACE(share);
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
    auto copy = lru.duplicate([](uint64_t k) { return k != 1; }, {1}, share);
    EXPECT_EQ(copy->get(1), std::nullopt);
    EXPECT_EQ(copy->get(3), std::optional<int>(30));
    EXPECT_EQ(copy->used(), 2u);
    lru.remove(3);
    EXPECT_EQ(lru.used(), 4u);
    // A copy keeps its own entries; one it shares is let go of with the
    // layer that served it, and is a miss (never another value).
    EXPECT_EQ(copy->get(3), share ? std::nullopt : std::optional<int>(30));
    EXPECT_EQ(lru.get(1), std::optional<int>(1));
    EXPECT_EQ(lru.get(3), std::nullopt);
  }
}

// Caches of generations derived from one another (as the tree caches do:
// a write transaction's copy of a committed cache, the successor of its
// finish, dropped copies of cancelled transactions), driven at random. A
// cache may only ever serve the value its own line of changes gave a key;
// with a budget nothing evicts, sharing must serve exactly what copying
// serves, but for keys some cache let go of since (the layer that served
// them lets go of them for every cache reading through it).
struct SpillModel {
  struct Cache {
    std::unique_ptr<WeighedLru<int>> shared, copied;
    std::map<uint64_t, int> truth;  // the value of each key in this cache's generation
    std::set<uint64_t> lost;        // let go of by some cache since this one last put it
  };
  std::vector<Cache> caches;
  int next_value = 1;
  size_t budget;
  bool compare;  // no eviction: both paths serve the same

  void check(Cache& c, uint64_t key) {
    auto got = c.shared->get(key);
    auto want = c.copied->get(key);
    auto it = c.truth.find(key);
    if (got) {
      ASSERT_TRUE(it != c.truth.end()) << "key " << key << " served after its removal";
      ASSERT_EQ(*got, it->second) << "key " << key << " served from another generation";
    }
    if (want) ASSERT_EQ(*want, it->second);
    if (compare && !c.lost.contains(key)) ASSERT_EQ(got, want) << "key " << key;
  }
};

TEST(WeighedLru, SharedDuplicatesServeOnlyTheirGeneration) {
  struct Case {
    size_t budget, keys, steps;
    unsigned seed;
  } cases[] = {{SIZE_MAX / 2, 12, 4000, 1}, {SIZE_MAX / 2, 40, 6000, 2}, {SIZE_MAX / 2, 3, 3000, 3},
               {64, 20, 6000, 4},           {9, 8, 4000, 5},            {400, 60, 8000, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    SpillModel m{{}, 1, c.budget, c.budget > 1000};
    auto fresh = [&] {
      SpillModel::Cache x;
      x.shared = std::make_unique<WeighedLru<int>>(c.budget);
      x.copied = std::make_unique<WeighedLru<int>>(c.budget);
      return x;
    };
    m.caches.push_back(fresh());
    size_t max_depth = 0;
    for (size_t step = 0; step < c.steps; ++step) {
      auto& cur = m.caches[pick(m.caches.size())];
      const uint64_t key = pick(c.keys);
      const size_t weight = 1 + pick(8);
      switch (pick(8)) {
        case 0:  // a write puts a changed node
        case 1: {
          const int v = m.next_value++;
          cur.truth[key] = v;
          cur.lost.erase(key);
          cur.shared->insert(key, v, weight);
          cur.copied->insert(key, v, weight);
          break;
        }
        case 2:  // a miss loads the stored node, hiding it below or not
          if (auto it = cur.truth.find(key); it != cur.truth.end() && !cur.shared->get(key)) {
            cur.shared->insert(key, it->second, weight, weight % 2 == 0);
            cur.lost.erase(key);
            if (!cur.copied->get(key)) cur.copied->insert(key, it->second, weight);
          }
          break;
        case 3:
          for (auto& x : m.caches) x.lost.insert(key);
          cur.shared->remove(key);
          cur.copied->remove(key);
          break;
        case 4: {  // copy: the same generation
          auto x = fresh();
          x.truth = cur.truth;
          x.lost = cur.lost;
          x.shared = cur.shared->duplicate([](uint64_t) { return true; }, {}, true);
          x.copied = cur.copied->duplicate([](uint64_t) { return true; }, {}, false);
          m.caches.push_back(std::move(x));
          break;
        }
        case 5: {  // successor: some keys changed or removed
          std::set<uint64_t> changed;
          for (size_t i = pick(4); i > 0; --i) changed.insert(pick(c.keys));
          auto x = fresh();
          x.truth = cur.truth;
          x.lost = cur.lost;
          for (uint64_t k : changed) {
            if (pick(2)) x.truth[k] = m.next_value++;
            else x.truth.erase(k);
          }
          auto keep = [&](uint64_t k) { return !changed.contains(k); };
          std::vector<uint64_t> dropped(changed.begin(), changed.end());
          x.shared = cur.shared->duplicate(keep, dropped, true);
          x.copied = cur.copied->duplicate(keep, dropped, false);
          m.caches.push_back(std::move(x));
          break;
        }
        case 6:  // a cache let go (a cancelled transaction's, a replaced generation's)
          if (m.caches.size() > 1) m.caches.erase(m.caches.begin() + static_cast<long>(pick(m.caches.size())));
          break;
        default:
          for (uint64_t k = 0; k < c.keys; ++k) {
            m.check(cur, k);
            if (HasFatalFailure()) return;
          }
          EXPECT_LE(cur.shared->used(), c.budget);
          max_depth = std::max(max_depth, cur.shared->depth());
          break;
      }
      if (m.caches.size() > 6) m.caches.erase(m.caches.begin());
    }
    for (auto& x : m.caches)
      for (uint64_t k = 0; k < c.keys; ++k) m.check(x, k);
    EXPECT_LE(max_depth, 24u);  // merged as they come near in size
  }
}

// A random line of caches derived from one another with shared layers,
// whose freezes merge layers (walking both, or into a lower layer nothing
// else reads), the budgets small enough that merges leave entries out too:
// a cache serves only the value its own line of changes gave a key, none
// for a key it let go of, and counts what it serves. An entry the merge leaves out past its cap
// still hides the older value of its key below.
TEST(WeighedLru, MergedLayersServeOnlyTheirGeneration) {
  struct Case {
    size_t budget, keys, steps;
    unsigned seed;
  } cases[] = {{SIZE_MAX / 2, 30, 5000, 1}, {SIZE_MAX / 2, 4, 3000, 2}, {64, 20, 5000, 3},
               {16, 6, 4000, 4},           {400, 80, 8000, 5},         {1, 3, 2000, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    struct Cache {
      std::unique_ptr<WeighedLru<int>> lru;
      std::map<uint64_t, int> truth;
    };
    std::vector<Cache> caches;
    caches.push_back({std::make_unique<WeighedLru<int>>(c.budget), {}});
    auto check = [&](Cache& x, uint64_t k) {
      auto got = x.lru->get(k);
      if (!got) return;
      auto it = x.truth.find(k);
      ASSERT_TRUE(it != x.truth.end()) << "key " << k << " served after its removal";
      ASSERT_EQ(*got, it->second) << "key " << k << " served from another generation";
    };
    for (size_t step = 0; step < c.steps; ++step) {
      auto& cur = caches[pick(caches.size())];
      const uint64_t key = pick(c.keys);
      switch (pick(7)) {
        case 0:  // a changed value
          cur.lru->insert(key, static_cast<int>(step), 1 + pick(8));
          cur.truth[key] = static_cast<int>(step);
          break;
        case 1:  // a miss loads the stored value, which the layers below may hold too
          if (auto it = cur.truth.find(key); it != cur.truth.end() && !cur.lru->get(key))
            cur.lru->insert(key, it->second, 1 + pick(8), false);
          break;
        case 2:
          cur.lru->remove(key, pick(2) == 1);
          cur.truth.erase(key);
          ASSERT_EQ(cur.lru->get(key), std::nullopt);
          break;
        case 3: {  // a copy, or a successor dropping a few keys
          std::vector<uint64_t> dropped;
          for (size_t i = pick(3); i > 0; --i) dropped.push_back(pick(c.keys));
          auto keep = [&](uint64_t k) { return std::find(dropped.begin(), dropped.end(), k) == dropped.end(); };
          Cache x{cur.lru->duplicate(keep, dropped, true), cur.truth};
          for (uint64_t k : dropped) x.truth.erase(k);
          caches.push_back(std::move(x));
          break;
        }
        case 4:
          if (caches.size() > 1) caches.erase(caches.begin() + static_cast<long>(pick(caches.size())));
          break;
        default: {
          size_t served = 0;
          for (uint64_t k = 0; k < c.keys; ++k) {
            check(cur, k);
            served += cur.lru->get(k).has_value();
          }
          EXPECT_EQ(cur.lru->len(), served);
          break;
        }
      }
      if (HasFatalFailure()) return;
      if (caches.size() > 5) caches.erase(caches.begin());
    }
    for (auto& x : caches)
      for (uint64_t k = 0; k < c.keys; ++k) check(x, k);
  }
  WeighedLru<int> a(16);
  a.insert(1, 1, 1);
  for (uint64_t k = 10; k < 14; ++k) a.insert(k, 0, 0);
  auto b = a.duplicate([](uint64_t) { return true; }, {}, true);
  b->insert(1, 2, 8, false);
  b->insert(2, 3, 6, false);
  auto c = b->duplicate([](uint64_t) { return true; }, {}, true);
  EXPECT_EQ(c->get(1), std::nullopt);
  EXPECT_EQ(c->get(2), std::optional<int>(3));
}

// A chain of commits, each copying the committed cache and deriving its
// successor, keeps few layers and still drops what each commit changed.
TEST(WeighedLru, ChainOfCommitsKeepsFewLayers) {
  auto committed = std::make_unique<WeighedLru<int>>(size_t{1} << 30);
  for (uint64_t k = 0; k < 1000; ++k) committed->insert(k, 0, 10);
  for (int gen = 1; gen <= 500; ++gen) {
    auto writer = committed->duplicate([](uint64_t) { return true; }, {}, true);
    const uint64_t changed = static_cast<uint64_t>(gen) * 7 % 1000;
    writer->insert(changed, -gen, 10);
    writer->insert(1000 + static_cast<uint64_t>(gen), gen, 10);  // a node new in this commit
    committed = writer->duplicate([&](uint64_t k) { return k != changed; }, {changed}, true);
    ASSERT_EQ(committed->get(changed), std::nullopt);
    committed->insert(changed, gen, 10);
  }
  EXPECT_LE(committed->depth(), 20u);
  EXPECT_EQ(committed->len(), 1500u);
  EXPECT_EQ(committed->get(1000 + 250), std::optional<int>(250));
}

// A writer's copy that takes a value out (to change it) leaves it held by
// nothing but the taker once the cache it was copied from lets go of it
// too, wherever the value lies: in the layer of the entries copied, in a
// layer that also hides older versions below it, under layers of other
// changes, merged, or put by a successor; so the taker may change it in
// place. Copies still reading through those layers miss it from then on.
// An older cache still alive that serves it keeps it, and the same value.
TEST(WeighedLru, ValueTakenThroughACopyIsHeldByNothingElse) {
  using Lru = WeighedLru<std::shared_ptr<const int>>;
  constexpr uint64_t kKey = 7;
  const auto all = [](uint64_t) { return true; };
  struct Chain {
    std::unique_ptr<Lru> origin;  // the committed cache
    std::unique_ptr<Lru> older;   // an older generation's cache, if any
    bool older_keeps = false;     // its layers hold the value apart from the origin's
  };
  auto put = [](Lru& l, uint64_t k) { l.insert(k, std::make_shared<const int>(static_cast<int>(k)), 10); };
  // Commits one change of `changed` over `c.origin`: a writer's copy puts
  // it, its successor (dropping it) takes the finished value, the writer
  // and the old origin go.
  auto commit = [&](Chain& c, uint64_t changed) {
    auto writer = c.origin->duplicate(all, {}, true);
    put(*writer, changed);
    c.origin = writer->duplicate([&](uint64_t k) { return k != changed; }, {changed}, true);
    put(*c.origin, changed);
  };
  // The value put after `first` was frozen into a layer below.
  auto over_a_layer = [&](uint64_t first) {
    Chain c{std::make_unique<Lru>(1 << 20), nullptr, false};
    put(*c.origin, first);
    (void)c.origin->duplicate(all, {}, true);
    put(*c.origin, kKey);
    return c;
  };
  // An older generation's cache kept alive over `commits` later commits.
  auto older_then = [&](uint64_t commits, bool keeps) {
    Chain c{std::make_unique<Lru>(1 << 20), nullptr, keeps};
    for (uint64_t k = 100; k < 200; ++k) put(*c.origin, k);
    put(*c.origin, kKey);
    c.older = c.origin->duplicate(all, {}, true);
    for (uint64_t gen = 0; gen < commits; ++gen) commit(c, 100 + gen);
    return c;
  };
  // The origin changed after the writer's copy, its own entries frozen by
  // a later copy that reads through them (`older` then).
  auto origin_changed = [&](bool holds_key) {
    return [&, holds_key](Chain& c) {
      put(*c.origin, holds_key ? kKey : 300);
      c.older = c.origin->duplicate(all, {}, true);
    };
  };
  struct Case {
    const char* name;
    std::function<Chain()> build;
    std::function<void(Chain&)> after_copy = {};
  } cases[] = {
      {"put before any copy",
       [&] {
         Chain c{std::make_unique<Lru>(1 << 20), nullptr, false};
         put(*c.origin, kKey);
         return c;
       }},
      {"put over a layer, hiding it below", [&] { return over_a_layer(1); }},
      {"put again over its older version", [&] { return over_a_layer(kKey); }},
      {"under layers of other changes",
       [&] {
         Chain c{std::make_unique<Lru>(1 << 20), nullptr, false};
         for (uint64_t k = 100; k < 140; ++k) put(*c.origin, k);
         (void)c.origin->duplicate(all, {}, true);
         put(*c.origin, kKey);
         for (uint64_t k = 200; k < 206; ++k) commit(c, k);
         return c;
       }},
      {"put by a successor",
       [&] {
         Chain c{std::make_unique<Lru>(1 << 20), nullptr, false};
         for (uint64_t k = 100; k < 110; ++k) put(*c.origin, k);
         commit(c, kKey);
         return c;
       }},
      {"merged through a chain of commits",
       [&] {
         Chain c{std::make_unique<Lru>(1 << 20), nullptr, false};
         for (uint64_t k = 100; k < 300; ++k) put(*c.origin, k);
         put(*c.origin, kKey);
         for (uint64_t gen = 0; gen < 60; ++gen) commit(c, 100 + gen * 3);
         return c;
       }},
      {"layers trimmed to the budget",
       [&] {
         Chain c{std::make_unique<Lru>(400), nullptr, false};
         for (uint64_t k = 100; k < 130; ++k) put(*c.origin, k);
         put(*c.origin, kKey);
         for (uint64_t k = 130; k < 134; ++k) commit(c, k);
         return c;
       }},
      {"an older generation reading the same layer", [&] { return older_then(10, false); }},
      {"an older generation whose layers were merged since", [&] { return older_then(80, true); }},
      {"the origin changed since the writer's copy", [&] { return over_a_layer(1); }, origin_changed(false)},
      {"the origin put the key again since the writer's copy", [&] { return over_a_layer(1); },
       origin_changed(true)},
  };
  for (size_t run = 0; run < 2 * std::size(cases); ++run) {
    const auto& c = cases[run / 2];
    const bool walked_once = run % 2 == 0;
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(walked_once ? "origin told the writer's walk" : "origin walks again");
    Chain chain = c.build();
    auto second = chain.origin->duplicate(all, {}, true);  // another writer of the same generation
    auto writer = chain.origin->duplicate(all, {}, true);
    if (c.after_copy) c.after_copy(chain);
    auto taken = writer->get(kKey);
    ASSERT_TRUE(taken.has_value());
    ASSERT_EQ(**taken, static_cast<int>(kKey));
    writer->remove(kKey);
    chain.origin->remove(kKey, true, walked_once ? writer->walked_for(kKey) : nullptr);
    EXPECT_EQ(writer->get(kKey), std::nullopt);
    EXPECT_EQ(chain.origin->get(kKey), std::nullopt);
    EXPECT_EQ(second->get(kKey), std::nullopt);
    // The older cache misses it, or still serves that very value (and so
    // holds it): never another one.
    auto kept = chain.older ? chain.older->get(kKey) : std::nullopt;
    EXPECT_EQ(kept.has_value(), chain.older_keeps);
    if (kept) EXPECT_EQ(*kept, *taken);
    EXPECT_EQ(taken->use_count(), kept ? 3 : 1);  // the taker, the older layer, `kept`
  }
}

}  // namespace
}  // namespace qlr::engine::idx::tree
