// Lexical search: terms from the index's analyzer, rare-term selection,
// per-term BM25 scores summed per node, then the live-node check.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <set>

#include "engine/idx/ft/ft_index.h"
#include "engine/planner/planner.h"
#include "store/search_filters.h"
#include "store/text_rows.h"
#include "tests/store/search_fixture.h"
#include "tests/support/switched_answers.h"

namespace qlr::store::test {
namespace {

TEST(LexicalTerms, RareTermsWinOverCommonOnes) {
  struct Case {
    const char* what;
    std::uint64_t total;
    std::vector<std::uint64_t> counts;
    std::vector<std::size_t> selected;
  };
  const Case cases[] = {
      {"empty table", 0, {0, 0}, {}},
      {"half is rare, above is not", 10, {5, 6}, {0}},
      {"no rare term: every found one", 10, {6, 0, 10}, {0, 2}},
      {"one row: nothing is rare", 1, {1, 1, 0}, {0, 1}},
      {"odd total rounds half down", 7, {4, 3}, {1}},
      {"only the second of three", 10, {0, 2, 9}, {1}},
      {"no term found", 10, {0, 0, 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(select_terms(c.total, c.counts), c.selected) << c.what;
  // A lone term is searched whenever it is found, rare or not (the search
  // asks no count for it).
  for (std::uint64_t total : {1, 2, 7, 10}) {
    for (std::uint64_t count = 0; count <= total; ++count) {
      EXPECT_EQ(select_terms(total, {count}), count == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{0});
    }
  }
}

TEST(LexicalTerms, CountReading) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> count;
  };
  const Case cases[] = {
      {"[]", 0},
      {"[{\"count\":3}]", 3},
      {"[{\"count\":0,\"other\":1}]", 0},
      {"{\"count\":3}", std::nullopt},
      {"[{}]", std::nullopt},
      {"[{\"count\":-1}]", std::nullopt},
      {"[{\"count\":3.0}]", std::nullopt},
      {"[{\"count\":\"3\"}]", std::nullopt},
      {"[3]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse(c.json);
    ASSERT_TRUE(parsed) << c.json;
    auto n = read_count(*parsed);
    if (c.count) {
      ASSERT_TRUE(n) << c.json << ": " << n.error();
      EXPECT_EQ(*n, *c.count) << c.json;
    } else {
      ASSERT_FALSE(n) << c.json;
      EXPECT_EQ(n.error().to_string(), "magasin : comptage lexical illisible") << c.json;
    }
  }
}

TEST(LexicalStatements, ExactTexts) {
  EXPECT_EQ(lexical_count_text(2),
            "SELECT count() AS count FROM qn_text GROUP ALL;"
            "SELECT count() AS count FROM qn_text WHERE text @0@ $term_0 GROUP ALL;"
            "SELECT count() AS count FROM qn_text WHERE text @0@ $term_1 GROUP ALL;");
  SearchFilter f;
  f.kinds = {model::NodeKind::note};
  f.scopes = {model::Scope::profile()};
  EXPECT_EQ(lexical_search_text({0, 1}, text_row_clauses(f)),
            "SELECT id, node, search::score(0) AS score FROM qn_text WHERE text @0@ $term_0 AND kind IN $kinds AND scope "
            "IN $scopes ORDER BY score DESC, id ASC LIMIT $limit;"
            "SELECT id, node, search::score(0) AS score FROM qn_text WHERE text @0@ $term_1 AND kind IN $kinds AND scope "
            "IN $scopes ORDER BY score DESC, id ASC LIMIT $limit;");
  EXPECT_EQ(lexical_search_text({1}, ""),
            "SELECT id, node, search::score(0) AS score FROM qn_text WHERE text @0@ $term_1 ORDER BY score DESC, id ASC "
            "LIMIT $limit;");
}

class LexicalSearchTest : public OpenStoreTest {
 protected:
  // A node row and its text row.
  model::Node indexed(const std::string& body, const NodeShape& shape = {}) {
    model::Node node = stored_node(*store_, shape);
    auto written = store_->upsert_text(text_document(node, "", body));
    EXPECT_TRUE(written) << written.error();
    return node;
  }

  std::vector<ports::Hit> search(std::string_view query, std::uint64_t limit = 10,
                                 const ports::NodeFilter& filter = {}) {
    auto hits = store_->search_text(query, filter, limit);
    EXPECT_TRUE(hits) << hits.error();
    return hits ? *hits : std::vector<ports::Hit>{};
  }

  static std::vector<std::string> ids_of(std::vector<const model::Node*> nodes) {
    std::vector<std::string> out;
    for (const model::Node* n : nodes) out.push_back(n->header.id.as_str());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

};

TEST_F(LexicalSearchTest, BlankQueryOrZeroLimitRunsNothing) {
  ASSERT_TRUE(store_->close());
  // The store is closed: any statement would fail.
  for (std::string_view query : {"", "   ", "\t\n ", "\u00a0\u2003"}) {
    auto hits = store_->search_text(query, {}, 10);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_TRUE(hits->empty());
  }
  auto zero = store_->search_text("mot", {}, 0);
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_TRUE(zero->empty());
  auto runs = store_->search_text("mot", {}, 1);
  ASSERT_FALSE(runs);
  EXPECT_EQ(runs.error().to_string(), "magasin : magasin fermé");
  store_.reset();
}

TEST_F(LexicalSearchTest, NothingToFind) {
  EXPECT_TRUE(search("mot").empty());  // no row at all
  indexed("quelque chose");
  EXPECT_TRUE(search("\U0001F600").empty());  // no token
  EXPECT_TRUE(search("absent").empty());
}

TEST_F(LexicalSearchTest, IndexFollowsReplaceAndDelete) {
  const model::Node node = indexed("ancien texte");
  indexed("autre chose");
  EXPECT_EQ(hit_ids(search("ancien")), std::vector<std::string>{node.header.id.as_str()});
  ASSERT_TRUE(store_->upsert_text(text_document(node, "Nouveau", "contenu")));
  EXPECT_TRUE(search("ancien").empty());
  EXPECT_EQ(hit_ids(search("nouveau")), std::vector<std::string>{node.header.id.as_str()});
  ASSERT_TRUE(store_->delete_text(node.header.id));
  EXPECT_TRUE(search("nouveau").empty());
}

TEST_F(LexicalSearchTest, RareTermsAreSearchedAlone) {
  std::vector<const model::Node*> both;
  std::vector<model::Node> nodes;
  nodes.reserve(10);
  for (int i = 0; i < 5; ++i) nodes.push_back(indexed("alpha beta"));
  nodes.push_back(indexed("beta"));
  for (int i = 0; i < 4; ++i) nodes.push_back(indexed("delta"));
  std::vector<const model::Node*> alpha;
  std::vector<const model::Node*> beta;
  for (int i = 0; i < 6; ++i) (i < 5 ? alpha : beta).push_back(&nodes[i]);
  beta.insert(beta.begin(), alpha.begin(), alpha.end());

  // alpha is in 5 rows of 10 (rare), beta in 6 (common): only alpha counts.
  EXPECT_EQ(sorted(hit_ids(search("beta alpha"))), ids_of(alpha));
  // Without a rare term every term found is searched.
  EXPECT_EQ(sorted(hit_ids(search("beta"))), ids_of(beta));
  EXPECT_EQ(sorted(hit_ids(search("beta absent"))), ids_of(beta));
}

TEST_F(LexicalSearchTest, ScoresAddUpOverTermsAndRepeatsCountOnce) {
  const model::Node node = indexed("un deux trois");
  const auto one = search("un");
  const auto two = search("deux");
  const auto both = search("Un DEUX");
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both.front().node, node.header.id);
  EXPECT_EQ(both.front().score, one.front().score + two.front().score);
  const auto repeated = search("un un un");
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated.front().score, one.front().score);
}

TEST_F(LexicalSearchTest, FilterDoesNotChangeWhichTermsAreSearched) {
  indexed("rare commun", {.kind = model::NodeKind::note});
  for (int i = 0; i < 3; ++i) indexed("commun", {.kind = model::NodeKind::learning});
  ports::NodeFilter learning;
  learning.kind = model::NodeKind::learning;
  // "rare" is rare in the whole table, so "commun" is not searched even
  // though no learning row holds "rare".
  EXPECT_TRUE(search("rare commun", 10, learning).empty());
  EXPECT_EQ(search("commun", 10, learning).size(), 3u);
}

TEST_F(LexicalSearchTest, OnlyLiveNodesThatPassTheFilter) {
  const model::Node live = indexed("cible", {.label = "décision"});
  indexed("cible", {.label = "décision", .tombstoned = true});
  const model::Node revoked = indexed("cible", {.status = model::NodeStatus::revoked, .label = "décision"});
  indexed("cible", {.rights = model::Rights::retained_only({model::Scope::profile()})});
  const model::Node unlabelled = indexed("cible");
  const model::Node orphan = make_shaped_node();
  ASSERT_TRUE(store_->upsert_text(text_document(orphan, "cible", "")));
  for (int i = 0; i < 6; ++i) indexed("remplissage");

  ports::NodeFilter active_applied;
  active_applied.status = model::NodeStatus::active;
  active_applied.right = ports::RightKind::applied;
  EXPECT_EQ(sorted(hit_ids(search("cible", 10, active_applied))), ids_of({&live, &unlabelled}));

  SearchFilter labelled;
  labelled.labels = {"décision"};
  labelled.excluded = {unlabelled.header.id};
  auto hits = lexical_search(*store_, "cible", labelled, 10);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(sorted(hit_ids(*hits)), ids_of({&live, &revoked}));
}

TEST_F(LexicalSearchTest, EqualScoresComeInIdOrderAndLimitCuts) {
  std::vector<model::Node> nodes;
  for (int i = 0; i < 5; ++i) nodes.push_back(indexed("pareil"));
  std::vector<std::string> ids;
  for (const model::Node& n : nodes) ids.push_back(n.header.id.as_str());
  std::sort(ids.begin(), ids.end());
  const auto all = search("pareil");
  EXPECT_EQ(hit_ids(all), ids);
  const auto two = search("pareil", 2);
  EXPECT_EQ(hit_ids(two), (std::vector<std::string>{ids[0], ids[1]}));
}

TEST_F(LexicalSearchTest, TiesBeyondEachTermsCutKeepTheFirstIds) {
  // More rows tie on every term than a term's statement keeps (three times
  // the limit): the first ids win, for a lone term and for common ones.
  std::vector<std::string> ids;
  for (int i = 0; i < 14; ++i) ids.push_back(indexed("pareil commun").header.id.as_str());
  indexed("autre chose");
  std::sort(ids.begin(), ids.end());
  for (std::string_view query : {"pareil", "commun pareil", "pareil absent"}) {
    for (std::uint64_t limit : {1, 2, 4}) {
      const auto hits = search(query, limit);
      EXPECT_EQ(hit_ids(hits), std::vector<std::string>(ids.begin(), ids.begin() + static_cast<long>(limit)))
          << query << " " << limit;
      for (const ports::Hit& h : hits) EXPECT_EQ(h.score, hits.front().score) << query;
    }
  }
}

}  // namespace
}  // namespace qlr::store::test

namespace qlr::store::test {
namespace {

std::string shown(const ports::Result<std::vector<ports::Hit>>& hits) {
  if (!hits) return "error: " + hits.error().to_string();
  std::string out;
  for (const ports::Hit& h : *hits) {
    out += h.node.as_str() + "=" + std::to_string(std::bit_cast<std::uint32_t>(h.score)) + " ";
  }
  return out;
}

// The churn's own account of a node: the words of its text row, its shape,
// and what its node row holds now.
struct ModelNode {
  std::string id;
  std::set<std::string> words;
  NodeShape shape;
  bool fields = true;  // the row holds the shape's fields
  bool live = true;    // the row's `tombstoned` reads as false
};

// What the model predicts for one search: the nodes that may be hit, and
// whether the search's statement reads every row holding the query's words,
// so that the hits are exactly the best of `eligible`.
struct Predicted {
  std::set<std::string> eligible;
  bool whole = false;
};

// The words of a text, ASCII letters lowered as the analyzer lowers them.
std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> out;
  for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
    next = std::min(text.find(' ', at), text.size());
    std::string word(text.substr(at, next - at));
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!word.empty()) out.insert(std::move(word));
  }
  return out;
}

