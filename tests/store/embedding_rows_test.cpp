// Embeddings: one row per node and model, the counter kept with the rows,
// and vector search through the HNSW index plus the all-zero rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "model/embedding.h"
#include "store/embedding_rows.h"
#include "store/query_runner.h"
#include "store/search_filters.h"
#include "tests/store/search_fixture.h"

namespace qlr::store::test {
namespace {

// Largest limit or setting a caller can pass; used to check that the breadth saturates instead of
// wrapping.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A vector pointing along `axis`, bent toward axis + 1 by `bend`.
std::vector<float> direction(std::size_t axis, float bend = 0.0f) {
  // The axis must be at most kEmbeddingDimension - 2, since the slot after it is written as well,
  // even when bend is 0. The cosine with the unbent axis is 1 / sqrt(1 + bend²): a bend of 0.5
  // gives about 0.894.
  std::vector<float> v(model::kEmbeddingDimension, 0.0f);
  v[axis] = 1.0f;
  v[axis + 1] = bend;
  return v;
}

model::Embedding embedding_for(const model::Node& node, std::string model, std::vector<float> vector) {
  // Goes through the checked constructor, so tests that need an invalid embedding have to damage
  // the returned copy afterwards.
  auto e = model::Embedding::create(node.header.id, std::move(model), "v1", std::move(vector), search_time(5),
                                    model::ContentHash::of_text("contenu"));
  EXPECT_TRUE(e) << e.error().to_string();
  return *e;
}

TEST(EmbeddingBreadth, KAndEf) {
  struct Case {
    std::uint64_t limit;
    std::optional<std::uint64_t> setting;
    KnnBreadth breadth;
  };
  // Without a setting the second number is twice the limit, but at least 128: 64 gives 128 and 100
  // gives 200. A setting replaces it but never goes below the first number, so 16 with limit 50
  // becomes 50. Both numbers stop at 4294967295: limit 3000000000 still fits, while its double
  // doesn't.
  const Case cases[] = {
      {10, std::nullopt, {10, 128}},
      {100, std::nullopt, {100, 200}},
      {64, std::nullopt, {64, 128}},
      {50, 16, {50, 50}},
      {10, 1000, {10, 1000}},
      {10, kU64Max, {10, 4294967295ULL}},
      {3000000000ULL, std::nullopt, {3000000000ULL, 4294967295ULL}},
      {5000000000ULL, std::nullopt, {4294967295ULL, 4294967295ULL}},
      {kU64Max, 7, {4294967295ULL, 4294967295ULL}},
  };
  for (const Case& c : cases) EXPECT_EQ(knn_breadth(c.limit, c.setting), c.breadth) << c.limit;
}

TEST(EmbeddingStatements, ExactTexts) {
  // Even an empty filter yields a clause, the one that leaves out tombstoned nodes, which is why
  // it appears in each expected text.
  const std::string clauses = linked_node_clauses(SearchFilter{});
  EXPECT_EQ(knn_text(clauses, {10, 128}),
            "SELECT node, 1f - vector::distance::knn() AS score FROM qn_embeddings WITH INDEX qn_embedding_knn "
            "WHERE model = $model AND target.tombstoned = false AND vector <|10,128|> $vector ORDER BY score DESC, "
            "node ASC LIMIT $limit;");
  // With false the score stands in parentheses; nothing else in the statement changes. A later
  // test checks that both forms give identical answers.
  EXPECT_EQ(knn_text(clauses, {10, 128}, false),
            "SELECT node, (1f - vector::distance::knn()) AS score FROM qn_embeddings WITH INDEX qn_embedding_knn "
            "WHERE model = $model AND target.tombstoned = false AND vector <|10,128|> $vector ORDER BY score DESC, "
            "node ASC LIMIT $limit;");
  // A zero query has no direction to compare, so this statement skips the index and gives each row
  // of the model the score 0.
  EXPECT_EQ(zero_query_text(clauses),
            "SELECT node, 0f AS score FROM qn_embeddings WHERE model = $model AND target.tombstoned = false ORDER BY "
            "node ASC LIMIT $limit;");
  // Zero rows carry no vector for the index to find, so they are fetched by their flag and joined
  // to the index hits.
  EXPECT_EQ(zero_rows_text(clauses),
            "SELECT node, 0f AS score FROM qn_embeddings WHERE model = $model AND zero = true AND "
            "target.tombstoned = false ORDER BY node ASC LIMIT $limit;");
  const auto id = model::NodeId::from_text_unchecked("01HZX");
  // The key is a JSON array of node and model, so quotes inside a model name are escaped and can't
  // shift the border between the two parts.
  EXPECT_EQ(embedding_key(id, "e5 \"large\"").value(), "[\"01HZX\",\"e5 \\\"large\\\"\"]");
  std::vector<float> zeros(4, 0.0f);
  // Negative zero equals zero and leaves the vector a zero vector; 1e-30f, however small, doesn't.
  zeros[2] = -0.0f;
  EXPECT_TRUE(is_zero_vector(zeros));
  zeros[1] = 1e-30f;
  EXPECT_FALSE(is_zero_vector(zeros));
}

// query_vector_value builds the bound array directly, bind_value goes through the general path.
// The two must agree element by element, or the same search would depend on the way its vector was
// bound.
TEST(EmbeddingStatements, TheQueryVectorIsBoundAsTheGeneralConversionBindsIt) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Covers the values where a conversion could differ: no elements, signed zeros, the smallest
  // subnormals, the smallest normal float, the extremes, infinities and NaN.
  std::vector<std::vector<float>> cases = {
      {},
      {0.0f},
      {-0.0f, 0.0f},
      {1.0f, -1.0f, 0.1f, 1e-45f, -1e-45f, 1.17549435e-38f},
      {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), kInf, -kInf},
      {std::numeric_limits<float>::quiet_NaN()},
      direction(3, 0.25f),
  };
  std::mt19937 rng(42);
  std::vector<float> random(model::kEmbeddingDimension);
  // Raw 32-bit patterns reach floats that a uniform distribution wouldn't, such as subnormals and
  // NaNs. The cast is needed because the generator's result type may be wider than 32 bits, and
  // bit_cast demands equal sizes.
  for (float& v : random) v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  cases.push_back(random);
  for (const auto& vector : cases) {
    auto general = bind_value(vector);
    ASSERT_TRUE(general) << general.error();
    const engine::sql::Value direct = query_vector_value(vector);
    ASSERT_TRUE(direct.is_array());
    ASSERT_TRUE(general->is_array());
    ASSERT_EQ(direct.as_array().size(), general->as_array().size());
    for (std::size_t i = 0; i < vector.size(); ++i) {
      const engine::sql::Value& d = direct.as_array()[i];
      const engine::sql::Value& g = general->as_array()[i];
      ASSERT_EQ(d.kind(), g.kind()) << i;
      ASSERT_TRUE(d.is_number()) << i;
      // Comparing the kind separately tells an integer from a float of the same value, which the
      // conversion to double below would hide.
      ASSERT_EQ(d.as_number().kind(), g.as_number().kind()) << i;
      // Bits are compared because NaN isn't equal to itself, while -0.0 and 0.0 are equal though
      // different.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(d.as_number().as_f64()), std::bit_cast<std::uint64_t>(g.as_number().as_f64()))
          << i << " " << vector[i];
    }
  }
}

