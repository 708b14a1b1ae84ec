// The B-tree over real storage, checked against std::map: random inserts
// and deletes committed round by round, cancelled rounds, reopen.
#include "engine/idx/tree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <atomic>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "engine/idx/tree/lru.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_codec.h"
#include "platform/trace.h"

namespace qlr::engine::idx::tree {
namespace {

using kvs::test::Harness;
using kvs::test::Store;
using Model = std::map<TreeKey, uint64_t>;

struct Fixture {
  Harness h{Store::Rocksdb};
  std::shared_ptr<kvs::IndexStoreRegistry> reg = std::make_shared<kvs::IndexStoreRegistry>();
  dbs::Shortcuts shortcuts;  // every transaction's

  std::unique_ptr<kvs::KvTransaction> begin(bool write) {
    auto tx = std::make_unique<kvs::KvTransaction>(true, write, h.begin(write));
    tx->set_shortcuts(shortcuts);
    return tx;
  }
};

TreeKeyFamily family(bool fst) {
  if (!fst) return TreeKeyFamily{TreeKeyFamily::Kind::Bare, nullptr};
  return TreeKeyFamily{TreeKeyFamily::Kind::TermTree, key::IndexKeyPrefix::make("n", "d", "t", "i")};
}

// Every node holds between t-1 (root: 1) and 2t-1 keys, internal nodes one
// more child than keys, leaves all at one depth, keys in order.
void check_shape(kvs::KvTransaction& tx, TreeStore& store, const BState& st, TreeNodeId id, int depth,
                 int& leaf_depth, const TreeKey* lo, const TreeKey* hi) {
  auto n = store.get_node(tx, id);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  const BTreeNode& node = (*n)->node;
  uint32_t len = node.keys.len();
  if (id != *st.root) EXPECT_GE(len, st.minimum_degree - 1);
  EXPECT_LE(len, 2 * st.minimum_degree - 1);
  for (const auto& [k, v] : node.keys.entries()) {
    if (lo) EXPECT_LT(*lo, k);
    if (hi) EXPECT_LT(k, *hi);
  }
  if (!node.internal) {
    if (leaf_depth < 0) leaf_depth = depth;
    EXPECT_EQ(leaf_depth, depth);
    return;
  }
  ASSERT_EQ(node.children.size(), len + 1u);
  std::vector<TreeKey> keys;
  for (const auto& [k, v] : node.keys.entries()) keys.push_back(k);
  for (size_t i = 0; i < node.children.size(); ++i) {
    const TreeKey* l = i == 0 ? lo : &keys[i - 1];
    const TreeKey* r = i == keys.size() ? hi : &keys[i];
    check_shape(tx, store, st, node.children[i], depth + 1, leaf_depth, l, r);
  }
}

// One sorted walk for every model key and for keys between and around
// them finds what one search per key finds.
void expect_sorted_search(kvs::KvTransaction& tx, TreeStore& store, const BTree& tree, const Model& model) {
  std::vector<TreeKey> keys{""};
  for (const auto& [k, v] : model) {
    keys.push_back(k);
    keys.push_back(k + '\x00');  // sorts right after k, before the next model key
  }
  keys.push_back("\xff");
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::optional<uint64_t>> got;
  ASSERT_TRUE(tree.search_sorted(tx, store, keys, got).has_value());
  ASSERT_EQ(got.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto it = model.find(keys[i]);
    EXPECT_EQ(got[i], it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second)) << keys[i];
  }
}

BTree tree_at(const BState& st, const TreeKeyFamily& fam) {
  BTree tree(st);
  tree.set_keys_kind(fam.keys_kind());
  return tree;
}

Model entries(kvs::KvTransaction& tx, TreeStore& store, const BTree& tree) {
  Model seen;
  auto walked = tree.for_each(tx, store, [&](const TreeKey& k, uint64_t v) { seen[k] = v; });
  EXPECT_TRUE(walked.has_value()) << walked.error().message();
  return seen;
}

void verify(Fixture& f, const TreeKeyFamily& fam, const BState& st, const Model& model) {
  auto tx = f.begin(false);
  auto cache = open_tree_cache(*tx, f.reg.get(), fam, st.generation, 16);
  ASSERT_TRUE(cache.has_value());
  TreeStore store(fam, *cache, false);
  BTree tree = tree_at(st, fam);
  EXPECT_EQ(entries(*tx, store, tree), model);
  for (const auto& [k, v] : model) {
    auto r = tree.search(*tx, store, k);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, std::optional<uint64_t>(v));
  }
  EXPECT_EQ(*tree.search(*tx, store, "not-a-key"), std::nullopt);
  expect_sorted_search(*tx, store, tree, model);
  auto stats = tree.statistics(*tx, store);
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  EXPECT_EQ(stats->keys_count, model.size());
  if (st.root) {
    int leaf_depth = -1;
    check_shape(*tx, store, st, *st.root, 1, leaf_depth, nullptr, nullptr);
  } else {
    EXPECT_TRUE(model.empty());
  }
}

using RoundOps = std::function<void(kvs::KvTransaction&, TreeStore&, BTree&, Model&)>;

// One write round of `ops` over the tree and a copy of the model, which
// follows only on commit.
void write_round(Fixture& f, const TreeKeyFamily& fam, BState& st, Model& model, bool commit, const RoundOps& ops) {
  auto tx = f.begin(true);
  auto cache = open_tree_cache(*tx, f.reg.get(), fam, st.generation, 8);
  ASSERT_TRUE(cache.has_value());
  TreeStore store(fam, *cache, true);
  BTree tree(st);
  tree.set_keys_kind(fam.keys_kind());
  Model m = model;
  ops(*tx, store, tree, m);
  if (::testing::Test::HasFatalFailure()) return;
  expect_sorted_search(*tx, store, tree, m);  // the write set's nodes, before they are written
  auto next = store.finish(*tx);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  BState after = tree.state();
  if (*next) {
    ASSERT_TRUE(tree.advance_generation().has_value());
    after = tree.state();
    publish_tree_cache(*tx, f.reg.get(), *next);
  }
  if (commit) {
    ASSERT_TRUE(tx->commit().has_value());
    st = after;
    model = std::move(m);
  } else {
    ASSERT_TRUE(tx->cancel().has_value());
  }
}

// One write round of random operations. A draining round removes every key
// instead, in a random order (the tree shrinks to its last leaf and goes).
void round(Fixture& f, const TreeKeyFamily& fam, BState& st, Model& model, std::mt19937_64& rng, bool commit,
           size_t key_space, bool drain = false) {
  write_round(f, fam, st, model, commit, [&](kvs::KvTransaction& tx, TreeStore& store, BTree& tree, Model& m) {
    if (drain) {
      std::vector<std::pair<TreeKey, uint64_t>> keys(model.begin(), model.end());
      std::shuffle(keys.begin(), keys.end(), rng);
      for (const auto& [k, v] : keys) {
        auto r = tree.remove(tx, store, k);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, std::optional<uint64_t>(v));
      }
      EXPECT_EQ(tree.state().root, std::nullopt);
      m.clear();
    }
    for (int i = 0; i < (drain ? 0 : 40); ++i) {
      TreeKey k = "k" + std::to_string(rng() % key_space);
      if (rng() % 3 != 0) {
        uint64_t v = rng() % 1000;
        ASSERT_TRUE(tree.insert(tx, store, k, v).has_value());
        m[k] = v;
      } else {
        auto r = tree.remove(tx, store, k);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        auto it = m.find(k);
        EXPECT_EQ(*r, it == m.end() ? std::nullopt : std::optional<uint64_t>(it->second));
        if (it != m.end()) m.erase(it);
      }
    }
  });
}

struct RandomCase {
  bool fst;
  uint32_t t;
  size_t key_space;
  [[nodiscard]] std::string name() const { return "fst=" + std::to_string(fst) + " t=" + std::to_string(t); }
};

TEST(BTree, RandomOperationsMatchStdMap) {
  const RandomCase cases[] = {{false, 2, 60}, {false, 3, 200}, {true, 2, 80}, {true, 4, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name());
    Fixture f;
    auto fam = family(c.fst);
    BState st = *BState::make(c.t);
    Model model;
    std::mt19937_64 rng(c.t * 31 + c.fst);
    for (int r = 0; r < 25; ++r) {
      // Every fifth round is cancelled: none of it may show afterwards,
      // neither in storage nor through the shared node caches.
      round(f, fam, st, model, rng, r % 5 != 4, c.key_space);
      verify(f, fam, st, model);
    }
    f.h.reopen();
    f.reg = std::make_shared<kvs::IndexStoreRegistry>();
    verify(f, fam, st, model);
  }
}

