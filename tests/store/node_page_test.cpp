// Node filters, pages in creation order with their cursors, and counts.
#include <gtest/gtest.h>

#include <string>

#include "model/node.h"
#include "ports/node_records.h"
#include "ports/store_records.h"
#include "store/node_paging.h"
#include "store/node_rows.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

using ports::NodeFilter;
using ports::PageRequest;
using ports::RightKind;

// Order and repeats are kept, so comparing two lists checks both, and a failure prints short ids
// instead of whole nodes.
std::vector<std::string> ids_of(const std::vector<model::Node>& nodes) {
  std::vector<std::string> ids;
  for (const auto& node : nodes) ids.push_back(node.header.id.as_str());
  return ids;
}

TEST(NodeFilterClauses, ClausesComeInTheirFixedOrder) {
  const model::Scope workspace = model::Scope::workspace(model::NodeId::create());
  struct Case {
    NodeFilter filter;
    std::string where;
    std::vector<std::string> binds;
  };
  // A scope without a right is compared with the node's own scope; together with a right it is
  // looked for in rights.scopes. With nothing left to filter, the condition is "true", so it still
  // reads as a condition in a query.
  const Case cases[] = {
      {NodeFilter{}, "tombstoned = false", {}},
      {NodeFilter{.include_tombstoned = true}, "true", {}},
      {NodeFilter{.scope = workspace}, "tombstoned = false AND scope = $scope", {"scope"}},
      {NodeFilter{.scope = workspace, .right = RightKind::transmissible, .status = model::NodeStatus::active,
                  .kind = model::NodeKind::note},
       "kind = $kind AND status = $status AND tombstoned = false AND rights.transmissible = true AND $scope IN "
       "rights.scopes",
       {"kind", "scope", "status"}},
      {NodeFilter{.right = RightKind::applied, .include_tombstoned = true}, "rights.applied = true", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto condition = node_filter_clauses(c.filter);
    ASSERT_TRUE(condition) << condition.error();
    EXPECT_EQ(condition->where, c.where);
    // The bound names come out in alphabetical order, kind, scope, status, while the clauses put
    // status before the scope. The two expectations therefore differ in order on purpose.
    std::vector<std::string> names;
    for (const auto& [name, value] : condition->binds) names.push_back(name);
    EXPECT_EQ(names, c.binds);
  }
  auto kind = node_filter_clauses(NodeFilter{.kind = model::NodeKind::subject});
  ASSERT_TRUE(kind);
  // The value is bound as the kind's text, "subject", so it can be compared with the text in the
  // rows.
  EXPECT_EQ(kind->binds.at("kind").into_json(), json::Value("subject"));
}

TEST(NodeCursor, OnlyTheThreeElementArrayIsACursor) {
  // Seconds may be negative, for an instant before 1970.
  auto text = node_cursor_text(NodeOrderKey{-5, 42, "01ABC"});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "[-5,42,\"01ABC\"]");
  auto back = parse_node_cursor(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (NodeOrderKey{-5, 42, "01ABC"}));
  // White space around the array is accepted, 999999999 is the largest valid number of
  // nanoseconds, and the id is taken as any string without being checked as an id.
  auto spaced = parse_node_cursor(" [1, 999999999, \"not an id\"]\n");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->id, "not an id");

  const std::string invalid = "magasin : curseur de nœuds invalide";
  // Nanoseconds that fit in 32 unsigned bits but reach 1000000000 get their own message, up to
  // 4294967295. From 4294967296 on, or below zero, the number does not fit and the general message
  // applies. 1.0 is not an integer, and 9223372036854775808 is one past the largest signed 64-bit
  // number of seconds.
  const std::pair<const char*, std::string> cases[] = {
      {"[1,1000000000,\"a\"]", "magasin : nanos du curseur invalides"},
      {"[1,4294967295,\"a\"]", "magasin : nanos du curseur invalides"},
      {"[1,4294967296,\"a\"]", invalid},
      {"[1,-1,\"a\"]", invalid},
      {"[1,2]", invalid},
      {"[1,2,\"a\",4]", invalid},
      {"{\"seconds\":1}", invalid},
      {"[1.0,2,\"a\"]", invalid},
      {"[9223372036854775808,2,\"a\"]", invalid},
      {"[1,2,3]", invalid},
      {"[1,2,\"a\"] x", invalid},
      {"", invalid},
  };
  for (const auto& [cursor, error] : cases) {
    SCOPED_TRACE(cursor);
    auto parsed = parse_node_cursor(cursor);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().to_string(), error);
  }
}

