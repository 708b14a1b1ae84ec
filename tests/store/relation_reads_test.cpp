// Relation reads return nothing for a missing relation and report a row
// that disagrees with its record as corruption, never returning it.
#include <gtest/gtest.h>

#include <functional>

#include "model/relation.h"
#include "tests/store/graph_fixture.h"

namespace qlr::store::test {
namespace {

using RelationReads = GraphTest;

TEST_F(RelationReads, MissingRelationsAreNothingAndKeysAreDirectional) {
  auto a = node();
  auto b = node();
  auto r = link(a, b, model::RelationType::supersedes);

  // The same relation must come back by its id and by its key, equal in every field compared.
  EXPECT_EQ(store().get_relation(r.id).value(), r);
  EXPECT_EQ(store().relation_by_key(r.key).value(), r);

  EXPECT_EQ(store().get_relation(model::RelationId::create()).value(), std::nullopt);
  // Each key differs from the stored one in a single respect: ends swapped, another kind, another
  // target. A lookup that ignored direction or kind would find the stored relation here.
  const model::RelationKey absent[] = {
      {b, a, model::RelationType::supersedes},
      {a, b, model::RelationType::confirms},
      {a, model::NodeId::create(), model::RelationType::supersedes},
  };
  for (const auto& key : absent) EXPECT_EQ(store().relation_by_key(key).value(), std::nullopt);
}

// Each read checks the record against what it was asked for. A record with another key still reads
// by id but fails by key, and one with another id does the reverse. A zero version or a confidence
// of 2 fails both.
TEST_F(RelationReads, RecordThatContradictsItsRowIsCorruption) {
  auto a = node();
  auto b = node();
  auto c = node();
  struct Case {
    const char* name;
    std::function<void(model::Relation&)> damage;
    std::string by_id;   // the failure of get_relation, empty when it reads
    std::string by_key;  // the failure of relation_by_key
  };
  const Case cases[] = {
      {"other key", [&](model::Relation& r) { r.key.to = c; }, "", "magasin : index de relation corrompu"},
      {"other id", [](model::Relation& r) { r.id = model::RelationId::create(); },
       "magasin : identité de relation corrompue", ""},
      {"version 0", [](model::Relation& r) { r.version = 0; }, "magasin : version de relation nulle",
       "magasin : version de relation nulle"},
      {"confidence out of range", [](model::Relation& r) { r.confidence = 2.0f; }, "confiance hors [0,1] : 2",
       "confiance hors [0,1] : 2"},
  };
  // Becomes the relation kind of each case, 0 to 3 here, because all cases share the ends a and b.
  // A new case needs a RelationType with the next value.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A kind per case keeps the keys apart.
    auto r = link(a, b, static_cast<model::RelationType>(n++));
    // Only the copy is damaged; r keeps the original id and key, which the lookups below still
    // use.
    model::Relation damaged = r;
    c.damage(damaged);
    overwrite_record(r.id, damaged);

    auto by_id = store().get_relation(r.id);
    if (c.by_id.empty()) {
      ASSERT_TRUE(by_id) << by_id.error();
      // Compared with the damaged relation, not with r: the read hands out what the record says.
      EXPECT_EQ(*by_id, damaged);
    } else {
      ASSERT_FALSE(by_id);
      EXPECT_EQ(by_id.error().to_string(), c.by_id);
    }
    auto by_key = store().relation_by_key(r.key);
    if (c.by_key.empty()) {
      ASSERT_TRUE(by_key) << by_key.error();
      EXPECT_EQ(*by_key, damaged);
    } else {
      ASSERT_FALSE(by_key);
      EXPECT_EQ(by_key.error().to_string(), c.by_key);
    }
  }
}

// Here the record cannot be decoded at all, as opposed to decoding into a relation that
// contradicts its row. One record is a number instead of text, the other is valid JSON without the
// shape of a relation.
TEST_F(RelationReads, RecordOfAnotherShapeIsUnreadable) {
  auto a = node();
  auto b = node();
  auto number = link(a, b, model::RelationType::confirms);
  auto garbage = link(a, b, model::RelationType::supersedes);
  auto id_of = [](const model::Relation& r) { return record_id("qn_relations", r.id.as_str()); };
  // RETURN NONE makes a successful update answer with an empty list, so "[]" shows that the
  // statement ran without error.
  ASSERT_EQ(query("UPDATE $id SET record = 7 RETURN NONE;", bind_list({{"id", id_of(number)}})), "[]");
  ASSERT_EQ(query("UPDATE $id SET record = '{\"id\":1}' RETURN NONE;", bind_list({{"id", id_of(garbage)}})), "[]");

  // The two reads word the same damage differently, so the message tells which path met it.
  EXPECT_EQ(store().get_relation(number.id).error().to_string(), "magasin : document illisible");
  EXPECT_EQ(store().relation_by_key(number.key).error().to_string(), "magasin : index de relation illisible");
  // The decoder's own message, whatever it says, behind the store prefix.
  for (auto read : {store().get_relation(garbage.id), store().relation_by_key(garbage.key)}) {
    ASSERT_FALSE(read);
    // Only the kind of error is fixed here, so the decoder may change its wording without breaking
    // the test.
    ASSERT_NE(read.error().get_if<ports::PortError::Store>(), nullptr) << read.error();
  }
}

}  // namespace
}  // namespace qlr::store::test
