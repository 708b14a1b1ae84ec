// The search filter as clauses, bound values and the live-node check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "model/embedding.h"
#include "store/search_filters.h"
#include "tests/store/search_fixture.h"
#include "tests/support/switched_answers.h"

namespace qlr::store::test {
namespace {

using ports::RightKind;

// The id has no node row behind it. A test that needs the value later reads it back from where it
// was put, as the binds test does with `f.excluded.front()`.
model::NodeId some_id() { return model::NodeId::create(); }

// One filter per node criterion: a label, a status, a right, and a right
// retained for the agent's scope.
struct CriterionFilters {
  // Tests unpack this struct by position with structured bindings. All four fields share one type,
  // so reordering them would still compile and would silently swap the filters.
  SearchFilter labelled, active, transmissible, retained_elsewhere;
};
CriterionFilters criterion_filters() {
  CriterionFilters f;
  f.labelled.labels = {"décision"};
  f.active.statuses = {model::NodeStatus::active};
  f.transmissible.right = RightKind::transmissible;
  // A right with a scope asks for more than the right alone: the node's rights must also name that
  // scope. A node whose rights cover the profile scope fails this filter even if it is granted
  // `retained`.
  f.retained_elsewhere.right = RightKind::retained;
  f.retained_elsewhere.scopes = {model::Scope::agent()};
  return f;
}

// Fills every list with one value, so that each possible clause and bind appears. Only the right
// varies by caller, because it picks the field name in the clause.
SearchFilter full_filter(RightKind right) {
  SearchFilter f;
  f.excluded = {some_id()};
  f.kinds = {model::NodeKind::note};
  f.labels = {"décision"};
  f.scopes = {model::Scope::profile()};
  f.statuses = {model::NodeStatus::active};
  f.right = right;
  return f;
}

// One filter is rendered for three places. The text-row form starts with " AND" because it is
// appended to an existing condition, and it is empty when nothing applies. The other two start
// with the tombstone condition, so they are never empty. Labels, statuses and the right are absent
// from the text-row form; the live-node check applies them afterwards.
TEST(SearchClauses, ThreeFormsOfOneFilter) {
  SearchFilter right_only;
  right_only.right = RightKind::transmissible;
  SearchFilter scopes_only;
  scopes_only.scopes = {model::Scope::agent()};
  struct Case {
    const char* what;
    SearchFilter filter;
    std::string text_rows;
    std::string linked;
    std::string node_rows;
  };
  // Scopes play two parts. Alone, they limit the row's own `scope`, and the node-row form drops
  // them. With a right, they also add the ANYINSIDE test on `rights.scopes`. The last two cases
  // hold each half on its own, so neither the right nor the scopes may bring in the combined
  // clause.
  const Case cases[] = {
      {"empty", SearchFilter{}, "", "target.tombstoned = false", "tombstoned = false"},
      {"everything, applied", full_filter(RightKind::applied),
       " AND target NOT IN $excluded AND kind IN $kinds AND scope IN $scopes",
       "target.tombstoned = false AND target NOT IN $excluded AND kind IN $kinds AND target.label IN $labels AND "
       "scope IN $scopes AND target.status IN $statuses AND target.rights.applied = true AND $scopes ANYINSIDE "
       "target.rights.scopes",
       "tombstoned = false AND label IN $labels AND status IN $statuses AND rights.applied = true AND $scopes "
       "ANYINSIDE rights.scopes"},
      {"right without scopes", right_only, "", "target.tombstoned = false AND target.rights.transmissible = true",
       "tombstoned = false AND rights.transmissible = true"},
      {"scopes without right", scopes_only, " AND scope IN $scopes", "target.tombstoned = false AND scope IN $scopes",
       "tombstoned = false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_row_clauses(c.filter), c.text_rows);
    EXPECT_EQ(linked_node_clauses(c.filter), c.linked);
    EXPECT_EQ(node_row_clauses(c.filter), c.node_rows);
  }
}

// Each optional field of the port filter becomes a list of one. The port filter has no counterpart
// for exclusions or labels in this test, so those lists must stay empty.
TEST(SearchClauses, PortFilterBecomesOneElementLists) {
  ports::NodeFilter port;
  port.kind = model::NodeKind::learning;
  port.scope = model::Scope::agent();
  port.status = model::NodeStatus::contested;
  port.right = RightKind::retained;
  const SearchFilter f = search_filter(port);
  EXPECT_TRUE(f.excluded.empty());
  EXPECT_TRUE(f.labels.empty());
  EXPECT_EQ(f.kinds, std::vector<model::NodeKind>{model::NodeKind::learning});
  EXPECT_EQ(f.scopes, std::vector<model::Scope>{model::Scope::agent()});
  EXPECT_EQ(f.statuses, std::vector<model::NodeStatus>{model::NodeStatus::contested});
  EXPECT_EQ(f.right, RightKind::retained);
  // An unset field must give an empty list, not a list holding a default value, otherwise a clause
  // would appear here beside the tombstone condition.
  const SearchFilter none = search_filter(ports::NodeFilter{});
  EXPECT_EQ(linked_node_clauses(none), "target.tombstoned = false");
}

// Every name is bound even when its clause is left out, so the same binds fit any of the clause
// texts. The limit 5000000000 is above 4294967295, the largest 32-bit unsigned value, and is cut
// to it instead of wrapping round to 705032704.
TEST(SearchBinds, AllSixAlwaysBoundAndLimitCapped) {
  auto empty = search_binds(SearchFilter{}, 5000000000ULL);
  ASSERT_TRUE(empty) << empty.error();
  std::vector<std::string> names;
  // Names are collected in iteration order and compared with an alphabetical list, so the check
  // depends on the binds iterating in sorted order.
  for (const auto& [name, value] : *empty) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"excluded", "kinds", "labels", "limit", "scopes", "statuses"}));
  EXPECT_TRUE(empty->at("excluded").is_array());
  EXPECT_TRUE(empty->at("excluded").as_array().empty());
  EXPECT_EQ(json::to_compact(empty->at("limit").into_json()).value(), "4294967295");