Predicted predicted(const std::vector<ModelNode>& model, const std::string& query, const SearchFilter& filter,
                    std::uint64_t limit) {
  const std::set<std::string> terms = words_of(query);
  Predicted out;
  std::size_t rows = 0;
  for (const ModelNode& n : model) {
    if (std::ranges::none_of(terms, [&](const std::string& t) { return n.words.contains(t); })) continue;
    ++rows;
    const bool node_fields = !filter.labels.empty() || !filter.statuses.empty() || filter.right.has_value();
    if (!n.live || (node_fields && !n.fields)) continue;
    if (std::ranges::any_of(filter.excluded, [&](const model::NodeId& id) { return id.as_str() == n.id; })) continue;
    if (!filter.kinds.empty() && n.shape.kind != filter.kinds.front()) continue;
    if (!filter.labels.empty() && n.shape.label != filter.labels.front()) continue;
    if (!filter.statuses.empty() && n.shape.status != filter.statuses.front()) continue;
    if (filter.right && !n.shape.rights.transmissible) continue;
    out.eligible.insert(n.id);
  }
  // A lone term is always searched, and its statement reads three times the
  // limit before the live check.
  out.whole = terms.size() == 1 && rows <= 3 * limit;
  return out;
}

// Holds a search's hits to the model: each an eligible node, once, best
// first; all of them, up to the limit, when the statement read every row.
void expect_predicted(const ports::Result<std::vector<ports::Hit>>& hits, const Predicted& p, std::uint64_t limit) {
  ASSERT_TRUE(hits) << hits.error();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < hits->size(); ++i) {
    const ports::Hit& h = (*hits)[i];
    EXPECT_TRUE(p.eligible.contains(h.node.as_str())) << "not eligible: " << h.node.as_str();
    EXPECT_TRUE(seen.insert(h.node.as_str()).second) << "twice: " << h.node.as_str();
    if (i > 0) {
      const ports::Hit& g = (*hits)[i - 1];
      EXPECT_TRUE(g.score > h.score || (g.score == h.score && g.node.as_str() < h.node.as_str()))
          << "out of order at " << i;
    }
  }
  EXPECT_LE(hits->size(), limit);
  if (!p.whole) return;
  EXPECT_EQ(hits->size(), std::min<std::size_t>(limit, p.eligible.size()));
  if (p.eligible.size() <= limit) EXPECT_EQ(seen, p.eligible);
}

