// Vector indexes under the churn the memory store puts them through: round
// after round records are deleted, re-embedded and added. Afterwards every
// live record must be found by a search for its own vector, and the recall
// must be that of a fresh build of the same final set. Run on an index
// outside any datastore and on the stored index (RocksDB, and VeldrinKV for
// one case), where a cancelled transaction and a restart come in the middle.
//
// QLR_CHURN_N sets the size of the 128-d case (default 1000; a full check at
// 10,000 takes minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/idx/vec/vec_index.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"
#include "engine/kvs/harness.h"
#include "knn_hits.h"
#include "stored_db.h"
#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace {

using Point = std::vector<double>;
using test_hits::rid;
using test_stored::as_value;

enum class Kind { Hnsw, MTree };
enum class Where { Memory, Veldrinkv, Rocksdb };

sql::DefineIndexStatement churn_definition(Kind kind, size_t dim) {
  sql::DefineIndexStatement ix;
  ix.name = "ix";
  ix.what = "t";
  if (kind == Kind::Hnsw) {
    // The parameters DEFINE INDEX gives when only the dimension is named.
    ix.index.kind = sql::Index::Kind::Hnsw;
    ix.index.hnsw.dimension = uint16_t(dim);
    ix.index.hnsw.distance.kind = sql::Distance::Kind::Euclidean;
    ix.index.hnsw.vector_type = sql::VectorType::F64;
    ix.index.hnsw.ml = sql::Number(1.0 / std::log(12.0));
  } else {
    ix.index.kind = sql::Index::Kind::MTree;
    ix.index.mtree.dimension = uint16_t(dim);
    ix.index.mtree.distance.kind = sql::Distance::Kind::Euclidean;
    ix.index.mtree.vector_type = sql::VectorType::F64;
  }
  return ix;
}

std::vector<sql::Number> churn_query(const Point& p) {
  std::vector<sql::Number> q;
  for (double x : p) q.emplace_back(x);
  return q;
}

using Change = std::pair<int64_t, std::optional<Point>>;  // none: the record is deleted

// One index reached as its callers reach it.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Applies the changes in one transaction (committed unless `cancel`);
  // `live` is what the endpoint holds before them.
  virtual void apply(const std::map<int64_t, Point>& live, const std::vector<Change>& changes, bool cancel) = 0;
  virtual void restart() = 0;
  virtual std::vector<int64_t> search(const Point& q, size_t k, size_t ef) = 0;
  virtual bool transactional() const = 0;
};

std::optional<std::vector<sql::Value>> old_of(const std::map<int64_t, Point>& live, int64_t id) {
  auto it = live.find(id);
  if (it == live.end()) return std::nullopt;
  return std::vector<sql::Value>{as_value(it->second)};
}
std::optional<std::vector<sql::Value>> new_of(const std::optional<Point>& v) {
  if (!v) return std::nullopt;
  return std::vector<sql::Value>{as_value(*v)};
}

class MemoryEndpoint final : public Endpoint {
 public:
  MemoryEndpoint(const sql::DefineIndexStatement& ix, uint64_t seed) : idx_(*VectorIndex::create(ix, seed)) {}
  void apply(const std::map<int64_t, Point>& live, const std::vector<Change>& changes, bool) override {
    std::map<int64_t, Point> now = live;
    for (const auto& [id, v] : changes) {
      auto r = idx_->update(rid(id), old_of(now, id), new_of(v));
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (v) now[id] = *v;
      else now.erase(id);
    }
  }
  void restart() override {}
  std::vector<int64_t> search(const Point& q, size_t k, size_t ef) override {
    auto hits = idx_->knn_search(churn_query(q), k, ef, nullptr);
    EXPECT_TRUE(hits.has_value());
    return hits ? test_hits::ids(*hits) : std::vector<int64_t>{};
  }
  bool transactional() const override { return false; }

 private:
  std::shared_ptr<VectorIndex> idx_;
};

