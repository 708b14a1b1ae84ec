// The M-tree over its node store and the stored M-tree index through real
// transactions of both backends: stored forms, splits and repairs, exact
// answers against brute force after inserts, removals, a restart and a
// cancelled transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "engine/dbs/options.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/idx/vec/mtree_index.h"
#include "engine/idx/vec/mtree_tree.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"
#include "knn_hits.h"
#include "stored_db.h"
#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace {

using DK = sql::Distance::Kind;
using kvs::test::Harness;
using kvs::test::Store;
using sql::Value;

using test_vectors::f64;

sql::Distance distance(DK k) {
  sql::Distance d;
  d.kind = k;
  d.order = sql::Number(3.0);
  return d;
}

// The distance as the tree measures it: equal vectors are 0 unmeasured.
double measured(const sql::Distance& d, const Vector& a, const Vector& b) {
  return vector_eq(a, b) ? 0.0 : compute_distance(d, a, b);
}

// (doc, distance) of the k nearest documents, ties by ascending document.
MNearest brute_nearest(const sql::Distance& d, const std::map<MDocId, Vector>& live, const Vector& q, size_t k) {
  std::vector<std::pair<double, MDocId>> all;
  for (const auto& [doc, v] : live) all.emplace_back(measured(d, v, q), doc);
  std::sort(all.begin(), all.end());
  MNearest out;
  for (size_t i = 0; i < std::min(k, all.size()); ++i) out.emplace_back(all[i].second, all[i].first);
  return out;
}

TEST(MTreeStoredForms, StateAndNodeRecords) {
  MState s{40, 7, 9, 3};
  auto bytes = encode_mstate(s);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 40, 1, 7, 9, 3}));
  auto back = decode_mstate(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  // Revision 1 has no generation; revision 3 is refused.
  auto r1 = decode_mstate({1, 2, 0, 5});
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(*r1, (MState{2, std::nullopt, 5, 0}));
  auto r3 = decode_mstate({3, 2, 0, 5, 0});
  ASSERT_FALSE(r3.has_value());
  EXPECT_TRUE(r3.error().is(ErrorCode::Revision));
  EXPECT_NE(r3.error().message().find("MState"), std::string::npos) << r3.error().message();

  MNode leaf{true, {MEntry{f64({1, 2}), 0, 0.5, 0, {3, 1ull << 40}}}};
  auto lb = encode_mnode(leaf);
  // Kind 1, one entry, F64 (type 0) of two elements.
  EXPECT_EQ(std::vector<uint8_t>(lb.begin(), lb.begin() + 13), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto ld = decode_mnode(lb);
  ASSERT_TRUE(ld.has_value()) << ld.error().message();
  ASSERT_EQ(ld->entries.size(), 1u);
  EXPECT_TRUE(ld->leaf);
  EXPECT_TRUE(vector_eq(ld->entries[0].obj, leaf.entries[0].obj));
  EXPECT_EQ(ld->entries[0].parent_dist, 0.5);
  EXPECT_EQ(ld->entries[0].docs, leaf.entries[0].docs);

  // Two equal routing objects each keep their child.
  MNode inner{false, {MEntry{f64({1}), 4, 0.25, 2, {}}, MEntry{f64({1}), 5, 0, 1, {}}}};
  auto id = decode_mnode(encode_mnode(inner));
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(id->entries.size(), 2u);
  EXPECT_FALSE(id->leaf);
  EXPECT_EQ(id->entries[0].node, 4u);
  EXPECT_EQ(id->entries[1].node, 5u);
  EXPECT_EQ(id->entries[0].radius, 2);

  for (uint8_t first : {0, 3}) {
    auto bad = decode_mnode({first, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is(ErrorCode::CorruptedIndex));
    EXPECT_NE(bad.error().message().find("MTreeNode::try_from_val"), std::string::npos);
  }
  // Too few bytes for the kind, the count or an entry: the compact reading fails.
  auto truncated = lb;
  truncated.resize(truncated.size() - 3);
  for (const std::vector<uint8_t>& shortv : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 0, 0}, truncated}) {
    auto bad = decode_mnode(shortv);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is(ErrorCode::Bincode));
    EXPECT_EQ(bad.error().message(), "Bincode error: io error: unexpected end of file");
  }
}