// Searches keeping their answers between calls against the search that
// runs every statement, through writes of every kind that change which
// terms are rare: the store's text operations, raw statements and node rows.
TEST_F(LexicalSearchTest, KeptAnswersGiveTheHitsOfEveryStatementRunAnew) {
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "epsilon", "zêta"};
  std::mt19937 rng(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto body = [&] {
    std::string out;
    const std::size_t n = 1 + pick(4);
    for (std::size_t i = 0; i < n; ++i) out += words[pick(words.size())] + " ";
    return out;
  };
  std::vector<model::Node> nodes;
  // Words are none while the node has no text row.
  std::vector<ModelNode> model;
  auto add = [&](const NodeShape& shape) {
    const std::string b = body();
    nodes.push_back(indexed(b, shape));
    model.push_back({nodes.back().header.id.as_str(), words_of(b), shape});
  };
  for (int i = 0; i < 8; ++i) add({.kind = i % 2 ? model::NodeKind::note : model::NodeKind::learning});
  const char* raw_writes[] = {"DELETE $id;", "UPDATE $id SET text = $text;"};
  for (int step = 0; step < 400; ++step) {
    const std::size_t what = pick(10);
    const std::size_t which = pick(nodes.size());
    model::Node& node = nodes[which];
    if (what == 0) {
      const std::string b = body();
      ASSERT_TRUE(store_->upsert_text(text_document(node, "", b)));
      model[which].words = words_of(b);
    } else if (what == 1) {
      ASSERT_TRUE(store_->delete_text(node.header.id));
      model[which].words.clear();
    } else if (what == 2) {
      add({});
    } else if (what == 3) {
      const bool deletes = pick(2) == 0;
      const std::string b = body();
      auto done = run_query(*store_, raw_writes[deletes ? 0 : 1],
                            bind_list({{"id", record_id("qn_text", node.header.id.as_str())},
                                       {"text", *bind_value(b)}}));
      ASSERT_TRUE(done) << done.error();
      // UPDATE changes a row that is there and makes none.
      if (deletes) model[which].words.clear();
      else if (!model[which].words.empty()) model[which].words = words_of(b);
    } else if (what == 4) {
      node.state.tombstone = node.state.tombstone ? std::nullopt
                                                  : std::optional(model::Tombstone{"retiré", search_time(2),
                                                                                   model::Actor::system()});
      put_node_row(*store_, node);
      model[which].live = !node.state.tombstone;
    } else {
      std::string query;
      const std::size_t terms = 1 + pick(3);
      for (std::size_t i = 0; i < terms; ++i) query += (pick(5) == 0 ? "ABSENT" : words[pick(words.size())]) + " ";
      if (pick(4) == 0) query = "ALPHA " + query;
      SearchFilter filter;
      if (pick(3) == 0) filter.kinds = {model::NodeKind::note};
      if (pick(4) == 0) filter.excluded = {nodes[pick(nodes.size())].header.id};
      const std::uint64_t limit = 1 + pick(6);
      // Twice: the second search is served from what the first kept. The
      // oracle opens the index reading everything itself; both are held to
      // the model.
      SCOPED_TRACE("step " + std::to_string(step) + " query " + query + " limit " + std::to_string(limit));
      const Predicted p = predicted(model, query, filter, limit);
      for (int again = 0; again < 2; ++again) {
        const engine::kvs::KvDatastore& ds = store_->shared().datastore;
        const engine::dbs::Shortcuts under_test = ds.shortcuts();
        ds.set_shortcuts_for_tests(under_test.without(engine::dbs::Shortcut::ReusedReads));
        const auto oracle = lexical_search_unkept(*store_, query, filter, limit);
        ds.set_shortcuts_for_tests(under_test);
        expect_predicted(oracle, p, limit);
        const auto kept = lexical_search(*store_, query, filter, limit);
        expect_predicted(kept, p, limit);
        EXPECT_EQ(shown(kept), shown(oracle));
      }
    }
  }
}

