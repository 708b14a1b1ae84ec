// The stored HNSW index keeps the documents of its elements in memory for
// searches. Every answer must be the one a search reading them through its
// transaction gives: through commits, cancelled transactions, rolled-back
// savepoints, records sharing one vector, and readers whose snapshot
// predates a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dbs/shortcuts.h"
#include "engine/idx/vec/hnsw_index.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"
#include "engine/kvs/harness.h"
#include "knn_hits.h"
#include "stored_db.h"

namespace qlr::engine::idx::vec::kept_docs_test {
namespace {

using Point = std::vector<double>;
using kvs::test::Store;
using test_hits::rid;
using test_stored::as_value;
using test_stored::Db;

sql::DefineIndexStatement definition() {
  sql::DefineIndexStatement ix;
  ix.name = "ix";
  ix.what = "t";
  ix.index.kind = sql::Index::Kind::Hnsw;
  ix.index.hnsw.dimension = 3;
  ix.index.hnsw.distance.kind = sql::Distance::Kind::Euclidean;
  ix.index.hnsw.vector_type = sql::VectorType::F64;
  ix.index.hnsw.ml = sql::Number(1.0 / std::log(12.0));
  return ix;
}

std::vector<sql::Number> as_query(const Point& p) {
  std::vector<sql::Number> q;
  for (double x : p) q.emplace_back(x);
  return q;
}

std::string text(const std::deque<KnnHit>& hits) {
  std::string out;
  for (const auto& h : hits) out += h.rid.to_sql() + "@" + std::to_string(h.distance) + " ";
  return out;
}

class KeptElementDocs : public ::testing::TestWithParam<Store> {
 protected:
  KeptElementDocs() : db(GetParam()), ix(definition()), index(*StoredHnsw::make("n", "d", ix, 11)), rng(5) {}

  // Half the records take one of 27 grid points (many share one), the
  // others a point of their own.
  Point point() {
    std::uniform_int_distribution<int> cell(0, 2), pick(0, 1);
    std::uniform_real_distribution<double> own(0, 2);
    if (pick(rng) == 0) return {double(cell(rng)), double(cell(rng)), double(cell(rng))};
    return {own(rng), own(rng), own(rng)};
  }