// Removals (stepping through unchanged inner nodes by looks) keep the
// model's answers and a well-formed tree: random rounds of inserts and
// removals (some cancelled) over trees of minimum degree 2 to 4, trie and
// FST keys, small key spaces (most removals hit, trees shrink to nothing)
// and large ones (deep trees), then every key removed.
TEST(BTree, RemovalsSteppingDownByLooksKeepTheModelAndTheShape) {
  const RandomCase cases[] = {{false, 2, 12}, {false, 2, 400}, {false, 3, 200}, {true, 2, 80}, {true, 4, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name() + " keys " + std::to_string(c.key_space));
    Fixture f;
    auto fam = family(c.fst);
    BState st = *BState::make(c.t);
    Model model;
    std::mt19937_64 rng(c.t * 17 + c.key_space);
    for (int r = 0; r <= 30; ++r) {
      SCOPED_TRACE("round " + std::to_string(r));
      const bool drain = r == 30;
      round(f, fam, st, model, rng, drain || r % 7 != 6, c.key_space, drain);
      ASSERT_NO_FATAL_FAILURE(verify(f, fam, st, model));
    }
    EXPECT_EQ(st.root, std::nullopt);
  }
}

// Inserts through leaf hints keep the model's answers and a well-formed
// tree: each term's keys mostly arriving in rising order (a term's next
// document), mixed with keys already there, keys below a term's first, plain
// inserts, removals and cancelled rounds, over minimum degrees 2 to 4 and
// both key kinds, the hints kept across the round's changes and handed on
// from each committed round to the next.
TEST(BTree, HintedInsertsKeepTheModelAndTheShape) {
  // key_space: the number of terms
  const RandomCase cases[] = {{false, 2, 12}, {false, 3, 60}, {true, 2, 30}, {false, 4, 200}, {true, 4, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name() + " terms " + std::to_string(c.key_space));
    Fixture f;
    auto fam = family(c.fst);
    BState st = *BState::make(c.t);
    Model model;
    std::mt19937_64 rng(c.t * 13 + c.key_space);
    std::vector<uint64_t> next_doc(c.key_space, 1);
    std::vector<LeafHint> hints(c.key_space);
    BTree::HintState handed;
    for (int r = 0; r < 24; ++r) {
      const bool commit = r % 6 != 5;
      std::vector<uint64_t> next = next_doc;
      write_round(f, fam, st, model, commit, [&](kvs::KvTransaction& tx, TreeStore& store, BTree& tree, Model& m) {
        tree.take_on_hints(std::move(handed));
        for (int i = 0; i < 150; ++i) {
          const uint64_t t = std::min(rng() % c.key_space, rng() % c.key_space);
          const uint64_t op = rng() % 12;
          char key[32];
          const uint64_t doc = op < 3 ? rng() % (next[t] + 1) : next[t]++;
          std::snprintf(key, sizeof key, "t%04llu/%06llu", static_cast<unsigned long long>(t),
                        static_cast<unsigned long long>(doc));
          const uint64_t v = rng() % 1000;
          if (op == 0 && r % 3 == 2) {  // the other rounds keep their hints through splits
            auto got = tree.remove(tx, store, key);
            ASSERT_TRUE(got.has_value()) << got.error().message();
            m.erase(key);
          } else if (op == 1) {
            ASSERT_TRUE(tree.insert(tx, store, key, v).has_value());
            m[key] = v;
          } else {
            auto done = tree.insert_hinted(tx, store, key, v, hints[t]);
            ASSERT_TRUE(done.has_value()) << done.error().message();
            m[key] = v;
          }
        }
        handed = tree.hand_on_hints();
      });
      if (commit) {
        next_doc = next;
      } else {  // the next round's nodes are not the ones the hints name
        handed = {};
        hints.assign(c.key_space, LeafHint{});
      }
      ASSERT_NO_FATAL_FAILURE(verify(f, fam, st, model)) << "round " << r;
    }
  }
}

// Caches shared between a committed cache, its writers' copies and their
// successors, and caches copied whole (the Caches shortcut off), answer as
// the model does, store the same bytes, and a reader that opened the
// committed generation before a write (kept or cancelled) reads that
// generation on after it.
TEST(TreeCache, SharedCachesAnswerAsCopiedCaches) {
  const RandomCase cases[] = {{false, 2, 60}, {true, 2, 80}, {false, 3, 400}, {true, 4, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name());
    auto fam = family(c.fst);
    Fixture sides[2];  // shared, copied
    sides[1].shortcuts = dbs::Shortcuts::all_on().without(dbs::Shortcut::Caches);
    BState states[2] = {*BState::make(c.t), *BState::make(c.t)};
    Model models[2];
    std::mt19937_64 rngs[2] = {std::mt19937_64(c.t * 17 + c.fst), std::mt19937_64(c.t * 17 + c.fst)};
    for (int r = 0; r < 30; ++r) {
      std::vector<kvs::KeyVal> stored[2];
      for (int side = 0; side < 2; ++side) {
        Fixture& f = sides[side];
        const BState before = states[side];
        const Model seen_before = models[side];
        auto reader = f.begin(false);
        auto cache = open_tree_cache(*reader, f.reg.get(), fam, before.generation, 4);
        ASSERT_TRUE(cache.has_value());
        TreeStore store(fam, *cache, false);
        BTree tree = tree_at(before, fam);
        EXPECT_EQ(entries(*reader, store, tree), seen_before) << "round " << r;
        round(f, fam, states[side], models[side], rngs[side], r % 4 != 3, c.key_space);
        EXPECT_EQ(entries(*reader, store, tree), seen_before) << "round " << r;
        (void)reader->cancel();
        verify(f, fam, states[side], models[side]);
        auto dump = f.begin(false);
        auto all = dump->getr({kvs::Key{0x00}, kvs::Key(64, 0xff)});
        ASSERT_TRUE(all.has_value());
        stored[side] = std::move(*all);
        (void)dump->cancel();
      }
      ASSERT_EQ(stored[0], stored[1]) << "round " << r;
      ASSERT_EQ(models[0], models[1]) << "round " << r;
    }
  }
}

// A write in progress: its changes finished and published to its own
// transaction, neither committed nor cancelled yet.
struct OpenWrite {
  std::unique_ptr<kvs::KvTransaction> tx;
  BState after;
  Model model;
};

void start_write(Fixture& f, const TreeKeyFamily& fam, const BState& st, const Model& model, std::mt19937_64& rng,
                 size_t key_space, bool removing, uint32_t cache_size, OpenWrite& out) {
  out.tx = f.begin(true);
  auto cache = open_tree_cache(*out.tx, f.reg.get(), fam, st.generation, cache_size);
  ASSERT_TRUE(cache.has_value());
  TreeStore store(fam, *cache, true);
  BTree tree = tree_at(st, fam);
  out.model = model;
  for (int i = 0; i < 40; ++i) {
    TreeKey k = "k" + std::to_string(rng() % key_space);
    if (!removing && rng() % 3 != 0) {
      uint64_t v = rng() % 1000;
      ASSERT_TRUE(tree.insert(*out.tx, store, k, v).has_value());
      out.model[k] = v;
    } else {
      ASSERT_TRUE(tree.remove(*out.tx, store, k).has_value());
      out.model.erase(k);
    }
  }
  auto next = store.finish(*out.tx);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  out.after = tree.state();
  if (*next) {
    ASSERT_TRUE(tree.advance_generation().has_value());
    out.after = tree.state();
    publish_tree_cache(*out.tx, f.reg.get(), *next);
  }
}