TEST(MTreeOps, SplitAtCapacityTwoTakesIdsInOrder) {
  MState s{2, std::nullopt, 0, 0};
  MemoryNodeStore store;
  MTreeOps t(s, distance(DK::Euclidean), store);
  ASSERT_TRUE(t.insert(f64({0}), 1).has_value());
  EXPECT_EQ(s.root, 0u);
  ASSERT_TRUE(t.insert(f64({1}), 2).has_value());
  EXPECT_EQ(s.root, 0u);  // a full leaf does not split
  // The same vector again only adds the document.
  ASSERT_TRUE(t.insert(f64({1}), 3).has_value());
  EXPECT_EQ(store.size(), 1u);
  ASSERT_TRUE(t.insert(f64({5}), 4).has_value());
  EXPECT_EQ(s.root, 2u);
  EXPECT_EQ(s.next_node_id, 3u);
  auto root = store.get(2);
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ((*root)->entries.size(), 2u);
  EXPECT_FALSE((*root)->leaf);
  // The farthest pair (0 and 5) is promoted; the first half keeps id 0.
  EXPECT_EQ((*root)->entries[0].node, 0u);
  EXPECT_TRUE(vector_eq((*root)->entries[0].obj, f64({0})));
  EXPECT_TRUE(vector_eq((*root)->entries[1].obj, f64({5})));
  EXPECT_EQ((*root)->entries[1].radius, 4);
  auto c = t.check();
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->ok) << c->problem;
  EXPECT_EQ(c->docs, 4u);

  // Documents count towards k: the object {1} holds two.
  auto near = t.knn_search(f64({1}), 2, nullptr);
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(*near, (MNearest{{2, 0.0}, {3, 0.0}}));

  // Three vectors at distance 0 from one another cannot be split.
  MState z{2, std::nullopt, 0, 0};
  MemoryNodeStore zs;
  MTreeOps zt(z, distance(DK::Cosine), zs);
  ASSERT_TRUE(zt.insert(f64({1, 0}), 1).has_value());
  ASSERT_TRUE(zt.insert(f64({2, 0}), 2).has_value());
  auto fail = zt.insert(f64({3, 0}), 3);
  ASSERT_FALSE(fail.has_value());
  EXPECT_TRUE(fail.error().is(ErrorCode::Unreachable));
  EXPECT_NE(fail.error().message().find("MTree::compute_distances_and_promoted_objects"), std::string::npos);
}

// A routing object outlives the object it was copied from: here 0 routes
// to a leaf holding only -1, while 0 itself lives in the other leaf. When
// that leaf splits and promotes 0, the parent holds two routing entries of
// equal objects, and both subtrees must stay.
TEST(MTreeOps, PromotedObjectEqualToARoutingObjectKeepsBothSubtrees) {
  MState s{2, 10, 11, 0};
  MemoryNodeStore store;
  ASSERT_TRUE(store.put(1, MNode{true, {MEntry{f64({-1}), 0, 1, 0, {1}}}}).has_value());
  ASSERT_TRUE(store.put(2, MNode{true, {MEntry{f64({0}), 0, 10, 0, {2}}, MEntry{f64({10}), 0, 0, 0, {3}}}}).has_value());
  ASSERT_TRUE(store.put(10, MNode{false, {MEntry{f64({0}), 1, 0, 1, {}}, MEntry{f64({10}), 2, 0, 10, {}}}}).has_value());
  MTreeOps t(s, distance(DK::Euclidean), store);
  ASSERT_TRUE(t.check()->ok);
  ASSERT_TRUE(t.insert(f64({11}), 4).has_value());
  auto c = t.check();
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->ok) << c->problem;
  EXPECT_EQ(c->docs, 4u);
  EXPECT_EQ(*t.knn_search(f64({0}), 10, nullptr), (MNearest{{2, 0.0}, {1, 1.0}, {3, 10.0}, {4, 11.0}}));
}

TEST(MTreeOps, DeletionOfMissingPairsAndTheLastObject) {
  MState s{3, std::nullopt, 0, 0};
  MemoryNodeStore store;
  MTreeOps t(s, distance(DK::Euclidean), store);
  auto none = t.remove(f64({1}), 1);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  ASSERT_TRUE(t.insert(f64({1}), 1).has_value());
  ASSERT_TRUE(t.insert(f64({1}), 2).has_value());
  EXPECT_FALSE(*t.remove(f64({1}), 9));  // the object does not carry it
  EXPECT_FALSE(*t.remove(f64({2}), 1));  // no such object
  EXPECT_TRUE(*t.remove(f64({1}), 1));
  EXPECT_EQ(*t.knn_search(f64({0}), 5, nullptr), (MNearest{{2, 1.0}}));
  EXPECT_TRUE(*t.remove(f64({1}), 2));
  EXPECT_FALSE(s.root.has_value());
  EXPECT_EQ(store.size(), 0u);
  ASSERT_TRUE(t.insert(f64({4}), 5).has_value());
  EXPECT_EQ(s.root, 1u);  // ids are never reused
}