  // One change in `t`: a new record, a removal or a re-embedding, on a
  // model of what `t` sees.
  void change(Db::Tx& t, std::map<int64_t, Point>& live) {
    std::uniform_int_distribution<int> what(0, 2);
    std::optional<std::vector<sql::Value>> old_vals, new_vals;
    int64_t id = next_id;
    const int w = live.empty() ? 0 : what(rng);
    if (w != 0) {
      auto it = live.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
      id = it->first;
      old_vals = std::vector<sql::Value>{as_value(it->second)};
    } else {
      ++next_id;
    }
    if (w != 1) {
      Point p = point();
      new_vals = std::vector<sql::Value>{as_value(p)};
      live[id] = p;
    } else {
      live.erase(id);
    }
    auto r = index->update(t.ctx, t.tx, rid(id), old_vals, new_vals);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A change that leaves the graph as it was: a new record on a vector
  // another record holds, or the removal of one of a vector's holders.
  void shared_change(Db::Tx& t, std::map<int64_t, Point>& live) {
    std::map<Point, std::vector<int64_t>> holders;
    for (const auto& [id, p] : live) holders[p].push_back(id);
    std::vector<const std::vector<int64_t>*> shared;
    for (const auto& [p, ids] : holders)
      if (ids.size() > 1) shared.push_back(&ids);
    ASSERT_FALSE(live.empty());
    std::optional<std::vector<sql::Value>> old_vals, new_vals;
    int64_t id = 0;
    if (shared.empty() || std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
      auto it = live.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
      const Point p = it->second;
      id = next_id++;
      new_vals = std::vector<sql::Value>{as_value(p)};
      live[id] = p;
    } else {
      const auto& ids = *shared[std::uniform_int_distribution<size_t>(0, shared.size() - 1)(rng)];
      id = ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)];
      old_vals = std::vector<sql::Value>{as_value(live.at(id))};
      live.erase(id);
    }
    auto r = index->update(t.ctx, t.tx, rid(id), old_vals, new_vals);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Every query answered in `t`, whose records are `seen`, with the
  // documents read through it and with them kept across searches: as many
  // hits as asked where there are, each a record of `seen` (of an even id
  // under the condition) once, at its distance, the nearest ones.
  void compare(Db::Tx& t, const std::string& when, const std::map<int64_t, Point>& seen) {
    const VectorConditionChecker even = [](const sql::Thing& r) -> EngineResult<bool> {
      return r.id.as_number() % 2 == 0;
    };
    const std::vector<Point> queries{{0, 0, 0}, {1, 1, 1}, {2, 0, 1}, {0.4, 1.7, 0.9}, {3, 3, 3}};
    for (const Point& q : queries) {
      for (size_t k : {1, 4, 15}) {
        for (const VectorConditionChecker* c : {static_cast<const VectorConditionChecker*>(nullptr), &even}) {
          const std::string where = when + ", k " + std::to_string(k) + (c ? ", even ids" : "");
          std::vector<double> nearest;
          for (const auto& [id, p] : seen)
            if (!c || id % 2 == 0) nearest.push_back(distance(q, p));
          std::sort(nearest.begin(), nearest.end());
          nearest.resize(std::min(k, nearest.size()));
          const VectorConditionChecker none;
          t.tx->set_shortcuts(dbs::Shortcuts::all_on().without(dbs::Shortcut::Caches));
          auto plain = index->knn_search(t.ctx, t.tx, as_query(q), k, 40, c ? *c : none);
          t.tx->set_shortcuts(dbs::Shortcuts::all_on());
          auto kept = index->knn_search(t.ctx, t.tx, as_query(q), k, 40, c ? *c : none);
          ASSERT_TRUE(plain.has_value() && kept.has_value()) << where;
          ASSERT_EQ(text(*kept), text(*plain)) << where;
          std::set<int64_t> ids;
          std::vector<double> got;
          for (const auto& h : *kept) {
            const int64_t id = h.rid.id.as_number();
            auto it = seen.find(id);
            ASSERT_TRUE(it != seen.end() && (!c || id % 2 == 0) && ids.insert(id).second) << where << ": " << id;
            EXPECT_NEAR(h.distance, distance(q, it->second), 1e-12) << where << ": " << id;
            got.push_back(h.distance);
          }
          ASSERT_EQ(got.size(), nearest.size()) << where;
          for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], nearest[i], 1e-12) << where << ": hit " << i;
        }
      }
    }
  }

  static double distance(const Point& a, const Point& b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
  }

  Db db;
  sql::DefineIndexStatement ix;
  std::shared_ptr<StoredHnsw> index;
  std::mt19937 rng;
  int64_t next_id = 0;
};