TEST(EmbeddingRanking, ScoresClampedThenSortedAndCut) {
  const auto a = model::NodeId::from_text_unchecked("01A");
  const auto b = model::NodeId::from_text_unchecked("01B");
  const auto c = model::NodeId::from_text_unchecked("01C");
  // After clamping, b and a both score 1, so the node text decides and a comes first; without
  // clamping first, b would win with 1.0000001. The order is a 1, b 1, a 0, c -1, and the limit of
  // 3 drops c. The two hits of node a aren't merged.
  const auto ranked = rank_vector_hits({{c, -1.0000001f}, {b, 1.0000001f}, {a, 0.0f}, {a, 1.0f}}, 3);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0], (ports::Hit{a, 1.0f}));
  EXPECT_EQ(ranked[1], (ports::Hit{b, 1.0f}));
  EXPECT_EQ(ranked[2], (ports::Hit{a, 0.0f}));
  EXPECT_EQ(rank_vector_hits({{c, -7.0f}}, 1).front().score, -1.0f);
}

class EmbeddingRowsTest : public OpenStoreTest {
 protected:
  // The stored counter, kept apart from the rows; the tests compare it with rows() to see that
  // writes update both.
  std::string counter() const { return last_json(*store_, "SELECT VALUE embeddings FROM ONLY qn_meta:counts;"); }
  std::string rows() const { return last_json(*store_, "SELECT count() AS count FROM qn_embeddings GROUP ALL;"); }
  // The plain fields of a row, with `has_vector` and `linked` (target leads
  // to the node row).
  std::string row_of(const model::NodeId& node, const std::string& model) const {
    // Missing fields are tested against NONE inside the query, so the answer shows whether the
    // vector is there without printing its 1024 values. The result's keys come back in
    // alphabetical order, which the expected texts rely on.
    return last_json(*store_,
                     "SELECT node, model, kind, scope, zero, vector != NONE AS has_vector, target.record != NONE AS "
                     "linked FROM ONLY $id;",
                     bind_list({{"id", record_id("qn_embeddings", embedding_key(node, model).value())}}));
  }

  void upsert(const model::Embedding& e) {
    auto written = store_->upsert_embedding(e);
    ASSERT_TRUE(written) << written.error();
  }

};