  const SearchFilter f = full_filter(RightKind::applied);
  auto full = search_binds(f, 7);
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->at("excluded").as_array().size(), 1u);
  // Exclusions are bound as record ids, not strings, since the clauses compare them with record
  // links. The JSON form below shows the `qn_nodes` table prefix that a plain id would lack.
  EXPECT_TRUE(full->at("excluded").as_array().front().is_thing());
  EXPECT_EQ(json::to_compact(full->at("excluded").into_json()).value(),
            "[\"qn_nodes:" + f.excluded.front().as_str() + "\"]");
  EXPECT_EQ(json::to_compact(full->at("kinds").into_json()).value(), "[\"note\"]");
  EXPECT_EQ(json::to_compact(full->at("labels").into_json()).value(), "[\"décision\"]");
  EXPECT_EQ(json::to_compact(full->at("statuses").into_json()).value(), "[\"active\"]");
  EXPECT_EQ(json::to_compact(full->at("limit").into_json()).value(), "7");
}

// Scores go from high to low in a total order that places 0.0 above -0.0, and node text breaks
// ties only between identical scores. So {b, -0.0} comes after {c, 0.0} although b sorts before c,
// while the two hits at 0.5 come out as b, then c.
TEST(SearchHits, SortedByTotalOrderThenNodeText) {
  const auto a = model::NodeId::from_text_unchecked("01A");
  const auto b = model::NodeId::from_text_unchecked("01B");
  const auto c = model::NodeId::from_text_unchecked("01C");
  std::vector<ports::Hit> hits = {{c, 0.5f}, {b, -0.0f}, {a, 0.0f}, {b, 0.5f}, {a, -0.25f}, {c, 0.0f}};
  sort_hits(hits);
  const std::vector<ports::Hit> expected = {{b, 0.5f}, {c, 0.5f}, {a, 0.0f}, {c, 0.0f}, {b, -0.0f}, {a, -0.25f}};
  ASSERT_EQ(hits.size(), expected.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].node, expected[i].node) << i;
    // 0.0f == -0.0f is true, so the score comparison alone would miss two zeros in the wrong
    // order. The sign bit tells them apart.
    EXPECT_EQ(std::signbit(hits[i].score), std::signbit(expected[i].score)) << i;
    EXPECT_EQ(hits[i].score, expected[i].score) << i;
  }
}