class StoredEndpoint final : public Endpoint {
 public:
  StoredEndpoint(const sql::DefineIndexStatement& ix, kvs::test::Store store) : ix_(ix), db_(store) {}
  void apply(const std::map<int64_t, Point>& live, const std::vector<Change>& changes, bool cancel) override {
    auto t = db_.begin(true);
    std::map<int64_t, Point> now = live;
    for (const auto& [id, v] : changes) {
      auto r = index_vector(t.ctx, db_.opt, ix_, old_of(now, id), new_of(v), rid(id));
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (v) now[id] = *v;
      else now.erase(id);
    }
    ASSERT_TRUE(cancel ? t.tx->cancel().has_value() : t.tx->commit().has_value());
  }
  void restart() override { db_.restart(); }
  std::vector<int64_t> search(const Point& q, size_t k, size_t ef) override {
    auto t = db_.begin(false);
    auto idx = VectorIndex::get(t.ctx, db_.opt, ix_);
    EXPECT_TRUE(idx.has_value());
    if (!idx) return {};
    auto hits = (*idx)->knn_search(churn_query(q), k, ef, nullptr);
    EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().message());
    (void)t.tx->cancel();
    return hits ? test_hits::ids(*hits) : std::vector<int64_t>{};
  }
  bool transactional() const override { return true; }

 private:
  sql::DefineIndexStatement ix_;
  test_stored::Db db_;
};

std::unique_ptr<Endpoint> endpoint(Where w, const sql::DefineIndexStatement& ix, uint64_t seed) {
  if (w == Where::Memory) return std::make_unique<MemoryEndpoint>(ix, seed);
  return std::make_unique<StoredEndpoint>(ix, w == Where::Rocksdb ? kvs::test::Store::Rocksdb
                                                                  : kvs::test::Store::Veldrinkv);
}

enum class Data { Uniform, Embedding };

struct ChurnCase {
  std::string name;
  Kind kind;
  Where where;
  Data data;
  size_t n, dim;
  size_t rounds, deletes, updates, inserts;  // per round
};