TEST_F(EmbeddingRowsTest, UpsertKeepsOneRowPerNodeAndModel) {
  const model::Node node = stored_node(*store_, {.kind = model::NodeKind::learning, .scope = model::Scope::agent()});
  const std::string id = node.header.id.as_str();
  // A zero vector is stored as a flag only: zero is true and no vector field is written.
  upsert(embedding_for(node, "e5", std::vector<float>(model::kEmbeddingDimension, 0.0f)));
  EXPECT_EQ(row_of(node.header.id, "e5"),
            "{\"has_vector\":false,\"kind\":\"learning\",\"linked\":true,\"model\":\"e5\",\"node\":\"" + id +
                "\",\"scope\":{\"kind\":\"agent\"},\"zero\":true}");
  EXPECT_EQ(counter(), "1");

  const model::Embedding bent = embedding_for(node, "e5", direction(0, 0.5f));
  // Same node and model, so this replaces the zero row: the flag turns false, the vector appears,
  // and the counter must stay at 1.
  upsert(bent);
  EXPECT_EQ(row_of(node.header.id, "e5"),
            "{\"has_vector\":true,\"kind\":\"learning\",\"linked\":true,\"model\":\"e5\",\"node\":\"" + id +
                "\",\"scope\":{\"kind\":\"agent\"},\"zero\":false}");
  EXPECT_EQ(counter(), "1");
  EXPECT_EQ(rows(), "[{\"count\":1}]");
  auto vector = run_query(*store_, "SELECT VALUE vector FROM ONLY $id;",
                          bind_list({{"id", record_id("qn_embeddings", embedding_key(node.header.id, "e5").value())}}));
  ASSERT_TRUE(vector) << vector.error();
  ASSERT_EQ(vector->back().size(), model::kEmbeddingDimension);
  // Element 1 is the bend; 0.5 is exact in binary, so its text has no rounding digits.
  EXPECT_EQ(json::to_compact(vector->back().as_array()[1]).value(), "0.5");

  auto read = store_->get_embedding(node.header.id, "e5");
  ASSERT_TRUE(read) << read.error();
  // Compares the whole embedding, not just the row's plain fields.
  EXPECT_EQ(*read, bent);
  // An unknown model is an empty answer, not an error, even though the node has a row for another
  // one.
  auto other_model = store_->get_embedding(node.header.id, "autre");
  ASSERT_TRUE(other_model) << other_model.error();
  EXPECT_FALSE(other_model->has_value());
}

TEST_F(EmbeddingRowsTest, UpsertRefusals) {
  // Built but not stored, so the write must fail with NotFound and leave no row behind.
  const model::Node absent = make_shaped_node();
  auto missing = store_->upsert_embedding(embedding_for(absent, "e5", direction(0)));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get_if<ports::PortError::NotFound>(), nullptr);
  EXPECT_EQ(missing.error().to_string(), "introuvable : nœud " + absent.header.id.as_str());
  EXPECT_EQ(rows(), "[]");

  const model::Node node = stored_node(*store_);
  model::Embedding bad = embedding_for(node, "e5", direction(0));
  // The vector is shortened after construction, giving 1023 values, a state that the checked
  // constructor wouldn't have let through.
  bad.vector.pop_back();
  ASSERT_TRUE(store_->close());
  // The model's checks come first: the closed store is never reached.
  auto refused = store_->upsert_embedding(bad);
  ASSERT_FALSE(refused);
  // The error keeps its ModelError type and so shows no store prefix, unlike the same message met
  // when reading a damaged record.
  EXPECT_NE(refused.error().get_if<model::ModelError>(), nullptr);
  EXPECT_EQ(refused.error().to_string(), "dimension 1024 attendue, 1023 reçue");
  store_.reset();
}

TEST_F(EmbeddingRowsTest, DeleteRemovesEveryModelOfTheNode) {
  const model::Node node = stored_node(*store_);
  const model::Node other = stored_node(*store_);
  // Three rows of one node plus one of another make 4; deleting by node must take exactly the
  // three.
  for (const char* m : {"e5", "minilm", "bge"}) upsert(embedding_for(node, m, direction(0)));
  upsert(embedding_for(other, "e5", direction(1)));
  EXPECT_EQ(counter(), "4");
  ASSERT_TRUE(store_->delete_embeddings(node.header.id));
  EXPECT_EQ(counter(), "1");
  EXPECT_EQ(rows(), "[{\"count\":1}]");
  // Deleting again finds no rows, succeeds, and must not lower the counter a second time.
  ASSERT_TRUE(store_->delete_embeddings(node.header.id));
  EXPECT_EQ(counter(), "1");
  auto kept = store_->get_embedding(other.header.id, "e5");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->has_value());
}

