// The store's parameter types bound through their own serialised forms:
// the shapes its queries compare, and that they match what the store
// writes through the records' JSON.
#include "store/param_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/event.h"
#include "model/ids.h"
#include "model/node.h"
#include "model/relation.h"
#include "model/work.h"
#include "platform/json.h"
#include "store/journal_row.h"
#include "store/query_runner.h"

namespace qlr::store::test {
namespace {

using engine::sql::Value;
using model::NodeKind;
using model::Scope;

// Turns a failure into text as well, so that refused values can sit in the same table as accepted
// ones, with their expected text starting with "error: ".
std::string bound_sql(const ports::Result<Value>& v) { return v ? v->to_sql() : "error: " + v.error().to_string(); }

// The id is taken as given, which lets the expected SQL show a short one such as 's-1'.
Scope subject_scope(const char* id) { return Scope::subject(model::NodeId::from_text_unchecked(id)); }
Scope workspace_scope(const char* id) { return Scope::workspace(model::NodeId::from_text_unchecked(id)); }

// The bind step takes these through their own forms, not the model JSON.
static_assert(detail::OwnContentForm<model::NodeKind> && detail::OwnContentForm<model::NodeStatus> &&
              detail::OwnContentForm<model::RelationType> && detail::OwnContentForm<model::WorkClass> &&
              detail::OwnContentForm<model::Scope> && detail::OwnContentForm<ClassCount> &&
              detail::OwnContentForm<JournalRow>);
// Checked at compile time: a type that came to satisfy the JSON-only route would stop the build
// before any test ran.
static_assert(!detail::ModelJsonOnly<model::NodeKind> && !detail::ModelJsonOnly<model::Scope> &&
              !detail::ModelJsonOnly<JournalRow>);

// Each value is bound while the table is built, and its result, good or bad, is kept until the
// loop compares it. The expected text is exact, so member order, spacing and the f suffix of
// floats all count.
TEST(ParamForms, ShapesOfTheBoundValues) {
  struct Case {
    const char* what;
    ports::Result<Value> got;
    const char* sql;
  };
  json::Value reversed = json::Value::object();
  // b goes in before a, so the a, b order expected below cannot come from the order of insertion.
  reversed.insert("b", 1);
  reversed.insert("a", nullptr);
  // The second element is an empty object, which the engine prints with two spaces between its
  // braces.
  json::Value objects = json::Value(json::Array{reversed, json::Value::object()});
  // Scopes without an id leave the member out rather than bind it as NONE, while a null inside
  // plain JSON stays as a NONE member. Empty lists of each type must give [], since they have no
  // element to show their type. At the integer edge, 9223372036854775807 still binds and the next
  // number up is refused.
  const Case cases[] = {
      {"profile scope has no id", bind_value(Scope::profile()), "{ kind: 'profile' }"},
      {"agent scope has no id", bind_value(Scope::agent()), "{ kind: 'agent' }"},
      {"subject scope keeps its id", bind_value(subject_scope("s-1")), "{ id: 's-1', kind: 'subject' }"},
      {"workspace scope keeps its id", bind_value(workspace_scope("w-1")), "{ id: 'w-1', kind: 'workspace' }"},
      {"scopes in list order", bind_value(std::vector<Scope>{Scope::agent(), workspace_scope("w-1")}),
       "[{ kind: 'agent' }, { id: 'w-1', kind: 'workspace' }]"},
      {"node kind is its text", bind_value(NodeKind::workspace), "'workspace'"},
      {"work class is its text", bind_value(model::WorkClass::learning), "'learning'"},
      {"node kinds keep order and duplicates",
       bind_value(std::vector<NodeKind>{NodeKind::workstream, NodeKind::workspace, NodeKind::workstream}),
       "['workstream', 'workspace', 'workstream']"},
      {"work classes", bind_value(std::vector<model::WorkClass>{model::WorkClass::learning, model::WorkClass::maintenance}),
       "['learning', 'maintenance']"},
      {"relation types",
       bind_value(std::vector<model::RelationType>{model::RelationType::possible_duplicate,
                                                   model::RelationType::resonates_with}),
       "['possible_duplicate', 'resonates_with']"},
      {"node statuses", bind_value(std::vector<model::NodeStatus>{model::NodeStatus::archived, model::NodeStatus::proposed}),
       "['archived', 'proposed']"},
      {"texts", bind_value(std::vector<std::string>{"b", "a", "b"}), "['b', 'a', 'b']"},
      {"class counts", bind_value(std::vector<ClassCount>{{model::EventClass::telemetry, 3}}),
       "[{ class: 'telemetry', count: 3 }]"},
      {"empty node kinds", bind_value(std::vector<NodeKind>{}), "[]"},
      {"empty work classes", bind_value(std::vector<model::WorkClass>{}), "[]"},
      {"empty relation types", bind_value(std::vector<model::RelationType>{}), "[]"},
      {"empty node statuses", bind_value(std::vector<model::NodeStatus>{}), "[]"},
      {"empty scopes", bind_value(std::vector<Scope>{}), "[]"},
      {"empty texts", bind_value(std::vector<std::string>{}), "[]"},
      {"empty class counts", bind_value(std::vector<ClassCount>{}), "[]"},
      {"empty journal rows", bind_value(std::vector<JournalRow>{}), "[]"},
      {"json null", bind_value(json::Value(nullptr)), "NONE"},
      {"json keys in byte order, null member kept", bind_value(reversed), "{ a: NONE, b: 1 }"},
      {"json array of objects", bind_value(objects), "[{ a: NONE, b: 1 }, {  }]"},
      {"json largest unsigned", bind_value(json::Value(9223372036854775807ull)), "9223372036854775807"},
      {"json signed", bind_value(json::Value(-5)), "-5"},
      {"json integral float stays float", bind_value(json::Value(2.0)), "2f"},
      // No Int holds it; refused rather than turned into another number.
      {"json unsigned above the largest Int", bind_value(json::Value(9223372036854775808ull)),
       "error: magasin : Serialization error: integer out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(bound_sql(c.got), c.sql) << c.what;
}

// A row binds as an object with one member per field. The record is JSON itself, and binding must
// not open it up into a nested object.
TEST(ParamForms, JournalRowsAreObjectsWithTheRecordLeftAsText) {
  const std::string record = R"({"name":"node.created","sequence":1})";
  // The position is the largest signed 64-bit integer and the sequence is 1, so both ends of the
  // range pass through one row.
  JournalRow row{9223372036854775807ull, 1, "node:01", model::EventClass::governance, "node.created", record};
  auto bound = bind_value(std::vector<JournalRow>{row});
  ASSERT_TRUE(bound) << bound.error();
  ASSERT_TRUE(bound->is_array());
  ASSERT_EQ(bound->as_array().size(), 1u);
  // Refers into bound, which has to stay alive for the rest of the test.
  const Value& first = bound->as_array()[0];
  ASSERT_TRUE(first.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.as_object()) keys.push_back(key);
  // Members come out in alphabetical order, although the row above is filled starting with its
  // position.
  EXPECT_EQ(keys, (std::vector<std::string>{"class", "name", "position", "record", "sequence", "stream"}));
  const auto& o = first.as_object();
  EXPECT_EQ(o.get("class")->to_sql(), "'governance'");
  // An exact match rules out a detour through a double, which would round this number up to
  // 9223372036854775808.
  EXPECT_EQ(o.get("position")->to_sql(), "9223372036854775807");
  // Printed text alone would not name the kind of number, so the integer kind is checked directly.
  EXPECT_TRUE(o.get("sequence")->as_number().is_int());
  // Text is required first, because the next line reads the value as text.
  ASSERT_TRUE(o.get("record")->is_strand());
  EXPECT_EQ(o.get("record")->as_text(), record);
}

TEST(ParamForms, TextsPassUnchangedNulIncluded) {
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // only "a".
  const std::string with_nul("a\0b", 3);
  auto bound = bind_value(std::vector<std::string>{with_nul});
  ASSERT_TRUE(bound) << bound.error();
  ASSERT_EQ(bound->as_array().size(), 1u);
  EXPECT_EQ(bound->as_array()[0].as_text(), with_nul);
  // The same text goes through plain JSON as well, since a value may be bound by either route.
  auto in_json = bind_value(json::Value(with_nul));
  ASSERT_TRUE(in_json) << in_json.error();
  EXPECT_EQ(in_json->as_text(), with_nul);
}

// The store compares bound parameters with fields it wrote through the
// records' JSON: every variant and record must come out the same both ways.
template <class T>
void expect_same_as_json(const T& host, const std::string& what) {
  // One value comes from the type's own form, the other from its JSON. The comparison uses the
  // engine's equality, and both are printed if they differ.
  auto direct = engine::sql::host_to_value(host);
  auto through_json = engine::sql::host_to_value(to_json(host));
  // A fatal assertion leaves this helper only; the calling test goes on with its next value.
  ASSERT_TRUE(direct) << what;
  ASSERT_TRUE(through_json) << what;
  EXPECT_TRUE(direct->eq(*through_json)) << what << ": " << direct->to_sql() << " vs " << through_json->to_sql();
}

// Casts 0 to count - 1 to the enum, so the variants must be numbered from 0 without gaps and count
// must be how many there are. A count that is too low leaves the last variants untested without
// any failure.
template <class E>
void expect_every_variant_as_json(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const E variant = static_cast<E>(i);
    expect_same_as_json(variant, std::string(model::as_str(variant)));
    auto v = engine::sql::host_to_value(variant);
    ASSERT_TRUE(v);
    // Agreement between the two routes is not enough, as both could be wrong alike; the text must
    // also be the model's name for the variant.
    EXPECT_EQ(v->as_text(), model::as_str(variant));
  }
}

TEST(ParamForms, BothRoadsGiveTheSameValue) {
  // Four of the counts are written out here and have to be raised by hand when their enum gains a
  // variant; the relation types bring their own constant.
  expect_every_variant_as_json<model::NodeKind>(17);
  expect_every_variant_as_json<model::NodeStatus>(7);
  expect_every_variant_as_json<model::WorkClass>(6);
  expect_every_variant_as_json<model::EventClass>(6);
  expect_every_variant_as_json<model::RelationType>(model::kRelationTypeCount);
  // Two scopes carry an id and two do not, so the left-out member is compared on both routes too.
  for (const Scope& s : {Scope::profile(), subject_scope("s-1"), Scope::agent(), workspace_scope("w-1")}) {
    expect_same_as_json(s, std::string(model::as_str(s.kind())));
  }
  expect_same_as_json(ClassCount{model::EventClass::maintenance, 12}, "class count");
  // The record "{}" would become an empty object if either route parsed it, and the two values
  // would then differ.
  expect_same_as_json(JournalRow{5, 2, "node:01", model::EventClass::execution, "work.done", "{}"}, "journal row");
}

}  // namespace
}  // namespace qlr::store::test