class NodePageTest : public NodeStoreTest {
 protected:
  // Reads from the start and follows the cursors until a page has none, giving the ids in the
  // order met. The page sizes are appended to *sizes, which must not be null; a caller that reuses
  // the vector has to clear it between walks.
  std::vector<std::string> walk(const NodeFilter& filter, std::uint64_t limit, std::vector<std::size_t>* sizes) {
    std::vector<std::string> ids;
    std::optional<std::string> after;
    // The bound ends the test if a cursor should fail to advance. A walk needs fewer than 100
    // pages, otherwise its list is cut short.
    for (int guard = 0; guard < 100; ++guard) {
      auto page = store().page(filter, PageRequest{after, limit});
      EXPECT_TRUE(page) << page.error();
      // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
      // with EXPECT_TRUE and the loop is left before the page is read.
      if (!page) break;
      sizes->push_back(page->nodes.size());
      for (auto& id : ids_of(page->nodes)) ids.push_back(id);
      if (!page->next) break;
      after = page->next;
    }
    return ids;
  }
};

TEST_F(NodePageTest, PagesFollowCreationOrderThenIdText) {
  model::Node a = make_node(std::nullopt, instant(1700000000, 1));
  model::Node b = make_node(std::nullopt, instant(1700000000, 2));
  model::Node c = make_node(std::nullopt, instant(1700000001, 0));
  // Created in the same nanosecond as b, with ids on both sides of b's.
  model::Node twin_low = make_node(std::nullopt, instant(1700000000, 2));
  // The twins get their fixed ids before they are created, so that the node row and the order row
  // are both built from the same id.
  model::Node twin_high = make_node(std::nullopt, instant(1700000000, 2));
  twin_low.header.id = model::NodeId::from_text_unchecked("00000000000000000000000000");
  twin_high.header.id = model::NodeId::from_text_unchecked("7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  // Created out of order: the order rows, not the writes, give the order.
  for (const model::Node* node : {&c, &twin_high, &a, &b, &twin_low}) created(*node);

  std::vector<std::size_t> sizes;
  // twin_low, b and twin_high share one instant, so their id text decides. In twos this gives [a,
  // twin_low], [b, twin_high], [c], and the second page starts between nodes of the same
  // nanosecond.
  EXPECT_EQ(walk(NodeFilter{}, 2, &sizes),
            ids_of({a, twin_low, b, twin_high, c}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));

  sizes.clear();
  EXPECT_EQ(walk(NodeFilter{}, 5, &sizes).size(), 5u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5})) << "exactly L nodes left: no next cursor";
  sizes.clear();
  // One node is left after a page of 4, so that page does carry a cursor, unlike the page of
  // exactly 5 above.
  EXPECT_EQ(walk(NodeFilter{}, 4, &sizes).size(), 5u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 1}));
  sizes.clear();
  // 5000000000 is more than 32 bits hold; a limit that large simply gives all the nodes on one
  // page.
  EXPECT_EQ(walk(NodeFilter{}, 5000000000ULL, &sizes).size(), 5u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5}));

  auto first = store().page(NodeFilter{}, PageRequest{std::nullopt, 1});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->next);
  // The cursor is the order key of the last node given, not of the next one to give, so reading
  // goes on strictly after it.
  EXPECT_EQ(*first->next, *node_cursor_text(node_order_key(a.header)));
}