TEST_F(EmbeddingRowsTest, ReadChecksWhatItDecodes) {
  const model::Node node = stored_node(*store_);
  const model::Embedding stored = embedding_for(node, "e5", direction(0));
  const std::string record = json::to_compact(model::to_json(stored)).value();
  model::Embedding short_vector = stored;
  // Resized after the checks, then serialised, to get a record that parses but breaks the
  // dimension rule.
  short_vector.vector.resize(3);
  const std::string short_record = json::to_compact(model::to_json(short_vector)).value();
  struct Case {
    const char* what;
    engine::sql::Value record;
    std::string error;
  };
  // The first record is valid in itself but names model e5 while its row key says autre; the
  // second isn't text; the third has 3 values. Each failure has its own message, and all three are
  // store errors because the damage lies in stored data.
  const Case cases[] = {
      {"row of another model", engine::sql::Value::strand(record), "magasin : identité d'embedding corrompue"},
      {"record not a text", engine::sql::Value(engine::sql::Number(3)), "magasin : document illisible"},
      {"record that fails the checks", engine::sql::Value::strand(short_record),
       "magasin : dimension 1024 attendue, 3 reçue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // CONTENT replaces the whole row, so one case's damage doesn't carry over to the next.
    ASSERT_TRUE(run_query(*store_, "UPSERT $id CONTENT { record: $record };",
                          bind_list({{"id", record_id("qn_embeddings", embedding_key(node.header.id, "autre").value())},
                                     {"record", c.record}})));
    auto read = store_->get_embedding(node.header.id, "autre");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), c.error);
  }
}

TEST_F(EmbeddingRowsTest, QueryVectorCheckedBeforeLimit) {
  // A limit of 0 would return no hits anyway, so an error at 0 shows that the vector is checked
  // first.
  for (std::uint64_t limit : {0ULL, 5ULL}) {
    auto refused = store_->knn("e5", std::vector<float>(1023, 0.5f), {}, limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "magasin : vecteur attendu : 1024 valeurs finies");
  }
  std::vector<float> nan = direction(0);
  nan[9] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(store_->knn("e5", nan, {}, 5));
  ASSERT_TRUE(store_->close());
  // With a valid vector, limit 0 answers with an empty list before touching the store, which is
  // why the closed store goes unnoticed.
  auto none = store_->knn("e5", direction(0), {}, 0);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  store_.reset();
}

TEST_F(EmbeddingRowsTest, ZeroQueryListsTheModelInNodeOrder) {
  std::vector<model::Node> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(stored_node(*store_));
  const model::Node learning = stored_node(*store_, {.kind = model::NodeKind::learning});
  const model::Node dead = stored_node(*store_, {.tombstoned = true});
  // Each vector points along another axis; with a zero query this must make no difference to score
  // or order.
  for (std::size_t i = 0; i < nodes.size(); ++i) upsert(embedding_for(nodes[i], "e5", direction(i)));
  // This row and the next two must be left out: one belongs to another model, one to a node of
  // another kind, one to a tombstoned node.
  upsert(embedding_for(nodes[0], "autre", direction(0)));
  upsert(embedding_for(learning, "e5", direction(9)));
  upsert(embedding_for(dead, "e5", direction(9)));
  std::vector<std::string> ids;
  for (const model::Node& n : nodes) ids.push_back(n.header.id.as_str());
  // Sorted by text because the answer is in node order, which need not be the order of creation.
  std::sort(ids.begin(), ids.end());

  ports::NodeFilter notes;
  notes.kind = model::NodeKind::note;
  const std::vector<float> zero(model::kEmbeddingDimension, 0.0f);
  auto hits = store_->knn("e5", zero, notes, 10);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hit_ids(*hits), ids);
  for (const ports::Hit& hit : *hits) EXPECT_EQ(hit.score, 0.0f);
  // The cut comes after the ordering, so a limit of 2 gives the first two ids and not any two.
  auto first_two = store_->knn("e5", zero, notes, 2);
  ASSERT_TRUE(first_two) << first_two.error();
  EXPECT_EQ(hit_ids(*first_two), (std::vector<std::string>{ids[0], ids[1]}));
}