// Rows tied on a term by the dozen, cut through the record-id ranks the
// index shares, give the hits of the cut that compares records,
// through writes that change the ranks, with and without a filter.
TEST_F(LexicalSearchTest, ManyTiedRowsGiveTheHitsOfThePlainCut) {
  std::mt19937 rng(41);
  std::vector<model::Node> nodes;
  const char* bodies[] = {"vanne écluse", "vanne écluse", "vanne écluse aval", "vanne", "écluse"};
  for (int i = 0; i < 160; ++i) {
    nodes.push_back(indexed(bodies[rng() % 5], {.kind = i % 3 ? model::NodeKind::note : model::NodeKind::learning}));
  }
  for (int step = 0; step < 4; ++step) {
    for (std::string_view query : {"vanne écluse", "vanne", "écluse aval", "aval"}) {
      for (std::uint64_t limit : {1, 10, 40}) {
        SearchFilter filter;
        if (step % 2) filter.kinds = {model::NodeKind::note};
        if (step == 3) filter.excluded = {nodes[rng() % nodes.size()].header.id};
        engine::kvs::FullTextReadOptions& read = store_->shared().datastore.index_caches()->fulltext;
        read.ranked_tie_floor = SIZE_MAX;
        const std::string plain = shown(lexical_search_unkept(*store_, query, filter, limit));
        read.ranked_tie_floor = 1;
        EXPECT_EQ(shown(lexical_search_unkept(*store_, query, filter, limit)), plain)
            << "step " << step << " " << query << " " << limit;
        EXPECT_EQ(shown(lexical_search(*store_, query, filter, limit)), plain)
            << "step " << step << " " << query << " " << limit;
        read.ranked_tie_floor = engine::kvs::FullTextReadOptions{}.ranked_tie_floor;
      }
    }
    // A write between rounds: a new row, a text removed, a row deleted raw.
    nodes.push_back(indexed("vanne écluse"));
    ASSERT_TRUE(store_->delete_text(nodes[rng() % nodes.size()].header.id));
    auto done = run_query(*store_, "DELETE $id;",
                          bind_list({{"id", record_id("qn_text", nodes[rng() % nodes.size()].header.id.as_str())}}));
    ASSERT_TRUE(done) << done.error();
  }
}