double churn_distance(const Point& a, const Point& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

std::vector<int64_t> brute_force(const std::map<int64_t, Point>& live, const Point& q, size_t k) {
  std::vector<std::pair<double, int64_t>> all;
  for (const auto& [id, v] : live) all.emplace_back(churn_distance(q, v), id);
  std::sort(all.begin(), all.end());
  std::vector<int64_t> out;
  for (size_t i = 0; i < std::min(k, all.size()); ++i) out.push_back(all[i].second);
  return out;
}

double recall_at_10(Endpoint& ep, const std::map<int64_t, Point>& live, const std::vector<Point>& qs) {
  size_t found = 0, wanted = 0;
  for (const auto& q : qs) {
    auto truth = brute_force(live, q, 10);
    auto got = ep.search(q, 10, 64);
    std::set<int64_t> g(got.begin(), got.end());
    for (int64_t id : truth) found += g.count(id);
    wanted += truth.size();
  }
  return double(found) / double(wanted);
}

// The live records not returned first by a search for their own vector.
size_t unreachable(Endpoint& ep, const std::map<int64_t, Point>& live) {
  size_t missed = 0;
  for (const auto& [id, v] : live) {
    auto got = ep.search(v, 1, 64);
    missed += got.empty() || got[0] != id;
  }
  return missed;
}

void PrintTo(const ChurnCase& c, std::ostream* os) { *os << c.name; }

class Churn : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(Churn, EveryLiveRecordStaysReachable) {
  const ChurnCase& c = GetParam();
  const auto ix = churn_definition(c.kind, c.dim);
  const size_t total = c.n + (c.rounds + 1) * (c.updates + c.inserts);
  auto points = c.data == Data::Uniform ? test_vectors::random_points(total, c.dim, 42)
                                        : test_vectors::embedding_like(total, c.dim, 42);
  auto queries = c.data == Data::Uniform ? test_vectors::random_points(200, c.dim, 4242)
                                         : test_vectors::embedding_like(200, c.dim, 4242);
  size_t next_point = 0;
  std::mt19937_64 rng(7);
  auto ep = endpoint(c.where, ix, 11);
  std::map<int64_t, Point> live;
  int64_t next_id = 0;

  std::vector<Change> first;
  for (size_t i = 0; i < c.n; ++i) first.push_back({next_id++, points[next_point++]});
  for (size_t at = 0; at < first.size(); at += 2000) {
    std::vector<Change> part(first.begin() + long(at), first.begin() + long(std::min(first.size(), at + 2000)));
    ep->apply(live, part, false);
    for (const auto& [id, v] : part) live[id] = *v;
  }
  ASSERT_FALSE(HasFatalFailure());

  // One round of changes: deletions and updates of distinct live records
  // drawn at random, then new records.
  auto round = [&] {
    std::vector<int64_t> ids;
    for (const auto& [id, v] : live) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::vector<Change> ch;
    for (size_t i = 0; i < c.deletes && i < ids.size(); ++i) ch.push_back({ids[i], std::nullopt});
    for (size_t i = c.deletes; i < c.deletes + c.updates && i < ids.size(); ++i)
      ch.push_back({ids[i], points[next_point++]});
    for (size_t i = 0; i < c.inserts; ++i) ch.push_back({next_id++, points[next_point++]});
    return ch;
  };
  auto commit = [&](const std::vector<Change>& ch) {
    ep->apply(live, ch, false);
    for (const auto& [id, v] : ch) {
      if (v) live[id] = *v;
      else live.erase(id);
    }
  };
  for (size_t r = 0; r < c.rounds; ++r) {
    if (r == c.rounds / 2 && ep->transactional()) {
      // A whole round that is cancelled, then a restart: neither may leave
      // a trace in what later rounds and searches find.
      const int64_t ids_before = next_id;
      ep->apply(live, round(), true);
      next_id = ids_before;
      ep->restart();
    }
    commit(round());
    ASSERT_FALSE(HasFatalFailure()) << "round " << r;
  }

  const size_t missed = unreachable(*ep, live);
  const double churned = recall_at_10(*ep, live, queries);
  // A fresh build of the final set, for the recall to compare with.
  auto fresh = endpoint(Where::Memory, ix, 12);
  std::vector<Change> all(live.begin(), live.end());
  fresh->apply({}, all, false);
  const double built = recall_at_10(*fresh, live, queries);
  const size_t fresh_missed = unreachable(*fresh, live);
  RecordProperty("live", int(live.size()));
  RecordProperty("unreachable", int(missed));
  RecordProperty("fresh_unreachable", int(fresh_missed));
  RecordProperty("recall_churned", std::to_string(churned));
  RecordProperty("recall_fresh", std::to_string(built));
  EXPECT_EQ(missed, 0u) << "of " << live.size() << " live records";
  EXPECT_GE(churned, built - 0.01);
  if (c.kind == Kind::MTree) EXPECT_EQ(churned, 1.0);
}

size_t large_n() {
  const char* v = std::getenv("QLR_CHURN_N");
  const long long n = v ? std::atoll(v) : 0;
  return n > 0 ? size_t(n) : 1000;
}

std::vector<ChurnCase> churn_cases() {
  std::vector<ChurnCase> out;
  const size_t big = large_n();
  const std::pair<Where, std::string> at[] = {{Where::Memory, "Memory"}, {Where::Rocksdb, "Rocksdb"}};
  for (const auto& [w, name] : at) {
    // Four rounds of 120 deletions, 80 updates and 120 insertions.
    out.push_back({"Hnsw_800x8_" + name, Kind::Hnsw, w, Data::Uniform, 800, 8, 4, 120, 80, 120});
    out.push_back({"Hnsw_400x2_" + name, Kind::Hnsw, w, Data::Uniform, 400, 2, 4, 120, 80, 120});
    out.push_back({"MTree_800x8_" + name, Kind::MTree, w, Data::Uniform, 800, 8, 4, 120, 80, 120});
    // A fifth of the records deleted and as many added, three times.
    out.push_back({"Hnsw_128d_" + name, Kind::Hnsw, w, Data::Embedding, big, 128, 3, big / 5, 0, big / 5});
  }
  // The store under vql-run's `memory` endpoint.
  out.push_back({"Hnsw_800x8_Veldrinkv", Kind::Hnsw, Where::Veldrinkv, Data::Uniform, 800, 8, 4, 120, 80, 120});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Churn, ::testing::ValuesIn(churn_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qlr::engine::idx::vec