TEST(MTreeOps, SearchFailsOnDistancesThatAreNotNumbers) {
  MState s{3, std::nullopt, 0, 0};
  MemoryNodeStore store;
  MTreeOps t(s, distance(DK::Cosine), store);
  ASSERT_TRUE(t.insert(f64({0, 0}), 1).has_value());
  ASSERT_TRUE(t.insert(f64({1, 0}), 2).has_value());
  // Equal to a stored vector: 0 without measuring; the other stored
  // vector's cosine to the zero vector is not a number.
  auto r = t.knn_search(f64({0, 0}), 1, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorCode::InvalidVectorDistance));
  // With an empty tree nothing is read.
  MState e{3, std::nullopt, 0, 0};
  MTreeOps et(e, distance(DK::Cosine), store);
  EXPECT_TRUE(et.knn_search(f64({0, 0}), 3, nullptr)->empty());
}

// Random churn at several capacities and distances: the tree stays sound,
// and every answer is the brute-force one, ties included.
TEST(MTreeOps, ExactAgainstBruteForceThroughChurn) {
  // Cosine puts distinct (parallel) vectors at distance 0 from one another,
  // so routing objects at distance 0 from others occur.
  for (DK kind : {DK::Euclidean, DK::Manhattan, DK::Chebyshev, DK::Minkowski, DK::Cosine}) {
    for (uint16_t capacity : {2, 3, 5, 40}) {
      SCOPED_TRACE(::testing::Message() << "distance " << int(kind) << " capacity " << capacity);
      const auto d = distance(kind);
      MState s{capacity, std::nullopt, 0, 0};
      MemoryNodeStore store;
      MTreeOps t(s, d, store);
      std::mt19937 rng(capacity * 31 + unsigned(kind));
      // Small integers: equal vectors and equal distances are common.
      std::uniform_int_distribution<int> u(kind == DK::Cosine ? 1 : 0, 5);
      auto random_vec = [&] { return f64({double(u(rng)), double(u(rng)), double(u(rng))}); };
      std::map<MDocId, Vector> live;
      auto verify = [&](const char* stage) {
        auto c = t.check();
        ASSERT_TRUE(c.has_value());
        if (kind == DK::Cosine) {
          // No triangle inequality: balls and pruning prove nothing, but
          // no document is lost or kept after its removal.
          auto all = t.knn_search(random_vec(), live.size(), nullptr);
          ASSERT_TRUE(all.has_value());
          std::set<MDocId> docs;
          for (const auto& [doc, dist] : *all) docs.insert(doc);
          std::set<MDocId> want;
          for (const auto& [doc, v] : live) want.insert(doc);
          ASSERT_EQ(docs, want) << stage;
          return;
        }
        ASSERT_TRUE(c->ok) << stage << ": " << c->problem;
        ASSERT_EQ(c->docs, live.size()) << stage;
        for (int i = 0; i < 12; ++i) {
          Vector q = random_vec();
          for (size_t k : {1, 5, 17}) {
            auto got = t.knn_search(q, k, nullptr);
            ASSERT_TRUE(got.has_value()) << got.error().message();
            ASSERT_EQ(*got, brute_nearest(d, live, q, k)) << stage << " k " << k;
          }
        }
        // With a condition: odd documents only.
        MAccept odd = [](MDocId doc) -> EngineResult<bool> { return doc % 2 == 1; };
        std::map<MDocId, Vector> odd_live;
        for (const auto& [doc, v] : live)
          if (doc % 2 == 1) odd_live.emplace(doc, v);
        Vector q = random_vec();
        ASSERT_EQ(*t.knn_search(q, 6, &odd), brute_nearest(d, odd_live, q, 6)) << stage;
      };
      MDocId next = 0;
      for (int i = 0; i < 400; ++i) {
        Vector v = random_vec();
        ASSERT_TRUE(t.insert(v, next).has_value());
        live.emplace(next++, v);
      }
      verify("after inserts");
      for (int round = 0; round < 3; ++round) {
        std::vector<MDocId> docs;
        for (const auto& [doc, v] : live) docs.push_back(doc);
        std::shuffle(docs.begin(), docs.end(), rng);
        for (size_t i = 0; i < docs.size() * 2 / 3; ++i) {
          auto r = t.remove(live.at(docs[i]), docs[i]);
          ASSERT_TRUE(r.has_value()) << r.error().message();
          ASSERT_TRUE(*r);
          live.erase(docs[i]);
        }
        verify("after removals");
        for (int i = 0; i < 150; ++i) {
          Vector v = random_vec();
          ASSERT_TRUE(t.insert(v, next).has_value());
          live.emplace(next++, v);
        }
        verify("after reinserts");
      }
      for (const auto& [doc, v] : live) ASSERT_TRUE(*t.remove(v, doc));
      EXPECT_FALSE(s.root.has_value());
      EXPECT_EQ(store.size(), 0u);
    }
  }
}