// Readers of earlier generations, kept open while later writes go on,
// read their own generation whole: nothing a later write changed or
// removed comes back changed or missing, whether that write committed,
// was cancelled after taking nodes out, or was one of two writers copying
// the same generation; with the caches shared and copied whole, on each
// backend (those keeping versions and the one that does not).
TEST(TreeCache, ReadersKeepTheirGenerationThroughLaterWrites) {
  enum class Step { Commit, Cancel, FirstOfTwoCommits, SecondOfTwoCommits, Removals };
  const Step steps[] = {Step::Commit,  Step::FirstOfTwoCommits, Step::Cancel, Step::Commit,
                        Step::SecondOfTwoCommits, Step::Removals, Step::Commit};
  struct Case {
    RandomCase tree;
    uint32_t cache_size;
    bool shared;
  } cases[] = {{{false, 2, 300}, 4, true},  {{true, 2, 300}, 4, true},  {{false, 3, 500}, 1, true},
               {{true, 3, 200}, 16, true},  {{false, 2, 300}, 0, true}, {{false, 2, 300}, 4, false},
               {{true, 3, 200}, 16, false}};
  for (const auto& c : cases) {
    for (Store backend : {Store::Rocksdb, Store::Veldrinkv, Store::VeldrinkvVersioned}) {
      SCOPED_TRACE(c.tree.name() + " cache " + std::to_string(c.cache_size) + " shared " + std::to_string(c.shared) +
                   " on " + kvs::test::store_name(backend));
      auto fam = family(c.tree.fst);
      Fixture f{Harness{backend}};
      if (!c.shared) f.shortcuts = dbs::Shortcuts::all_on().without(dbs::Shortcut::Caches);
      BState st = *BState::make(c.tree.t);
      Model model;
      std::mt19937_64 rng(c.tree.t * 31 + c.cache_size);
      struct View {
        std::unique_ptr<kvs::KvTransaction> tx;
        std::unique_ptr<TreeStore> store;
        BState st;
        Model model;
      };
      std::vector<View> views;
      auto check_views = [&](const std::string& when) {
        for (auto& v : views) {
          BTree tree = tree_at(v.st, fam);
          EXPECT_EQ(entries(*v.tx, *v.store, tree), v.model) << when << ", view of generation " << v.st.generation;
          for (const auto& [k, val] : v.model) {
            auto got = tree.search(*v.tx, *v.store, k);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, std::optional<uint64_t>(val)) << when << " " << k;
          }
        }
      };
      for (int r = 0; r < 42; ++r) {
        const std::string when = "round " + std::to_string(r);
        {
          View v{f.begin(false), nullptr, st, model};
          auto cache = open_tree_cache(*v.tx, f.reg.get(), fam, st.generation, c.cache_size);
          ASSERT_TRUE(cache.has_value());
          v.store = std::make_unique<TreeStore>(fam, *cache, false);
          views.push_back(std::move(v));
        }
        check_views(when + ", before");  // the newest view loads its nodes into the shared cache
        if (views.size() > 5) {
          (void)views.front().tx->cancel();
          views.erase(views.begin());
        }
        const Step step = steps[r % std::size(steps)];
        OpenWrite first;
        start_write(f, fam, st, model, rng, c.tree.key_space, step == Step::Removals, c.cache_size, first);
        if (HasFatalFailure()) return;
        check_views(when + ", one write open");
        OpenWrite second;
        const bool two = step == Step::FirstOfTwoCommits || step == Step::SecondOfTwoCommits;
        if (two) {
          start_write(f, fam, st, model, rng, c.tree.key_space, false, c.cache_size, second);
          if (HasFatalFailure()) return;
          check_views(when + ", two writes open");
        }
        OpenWrite* kept = step == Step::Cancel ? nullptr : step == Step::SecondOfTwoCommits ? &second : &first;
        for (OpenWrite* w : {&first, &second}) {
          if (!w->tx || w == kept) continue;
          ASSERT_TRUE(w->tx->cancel().has_value());
        }
        check_views(when + ", cancelled");
        if (kept) {
          ASSERT_TRUE(kept->tx->commit().has_value()) << when;
          st = kept->after;
          model = kept->model;
        }
        check_views(when + ", committed");
        if (HasFatalFailure()) return;
      }
      views.clear();
      verify(f, fam, st, model);
    }
  }
}

// The deletion walk's debug lines are written when the debug level is on
// for the tree's target, and the trees are right either way; with tracing
// off, none is written.
TEST(BTree, DeletionDebugLinesAreWrittenOnlyWhenLogged) {
  struct Restore {
    ~Restore() {
      platform::trace::set_filter(platform::trace::Filter());
      platform::trace::reset_writer();
    }
  } restore;
  struct Lines {
    std::vector<std::string> got;
    static void write(void* self, std::string_view line) { static_cast<Lines*>(self)->got.emplace_back(line); }
  };
  for (bool tracing : {true, false}) {
    SCOPED_TRACE(tracing ? "traced" : "quiet");
    Lines lines;
    platform::trace::set_filter(
        platform::trace::Filter::parse(tracing ? "veldrindb_core::idx::trees::btree=debug" : "").value());
    platform::trace::set_writer(&Lines::write, &lines);
    Fixture f;
    auto fam = family(false);
    BState st = *BState::make(2);
    Model model;
    std::mt19937_64 rng(7);
    for (int r = 0; r < 6; ++r) round(f, fam, st, model, rng, true, 40);
    verify(f, fam, st, model);
    platform::trace::reset_writer();
    if (!tracing) {
      EXPECT_TRUE(lines.got.empty());
      continue;
    }
    // Trace lines start with a time stamp, then the level.
    EXPECT_TRUE(std::any_of(lines.got.begin(), lines.got.end(), [](const std::string& l) {
      return l.find("DEBUG") != l.npos && l.find("Delete loop - key_to_delete: k") != l.npos;
    }));
  }
}

// A stored internal node with more children than its keys separate is
// damaged: walking it reports corruption instead of reading past its keys.
TEST(BTree, WalkOfANodeWithChildrenBeyondItsKeysReportsCorruption) {
  Fixture f;
  auto fam = family(false);
  auto tx = f.begin(true);
  auto put = [&](TreeNodeId id, const BTreeNode& n) {
    auto bytes = n.encode();
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(tx->set(*fam.node_key(id), *bytes).has_value());
  };
  put(0, BTreeNode::inner(BKeys::with_key(KeysKind::Trie, "m", 1), {1, 2, 3}));
  put(1, BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "a", 2)));
  put(2, BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "p", 3)));
  put(3, BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "z", 4)));
  ASSERT_TRUE(tx->commit().has_value());
  BState st = *BState::make(2);
  st.root = 0;
  st.next_node_id = 4;
  auto rtx = f.begin(false);
  TreeStore store(fam, *open_tree_cache(*rtx, f.reg.get(), fam, 0, 0), false);
  BTree tree(st);
  std::vector<TreeKey> seen;
  auto r = tree.for_each(*rtx, store, [&](const TreeKey& k, uint64_t) { seen.push_back(k); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Index is corrupted: BTree::for_each");
  EXPECT_EQ(seen, (std::vector<TreeKey>{"a", "m", "p"}));
}

TEST(BTree, MinimumDegreeTwoWorkedExample) {
  Fixture f;
  auto fam = family(false);
  auto tx = f.begin(true);
  auto cache = *open_tree_cache(*tx, f.reg.get(), fam, 0, 0);
  TreeStore store(fam, cache, true);
  BTree tree(*BState::make(2));
  EXPECT_EQ(tree.max_keys(), 3u);
  for (const char* k : {"a", "b", "c", "d"}) ASSERT_TRUE(tree.insert(*tx, store, k, k[0]).has_value());
  EXPECT_EQ(tree.state().root, std::optional<TreeNodeId>(1));
  EXPECT_EQ(tree.state().next_node_id, 3u);
  auto root = store.get_node_mut(*tx, 1);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->node.text(), "\t(I) - k: b=>98 - c: [0, 2]");
  EXPECT_EQ(root->text(), "\tnode_id: 1 - \t(I) - k: b=>98 - c: [0, 2]");
  ASSERT_TRUE(store.set_node(std::move(*root), false).has_value());
  auto leaf = store.get_node_mut(*tx, 2);
  EXPECT_EQ(leaf->node.text(), "\t(L) - k: c=>99, d=>100");
  ASSERT_TRUE(store.set_node(std::move(*leaf), false).has_value());
  EXPECT_EQ(BState::make(100)->minimum_degree * 2 - 1, 199u);
  EXPECT_FALSE(BState::make(1).has_value());
}

