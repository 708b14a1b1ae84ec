// The shared frame: version checks, record readers and store-made events.
#include "store/operation.h"

#include <gtest/gtest.h>

#include <string>

#include "model/node.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

// The largest signed 64-bit integer, 2^63 - 1, and the last version a document can reach.
constexpr std::uint64_t kMaxVersion = 9223372036854775807ULL;

// Equal versions pass only while the next one still fits: kMaxVersion - 1 may go on to
// kMaxVersion, but kMaxVersion may not go further. UINT64_MAX is in the table because adding 1 to
// it would wrap to 0.
TEST(EnsureVersion, SameVersionPassesUnlessNoNextVersionFits) {
  struct Case {
    std::uint64_t expected;
    std::uint64_t current;
    std::string error;  // empty: the write may go ahead
  };
  const Case cases[] = {
      {4, 4, ""},
      {4, 5, "conflit de version sur nœud X : attendu 4, trouvé 5"},
      {5, 4, "conflit de version sur nœud X : attendu 5, trouvé 4"},
      {kMaxVersion - 1, kMaxVersion - 1, ""},
      {kMaxVersion, kMaxVersion, "magasin : version du document épuisée"},
      {UINT64_MAX, UINT64_MAX, "magasin : version du document épuisée"},
  };
  for (const Case& c : cases) {
    // Names the pair in each failure, since all the cases share the same expectations.
    SCOPED_TRACE(std::to_string(c.expected) + " / " + std::to_string(c.current));
    auto checked = ensure_version("nœud X", c.expected, c.current);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().to_string(), c.error);
    }
  }
  // The table compares texts only. Callers can also compare the error as a value, with its subject
  // and both versions.
  auto conflict = ensure_version("nœud X", 4, 5);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), ports::PortError::version_conflict("nœud X", 4, 5));
}

// decode_rows takes an array of record texts and yields either every record or one failure. An
// empty array is a success with no records.
TEST(DecodeRows, EmptyArrayAndOneBadTextAmongGoodOnes) {
  auto none = decode_rows<model::Node>(json::Value::array());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const std::string good = *json::to_compact(model::to_json(make_node()));
  // The middle text stops after its first key and is not valid JSON. It fails the whole read,
  // where skipping it would return two records and hide the loss.
  json::Array mixed{json::Value(good), json::Value("{\"header\":"), json::Value(good)};
  auto bad = decode_rows<model::Node>(json::Value(std::move(mixed)));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().get_if<ports::PortError::Store>(), nullptr);

  // The array is well formed but its element is a number, which gets the same kind of error as an
  // unreadable text.
  auto not_texts = decode_rows<model::Node>(json::Value(json::Array{json::Value(1)}));
  ASSERT_FALSE(not_texts);
  EXPECT_NE(not_texts.error().get_if<ports::PortError::Store>(), nullptr);

  // The same text twice gives two records: duplicates are not merged.
  auto both = decode_rows<model::Node>(json::Value(json::Array{json::Value(good), json::Value(good)}));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->size(), 2u);
}

TEST(MutationEvent, PayloadPastTheBoundIsTheModelsRefusal) {
  // {"a":"…"} is 8 bytes around the text.
  json::Value at_bound = json::Value::object();
  // 16376 characters and the 8 bytes around them make exactly 16384, so the bound itself is
  // allowed.
  at_bound.insert("a", json::Value(std::string(16384 - 8, 'x')));
  auto kept = mutation_event(model::EventClass::understanding, "node.title-set", model::Actor::system(), at_bound,
                             instant(10));
  ASSERT_TRUE(kept) << kept.error();
  // The one instant passed in serves both as the time of the provenance and as the time of the
  // event.
  EXPECT_EQ(kept->provenance, *model::Provenance::system("store", instant(10)));
  EXPECT_EQ(kept->occurred_at, instant(10));

  json::Value past = json::Value::object();
  // One character more gives 16385 bytes, the number quoted in the refusal.
  past.insert("a", json::Value(std::string(16384 - 7, 'x')));
  auto refused =
      mutation_event(model::EventClass::understanding, "node.title-set", model::Actor::system(), past, instant(10));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().get_if<model::ModelError>(), nullptr) << refused.error();
  EXPECT_EQ(refused.error().to_string(), "payload dépasse la borne de 16384 octets (16385)");

  // The payload is an empty object, so its size cannot be the cause: with the same class, actor
  // and time, the name alone is refused.
  auto unnamed = mutation_event(model::EventClass::understanding, "created", model::Actor::system(),
                                json::Value::object(), instant(10));
  ASSERT_FALSE(unnamed);
  EXPECT_NE(unnamed.error().get_if<model::ModelError>(), nullptr);
}

// load_document has three outcomes: a record, a success that holds nothing, and a failure. The
// three rows and one id without a row cover them.
TEST_F(NodeStoreTest, LoadRecordTakesNullAsAbsentAndRefusesOtherValues) {
  const model::Node node = make_node();
  const std::string text = *json::to_compact(model::to_json(node));
  json::Value with_text = json::Value::object();
  with_text.insert("record", json::Value(text));
  json::Value numbered = json::Value::object();
  numbered.insert("record", json::Value(7));
  json::Value without = json::Value::object();
  without.insert("other", json::Value(true));
  put_row("qn_nodes", engine::sql::Id::string("text"), with_text);
  put_row("qn_nodes", engine::sql::Id::string("number"), numbered);
  put_row("qn_nodes", engine::sql::Id::string("missing"), without);

  auto loaded = load_document<model::Node>(store(), "qn_nodes", "text");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, node);
  // One row lacks the record field and the other id has no row at all. Both are successes, so
  // callers must test the inner optional as well as the result.
  for (const char* id : {"missing", "no-row"}) {
    auto none = load_document<model::Node>(store(), "qn_nodes", id);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << id;
  }
  // A record that is present but is not text is an error, so a damaged row is not mistaken for an
  // absent one.
  auto number = load_document<model::Node>(store(), "qn_nodes", "number");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().to_string(), "magasin : document illisible");
}

}  // namespace
}  // namespace qlr::store::test