TEST_F(LexicalSearchTest, KeptAnswersAreServedUntilAWrite) {
  for (int i = 0; i < 4; ++i) indexed("commun");
  const model::Node rare = indexed("commun rare");
  ASSERT_EQ(hit_ids(search("commun rare")), std::vector<std::string>{rare.header.id.as_str()});
  // A count planted under the current generation is what the next search
  // reads: "rare" now looks common, so both terms are searched.
  ReadAnswers& answers = store_->shared().answers;
  answers.keep_term_count(answers.generation(), "rare", 5);
  EXPECT_EQ(search("commun rare").size(), 5u);
  // Any statement run through run_query ends it.
  EXPECT_EQ(last_json(*store_, "RETURN 1;"), "1");
  EXPECT_EQ(hit_ids(search("commun rare")), std::vector<std::string>{rare.header.id.as_str()});
}

TEST_F(LexicalSearchTest, AClosedStoreRefusesSearchesItsKeptAnswersCouldServe) {
  indexed("un deux");
  indexed("deux");
  const char* queries[] = {"\U0001F600", "un", "un deux", "absent", "deux absent"};
  for (const char* q : queries) search(q);
  ASSERT_TRUE(store_->close());
  for (const char* q : queries) {
    auto hits = store_->search_text(q, {}, 10);
    ASSERT_FALSE(hits) << q;
    EXPECT_EQ(hits.error().to_string(), "magasin : magasin fermé") << q;
  }
  store_.reset();
}