// A search worked out over the rows the test wrote: the live nodes'
// rows of the model passing the filter, by cosine (0 for a zero row),
// best first, ties by node text, cut at the limit.
struct ModelRows {
  std::map<model::NodeId, NodeShape> nodes;
  std::map<std::pair<model::NodeId, std::string>, std::pair<std::vector<float>, bool>> rows;  // vector, zero
  void put(const model::Embedding& e) {
    // Comparing with == counts -0.0 as zero, the same rule is_zero_vector is tested for above.
    const bool zero = std::ranges::all_of(e.vector, [](float x) { return x == 0.0f; });
    rows[{e.node, e.model}] = {e.vector, zero};
  }
  void erase(const model::NodeId& node) {
    // Drops the node's rows for every model, as delete_embeddings does in the store.
    std::erase_if(rows, [&](const auto& row) { return row.first.first == node; });
  }
  // The hits `got` are the search's: the same count, the same nodes above
  // the score at the cut, and among the nodes of that score at it (the
  // index may take any of rows that tie there).
  void expect_hits(const std::vector<std::string>& got, const std::string& model, const std::vector<float>& query,
                   const SearchFilter& f, std::uint64_t limit) const {
    // The scores come negated and sorted, so index n - 1 holds the worst score that still makes
    // the cut.
    const auto all = scored(model, query, f);
    const std::size_t n = std::min<std::size_t>(limit, all.size());
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // With negated scores -1, -0.9, -0.9 and a limit of 2, the first hit must match exactly,
      // while the second may be either node at -0.9. When nothing matches, n is 0 and the loop
      // doesn't run, so all[n - 1] isn't read.
      if (all[i].first != all[n - 1].first) {
        EXPECT_EQ(got[i], all[i].second) << i;
      } else {
        EXPECT_TRUE(std::ranges::any_of(all, [&](const auto& hit) { return hit.first == all[n - 1].first && hit.second == got[i]; }))
            << i << " " << got[i];
      }
    }
  }
  std::vector<std::pair<double, std::string>> scored(const std::string& model, const std::vector<float>& query,
                                                     const SearchFilter& f) const {
    // An empty list means no restriction. The exclusion test below can't use this helper, because
    // there an empty list must reject nothing rather than accept by membership.
    auto in = [](const auto& list, const auto& v) { return list.empty() || std::ranges::find(list, v) != list.end(); };
    std::vector<std::pair<double, std::string>> hits;
    for (const auto& [key, row] : rows) {
      // Uses at(), so a row whose node wasn't recorded in nodes throws instead of passing with
      // default values.
      const NodeShape& n = nodes.at(key.first);
      if (key.second != model || n.tombstoned || !in(f.kinds, n.kind) || !in(f.statuses, n.status) ||
          !in(f.scopes, n.scope) || std::ranges::find(f.excluded, key.first) != f.excluded.end()) {
        continue;
      }
      // Once labels are asked for, a node without a label fails, whatever the list holds.
      if (!f.labels.empty() && (!n.label || !in(f.labels, *n.label))) continue;
      // Summed in double, so that rounding in this reference stays well below the float scores it
      // is compared with.
      double dot = 0, aa = 0, bb = 0;
      for (std::size_t i = 0; i < query.size(); ++i) {
        dot += double(query[i]) * row.first[i];
        aa += double(query[i]) * query[i];
        bb += double(row.first[i]) * row.first[i];
      }
      // A row marked zero is listed as such, and by its vector if it has one.
      if (row.second) hits.emplace_back(0.0, key.first.as_str());
      // The cosine is negated so that an ascending sort puts the best first and breaks ties by
      // ascending id. Clamping keeps rounding from splitting parallel vectors around 1. An
      // orthogonal row gives -0.0, which compares equal to 0.0, so it ties with the zero rows and
      // the id decides.
      if (aa != 0 && bb != 0) hits.emplace_back(-std::clamp(dot / std::sqrt(aa * bb), -1.0, 1.0), key.first.as_str());
      else if (!row.second) hits.emplace_back(0.0, key.first.as_str());
    }
    std::ranges::sort(hits);
    return hits;
  }
};

TEST_F(EmbeddingRowsTest, NearestFirstWithZeroRowsBetweenSigns) {
  const model::Node near = stored_node(*store_);
  const model::Node far = stored_node(*store_);
  const model::Node opposite = stored_node(*store_);
  const model::Node zero_a = stored_node(*store_);
  const model::Node zero_b = stored_node(*store_);
  const model::Node dead = stored_node(*store_, {.tombstoned = true});
  // Against direction(0) the cosines are about 0.995 for near, 0.447 for far, 0 for the two zero
  // rows and -1 for opposite, so the zero rows have to be merged into the middle of the index
  // hits, not appended.
  upsert(embedding_for(near, "e5", direction(0, 0.1f)));
  upsert(embedding_for(far, "e5", direction(0, 2.0f)));
  std::vector<float> back = direction(0);
  back[0] = -1.0f;
  upsert(embedding_for(opposite, "e5", back));
  upsert(embedding_for(zero_a, "e5", std::vector<float>(model::kEmbeddingDimension, 0.0f)));
  upsert(embedding_for(zero_b, "e5", std::vector<float>(model::kEmbeddingDimension, 0.0f)));
  // Matches the query perfectly, so it would come first if the tombstone were ignored.
  upsert(embedding_for(dead, "e5", direction(0)));

  auto hits = store_->knn("e5", direction(0), {}, 10);
  ASSERT_TRUE(hits) << hits.error();
  std::vector<std::string> zeros = {zero_a.header.id.as_str(), zero_b.header.id.as_str()};
  // The two zero rows tie at 0 and follow in id order, which isn't necessarily the order they were
  // created in.
  std::sort(zeros.begin(), zeros.end());
  EXPECT_EQ(hit_ids(*hits), (std::vector<std::string>{near.header.id.as_str(), far.header.id.as_str(), zeros[0],
                                                      zeros[1], opposite.header.id.as_str()}));
  // Stops here on a wrong count, since the checks below index up to the fifth hit.
  ASSERT_EQ(hits->size(), 5u);
  EXPECT_GT((*hits)[0].score, (*hits)[1].score);
  EXPECT_GT((*hits)[1].score, 0.0f);
  EXPECT_EQ((*hits)[2].score, 0.0f);
  EXPECT_NEAR((*hits)[4].score, -1.0f, 1e-6);
  for (const ports::Hit& hit : *hits) {
    EXPECT_LE(hit.score, 1.0f);
    EXPECT_GE(hit.score, -1.0f);
  }
  // With a limit of 1 the cut must fall after the merge, so that no zero row takes the only place.
  auto best = store_->knn("e5", direction(0), {}, 1);
  ASSERT_TRUE(best) << best.error();
  EXPECT_EQ(hit_ids(*best), std::vector<std::string>{near.header.id.as_str()});
}

