/*
 * Checks the vector index at two levels. The parameterised tests drive a VectorIndex directly and
 * expect the same answers from the HNSW and the M-tree kind: shared vectors, reuse of document
 * ids, errors and filtering. The pipeline test goes through index_vector with real transactions,
 * where a context joins a transaction to a registry of index caches. There, what a search finds
 * depends on which transactions committed and on which registry the context carries.
 */
#include "engine/idx/vec/vec_index.h"

#include <gtest/gtest.h>

#include "engine/dbs/options.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/value/number.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"
#include "knn_hits.h"

namespace qlr::engine::idx::vec {
namespace {

using sql::Value;

// Fills in the settings of both kinds, so one definition serves whichever kind is asked for. The
// dimension of 3 must match the vectors that vec and query build.
sql::DefineIndexStatement definition(sql::Index::Kind kind) {
  sql::DefineIndexStatement ix;
  ix.name = "ix";
  ix.what = "t";
  ix.index.kind = kind;
  ix.index.hnsw.dimension = 3;
  ix.index.hnsw.vector_type = sql::VectorType::F64;
  ix.index.mtree.dimension = 3;
  ix.index.mtree.capacity = 2;
  return ix;
}

using test_hits::rid;

Value vec(double a, double b, double c) { return Value(sql::Array{Value(a), Value(b), Value(c)}); }

std::vector<sql::Number> query(double a, double b, double c) { return {sql::Number(a), sql::Number(b), sql::Number(c)}; }

using test_hits::ids;

using Values = std::optional<std::vector<Value>>;

class VecIndexTest : public ::testing::TestWithParam<sql::Index::Kind> {
 protected:
  // The test framework builds a new fixture for each test, so every test starts with an empty
  // index and document ids that count from 0.
  std::shared_ptr<VectorIndex> idx = *VectorIndex::create(definition(GetParam()), 1);