// A memory node store that counts the nodes read and packs the nodes it is
// given as the stored index's reads and writes do.
class CountingStore final : public MNodeStore {
 public:
  EngineResult<std::shared_ptr<const MNode>> get(MNodeId id) override {
    ++reads;
    return inner.get(id);
  }
  EngineResult<void> put(MNodeId id, MNode n) override {
    pack_lanes(n);
    return inner.put(id, std::move(n));
  }
  EngineResult<void> remove(MNodeId id) override { return inner.remove(id); }
  MemoryNodeStore inner;
  size_t reads = 0;
};

Vector of_kind(sql::SharedVector::Kind kind, const std::vector<double>& e) {
  using K = sql::SharedVector::Kind;
  Vector v;
  v.kind = kind;
  for (double x : e) {
    switch (kind) {
      case K::F64: v.f64.push_back(x); break;
      case K::F32: v.f32.push_back(float(x)); break;
      case K::I64: v.i64.push_back(int64_t(x)); break;
      case K::I32: v.i32.push_back(int32_t(x)); break;
      case K::I16: v.i16.push_back(int16_t(x)); break;
    }
  }
  return v;
}

// The search that passes over balls beyond the collected distances (and
// measures packed nodes four entries at a time) answers as the one that
// reads every queued node and measures entry by entry: the same documents,
// distances and ties, with and without a condition, and the same failures,
// through churn for every distance and element kind (those without the
// triangle inequality take the exhaustive road).
TEST(MTreeOps, SearchAgreesWithTheExhaustiveSearch) {
  using K = sql::SharedVector::Kind;
  struct Case {
    DK kind;
    double order;
    K type;
    uint16_t capacity;
    double lo, hi;  // element range; a range of whole numbers makes ties
    bool whole;
    size_t dim = 4;
  };
  const std::vector<Case> cases = {
      {DK::Euclidean, 3, K::F64, 2, 0, 5, true},
      {DK::Euclidean, 3, K::F64, 5, -1, 1, false},
      {DK::Euclidean, 3, K::F64, 40, 0, 5, true},
      {DK::Euclidean, 3, K::F64, 7, -1e3, 1e3, false, 13},
      {DK::Euclidean, 3, K::F64, 3, -1, 1, false, 1},
      {DK::Euclidean, 3, K::F32, 4, -1, 1, false},
      {DK::Euclidean, 3, K::I16, 3, -4, 4, true},
      // Distances that overflow for some queries: no ball is passed over.
      {DK::Euclidean, 3, K::F64, 4, 0, 1e153, false},
      {DK::Manhattan, 3, K::F64, 3, 0, 5, true},
      {DK::Manhattan, 3, K::I64, 5, -9, 9, true},
      {DK::Manhattan, 3, K::I16, 3, -30000, 30000, true},  // element differences wrap
      {DK::Chebyshev, 3, K::F64, 3, 0, 5, true},
      {DK::Chebyshev, 3, K::F32, 5, -1, 1, false},
      {DK::Hamming, 3, K::I32, 3, 0, 2, true},
      {DK::Minkowski, 3, K::F64, 4, 0, 5, true},
      {DK::Minkowski, 1, K::F64, 3, -1, 1, false},
      {DK::Minkowski, 0.5, K::F64, 3, 0, 5, true},
      {DK::Cosine, 3, K::F64, 3, 1, 5, true},
      {DK::Jaccard, 3, K::I32, 5, 0, 30, true},
      {DK::Pearson, 3, K::F64, 4, -1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "distance " << int(c.kind) << " order " << c.order << " type " << int(c.type)
                                      << " capacity " << c.capacity << " range " << c.hi);
    sql::Distance d;
    d.kind = c.kind;
    d.order = sql::Number(c.order);
    MState s{c.capacity, std::nullopt, 0, 0};
    CountingStore store;
    MTreeOps t(s, d, store);
    std::mt19937 rng(c.capacity * 7 + unsigned(c.kind) * 131 + unsigned(c.type));
    std::uniform_real_distribution<double> u(c.lo, c.hi);
    auto random_vec = [&] {
      std::vector<double> e(c.dim);
      for (auto& x : e) x = c.whole ? std::round(u(rng)) : u(rng);
      return of_kind(c.type, e);
    };
    std::map<MDocId, Vector> live;
    MDocId next = 0;
    auto insert = [&](int n) {
      for (int i = 0; i < n; ++i) {
        Vector v = random_vec();
        auto r = t.insert(v, next);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        live.emplace(next++, v);
      }
    };
    const MAccept odd = [](MDocId doc) -> EngineResult<bool> { return doc % 2 == 1; };
    auto agree = [&](const char* stage) {
      std::vector<Vector> queries;
      for (int i = 0; i < 6; ++i) queries.push_back(random_vec());
      for (auto it = live.begin(); it != live.end() && queries.size() < 10; std::advance(it, 37 % live.size() + 1))
        queries.push_back(it->second);  // stored vectors: distance-0 ties
      if (c.hi > 1e100) queries.push_back(of_kind(c.type, std::vector<double>(c.dim, -1.5e154)));
      for (const Vector& q : queries)
        for (size_t k : {size_t(0), size_t(1), size_t(3), size_t(10), live.size() + 1})
          for (const MAccept* acc : {static_cast<const MAccept*>(nullptr), &odd}) {
            auto fast = t.knn_search(q, k, acc);
            auto slow = t.knn_search_exhaustive(q, k, acc);
            ASSERT_EQ(fast.has_value(), slow.has_value()) << stage << " k " << k;
            if (slow) ASSERT_EQ(*fast, *slow) << stage << " k " << k << " condition " << (acc != nullptr);
            else ASSERT_EQ(fast.error().message(), slow.error().message()) << stage;
          }
    };
    insert(300);
    agree("after inserts");
    std::vector<MDocId> docs;
    for (const auto& [doc, v] : live) docs.push_back(doc);
    std::shuffle(docs.begin(), docs.end(), rng);
    for (size_t i = 0; i < docs.size() / 2; ++i) {
      auto r = t.remove(live.at(docs[i]), docs[i]);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      live.erase(docs[i]);
    }
    agree("after removals");
    insert(100);
    agree("after reinserts");
  }
}