// The inserts that start a root or split it still leave the hint at the
// leaf the key went into.
TEST(BTree, HintedInsertsIntoANewOrSplitRootLeaveTheirLeaf) {
  Fixture f;
  auto fam = family(false);
  auto tx = f.begin(true);
  auto cache = *open_tree_cache(*tx, f.reg.get(), fam, 0, 0);
  TreeStore store(fam, cache, true);
  BTree tree(*BState::make(2));
  const struct {
    const char* key;
    TreeNodeId leaf;
  } steps[] = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    LeafHint hint;
    ASSERT_TRUE(tree.insert_hinted(*tx, store, s.key, s.key[0], hint).has_value());
    EXPECT_NE(hint.shape, 0u);
    EXPECT_EQ(hint.leaf, s.leaf);
  }
  EXPECT_EQ(tree.state().root, std::optional<TreeNodeId>(1));
}

TEST(BState, StoredLayouts) {
  BState s{100, 7, 9, 3};
  std::vector<uint8_t> out;
  write_bstate(out, s);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 100, 1, 7, 9, 3}));
  auto back = decode_bstate_record(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  struct Old {
    std::vector<uint8_t> bytes;
    BState want;
  } olds[] = {
      {{1, 100, 1, 7, 9}, {100, 7, 9, 0}},      // revision 1
      {{1, 50, 0, 0, 1}, {50, std::nullopt, 0, 0}},  // BState1skip's trailing flag is ignored
  };
  for (const auto& o : olds) {
    auto r = decode_bstate_record(o.bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, o.want);
  }
  auto bad = decode_bstate_record({7, 1, 0, 0});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), ErrorCode::Revision);
}

TEST(MState, StoredLayouts) {
  MState m{40, 3, 4, 5};
  std::vector<uint8_t> out;
  write_mstate(out, m);
  EXPECT_EQ(out, (std::vector<uint8_t>{2, 40, 1, 3, 4, 5}));
  EXPECT_EQ(*decode_mstate_record(out), m);
  EXPECT_EQ(*decode_mstate_record({1, 40, 0, 0}), (MState{40, std::nullopt, 0, 0}));
  auto big = decode_mstate_record({2, 252, 0, 0, 1, 0, 0, 0, 0});  // capacity 65536
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code(), ErrorCode::Revision);
  std::vector<uint8_t> fresh;
  write_bstate(fresh, *BState::make(50));
  EXPECT_EQ(fresh, (std::vector<uint8_t>{2, 50, 0, 0, 0}));
}

TEST(TreeStore, ModesFinishAndPublishing) {
  Fixture f;
  auto fam = family(false);
  {
    auto tx = f.begin(false);
    TreeStore read(fam, *open_tree_cache(*tx, f.reg.get(), fam, 0, 0), false);
    auto r = read.get_node_mut(*tx, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("TreeStore::get_node_mut"), std::string::npos);
    auto fin = read.finish(*tx);
    ASSERT_TRUE(fin.has_value());
    EXPECT_EQ(*fin, nullptr);
    auto miss = read.get_node(*tx, 5);
    ASSERT_FALSE(miss.has_value());
    EXPECT_EQ(miss.error().message(), "Index is corrupted: TreeStore::load");
  }
  auto tx = f.begin(true);
  TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, 0, 0), true);
  auto n = w.new_node(1, BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "x", 1)));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->key, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(n->size, 0u);
  auto early = w.finish(*tx);
  ASSERT_FALSE(early.has_value());
  EXPECT_NE(early.error().message().find("TreeTransactionWrite::finish(1)"), std::string::npos);
  ASSERT_TRUE(w.set_node(std::move(*n), true).has_value());
  auto next = w.finish(*tx);
  ASSERT_TRUE(next.has_value() && *next);
  EXPECT_EQ((*next)->generation(), 1u);
  publish_tree_cache(*tx, f.reg.get(), *next);
  auto key = *fam.node_key(0);
  EXPECT_EQ(index_stores(*f.reg).btree_trie.held(key, 1), nullptr);  // not before the commit
  ASSERT_TRUE(tx->commit().has_value());
  auto held = index_stores(*f.reg).btree_trie.held(key, 1);
  ASSERT_NE(held, nullptr);
  auto tx2 = f.begin(false);
  auto node = held->get_node(*tx2, 1);
  ASSERT_TRUE(node.has_value());
  EXPECT_GT((*node)->size, 0u);
}

// Commits a leaf holding the key "a" at each of `ids`.
void write_leaves(Fixture& f, const TreeKeyFamily& fam, const std::vector<TreeNodeId>& ids) {
  auto tx = f.begin(true);
  TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, 0, 0), true);
  for (TreeNodeId n : ids) {
    auto made = w.new_node(n, BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "a", n)));
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(w.set_node(std::move(*made), true).has_value());
  }
  ASSERT_TRUE(w.finish(*tx).has_value());
  ASSERT_TRUE(tx->commit().has_value());
}

// A node changed in place is found again by the store without a lookup:
// what lies between two changes (taking it out and giving it back, a look
// at another node in the same slot of the store's looks, giving back a
// replacement) must leave the next change on the node the store holds, and
// every change counted.
TEST(TreeStore, ChangesInPlaceLandOnTheHeldNodeWhateverLiesBetween) {
  enum class Op { Change, TakeAndGiveBack, GiveBackReplacement, LookAtNeighbour };
  const std::vector<std::vector<Op>> cases = {
      {Op::Change, Op::Change, Op::Change},
      {Op::Change, Op::TakeAndGiveBack, Op::Change},
      {Op::Change, Op::GiveBackReplacement, Op::Change, Op::Change},
      {Op::Change, Op::LookAtNeighbour, Op::Change, Op::LookAtNeighbour, Op::Change},
      {Op::LookAtNeighbour, Op::Change, Op::TakeAndGiveBack, Op::LookAtNeighbour, Op::Change},
      {Op::LookAtNeighbour, Op::Change},  // the first change follows a look at the cached node
  };
  auto fam = family(false);
  for (size_t c = 0; c < cases.size(); ++c) {
    Fixture f;
    const TreeNodeId id = 3, neighbour = 3 + 64;  // the same slot of the looks
    ASSERT_NO_FATAL_FAILURE(write_leaves(f, fam, {id, neighbour}));
    auto tx = f.begin(true);
    TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, 0, 0), true);
    Model want{{"a", id}};
    uint64_t changes = 0;
    int step = 0;
    for (Op op : cases[c]) {
      const TreeKey k = "k" + std::to_string(step++);
      switch (op) {
        case Op::Change: {
          auto n = w.update_node(*tx, id);
          ASSERT_TRUE(n.has_value());
          (*n)->node.keys.insert(k, step);
          want[k] = step;
          ++changes;
          break;
        }
        case Op::TakeAndGiveBack: {
          auto n = w.get_node_mut(*tx, id);
          ASSERT_TRUE(n.has_value());
          n->node.keys.insert(k, step);
          want[k] = step;
          ASSERT_TRUE(w.set_node(std::move(*n), true).has_value());
          ++changes;
          break;
        }
        case Op::GiveBackReplacement: {
          auto n = w.get_node_mut(*tx, id);
          ASSERT_TRUE(n.has_value());
          BKeys keys(KeysKind::Trie);
          for (const auto& [wk, wv] : want) keys.insert(wk, wv);
          keys.insert(k, step);
          want[k] = step;
          auto fresh = w.new_node(id, BTreeNode::leaf(std::move(keys)));
          ASSERT_TRUE(fresh.has_value());
          ASSERT_TRUE(w.set_node(std::move(*fresh), true).has_value());
          ++changes;
          break;
        }
        case Op::LookAtNeighbour: {
          auto n = w.peek_node(*tx, neighbour);
          ASSERT_TRUE(n.has_value());
          EXPECT_EQ((*n)->node.keys.get("a"), std::optional<uint64_t>(neighbour));
          break;
        }
      }
      auto look = w.peek_node(*tx, id);
      ASSERT_TRUE(look.has_value());
      EXPECT_EQ((*look)->node.keys.entries(), KeyEntries(want.begin(), want.end())) << "case " << c;
    }
    EXPECT_EQ(w.changes(), changes) << "case " << c;
    auto next = w.finish(*tx);
    ASSERT_TRUE(next.has_value() && *next);
    ASSERT_TRUE(tx->commit().has_value());
    auto rtx = f.begin(false);
    auto stored = load_node(fam, *rtx, id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->node.keys.entries(), KeyEntries(want.begin(), want.end())) << "case " << c;
  }
}