// The zero rows' hits kept between searches answer as the statement read
// anew, through writes of every kind between the searches.
TEST_F(EmbeddingRowsTest, KeptZeroRowsAnswerAsReadAgain) {
  // The destructor puts the shortcuts back even when a failed assertion leaves the test early, so
  // later users of the datastore see the expected settings.
  struct Restore {
    const MemoryStore& store;
    ~Restore() { store.shared().datastore.set_shortcuts_for_tests(shortcuts_under_test()); }
  } restore{*store_};
  const std::vector<float> zero(model::kEmbeddingDimension, 0.0f);
  // A model in memory of what the store should hold. Each write below goes to both, because
  // expect_hits works out its answer from this copy alone.
  ModelRows written;
  auto node = [&](const NodeShape& shape) {
    const model::Node n = stored_node(*store_, shape);
    written.nodes[n.header.id] = shape;
    return n;
  };
  auto put = [&](const model::Embedding& e) {
    upsert(e);
    written.put(e);
  };
  const model::Node near = node({});
  const model::Node learning = node({.kind = model::NodeKind::learning});
  const model::Node zero_a = node({});
  // Learning kind and a label let this row answer the kind and label searches; the next one
  // differs by status, so each filter has a zero row to find.
  const model::Node zero_b = node({.kind = model::NodeKind::learning, .label = "fait"});
  const model::Node zero_c = node({.status = model::NodeStatus::contested});
  put(embedding_for(near, "e5", direction(0, 0.1f)));
  put(embedding_for(learning, "e5", direction(2)));

  struct Search {
    const char* what;
    std::string model;
    SearchFilter filter;
    std::uint64_t limit;
  };
  SearchFilter learnings;
  learnings.kinds = {model::NodeKind::learning};
  SearchFilter labelled;
  labelled.labels = {"fait"};
  // Lists whose texts would read alike if their quotes were not escaped.
  SearchFilter two_labels;
  two_labels.labels = {"fait", "autre"};
  SearchFilter single_quoted;
  // One label whose text contains a quote and a comma: pasted unescaped between quotes it would
  // read as the two labels above, and a kept answer could be returned for the wrong filter.
  single_quoted.labels = {"fait', 'autre"};
  SearchFilter double_quoted;
  double_quoted.labels = {"fait\", \"autre"};
  SearchFilter contested;
  contested.statuses = {model::NodeStatus::contested};
  SearchFilter without_a;
  without_a.excluded = {zero_a.header.id};
  SearchFilter agents;
  agents.scopes = {model::Scope::agent()};
  const Search searches[] = {
      {"no filter", "e5", {}, 10},      {"one hit", "e5", {}, 1},          {"two hits", "e5", {}, 2},
      {"other model", "autre", {}, 10}, {"kind", "e5", learnings, 10},     {"label", "e5", labelled, 10},
      {"status", "e5", contested, 10},  {"excluded", "e5", without_a, 10}, {"scope", "e5", agents, 10},
      {"two labels", "e5", two_labels, 10}, {"quote in a label", "e5", single_quoted, 10},
      {"double quote in a label", "e5", double_quoted, 10},
  };
  auto search = [&](const Search& s, bool kept) {
    // Both settings run the same search; only the Caches shortcut differs, so a difference in the
    // answers comes from what was kept between searches.
    store_->shared().datastore.set_shortcuts_for_tests(
        kept ? engine::dbs::Shortcuts::all_on()
             : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::Caches));
    auto hits = vector_search(*store_, s.model, direction(0), s.filter, s.limit);
    EXPECT_TRUE(hits) << hits.error();
    // A failed search gives one marker that isn't a node id, so it can't pass for an empty answer.
    return hits ? hit_ids(*hits) : std::vector<std::string>{"échec"};
  };
  // `listed`: how often the unfiltered search lists the four nodes whose
  // rows the steps change, so that each step is seen to change the answer.
  auto check_all = [&](const char* step, std::size_t listed) {
    SCOPED_TRACE(step);
    std::size_t seen = 0;
    for (const Search& s : searches) {
      SCOPED_TRACE(s.what);
      // The order matters. The first search runs just after a write and must not reuse an answer
      // from before it, the second reads without caches, and the third may be served from what the
      // first one kept.
      const std::vector<std::string> first = search(s, true);
      const std::vector<std::string> reference = search(s, false);
      EXPECT_EQ(first, reference);
      EXPECT_EQ(search(s, true), reference);
      // The two settings could agree on a wrong answer, so the reference is also compared with the
      // hits worked out in memory.
      written.expect_hits(reference, s.model, direction(0), s.filter, s.limit);
      if (std::string_view(s.what) == "no filter") {
        for (const model::Node* n : {&near, &zero_a, &zero_b, &zero_c})
          seen += std::count(reference.begin(), reference.end(), n->header.id.as_str());
      }
    }
    EXPECT_EQ(seen, listed);
  };

  // Only near has a row among the four counted nodes; learning is found too but isn't counted.
  check_all("no zero rows", 1);
  put(embedding_for(zero_a, "e5", zero));
  check_all("one zero row", 2);
  put(embedding_for(zero_b, "e5", zero));
  put(embedding_for(zero_c, "e5", zero));
  // A zero row under another model: it belongs in the "other model" search and must not show up in
  // the e5 ones.
  put(embedding_for(zero_c, "autre", zero));
  check_all("three zero rows", 4);
  model::Node dead = zero_b;
  dead.state.tombstone = model::Tombstone{"retiré", search_time(2), model::Actor::system()};
  // Changes the node's row only. The embedding row isn't written, so kept zero rows have to notice
  // a change made in another table; the count drops from 4 to 3.
  put_node_row(*store_, dead);
  written.nodes[zero_b.header.id].tombstoned = true;
  check_all("a zero row's node tombstoned", 3);
  // The row leaves the zero rows and enters the index. It is orthogonal to the query and still
  // scores 0, so the count stays at 3 though its source has changed.
  put(embedding_for(zero_a, "e5", direction(4)));
  check_all("a zero row given a vector", 3);
  // Removes zero_c under both models, leaving near and zero_a.
  ASSERT_TRUE(store_->delete_embeddings(zero_c.header.id));
  written.erase(zero_c.header.id);
  check_all("a zero row deleted", 2);
  // Sets the flag by a plain statement, without upsert_embedding. The row keeps its vector, so
  // near is listed once by its cosine and once as a zero row: 2 + 1 for zero_a makes 3.
  ASSERT_TRUE(run_query(*store_, "UPDATE qn_embeddings SET zero = true WHERE node = $node;",
                        bind_list({{"node", engine::sql::Value::strand(near.header.id.as_str())}})));
  written.rows[{near.header.id, "e5"}].second = true;
  check_all("a row with a vector marked zero", 3);
  // THROW undoes the update, so the flags are as before. If the cleared flags had reached the kept
  // rows, near would be listed once and the count would be 2.
  EXPECT_FALSE(run_query(*store_, "BEGIN; UPDATE qn_embeddings SET zero = false; THROW 'refusé'; COMMIT;", std::nullopt));
  check_all("a failed transaction", 3);
}