// Balls beyond the collected distances are not read: on spread points a
// nearest-neighbour search reads markedly fewer nodes than the exhaustive
// one, for the same answer.
TEST(MTreeOps, SearchLeavesBallsBeyondTheNearestUnread) {
  MState s{8, std::nullopt, 0, 0};
  CountingStore store;
  MTreeOps t(s, distance(DK::Euclidean), store);
  const auto points = test_vectors::random_points(3000, 3, 17);
  for (size_t i = 0; i < points.size(); ++i) ASSERT_TRUE(t.insert(f64(points[i]), i).has_value());
  size_t fast_reads = 0, slow_reads = 0;
  for (size_t i = 0; i < 20; ++i) {
    const Vector q = f64(points[i * 101]);
    store.reads = 0;
    auto fast = t.knn_search(q, 5, nullptr);
    fast_reads += store.reads;
    store.reads = 0;
    auto slow = t.knn_search_exhaustive(q, 5, nullptr);
    slow_reads += store.reads;
    ASSERT_TRUE(fast.has_value() && slow.has_value());
    EXPECT_EQ(*fast, *slow);
  }
  EXPECT_LT(fast_reads * 4, slow_reads * 3) << fast_reads << " against " << slow_reads;
}

// ---- The stored index -----------------------------------------------------------------

sql::DefineIndexStatement mtree_definition(uint16_t capacity) {
  sql::DefineIndexStatement ix;
  ix.name = "mt";
  ix.what = "t";
  ix.index.kind = sql::Index::Kind::MTree;
  ix.index.mtree.dimension = 3;
  ix.index.mtree.distance.kind = DK::Euclidean;
  ix.index.mtree.vector_type = sql::VectorType::F64;
  ix.index.mtree.capacity = capacity;
  return ix;
}

using test_hits::rid;

using test_stored::as_value;

using test_stored::Db;
using test_stored::search_while_writing;

using Live = std::map<int64_t, std::vector<double>>;

// Applies the changes in one transaction, committed or cancelled.
void apply_mtree(Db& db, const sql::DefineIndexStatement& ix, Live& live,
           const std::vector<std::pair<int64_t, std::optional<std::vector<double>>>>& changes, bool commit) {
  auto t = db.begin(true);
  Live after = live;
  for (const auto& [id, v] : changes) {
    std::optional<std::vector<Value>> old_vals, new_vals;
    if (auto it = after.find(id); it != after.end()) old_vals = std::vector<Value>{as_value(it->second)};
    if (v) new_vals = std::vector<Value>{as_value(*v)};
    auto r = index_vector(t.ctx, db.opt, ix, old_vals, new_vals, rid(id));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    if (v) after[id] = *v;
    else after.erase(id);
  }
  if (commit) {
    ASSERT_TRUE(t.tx->commit().has_value());
    live = std::move(after);
  } else {
    ASSERT_TRUE(t.tx->cancel().has_value());
  }
}

double measured_euclid(const std::vector<double>& a, const std::vector<double>& b) {
  return measured(distance(DK::Euclidean), f64(a), f64(b));
}

