/*
 * Pins how the origin of a node is built, checked, written and read: the provenance record, its
 * actor and its references to evidence. The rule for source ids runs in Provenance::create, while
 * reading accepts even an empty id, so the two paths are tested separately. The JSON checks fix
 * key order, time format and error messages. Actors and evidence references use different tagging
 * schemes, which is why their array forms and refusals differ.
 */
#include "model/provenance.h"

#include <gtest/gtest.h>

#include "json_support.h"

namespace qlr::model {
namespace {

using testing::at;
using testing::compact;
using testing::expect_refused;
using testing::read;

TEST(ProvenanceTest, SourceIdRule) {
  const auto ws =
      ModelError::invariant("provenance.source_id doit être non vide, sans espace aux extrémités");
  const auto make = [](std::string id) {
    // All arguments but the id are fixed and acceptable, so a refusal comes from the id.
    return Provenance::create(SourceKind::import, std::move(id), Actor::system(), Basis::inferred,
                              at(0));
  };
  EXPECT_TRUE(make(std::string(1024, 's')).has_value());
  // A space inside the id is allowed; the rule concerns the two ends.
  EXPECT_TRUE(make("a b").has_value());
  // 512 letters of two bytes each fill the bound of 1024 bytes exactly. One more letter gives
  // 1026, not 1025, which shows that bytes are counted.
  std::string two_byte;
  for (int i = 0; i < 512; ++i) two_byte += "é";
  EXPECT_TRUE(make(two_byte).has_value());
  EXPECT_EQ(make(two_byte + "é").error(),
            ModelError::bound_exceeded("provenance.source_id", 1024, 1026));
  EXPECT_EQ(make(std::string(1025, 's')).error().to_string(),
            "provenance.source_id dépasse la borne de 1024 octets (1025)");
  // The last entry is 2001 bytes long and starts with a space. It breaks both rules and reports
  // the space, so that check comes before the length. A tab counts as space too.
  for (const std::string& bad :
       std::vector<std::string>{"", " ", " a", "a\t", " " + std::string(2000, 's')})
    EXPECT_EQ(make(bad).error(), ws) << bad;
}

TEST(ProvenanceTest, WrittenFormAndSystemShorthand) {
  // The shorthand fills in the system source kind, the system actor and the observed basis; the
  // caller gives just the id and the time.
  auto p = Provenance::system("store", at(1709294400, 120'000'000));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(
      compact(to_json(*p)),
      R"({"source_kind":"system","source_id":"store","actor":{"kind":"system"},)"
      R"("basis":"observed","captured_at":"2024-03-01T12:00:00.120Z","content_hash":null,"evidence":[]})");
  p->content_hash = ContentHash::of_text("x");
  // One reference of each form, event, node and relation. Their fields are written directly beside
  // kind, without a wrapper object.
  p->evidence = {EvidenceRef{EvidenceRef::Event{StreamId::profile(), StreamSequence{7}}},
                 EvidenceRef{EvidenceRef::Node{NodeId::from_text_unchecked("n")}},
                 EvidenceRef{EvidenceRef::Relation{RelationId::from_text_unchecked("r")}}};
  EXPECT_NE(compact(to_json(*p))
                .find(R"("evidence":[{"kind":"event","stream":{"kind":"profile"},"sequence":7},)"
                      R"({"kind":"node","id":"n"},{"kind":"relation","id":"r"}])"),
            std::string::npos);
  testing::expect_round_trip(*p);
}

TEST(ProvenanceTest, TimeStampsAreWrittenInUtcWithFewestDigits) {
  // The fraction grows in groups of three digits: none for a whole second, then three, six or
  // nine. Trailing zeros within a group are kept, so 120 milliseconds are written as .120 and not
  // .12.
  const std::vector<std::pair<UtcTime, std::string>> cases = {
      {at(1709294400), "2024-03-01T12:00:00Z"},
      {at(1709294400, 120'000'000), "2024-03-01T12:00:00.120Z"},
      {at(1709294400, 1'000), "2024-03-01T12:00:00.000001Z"},
      {at(1709294400, 1), "2024-03-01T12:00:00.000000001Z"},
  };
  for (const auto& [time, text] : cases) {
    Provenance p = *Provenance::system("s", time);
    EXPECT_EQ(compact(to_json(p)).find("\"captured_at\":\"" + text + "\"") != std::string::npos,
              true)
        << text;
  }
  // 12:00 at +02:00 is 10:00 UTC, which is 7200 seconds before the base time. The content hash is
  // left out and reads as absent.
  auto read_back = read<Provenance>(
      R"({"source_kind":"chat","source_id":"","actor":{"kind":"person"},"basis":"declared",)"
      R"("captured_at":"2024-03-01T12:00:00+02:00","evidence":[]})");
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
  EXPECT_EQ(read_back->captured_at, at(1709294400 - 7200));
  EXPECT_FALSE(read_back->content_hash.has_value());
  EXPECT_EQ(read_back->source_id, "");  // reading does not run the source-id rule
}

TEST(ProvenanceTest, ReadingRefusals) {
  // The evidence list is required even when there is none to give; the text above had to pass an
  // empty list.
  expect_refused<Provenance>(
      R"({"source_kind":"chat","source_id":"s","actor":{"kind":"person"},"basis":"declared","captured_at":"2024-03-01T12:00:00Z"})",
      "missing field `evidence`");
  expect_refused<Provenance>(
      R"({"source_kind":"Chat","source_id":"s","actor":{"kind":"person"},"basis":"declared","captured_at":"2024-03-01T12:00:00Z","evidence":[]})",
      "unknown variant `Chat`");
  expect_refused<Provenance>(
      R"({"source_kind":"chat","source_id":"s","actor":{"kind":"person"},"basis":"declared","captured_at":"yesterday","evidence":[]})",
      "RFC 3339");
  expect_refused<Provenance>(R"([1,2,3])",
                             "invalid length 3, expected struct Provenance with 7 elements");
  expect_refused<Provenance>(R"("p")", "expected struct Provenance");
  // A plain enum name may also be read from an object with the name as its key and null as its
  // value.
  EXPECT_EQ(*read<SourceKind>(R"({"import":null})"), SourceKind::import);
  EXPECT_EQ(*read<Basis>(R"("inferred")"), Basis::inferred);
}

TEST(ActorTest, FormsAndReading) {
  EXPECT_EQ(compact(to_json(Actor::assistant())), R"({"kind":"assistant"})");
  EXPECT_EQ(compact(to_json(Actor::worker("indexer"))), R"({"kind":"worker","name":"indexer"})");
  EXPECT_EQ(*read<Actor>(R"({"name":"w","kind":"worker"})"), Actor::worker("w"));
  // A null name counts as no name for an actor that carries none, while a real name there is
  // refused below.
  EXPECT_EQ(*read<Actor>(R"({"kind":"person","name":null})"), Actor::person());
  // Reading puts no rule on the name, so an empty one is kept.
  EXPECT_EQ(*read<Actor>(R"(["derived_task",""])"), Actor::derived_task(""));
  EXPECT_EQ(*read<Actor>(R"(["system",null])"), Actor::system());
  expect_refused<Actor>(R"({"kind":"tool"})", "missing field `name`");
  expect_refused<Actor>(R"({"name":"x"})", "missing field `kind`");
  expect_refused<Actor>(R"({"kind":"system","name":"x"})", "expected unit variant Actor::System");
  expect_refused<Actor>(R"({"kind":"tool","name":1})", "invalid type");
  // The array form needs a second element even for an actor without a name; null fills the place,
  // as with system above.
  expect_refused<Actor>(R"(["person"])", "invalid length 1, expected adjacently tagged enum Actor");
  expect_refused<Actor>(R"(true)", "expected adjacently tagged enum Actor");
  for (const Actor& a : {Actor::person(), Actor::assistant(), Actor::tool("t"), Actor::system(),
                         Actor::worker(""), Actor::external_agent("e"), Actor::derived_task("d")})
    testing::expect_round_trip(a);
}

TEST(EvidenceRefTest, Reading) {
  // The unknown key is skipped, and writing the value again drops it and puts kind first.
  EXPECT_EQ(compact(to_json(*read<EvidenceRef>(R"({"id":"n","extra":1,"kind":"node"})"))),
            R"({"kind":"node","id":"n"})");
  // In array form the fields follow the kind one after another, so an event has the stream and
  // then the sequence.
  EXPECT_EQ(*read<EvidenceRef>(R"(["event",{"kind":"governance"},3])"),
            (EvidenceRef{EvidenceRef::Event{StreamId::governance(), StreamSequence{3}}}));
  expect_refused<EvidenceRef>(R"({"id":"n"})", "missing field `kind`");
  expect_refused<EvidenceRef>(R"({"kind":"event","stream":{"kind":"profile"}})",
                              "missing field `sequence`");
  expect_refused<EvidenceRef>(R"({"kind":"event","stream":{"kind":"profile"},"sequence":1.5})",
                              "invalid type");
  expect_refused<EvidenceRef>(R"({"kind":"relation"})", "missing field `id`");
  expect_refused<EvidenceRef>(R"({"kind":"event","stream":{"kind":"nope"},"sequence":1})",
                              "unknown variant `nope`");
  // The kind is taken from the first element, so an empty array lacks the kind and is not reported
  // by its length.
  expect_refused<EvidenceRef>(R"([])", "missing field `kind`");
  // The count in these messages leaves out the kind: an event needs two elements after it and has
  // one here. In the same way the relation below, with a and b, is reported as length 2.
  expect_refused<EvidenceRef>(R"(["event",{"kind":"profile"}])",
                              "expected struct variant EvidenceRef::Event with 2 elements");
  expect_refused<EvidenceRef>(R"(["node"])",
                              "expected struct variant EvidenceRef::Node with 1 element");
  expect_refused<EvidenceRef>(R"(["relation","a","b"])", "invalid length 2");
  expect_refused<EvidenceRef>(R"("node")", "expected internally tagged enum EvidenceRef");
}

}  // namespace
}  // namespace qlr::model
