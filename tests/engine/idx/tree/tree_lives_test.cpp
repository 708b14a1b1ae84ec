// The datastore's tree caches across clearings of index trees: which
// transactions (by the clock reading they began at, and who they are) may
// take and install the shared caches of a tree.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "engine/idx/tree/btree.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"

namespace qlr::engine::idx::tree {
namespace {

TreeKeyFamily family(const char* tb, const char* ix) {
  return TreeKeyFamily{TreeKeyFamily::Kind::DocIdTree, key::IndexKeyPrefix::make("n", "d", tb, ix)};
}

// Two transactions, told apart by address.
char tx_a, tx_b;
const void* const A = &tx_a;
const void* const B = &tx_b;

void clearing(TreeCaches& c, const char* tb, const char* ix, const void* by, uint64_t closed_at) {
  const uint64_t id = c.begin_clearing("n", "d", tb, ix, by);
  if (closed_at) c.end_clearing(id, closed_at);
}

// Whether `life` is served the shared cache of the tree (the same one each
// time) rather than one of its own.
bool shared(TreeCaches& c, const TreeKeyFamily& f, TreeLife life) {
  auto first = *c.get_cache(4, f, 0, life);
  return *c.get_cache(4, f, 0, life) == first;
}

TEST(TreeLives, OnlyLivesThatSawEveryClearingOfATreeShareItsCaches) {
  struct Case {
    const char* name;
    std::function<void(TreeCaches&)> setup;
    TreeKeyFamily tree;
    TreeLife life;
    bool shared;
  };
  const auto ti = family("t", "i"), tj = family("t", "j"), ui = family("u", "i");
  auto none = [](TreeCaches&) {};
  auto open_ti = [](TreeCaches& c) { clearing(c, "t", "i", A, 0); };
  auto closed_ti = [](TreeCaches& c) { clearing(c, "t", "i", A, 10); };
  auto table_t = [](TreeCaches& c) { clearing(c, "t", "", A, 10); };
  auto every_table = [](TreeCaches& c) { clearing(c, "", "", A, 10); };
  auto twice_ti = [](TreeCaches& c) {
    clearing(c, "t", "i", A, 10);
    clearing(c, "t", "i", B, 20);
  };
  auto closed_ti_open_tj = [](TreeCaches& c) {
    clearing(c, "t", "i", A, 10);
    clearing(c, "t", "j", B, 0);
  };
  // More clearings than are kept: the first (closed at 1) is let go.
  auto many_others = [](TreeCaches& c) {
    for (uint64_t at = 1; at <= TreeCaches::kKeptClearings + 1; ++at)
      clearing(c, "t", ("k" + std::to_string(at)).c_str(), A, at);
  };
  const Case cases[] = {
      {"no clearing", none, ti, {0, nullptr}, true},
      {"open clearing, any reading", open_ti, ti, {1000, B}, false},
      {"open clearing, its own transaction", open_ti, ti, {0, A}, true},
      {"open clearing, another index", open_ti, tj, {0, B}, true},
      {"open clearing, another table", open_ti, ui, {0, B}, true},
      {"closed clearing, read before its close", closed_ti, ti, {9, B}, false},
      {"closed clearing, read at its close", closed_ti, ti, {10, B}, true},
      {"closed clearing, its own transaction", closed_ti, ti, {9, A}, true},
      {"closed clearing, another index", closed_ti, tj, {9, B}, true},
      {"cleared table, every index of it", table_t, tj, {9, B}, false},
      {"cleared table, another table", table_t, ui, {9, B}, true},
      {"cleared names, every table", every_table, ui, {9, B}, false},
      {"cleared twice, between the closes", twice_ti, ti, {15, nullptr}, false},
      {"cleared twice, its own second clearing", twice_ti, ti, {15, B}, true},
      {"cleared twice, its own first clearing", twice_ti, ti, {15, A}, false},
      {"cleared twice, after both", twice_ti, ti, {20, B}, true},
      {"another clearing open, after the close", closed_ti_open_tj, ti, {50, B}, true},
      {"another clearing open, before the close", closed_ti_open_tj, ti, {5, B}, false},
      {"clearing let go, read before its close", many_others, ti, {0, B}, false},
      {"clearing let go, read at its close", many_others, ti, {1, B}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeCaches caches;
    c.setup(caches);
    EXPECT_EQ(shared(caches, c.tree, c.life), c.shared);
  }
}

// A clearing drops the held caches of its trees at once, and a hand-over
// or copy by a transaction that may see the earlier life reaches none.
TEST(TreeLives, ClearedTreesAreNeitherHandedOverNorCopiedFromAnEarlierLife) {
  TreeCaches caches;
  const auto ti = family("t", "i"), tj = family("t", "j");
  const auto ki = *ti.node_key(0), kj = *tj.node_key(0);
  auto made = [](const TreeKeyFamily& f, uint64_t generation) {
    return std::make_shared<TreeCache>(generation, *f.node_key(0), f, 0);
  };
  caches.put_committed(made(ti, 3), false, {5, B});
  caches.put_committed(made(tj, 3), false, {5, B});
  const uint64_t id = caches.begin_clearing("n", "d", "t", "i", A);
  EXPECT_EQ(caches.held(ki, 3, {5, B}), nullptr);
  EXPECT_NE(caches.held(kj, 3, {5, B}), nullptr);
  // While the clearing is open, only its own transaction's hand-over is
  // taken.
  caches.put_committed(made(ti, 4), true, {5, B});
  EXPECT_EQ(caches.held(ki, 4, {0, A}), nullptr);
  caches.end_clearing(id, 10);
  for (TreeLife late : {TreeLife{5, B}, TreeLife{9, nullptr}}) {
    caches.put_committed(made(ti, 4), true, late);
    caches.put_if_newer(made(ti, 5), late);
    EXPECT_EQ(caches.held(ki, 4, {10, B}), nullptr);
    EXPECT_EQ(caches.held(ki, 5, {10, B}), nullptr);
  }
  caches.put_committed(made(ti, 1), true, {3, A});
  auto own = caches.held(ki, 1, {10, B});
  ASSERT_NE(own, nullptr);
  // A transaction older than the close copies nothing, even of the new life.
  EXPECT_EQ(caches.held(ki, 1, {9, B}), nullptr);
  caches.put_if_newer(made(ti, 2), {10, B});
  EXPECT_NE(caches.held(ki, 2, {10, B}), nullptr);
}

// One tree over a datastore, its state kept here: each write commits one
// generation.
struct Tree {
  kvs::test::Harness h{kvs::test::Store::Rocksdb};
  std::shared_ptr<kvs::IndexStoreRegistry> reg = std::make_shared<kvs::IndexStoreRegistry>();
  TreeKeyFamily fam = family("t", "i");
  BState st = *BState::make(16);  // one root node for every key below

  // Opened as the datastore opens transactions: the clock read first.
  std::unique_ptr<kvs::KvTransaction> begin(bool write) {
    const uint64_t life = kvs::tree_life_clock().load();
    auto tx = std::make_unique<kvs::KvTransaction>(true, write, h.begin(write));
    tx->set_tree_life(life);
    return tx;
  }
  std::map<TreeKey, uint64_t> read(kvs::KvTransaction& tx) {
    TreeStore store(fam, *open_tree_cache(tx, reg.get(), fam, st.generation, 0), false);
    BTree tree(st);
    std::map<TreeKey, uint64_t> seen;
    EXPECT_TRUE(tree.for_each(tx, store, [&](const TreeKey& k, uint64_t v) { seen[k] = v; }).has_value());
    return seen;
  }
  std::map<TreeKey, uint64_t> read() {
    auto tx = begin(false);
    return read(*tx);
  }
  // `after` runs right after the commit, before the successor is handed over.
  void write(const TreeKey& k, const std::function<void()>& after = nullptr) {
    auto tx = begin(true);
    if (after) tx->after_commit(after);
    TreeStore store(fam, *open_tree_cache(*tx, reg.get(), fam, st.generation, 0), true);
    BTree tree(st);
    ASSERT_TRUE(tree.insert(*tx, store, k, st.generation).has_value());
    auto next = store.finish(*tx);
    ASSERT_TRUE(next.has_value() && *next);
    ASSERT_TRUE(tree.advance_generation().has_value());
    publish_tree_cache(*tx, reg.get(), *next);
    st = tree.state();
    ASSERT_TRUE(tx->commit().has_value());
  }
  // The index's keys go; the tree starts anew under them.
  void clear() {
    auto tx = begin(true);
    for (TreeNodeId id = 0; id < 8; ++id) ASSERT_TRUE(tx->del(*fam.node_key(id)).has_value());
    forget_tree_caches(*tx, reg.get(), "n", "d", "t", "i");
    ASSERT_TRUE(tx->commit().has_value());
    st = *BState::make(16);
  }
};

// Work that began before a clearing and reaches the datastore's caches after
// it: the new life, once its generations pass the old ones, holds its own
// keys alone.
TEST(TreeLives, WorkBegunBeforeAClearingLeavesNoNodesForTheNextLife) {
  enum class Window { LateHandOver, OlderReader };
  for (Window w : {Window::LateHandOver, Window::OlderReader}) {
    SCOPED_TRACE(w == Window::LateHandOver ? "a writer hands its successor over after the clearing"
                                           : "a reader older than the clearing opens the tree after it");
    Tree t;
    for (int i = 0; i < 6; ++i) t.write("a" + std::to_string(i));
    if (w == Window::LateHandOver) {
      t.write("a6", [&] { t.clear(); });
    } else {
      auto older = t.begin(false);
      const BState seen = t.st;
      t.clear();
      const BState now = t.st;
      t.st = seen;
      EXPECT_EQ(t.read(*older).size(), 6u);  // its own snapshot: the earlier life
      t.st = now;
    }
    std::map<TreeKey, uint64_t> want;
    for (int i = 0; i < 10; ++i) {
      const TreeKey k = "b" + std::to_string(i);
      want[k] = t.st.generation;
      t.write(k);
      const auto got = t.read();
      EXPECT_EQ(got, want) << "generation " << t.st.generation;
      if (got != want) break;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx::tree