TEST(SearchSetting, HnswEfParsing) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::uint64_t> value;
  };
  // The whole text must be decimal digits with at most one leading plus. 18446744073709551615 is
  // the largest 64-bit value and is accepted; one more overflows and gives no value instead of
  // wrapping. Zero is a real value, distinct from the empty result for unset or unreadable text.
  const Case cases[] = {
      {"64", 64},
      {"+64", 64},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {" 64", std::nullopt},
      {"64 ", std::nullopt},
      {"-64", std::nullopt},
      {"+-64", std::nullopt},
      {"++64", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"6.4", std::nullopt},
      {"0x40", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_hnsw_ef(c.text), c.value) << (c.text ? std::string(*c.text) : "<unset>");
  }
}

// The first call must come before the environment changes, because it fixes the value for the
// process. An earlier test may already have done so, hence the comparison with `first` and not
// with a set number.
TEST(SearchSetting, HnswEfReadOncePerProcess) {
  const std::optional<std::uint64_t> first = hnsw_ef_setting();
  // The new value is chosen to differ from the one already read: 78 if that was 77, otherwise 77.
  // A second read of the variable would therefore be noticed.
  ScopedEnv changed("QUORIN_HNSW_EF", first == std::optional<std::uint64_t>(77) ? "78" : "77");
  EXPECT_EQ(hnsw_ef_setting(), first);
}

// The fields of an embedding can be assigned directly, so its checks have to be repeatable on a
// finished object. Each refused case copies the valid `e` and spoils one property, which ties the
// error to that property.
TEST(SearchEmbedding, RevalidationRunsTheConstructorChecks) {
  model::Embedding e;
  e.node = some_id();
  e.model = "e5-large";
  e.model_version = "v1";
  e.vector.assign(model::kEmbeddingDimension, 0.5f);
  e.computed_at = search_time(1);
  e.content_hash = model::ContentHash::of_text("x");
  EXPECT_TRUE(revalidate_embedding(e));

  model::Embedding short_vector = e;
  short_vector.vector.pop_back();
  auto refused = revalidate_embedding(short_vector);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().get_if<model::ModelError>(), nullptr);
  EXPECT_EQ(refused.error().to_string(), "dimension 1024 attendue, 1023 reçue");

  model::Embedding infinite = e;
  infinite.vector[3] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(revalidate_embedding(infinite).error().to_string(), "vecteur avec une valeur non finie");
}

// Tests here open the store themselves instead of receiving an open one, which lets one of them
// close it halfway through.
class CandidateCheckTest : public StoreTest {};