TEST_P(KeptElementDocs, KeptDocumentsAnswerAsReadOnesThroughChurn) {
  std::map<int64_t, Point> live;
  {
    auto t = db.begin(true);
    for (int i = 0; i < 60; ++i) change(t, live);
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  // Rounds of mixed changes committed, cancelled, or in part rolled back
  // with a savepoint, and rounds whose changes leave the graph as it was
  // (which the graph state cannot tell older snapshots apart by).
  for (int round = 0; round < 30; ++round) {
    const std::string when = "round " + std::to_string(round);
    const int kind = round % 5;
    const bool graph_kept = kind == 0 || kind == 4;
    const bool cancel = kind == 1;
    const bool savepoint = kind == 2 || kind == 4;
    // A reader whose snapshot predates this round's commit, having searched
    // before it too.
    auto old = db.begin(false);
    const std::map<int64_t, Point> seen_before = live;
    compare(old, when + ", before", seen_before);
    auto t = db.begin(true);
    std::map<int64_t, Point> after = live;
    auto step = [&] { graph_kept ? shared_change(t, after) : change(t, after); };
    for (int i = 0; i < 6; ++i) step();
    if (savepoint) {
      std::map<int64_t, Point> kept = after;
      ASSERT_TRUE(t.tx->new_save_point().has_value());
      for (int i = 0; i < 4; ++i) step();
      compare(t, when + ", inside the savepoint", after);
      ASSERT_TRUE(t.tx->rollback_to_save_point().has_value());
      after = std::move(kept);
      // Ids the rolled-back changes took are given again.
      for (int i = 0; i < 3; ++i) step();
    }
    compare(t, when + ", in the writer", after);
    if (cancel) {
      ASSERT_TRUE(t.tx->cancel().has_value());
    } else {
      ASSERT_TRUE(t.tx->commit().has_value());
      live = std::move(after);
    }
    compare(old, when + ", older snapshot", seen_before);
    (void)old.tx->cancel();
    auto fresh = db.begin(false);
    compare(fresh, when + ", after", live);
    (void)fresh.tx->cancel();
  }
}

// Document ids given again bring the id state back to one an earlier view
// had, with other documents: an id freed and taken by another record while
// an older snapshot reads, and ids a rolled-back savepoint had taken.
TEST_P(KeptElementDocs, IdsGivenAgainKeepNoDocumentsOfAnotherView) {
  const Point a{0, 0, 0}, b{2, 2, 2};
  auto put = [&](Db::Tx& t, int64_t id, std::optional<Point> was, std::optional<Point> now) {
    std::optional<std::vector<sql::Value>> old_vals, new_vals;
    if (was) old_vals = std::vector<sql::Value>{as_value(*was)};
    if (now) new_vals = std::vector<sql::Value>{as_value(*now)};
    auto r = index->update(t.ctx, t.tx, rid(id), old_vals, new_vals);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  };
  {
    auto t = db.begin(true);
    put(t, 1, std::nullopt, a);
    put(t, 2, std::nullopt, a);
    put(t, 3, std::nullopt, b);
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  auto old = db.begin(false);
  compare(old, "before", {{1, a}, {2, a}, {3, b}});
  {
    // Record 2's id is freed and taken by record 4, on another vector.
    auto t = db.begin(true);
    put(t, 2, a, std::nullopt);
    put(t, 4, std::nullopt, b);
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  compare(old, "older snapshot", {{1, a}, {2, a}, {3, b}});
  (void)old.tx->cancel();
  {
    auto fresh = db.begin(false);
    compare(fresh, "after the id was taken again", {{1, a}, {3, b}, {4, b}});
    (void)fresh.tx->cancel();
  }
  const Point c{1, 1, 1}, e{2, 0, 1};
  {
    auto t = db.begin(true);
    put(t, 7, std::nullopt, c);
    put(t, 8, std::nullopt, e);
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  {
    // A new id taken inside a savepoint, rolled back, and taken again by
    // a record on another vector.
    auto t = db.begin(true);
    ASSERT_TRUE(t.tx->new_save_point().has_value());
    put(t, 5, std::nullopt, c);
    compare(t, "inside the savepoint", {{1, a}, {3, b}, {4, b}, {5, c}, {7, c}, {8, e}});
    ASSERT_TRUE(t.tx->rollback_to_save_point().has_value());
    put(t, 6, std::nullopt, e);
    compare(t, "after the rollback", {{1, a}, {3, b}, {4, b}, {6, e}, {7, c}, {8, e}});
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  auto fresh = db.begin(false);
  compare(fresh, "after the commit", {{1, a}, {3, b}, {4, b}, {6, e}, {7, c}, {8, e}});
}

INSTANTIATE_TEST_SUITE_P(Stores, KeptElementDocs, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return kvs::test::store_name(info.param); });

}  // namespace
}  // namespace qlr::engine::idx::vec::kept_docs_test