// The search answers exactly: the same distances, and every record nearer
// than the k-th distance.
void expect_exact(Db& db, const sql::DefineIndexStatement& ix, const Live& live, std::mt19937& rng, bool write_tx,
                  const char* stage) {
  std::uniform_int_distribution<int> u(0, 6);
  auto t = db.begin(write_tx);
  auto idx = VectorIndex::get(t.ctx, db.opt, ix);
  ASSERT_TRUE(idx.has_value());
  for (int i = 0; i < 15; ++i) {
    std::vector<double> q{double(u(rng)), double(u(rng)), double(u(rng))};
    std::vector<sql::Number> qn(q.begin(), q.end());
    const size_t k = 8;
    auto hits = (*idx)->knn_search(qn, k, 0, nullptr);
    ASSERT_TRUE(hits.has_value()) << hits.error().message();
    std::vector<std::pair<double, int64_t>> truth;
    for (const auto& [id, v] : live) truth.emplace_back(measured_euclid(v, q), id);
    std::sort(truth.begin(), truth.end());
    truth.resize(std::min(k, truth.size()));
    ASSERT_EQ(hits->size(), truth.size()) << stage;
    for (size_t j = 0; j < truth.size(); ++j) {
      EXPECT_EQ((*hits)[j].distance, truth[j].first) << stage;
      int64_t id = (*hits)[j].rid.id.as_number();
      ASSERT_TRUE(live.contains(id)) << stage;
      EXPECT_EQ(measured_euclid(live.at(id), q), (*hits)[j].distance) << stage;
    }
    std::set<int64_t> got;
    for (const auto& h : *hits) got.insert(h.rid.id.as_number());
    EXPECT_EQ(got.size(), hits->size()) << stage;
    for (const auto& [d, id] : truth) {
      if (d < truth.back().first) {
        EXPECT_TRUE(got.contains(id)) << stage << " missing " << id;
      }
    }
  }
  (void)t.tx->cancel();
}

class MTreeStored : public ::testing::TestWithParam<Store> {};

TEST_P(MTreeStored, ExactThroughChurnCancelAndRestart) {
  Db db(GetParam());
  auto ix = mtree_definition(4);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(0, 6);
  auto random_vec = [&] { return std::vector<double>{double(u(rng)), double(u(rng)), double(u(rng))}; };
  Live live;
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  for (int64_t id = 0; id < 300; ++id) changes.emplace_back(id, random_vec());
  apply_mtree(db, ix, live, changes, true);
  expect_exact(db, ix, live, rng, false, "after inserts");

  auto state_of = [&] {
    auto t = db.begin(false);
    auto core = StoredMTree::make("n", "d", ix);
    auto s = (*core)->state(t.tx);
    (void)t.tx->cancel();
    return *s;
  };
  const MState before = state_of();
  EXPECT_EQ(before.generation, 300u);  // one per record change
  EXPECT_EQ(before.capacity, 4);
  ASSERT_TRUE(before.root.has_value());

  // Removals, updates and inserts, cancelled: nothing changes.
  changes.clear();
  for (int64_t id = 0; id < 300; id += 3) changes.emplace_back(id, std::nullopt);
  for (int64_t id = 1; id < 300; id += 3) changes.emplace_back(id, random_vec());
  for (int64_t id = 300; id < 350; ++id) changes.emplace_back(id, random_vec());
  apply_mtree(db, ix, live, changes, false);
  EXPECT_EQ(state_of(), before);
  expect_exact(db, ix, live, rng, false, "after a cancelled transaction");

  // The same changes committed, then a restart.
  apply_mtree(db, ix, live, changes, true);
  expect_exact(db, ix, live, rng, false, "after removals");
  expect_exact(db, ix, live, rng, true, "inside a write transaction");
  db.restart();
  expect_exact(db, ix, live, rng, false, "after a restart");
  {
    auto t = db.begin(false);
    auto core = StoredMTree::make("n", "d", ix);
    auto c = (*core)->check(t.tx);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_TRUE(c->ok) << c->problem;
    EXPECT_EQ(c->docs, live.size());
    (void)t.tx->cancel();
  }

  // A transaction sees its own uncommitted changes; others do not.
  {
    auto w = db.begin(true);
    auto r = index_vector(w.ctx, db.opt, ix, std::nullopt, std::vector<Value>{as_value({100, 100, 100})}, rid(999));
    ASSERT_TRUE(r.has_value());
    std::vector<sql::Number> far{100.0, 100.0, 100.0};
    auto own = (*VectorIndex::get(w.ctx, db.opt, ix))->knn_search(far, 1, 0, nullptr);
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ(own->front().rid.id.as_number(), 999);
    auto other = db.begin(false);
    auto theirs = (*VectorIndex::get(other.ctx, db.opt, ix))->knn_search(far, 1, 0, nullptr);
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->size(), 1u);
    EXPECT_NE(theirs->front().rid.id.as_number(), 999);
    (void)other.tx->cancel();
    (void)w.tx->cancel();
  }

  // Everything removed: the tree is empty again and a new root starts.
  changes.clear();
  for (const auto& [id, v] : live) changes.emplace_back(id, std::nullopt);
  apply_mtree(db, ix, live, changes, true);
  EXPECT_FALSE(state_of().root.has_value());
  apply_mtree(db, ix, live, {{5, std::vector<double>{1, 2, 3}}}, true);
  expect_exact(db, ix, live, rng, false, "after emptying");
}