// The bytes a leaf of `keys` stores.
std::vector<uint8_t> leaf_bytes(const Model& keys) {
  BKeys k(KeysKind::Trie);
  for (const auto& [key, v] : keys) k.insert(key, v);
  BTreeNode node = BTreeNode::leaf(std::move(k));
  node.keys.to_map();
  auto bytes = node.encode();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// A write store holding more nodes than its first 64 slots of looks gets
// more slots, up to its options' bound: random changes in place, take-outs
// given back, replacements, removals and looks over stores of a few to
// thousands of nodes leave every node, the change count and the stored
// bytes as a model of the leaves says, whether the store may grow its
// looks or is kept at 64 slots.
TEST(TreeStore, LooksForManyNodesChangeWhatAModelOfTheLeavesChanges) {
  enum class Op { Change, TakeAndGiveBack, GiveBackReplacement, Look, Remove };
  auto fam = family(false);
  for (auto [nodes, steps, seed] : {std::tuple{8u, 300u, 1u}, {100u, 3000u, 2u}, {700u, 6000u, 3u}, {3000u, 20000u, 4u}}) {
    for (size_t most_looks : {size_t{64}, size_t{4096}}) {
      SCOPED_TRACE(std::to_string(nodes) + " nodes, looks up to " + std::to_string(most_looks));
      std::mt19937_64 rng(seed);
      Fixture f;
      std::vector<TreeNodeId> seeded(nodes);
      std::iota(seeded.begin(), seeded.end(), TreeNodeId(0));
      ASSERT_NO_FATAL_FAILURE(write_leaves(f, fam, seeded));
      std::map<TreeNodeId, Model> model;
      for (TreeNodeId n : seeded) model[n] = Model{{"a", n}};
      uint64_t changes = 0;
      auto tx = f.begin(true);
      TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, 0, 0), true, TreeWriteOptions{.most_looks = most_looks});
      for (uint32_t step = 0; step < steps; ++step) {
        // Mostly a few hot nodes, as a commit's leaves are.
        const TreeNodeId id = rng() % 3 ? rng() % std::max(1u, nodes / 8) : rng() % nodes;
        const Op op = static_cast<Op>(rng() % 16 < 9 ? 0 : 1 + rng() % 4);
        if (!model.contains(id)) continue;
        const TreeKey k = "k" + std::to_string(step);
        switch (op) {
          case Op::Change: {
            auto n = w.update_node(*tx, id);
            ASSERT_TRUE(n.has_value());
            (*n)->node.keys.insert(k, step);
            break;
          }
          case Op::TakeAndGiveBack: {
            auto n = w.get_node_mut(*tx, id);
            ASSERT_TRUE(n.has_value());
            n->node.keys.insert(k, step);
            ASSERT_TRUE(w.set_node(std::move(*n), true).has_value());
            break;
          }
          case Op::GiveBackReplacement: {
            auto n = w.get_node_mut(*tx, id);
            ASSERT_TRUE(n.has_value());
            BKeys keys = n->node.keys.edit_copy();
            keys.insert(k, step);
            auto fresh = w.new_node(id, BTreeNode::leaf(std::move(keys)));
            ASSERT_TRUE(fresh.has_value());
            ASSERT_TRUE(w.set_node(std::move(*fresh), true).has_value());
            break;
          }
          case Op::Look: {
            auto n = w.peek_node(*tx, id);
            ASSERT_TRUE(n.has_value());
            ASSERT_EQ((*n)->node.keys.entries(), KeyEntries(model[id].begin(), model[id].end())) << "step " << step;
            continue;
          }
          case Op::Remove: {
            if (rng() % 8) continue;
            auto n = w.get_node_mut(*tx, id);
            ASSERT_TRUE(n.has_value());
            ASSERT_TRUE(w.remove_node(id, n->key).has_value());
            model.erase(id);
            ++changes;
            continue;
          }
        }
        model[id][k] = step;
        ++changes;
      }
      for (const auto& [n, keys] : model) {
        auto look = w.peek_node(*tx, n);
        ASSERT_TRUE(look.has_value());
        ASSERT_EQ((*look)->node.keys.entries(), KeyEntries(keys.begin(), keys.end())) << "node " << n;
      }
      EXPECT_EQ(w.changes(), changes);
      ASSERT_TRUE(w.finish(*tx).has_value());
      ASSERT_TRUE(tx->commit().has_value());
      auto rtx = f.begin(false);
      auto all = rtx->getr({kvs::Key{0x00}, kvs::Key(9, 0xff)});
      ASSERT_TRUE(all.has_value());
      ASSERT_EQ(all->size(), model.size());
      size_t i = 0;
      for (const auto& [n, keys] : model) {
        ASSERT_EQ((*all)[i].first, *fam.node_key(n));
        EXPECT_EQ((*all)[i].second, leaf_bytes(keys)) << "node " << n;
        ++i;
      }
    }
  }
}

// Changed nodes store the bytes each node's own encoding gives, for nodes
// of every shape: leaves of few and of many keys, an entry list beyond one
// compressed block, internal nodes of many children, FST keys; on one
// thread and on several.
TEST(TreeStore, WrittenNodesStoreTheEncodedBytes) {
  struct Shape {
    bool fst;
    bool internal;
    size_t keys;
    size_t key_len;
    size_t nodes;
  };
  const std::vector<Shape> shapes = {
      {false, false, 1, 3, 1},    {false, false, 199, 40, 40}, {false, false, 900, 90, 3},
      {false, true, 150, 12, 20}, {true, false, 60, 9, 12},     {false, false, 0, 0, 2},
  };
  for (size_t c = 0; c < shapes.size(); ++c) {
    const Shape& sh = shapes[c];
    auto fam = family(sh.fst);
    const KeysKind kind = sh.fst ? KeysKind::Fst : KeysKind::Trie;
    for (unsigned threads : {1u, 4u}) {
      {
        std::mt19937_64 rng(c);
        Fixture f;
        auto tx = f.begin(true);
        TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, 0, 0), true, TreeWriteOptions{.encoding_threads = threads});
        std::vector<std::vector<uint8_t>> direct;
        for (TreeNodeId n = 1; n <= sh.nodes; ++n) {
          BKeys keys(kind);
          for (size_t k = 0; k < sh.keys; ++k) {
            std::string key(sh.key_len, 'a');
            for (char& ch : key) ch = static_cast<char>('a' + rng() % 4);
            keys.insert(key + std::to_string(k), rng());
          }
          std::vector<TreeNodeId> children;
          if (sh.internal)
            for (size_t k = 0; k <= keys.len(); ++k) children.push_back(1000 + k);
          BTreeNode node{sh.internal, std::move(keys), std::move(children)};
          BTreeNode copy{node.internal, node.keys.edit_copy(), node.children};
          copy.keys.to_map();
          auto bytes = copy.encode();
          ASSERT_TRUE(bytes.has_value());
          direct.push_back(std::move(*bytes));
          auto made = w.new_node(n, std::move(node));
          ASSERT_TRUE(made.has_value());
          ASSERT_TRUE(w.set_node(std::move(*made), true).has_value());
        }
        ASSERT_TRUE(w.finish(*tx).has_value());
        ASSERT_TRUE(tx->commit().has_value());
        auto rtx = f.begin(false);
        auto all = rtx->getr({kvs::Key{0x00}, kvs::Key(9, 0xff)});
        ASSERT_TRUE(all.has_value());
        ASSERT_EQ(all->size(), direct.size()) << "shape " << c;
        for (size_t i = 0; i < direct.size(); ++i)
          EXPECT_EQ((*all)[i].second, direct[i]) << "shape " << c << " node " << i << " threads " << threads;
      }
    }
  }
}

// Values encoded into the committing thread's kept room (straight, or
// through a buffer of the thread's own where no bound is known) and lent
// from it to the write store the bytes each node's own encoding gives,
// commit after commit on the same room: nodes of
// every size in one chunk (a smaller one after a bigger one, an entry list
// beyond one compressed block), keys of random bytes (blocks kept
// uncompressed, also one beyond a block), FST nodes (no bound known ahead)
// beside Trie nodes in the same transaction, on one thread and on several.
// A node of `keys`, with random children when internal, and the bytes its
// encoding must give (those of a copy in map form).
std::optional<std::pair<BTreeNode, std::vector<uint8_t>>> node_and_bytes(BKeys keys, bool internal,
                                                                          std::mt19937_64& rng) {
  std::vector<TreeNodeId> children;
  if (internal)
    for (size_t k = 0; k <= keys.len(); ++k) children.push_back(rng());
  BTreeNode node{internal, std::move(keys), std::move(children)};
  BTreeNode copy{node.internal, node.keys.edit_copy(), node.children};
  copy.keys.to_map();
  auto bytes = copy.encode();
  if (!bytes) return std::nullopt;
  return std::pair{std::move(node), std::move(*bytes)};
}

