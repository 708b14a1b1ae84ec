/*
 * Checks the conversions between a relation and its stored rows without opening a store. Relations
 * are built in memory with fixed ids, passed through validation, the entity builder or the key id
 * builder, and the results are compared as JSON. The last test goes the other way and decodes a
 * neighbour row from JSON text. The tests share only constants and small helpers, so they can run
 * in any order.
 */
#include "store/relation_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/relation.h"
#include "platform/json.h"
#include "platform/record.h"
#include "store/query_runner.h"

namespace qlr::store::test {
namespace {

// Fixed ids, because the key row test spells them out inside its expected JSON text. Changing one
// here means changing it there.
const model::NodeId kA = model::NodeId::from_text_unchecked("01J0000000000000000000000A");
const model::NodeId kB = model::NodeId::from_text_unchecked("01J0000000000000000000000B");

// The defaults make a valid relation, with distinct ends, confidence 0.5 and version 1, so each
// case alters only what it is about.
model::Relation relation(model::NodeId from = kA, model::NodeId to = kB, float confidence = 0.5f,
                         std::uint64_t version = 1) {
  model::Relation r;
  r.id = model::RelationId::from_text_unchecked("01J00000000000000000000R01");
  r.key = model::RelationKey{std::move(from), std::move(to), model::RelationType::supersedes};
  r.confidence = confidence;
  r.version = version;
  return r;
}

std::string text_of(const engine::sql::Value& value) { return json::to_compact(value.into_json()).value(); }

TEST(RelationRows, ValidationAcceptsTheBoundsAndRefusesWhatTheEngineCannotHold) {
  struct Case {
    const char* name;
    model::Relation relation;
    std::string error;  // empty: accepted
  };
  // The smallest float above 1, about 1.0000001, so the upper bound is tested at the very next
  // value a float can hold.
  const float above_one = std::nextafter(1.0f, 2.0f);
  // The accepted version 9223372036854775807 is the largest signed 64-bit integer, and one more is
  // refused as a failed conversion. The loop with confidence 2 fixes the order of the checks: the
  // ends are judged before the confidence.
  const Case cases[] = {
      {"confidence 0", relation(kA, kB, 0.0f), ""},
      {"confidence 1", relation(kA, kB, 1.0f), ""},
      {"confidence above 1", relation(kA, kB, above_one), "confiance hors [0,1] : 1.0000001"},
      {"confidence below 0", relation(kA, kB, -0.25f), "confiance hors [0,1] : -0.25"},
      {"NaN confidence", relation(kA, kB, std::numeric_limits<float>::quiet_NaN()), "confiance hors [0,1] : "},
      {"loop", relation(kA, kA), "une relation relie deux nœuds distincts"},
      {"loop before confidence", relation(kA, kA, 2.0f), "une relation relie deux nœuds distincts"},
      {"version 0", relation(kA, kB, 0.5f, 0), "magasin : version de relation nulle"},
      {"largest engine version", relation(kA, kB, 0.5f, 9223372036854775807ull), ""},
      {"version past the engine", relation(kA, kB, 0.5f, 9223372036854775808ull),
       "magasin : out of range integral type conversion attempted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_relation(c.relation);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      // Only the start of the message is compared, so the NaN case does not depend on how NaN is
      // printed after the colon.
      EXPECT_EQ(checked.error().to_string().substr(0, c.error.size()), c.error);
    }
  }
}

// The confidence 0.1f shows the two forms side by side. The record text writes the float in short
// form as 0.1, while the separate field holds the same float widened to a double,
// 0.10000000149011612. A filter comparing that field with the double 0.1 would therefore not find
// them equal.
TEST(RelationRows, EntityDuplicatesTheFilteredFieldsBesideTheRecordText) {
  model::Relation r = relation(kA, kB, 0.1f, 3);
  r.status = model::RelationStatus::validated;
  auto entity = relation_entity(r);
  ASSERT_TRUE(entity) << entity.error();
  json::Value fields = entity->into_json();
  ASSERT_TRUE(fields.is_object());
  std::vector<std::string> names;
  for (const auto& member : fields.as_object()) names.push_back(member.key);
  // The engine's objects keep their members sorted; the set is what counts.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"confidence", "kind", "record", "status", "version"}));

  const std::string record = fields.find("record")->as_string();
  // The record is a string holding the relation's whole JSON, not a nested object.
  EXPECT_EQ(record, json::to_compact(to_json(r)).value());
  EXPECT_NE(record.find("\"confidence\":0.1,"), std::string::npos) << record;
  double confidence = 0;
  ASSERT_TRUE(fields.find("confidence")->get_double(confidence));
  EXPECT_EQ(confidence, static_cast<double>(0.1f));
  EXPECT_NE(text_of(*entity).find("0.10000000149011612"), std::string::npos) << text_of(*entity);
  EXPECT_EQ(*fields.find("version"), json::Value(3));
  EXPECT_EQ(*fields.find("kind"), json::Value("supersedes"));
  EXPECT_EQ(*fields.find("status"), json::Value("validated"));
}

// The row id is the key's JSON text with from, to and kind in that order, so reordering the
// members or adding spaces would change every id. Swapping the ends or changing the kind gives
// another row.
TEST(RelationRows, KeyRowIdIsTheCompactKeyAndKeepsTheDirection) {
  auto forward = relation_key_id(model::RelationKey{kA, kB, model::RelationType::supersedes});
  auto backward = relation_key_id(model::RelationKey{kB, kA, model::RelationType::supersedes});
  auto other_kind = relation_key_id(model::RelationKey{kA, kB, model::RelationType::confirms});
  ASSERT_TRUE(forward && backward && other_kind);
  EXPECT_EQ(text_of(*forward),
            text_of(record_id("qn_relation_keys",
                              R"({"from":"01J0000000000000000000000A","to":"01J0000000000000000000000B",)"
                              R"("kind":"supersedes"})")));
  EXPECT_NE(text_of(*forward), text_of(*backward));
  EXPECT_NE(text_of(*forward), text_of(*other_kind));
}

TEST(RelationRows, FilteredNeighborNeedsTheRecordAndEveryVisitedField) {
  struct Case {
    const char* json;
    std::string error;  // empty: decoded
  };
  const Case cases[] = {
      {R"({"record":"{}","id":"01J0000000000000000000000B","kind":"note","status":"active"})", ""},
      {R"({"id":"01J0000000000000000000000B","kind":"note","status":"active"})", "missing field `record`"},
      {R"({"record":"{}","id":"01J0000000000000000000000B","kind":"note"})", "missing field `status`"},
      {R"({"record":7,"id":"01J0000000000000000000000B","kind":"note","status":"active"})", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    FilteredNeighbor row;
    auto decoded = from_json(json::parse(c.json).value(), row);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error().message;
      // The record stays undecoded text: "{}" is accepted although it describes no node, whereas
      // the visited fields are decoded at once.
      EXPECT_EQ(row.record, "{}");
      EXPECT_EQ(row.visited.id, kB);
      EXPECT_EQ(row.visited.status, model::NodeStatus::active);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
    }
  }
}

}  // namespace
}  // namespace qlr::store::test