// Each criterion runs over the same six candidates. `dead` and `missing` appear in no expected
// set: a tombstone or an absent row rules a node out whatever the filter says.
TEST_F(CandidateCheckTest, KeepsLiveNodesThatPassTheFilter) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  const model::Scope other = model::Scope::agent();
  const model::Node plain = stored_node(*store, {.label = "décision"});
  const model::Node dead = stored_node(*store, {.label = "décision", .tombstoned = true});
  const model::Node contested = stored_node(*store, {.status = model::NodeStatus::contested, .label = "décision"});
  const model::Node unlabelled = stored_node(*store);
  // This node is granted `retained` for the agent scope alone. It is therefore the one left out of
  // the "right" case and the only one kept by "right in a scope", as the others have rights over
  // the profile scope.
  const model::Node retained =
      stored_node(*store, {.rights = model::Rights::retained_only({other}), .label = "décision"});
  // Built in memory but not stored, so its id is a candidate without a row.
  const model::Node missing = make_shaped_node();
  const std::vector<model::NodeId> all = {plain.header.id,      dead.header.id,     contested.header.id,
                                          unlabelled.header.id, retained.header.id, missing.header.id};

  // The check answers with a set, so the expected nodes are gathered into one too and the order of
  // candidates plays no part.
  auto ids = [](std::initializer_list<const model::Node*> nodes) {
    std::set<model::NodeId> out;
    for (const model::Node* n : nodes) out.insert(n->header.id);
    return out;
  };
  const auto [labelled, active, transmissible, retained_elsewhere] = criterion_filters();
  struct Case {
    const char* what;
    SearchFilter filter;
    std::set<model::NodeId> passed;
  };
  const Case cases[] = {
      {"no criterion", SearchFilter{}, ids({&plain, &contested, &unlabelled, &retained})},
      {"label", labelled, ids({&plain, &contested, &retained})},
      {"status", active, ids({&plain, &unlabelled, &retained})},
      {"right", transmissible, ids({&plain, &contested, &unlabelled})},
      {"right in a scope", retained_elsewhere, ids({&retained})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto passed = check_candidates(*store, all, c.filter);
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_EQ(*passed, c.passed);
  }
  ASSERT_TRUE(store->close());
}

TEST_F(CandidateCheckTest, EmptyListRunsNoQuery) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(store->close());
  // A closed store fails every query: an empty answer shows none ran.
  auto passed = check_candidates(*store, {}, SearchFilter{});
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_TRUE(passed->empty());
  // The control for the empty list: the same closed store with a single candidate does fail, so
  // the success above cannot come from a store that still answers.
  auto refused = check_candidates(*store, {some_id()}, SearchFilter{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : magasin fermé");
}

TEST_F(CandidateCheckTest, HitReaderRefusals) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  const std::string id = some_id().as_str();
  // The text holds two statements, and the hits come from the last one; the leading `RETURN 1`
  // would not read as a list of hits.
  auto hits = read_hits(*store, "RETURN 1; RETURN [{ node: $node, score: 0.5f }];",
                        bind_list({{"node", engine::sql::Value::strand(id)}}));
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().node.as_str(), id);
  EXPECT_EQ(hits->front().score, 0.5f);

  // The row has no score. It must be refused as a store error, not turned into a hit with a
  // default score.
  auto shapeless = read_hits(*store, "RETURN [{ node: 'x' }];", BindList{});
  ASSERT_FALSE(shapeless);
  EXPECT_NE(shapeless.error().get_if<ports::PortError::Store>(), nullptr);
  ASSERT_TRUE(store->close());
}

// Rows of odd shapes the store never writes itself: the direct read must
// leave each to the statement, which then decides.
constexpr const char* kOddRows[] = {
    "UPSERT $id SET tombstoned = NONE;",
    "UPSERT $id SET tombstoned = NULL;",
    "UPSERT $id SET tombstoned = 0;",
    "UPSERT $id SET tombstoned = 'false';",
    "UPSERT $id SET tombstoned = [false];",
    "UPSERT $id SET tombstoned = <future> { false };",
    "UPSERT $id SET tombstoned = <future> { true };",
    "UPSERT $id CONTENT { tombstoned: false };",
    "UPSERT $id CONTENT { record: 'x', rights: { scopes: [] } };",
    "DELETE $id;",
};

// Puts success and failure into one comparable string. Ids come out in set order, so equal sets
// give equal text, and the "error: " prefix keeps a failed check from matching a list of ids.
std::string shown_set(const ports::Result<std::set<model::NodeId>>& passed) {
  if (!passed) return "error: " + passed.error().to_string();
  std::string out;
  for (const model::NodeId& id : *passed) out += id.as_str() + " ";
  return out;
}