TEST(TreeStore, PooledValuesStoreTheEncodedBytes) {
  // Per round: the key counts of the Trie nodes written, then of the FST
  // ones, and whether the key bytes are random (incompressible).
  struct Round {
    std::vector<size_t> trie, fst;
    bool random_bytes;
  };
  const std::vector<Round> rounds = {
      {{199, 3, 900, 1, 40, 199, 0, 150}, {60, 2}, false},
      {{1, 2, 3}, {}, false},
      {std::vector<size_t>(70, 199), {5, 80, 1}, false},
      {{900, 0, 12}, {9}, false},
      {{199, 1, 2000, 40}, {7}, true},
  };
  auto fst = family(true);
  auto trie = family(false);
  for (unsigned threads : {1u, 4u}) {
    const TreeWriteOptions writes{.encoding_threads = threads};
    {
      std::mt19937_64 rng(threads);
      Fixture f;
      for (size_t r = 0; r < rounds.size(); ++r) {
        auto tx = f.begin(true);
        std::vector<std::pair<kvs::Key, std::vector<uint8_t>>> direct;
        for (bool is_fst : {false, true}) {
          const auto& counts = is_fst ? rounds[r].fst : rounds[r].trie;
          const auto& fam = is_fst ? fst : trie;
          TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, r, 0), true, writes);
          for (size_t n = 0; n < counts.size(); ++n) {
            BKeys keys(is_fst ? KeysKind::Fst : KeysKind::Trie);
            const size_t key_len = 1 + rng() % 90;
            for (size_t k = 0; k < counts[n]; ++k) {
              std::string key(key_len, 'a');
              for (char& ch : key) ch = static_cast<char>(rounds[r].random_bytes ? rng() : 'a' + rng() % 4);
              keys.insert(key + std::to_string(k), rng());
            }
            auto built = node_and_bytes(std::move(keys), !is_fst && n % 3 == 2, rng);
            ASSERT_TRUE(built.has_value());
            auto made = w.new_node(n + 1, std::move(built->first));
            ASSERT_TRUE(made.has_value());
            direct.emplace_back(made->key, std::move(built->second));
            ASSERT_TRUE(w.set_node(std::move(*made), true).has_value());
          }
          auto done = w.finish(*tx);
          ASSERT_TRUE(done.has_value()) << done.error().message();
        }
        ASSERT_TRUE(tx->commit().has_value());
        auto rtx = f.begin(false);
        for (const auto& [k, v] : direct) {
          auto got = rtx->get(k);
          ASSERT_TRUE(got.has_value());
          ASSERT_TRUE(got->has_value()) << "round " << r;
          EXPECT_EQ(**got, v) << "round " << r << " threads " << threads;
        }
        auto all = rtx->getr({kvs::Key{0x00}, kvs::Key(64, 0xff)});
        ASSERT_TRUE(all.has_value());
      }
    }
  }
}

// A commit of more nodes than one chunk of the threads' encoding: with the
// next chunk encoded while the current one is written, every node stores
// the bytes its own encoding gives and the successor cache holds it with
// that size, as on one thread.
TEST(TreeStore, NodesWrittenWhileTheNextChunkEncodesStoreTheirBytes) {
  // The node count covers 1, 2 and 5 chunks of 512 (two threads) or 1024
  // (four), with a part chunk last.
  const unsigned runs[] = {1, 2, 4};
  const size_t counts[] = {300, 1100, 2600};
  auto fst = family(true);
  auto trie = family(false);
  std::vector<std::vector<kvs::KeyVal>> stored[std::size(runs)];
  for (size_t run = 0; run < std::size(runs); ++run) {
    const unsigned threads = runs[run];
    const TreeWriteOptions writes{.encoding_threads = threads};
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::mt19937_64 rng(7);
    Fixture f;
    for (size_t r = 0; r < std::size(counts); ++r) {
      auto tx = f.begin(true);
      for (bool is_fst : {false, true}) {
        const auto& fam = is_fst ? fst : trie;
        TreeStore w(fam, *open_tree_cache(*tx, f.reg.get(), fam, r, 0), true, writes);
        // Ids out of order and with gaps; FST nodes (encoded beside the
        // pooled room) now and then.
        std::vector<std::tuple<TreeNodeId, kvs::Key, std::vector<uint8_t>, std::string>> direct;
        const size_t nodes = is_fst ? counts[r] / 50 : counts[r];
        for (size_t n = 0; n < nodes; ++n) {
          BKeys keys(is_fst ? KeysKind::Fst : KeysKind::Trie);
          const size_t key_count = 1 + rng() % (n % 97 == 0 ? 400 : 12);
          for (size_t k = 0; k < key_count; ++k) keys.insert("k" + std::to_string(rng() % 100000), rng());
          auto built = node_and_bytes(std::move(keys), !is_fst && n % 5 == 4, rng);
          ASSERT_TRUE(built.has_value());
          const TreeNodeId id = (n * 7919) % 10007 + 3 * r;
          auto made = w.new_node(id, std::move(built->first));
          ASSERT_TRUE(made.has_value());
          direct.emplace_back(id, made->key, std::move(built->second), made->node.text());
          ASSERT_TRUE(w.set_node(std::move(*made), true).has_value());
        }
        auto done = w.finish(*tx);
        ASSERT_TRUE(done.has_value()) << done.error().message();
        ASSERT_TRUE(*done);
        for (const auto& [id, key, bytes, text] : direct) {
          auto got = tx->get(key);
          ASSERT_TRUE(got.has_value() && got->has_value()) << "round " << r << " node " << id;
          EXPECT_EQ(**got, bytes) << "round " << r << " node " << id;
          auto cached = (*done)->find_node(id);
          ASSERT_TRUE(cached) << "round " << r << " node " << id;
          EXPECT_EQ(cached->size, bytes.size()) << "round " << r << " node " << id;
          EXPECT_EQ(cached->node.text(), text) << "round " << r << " node " << id;
        }
      }
      ASSERT_TRUE(tx->commit().has_value());
      auto rtx = f.begin(false);
      auto all = rtx->getr({kvs::Key{0x00}, kvs::Key(64, 0xff)});
      ASSERT_TRUE(all.has_value());
      stored[run].push_back(std::move(*all));
    }
    EXPECT_EQ(stored[run], stored[0]);
  }
}