// Random texts and node shapes, tombstones set and lifted, node rows
// deleted or made odd between searches, and searches with every filter
// criterion, each handed to `compare` (query, filter, limit, step, and what
// the churn's model predicts); `index` writes a node row and its text row.
template <class Index, class Compare>
void churn_and_search(MemoryStore& store, unsigned seed, Index index, Compare compare) {
  const std::vector<std::string> words = {"vanne", "écluse", "aval", "amont", "bief"};
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto body = [&] {
    std::string out;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) out += words[pick(words.size())] + " ";
    return out;
  };
  const model::NodeStatus statuses[] = {model::NodeStatus::active, model::NodeStatus::contested};
  auto shape = [&] {
    NodeShape s;
    s.kind = pick(2) ? model::NodeKind::note : model::NodeKind::learning;
    s.status = statuses[pick(2)];
    if (pick(3) == 0) s.rights = model::Rights::retained_only({model::Scope::agent()});
    if (pick(2) == 0) s.label = "décision";
    s.tombstoned = pick(4) == 0;
    return s;
  };
  std::vector<model::Node> nodes;
  std::vector<ModelNode> model;
  for (int i = 0; i < 30; ++i) {
    const std::string b = body();
    const NodeShape s = shape();
    nodes.push_back(index(b, s));
    model.push_back({nodes.back().header.id.as_str(), words_of(b), s, true, !s.tombstoned});
  }
  // Each odd row, and whether its node is live after it (futures are not
  // evaluated by the check, so a future false is no stored false).
  const std::pair<const char*, bool> odd_rows[] = {{"DELETE $id;", false},
                                                   {"UPSERT $id SET tombstoned = NONE;", false},
                                                   {"UPSERT $id SET tombstoned = 'false';", false},
                                                   {"UPSERT $id SET tombstoned = <future> { false };", false}};
  for (int step = 0; step < 120; ++step) {
    const std::size_t which = pick(nodes.size());
    model::Node& node = nodes[which];
    ModelNode& modeled = model[which];
    const std::size_t what = pick(6);
    if (what == 0) {
      node.state.tombstone = node.state.tombstone ? std::nullopt
                                                  : std::optional(model::Tombstone{"retiré", search_time(2),
                                                                                   model::Actor::system()});
      put_node_row(store, node);
      modeled.fields = true;
      modeled.live = !node.state.tombstone;
    } else if (what == 1) {
      const auto& [text, live] = odd_rows[pick(std::size(odd_rows))];
      auto done = run_query(store, text, bind_list({{"id", record_id("qn_nodes", node.header.id.as_str())}}));
      ASSERT_TRUE(done) << done.error();
      if (text == odd_rows[0].first) modeled.fields = false;
      modeled.live = live;
    } else if (what == 2) {
      const std::string b = body();
      ASSERT_TRUE(store.upsert_text(text_document(node, "", b)));
      modeled.words = words_of(b);
    } else {
      std::string query = words[pick(words.size())];
      if (pick(2)) query += " " + words[pick(words.size())];
      SearchFilter filter;
      if (pick(3) == 0) filter.kinds = {model::NodeKind::note};
      if (pick(3) == 0) filter.labels = {"décision"};
      if (pick(3) == 0) filter.statuses = {model::NodeStatus::active};
      if (pick(4) == 0) filter.right = ports::RightKind::transmissible;
      const std::uint64_t limit = 1 + pick(12);
      compare(query, filter, limit, step, predicted(model, query, filter, limit));
    }
  }
}