TEST_P(MTreeStored, ConditionRecordsWithTwoVectorsAndErrors) {
  Db db(GetParam());
  auto ix = mtree_definition(3);
  {
    auto t = db.begin(true);
    for (int64_t id = 0; id < 20; ++id) {
      std::vector<Value> vals{as_value({double(id), 0, 0})};
      if (id == 7) vals.push_back(as_value({0.5, 0, 0}));  // two vectors
      ASSERT_TRUE(index_vector(t.ctx, db.opt, ix, std::nullopt, vals, rid(id)).has_value());
    }
    // A vector of the wrong length fails the statement.
    auto bad = index_vector(t.ctx, db.opt, ix, std::nullopt, std::vector<Value>{as_value({1, 2})}, rid(50));
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is(ErrorCode::InvalidVectorDimension));
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  auto t = db.begin(false);
  auto idx = *VectorIndex::get(t.ctx, db.opt, ix);
  std::vector<sql::Number> q{0.0, 0.0, 0.0};
  VectorConditionChecker odd = [](const sql::Thing& r) -> EngineResult<bool> { return r.id.as_number() % 2 == 1; };
  auto hits = idx->knn_search(q, 4, 0, odd);
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  std::vector<std::pair<int64_t, double>> got;
  for (const auto& h : *hits) got.emplace_back(h.rid.id.as_number(), h.distance);
  // Record 7 comes once per vector, each time with that vector's distance.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, double>>{{7, 0.5}, {1, 1}, {3, 3}, {5, 5}}));
  auto wrong = idx->knn_search(std::vector<sql::Number>{1.0}, 3, 0, nullptr);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is(ErrorCode::InvalidVectorDimension));
  EXPECT_TRUE(idx->doc_id(rid(3)).has_value());
  EXPECT_FALSE(idx->doc_id(rid(77)).has_value());
  auto stats = analyze_index(t.ctx, db.opt, ix);
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  EXPECT_EQ(stats->to_sql().rfind("{ doc_ids: { keys_count: 20, max_depth: 1, nodes_count: 1, total_size: ", 0), 0u)
      << stats->to_sql();
  (void)t.tx->cancel();
}

// An index built again from nothing reaches the generations it had before:
// readers must not be served the nodes of its earlier life.
TEST_P(MTreeStored, RebuiltIndexIsNotServedOldNodes) {
  Db db(GetParam());
  auto ix = mtree_definition(2);
  Live live;
  apply_mtree(db, ix, live, {{1, std::vector<double>{0, 0, 0}}, {2, std::vector<double>{1, 0, 0}}, {3, std::vector<double>{2, 0, 0}}},
        true);
  std::mt19937 rng(3);
  expect_exact(db, ix, live, rng, false, "first life");
  {
    auto t = db.begin(true);
    ASSERT_TRUE(t.tx->delp(key::IndexRootKey{"n", "d", "t", "mt"}).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  live.clear();
  apply_mtree(db, ix, live, {{4, std::vector<double>{5, 5, 5}}, {5, std::vector<double>{6, 5, 5}}, {6, std::vector<double>{7, 5, 5}}},
        true);
  expect_exact(db, ix, live, rng, false, "second life");
}

// The nodes come through the datastore's tree cache of the committed
// generation, which counts at most MTREE_CACHE of them (0: every node) and
// keeps those it let go behind, by weight; a cancelled writer leaves no
// cache behind, and answers stay exact.
TEST_P(MTreeStored, NodesGoThroughTheSharedTreeCacheOfItsSize) {
  struct Case {
    uint32_t size;
    bool bounded;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{3, true}, Case{100, true}}) {
    SCOPED_TRACE(c.size);
    Db db(GetParam());
    auto ix = mtree_definition(3);
    ix.index.mtree.mtree_cache = c.size;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 6);
    Live live;
    std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
    for (int64_t id = 0; id < 60; ++id)
      changes.emplace_back(id, std::vector<double>{double(u(rng)), double(u(rng)), double(u(rng))});
    apply_mtree(db, ix, live, changes, true);
    auto& caches = tree::index_stores(*db.reg).mtree;
    const auto key = *key::IndexKeyPrefix::make("n", "d", "t", "mt")->new_vm_key(0);
    auto state = [&] {
      auto t = db.begin(false);
      auto s = (*StoredMTree::make("n", "d", ix))->state(t.tx);
      auto nodes = (*StoredMTree::make("n", "d", ix))->check(t.tx);
      (void)t.tx->cancel();
      return std::make_pair(*s, nodes->nodes);
    };
    const auto [committed, nodes] = state();
    ASSERT_GT(nodes, 3u);
    // The writer's successor, with the nodes it wrote, is the datastore's.
    auto published = caches.held(key, committed.generation);
    ASSERT_NE(published, nullptr);
    EXPECT_GT(published->len(), 0u);
    expect_exact(db, ix, live, rng, false, "through the cache");
    auto held = caches.held(key, committed.generation);
    ASSERT_NE(held, nullptr);
    if (c.bounded) EXPECT_LE(held->len(), size_t(c.size));
    else EXPECT_EQ(held->len(), nodes);
    // Nodes the counted LRU let go stay decoded behind it, weighed in bytes.
    if (c.bounded && nodes > c.size) {
      EXPECT_GT(held->spilled(), held->len());
      EXPECT_GE(held->spilled_bytes(), held->spilled() * 3 * sizeof(double));
    } else if (!c.bounded) {
      EXPECT_EQ(held->spilled(), 0u);
    }
    // A second reader is served by the same cache.
    expect_exact(db, ix, live, rng, false, "served again");
    EXPECT_EQ(caches.held(key, committed.generation), held);

    apply_mtree(db, ix, live, {{100, std::vector<double>{9, 9, 9}}}, false);
    EXPECT_EQ(caches.held(key, committed.generation + 1), nullptr);
    EXPECT_EQ(caches.held(key, committed.generation), held);
    apply_mtree(db, ix, live, {{100, std::vector<double>{9, 9, 9}}}, true);
    EXPECT_NE(caches.held(key, committed.generation + 1), nullptr);
    expect_exact(db, ix, live, rng, false, "after the next commit");
  }
}