// What the check must keep of a node row, worked out from what the test
// wrote to it: the shape's fields (none once a row is replaced by odd
// content) and how its tombstone reads.
struct ModelRow {
  // `odd` covers a tombstone field that is absent or holds something other than a plain boolean.
  // It fails the check just as `buried` does; only `live` passes.
  enum class Tomb { live, buried, odd };
  bool exists = false;
  Tomb tomb = Tomb::odd;
  std::optional<NodeShape> fields;
};

// Repeats the rules of the check in plain code, without calling the store, so that it can judge
// both ways of running it. Kinds, exclusions and scopes without a right are ignored here because
// the node-row clauses do not carry them.
bool model_passes(const ModelRow& row, const SearchFilter& filter) {
  if (!row.exists || row.tomb != ModelRow::Tomb::live) return false;
  const bool node_criteria = !filter.labels.empty() || !filter.statuses.empty() || filter.right.has_value();
  // A live row stripped of its fields still passes a filter that asks nothing of them, but it
  // cannot match a label, a status or a right.
  if (!row.fields) return !node_criteria;
  const NodeShape& s = *row.fields;
  // A node without a label fails any label filter; absence is not a wildcard.
  if (!filter.labels.empty() && (!s.label || std::ranges::find(filter.labels, *s.label) == filter.labels.end())) {
    return false;
  }
  if (!filter.statuses.empty() && std::ranges::find(filter.statuses, s.status) == filter.statuses.end()) return false;
  if (filter.right) {
    const bool granted = *filter.right == RightKind::retained        ? s.rights.retained
                         : *filter.right == RightKind::transmissible ? s.rights.transmissible
                                                                     : s.rights.applied;
    if (!granted) return false;
    // One shared scope is enough, as with ANYINSIDE. Scopes are looked at only inside the right's
    // branch, so a filter with scopes and no right lets every live row through.
    if (!filter.scopes.empty() && std::ranges::none_of(filter.scopes, [&](const model::Scope& scope) {
          return std::ranges::find(s.rights.scopes, scope) != s.rights.scopes.end();
        })) {
      return false;
    }
  }
  return true;
}

// The model row after kOddRows[odd] ran on it.
void apply_odd_row(ModelRow& row, std::size_t odd) {
  using Tomb = ModelRow::Tomb;
  // These numbers are positions in `kOddRows`. Adding, removing or moving an entry there means
  // changing them here, or the model will describe a different statement from the one that ran.
  if (odd == 9) {  // DELETE
    row = ModelRow{};
    return;
  }
  if (odd == 7 || odd == 8) {  // CONTENT: every other field gone
    // Entry 7 writes `tombstoned: false` and stays live; entry 8 writes no tombstone field and so
    // reads as odd. CONTENT replaces the whole row, which is why the shape's fields are dropped in
    // both cases.
    row = ModelRow{true, odd == 7 ? Tomb::live : Tomb::odd, std::nullopt};
    return;
  }
  // SET tombstoned on the row, or on a new one without other fields: only
  // false itself reads as live (a future is not the value false).
  row.exists = true;
  // `fields` is left as it was: SET keeps a row's other fields, and a row deleted earlier already
  // has none in the model.
  row.tomb = Tomb::odd;
}