// The score computed as a plain expression of the row answers as the one
// in parentheses: the same rows in the same order, every score bit for bit,
// through ties, opposite and orthogonal vectors, filters and writes.
TEST_F(EmbeddingRowsTest, UnwrappedScoresAnswerAsInParentheses) {
  struct Restore {
    const MemoryStore& store;
    ~Restore() { store.shared().datastore.set_shortcuts_for_tests(shortcuts_under_test()); }
  } restore{*store_};
  ModelRows written;
  auto node = [&](const NodeShape& shape) {
    const model::Node n = stored_node(*store_, shape);
    written.nodes[n.header.id] = shape;
    return n;
  };
  auto upsert = [&](const model::Embedding& e) {
    // Qualified because this lambda has the same name as the fixture's method and hides it.
    EmbeddingRowsTest::upsert(e);
    written.put(e);
  };
  const model::Node near = node({});
  // The twins get equal vectors and so equal scores, but differ in kind and label, so the filtered
  // searches can pick out one of them.
  const model::Node twin_a = node({.kind = model::NodeKind::learning});
  const model::Node twin_b = node({.label = "fait"});
  const model::Node opposite = node({.status = model::NodeStatus::contested});
  const model::Node across = node({});
  const model::Node zero = node({});
  const model::Node dead = node({.tombstoned = true});
  std::vector<float> back = direction(0);
  back[0] = -1.0f;
  // A fixed seed gives the same dense vector on each run of a given library.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> dense(model::kEmbeddingDimension);
  for (float& x : dense) x = u(rng);
  upsert(embedding_for(near, "e5", direction(0, 0.1f)));
  upsert(embedding_for(twin_a, "e5", direction(0, 0.5f)));
  upsert(embedding_for(twin_b, "e5", direction(0, 0.5f)));
  upsert(embedding_for(opposite, "e5", back));
  // Orthogonal to direction(0), so it ties at 0 with the zero row; the same node also holds the
  // dense vector under the other model.
  upsert(embedding_for(across, "e5", direction(7)));
  upsert(embedding_for(across, "autre", dense));
  upsert(embedding_for(zero, "e5", std::vector<float>(model::kEmbeddingDimension, 0.0f)));
  upsert(embedding_for(dead, "e5", direction(0)));

  struct Search {
    const char* what;
    std::string model;
    std::vector<float> query;
    SearchFilter filter;
    std::uint64_t limit;
  };
  // The limit of 1 on the twins cuts through a tie, where the two score forms must still choose
  // the same row. The query along axis 100 scores 0 against every e5 row, so the order rests on
  // the node text alone. The unknown model must give an empty answer in both forms.
  const Search searches[] = {
      {"along the first", "e5", direction(0), {}, 10},
      {"equal to a row", "e5", direction(0, 0.1f), {}, 10},
      {"the twins, one", "e5", direction(0, 0.5f), {}, 1},
      {"the twins, two", "e5", direction(0, 0.5f), {}, 2},
      {"opposite", "e5", back, {}, 10},
      {"orthogonal to all", "e5", direction(100), {}, 10},
      {"dense", "e5", dense, {}, 10},
      {"dense, other model", "autre", dense, {}, 10},
      {"no such model", "aucun", direction(0), {}, 10},
      {"kind", "e5", direction(0), {.kinds = {model::NodeKind::learning}}, 10},
      {"label", "e5", direction(0), {.labels = {"fait"}}, 10},
      {"status", "e5", back, {.statuses = {model::NodeStatus::contested}}, 10},
      {"excluded", "e5", direction(0, 0.1f), {.excluded = {near.header.id}}, 3},
  };
  // The statement's rows with each score's bits, and the search's hits.
  auto read = [&](const Search& s, bool unwrapped) {
    store_->shared().datastore.set_shortcuts_for_tests(
        unwrapped ? engine::dbs::Shortcuts::all_on()
                  : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::StoreRewrites));
    std::string out;
    const std::string clauses = linked_node_clauses(s.filter);
    // Supplies the filter's values and the limit; model and vector are added by hand since the
    // statement is run here directly and not through vector_search.
    auto binds = search_binds(s.filter, s.limit);
    EXPECT_TRUE(binds);
    if (!binds) return out;
    binds->insert_or_assign("model", engine::sql::Value::strand(s.model));
    binds->insert_or_assign("vector", query_vector_value(s.query));
    // The flag chooses the form of the statement and, above, whether the StoreRewrites shortcut is
    // on, so the statement and the search below are both switched.
    auto answers = run_read_values(*store_, knn_text(clauses, knn_breadth(s.limit, std::nullopt), unwrapped), std::move(*binds));
    if (!answers) return "ERR " + answers.error().to_string();
    for (const engine::sql::Value& answer : *answers) {
      out += answer.to_sql() + "\n";
      if (!answer.is_array()) continue;
      for (const engine::sql::Value& row : answer.as_array()) {
        const engine::sql::Value* score = row.is_object() ? row.as_object().get("score") : nullptr;
        if (score != nullptr && score->is_number())
          out += std::to_string(std::bit_cast<std::uint64_t>(score->as_number().to_f64())) + " ";
      }
    }
    // The full search is read as well: it adds the zero rows and the clamping that the bare
    // statement lacks.
    auto hits = vector_search(*store_, s.model, s.query, s.filter, s.limit);
    if (!hits) return out + "ERR " + hits.error().to_string();
    for (const ports::Hit& hit : *hits) out += "\n" + hit.node.as_str() + " " + std::to_string(std::bit_cast<std::uint32_t>(hit.score));
    return out;
  };
  auto check_all = [&](const char* step) {
    SCOPED_TRACE(step);
    std::size_t listed = 0;
    for (const Search& s : searches) {
      SCOPED_TRACE(s.what);
      // The form in parentheses is the reference that the plain one must reproduce exactly.
      const std::string reference = read(s, false);
      EXPECT_EQ(read(s, true), reference);
      for (const bool unwrapped : {true, false}) {
        store_->shared().datastore.set_shortcuts_for_tests(
            unwrapped ? engine::dbs::Shortcuts::all_on()
                      : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::StoreRewrites));
        auto hits = vector_search(*store_, s.model, s.query, s.filter, s.limit);
        ASSERT_TRUE(hits) << hits.error();
        // Each form is also held against the hits worked out in memory, so agreeing with each
        // other isn't enough. Ties at the cut are allowed for here, though not in the string
        // comparison above.
        written.expect_hits(hit_ids(*hits), s.model, s.query, s.filter, s.limit);
      }
      listed += reference.find(near.header.id.as_str()) != std::string::npos;
    }
    // Near stays live through all the steps, so at least one search must list it; otherwise two
    // empty answers would count as agreement.
    EXPECT_GT(listed, 0u);
  };
  check_all("as written");
  // Moves one twin's cosine with direction(0) from about 0.894 to about 0.970, breaking the tie.
  upsert(embedding_for(twin_b, "e5", direction(0, 0.25f)));
  ASSERT_TRUE(store_->delete_embeddings(opposite.header.id));
  written.erase(opposite.header.id);
  check_all("a twin moved, the opposite row deleted");
  model::Node gone = twin_a;
  gone.state.tombstone = model::Tombstone{"retiré", search_time(2), model::Actor::system()};
  // The tombstone is written to the node's row alone; the embedding row remains and has to be
  // filtered out through its link to the node.
  put_node_row(*store_, gone);
  written.nodes[twin_a.header.id].tombstoned = true;
  check_all("a twin's node tombstoned");
}

}  // namespace
}  // namespace qlr::store::test
