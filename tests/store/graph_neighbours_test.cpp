// Neighbour reads follow the engine's edges from the node row in one
// direction, filter in the engine and check every relation again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "model/relation.h"
#include "ports/relation_records.h"
#include "tests/store/graph_fixture.h"

namespace qlr::store::test {
namespace {

using model::RelationStatus;
using model::RelationType;
using ports::Direction;

// Runs neighbour reads on the fixture's open store and reduces them to sorted id pairs, so that
// tests can compare whole results with plain equality.
class GraphNeighbours : public GraphTest {
 protected:
  // (relation id, other end) pairs, sorted: the engine promises no order.
  std::vector<std::pair<std::string, std::string>> read(const model::NodeId& node, Direction direction,
                                                        const ports::RelationFilter& filter = {},
                                                        std::uint64_t limit = 100) {
    // A failed read is recorded as a test failure and then returned as an empty list. Expecting
    // Pairs{} therefore still tells "no neighbours" from "the read failed".
    auto found = store().neighbours(node, direction, filter, limit);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::pair<std::string, std::string>> out;
    if (!found) return out;
    for (const auto& n : *found) out.emplace_back(n.relation.id.as_str(), n.node.as_str());
    std::sort(out.begin(), out.end());
    return out;
  }
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Relation ids are created at run time, so the expected pairs cannot be written in their final
  // order and get the same sort as read().
  static Pairs sorted(Pairs p) {
    std::sort(p.begin(), p.end());
    return p;
  }
};

// The graph is a to b, b to c, and c back to b, so b and c are joined by two relations, one each
// way.
TEST_F(GraphNeighbours, DirectionChoosesTheEdgesAndNamesTheOtherEnd) {
  auto a = node();
  auto b = node();
  auto c = node();
  auto ab = link(a, b);
  auto bc = link(b, c);
  auto cb = link(c, b, RelationType::supersedes);

  EXPECT_EQ(read(b, Direction::incoming), sorted({{ab.id.as_str(), a.as_str()}, {cb.id.as_str(), c.as_str()}}));
  EXPECT_EQ(read(b, Direction::outgoing), sorted({{bc.id.as_str(), c.as_str()}}));
  EXPECT_EQ(read(a, Direction::incoming), Pairs{});
  // The same neighbour b appears twice, once for each relation: results are per relation and are
  // not merged by node.
  EXPECT_EQ(read(c, Direction::both), sorted({{bc.id.as_str(), b.as_str()}, {cb.id.as_str(), b.as_str()}}));
  auto full = store().neighbours(b, Direction::both, {}, 100);
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->size(), 3u);
  // The relation carried by a neighbour must equal the one get_relation reads by id, in full and
  // not only in its id.
  for (const auto& n : *full) EXPECT_EQ(store().get_relation(n.relation.id).value(), n.relation);

  // Nothing around a node without relations or without a row.
  EXPECT_EQ(read(node(), Direction::both), Pairs{});
  // This id was never stored. The read must succeed with nothing, not report a missing node.
  EXPECT_EQ(read(model::NodeId::create(), Direction::both), Pairs{});
}

// The three relations differ in type, status and confidence at once, so each criterion picks out
// its own subset.
TEST_F(GraphNeighbours, FilterAndLimitApplyInTheEngine) {
  auto a = node();
  auto zero = link(a, node(), RelationType::confirms, RelationStatus::proposed, 0.0f);
  auto low = link(a, node(), RelationType::supersedes, RelationStatus::validated, 0.4f);
  auto high = link(a, node(), RelationType::contradicts, RelationStatus::rejected, 0.9f);
  // Keeps only the relation ids. They stay sorted because read() orders its pairs by relation id
  // first.
  auto ids = [&](const ports::RelationFilter& filter, std::uint64_t limit = 100) {
    std::vector<std::string> out;
    for (const auto& [id, other] : read(a, Direction::outgoing, filter, limit)) out.push_back(id);
    return out;
  };
  auto sorted_ids = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  struct Case {
    const char* name;
    ports::RelationFilter filter;
    std::vector<std::string> expected;
  };
  // An empty list or nullopt leaves that criterion open, which is why the first case also returns
  // the relation with confidence 0. The confidence bound is inclusive: 0.4 keeps low, stored at
  // exactly 0.4, and drops zero. Criteria add up: in the last case the only confirms relation is
  // proposed, so asking for rejected leaves nothing.
  const Case cases[] = {
      {"no criterion", {}, sorted_ids({zero.id.as_str(), low.id.as_str(), high.id.as_str()})},
      {"types", {{RelationType::supersedes, RelationType::contradicts}, {}, std::nullopt},
       sorted_ids({low.id.as_str(), high.id.as_str()})},
      {"statuses", {{}, {RelationStatus::proposed}, std::nullopt}, {zero.id.as_str()}},
      {"confidence", {{}, {}, 0.4f}, sorted_ids({low.id.as_str(), high.id.as_str()})},
      {"all three", {{RelationType::supersedes}, {RelationStatus::validated}, 0.4f}, {low.id.as_str()}},
      {"none pass", {{RelationType::confirms}, {RelationStatus::rejected}, std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.filter), c.expected);
  }
  // Only the count is checked, because which two of the three come back is not fixed.
  EXPECT_EQ(ids({}, 2).size(), 2u);
  // The bound written into the query stops at 4294967295.
  EXPECT_EQ(ids({}, std::numeric_limits<std::uint64_t>::max()).size(), 3u);
}

TEST_F(GraphNeighbours, LimitZeroRunsNoQuery) {
  auto a = node();
  link(a, node());
  // Closing first makes any query fail. The same call then succeeds with limit 0 and fails with
  // limit 1, which shows that zero is answered before the store is used.
  ASSERT_TRUE(store().close());
  auto found = store().neighbours(a, Direction::both, {}, 0);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(store().neighbours(a, Direction::both, {}, 1).error().to_string(), "magasin : magasin fermé");
}

// Only the record text is replaced; the edge and the other fields of its row stay as link() wrote
// them. Each case makes the two disagree in one way and expects the whole read to fail, not to
// skip the row.
TEST_F(GraphNeighbours, RelationThatContradictsItsEdgeIsCorruption) {
  auto a = node();
  auto b = node();
  struct Case {
    const char* name;
    std::function<void(model::Relation&)> damage;
    ports::RelationFilter filter;
    std::string error;
  };
  // In the first case the row is still found as proposed while its record says rejected. In the
  // second the record names b and a new id, though the edge runs from the case's own node to a.
  const Case cases[] = {
      {"status the filter refuses", [](model::Relation& r) { r.status = RelationStatus::rejected; },
       {{}, {RelationStatus::proposed}, std::nullopt}, "magasin : index de filtre de relation corrompu"},
      {"ends elsewhere", [&](model::Relation& r) { r.key = {b, model::NodeId::create(), r.key.kind}; }, {},
       "magasin : extrémité de relation corrompue"},
      {"version 0", [](model::Relation& r) { r.version = 0; }, {}, "magasin : version de relation nulle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new start node for each case keeps the relation damaged by an earlier case out of this
    // outgoing read, even though all of them end at a.
    auto from = node();
    auto r = link(from, a);
    model::Relation damaged = r;
    c.damage(damaged);
    overwrite_record(r.id, damaged);
    auto found = store().neighbours(from, Direction::outgoing, c.filter, 10);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace qlr::store::test