// The check read straight from the rows against its statement and against
// the model of the rows written, over random rows (live, tombstoned,
// missing, odd), candidate lists in any order and every filter criterion,
// through rewrites between rounds.
TEST_F(CandidateCheckTest, DirectReadsGiveTheStatementsAnswer) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  // The fixed seed makes a failing round repeatable. All choices share this generator, so adding
  // or removing a draw changes everything drawn after it.
  std::mt19937 rng(4143);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const model::NodeStatus statuses[] = {model::NodeStatus::active, model::NodeStatus::contested};
  auto shape = [&] {
    NodeShape s;
    s.status = statuses[pick(2)];
    if (pick(3) == 0) s.rights = model::Rights::retained_only({model::Scope::agent()});
    // Half the nodes get no label; the rest are split between one the label filter accepts and one
    // it refuses.
    if (pick(2) == 0) s.label = pick(2) ? "décision" : "fait";
    s.tombstoned = pick(3) == 0;
    return s;
  };
  auto model_row = [](const NodeShape& s) {
    return ModelRow{true, s.tombstoned ? ModelRow::Tomb::buried : ModelRow::Tomb::live, s};
  };
  std::vector<model::Node> nodes;
  std::map<model::NodeId, ModelRow> rows;
  for (int i = 0; i < 24; ++i) {
    const NodeShape s = shape();
    nodes.push_back(stored_node(*store, s));
    rows[nodes.back().header.id] = model_row(s);
  }
  // These sit at positions 24 to 27. The rewrites below pick from the first 24 only, so these stay
  // missing through all rounds.
  for (int i = 0; i < 4; ++i) nodes.push_back(make_shaped_node());  // never written

  const auto [labelled, active, transmissible, retained_elsewhere] = criterion_filters();
  SearchFilter text_side;  // criteria the text rows carry: no node clause
  text_side.kinds = {model::NodeKind::note};
  text_side.scopes = {model::Scope::profile()};
  const SearchFilter filters[] = {SearchFilter{}, labelled, active, transmissible, retained_elsewhere, text_side};

  for (int round = 0; round < 40; ++round) {
    std::vector<model::NodeId> candidates;
    for (const model::Node& n : nodes) {
      if (pick(3) != 0) candidates.push_back(n.header.id);
    }
    std::shuffle(candidates.begin(), candidates.end(), rng);
    for (const SearchFilter& filter : filters) {
      std::set<model::NodeId> expected;
      for (const model::NodeId& id : candidates) {
        // For a node that was never written, `rows[id]` inserts a default entry whose `exists` is
        // false, so the model rejects it without a special case.
        if (model_passes(rows[id], filter)) expected.insert(id);
      }
      // The same check runs with the StoreRewrites shortcuts on, then off. Agreement between the
      // two would not reveal a mistake they share, so each is also held to the model, which shows
      // which side is wrong when they differ.
      const auto [direct, statement] = answers_with_and_without(*store, engine::dbs::Shortcut::StoreRewrites, [&] {
        return shown_set(check_candidates(*store, candidates, filter));
      });
      EXPECT_EQ(direct, statement) << "round " << round;
      EXPECT_EQ(direct, shown_set(expected)) << "round " << round;
      EXPECT_EQ(statement, shown_set(expected)) << "round " << round;
    }
    // Between rounds: a node rewritten with another shape, one row made odd.
    model::Node& changed = nodes[pick(24)];
    const NodeShape s = shape();
    model::Node again = make_shaped_node(s);
    // `make_shaped_node` builds a new header, so the old id is put back to overwrite the existing
    // row and not add another. The write replaces the whole content, which also restores a row
    // that an earlier round deleted or made odd.
    again.header.id = changed.header.id;
    put_node_row(*store, again);
    rows[again.header.id] = model_row(s);
    const std::size_t odd_row = pick(std::size(kOddRows));
    // This may be the node just rewritten. The model is updated in the same order as the store,
    // rewrite first and odd statement second, so it still matches.
    const model::NodeId& odd_id = nodes[pick(24)].header.id;
    auto odd = run_query(*store, kOddRows[odd_row], bind_list({{"id", record_id("qn_nodes", odd_id.as_str())}}));
    ASSERT_TRUE(odd) << odd.error();
    apply_odd_row(rows[odd_id], odd_row);
  }
  ASSERT_TRUE(store->close());
}

}  // namespace
}  // namespace qlr::store::test
