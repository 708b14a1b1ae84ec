// The stored HNSW index through real transactions of both backends: what
// a transaction writes is what a reopened datastore finds, a cancelled
// transaction leaves the index as it was, and searches keep their recall
// against brute force through all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <atomic>
#include <thread>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/dbs/options.h"
#include "engine/idx/vec/hnsw_index.h"
#include "engine/idx/vec/stored_state.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/number.h"
#include "engine/sql/value/value.h"
#include "engine/kvs/harness.h"
#include "knn_hits.h"
#include "stored_db.h"
#include "vector_builders.h"

namespace qlr::engine::idx::vec {
namespace {

using kvs::test::Harness;
using kvs::test::Store;
using sql::Value;

sql::DefineIndexStatement definition(size_t dim, sql::Distance::Kind dist = sql::Distance::Kind::Euclidean) {
  sql::DefineIndexStatement ix;
  ix.name = "ix";
  ix.what = "t";
  ix.index.kind = sql::Index::Kind::Hnsw;
  ix.index.hnsw.dimension = uint16_t(dim);
  ix.index.hnsw.distance.kind = dist;
  ix.index.hnsw.vector_type = sql::VectorType::F64;
  return ix;
}

using test_hits::rid;

using test_stored::as_value;

std::vector<sql::Number> as_query(const std::vector<double>& v) {
  std::vector<sql::Number> q;
  for (double x : v) q.emplace_back(x);
  return q;
}

using test_vectors::embedding_like;
using test_vectors::random_points;

double euclid(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

using test_stored::Db;
using test_stored::search_while_writing;

// The records the test believes indexed, and the brute-force answer.
struct Model {
  std::map<int64_t, std::vector<double>> live;
  std::vector<int64_t> nearest(const std::vector<double>& q, size_t k) const {
    std::vector<std::pair<double, int64_t>> all;
    for (const auto& [id, v] : live) all.emplace_back(euclid(q, v), id);
    std::sort(all.begin(), all.end());
    std::vector<int64_t> out;
    for (size_t i = 0; i < std::min(k, all.size()); ++i) out.push_back(all[i].second);
    return out;
  }
};

using test_hits::ids;

// Checks a search's hits against the model of what its reader sees: each a
// live record that `keep` admits, once, at the model's distance, nearest
// first, as many as asked where there are; adds to `near` how many of them
// lie within the brute-force k-th distance and to `wanted` the k asked for.
struct ModelRecall {
  size_t near = 0, wanted = 0;
  [[nodiscard]] double ratio() const { return wanted ? double(near) / double(wanted) : 1.0; }
};
using Keep = bool (*)(int64_t);
bool keep_all(int64_t) { return true; }
void expect_model_hits(const EngineResult<std::deque<KnnHit>>& hits, const Model& m, const std::vector<double>& q,
                       size_t k, Keep keep, ModelRecall& recall, const std::string& where) {
  ASSERT_TRUE(hits.has_value()) << where << ": " << hits.error().message();
  std::vector<double> truth;
  for (const auto& [id, v] : m.live)
    if (keep(id)) truth.push_back(euclid(q, v));
  std::sort(truth.begin(), truth.end());
  const size_t want = std::min(k, truth.size());
  EXPECT_EQ(hits->size(), want) << where;
  std::set<int64_t> seen;
  double last = 0;
  for (const auto& h : *hits) {
    const int64_t id = h.rid.id.as_number();
    auto it = m.live.find(id);
    ASSERT_TRUE(it != m.live.end() && keep(id)) << where << ": record " << id;
    EXPECT_TRUE(seen.insert(id).second) << where << ": record " << id << " twice";
    const double d = euclid(q, it->second);
    EXPECT_NEAR(h.distance, d, 1e-9 * (1 + d)) << where << ": record " << id;
    EXPECT_GE(h.distance, last) << where;
    last = h.distance;
    if (want > 0 && h.distance <= truth[want - 1] * (1 + 1e-9)) ++recall.near;
  }
  recall.wanted += want;
}

// How many vectors the model's records hold (records may share one).
size_t model_vectors(const Model& m) {
  std::set<std::vector<double>> vs;
  for (const auto& [id, v] : m.live) vs.insert(v);
  return vs.size();
}

std::vector<int64_t> search(Db& db, const sql::DefineIndexStatement& ix, const std::vector<double>& q, size_t k,
                            size_t ef, const VectorConditionChecker& c = nullptr) {
  auto t = db.begin(false);
  auto idx = VectorIndex::get(t.ctx, db.opt, ix);
  EXPECT_TRUE(idx.has_value());
  if (!idx) return {};
  auto hits = (*idx)->knn_search(as_query(q), k, ef, c);
  EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().message());
  (void)t.tx->cancel();
  return hits ? ids(*hits) : std::vector<int64_t>{};
}

double recall(Db& db, const sql::DefineIndexStatement& ix, const Model& m, const std::vector<std::vector<double>>& qs,
              size_t k, size_t ef) {
  size_t found = 0, wanted = 0;
  for (const auto& q : qs) {
    auto truth = m.nearest(q, k);
    auto got = search(db, ix, q, k, ef);
    std::set<int64_t> g(got.begin(), got.end());
    for (int64_t id : truth) found += g.count(id);
    wanted += truth.size();
  }
  return wanted ? double(found) / double(wanted) : 1.0;
}

// Inserts (new vector) or removes (none) records, `per_tx` changes a
// transaction, committing or cancelling each one.
void apply(Db& db, const sql::DefineIndexStatement& ix, Model& m,
           const std::vector<std::pair<int64_t, std::optional<std::vector<double>>>>& changes, bool commit,
           size_t per_tx = 500) {
  for (size_t at = 0; at < changes.size(); at += per_tx) {
    auto t = db.begin(true);
    Model after = m;
    for (size_t i = at; i < std::min(changes.size(), at + per_tx); ++i) {
      const auto& [id, v] = changes[i];
      std::optional<std::vector<Value>> old_vals, new_vals;
      if (auto it = after.live.find(id); it != after.live.end()) old_vals = std::vector<Value>{as_value(it->second)};
      if (v) new_vals = std::vector<Value>{as_value(*v)};
      auto r = index_vector(t.ctx, db.opt, ix, old_vals, new_vals, rid(id));
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (v) after.live[id] = *v;
      else after.live.erase(id);
    }
    if (commit) {
      ASSERT_TRUE(t.tx->commit().has_value());
      m = std::move(after);
    } else {
      ASSERT_TRUE(t.tx->cancel().has_value());
    }
  }
}

// A search's hits as text: id@distance bits each, marked when a kept
// verdict accepted it, with its projection; the error's message otherwise.
std::string hits_text(const EngineResult<std::deque<KnnHit>>& hits) {
  if (!hits) return "error " + hits.error().message();
  std::string line;
  for (const auto& h : *hits) {
    line += std::to_string(h.rid.id.as_number()) + "@" + std::to_string(std::bit_cast<uint64_t>(h.distance));
    if (h.shared_verdict) line += " kept";
    if (h.projection) line += " " + std::to_string(h.projection->as_number().as_int());
    line += " ";
  }
  return line;
}

// Commits records 0..n-1 on `points` random 4-d points, every `every`-th
// record on the vector of the one before it; gives the points.
std::vector<std::vector<double>> put_sharing_records(Db& db, const sql::DefineIndexStatement& ix, Model& m,
                                                     size_t points, int64_t n, int64_t every, uint32_t seed) {
  auto vs = random_points(points, 4, seed);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  for (int64_t i = 0; i < n; ++i) changes.push_back({i, vs[size_t(i % every == every - 1 ? i - 1 : i)]});
  apply(db, ix, m, changes, true);
  return vs;
}

class HnswStored : public ::testing::TestWithParam<Store> {};

TEST_P(HnswStored, SmallIndexIsExactThroughCancelAndRestart) {
  Db db(GetParam());
  auto ix = definition(4);
  Model m;
  auto vs = random_points(40, 4, 7);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> first;
  for (int64_t i = 0; i < 20; ++i) first.push_back({i, vs[size_t(i)]});
  apply(db, ix, m, first, true, 7);
  // A cancelled transaction that inserts, moves and removes records.
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> dropped;
  for (int64_t i = 20; i < 30; ++i) dropped.push_back({i, vs[size_t(i)]});
  dropped.push_back({3, std::nullopt});
  dropped.push_back({4, vs[35]});
  apply(db, ix, m, dropped, false);
  auto q = random_points(5, 4, 99);
  // At most M0 + 1 elements: every search is exact.
  for (const auto& x : q) EXPECT_EQ(search(db, ix, x, 10, 40), m.nearest(x, 10));
  // Committed removals and a moved vector.
  apply(db, ix, m, {{3, std::nullopt}, {5, std::nullopt}, {6, vs[36]}, {30, vs[30]}}, true);
  std::vector<std::vector<int64_t>> before;
  for (const auto& x : q) {
    before.push_back(search(db, ix, x, 10, 40));
    EXPECT_EQ(before.back(), m.nearest(x, 10));
  }
  db.restart();
  for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(search(db, ix, q[i], 10, 40), before[i]);
  // Document ids and counts come from the store after the restart.
  auto t = db.begin(false);
  auto idx = VectorIndex::get(t.ctx, db.opt, ix);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ((*idx)->vector_count(), m.live.size());
  EXPECT_TRUE((*idx)->doc_id(rid(0)).has_value());
  EXPECT_FALSE((*idx)->doc_id(rid(3)).has_value());
  EXPECT_FALSE((*idx)->doc_id(rid(25)).has_value());  // only in the cancelled transaction
}

TEST_P(HnswStored, SharedVectorsDocumentIdsAndConditions) {
  Db db(GetParam());
  auto ix = definition(2);
  Model m;
  // Two records with one vector share one element; a NONE value takes a
  // document id and no vector.
  apply(db, ix, m, {{1, std::vector<double>{1, 0}}, {2, std::vector<double>{1, 0}}, {3, std::vector<double>{2, 0}}},
        true);
  {
    auto t = db.begin(true);
    ASSERT_TRUE(index_vector(t.ctx, db.opt, ix, std::nullopt, std::vector<Value>{Value::none()}, rid(4)).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  {
    auto t = db.begin(false);
    auto idx = *VectorIndex::get(t.ctx, db.opt, ix);
    EXPECT_EQ(idx->vector_count(), 2u);
    EXPECT_EQ(idx->doc_id(rid(4)), std::optional<DocId>(3));
    (void)t.tx->cancel();
  }
  EXPECT_EQ(search(db, ix, {0, 0}, 1, 10), (std::vector<int64_t>{1}));
  auto even = [](const sql::Thing& r) -> EngineResult<bool> { return r.id.as_number() % 2 == 0; };
  EXPECT_EQ(search(db, ix, {0, 0}, 5, 10, even), (std::vector<int64_t>{2}));
  // Removing one sharer keeps the element; the freed id is taken again
  // before a new one, also after a restart.
  apply(db, ix, m, {{1, std::nullopt}}, true);
  db.restart();
  EXPECT_EQ(search(db, ix, {0, 0}, 5, 10), (std::vector<int64_t>{2, 3}));
  apply(db, ix, m, {{9, std::vector<double>{5, 5}}}, true);
  auto t2 = db.begin(false);
  EXPECT_EQ((*VectorIndex::get(t2.ctx, db.opt, ix))->doc_id(rid(9)), std::optional<DocId>(0));
}

// An update frees its record's document id and takes the same id back. The
// allocation state its removal half had written used to be left as it was,
// so the next record of the transaction was given that id too and the first
// record's vector answered as the second record.
TEST_P(HnswStored, AnUpdatedRecordKeepsItsDocumentId) {
  Db db(GetParam());
  auto ix = definition(2);
  Model m;
  apply(db, ix, m, {{1, std::vector<double>{0, 0}}}, true);
  apply(db, ix, m, {{1, std::vector<double>{1, 0}}, {2, std::vector<double>{5, 5}}}, true);
  EXPECT_EQ(search(db, ix, {1, 0}, 1, 10), (std::vector<int64_t>{1}));
  EXPECT_EQ(search(db, ix, {5, 5}, 1, 10), (std::vector<int64_t>{2}));
  auto t = db.begin(false);
  auto idx = *VectorIndex::get(t.ctx, db.opt, ix);
  EXPECT_EQ(idx->doc_id(rid(1)), std::optional<DocId>(0));
  EXPECT_EQ(idx->doc_id(rid(2)), std::optional<DocId>(1));
  (void)t.tx->cancel();
}

// Two transactions interleaved on one index: the one that commits is what
// every later transaction sees; the other's changes never leak.
TEST_P(HnswStored, InterleavedTransactionsSeeTheirOwnView) {
  Db db(GetParam());
  auto ix = definition(2);
  Model m;
  apply(db, ix, m, {{1, std::vector<double>{1, 0}}}, true);
  auto a = db.begin(true);
  ASSERT_TRUE(index_vector(a.ctx, db.opt, ix, std::nullopt, std::vector<Value>{as_value({0.5, 0})}, rid(2)).has_value());
  // A reader meanwhile sees only the committed record.
  EXPECT_EQ(search(db, ix, {0, 0}, 5, 10), (std::vector<int64_t>{1}));
  // The writer still sees its own insertion after the reader used the cache.
  auto mine = VectorIndex::get(a.ctx, db.opt, ix);
  ASSERT_TRUE(mine.has_value());
  auto hits = (*mine)->knn_search(as_query({0, 0}), 5, 10, nullptr);
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(ids(*hits), (std::vector<int64_t>{2, 1}));
  ASSERT_TRUE(a.tx->cancel().has_value());
  EXPECT_EQ(search(db, ix, {0, 0}, 5, 10), (std::vector<int64_t>{1}));
  // The element id the cancelled insertion took is given again, with
  // another vector: searches must use the stored one.
  apply(db, ix, m, {{3, std::vector<double>{9, 9}}}, true);
  EXPECT_EQ(search(db, ix, {0, 0}, 5, 10), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(search(db, ix, {9, 9}, 1, 10), (std::vector<int64_t>{3}));
}

// Readers search at once while a writer commits: every answer is the one a
// lone reader gets (the index stays small enough to be searched exactly,
// and the writer's vectors are far from every query).
TEST_P(HnswStored, ConcurrentSearchesWhileAWriterCommits) {
  Db db(GetParam());
  auto ix = definition(3);
  Model m;
  auto vs = random_points(10, 3, 5);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> first;
  for (int64_t i = 0; i < 10; ++i) first.push_back({i, vs[size_t(i)]});
  apply(db, ix, m, first, true);
  auto qs = random_points(8, 3, 6);
  std::vector<std::vector<int64_t>> want;
  for (const auto& q : qs) want.push_back(m.nearest(q, 5));
  std::atomic<int> wrong{0}, failed{0};
  search_while_writing(
      db, ix,
      [&](int r) {
        for (int i = 0; i < 40; ++i) {
          const size_t at = size_t(r + i) % qs.size();
          auto t = db.begin(false);
          auto idx = VectorIndex::get(t.ctx, db.opt, ix);
          auto hits = idx ? (*idx)->knn_search(as_query(qs[at]), 5, 40, nullptr)
                          : EngineResult<std::deque<KnnHit>>(std::unexpected(idx.error()));
          (void)t.tx->cancel();
          if (!hits) ++failed;
          else if (ids(*hits) != want[at]) ++wrong;
        }
      },
      10, 100, failed);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Every key and value under the datastore, as a committed read sees them.
std::map<std::vector<uint8_t>, std::vector<uint8_t>> dump(Db& db) {
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> out;
  auto t = db.begin(false);
  kvs::KeyRange range(std::vector<uint8_t>{0x00}, std::vector<uint8_t>(16, 0xff));
  while (true) {
    auto batch = t.tx->batch_keys_vals(range, 1000);
    EXPECT_TRUE(batch.has_value());
    if (!batch) break;
    for (auto& [k, v] : batch->result) out.emplace(k, v);
    if (!batch->next) break;
    range = std::move(*batch->next);
  }
  (void)t.tx->cancel();
  return out;
}

// A changed neighbour set is written once per transaction, at its commit:
// the same changes in one transaction or in one transaction each must store
// the same bytes. Without upper layers (LM 0) the graph is the same either
// way; insertions, moved vectors, removals and ids taken again reshape sets
// that are then written, dropped and written again inside one transaction.
TEST_P(HnswStored, OneTransactionStoresWhatOneTransactionPerChangeStores) {
  auto ix = definition(6);
  ix.index.hnsw.ml = sql::Number(0.0);
  ix.index.hnsw.m = 4;
  ix.index.hnsw.m0 = 8;
  auto vs = random_points(400, 6, 11);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  for (int64_t i = 0; i < 200; ++i) changes.push_back({i, vs[size_t(i)]});
  for (int64_t i = 0; i < 200; i += 7) changes.push_back({i, vs[size_t(200 + i)]});
  for (int64_t i = 3; i < 200; i += 5) changes.push_back({i, std::nullopt});
  for (int64_t i = 3; i < 100; i += 10) changes.push_back({i, vs[size_t(300 + i)]});
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> stored[2];
  for (size_t per_tx : {size_t(1), changes.size()}) {
    Db db(GetParam());
    Model m;
    apply(db, ix, m, changes, true, per_tx);
    stored[per_tx == 1 ? 0 : 1] = dump(db);
    db.restart();  // the graph read back from what was stored
    for (const auto& x : random_points(5, 6, 99)) EXPECT_EQ(search(db, ix, x, 10, 200), m.nearest(x, 10));
  }
  EXPECT_GT(stored[0].size(), 200u);
  EXPECT_TRUE(stored[0] == stored[1]);
}

// Loading the graph by one scan of the element range answers every search
// (hits, distance bits, counts, errors) as loading each element by its key:
// after commits, removals, moved vectors and a cancelled transaction, then
// with damaged element records and a stray key of another length that
// sorts among the element keys and ends in a live element's id.
TEST_P(HnswStored, ScannedElementLoadsAnswerAsLoadsByKey) {
  Db db(GetParam());
  auto ix = definition(8);
  Model m;
  auto vs = random_points(400, 8, 21);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  for (int64_t i = 0; i < 300; ++i) changes.push_back({i, vs[size_t(i)]});
  apply(db, ix, m, changes, true, 50);
  changes.clear();
  for (int64_t i = 0; i < 300; i += 7) changes.push_back({i, std::nullopt});
  for (int64_t i = 3; i < 300; i += 11) changes.push_back({i, vs[size_t(300 + i % 100)]});
  apply(db, ix, m, changes, true);
  changes.clear();
  for (int64_t i = 300; i < 400; ++i) changes.push_back({i, vs[size_t(i)]});
  for (int64_t i = 1; i < 300; i += 5) changes.push_back({i, std::nullopt});
  apply(db, ix, m, changes, false);
  const auto qs = random_points(25, 8, 5);
  // With the scan (index reads on) and without; `damaged`: searches fail,
  // otherwise each answers as the model does.
  auto answers = [&](bool scan, bool damaged = false) {
    db.shortcuts = scan ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::IndexReads);
    db.restart();
    std::vector<std::string> out;
    ModelRecall recall;
    for (const auto& q : qs) {
      auto t = db.begin(false);
      auto idx = VectorIndex::get(t.ctx, db.opt, ix);
      EXPECT_TRUE(idx.has_value());
      if (!idx) return out;
      auto hits = (*idx)->knn_search(as_query(q), 10, 64, nullptr);
      if (!damaged) {
        expect_model_hits(hits, m, q, 10, keep_all, recall, scan ? "scanned" : "by key");
        EXPECT_EQ((*idx)->vector_count(), model_vectors(m));
      }
      out.push_back(hits_text(hits) + "/ " + std::to_string((*idx)->vector_count()));
      (void)t.tx->cancel();
    }
    if (!damaged) EXPECT_GE(recall.ratio(), 0.95) << (scan ? "scanned" : "by key");
    db.shortcuts = dbs::Shortcuts::all_on();
    return out;
  };
  const auto plain = answers(false);
  EXPECT_EQ(answers(true), plain);
  auto prefix = key::IndexKeyPrefix::make("n", "d", "t", "ix");
  {
    // Element 0's key followed by element 5's id: a valid vector under a key
    // no element has, read before element 5's own.
    auto t = db.begin(true);
    auto stray = *prefix->new_he_key(0);
    const auto five = *prefix->new_he_key(5);
    stray.insert(stray.end(), five.end() - 8, five.end());
    Vector far;
    far.kind = sql::SharedVector::Kind::F64;
    far.f64.assign(8, 50.0);
    ASSERT_TRUE(t.tx->set(stray, encode_element_vector(far)).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  EXPECT_EQ(answers(true), answers(false));
  {
    auto t = db.begin(true);
    for (uint64_t e : {9u, 17u, 40u}) ASSERT_TRUE(t.tx->set(*prefix->new_he_key(e), std::vector<uint8_t>{1, 1}).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  // Every search fails on the first element that does not decode.
  const auto damaged = answers(false, true);
  EXPECT_EQ(answers(true, true), damaged);
  ASSERT_EQ(damaged.size(), qs.size());
  for (const auto& d : damaged)
    EXPECT_EQ(d.substr(0, d.rfind("/ ")), "error Versioned error: An IO error occured: failed to fill whole buffer");
}

// Searches answer as the model of the records does, with the document maps
// and the records of document ids kept across searches and read in one
// scan once searches have read many of them one by one, without the scan,
// and read by key each time: shared vectors, records moved onto other
// records' vectors, removals, freed ids taken again (unsure from then on),
// a cancelled transaction, conditions, map entries naming elements under
// other vectors' keys, and record keys of another length ending in live
// documents' ids.
TEST_P(HnswStored, ScannedElementDocumentsAnswerAsTheModel) {
  auto transcript = [&](dbs::Shortcuts shortcuts) {
    Db db(GetParam());
    db.shortcuts = shortcuts;
    auto ix = definition(4);
    Model m;
    const auto vs = put_sharing_records(db, ix, m, 2000, 2000, 10, 31);
    std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
    const auto qs = random_points(12, 4, 8);
    std::vector<std::string> out;
    auto odd = [](const sql::Thing& r) -> EngineResult<bool> { return r.id.as_number() % 2 == 1; };
    const Keep odd_id = [](int64_t id) { return id % 2 == 1; };
    ModelRecall recall;
    auto round = [&](const std::string& name) {
      for (size_t i = 0; i < qs.size(); ++i) {
        auto t = db.begin(false);
        auto idx = VectorIndex::get(t.ctx, db.opt, ix);
        ASSERT_TRUE(idx.has_value());
        const bool all = i % 3 == 2;
        auto hits = (*idx)->knn_search(as_query(qs[i]), 10, 64, all ? nullptr : VectorConditionChecker(odd));
        expect_model_hits(hits, m, qs[i], 10, all ? keep_all : odd_id, recall, name);
        out.push_back(name + ": " + hits_text(hits));
        (void)t.tx->cancel();
      }
    };
    round("built");
    // Documents change without the graph: moves onto existing vectors,
    // removals of sharers, then new records taking the freed ids.
    changes.clear();
    for (int64_t i = 0; i < 60; ++i) changes.push_back({i * 11 % 2000, vs[size_t(i * 7 % 2000)]});
    for (int64_t i = 9; i < 2000; i += 40) changes.push_back({i, std::nullopt});
    apply(db, ix, m, changes, true);
    round("moved");
    changes.clear();
    for (int64_t i = 0; i < 30; ++i) changes.push_back({1000 + i, vs[size_t(i * 13 % 2000)]});
    apply(db, ix, m, changes, true);
    round("ids taken again");
    changes.clear();
    for (int64_t i = 0; i < 40; ++i) changes.push_back({2000 + i, vs[size_t(i * 3 % 2000)]});
    for (int64_t i = 100; i < 140; ++i) changes.push_back({i, std::nullopt});
    apply(db, ix, m, changes, false);
    round("after a cancel");
    db.restart();
    round("restarted");
    {
      // Each element's id with another document, under the key of a vector
      // no record has (before every other key).
      auto t = db.begin(true);
      auto prefix = key::IndexKeyPrefix::make("n", "d", "t", "ix");
      for (ElementId e = 0; e < 2000; ++e) {
        Vector other;
        other.kind = sql::SharedVector::Kind::F64;
        other.f64 = {-100.0 - double(e), 0.5, 0.25, 0.75};
        auto key = *element_docs_key(*prefix, other);
        EXPECT_TRUE(t.tx->set(key, encode_element_docs(ElementDocs{e, {(e * 7 + 1) % 1800}})).has_value());
      }
      // Document 0's key followed by another document's id, naming a record
      // that document does not have.
      for (DocId doc = 1; doc < 2100; ++doc) {
        auto stray = *prefix->new_hd_key(0);
        const auto named = *prefix->new_hd_key(doc);
        stray.insert(stray.end(), named.end() - 8, named.end());
        EXPECT_TRUE(t.tx->set(stray, *kvs::catalog::encode(sql::Id(int64_t(90000 + doc)))).has_value());
      }
      EXPECT_TRUE(t.tx->commit().has_value());
    }
    db.restart();
    round("stray");
    round("stray again");
    EXPECT_GE(recall.ratio(), 0.95);
    return out;
  };
  const auto scanned = transcript(dbs::Shortcuts::all_on());
  for (const dbs::Shortcut off : {dbs::Shortcut::IndexReads, dbs::Shortcut::Caches}) {
    SCOPED_TRACE(int(off));
    const auto other = transcript(dbs::Shortcuts::all_on().without(off));
    ASSERT_EQ(other.size(), scanned.size());
    for (size_t i = 0; i < scanned.size(); ++i) EXPECT_EQ(other[i], scanned[i]);
  }
}

// Every search of a churned store, each line its hits and the index's
// count, each checked against the model of what its reader sees, with
// `shortcuts` throughout: readers
// opened before and after commits (an older reader searching again after a
// newer one), vectors added, moved, removed, records moved among shared
// vectors (the graph left as it was), records moved onto shared vectors,
// freed ids taken again, a cancelled transaction, a restart, with and
// without a condition.
std::vector<std::string> churn_transcript(Store store, dbs::Shortcuts shortcuts) {
  Db db(store);
  db.shortcuts = shortcuts;
  auto ix = definition(4);
  Model m;
  auto vs = random_points(600, 4, 41);
  const auto qs = random_points(6, 4, 9);
  auto odd = [](const sql::Thing& r) -> EngineResult<bool> { return r.id.as_number() % 2 == 1; };
  const Keep odd_id = [](int64_t id) { return id % 2 == 1; };
  std::vector<std::string> out;
  ModelRecall recall;
  auto round = [&](const std::string& name, const Db::Tx& t, const Model& seen) {
    auto idx = VectorIndex::get(t.ctx, db.opt, ix);
    ASSERT_TRUE(idx.has_value());
    for (size_t i = 0; i < qs.size(); ++i) {
      auto hits = (*idx)->knn_search(as_query(qs[i]), 8, 40, i % 2 ? VectorConditionChecker(odd) : nullptr);
      expect_model_hits(hits, seen, qs[i], 8, i % 2 ? odd_id : keep_all, recall, name);
      EXPECT_EQ((*idx)->vector_count(), model_vectors(seen)) << name;
      out.push_back(name + ": " + hits_text(hits) + "/ " + std::to_string((*idx)->vector_count()));
    }
  };
  using Changes = std::vector<std::pair<int64_t, std::optional<std::vector<double>>>>;
  auto changes = [&](int64_t from, int64_t to, int64_t step, std::optional<int64_t> shift) {
    Changes c;
    for (int64_t i = from; i < to; i += step)
      c.push_back({i, shift ? std::optional(vs[size_t((i + *shift) % 600)]) : std::nullopt});
    return c;
  };
  // Records 400.. on the vectors of records 0, 3, 6...: `k` moves them on
  // by k (onto other records' vectors, the graph left as it was).
  auto sharers = [&](int64_t k) {
    Changes c;
    for (int64_t i = 400; i < 440; ++i) c.push_back({i, vs[size_t((i - 400) * 3 + k)]});
    return c;
  };
  struct Step {
    const char* name;
    Changes c;
    bool commit;
  };
  const Step steps[] = {
      {"empty", {}, true},
      {"one", changes(0, 1, 1, 0), true},
      {"built", changes(1, 400, 1, 0), true},
      {"sharers", sharers(0), true},
      {"sharers moved", sharers(1), true},
      {"sharers moved back", sharers(0), true},
      {"moved", changes(0, 400, 9, 1), true},
      {"onto shared", changes(5, 400, 13, 295), true},
      {"removed", changes(3, 400, 7, std::nullopt), true},
      {"ids again", changes(400, 460, 1, 17), true},
      {"cancelled", changes(0, 600, 5, 3), false},
      {"grown", changes(460, 600, 1, 0), true},
  };
  auto before = db.begin(false);
  Model seen_before = m;
  for (const Step& st : steps) {
    round(std::string(st.name) + " before", before, seen_before);
    apply(db, ix, m, st.c, st.commit);
    auto after = db.begin(false);
    round(std::string(st.name) + " after", after, m);
    round(std::string(st.name) + " older", before, seen_before);
    round(std::string(st.name) + " after again", after, m);
    (void)before.tx->cancel();
    before = std::move(after);
    seen_before = m;
  }
  (void)before.tx->cancel();
  before = {};
  db.restart();
  auto t = db.begin(false);
  round("restarted", t, m);
  round("restarted again", t, m);
  (void)t.tx->cancel();
  EXPECT_GE(recall.ratio(), 0.95);
  return out;
}

// Searches answer as the model through churn, taking the graph and id
// states a search at the same stored state read, reading both each time,
// and with no documents kept across searches; each way gives the same hits.
TEST_P(HnswStored, ChurnedSearchesAnswerAsTheModel) {
  const auto kept = churn_transcript(GetParam(), dbs::Shortcuts::all_on());
  for (const dbs::Shortcut off : {dbs::Shortcut::VectorSearch, dbs::Shortcut::Caches}) {
    SCOPED_TRACE(int(off));
    const auto other = churn_transcript(GetParam(), dbs::Shortcuts::all_on().without(off));
    ASSERT_EQ(other.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(other[i], kept[i]);
  }
}

// Searches taking the verdicts searches of the same stored state kept
// answer as the model and as searches deciding every verdict themselves:
// over conditions that refuse, verdicts not to be kept, projections (given
// only with a kept verdict, the one its record's made), a commit (verdicts
// start again), an older reader searching after a newer one and a reader
// that writes. Each way searches one graph, under condition names of its
// own.
TEST_P(HnswStored, KeptVerdictsAnswerAsTheModel) {
  Db db(GetParam());
  auto ix = definition(4);
  Model m;
  const auto vs = put_sharing_records(db, ix, m, 500, 400, 5, 51);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> changes;
  const auto qs = random_points(8, 4, 12);
  struct Mode {
    const char* name;
    dbs::Shortcuts shortcuts;
  };
  const Mode modes[] = {{"kept ", dbs::Shortcuts::all_on()},
                        {"decided ", dbs::Shortcuts::all_on().without(dbs::Shortcut::VectorSearch)}};
  std::map<std::string, std::vector<std::string>> out;
  bool shareable = true;
  std::shared_ptr<const sql::Value> projection;
  size_t by_kept = 0;
  ModelRecall recall;
  auto round = [&](const std::string& name, const Db::Tx& t, const Model& seen, int64_t mod) {
    for (const Mode& mode : modes) {
      t.tx->set_shortcuts(mode.shortcuts);
      auto& lines = out[mode.name];
      auto idx = VectorIndex::get(t.ctx, db.opt, ix);
      ASSERT_TRUE(idx.has_value());
      // Refuses multiples of `mod`; keeps no verdict of multiples of 7;
      // projects three times the id of every tenth.
      VectorConditionChecker check = [&, mod](const sql::Thing& r) -> EngineResult<bool> {
        const int64_t id = r.id.as_number();
        shareable = id % 7 != 0;
        projection = id % 10 == 0 ? std::make_shared<const sql::Value>(sql::Value(int64_t(id * 3))) : nullptr;
        return id % mod != 0;
      };
      const Keep keep = mod == 3 ? Keep([](int64_t id) { return id % 3 != 0; }) : Keep([](int64_t id) { return id % 4 != 0; });
      const SharedVerdicts sharing{mode.name + std::to_string(mod), &shareable, &projection};
      for (size_t i = 0; i < qs.size(); ++i) {
        const size_t k = 6 + i % 4;
        auto hits = (*idx)->knn_search_shared(as_query(qs[i]), k, 40, check, sharing);
        const std::string where = mode.name + name;
        expect_model_hits(hits, seen, qs[i], k, keep, recall, where);
        std::string line = name + ":";
        for (const auto& h : hits ? *hits : std::deque<KnnHit>{}) {
          const int64_t id = h.rid.id.as_number();
          line += " " + std::to_string(id) + "@" + std::to_string(std::bit_cast<uint64_t>(h.distance));
          by_kept += h.shared_verdict;
          if (!mode.shortcuts.on(dbs::Shortcut::VectorSearch)) EXPECT_FALSE(h.shared_verdict) << where;
          if (h.shared_verdict && id % 10 == 0) {
            EXPECT_TRUE(h.projection && h.projection->as_number().as_int() == id * 3) << where << " " << id;
          } else {
            EXPECT_FALSE(h.projection) << where << " " << id;
          }
        }
        lines.push_back(line);
      }
    }
    t.tx->set_shortcuts(dbs::Shortcuts::all_on());
  };
  auto older = db.begin(false);
  const Model seen_older = m;
  round("first", older, seen_older, 3);
  round("again", older, seen_older, 3);
  round("other condition", older, seen_older, 4);
  auto other = db.begin(false);
  round("second reader", other, seen_older, 3);
  changes.clear();
  for (int64_t i = 400; i < 500; ++i) changes.push_back({i, vs[size_t(i - 399)]});
  for (int64_t i = 0; i < 100; i += 6) changes.push_back({i, std::nullopt});
  apply(db, ix, m, changes, true);
  auto newer = db.begin(false);
  round("newer", newer, m, 3);
  round("newer again", newer, m, 3);
  round("older after newer", older, seen_older, 3);
  auto writer = db.begin(true);
  round("writer", writer, m, 3);
  for (auto* t : {&older, &other, &newer, &writer}) (void)t->tx->cancel();
  EXPECT_EQ(out["kept "], out["decided "]);
  EXPECT_GE(recall.ratio(), 0.95);
  // Both backends name their read states, so both keep verdicts: some hits
  // came by one.
  EXPECT_GT(by_kept, 0u);
}

// Searches of many threads at once find kept documents, records and
// verdicts in their tables while the others fill them, and a writer's
// commits empty them for the next readers: every search answers as a
// search alone that keeps nothing, which answers as the model. Only which hits came by a kept verdict may
// differ (whichever search decided first); a projection given is the one
// its record's verdict made.
TEST_P(HnswStored, DirectLookupsAnswerAsMapsUnderConcurrentSearches) {
  Db db(GetParam());
  auto ix = definition(4);
  Model m;
  put_sharing_records(db, ix, m, 400, 400, 5, 77);
  const auto qs = random_points(12, 4, 78);
  // Refuses multiples of 3, keeps no verdict of multiples of 7, projects
  // three times the id of every tenth.
  auto checker = [](bool* shareable, std::shared_ptr<const sql::Value>* projection) {
    return VectorConditionChecker([=](const sql::Thing& r) -> EngineResult<bool> {
      const int64_t id = r.id.as_number();
      *shareable = id % 7 != 0;
      *projection = id % 10 == 0 ? std::make_shared<const sql::Value>(sql::Value(int64_t(id * 3))) : nullptr;
      return id % 3 != 0;
    });
  };
  auto line = [](const EngineResult<std::deque<KnnHit>>& hits) {
    if (!hits) return "error " + hits.error().message();
    std::string out;
    for (const auto& h : *hits) {
      const int64_t id = h.rid.id.as_number();
      out += std::to_string(id) + "@" + std::to_string(std::bit_cast<uint64_t>(h.distance)) + " ";
      if (h.projection && (!h.shared_verdict || h.projection->as_number().as_int() != id * 3)) out += "wrong projection ";
    }
    return out;
  };
  std::vector<std::string> want;
  {
    db.shortcuts = dbs::Shortcuts::all_off();
    auto t = db.begin(false);
    db.shortcuts = dbs::Shortcuts::all_on();
    auto idx = VectorIndex::get(t.ctx, db.opt, ix);
    ASSERT_TRUE(idx.has_value());
    bool shareable = true;
    std::shared_ptr<const sql::Value> projection;
    const auto check = checker(&shareable, &projection);
    ModelRecall recall;
    for (const auto& q : qs) {
      auto hits = (*idx)->knn_search(as_query(q), 6, 40, check);
      expect_model_hits(hits, m, q, 6, [](int64_t id) { return id % 3 != 0; }, recall, "alone");
      want.push_back(line(hits));
    }
    EXPECT_GE(recall.ratio(), 0.95);
    (void)t.tx->cancel();
  }
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&, r] {
      bool shareable = true;
      std::shared_ptr<const sql::Value> projection;
      const auto check = checker(&shareable, &projection);
      const SharedVerdicts sharing{"shared", &shareable, &projection};
      for (int i = 0; i < 60; ++i) {
        const size_t at = size_t(r * 5 + i) % qs.size();
        auto t = db.begin(false);
        auto idx = VectorIndex::get(t.ctx, db.opt, ix);
        if (!idx) {
          ++failed;
          continue;
        }
        auto hits = i % 3 == 0 ? (*idx)->knn_search(as_query(qs[at]), 6, 40, check)
                               : (*idx)->knn_search_shared(as_query(qs[at]), 6, 40, check, sharing);
        (void)t.tx->cancel();
        if (!hits) ++failed;
        else if (line(hits) != want[at]) ++wrong;
      }
    });
  }
  // Far from every query: the nearest hits stay as they were.
  std::thread writer([&] {
    for (int64_t i = 0; i < 12; ++i) {
      auto t = db.begin(true);
      auto ok = index_vector(t.ctx, db.opt, ix, std::nullopt,
                             std::vector<sql::Value>{as_value({1000.0 + double(i), 0, 0, 0})}, rid(5000 + i));
      if (!ok || !t.tx->commit()) ++failed;
    }
  });
  for (auto& th : readers) th.join();
  writer.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(want.front().find("error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stores, HnswStored, ::testing::Values(Store::Rocksdb, Store::Veldrinkv),
                         [](const auto& info) { return kvs::test::store_name(info.param); });

// Recall at the sizes the memory store works at, through inserts, removals,
// a cancelled transaction and a restart.
struct RecallCase {
  size_t n, dim;
  Store store;
};

class HnswStoredRecall : public ::testing::TestWithParam<RecallCase> {};

TEST_P(HnswStoredRecall, AgainstBruteForce) {
  const auto [n, dim, store] = GetParam();
  Db db(store);
  auto ix = definition(dim);
  Model m;
  auto vs = embedding_like(n + n / 20, dim, 42);
  auto qs = embedding_like(50, dim, 4242);
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> ins;
  for (size_t i = 0; i < n; ++i) ins.push_back({int64_t(i), vs[i]});
  auto t0 = std::chrono::steady_clock::now();
  apply(db, ix, m, ins, true, 2000);
  auto t1 = std::chrono::steady_clock::now();
  const double built = recall(db, ix, m, qs, 10, 64);
  EXPECT_GE(built, 0.95);
  // Remove one record in twenty, and cancel a transaction that adds more.
  std::vector<std::pair<int64_t, std::optional<std::vector<double>>>> rem, extra;
  for (size_t i = 0; i < n; i += 20) rem.push_back({int64_t(i), std::nullopt});
  for (size_t i = n; i < vs.size(); ++i) extra.push_back({int64_t(i), vs[i]});
  apply(db, ix, m, rem, true, 2000);
  apply(db, ix, m, extra, false, 2000);
  const double changed = recall(db, ix, m, qs, 10, 64);
  EXPECT_GE(changed, 0.95);
  db.restart();
  auto t2 = std::chrono::steady_clock::now();
  // The reopened index is the one that was written: the same answers.
  EXPECT_EQ(recall(db, ix, m, qs, 10, 64), changed);
  auto t3 = std::chrono::steady_clock::now();
  RecordProperty("recall_built", std::to_string(built));
  RecordProperty("recall_changed", std::to_string(changed));
  RecordProperty("build_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()));
  RecordProperty("reload_and_search_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(t3 - t2).count()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HnswStoredRecall,
                         ::testing::Values(RecallCase{10000, 128, Store::Rocksdb}, RecallCase{2000, 1024, Store::Veldrinkv}),
                         [](const auto& info) {
                           return std::to_string(info.param.n) + "x" + std::to_string(info.param.dim) + "_" +
                                  kvs::test::store_name(info.param.store);
                         });

// Stored forms written by the index, byte for byte.
TEST(HnswStoredForms, DocumentSetsStatesAndVectors) {
  // Up to eight documents inline in insertion order, a bitmap beyond.
  ElementDocs d{5, {3, 1}};
  EXPECT_EQ(encode_element_docs(d), (std::vector<uint8_t>{1, 5, 1, 2, 3, 1}));
  for (size_t n : {0, 1, 8, 9, 20}) {
    ElementDocs many{7, {}};
    for (size_t i = 0; i < n; ++i) many.docs.push_back(n > 8 ? i : n - i);
    auto back = decode_element_docs(encode_element_docs(many));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(back->element, 7u);
    EXPECT_EQ(back->docs, many.docs) << n;
  }
  // A fresh document state; a state with freed ids across buckets.
  EXPECT_EQ(encode_docs_state({}), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  DocsState s{{1, 3, (uint64_t(1) << 33) + 2}, 300};
  auto sb = decode_docs_state(encode_docs_state(s));
  ASSERT_TRUE(sb.has_value());
  EXPECT_EQ(*sb, s);
  // Element vectors: F64 as 8 LE bytes, integers zigzag.
  Vector v;
  v.kind = sql::SharedVector::Kind::F64;
  v.f64 = {1.0};
  EXPECT_EQ(encode_element_vector(v), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  Vector i;
  i.kind = sql::SharedVector::Kind::I16;
  i.i16 = {-1, 2};
  EXPECT_EQ(encode_element_vector(i), (std::vector<uint8_t>{1, 4, 2, 1, 4}));
  auto ib = decode_element_vector(encode_element_vector(i));
  ASSERT_TRUE(ib.has_value());
  EXPECT_EQ(ib->i16, i.i16);
  // Damaged records fail with the stored-format texts.
  auto rev2 = decode_element_vector({2, 0, 0});
  ASSERT_FALSE(rev2.has_value());
  EXPECT_NE(rev2.error().message().find("Invalid revision `2` for type `SerializedVector`"), std::string::npos);
  auto tag5 = decode_element_vector({1, 5, 0});
  ASSERT_FALSE(tag5.has_value());
  EXPECT_NE(tag5.error().message().find("Invalid discriminant `5` for enum `SerializedVector` revision `1`"),
            std::string::npos);
  EXPECT_FALSE(decode_element_vector({1, 0, 2, 0, 0}).has_value());
  // Empty float rows (a fuzzed record): nothing to copy, an empty vector.
  for (uint8_t kind : {0, 1}) {
    auto empty = decode_element_vector({1, kind, 0});
    ASSERT_TRUE(empty.has_value()) << int(kind);
    EXPECT_EQ(int(empty->kind), kind);
    EXPECT_TRUE(empty->f64.empty() && empty->f32.empty());
  }
}

// Element vectors decode to the vectors encoded, bit for bit: every kind,
// special floats, with bytes left over; every truncation and a count past
// the end fail.
TEST(HnswStoredForms, ElementVectorsDecodeToTheVectorsEncoded) {
  using K = sql::SharedVector::Kind;
  std::mt19937_64 rng(11);
  auto text = [](const Vector& v) {
    std::string out = std::to_string(int(v.kind)) + ":";
    auto bits = [&](auto x) { out += std::to_string(std::bit_cast<std::conditional_t<sizeof(x) == 8, uint64_t, uint32_t>>(x)) + ","; };
    for (double x : v.f64) bits(x);
    for (float x : v.f32) bits(x);
    for (int64_t x : v.i64) out += std::to_string(x) + ",";
    for (int32_t x : v.i32) out += std::to_string(x) + ",";
    for (int16_t x : v.i16) out += std::to_string(x) + ",";
    return out;
  };
  auto decoded = [&](const std::vector<uint8_t>& bytes) {
    auto v = decode_element_vector(bytes);
    return v ? text(*v) : "ERR " + v.error().message();
  };
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(), std::nan(""),
                             std::numeric_limits<double>::denorm_min(), -1e300};
  // The bytes and the vector they hold (none: they fail).
  std::vector<std::pair<std::vector<uint8_t>, std::optional<std::string>>> inputs;
  for (K kind : {K::F64, K::F32, K::I64, K::I32, K::I16}) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{3}, size_t{17}, size_t{1024}}) {
      Vector v;
      v.kind = kind;
      for (size_t i = 0; i < len; ++i) {
        const double x = rng() % 5 == 0 ? specials[rng() % 6] : double(int64_t(rng() % 20001) - 10000) / 7.0;
        switch (kind) {
          case K::F64: v.f64.push_back(x); break;
          case K::F32: v.f32.push_back(float(x)); break;
          case K::I64: v.i64.push_back(int64_t(rng())); break;
          case K::I32: v.i32.push_back(int32_t(rng())); break;
          case K::I16: v.i16.push_back(int16_t(rng())); break;
        }
      }
      const auto bytes = encode_element_vector(v);
      inputs.emplace_back(bytes, text(v));
      // Cut short anywhere, with bytes left over, or a count past the end.
      for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 40) {
        inputs.emplace_back(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(cut)), std::nullopt);
      }
      auto longer = bytes;
      longer.insert(longer.end(), {1, 2, 3});
      inputs.emplace_back(longer, text(v));
      if (bytes.size() > 2) {
        auto counted = bytes;
        counted[2] = uint8_t(counted[2] + 1);
        inputs.emplace_back(counted, std::nullopt);
      }
    }
  }
  for (const auto& [bytes, want] : inputs) {
    const std::string got = decoded(bytes);
    if (want) EXPECT_EQ(got, *want) << bytes.size();
    else EXPECT_TRUE(got.starts_with("ERR ")) << bytes.size() << " " << got;
  }
}

// A search's document-map keys are the key writer's bytes for every kind,
// length and special value (both zeros, infinities, NaNs, extremes).
TEST(HnswStoredForms, SearchDocumentKeysAreTheKeyWritersBytes) {
  using K = sql::SharedVector::Kind;
  std::mt19937_64 rng(5);
  auto prefix = key::IndexKeyPrefix::make("n", "d", "t", "ix");
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan(""),
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
  size_t compared = 0;
  for (K kind : {K::F64, K::F32, K::I64, K::I32, K::I16}) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{9}, size_t{1024}}) {
      Vector v;
      v.kind = kind;
      for (size_t i = 0; i < len; ++i) {
        const double x = rng() % 3 == 0 ? specials[rng() % 8] : double(int64_t(rng() % 2001) - 1000) / 3.0;
        const uint64_t r = rng() % 4 == 0 ? (rng() % 2 ? ~uint64_t{0} : uint64_t{1} << 63) : rng();
        switch (kind) {
          case K::F64: v.f64.push_back(x); break;
          case K::F32: v.f32.push_back(float(x)); break;
          case K::I64: v.i64.push_back(int64_t(r)); break;
          case K::I32: v.i32.push_back(int32_t(r >> (rng() % 2 ? 32 : 0))); break;
          case K::I16: v.i16.push_back(int16_t(r >> (rng() % 2 ? 48 : 0))); break;
        }
      }
      key::KeyVector kv;
      kv.type = key::KeyVector::Type(uint8_t(kind));
      kv.f64 = v.f64;
      kv.f32 = v.f32;
      kv.i64 = v.i64;
      kv.i32 = v.i32;
      kv.i16 = v.i16;
      auto written = prefix->new_hv_key(kv);
      auto fast = element_docs_key(*prefix, v);
      ASSERT_TRUE(written && fast);
      EXPECT_EQ(*fast, *written) << int(kind) << " " << len;
      ++compared;
    }
  }
  EXPECT_EQ(compared, size_t{25});
}

// A layer stored in the older chunked form is read, and a write
// transaction converts it into node entries.
TEST(HnswStoredForms, ChunkedLayersAreReadAndConverted) {
  Db db(Store::Rocksdb);
  auto ix = definition(1);
  auto prefix = key::IndexKeyPrefix::make("n", "d", "t", "ix");
  {
    auto t = db.begin(true);
    // Elements 0 and 1 linked both ways, split over two chunks.
    std::vector<uint8_t> payload{0, 0, 0, 2};
    for (uint64_t id : {0, 1}) {
      for (int i = 7; i >= 0; --i) payload.push_back(uint8_t(id >> (8 * i)));
      auto node = node_to_bytes(std::vector<uint64_t>{1 - id});
      payload.insert(payload.end(), node.begin(), node.end());
    }
    std::vector<uint8_t> c0(payload.begin(), payload.begin() + 7), c1(payload.begin() + 7, payload.end());
    ASSERT_TRUE(t.tx->set(*prefix->new_hl_key(0, 0), c0).has_value());
    ASSERT_TRUE(t.tx->set(*prefix->new_hl_key(0, 1), c1).has_value());
    for (uint64_t id : {0, 1}) {
      Vector v;
      v.f64 = {double(id)};
      ASSERT_TRUE(t.tx->set(*prefix->new_he_key(id), encode_element_vector(v)).has_value());
      ElementDocs d{id, {id}};
      key::KeyVector kv;
      kv.f64 = v.f64;
      ASSERT_TRUE(t.tx->set(*prefix->new_hv_key(kv), encode_element_docs(d)).has_value());
      ASSERT_TRUE(t.tx->set(*prefix->new_hi_key(sql::Id(int64_t(id))), std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, uint8_t(id)}).has_value());
      ASSERT_TRUE(t.tx->set(*prefix->new_hd_key(id), *kvs::catalog::encode(sql::Id(int64_t(id)))).has_value());
    }
    ASSERT_TRUE(t.tx->set(*prefix->new_hd_key(std::nullopt), encode_docs_state({{}, 2})).has_value());
    HnswState st;
    st.entry_point = 0;
    st.element_counter = 2;
    st.layer_zero = {1, 2};
    sql::Sink out;
    write_revisioned(out, st);
    ASSERT_TRUE(t.tx->set(*prefix->new_hs_key(), out).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  // Read-only: searched from the chunks, nothing converted.
  EXPECT_EQ(search(db, ix, {0.9}, 2, 10), (std::vector<int64_t>{1, 0}));
  {
    auto t = db.begin(false);
    EXPECT_TRUE(t.tx->get(*prefix->new_hl_key(0, 0))->has_value());
    (void)t.tx->cancel();
  }
  // A write transaction converts the layer and saves the state.
  {
    auto t = db.begin(true);
    ASSERT_TRUE(index_vector(t.ctx, db.opt, ix, std::nullopt, std::vector<Value>{as_value({5})}, rid(5)).has_value());
    ASSERT_TRUE(t.tx->commit().has_value());
  }
  {
    auto t = db.begin(false);
    EXPECT_FALSE(t.tx->get(*prefix->new_hl_key(0, 0))->has_value());
    EXPECT_TRUE(t.tx->get(*prefix->new_hn_key(0, 0))->has_value());
    auto st = t.tx->get(*prefix->new_hs_key());
    ASSERT_TRUE(st.has_value() && st->has_value());
    sql::Source in(**st);
    auto state = read_hnsw_state(in);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->layer_zero.chunks, 0u);
    EXPECT_EQ(state->element_counter, 3u);
    (void)t.tx->cancel();
  }
  db.restart();
  EXPECT_EQ(search(db, ix, {4}, 3, 10), (std::vector<int64_t>{5, 1, 0}));
  // A missing chunk is reported, not loaded as a partial graph.
  {
    auto w = db.begin(true);
    HnswState bad;
    bad.entry_point = 0;
    bad.element_counter = 3;
    bad.layer_zero = {9, 1};
    sql::Sink out;
    write_revisioned(out, bad);
    ASSERT_TRUE(w.tx->set(*prefix->new_hs_key(), out).has_value());
    ASSERT_TRUE(w.tx->commit().has_value());
  }
  auto r = db.begin(false);
  auto idx = VectorIndex::get(r.ctx, db.opt, ix);
  auto hits = (*idx)->knn_search(as_query({0}), 1, 10, nullptr);
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().message(),
            "The database encountered unreachable logic: idx/trees/hnsw/layer:431: Missing chunk");
  (void)r.tx->cancel();
  // A state of another revision is refused before anything is loaded.
  {
    auto w = db.begin(true);
    ASSERT_TRUE(w.tx->set(*prefix->new_hs_key(), std::vector<uint8_t>{2, 0, 0, 1, 0, 0, 0}).has_value());
    ASSERT_TRUE(w.tx->commit().has_value());
  }
  auto r2 = db.begin(false);
  auto refused = (*VectorIndex::get(r2.ctx, db.opt, ix))->knn_search(as_query({0}), 1, 10, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(ErrorCode::Revision)) << refused.error().message();
}

}  // namespace
}  // namespace qlr::engine::idx::vec
