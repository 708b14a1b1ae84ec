// Breadth-first walks: the traversal under its node, budget and depth
// bounds, and the path search along outgoing relations.
#include <gtest/gtest.h>

#include "model/relation.h"
#include "ports/relation_records.h"
#include "store/graph_walk.h"
#include "tests/store/graph_fixture.h"

namespace qlr::store::test {
namespace {

using model::RelationType;
using ports::Direction;

// Fixture for the walk tests over the small graphs that each test builds for itself. A test states
// its bounds through request and reads the outcome through walk, while a test that expects an
// error calls the store directly, because walk reports one as a failure.
class GraphTraversal : public GraphTest {
 protected:
  static ports::TraversalRequest request(std::vector<model::NodeId> roots, std::uint8_t max_depth = 8,
                                         std::uint64_t max_nodes = 100, std::uint64_t budget = 100,
                                         Direction direction = Direction::outgoing) {
    // The default bounds (depth 8, 100 nodes, 100 visits) are far above what these graphs of a few
    // nodes can use, so a test that lowers one bound sees the effect of that bound alone.
    ports::TraversalRequest r;
    r.roots = std::move(roots);
    r.direction = direction;
    r.max_depth = max_depth;
    r.max_nodes = max_nodes;
    r.max_visits = budget;
    return r;
  }

  // On an error the test is marked as failed and gets an empty traversal, so the comparisons after
  // the call still run without reading a value that is not there.
  ports::Traversal walk(const ports::TraversalRequest& r) {
    auto done = store().traverse(r);
    EXPECT_TRUE(done) << done.error();
    return done ? *done : ports::Traversal{};
  }

  static std::vector<std::string> node_ids(const ports::Traversal& t) {
    std::vector<std::string> out;
    for (const auto& v : t.nodes) out.push_back(v.id.as_str());
    return out;
  }
  static std::vector<std::string> relation_ids(const ports::Traversal& t) {
    std::vector<std::string> out;
    for (const auto& r : t.relations) out.push_back(r.id.as_str());
    return out;
  }