// A writer takes the nodes it changes out of the committed cache its own
// cache was copied from, and moves them rather than copying them. A reader
// of the committed generation, reading before the writer, while the writer
// holds its changes, and after the writer cancels or commits, answers from
// the committed entries; the tree follows the model round after round.
TEST(TreeStore, NodesHandedOverByTheCommittedCacheKeepEveryReaderOnItsGeneration) {
  struct Case {
    bool fst;
    uint32_t cache_size;  // 0: every node kept
  } cases[] = {{false, 0}, {false, 8}, {true, 0}, {false, 1000}, {true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("fst=" + std::to_string(c.fst) + " cache " + std::to_string(c.cache_size));
    auto fam = family(c.fst);
    Fixture f;
    BState st = *BState::make(2);
    Model model;
    std::mt19937_64 rng(c.cache_size * 7 + c.fst);
    for (int r = 0; r < 24; ++r) {
      std::vector<std::pair<TreeKey, std::optional<uint64_t>>> ops;  // none: a removal
      for (size_t i = 0, n = 1 + rng() % 30; i < n; ++i) {
        TreeKey k = "k" + std::to_string(rng() % 120);
        ops.emplace_back(std::move(k), i == 0 || rng() % 3 != 0 ? std::optional<uint64_t>(rng() % 1000) : std::nullopt);
      }
      const bool commit = rng() % 4 != 0;
      Model next = model;
      for (const auto& [k, v] : ops) {
        if (v) next[k] = *v;
        else next.erase(k);
      }
      {
        auto read_all = [&](kvs::KvTransaction& rtx) {
          auto cache = open_tree_cache(rtx, f.reg.get(), fam, st.generation, c.cache_size);
          ASSERT_TRUE(cache.has_value());
          TreeStore store(fam, *cache, false);
          BTree tree(st);
          tree.set_keys_kind(fam.keys_kind());
          Model seen;
          ASSERT_TRUE(tree.for_each(rtx, store, [&](const TreeKey& k, uint64_t v) { seen[k] = v; }).has_value());
          EXPECT_EQ(seen, model) << "round " << r;
        };
        auto reader = f.begin(false);
        read_all(*reader);  // the committed cache now holds the nodes it keeps
        auto committed = index_stores(*f.reg).btree_trie.held(*fam.node_key(0), st.generation);
        if (c.fst) committed = index_stores(*f.reg).btree_fst.held(*fam.node_key(0), st.generation);
        const size_t held_before = committed ? committed->len() : 0;

        auto tx = f.begin(true);
        auto cache = open_tree_cache(*tx, f.reg.get(), fam, st.generation, c.cache_size);
        ASSERT_TRUE(cache.has_value());
        TreeStore store(fam, *cache, true);
        BTree tree(st);
        tree.set_keys_kind(fam.keys_kind());
        for (const auto& [k, v] : ops) {
          if (v) ASSERT_TRUE(tree.insert(*tx, store, k, *v).has_value());
          else ASSERT_TRUE(tree.remove(*tx, store, k).has_value());
        }
        // The committed cache lets go of what the writer changed; its
        // readers read on from the stored bytes.
        if (committed && c.cache_size != 3 && c.cache_size != 8 && st.root)
          EXPECT_LT(committed->len(), held_before) << "round " << r;
        read_all(*reader);
        auto other = f.begin(false);
        read_all(*other);
        auto fin = store.finish(*tx);
        ASSERT_TRUE(fin.has_value()) << fin.error().message();
        BState after = tree.state();
        if (*fin) {
          ASSERT_TRUE(tree.advance_generation().has_value());
          after = tree.state();
          publish_tree_cache(*tx, f.reg.get(), *fin);
        }
        ASSERT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
        read_all(*reader);
        (void)reader->cancel();
        (void)other->cancel();
        if (commit) st = after;
      }
      if (commit) model = std::move(next);
      ASSERT_NO_FATAL_FAILURE(verify(f, fam, st, model)) << "round " << r;
    }
  }
}

// The spill entries a committed cache shares with its writers' copies let
// go of the nodes a writer takes out (handed over to it); a reader of the
// committed generation reads on, before and after that writer cancels.
TEST(TreeStore, CommittedSpillHandsTakenNodesOver) {
  {
    auto fam = family(false);
    Fixture f;
    BState st = *BState::make(2);
    Model model;
    std::mt19937_64 rng(5);
    for (int r = 0; r < 4; ++r) {
      OpenWrite w;
      start_write(f, fam, st, model, rng, 400, false, 4, w);
      ASSERT_TRUE(w.tx->commit().has_value());
      st = w.after;
      model = w.model;
    }
    auto reader = f.begin(false);
    auto rcache = open_tree_cache(*reader, f.reg.get(), fam, st.generation, 4);
    ASSERT_TRUE(rcache.has_value());
    TreeStore rstore(fam, *rcache, false);
    EXPECT_EQ(entries(*reader, rstore, tree_at(st, fam)), model);
    auto committed = index_stores(*f.reg).btree_trie.held(*fam.node_key(0), st.generation);
    ASSERT_TRUE(committed);
    const size_t spilled = committed->spilled();
    ASSERT_GT(spilled, 4u);

    OpenWrite w;
    start_write(f, fam, st, model, rng, 400, false, 4, w);
    EXPECT_LT(committed->spilled(), spilled);
    EXPECT_EQ(entries(*reader, rstore, tree_at(st, fam)), model);
    ASSERT_TRUE(w.tx->cancel().has_value());
    EXPECT_EQ(entries(*reader, rstore, tree_at(st, fam)), model);
    (void)reader->cancel();
    verify(f, fam, st, model);
  }
}

// Counts the node reads of a transaction (its "get" spans) and holds each
// one a while, so that a second reader arrives during the first one's load.
struct SlowCountedReads {
  std::atomic<int> reads{0};
  static void write(void* self, std::string_view line) {
    if (!line.ends_with("veldrindb::core::kvs::tx: get: enter")) return;
    static_cast<SlowCountedReads*>(self)->reads.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
};

TEST(TreeCache, RacingMissesOfAnUnboundedCacheLoadTheNodeOnce) {
  Fixture f;
  auto fam = family(false);
  {
    auto w = f.begin(true);
    auto bytes = BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, "k", 7)).encode();
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(w->set(*fam.node_key(1), *bytes).has_value());
    ASSERT_TRUE(w->commit().has_value());
  }
  auto cache = std::make_shared<TreeCache>(0, *fam.node_key(0), fam, 0);
  auto tx1 = f.begin(false);
  auto tx2 = f.begin(false);
  SlowCountedReads counted;
  platform::trace::set_filter(platform::trace::Filter::parse("veldrindb::core::kvs::tx=trace").value());
  platform::trace::set_writer(&SlowCountedReads::write, &counted);
  TreeCache::Shared got[2];
  {
    std::atomic<int> ready{0};
    auto read = [&](int i, kvs::KvTransaction* tx) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      auto n = cache->get_node(*tx, 1);
      if (n) got[i] = *n;
    };
    std::thread a(read, 0, tx1.get()), b(read, 1, tx2.get());
    a.join();
    b.join();
  }
  platform::trace::set_filter(platform::trace::Filter());
  platform::trace::reset_writer();
  EXPECT_EQ(counted.reads.load(), 1);
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0]->node.keys.get("k"), std::optional<uint64_t>(7));
  (void)tx1->cancel();
  (void)tx2->cancel();
}

TEST(TreeCaches, GenerationsOnlyMoveForward) {
  TreeCaches caches;
  auto fam = family(false);
  auto a = *caches.get_cache(7, fam, 10);
  EXPECT_EQ(*caches.get_cache(7, fam, 10), a);
  auto older = *caches.get_cache(5, fam, 10);
  EXPECT_NE(older, a);
  EXPECT_EQ(*caches.get_cache(7, fam, 10), a);
  caches.put_if_newer(std::make_shared<TreeCache>(7, *fam.node_key(0), fam, 10));
  EXPECT_EQ(*caches.get_cache(7, fam, 10), a);
  auto newer = *caches.get_cache(8, fam, 10);
  EXPECT_EQ(newer->generation(), 8u);
  EXPECT_EQ(*caches.get_cache(8, fam, 10), newer);
}

// Nodes the LRU lets go are served decoded from behind it until a change of
// the tree or the byte budget drops them; none is ever served stale. The
// nodes are put, never stored: a node served is one kept, a miss is a load
// that finds nothing.
TEST(TreeCache, NodesBeyondTheLruStayDecodedUntilChangedOrOverBudget) {
  Fixture f;
  auto fam = family(false);
  auto tx = f.begin(false);
  auto node = [](std::string key, uint64_t v) {
    return std::make_shared<StoredNode>(StoredNode{BTreeNode::leaf(BKeys::with_key(KeysKind::Trie, key, v)), 0, {}, 0});
  };
  auto served = [&](TreeCache& c, TreeNodeId id) -> std::optional<uint64_t> {
    auto n = c.get_node(*tx, id);
    if (!n) {
      EXPECT_EQ(n.error().message(), "Index is corrupted: TreeStore::load");
      return std::nullopt;
    }
    return (*n)->node.keys.get("k" + std::to_string(id));
  };
  auto cache = std::make_shared<TreeCache>(0, *fam.node_key(0), fam, 2);
  for (TreeNodeId id = 1; id <= 6; ++id) cache->put_node(id, node("k" + std::to_string(id), id * 10));
  EXPECT_LE(cache->len(), 3u);  // the LRU keeps its bound
  EXPECT_EQ(cache->spilled(), 6u);
  for (TreeNodeId id = 1; id <= 6; ++id) EXPECT_EQ(served(*cache, id), std::optional<uint64_t>(id * 10)) << id;

  cache->forget_node(4);
  EXPECT_EQ(served(*cache, 4), std::nullopt);
  auto next = cache->successor({2}, {{3, {}}}, std::nullopt, true);
  next->put_node(2, node("k2", 21));
  EXPECT_EQ(served(*next, 2), std::optional<uint64_t>(21));
  EXPECT_EQ(served(*next, 3), std::nullopt);
  EXPECT_EQ(served(*next, 5), std::optional<uint64_t>(50));
  EXPECT_EQ(served(*cache, 2), std::optional<uint64_t>(20));  // the older generation keeps its version
  EXPECT_EQ(served(*cache->copy(true), 6), std::optional<uint64_t>(60));

  // Nodes of 1 MiB keys: the oldest go once the budget is passed.
  auto big = std::make_shared<TreeCache>(0, *fam.node_key(0), fam, 1);
  const size_t n = TreeCache::kSpillBudget / (size_t{1} << 20) + 8;
  for (TreeNodeId id = 1; id <= n; ++id) {
    std::string key = "k" + std::to_string(id);
    key.resize(size_t{1} << 20, 'x');
    big->put_node(id, node(key, id));
  }
  EXPECT_LE(big->spilled_bytes(), TreeCache::kSpillBudget);
  EXPECT_LT(big->spilled(), n - 4);
  EXPECT_FALSE(big->get_node(*tx, 1).has_value());
  EXPECT_TRUE(big->get_node(*tx, n - 1).has_value());
  // A cache without bound keeps everything itself.
  auto full = std::make_shared<TreeCache>(0, *fam.node_key(0), fam, 0);
  full->put_node(1, node("k1", 1));
  EXPECT_EQ(full->spilled(), 0u);
  EXPECT_EQ(served(*full, 1), std::optional<uint64_t>(1));
}

}  // namespace
}  // namespace qlr::engine::idx::tree