TEST_F(NodePageTest, IndexedConditionsKeepCreationOrder) {
  // kind + tombstoned and status are what the order table's indexes cover:
  // answered from an index or not, the pages come in record-id order.
  std::vector<model::Node> subjects;
  std::vector<model::Node> all;
  // The nodes are written in a shuffled order, so pages in order of writing would fail. Subjects
  // get the nanoseconds 10 to 14 and notes 20 to 24.
  for (std::uint32_t i : {4u, 1u, 3u, 0u, 2u}) {
    model::Node subject = make_node(std::nullopt, instant(1700000000, 10 + i), model::NodeKind::subject);
    model::Node note = make_node(std::nullopt, instant(1700000000, 20 + i));
    for (const model::Node* node : {&note, &subject}) created(*node);
    subjects.push_back(subject);
    all.insert(all.end(), {subject, note});
  }
  // The time alone is enough to sort by, since the ten instants are all different and no tie has
  // to be settled by id.
  auto by_creation = [](const model::Node& a, const model::Node& b) {
    return a.header.created_at < b.header.created_at;
  };
  std::sort(subjects.begin(), subjects.end(), by_creation);
  std::sort(all.begin(), all.end(), by_creation);
  for (const NodeFilter& filter : {NodeFilter{.kind = model::NodeKind::subject},
                                   NodeFilter{.status = model::NodeStatus::active, .kind = model::NodeKind::subject}}) {
    std::vector<std::size_t> sizes;
    EXPECT_EQ(walk(filter, 2, &sizes), ids_of(subjects));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  }
  std::vector<std::size_t> sizes;
  EXPECT_EQ(walk(NodeFilter{.status = model::NodeStatus::active}, 3, &sizes), ids_of(all));
  // Ten nodes in threes: three full pages and one with the last node.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 3, 1}));
}

TEST_F(NodePageTest, AKindWithItsTombstonesPagesInCreationOrder) {
  // Buried and live nodes of one kind alternate in creation order, which
  // an index on (kind, tombstoned) does not keep: the pages still list
  // each node once, in creation order.
  std::vector<model::Node> subjects;
  for (std::uint32_t i = 0; i < 7; ++i) {
    model::Node subject = make_node(std::nullopt, instant(1700000000, 10 + i), model::NodeKind::subject);
    // The even numbers 0, 2, 4 and 6 are buried and 1, 3 and 5 are live. Reading all live nodes
    // first and all buried ones after would give another order than the one expected.
    if (i % 2 == 0) {
      subject.state.tombstone = model::Tombstone{"doublon", instant(1700000000, 10 + i), model::Actor::system()};
    }
    created(subject);
    subjects.push_back(subject);
  }
  // This node is older than all the subjects but of another kind, so it would come first if the
  // kind were not filtered.
  created(make_node(std::nullopt, instant(1700000000, 5)));
  const NodeFilter filter{.include_tombstoned = true, .kind = model::NodeKind::subject};
  std::vector<std::size_t> sizes;
  EXPECT_EQ(walk(filter, 2, &sizes), ids_of(subjects));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 2, 1}));
  sizes.clear();
  // The same list must come when it fits on one page, without any cursor in play.
  EXPECT_EQ(walk(filter, 10, &sizes), ids_of(subjects));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{7}));
}