  // Sets the flag on the stored row by a plain query. A failed assertion leaves only this helper,
  // so the calling test runs on but is already marked as failed.
  void tombstone(const model::NodeId& id) {
    ASSERT_EQ(query("UPDATE $id SET tombstoned = true RETURN NONE;", bind_list({{"id", record_id("qn_nodes", id.as_str())}})),
              "[]");
  }
};

using Ids = std::vector<std::string>;

// The comparison is exact, so a changed space or line feed in the text fails here. The condition
// passed in stands behind "target IN $centers OR", which lets a centre through whatever the
// condition says, and the last statement counts the edges before that condition is applied.
TEST(GraphStepText, LinesAreJoinedByALineFeedAndTwelveSpaces) {
  EXPECT_EQ(neighbourhood_step_text(Direction::both, "target.tombstoned = false"),
            "LET $edges = SELECT id, in, out, record FROM $node<->qn_relations\n"
            "            WHERE (array::len($types) = 0 OR kind IN $types)\n"
            "            AND (array::len($relation_statuses) = 0 OR status IN $relation_statuses)\n"
            "            AND confidence >= $confidence ORDER BY id ASC LIMIT $limit;\n"
            "            LET $candidates = SELECT record,\n"
            "            (IF in = $node { out } ELSE { in }) AS target,\n"
            "            (IF in = $node { out.kind } ELSE { in.kind }) AS kind,\n"
            "            (IF in = $node { out.scope } ELSE { in.scope }) AS scope FROM $edges;\n"
            "            SELECT record, record::id(target) AS id, kind, target.status AS status FROM $candidates "
            "WHERE target IN $centers OR (target.tombstoned = false);\n"
            "            RETURN array::len($edges);");
}

TEST_F(GraphTraversal, BoundsOfZeroAndEmptyRootsRunNoQuery) {
  auto a = node();
  // The node is created first and the store closed before the walks, so a walk that needed a query
  // would fail instead of giving the empty, truncated answer.
  ASSERT_TRUE(store().close());
  auto empty = store().traverse(request({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "frontière de parcours vide");
  for (const auto& r : {request({a}, 8, 0, 100), request({a}, 8, 100, 0)}) {
    auto done = store().traverse(r);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (ports::Traversal{{}, {}, 0, true}));
  }
}

TEST_F(GraphTraversal, RootsAreTakenOnceInOrderWithinTheBounds) {
  auto a = node(model::NodeKind::note, model::NodeStatus::active);
  auto b = node();
  auto c = node();
  link(a, c);
  struct Case {
    const char* name;
    ports::TraversalRequest request;
    Ids nodes;
    std::uint64_t explored;
    bool truncated;
  };
  // The visit count covers a root that was looked at and then refused: with max_nodes 1, roots a
  // and b give one node but two visits. With a budget of one the root uses it up, so the relation
  // to c stays unread and the walk is truncated. Stopping at depth 0 with that same relation
  // unread is not a truncation.
  const Case cases[] = {
      {"repeat", request({a, a, b}, 0), {a.as_str(), b.as_str()}, 2, false},
      {"refused by max_nodes", request({a, b}, 0, 1), {a.as_str()}, 2, true},
      {"budget of one, no step", request({a}, 3, 100, 1), {a.as_str()}, 1, true},
      {"budget cuts the roots", request({a, b, c}, 0, 100, 2), {a.as_str(), b.as_str()}, 2, true},
      {"depth 0, no step", request({a, b}, 0), {a.as_str(), b.as_str()}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = walk(c.request);
    EXPECT_EQ(node_ids(t), c.nodes);
    EXPECT_TRUE(t.relations.empty());
    EXPECT_EQ(t.visits, c.explored);
    EXPECT_EQ(t.truncated, c.truncated);
  }
  auto t = walk(request({a}, 0));
  ASSERT_EQ(t.nodes.size(), 1u);
  // A visited entry carries the kind and status of its node, which is why a was created with
  // explicit ones.
  EXPECT_EQ(t.nodes[0], (ports::Visited{a, model::NodeKind::note, model::NodeStatus::active}));
}

TEST_F(GraphTraversal, WalkExpandsBreadthFirstUpToTheDepth) {
  auto a = node();
  auto b = node();
  auto c = node();
  auto d = node();
  auto ab = link(a, b);
  auto bc = link(b, c);
  auto cd = link(c, d);
  auto ac = link(a, c, RelationType::supersedes);

  auto t = walk(request({a}, 2));
  // B and C are reached from A (in relation id order), D only from C at depth 2.
  Ids first_ring = {b.as_str(), c.as_str()};
  // Either relation may have the smaller id, so the expected order of b and c is swapped to follow
  // the ids.
  if (ac.id.as_str() < ab.id.as_str()) std::swap(first_ring[0], first_ring[1]);
  EXPECT_EQ(node_ids(t), (Ids{a.as_str(), first_ring[0], first_ring[1], d.as_str()}));
  EXPECT_EQ(t.relations.size(), 4u) << "B→C leads back to a visited node and is still recorded";
  // One root, two relations of A, one of B, one of C; D is at the depth bound.
  EXPECT_EQ(t.visits, 5u);
  EXPECT_FALSE(t.truncated);

  auto shallow = walk(request({a}, 1));
  EXPECT_EQ(node_ids(shallow).size(), 3u);
  // One root and the two relations of a make three visits; b and c sit at the depth bound, so
  // their own relations are not read.
  EXPECT_EQ(shallow.visits, 3u);

  // Walking against the arrows from d meets only c at depth 1, over the same relation that led the
  // other way.
  auto backwards = walk(request({d}, 1, 100, 100, Direction::incoming));
  EXPECT_EQ(node_ids(backwards), (Ids{d.as_str(), c.as_str()}));
  EXPECT_EQ(relation_ids(backwards), (Ids{cd.id.as_str()}));
  (void)bc;
}

TEST_F(GraphTraversal, BudgetAndNodeCapReportTruncationExactly) {
  auto a = node();
  auto b = node();
  auto c = node();
  auto ab = link(a, b);

  // The budget is used up by the one relation even though none was left.
  auto exact_budget = walk(request({a}, 4, 100, 2));
  EXPECT_EQ(node_ids(exact_budget), (Ids{a.as_str(), b.as_str()}));
  EXPECT_EQ(exact_budget.visits, 2u);
  EXPECT_TRUE(exact_budget.truncated);

  // Filling the nodes exactly without meeting another new node is no cut.
  auto exact_nodes = walk(request({a}, 4, 2, 100));
  EXPECT_EQ(node_ids(exact_nodes), (Ids{a.as_str(), b.as_str()}));
  EXPECT_FALSE(exact_nodes.truncated);

  // A new node that no longer fits is left out with its relation.
  auto ac = link(a, c);
  auto capped = walk(request({a}, 4, 2, 100));
  ASSERT_EQ(capped.nodes.size(), 2u);
  ASSERT_EQ(capped.relations.size(), 1u);
  // With room for one more node, whichever relation is read first takes the place, so the expected
  // relation is picked by the node that got in.
  EXPECT_EQ(capped.relations[0].id, capped.nodes[1].id == b ? ab.id : ac.id);
  // The root and both relations count, 1 + 2, although the second relation was left out of the
  // result.
  EXPECT_EQ(capped.visits, 3u);
  EXPECT_TRUE(capped.truncated);
}

TEST_F(GraphTraversal, NodeFilterSparesTheRootsOnly) {
  auto a = node();
  auto b = node();
  auto gone = node();
  auto ab = link(a, b);
  auto ba = link(b, a, RelationType::supersedes);
  auto bb = link(b, a, RelationType::contradicts);
  link(a, gone, RelationType::evidence_for);
  // Both a and gone carry the same flag, so the only difference between them is that a is a root.
  tombstone(a);
  tombstone(gone);

  auto t = walk(request({a}, 3));
  EXPECT_EQ(node_ids(t), (Ids{a.as_str(), b.as_str()}));
  Ids relations = relation_ids(t);
  // Relations come back in an order that depends on their ids, so both lists are sorted and
  // compared as sets.
  std::sort(relations.begin(), relations.end());
  Ids expected = {ab.id.as_str(), ba.id.as_str(), bb.id.as_str()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(relations, expected) << "both relations back to the tombstoned root are recorded";
  // The relation to the tombstoned node was read, so it counts.
  EXPECT_EQ(t.visits, 1u + 2u + 2u);
}

TEST_F(GraphTraversal, RootWithoutANodeRowIsNotFound) {
  auto a = node();
  auto missing = model::NodeId::create();
  // The root that does exist comes first, yet the whole walk fails and the error names the missing
  // one; no partial result is returned.
  auto t = store().traverse(request({a, missing}));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), ports::PortError::not_found("nœud " + missing.as_str()));
}

TEST_F(GraphTraversal, StepRefusesARowThatContradictsItsEdge) {
  auto a = node();
  auto b = node();
  // Each case changes the stored relation so that it disagrees with the edge it hangs on: first in
  // its kind, then in both ends, then only in the far end. The last gives a different message
  // because the relation still touches the node being expanded.
  struct Case {
    const char* name;
    std::function<void(model::Relation&)> damage;
    ports::RelationFilter filter;
    std::string error;
  };
  const Case cases[] = {
      {"kind the filter refuses", [](model::Relation& r) { r.key.kind = RelationType::documents; },
       {{RelationType::confirms}, {}, std::nullopt}, "magasin : adjacence filtrée du graphe corrompue"},
      {"touches another node", [&](model::Relation& r) { r.key = {b, model::NodeId::create(), r.key.kind}; }, {},
       "magasin : adjacence filtrée du graphe corrompue"},
      {"other end elsewhere", [](model::Relation& r) { r.key.to = model::NodeId::create(); }, {},
       "magasin : extrémité native du graphe corrompue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh starting node for each case keeps the walk from meeting the relations damaged by the
    // earlier ones.
    auto from = node();
    auto r = link(from, a);
    model::Relation damaged = r;
    c.damage(damaged);
    overwrite_record(r.id, damaged);
    auto req = request({from});
    req.filter = c.filter;
    auto t = store().traverse(req);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().to_string(), c.error);
  }
}

TEST_F(GraphTraversal, PathFollowsOutgoingRelationsUpToTheDepth) {
  auto a = node();
  auto b = node();
  auto c = node();
  auto d = node();
  auto ab = link(a, b);
  auto bc = link(b, c);
  auto cd = link(c, d);
  // An error and a missing path both come back as nullopt, and only the expectation inside tells
  // them apart by failing the test.
  auto path = [&](const model::NodeId& from, const model::NodeId& to, std::uint8_t depth) {
    auto found = store().neighbourhood(from, to, {}, depth);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  };

  EXPECT_EQ(path(a, c, 2), (ports::GraphPath{{a, b, c}, {ab.id, bc.id}}));
  // From a to d takes three relations, so depth 2 finds nothing and depth 3 finds the whole chain.
  EXPECT_EQ(path(a, d, 2), std::nullopt);
  EXPECT_EQ(path(a, d, 3), (ports::GraphPath{{a, b, c, d}, {ab.id, bc.id, cd.id}}));
  EXPECT_EQ(path(b, a, 5), std::nullopt) << "only outgoing relations are followed";
  EXPECT_EQ(path(a, b, 0), std::nullopt);

  auto ad = link(a, d, RelationType::supersedes);
  // The direct relation wins over the three-step chain as soon as it exists, since the search
  // returns the path with fewer steps.
  EXPECT_EQ(path(a, d, 3), (ports::GraphPath{{a, d}, {ad.id}}));
  // The filter refuses the kind of the direct relation, so the search falls back to the chain,
  // whose relations all pass it.
  auto filtered = store().neighbourhood(a, d, {{RelationType::confirms}, {}, std::nullopt}, 3);
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(*filtered, (ports::GraphPath{{a, b, c, d}, {ab.id, bc.id, cd.id}}));

  // The one-node path needs no query and no node.
  auto stranger = model::NodeId::create();
  ASSERT_TRUE(store().close());
  EXPECT_EQ(store().neighbourhood(stranger, stranger, {}, 0).value(), (ports::GraphPath{{stranger}, {}}));
}

}  // namespace
}  // namespace qlr::store::test