// A tree made anew under the same keys takes the datastore's cache over at
// its first commit, whatever generation its earlier life had reached.
TEST_P(MTreeStored, NewTreeTakesTheCacheOverFromItsEarlierLife) {
  Db db(GetParam());
  auto ix = mtree_definition(2);
  Live live;
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  for (int64_t id = 0; id < 8; ++id) changes.emplace_back(id, std::vector<double>{double(id), 0, 0});
  for (const auto& c : changes) apply_mtree(db, ix, live, {c}, true);  // generations 1 to 8
  std::mt19937 rng(9);
  expect_exact(db, ix, live, rng, false, "first life");
  auto& caches = tree::index_stores(*db.reg).mtree;
  const auto key = *key::IndexKeyPrefix::make("n", "d", "t", "mt")->new_vm_key(0);
  ASSERT_NE(caches.held(key, 8), nullptr);
  {
    auto t = db.begin(true);
    ASSERT_TRUE(t.tx->delp(key::IndexRootKey{"n", "d", "t", "mt"}).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  live.clear();
  apply_mtree(db, ix, live, {{20, std::vector<double>{5, 5, 5}}}, true);
  auto held = caches.held(key, 1);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(caches.held(key, 8), nullptr);
  expect_exact(db, ix, live, rng, false, "second life");
  EXPECT_EQ(caches.held(key, 1), held);
}

// Readers share the committed nodes while a writer commits: every answer
// is exact for the state its transaction sees (the writer's vectors are far
// from every query, so the answers do not change).
TEST_P(MTreeStored, ConcurrentSearchesWhileAWriterCommits) {
  Db db(GetParam());
  auto ix = mtree_definition(3);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> u(0, 6);
  Live live;
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  for (int64_t id = 0; id < 120; ++id)
    changes.emplace_back(id, std::vector<double>{double(u(rng)), double(u(rng)), double(u(rng))});
  apply_mtree(db, ix, live, changes, true);
  std::vector<std::vector<double>> qs;
  std::vector<std::vector<double>> want;
  for (int i = 0; i < 8; ++i) {
    qs.push_back({double(u(rng)), double(u(rng)), double(u(rng))});
    std::vector<std::pair<double, int64_t>> truth;
    for (const auto& [id, v] : live) truth.emplace_back(measured_euclid(v, qs.back()), id);
    std::sort(truth.begin(), truth.end());
    std::vector<double> d;
    for (size_t j = 0; j < 6; ++j) d.push_back(truth[j].first);
    want.push_back(d);
  }
  std::atomic<int> wrong{0}, failed{0};
  search_while_writing(
      db, ix,
      [&](int r) {
        for (int i = 0; i < 40; ++i) {
          const size_t at = size_t(r + i) % qs.size();
          auto t = db.begin(false);
          auto idx = VectorIndex::get(t.ctx, db.opt, ix);
          std::vector<sql::Number> qn(qs[at].begin(), qs[at].end());
          auto hits = idx ? (*idx)->knn_search(qn, 6, 0, nullptr)
                          : EngineResult<std::deque<KnnHit>>(std::unexpected(idx.error()));
          (void)t.tx->cancel();
          if (!hits) {
            ++failed;
            continue;
          }
          std::vector<double> d;
          for (const auto& h : *hits) d.push_back(h.distance);
          if (d != want[at]) ++wrong;
        }
      },
      15, 500, failed);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, MTreeStored, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return kvs::test::store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::idx::vec