TEST_F(NodePageTest, LimitZeroReadsNothingAndCursorsAreChecked) {
  created(make_node());
  // A limit of 0 is answered before the cursor is looked at, so even a text that is no cursor
  // gives an empty page and not an error.
  auto empty = store().page(NodeFilter{}, PageRequest{"not a cursor", 0});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ports::NodePage{});

  // With a limit above 0 the cursor is parsed, and the parser's two messages come through page
  // unchanged.
  auto nanos = store().page(NodeFilter{}, PageRequest{"[1,1000000000,\"x\"]", 10});
  ASSERT_FALSE(nanos);
  EXPECT_EQ(nanos.error().to_string(), "magasin : nanos du curseur invalides");
  for (const char* cursor : {"[1,2]", "{}"}) {
    auto bad = store().page(NodeFilter{}, PageRequest{cursor, 10});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "magasin : curseur de nœuds invalide");
  }

  // A cursor is a position: it works without its node.
  auto after_all = store().page(NodeFilter{}, PageRequest{"[1800000000,0,\"gone\"]", 10});
  ASSERT_TRUE(after_all) << after_all.error();
  // A position after the last node is not an error: the page is empty and has no next cursor.
  EXPECT_TRUE(after_all->nodes.empty());
  EXPECT_FALSE(after_all->next);
}

TEST_F(NodePageTest, FiltersSelectTheSameNodesForPagesAndCounts) {
  const model::Scope workspace = model::Scope::workspace(model::NodeId::create());
  model::Node live = make_node(std::nullopt, instant(1700000000, 1));
  model::Node buried = make_node(std::nullopt, instant(1700000000, 2));
  buried.state.tombstone = model::Tombstone{"doublon", instant(1700000000, 2), model::Actor::system()};
  model::Node shared = make_node(std::nullopt, instant(1700000000, 3), model::NodeKind::subject);
  // shared names the workspace in its rights and homed has it as its own scope. The two readings
  // of the scope filter thus find one node each, and never the same one.
  shared.state.rights = model::Rights::full({model::Scope::profile(), workspace});
  model::Node homed = make_node(std::nullopt, instant(1700000000, 4));
  homed.header.scope = workspace;
  homed.state.status = model::NodeStatus::archived;
  for (const model::Node* node : {&live, &buried, &shared, &homed}) created(*node);

  struct Case {
    const char* what;
    NodeFilter filter;
    std::vector<model::Node> expected;
  };
  const Case cases[] = {
      {"default leaves tombstones out", NodeFilter{}, {live, shared, homed}},
      {"with tombstones", NodeFilter{.include_tombstoned = true}, {live, buried, shared, homed}},
      {"right and scope look into the rights", NodeFilter{.scope = workspace, .right = RightKind::retained}, {shared}},
      {"scope alone is the home scope", NodeFilter{.scope = workspace}, {homed}},
      {"right alone", NodeFilter{.right = RightKind::applied}, {shared}},
      {"kind", NodeFilter{.kind = model::NodeKind::subject}, {shared}},
      {"status", NodeFilter{.status = model::NodeStatus::archived}, {homed}},
      {"nothing matches", NodeFilter{.status = model::NodeStatus::revoked}, {}},
  };
  // The limit of 10 is above the four nodes stored, so a page holds all that match and its size
  // can be compared with the count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = store().page(c.filter, PageRequest{std::nullopt, 10});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(ids_of(page->nodes), ids_of(c.expected));
    auto count = store().count(c.filter);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, c.expected.size());
  }
}

TEST_F(NodePageTest, OrderRowDisagreeingWithItsRecordIsCorrupt) {
  model::Node node = make_node();
  node.state.status = model::NodeStatus::archived;
  created(node);
  // The plain status of the order row says active, its record archived.
  auto changed = run_query(store(), "UPDATE $id SET status = 'active';",
                           bind_list({{"id", record_id("qn_node_order", node_order_id(node_order_key(node.header)))}}));
  ASSERT_TRUE(changed) << changed.error();
  // The filter finds the order row by its changed status, then the decoded record does not match
  // it. The read fails as a whole instead of dropping the node or giving one that does not fit the
  // filter.
  auto page = store().page(NodeFilter{.status = model::NodeStatus::active}, PageRequest{std::nullopt, 10});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().to_string(), "magasin : index de filtre de nœuds corrompu");
}

}  // namespace
}  // namespace qlr::store::test
