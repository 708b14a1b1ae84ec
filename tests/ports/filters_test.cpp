/*
 * These tests pin down the rules by which records are selected and decoded, without any store
 * behind them. The filter tests build one or a few records and run them through tables of filters,
 * where an unset field places no restriction and the fields that are set must all hold. The
 * decoding tests feed JSON to from_json and compare the exact error messages, so rewording a
 * message breaks them.
 */
#include "ports/node_records.h"
#include "ports/relation_records.h"
#include "ports/work_records.h"

#include "platform/json.h"
#include "platform/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qlr::ports {
namespace {

// The ids differ only in their last character, which must be one that NodeId::parse accepts.
model::NodeId id(char last) {
  return model::NodeId::parse(std::string("01ARZ3NDEKTSV4RRFFQ69G5FA") + last).value();
}

// A node refers to scopes in two places: its home in the header, and the scopes listed in its
// rights. The filter tests depend on keeping the two apart.
model::Node node_in(model::Scope home, model::Rights rights, bool tombstoned = false) {
  model::Node n;
  n.header.id = id('V');
  n.header.kind = model::NodeKind::knowledge;
  n.header.scope = std::move(home);
  n.state.status = model::NodeStatus::active;
  n.state.rights = std::move(rights);
  if (tombstoned) n.state.tombstone = model::Tombstone{"doublon", {}, model::Actor::system()};
  return n;
}

TEST(NodeFilter, MatchingRules) {
  const auto s = model::Scope::subject(id('A'));
  const auto w = model::Scope::workspace(id('B'));
  // The first two nodes are opposites: one lives in s without granting the applied right there,
  // the other lives in w but grants full rights to s. Any filter that mixes up home and rights
  // gives the wrong answer for one of them.
  const auto live_in_s = node_in(s, model::Rights::retained_only({}));
  const auto applied_elsewhere = node_in(w, model::Rights::full({s}));
  const auto tombstoned = node_in(s, model::Rights::full({s}), true);

  struct Case {
    const char* name;
    NodeFilter filter;
    const model::Node* node;
    bool matches;
  };
  // With scope and right together, the scope is sought in the rights list, so applied_elsewhere
  // matches and live_in_s does not. With scope alone, as in the next filter, the home is compared
  // and the two answers swap.
  NodeFilter s_applied{s, RightKind::applied};
  NodeFilter only_scope_s{s};
  NodeFilter only_applied{std::nullopt, RightKind::applied};
  NodeFilter with_tombstones;
  with_tombstones.include_tombstoned = true;
  NodeFilter of_kind;
  of_kind.kind = model::NodeKind::subject;
  NodeFilter of_status;
  of_status.status = model::NodeStatus::active;
  const Case cases[] = {
      {"default takes a live node", {}, &live_in_s, true},
      {"default leaves a tombstoned node", {}, &tombstoned, false},
      {"tombstones on request", with_tombstones, &tombstoned, true},
      {"scope and right: home scope alone does not count", s_applied, &live_in_s, false},
      {"scope and right: listed scope with the grant", s_applied, &applied_elsewhere, true},
      {"scope only: the home scope", only_scope_s, &live_in_s, true},
      {"scope only: rights scopes do not count", only_scope_s, &applied_elsewhere, false},
      {"right only", only_applied, &live_in_s, false},
      {"kind", of_kind, &live_in_s, false},
      {"status", of_status, &live_in_s, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filter.matches(*c.node), c.matches) << c.name;
}

TEST(RelationFilter, MatchingRules) {
  model::Relation r;
  r.key.kind = model::RelationType::confirms;
  r.status = model::RelationStatus::validated;
  r.confidence = 0.5f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    RelationFilter filter;
    float confidence;
    bool matches;
  };
  // An empty list accepts everything, and a list with several entries accepts any one of them. NaN
  // fails on either side because every ordered comparison with it is false: the check has to ask
  // whether confidence >= bound, since rejecting on confidence < bound would let NaN through.
  const Case cases[] = {
      {{}, 0.5f, true},
      {{{}, {}, 0.5f}, 0.5f, true},  // the bound is inclusive
      {{{}, {}, 0.6f}, 0.5f, false},
      {{{}, {}, 0.5f}, nan, false},
      {{{}, {}, nan}, 0.5f, false},
      {{{model::RelationType::supersedes, model::RelationType::confirms}}, 0.5f, true},
      {{{model::RelationType::supersedes}}, 0.5f, false},
      {{{}, {model::RelationStatus::proposed}}, 0.5f, false},
  };
  for (const auto& c : cases) {
    r.confidence = c.confidence;
    EXPECT_EQ(c.filter.matches(r), c.matches);
  }
}

TEST(WorkFilters, ListingAndClaimRules) {
  const auto session = model::StreamId::session(id('S'));
  const auto node = model::StreamId::node(id('N'));
  model::Work work;
  work.aggregate = session;
  work.class_ = model::WorkClass::episode;
  work.key.kind = model::WorkKind::create("resume").value();

  WorkFilter running;
  running.status = model::WorkStatus::running;
  // All three fields are set and must hold together. The work's status is never assigned above, so
  // this also shows that a new Work starts as pending.
  WorkFilter of_session_episodes{session, model::WorkClass::episode, model::WorkStatus::pending};
  WorkFilter of_node{node};
  EXPECT_TRUE(WorkFilter{}.matches(work));
  EXPECT_TRUE(of_session_episodes.matches(work));
  EXPECT_FALSE(running.matches(work));
  EXPECT_FALSE(of_node.matches(work));

  struct Case {
    const char* name;
    ClaimRequest request;
    bool accepts;
  };
  ClaimRequest sessions_only;
  sessions_only.sessions_only = true;
  ClaimRequest busy;
  // The list holds two streams, and one of them being the work's own aggregate is enough to refuse
  // it.
  busy.busy_aggregates = {node, session};
  ClaimRequest skipped;
  skipped.skipped_kinds = {model::WorkKind::create("resume").value()};
  ClaimRequest other_class;  // the class belongs to the claim, not to this test
  // accepts() says yes although the work is an episode, so whoever performs the claim has to
  // compare the classes separately.
  other_class.classes = {model::WorkClass::maintenance};
  const Case cases[] = {
      {"anything", {}, true},
      {"sessions only, a session", sessions_only, true},
      {"busy aggregate", busy, false},
      {"skipped kind", skipped, false},
      {"class left to the claim", other_class, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.request.accepts(work), c.accepts) << c.name;
  // Only the aggregate changes, from a session to a node stream, and that alone turns the
  // sessions_only answer round.
  work.aggregate = node;
  EXPECT_FALSE(sessions_only.accepts(work));
}

TEST(TypeLabel, TakesTheFirstTextOfTypeThenNature) {
  model::Node n;
  EXPECT_EQ(type_label(n), std::nullopt);
  // An integer under "type" is passed over, not converted to text, so the label falls through to
  // "nature". Once "type" holds text, it wins.
  n.state.attributes["type"] = model::AttrValue::integer(3);
  n.state.attributes["nature"] = model::AttrValue::text("décision");
  EXPECT_EQ(type_label(n), "décision");
  n.state.attributes["type"] = model::AttrValue::text("note");
  EXPECT_EQ(type_label(n), "note");
}

TEST(HitDecoding, MapOrSequence) {
  const std::string node = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  Hit hit;
  // In the map form the order of fields is free and the unknown field x is ignored. The score 0.25
  // is exact in binary, so comparing floats for equality is sound here.
  ASSERT_TRUE(from_json(json::parse(R"({"score":0.25,"x":[],"node":")" + node + "\"}").value(),
                        hit)
                  .has_value());
  EXPECT_EQ(hit, (Hit{model::NodeId::from_text_unchecked(node), 0.25f}));
  // The sequence form goes by position, node then score, and an integer is accepted as the score.
  ASSERT_TRUE(from_json(json::parse("[\"" + node + "\",1]").value(), hit).has_value());

  struct Refusal {
    const char* text;
    const char* message;
  };
  // The first entry has a node text that is no valid id, yet the complaint is about the missing
  // score: the id's form is not checked in decoding.
  const Refusal refusals[] = {
      {R"({"node":"x"})", "missing field `score`"},
      {R"(["x"])", "invalid length 1, expected struct Hit with 2 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Hit"},
  };
  for (const auto& r : refusals) {
    auto value = json::parse(r.text);
    ASSERT_TRUE(value.has_value()) << r.text;
    auto decoded = from_json(*value, hit);
    ASSERT_FALSE(decoded.has_value()) << r.text;
    EXPECT_EQ(decoded.error().message, r.message) << r.text;
  }
}

TEST(VisitedDecoding, NeedsItsThreeFields) {
  Visited v;
  ASSERT_TRUE(
      from_json(json::parse(R"({"id":"n","kind":"subject","status":"active"})").value(), v)
          .has_value());
  EXPECT_EQ(v.kind, model::NodeKind::subject);
  // By position the fields are id, kind and status. A list of two is refused for its length, not
  // read as a record with a default status.
  auto short_list = from_json(json::parse(R"(["n","subject"])").value(), v);
  ASSERT_FALSE(short_list.has_value());
  EXPECT_EQ(short_list.error().message,
            "invalid length 2, expected struct Visited with 3 elements");
}

}  // namespace
}  // namespace qlr::ports