  // Passing no old values makes this a first insert; tests that replace or delete call update
  // themselves with the old values.
  void put(int64_t n, std::vector<Value> vals) { ASSERT_TRUE(idx->update(rid(n), std::nullopt, vals).has_value()); }
  // Searches from the origin, so the vectors (x, 0, 0) used by the tests rank by x. A failed
  // search is reported and gives an empty list.
  std::vector<int64_t> knn(size_t k, const VectorConditionChecker& c = nullptr) {
    auto q = query(0, 0, 0);
    auto r = idx->knn_search(q, k, 40, c);
    EXPECT_TRUE(r.has_value());
    return r ? ids(*r) : std::vector<int64_t>{};
  }
};

TEST_P(VecIndexTest, SharedVectorsAndDocumentIds) {
  put(1, {vec(1, 0, 0)});
  put(2, {vec(1, 0, 0)});  // same vector: one element
  put(3, {Value::none()});  // a document, no vector
  EXPECT_EQ(idx->vector_count(), 1u);
  // Ids are dealt from 0 in order of arrival, so records 1, 2 and 3 hold 0, 1 and 2. A record
  // without a vector takes one too.
  EXPECT_EQ(idx->doc_id(rid(3)), std::optional<DocId>(2));
  EXPECT_EQ(knn(1), (std::vector<int64_t>{1}));  // the record indexed first
  // Asking for more than there is returns what there is: the one element yields both of its
  // records, and record 3 has nothing to be found by.
  EXPECT_EQ(knn(5), (std::vector<int64_t>{1, 2}));
  // Deleting one sharer keeps the element for the other.
  ASSERT_TRUE(idx->update(rid(1), std::vector<Value>{vec(1, 0, 0)}, std::nullopt).has_value());
  EXPECT_EQ(idx->vector_count(), 1u);
  EXPECT_EQ(knn(5), (std::vector<int64_t>{2}));
  // The smallest freed id is taken again.
  put(4, {vec(2, 0, 0)});
  // Deleting record 1 freed id 0 while 1 and 2 stayed taken, so record 4 gets 0 and not 3.
  EXPECT_EQ(idx->doc_id(rid(4)), std::optional<DocId>(0));
  // A record never indexed: nothing changes.
  ASSERT_TRUE(idx->update(rid(9), std::vector<Value>{vec(5, 5, 5)}, std::nullopt).has_value());
  // What remains is (1, 0, 0), kept by record 2, and (2, 0, 0) from record 4.
  EXPECT_EQ(idx->vector_count(), 2u);
}

TEST_P(VecIndexTest, UpdateReplacesOldVectors) {
  put(1, {vec(1, 0, 0)});
  put(2, {vec(3, 0, 0)});
  ASSERT_TRUE(idx->update(rid(1), std::vector<Value>{vec(1, 0, 0)}, std::vector<Value>{vec(5, 0, 0)}).has_value());
  // Record 1 moved from x = 1 to x = 5 and now ranks behind record 2 at x = 3. Were its old vector
  // still there, it would come first.
  EXPECT_EQ(knn(2), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(idx->vector_count(), 2u);
}

TEST_P(VecIndexTest, NestedArraysAndDimensionErrors) {
  // The nested arrays are flattened: [[1, 2], [3]] counts as the three numbers 1, 2, 3 and passes
  // the dimension check.
  put(1, {Value(sql::Array{Value(sql::Array{Value(1), Value(2)}), Value(sql::Array{Value(3)})})});
  EXPECT_EQ(knn(1), (std::vector<int64_t>{1}));
  // Values before the faulty one stay applied.
  auto r = idx->update(rid(2), std::nullopt, std::vector<Value>{vec(0, 0, 1), Value(sql::Array{Value(1)})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Incorrect vector dimension (1). Expected a vector of 3 dimension.");
  // Record 2's (0, 0, 1) was stored before its second value failed, and it lies nearer the origin
  // than (1, 2, 3).
  EXPECT_EQ(knn(1), (std::vector<int64_t>{2}));
  auto q = std::vector<sql::Number>{sql::Number(1.0)};
  auto bad = idx->knn_search(q, 1, 10, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(ErrorCode::InvalidVectorDimension));
}

TEST_P(VecIndexTest, ConditionFiltersRecords) {
  put(1, {vec(1, 0, 0)});
  put(2, {vec(1, 0, 0)});
  put(3, {vec(2, 0, 0)});
  put(4, {vec(3, 0, 0)});
  auto even = [](const sql::Thing& t) -> EngineResult<bool> { return t.id.as_number() % 2 == 0; };
  // The condition judges records, not elements: 1 and 2 share a vector, yet only 2 passes.
  // Rejected records don't use up k, so the search goes on past record 3 to reach 4.
  EXPECT_EQ(knn(2, even), (std::vector<int64_t>{2, 4}));
  auto never = [](const sql::Thing&) -> EngineResult<bool> { return false; };
  EXPECT_TRUE(knn(3, never).empty());
  EXPECT_TRUE(knn(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, VecIndexTest, ::testing::Values(sql::Index::Kind::Hnsw, sql::Index::Kind::MTree),
                         [](const auto& info) { return info.param == sql::Index::Kind::Hnsw ? "Hnsw" : "MTree"; });

TEST(VecIndexCreate, RefusesOtherKindsAndUnworkableParameters) {
  EXPECT_FALSE(VectorIndex::create(definition(sql::Index::Kind::Idx)).has_value());
  auto ix = definition(sql::Index::Kind::Hnsw);
  // With m = 1 the usual level factor 1 / ln(m) divides by ln(1) = 0, which gives the infinity set
  // below. Creation has to refuse it.
  ix.index.hnsw.m = 1;
  ix.index.hnsw.ml = sql::Number(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(VectorIndex::create(ix).has_value());
}

}  // namespace
}  // namespace qlr::engine::idx::vec

namespace qlr::engine::idx::vec {
namespace {

using kvs::test::Harness;
using kvs::test::Store;

// The pipeline entry against a real transaction: what a later transaction
// finds is what committed.
TEST(VecIndexPipeline, CancelledTransactionsLeaveNothingBehind) {
  Harness h{Store::Rocksdb};
  // Every run shares this registry, which is how separate transactions come to work on the same
  // cached index.
  auto reg = std::make_shared<kvs::IndexStoreRegistry>();
  dbs::Options opt;
  opt.ns_name = std::make_shared<const std::string>("n");
  opt.db_name = std::make_shared<const std::string>("d");
  auto ix = definition(sql::Index::Kind::Hnsw);
  // Indexes one record in a transaction of its own, then commits or cancels it. The context is
  // returned as well, so that the test can use it after its transaction has ended.
  auto run = [&](int64_t n, std::vector<Value> vals, bool commit) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, true, h.begin(true));
    dbs::Context c = dbs::Context::new_root();
    c.replace_transaction(tx);
    c.set_index_caches(reg);
    auto ctx = dbs::Context::freeze(std::move(c));
    auto r = index_vector(ctx, opt, ix, std::nullopt, std::move(vals), rid(n));
    EXPECT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
    return std::make_pair(r, ctx);
  };
  auto [first, ctx] = run(1, {vec(1, 0, 0)}, true);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(run(2, {vec(0, 0, 0)}, false).first.has_value());
  // A failed statement's transaction is cancelled, with the value it wrote
  // before the faulty one.
  auto bad = run(3, {vec(0, 0, 1), Value(sql::Array{Value(1)})}, false).first;
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(ErrorCode::InvalidVectorDimension));

  // Begun after the two cancelled runs, so this reader's snapshot holds the commit of record 1
  // alone.
  auto reader = std::make_shared<kvs::KvTransaction>(true, false, h.begin(false));
  dbs::Context rc = dbs::Context::new_root();
  rc.replace_transaction(reader);
  rc.set_index_caches(reg);
  auto idx = VectorIndex::get(dbs::Context::freeze(std::move(rc)), opt, ix);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ((*idx)->vector_count(), 1u);
  EXPECT_FALSE((*idx)->doc_id(rid(2)).has_value());  // its document id was never taken
  auto q = query(0, 0, 0);
  auto hits = (*idx)->knn_search(q, 5, 10, nullptr);
  ASSERT_TRUE(hits.has_value());
  // Record 2's vector was the query point itself, so it would head this list had any of it
  // survived.
  EXPECT_EQ(ids(*hits), (std::vector<int64_t>{1}));
  ASSERT_TRUE(run(4, {vec(2, 0, 0)}, true).first.has_value());
  auto [late, late_ctx] = run(5, {}, true);
  auto seen = VectorIndex::get(late_ctx, opt, ix);  // its transaction has ended: the cache answers
  // Records 1 and 4 are the committed ones with a vector; record 5 was given no values and adds
  // none.
  EXPECT_EQ((*seen)->vector_count(), 2u);
  auto reader2 = std::make_shared<kvs::KvTransaction>(true, false, h.begin(false));
  dbs::Context rc2 = dbs::Context::new_root();
  rc2.replace_transaction(reader2);
  rc2.set_index_caches(reg);
  // Record 1 holds id 0. Record 4 gets 1 because the cancelled records 2 and 3 used up no ids.
  EXPECT_EQ((*VectorIndex::get(dbs::Context::freeze(std::move(rc2)), opt, ix))->doc_id(rid(4)),
            std::optional<DocId>(1));
  // Another datastore's index of the same name is its own.
  dbs::Context other = dbs::Context::new_root();
  // The names and the definition are the same as before; only the registry differs, and that alone
  // must keep the two indexes apart.
  other.set_index_caches(std::make_shared<kvs::IndexStoreRegistry>());
  auto fresh = VectorIndex::get(dbs::Context::freeze(std::move(other)), opt, ix);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->vector_count(), 0u);
  // Removes the cached index from the registry while the committed vectors stay in the store.
  forget_index(ctx, "n");
  dbs::Context bare = dbs::Context::new_root();
  // This context has no transaction, so there is nothing to load from and the count shows the new
  // cache as it starts.
  bare.set_index_caches(reg);
  auto again = VectorIndex::get(dbs::Context::freeze(std::move(bare)), opt, ix);
  EXPECT_EQ((*again)->vector_count(), 0u);  // a new cache, not yet read from the store
}

}  // namespace
}  // namespace qlr::engine::idx::vec