namespace qlr::engine::idx::tree {
namespace {

// A stored Trie leaf laid out by hand, entries in the given order (which
// may be out of order or repeat a key), with `tail` bytes after them.
std::vector<uint8_t> raw_leaf(const std::vector<std::pair<std::string, uint64_t>>& entries, std::string tail = "",
                              uint64_t count_extra = 0) {
  std::string raw;
  auto u64 = [](std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  u64(raw, entries.size() + count_extra);
  for (const auto& [k, v] : entries) {
    u64(raw, k.size());
    raw += k;
    u64(raw, v);
  }
  raw += tail;
  std::string blob = snappy_frame_compress(raw);
  std::string node(1, '\x02');
  u64(node, blob.size());
  node += blob;
  return std::vector<uint8_t>(node.begin(), node.end());
}

// The payloads, or the error, as text.
std::string walk_text(BTree& tree, kvs::KvTransaction& tx, TreeStore& store, const std::vector<TreeKey>& keys,
                      bool sparse) {
  std::vector<std::optional<uint64_t>> got;
  auto r = sparse ? tree.search_sorted_sparse(tx, store, keys, got) : tree.search_sorted(tx, store, keys, got);
  if (!r) return "error: " + r.error().message();
  std::string s;
  for (const auto& v : got) s += v ? std::to_string(*v) + " " : "- ";
  return s;
}

// A leaf whose entry list spans several frames: "a", "b", "c" in the first,
// then long keys of bytes that do not compress; the byte at `from_end`
// bytes before the node's end changed (0: unchanged).
std::vector<uint8_t> framed_leaf(size_t from_end) {
  std::vector<std::pair<std::string, uint64_t>> entries{{"a", 1}, {"b", 2}, {"c", 3}};
  uint64_t seed = 7;
  for (int i = 10; i < 50; ++i) {
    std::string k = "d" + std::to_string(i);
    while (k.size() < 4096) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      k.push_back(static_cast<char>(seed >> 56));
    }
    entries.emplace_back(std::move(k), static_cast<uint64_t>(i));
  }
  auto v = raw_leaf(entries);
  if (from_end > 0) v[v.size() - from_end] ^= 0x5a;
  return v;
}

// The sparse walk over cold caches gives what the plain walk over whole
// decoded nodes gives, on random trees (both as the model says) of both backends and on stored
// leaves that are damaged or unusual (out of order, repeated keys, cut
// short, trailing bytes, another kind byte, missing): it answers a leaf
// from the lent bytes only where decoding it would agree.
TEST(BTree, SparseWalkAnswersAsTheWalkOverDecodedNodes) {
  struct Damaged {
    const char* name;
    std::vector<uint8_t> leaf;  // node 1; node 0 is an inner node over 1 and 2
  };
  const std::vector<Damaged> damaged = {
      {"plain", raw_leaf({{"a", 1}, {"b", 2}, {"c", 3}})},
      {"out of order", raw_leaf({{"b", 2}, {"a", 1}, {"c", 3}})},
      {"repeated key", raw_leaf({{"a", 1}, {"b", 2}, {"b", 9}})},
      {"prefix keys", raw_leaf({{"a", 1}, {"aa", 2}, {"ab", 3}, {"b", 4}})},
      {"trailing bytes", raw_leaf({{"a", 1}, {"c", 3}}, "xyz")},
      {"count past the entries", raw_leaf({{"a", 1}, {"c", 3}}, "", 1)},
      {"cut short", [] {
         auto v = raw_leaf({{"a", 1}, {"c", 3}});
         v.resize(v.size() - 3);
         return v;
       }()},
      // A frame that holds none of the keys looked up is still read: its
      // damage is reported as the decoded node reports it.
      {"several frames", framed_leaf(0)},
      {"last frame changed", framed_leaf(1)},
      {"middle frame changed", framed_leaf(80000)},
      {"kind byte 3", [] {
         auto v = raw_leaf({{"a", 1}});
         v[0] = 3;
         return v;
       }()},
      {"empty value", {}},
      {"missing", {0xff}},  // not written
  };
  for (Store backend : {Store::Rocksdb, Store::Veldrinkv}) {
    SCOPED_TRACE(kvs::test::store_name(backend));
    for (const auto& d : damaged) {
      SCOPED_TRACE(d.name);
      Fixture f{Harness{backend}};
      auto fam = family(false);
      {
        auto tx = f.begin(true);
        auto inner = BTreeNode::inner(BKeys::with_key(KeysKind::Trie, "m", 50), {1, 2}).encode();
        ASSERT_TRUE(tx->set(*fam.node_key(0), *inner).has_value());
        if (d.leaf != std::vector<uint8_t>{0xff}) ASSERT_TRUE(tx->set(*fam.node_key(1), d.leaf).has_value());
        ASSERT_TRUE(tx->set(*fam.node_key(2), raw_leaf({{"p", 7}, {"z", 8}})).has_value());
        ASSERT_TRUE(tx->commit().has_value());
      }
      BState st = *BState::make(2);
      st.root = 0;
      const std::vector<TreeKey> keys{"", "a", "aa", "ab", "b", "c", "m", "p", "q", "z"};
      std::string want, got;
      for (bool sparse : {false, true}) {
        auto reg = std::make_shared<kvs::IndexStoreRegistry>();  // cold caches
        auto tx = f.begin(false);
        auto cache = open_tree_cache(*tx, reg.get(), fam, st.generation, 16);
        ASSERT_TRUE(cache.has_value());
        TreeStore store(fam, *cache, false);
        BTree tree(st);
        (sparse ? got : want) = walk_text(tree, *tx, store, keys, sparse);
        if (sparse) EXPECT_EQ(walk_text(tree, *tx, store, keys, true), got) << "the second walk";
      }
      EXPECT_EQ(got, want);
      if (std::string_view(d.name).ends_with("frame changed")) {
        EXPECT_TRUE(want.starts_with("error: ")) << want;
      }
    }
    // Random trees, random batches of present and absent keys.
    Fixture f{Harness{backend}};
    auto fam = family(false);
    BState st = *BState::make(3);
    Model model;
    std::mt19937_64 rng(7);
    for (int r = 0; r < 12; ++r) round(f, fam, st, model, rng, true, 400);
    for (int q = 0; q < 30; ++q) {
      std::vector<TreeKey> keys;
      for (int i = 0; i < 1 + static_cast<int>(rng() % 40); ++i) keys.push_back("k" + std::to_string(rng() % 450));
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      std::string want;
      for (const auto& k : keys) want += model.contains(k) ? std::to_string(model.at(k)) + " " : "- ";
      for (bool sparse : {false, true}) {
        auto reg = q % 2 ? f.reg : std::make_shared<kvs::IndexStoreRegistry>();  // warm or cold caches
        auto tx = f.begin(false);
        auto cache = open_tree_cache(*tx, reg.get(), fam, st.generation, 4);
        ASSERT_TRUE(cache.has_value());
        TreeStore store(fam, *cache, false);
        BTree tree(st);
        EXPECT_EQ(walk_text(tree, *tx, store, keys, sparse), want) << q << (sparse ? " sparse" : "");
      }
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx::tree