// Kept and unkept searches through the churn, each with `set` on and off:
// the same hits either way, each held to the churn's model.
template <class Index, class Switch>
void churn_with_switch(MemoryStore& store, unsigned seed, Index index, Switch set) {
  churn_and_search(store, seed, index,
                   [&](const std::string& query, const SearchFilter& filter, std::uint64_t limit, int step,
                       const Predicted& p) {
                     SCOPED_TRACE("step " + std::to_string(step) + " query " + query + " limit " +
                                  std::to_string(limit));
                     for (auto search : {lexical_search, lexical_search_unkept}) {
                       const auto [on, off] = qlr::test::answers_on_and_off(set, [&] {
                         auto hits = search(store, query, filter, limit);
                         expect_predicted(hits, p, limit);
                         return shown(hits);
                       });
                       EXPECT_EQ(on, off);
                     }
                   });
}

// Kept and unkept searches through the churn, with the datastore's group
// `group` on and off: the same hits either way, each held to the model.
template <class Index>
void churn_with_group(MemoryStore& store, unsigned seed, Index index, engine::dbs::Shortcut group) {
  churn_and_search(store, seed, index,
                   [&](const std::string& query, const SearchFilter& filter, std::uint64_t limit, int step,
                       const Predicted& p) {
                     SCOPED_TRACE("step " + std::to_string(step) + " query " + query + " limit " +
                                  std::to_string(limit));
                     for (auto search : {lexical_search, lexical_search_unkept}) {
                       const auto [on, off] = answers_with_and_without(store, group, [&] {
                         auto hits = search(store, query, filter, limit);
                         expect_predicted(hits, p, limit);
                         return shown(hits);
                       });
                       EXPECT_EQ(on, off);
                     }
                   });
}

// The live-node check read straight from the node rows against its
// statement, seen through whole searches.
TEST_F(LexicalSearchTest, DirectLiveChecksGiveTheHitsOfTheCheckStatement) {
  churn_with_group(*store_, 4341, [&](const std::string& b, const NodeShape& s) { return indexed(b, s); },
                   engine::dbs::Shortcut::StoreRewrites);
}

// The best hits' record keys kept with the index's readers between
// searches against keys made from the hits' ids, through the churn's writes.
TEST_F(LexicalSearchTest, KeptHitKeysGiveTheHitsOfKeysMadeAnew) {
  const engine::kvs::KvDatastore& ds = store_->shared().datastore;
  const engine::dbs::Shortcuts was = ds.shortcuts();
  churn_with_switch(*store_, 4346, [&](const std::string& b, const NodeShape& s) { return indexed(b, s); },
                    [&](bool on) {
                      ds.set_shortcuts_for_tests(on ? was : was.without(engine::dbs::Shortcut::ReusedReads));
                    });
}

// Verdicts kept from earlier checks against every candidate's row read
// anew: each query searched twice with them (the second search takes what
// the first kept), through the same churn.
TEST_F(LexicalSearchTest, KeptLiveVerdictsGiveTheHitsOfRowsReadAnew) {
  churn_and_search(*store_, 4342, [&](const std::string& b, const NodeShape& s) { return indexed(b, s); },
                   [&](const std::string& query, const SearchFilter& filter, std::uint64_t limit, int step,
                       const Predicted& p) {
                     SCOPED_TRACE("step " + std::to_string(step) + " query " + query + " limit " +
                                  std::to_string(limit));
                     const std::string oracle =
                         answers_with_and_without(*store_, engine::dbs::Shortcut::ReusedReads, [&] {
                           auto hits = lexical_search(*store_, query, filter, limit);
                           expect_predicted(hits, p, limit);
                           return shown(hits);
                         }).second;
                     for (int again = 0; again < 2; ++again) {
                       auto hits = lexical_search(*store_, query, filter, limit);
                       expect_predicted(hits, p, limit);
                       EXPECT_EQ(shown(hits), oracle);
                     }
                   });
}

