/*
 * Checks how a relation is built, changed and carried through JSON, with exact texts for what is
 * written and message fragments for what is refused. sample() supplies a valid relation. The
 * change tests pass it to apply_change, which leaves its input alone and hands back a new value or
 * an error; the form tests edit its written text or value tree before reading it back. Reading is
 * checked apart from the create functions, since the two do not accept the same values.
 */
#include "model/relation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "json_support.h"
#include "model/serde.h"

namespace qlr::model {
namespace {

using testing::at;
using testing::compact;
using testing::expect_refused;
using testing::read;

// The two ids differ in their last character alone, so the exact texts below catch ends that are
// swapped or written twice.
const NodeId kA = NodeId::from_text_unchecked("01HZX3K8Q9V7R2M4N6P8T0W2Y4");
const NodeId kB = NodeId::from_text_unchecked("01HZX3K8Q9V7R2M4N6P8T0W2Y5");

// Each call draws a fresh id, so two samples are unequal even with the same arguments; a test that
// compares must keep its own copy. 0.7f has no exact binary form, which lets the form tests tell
// 32-bit from 64-bit number writing.
Relation sample(RelationStatus status = RelationStatus::validated) {
  return Relation::create(*RelationKey::create(kA, kB, RelationType::evidence_for), status,
                          *Confidence::create(0.7f), CreatedBy::worker("indexer"),
                          *Provenance::system("store", at(0)), at(1709294400));
}

TEST(RelationTypeTest, NamesIndexesAndReading) {
  for (size_t i = 0; i < kRelationTypeCount; ++i) {
    // The cast relies on the enumerators running from 0 to kRelationTypeCount - 1 without a gap.
    const auto t = static_cast<RelationType>(i);
    EXPECT_EQ(*read<RelationType>(compact(to_json(t))), t);
  }
  EXPECT_EQ(as_str(RelationType::resonates_with), "resonates_with");
  // Ties a name to its index: reordering the enumerators would break this line even though the
  // names would still round-trip.
  EXPECT_EQ(as_str(static_cast<RelationType>(30)), "possible_duplicate");
  // A variant may also come as an object whose single member holds null; the 1 tried in its place
  // below is refused.
  EXPECT_EQ(*read<RelationType>(R"({"documents":null})"), RelationType::documents);
  // Names match exactly: a capital, a hyphen for the underscore or a trailing space makes the
  // variant unknown.
  for (auto bad : {R"("Resonates_with")", R"("resonates-with")", R"("resonates_with ")"})
    expect_refused<RelationType>(bad, "unknown variant");
  expect_refused<RelationType>("0", "invalid type");
  expect_refused<RelationType>(R"({"documents":1})", "invalid type");
}

TEST(CreatedByTest, FormsAndReading) {
  EXPECT_EQ(compact(to_json(CreatedBy::worker("indexer"))),
            R"({"kind":"worker","name":"indexer"})");
  EXPECT_EQ(compact(to_json(CreatedBy::resonance())), R"({"kind":"resonance"})");
  EXPECT_EQ(*read<CreatedBy>(R"({"name":"indexer","kind":"worker"})"),
            CreatedBy::worker("indexer"));
  // For a person a null name counts as absent, while a string there is a type error, as the name
  // "x" below shows.
  EXPECT_EQ(*read<CreatedBy>(R"({"kind":"person","name":null})"), CreatedBy::person());
  EXPECT_EQ(*read<CreatedBy>(R"({"kind":"system","extra":{"a":1}})"), CreatedBy::system());
  // The array form is positional, kind then name, and its length is checked: a person carries no
  // name, yet one element alone is refused below.
  EXPECT_EQ(*read<CreatedBy>(R"(["worker","w"])"), CreatedBy::worker("w"));
  testing::expect_round_trip(CreatedBy::worker(""));
  expect_refused<CreatedBy>(R"({"kind":"worker"})", "missing field `name`");
  expect_refused<CreatedBy>(R"({"kind":"person","name":"x"})", "invalid type");
  // The repeat is refused even though both members agree, so neither the first nor the last one
  // wins.
  testing::expect_value_refused<CreatedBy>(testing::obj({{"kind", "person"}, {"kind", "person"}}),
                                           "duplicate field `kind`");
  expect_refused<CreatedBy>(R"(["person"])",
                            "invalid length 1, expected adjacently tagged enum CreatedBy");
  expect_refused<CreatedBy>(R"({"kind":"robot"})",
                            "expected one of `person`, `worker`, `resonance`, `system`");
  EXPECT_TRUE(CreatedBy::system().is_person_or_system());
  EXPECT_FALSE(CreatedBy::resonance().is_person_or_system());
}

TEST(RelationConstructionTest, KeyAndConfidence) {
  EXPECT_EQ(RelationKey::create(kA, kA, RelationType::confirms).error().to_string(),
            "une relation relie deux nœuds distincts");
  // Direction is part of the key: swapping the ends gives a different relation.
  EXPECT_NE(*RelationKey::create(kA, kB, RelationType::confirms),
            *RelationKey::create(kB, kA, RelationType::confirms));

  // Each value is paired with the text the message shows for it, so 2.0f must print as 2. NaN
  // compares false with both bounds, so a check written only as "below 0 or above 1" would let it
  // through.
  const std::vector<std::pair<float, std::string>> refused = {
      {1.5f, "1.5"}, {-0.1f, "-0.1"}, {2.0f, "2"}, {NAN, "NaN"}, {INFINITY, "inf"}};
  for (const auto& [value, shown] : refused)
    EXPECT_EQ(Confidence::create(value).error().to_string(), "confiance hors [0,1] : " + shown);
  // Both bounds belong to the range, and -0.0f passes because it equals 0.0f.
  for (float ok : {0.0f, 1.0f, -0.0f, 0.5f}) EXPECT_TRUE(Confidence::create(ok).has_value()) << ok;
  EXPECT_EQ(Confidence::certain().get(), 1.0f);
}

TEST(RelationConstructionTest, NewRelationAndDecisionRule) {
  const Relation r = sample();
  EXPECT_EQ(r.version, 1u);
  EXPECT_FALSE(r.last_confirmed_at.has_value());
  EXPECT_NE(sample().id, r.id);

  const Relation proposed = sample(RelationStatus::proposed);
  // A validated relation holds against a proposed status coming from a worker or from resonance.
  // It yields to a person, and there is nothing to hold when the new status is the same or when
  // the relation is itself still proposed.
  EXPECT_TRUE(r.keeps_decision(RelationStatus::proposed, CreatedBy::worker("w")));
  EXPECT_TRUE(r.keeps_decision(RelationStatus::proposed, CreatedBy::resonance()));
  EXPECT_FALSE(r.keeps_decision(RelationStatus::proposed, CreatedBy::person()));
  EXPECT_FALSE(r.keeps_decision(RelationStatus::validated, CreatedBy::worker("w")));
  EXPECT_FALSE(proposed.keeps_decision(RelationStatus::proposed, CreatedBy::worker("w")));
}

TEST(RelationChangeTest, ApplyAndNames) {
  Relation r = sample();
  // Starting from 4 shows that a change adds one to the current version instead of setting a fixed
  // number.
  r.version = 4;
  auto confirmed = r.apply_change(RelationChange::confirm(), at(500));
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_EQ(confirmed->version, 5u);
  EXPECT_EQ(confirmed->last_confirmed_at, at(500));
  EXPECT_EQ(confirmed->status, r.status);
  // The confirmation time follows the argument, not the later of the two: after at(500), a confirm
  // at(100) moves it back and still takes the version from 5 to 6.
  auto earlier = confirmed->apply_change(RelationChange::confirm(), at(100));
  EXPECT_EQ(earlier->version, 6u);
  EXPECT_EQ(earlier->last_confirmed_at, at(100));

  auto back =
      r.apply_change(RelationChange::set_status(RelationStatus::proposed, Actor::person()), at(0));
  EXPECT_EQ(back->status, RelationStatus::proposed);
  // Setting the status already held still counts as a change: the version goes from 4 to 5 and
  // nothing else moves.
  auto same = r.apply_change(RelationChange::set_status(r.status, Actor::person()), at(0));
  Relation expected = r;
  expected.version = 5;
  EXPECT_EQ(*same, expected);
  // apply_change stores the confidence as given; the [0,1] check belongs to Confidence::create.
  auto loud = r.apply_change(RelationChange::set_confidence(1.5f), at(0));
  EXPECT_EQ(loud->confidence, 1.5f);
  EXPECT_EQ(loud->id, r.id);
  EXPECT_EQ(loud->key, r.key);
  EXPECT_EQ(loud->created_at, r.created_at);
  // No version follows UINT64_MAX, so the change is refused instead of wrapping to 0.
  r.version = UINT64_MAX;
  EXPECT_FALSE(r.apply_change(RelationChange::confirm(), at(0)).has_value());

  EXPECT_EQ(RelationChange::set_status(RelationStatus::rejected, Actor::person()).event_name(),
            "relation.status-set");
  EXPECT_EQ(RelationChange::confirm().event_name(), "relation.confirmed");
  EXPECT_EQ(RelationChange::set_confidence(0).event_name(), "relation.confidence-set");
  EXPECT_EQ(compact(to_json(RelationChange::set_status(RelationStatus::rejected, Actor::person()))),
            R"({"change":"set_status","value":{"status":"rejected","by":{"kind":"person"}}})");
  EXPECT_EQ(compact(to_json(RelationChange::confirm())), R"({"change":"confirm"})");
  EXPECT_EQ(compact(to_json(RelationChange::set_confidence(0.5f))),
            R"({"change":"set_confidence","value":0.5})");
  // Widened to 64 bits in a change, shortest 32-bit text in a relation.
  EXPECT_EQ(compact(to_json(RelationChange::set_confidence(0.7f))),
            R"({"change":"set_confidence","value":0.699999988079071})");
}

TEST(RelationFormTest, WrittenAndRead) {
  const Relation r = sample();
  const std::string text = compact(to_json(r));
  // Member order is part of the written form. The provenance is spliced in from its own to_json,
  // so its inner layout is not pinned here.
  EXPECT_EQ(text,
            R"({"id":")" + r.id.as_str() + R"(","key":{"from":")" + kA.as_str() + R"(","to":")" +
                kB.as_str() +
                R"(","kind":"evidence_for"},"status":"validated","confidence":0.7,)"
                R"("created_by":{"kind":"worker","name":"indexer"},"provenance":)" +
                compact(to_json(r.provenance)) +
                R"(,"created_at":"2024-03-01T12:00:00Z","last_confirmed_at":null,"version":1})");
  testing::expect_round_trip(r);
  Relation confirmed = *r.apply_change(RelationChange::confirm(), at(7));
  testing::expect_round_trip(confirmed);
  // A whole number keeps its decimal part, so 1.0 is not written as the integer 1.
  EXPECT_EQ(compact(to_json(Relation{.confidence = 1.0f})).find("\"confidence\":1.0") !=
                std::string::npos,
            true);

  std::string no_confirm = text;
  // The 25 is the length of the text replaced, comma included. One edit covers two rules: an
  // absent last_confirmed_at reads as no value, and the unknown score is skipped.
  no_confirm.replace(no_confirm.find(R"("last_confirmed_at":null,)"), 25, R"("score":3,)");
  EXPECT_EQ(*read<Relation>(no_confirm), r);
  std::string zero = text;
  zero.replace(zero.find(R"("version":1)"), 11, R"("version":0)");
  EXPECT_EQ(read<Relation>(zero)->version, 0u);
  std::string no_version = text;
  no_version.replace(no_version.find(R"(,"version":1)"), 12, "");
  expect_refused<Relation>(no_version, "missing field `version`");
  std::string active = text;
  active.replace(active.find(R"("validated")"), 11, R"("active")");
  expect_refused<Relation>(active, "unknown variant `active`");
  std::string null_conf = text;
  null_conf.replace(null_conf.find("0.7"), 3, "null");
  expect_refused<Relation>(null_conf, "invalid type");

  auto parsed = testing::J(text);
  json::Object dup = parsed.as_object();
  dup.push_back({"last_confirmed_at", json::Value()});
  // Index 7 is last_confirmed_at in written order. With null in both copies, the refusal shows
  // that a repeat is noticed even when no value was stored.
  dup[7].value = json::Value();
  testing::expect_value_refused<Relation>(json::Value(dup), "duplicate field `last_confirmed_at`");

  json::Array as_array;
  // The array form takes the values in the order the object writes them, so moving a field changes
  // what an array means.
  for (const auto& m : parsed.as_object()) as_array.push_back(m.value);
  EXPECT_EQ(*testing::read_value<Relation>(json::Value(as_array)), r);
  as_array.pop_back();
  testing::expect_value_refused<Relation>(
      json::Value(as_array), "invalid length 8, expected struct Relation with 9 elements");
  expect_refused<Relation>("\"r\"", "expected struct Relation");

  // Reading does not apply the distinct-ends rule of RelationKey::create: "a" to "a" is accepted
  // here.
  EXPECT_EQ(*read<RelationKey>(R"({"kind":"confirms","to":"a","from":"a"})"),
            (RelationKey{NodeId::from_text_unchecked("a"), NodeId::from_text_unchecked("a"),
                         RelationType::confirms}));
  EXPECT_EQ(read<RelationKey>(R"(["a","b","produced"])")->kind, RelationType::produced);
  expect_refused<RelationKey>(R"(["a","b"])",
                              "invalid length 2, expected struct RelationKey with 3 elements");
  expect_refused<RelationKey>(R"({"from":"a","to":"b"})", "missing field `kind`");
  expect_refused<RelationKey>("7", "expected struct RelationKey");
  EXPECT_EQ(*read<RelationStatus>(R"({"rejected":null})"), RelationStatus::rejected);
  expect_refused<RelationStatus>(R"("Validated")", "unknown variant");
}

// A writer with room reserved at its first field writes its members in the
// order put, for objects of every size about the room.
TEST(ObjectWriterTest, MembersComeInTheOrderPutAtEverySize) {
  // 11, 12 and 13 step across one size boundary; 0 covers a writer closed without a put, which
  // must still give {}.
  for (size_t members : {0, 1, 11, 12, 13, 24, 40}) {
    serde::ObjectWriter w;
    std::string want = "{";
    for (size_t i = 0; i < members; ++i) {
      w.put("k" + std::to_string(i), json::Value(static_cast<int64_t>(i)));
      want += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    EXPECT_EQ(compact(std::move(w).done()), want + "}") << members;
  }
}

}  // namespace
}  // namespace qlr::model