// A text row's `node` made odd in each way a row can be: the search takes
// the scored statement's JSON form, whose answer or error stands.
TEST_F(LexicalSearchTest, OddTextRowNodesAnswerAsTheirJsonForm) {
  struct Odd {
    const char* set;
    const char* answer;  // the JSON form's failure, or no hits
  };
  const Odd odd_nodes[] = {
      {"UPDATE $id SET node = 5;", "error: magasin : invalid type: integer `5`, expected a string"},
      {"UPDATE $id SET node = 5.5;", "error: magasin : invalid type: floating point `5.5`, expected a string"},
      {"UPDATE $id SET node = NONE;", "error: magasin : invalid type: null, expected a string"},
      {"UPDATE $id SET node = NULL;", "error: magasin : invalid type: null, expected a string"},
      {"UPDATE $id SET node = 'autre';", ""},
      {"UPDATE $id SET node = qn_nodes:x;", ""},
      {"UPDATE $id SET node = [node];", "error: magasin : invalid type: sequence, expected a string"},
      {"UPDATE $id SET node = { id: node };", "error: magasin : invalid type: map, expected a string"},
      {"UPDATE $id SET node = <future> { 'x' };", ""},
  };
  for (const Odd& odd : odd_nodes) {
    SCOPED_TRACE(odd.set);
    const model::Node n = indexed("vanne écluse");
    const engine::sql::Value row = record_id("qn_text", n.header.id.as_str());
    auto done = run_query(*store_, odd.set, bind_list({{"id", row}}));
    ASSERT_TRUE(done) << done.error();
    for (std::string_view query : {"vanne", "vanne écluse"}) {
      EXPECT_EQ(shown(lexical_search_unkept(*store_, query, SearchFilter{}, 100)), odd.answer) << query;
      EXPECT_EQ(shown(lexical_search(*store_, query, SearchFilter{}, 100)), odd.answer) << query;
    }
    ASSERT_TRUE(run_query(*store_, "DELETE $id;", bind_list({{"id", row}})));
  }
}

// Each state a node row can be in, met by a search that keeps verdicts and
// by the next one that takes them, against rows read anew.
TEST_F(LexicalSearchTest, KeptLiveVerdictsOfEveryRowState) {
  // Each state, and whether the node in it is live, worked out by hand.
  const std::pair<const char*, bool> states[] = {{"RETURN 1;", true},
                                                 {"UPSERT $id SET tombstoned = true;", false},
                                                 {"DELETE $id;", false},
                                                 {"UPSERT $id SET tombstoned = NONE;", false},
                                                 {"UPSERT $id SET tombstoned = false;", true}};
  const model::Node kept = indexed("vanne");
  std::vector<std::string> live = {kept.header.id.as_str()};
  for (const auto& [state, stays_live] : states) {
    SCOPED_TRACE(state);
    const model::Node changed = indexed("vanne");
    if (stays_live) live.push_back(changed.header.id.as_str());
    std::ranges::sort(live);
    auto done = run_query(*store_, state, bind_list({{"id", record_id("qn_nodes", changed.header.id.as_str())}}));
    ASSERT_TRUE(done) << done.error();
    store_->shared().datastore.set_shortcuts_for_tests(
        engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::ReusedReads));
    const std::vector<std::string> oracle = hit_ids(search("vanne", 100));
    store_->shared().datastore.set_shortcuts_for_tests(shortcuts_under_test());
    EXPECT_EQ(hit_ids(search("vanne", 100)), oracle);
    EXPECT_EQ(hit_ids(search("vanne", 100)), oracle);
    EXPECT_EQ(sorted(oracle), live);
    EXPECT_EQ(sorted(hit_ids(search("vanne", 100))), live);
  }
  EXPECT_FALSE(hit_ids(search("vanne", 100)).empty());
}

// A verdict planted under the current generation is what the next search
// takes, and any statement run through run_query ends it.
TEST_F(LexicalSearchTest, KeptLiveVerdictsAreTakenUntilAWrite) {
  // The kept verdicts themselves are under test: their group is on.
  store_->shared().datastore.set_shortcuts_for_tests(engine::dbs::Shortcuts::all_on());
  const model::Node a = indexed("vanne");
  const model::Node b = indexed("vanne");
  const std::vector<std::string> both = ids_of({&a, &b});
  ASSERT_EQ(sorted(hit_ids(search("vanne"))), both);
  ReadAnswers& answers = store_->shared().answers;
  answers.keep_node_live(answers.generation(), a.header.id.as_str(), false);
  EXPECT_EQ(hit_ids(search("vanne")), std::vector<std::string>{b.header.id.as_str()});
  store_->shared().datastore.set_shortcuts_for_tests(
      engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::ReusedReads));
  EXPECT_EQ(sorted(hit_ids(search("vanne"))), both);
  store_->shared().datastore.set_shortcuts_for_tests(engine::dbs::Shortcuts::all_on());
  EXPECT_EQ(last_json(*store_, "RETURN 1;"), "1");
  EXPECT_EQ(sorted(hit_ids(search("vanne"))), both);
}

}  // namespace
}  // namespace qlr::store::test
