/*
 * Pins the rules and the serialised form of events, payloads and event classes through exact texts
 * and messages, so rewording an error or reordering a member fails here. make() builds a new event
 * through the checking constructor; Event::from_new then adds the stream, sequence and recording
 * time, and Event::with_origin adds an origin where one is wanted. Payloads come either from
 * constructors that measure them or from from_variant_unchecked and decoding, which do not.
 * Written text is compared with text spelled out by hand, then read back through the helpers of
 * json_support.h.
 */
#include "model/event.h"

#include <gtest/gtest.h>

#include <limits>

#include "json_support.h"

namespace qlr::model {
namespace {

using testing::at;
using testing::compact;
using testing::expect_refused;
using testing::J;

// Hands back the Result itself so that NameRules can inspect refusals; the other tests dereference
// it at once and must therefore pass a valid name. Its events occur at second 0, which keeps that
// time distinct from the recording time at(60) used further down.
Result<NewEvent> make(std::string name, Payload payload = {}) {
  return Event::create(EventClass::understanding, std::move(name), at(0), Actor::system(),
                       std::move(payload), *Provenance::system("store", at(0)));
}

// A string value whose canonical JSON (quotes included) is `n` bytes.
json::Value sized(size_t n) { return json::Value(std::string(n - 2, 'x')); }

TEST(EventTest, NameRules) {
  // The name is shown quoted in the message, so callers pass the quotes as part of the text.
  const auto kebab = [](std::string_view shown) {
    return "event.name doit être en kebab-case ascii (" + std::string(shown) + ")";
  };
  const std::string ws = "event.name doit être non vide, sans espace aux extrémités";
  // 2 + 126 = 128 bytes, exactly the bound; the "c" appended below makes 129, the count the
  // refusal reports.
  std::string long_name = "a." + std::string(126, 'b');
  // nullopt means accepted. The messages also fix which rule answers first: " node.x" has a space
  // at its edge and gets the white-space message, not the kebab one, while "nodecreated" is good
  // kebab-case and fails only because no dot separates a domain from a name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"node.title-set", std::nullopt},
      {"work.lease-expired", std::nullopt},
      {"a_b.c.d", std::nullopt},
      {long_name, std::nullopt},
      {long_name + "c", "event.name dépasse la borne de 128 octets (129)"},
      {"nodecreated", "le nom d'un événement porte son domaine : `domaine.nom` (nodecreated)"},
      {"Node.created", kebab("\"Node.created\"")},
      {"node created", kebab("\"node created\"")},
      {"-node.x", kebab("\"-node.x\"")},
      {"node.x-", kebab("\"node.x-\"")},
      {"", ws},
      {" node.x", ws},
  };
  for (const auto& [name, error] : cases) {
    auto r = make(name);
    if (error) {
      // Has to be an ASSERT: an accepted name would leave no error for the next line to read.
      ASSERT_FALSE(r.has_value()) << name;
      EXPECT_EQ(r.error().to_string(), *error);
    } else {
      ASSERT_TRUE(r.has_value()) << name;
      // create() leaves both links empty; tests that need them assign them on the NewEvent
      // afterwards.
      EXPECT_FALSE(r->causation.has_value());
      EXPECT_FALSE(r->correlation.has_value());
    }
  }
}

TEST(PayloadTest, CanonicalSizeBound) {
  // The measured text is {"a":[1,2],"b":1}, 17 bytes: the spaces of the source do not count.
  EXPECT_EQ(canonical_json(J(R"({"b": 1, "a": [1, 2]})")).size(), 17u);
  // 16382 letters plus two quotes make 16384 bytes, so the bound itself is still accepted.
  EXPECT_TRUE(Payload::with_inline(sized(16384)).has_value());
  EXPECT_EQ(Payload::with_inline(sized(16385)).error(),
            ModelError::bound_exceeded("payload", 16384, 16385));
  // For a blob the summary is what gets measured, and the error names it as payload.summary.
  EXPECT_EQ(Payload::with_blob(BlobRef{}, sized(16385)).error(),
            ModelError::bound_exceeded("payload.summary", 16384, 16385));
  // The size declared in the reference does not count against the payload bound. UINT64_MAX also
  // shows that the number is kept as an unsigned integer, since a double would lose its last
  // digits.
  const BlobRef big{ContentHash::of_text("b"), UINT64_MAX, "application/json"};
  auto blob = Payload::with_blob(big, J(R"({"n":1})"));
  ASSERT_TRUE(blob.has_value());
  // json() gives the summary of a blob, and the value of an inline payload.
  EXPECT_EQ(compact(blob->json()), R"({"n":1})");
  EXPECT_EQ(
      compact(to_json(*blob)),
      R"({"kind":"blob","blob":{"hash":")" + big.hash.as_str() +
          R"(","bytes":18446744073709551615,"media_type":"application/json"},"summary":{"n":1}})");
  testing::expect_round_trip(*blob);
  EXPECT_EQ(compact(to_json(*Payload::with_inline(J("[1]")))), R"({"kind":"inline","value":[1]})");
  // The reader also takes a positional form: the kind, then its fields in order, one for inline
  // and two for blob.
  EXPECT_EQ(compact(testing::read<Payload>(R"(["inline",{"a":1}])")->json()), R"({"a":1})");
  expect_refused<Payload>(R"({"kind":"inline"})", "missing field `value`");
  expect_refused<Payload>(R"({"kind":"blob","summary":1})", "missing field `blob`");
  expect_refused<Payload>(R"({"kind":"other","value":1})", "unknown variant `other`");
  expect_refused<Payload>(R"({"value":1})", "missing field `kind`");
  expect_refused<Payload>(R"(["blob",{}])",
                          "expected struct variant Payload::Blob with 2 elements");
  expect_refused<Payload>(R"(["inline"])",
                          "expected struct variant Payload::Inline with 1 element");
  expect_refused<Payload>(R"(3)", "expected internally tagged enum Payload");
  // Reading does not measure.
  EXPECT_TRUE(
      testing::read_value<Payload>(testing::obj({{"kind", "inline"}, {"value", sized(20000)}}))
          .has_value());
}

// Only the constructors that measure mark a payload measured; the mark is
// no part of its content.
TEST(PayloadTest, OnlyTheMeasuringConstructorsMarkAPayloadChecked) {
  const BlobRef blob{ContentHash::of_text("b"), 1, "application/json"};
  auto built_inline = *Payload::with_inline(J(R"({"a":1})"));
  auto built_blob = *Payload::with_blob(blob, J(R"({"a":1})"));
  EXPECT_TRUE(built_inline.size_checked());
  EXPECT_TRUE(built_blob.size_checked());
  EXPECT_FALSE(Payload{}.size_checked());
  auto decoded_inline = Payload::from_variant_unchecked(Payload::Inline{J(R"({"a":1})")});
  EXPECT_FALSE(decoded_inline.size_checked());
  EXPECT_FALSE(testing::read<Payload>(R"({"kind":"inline","value":{"a":1}})")->size_checked());
  // The two sides differ in size_checked() and still compare equal.
  EXPECT_EQ(built_inline, decoded_inline);
  EXPECT_EQ(built_blob, Payload::from_variant_unchecked(Payload::Blob{blob, J(R"({"a":1})")}));
  // The JSON is the same on both sides; the kind alone makes them unequal.
  EXPECT_NE(built_inline, built_blob);
  Payload copied = built_inline;
  EXPECT_TRUE(copied.size_checked());
}

// The text written member by member holds each payload as written by hand
// below, and is the tree's compact text, for every kind of payload value, a
// blob's summary, the optional members, and a non-finite number wherever it
// stands (the writer's error, nothing returned).
TEST(EventTest, StreamedCompactTextIsTheTreesText) {
  using V = Payload::Inline;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BlobRef blob{ContentHash::of_text("b"), 7, "text/plain"};
  // Stops after a comma so that each case can append its own summary and closing brace.
  const std::string blob_text =
      R"({"kind":"blob","blob":{"hash":")" + blob.hash.as_str() + R"(","bytes":7,"media_type":"text/plain"},)";
  // The bad number follows a member that can be written, so the failure comes partway through an
  // object.
  json::Object with_nan;
  with_nan.push_back({"ok", json::Value(1)});
  with_nan.push_back({"bad", json::Value(nan)});
  const std::string nan_error = "cannot write non-finite number NaN as JSON";
  struct Case {
    Payload payload;
    std::string text;  // the payload's text, or the error
    bool written;
  };
  const auto in = [](std::string value) { return R"({"kind":"inline","value":)" + value + "}"; };
  const std::vector<Case> cases{
      {Payload(), in("null"), true},
      {*Payload::with_inline(J("true")), in("true"), true},
      {*Payload::with_inline(J("-12")), in("-12"), true},
      {*Payload::with_inline(json::Value(uint64_t{18446744073709551615ULL})), in("18446744073709551615"), true},
      {*Payload::with_inline(J("0.1")), in("0.1"), true},
      {*Payload::with_inline(json::Value("é\"\\\n\x01 ok")), in(R"("é\"\\\n\u0001 ok")"), true},
      {*Payload::with_inline(J("[]")), in("[]"), true},
      {*Payload::with_inline(J("{}")), in("{}"), true},
      {*Payload::with_inline(J(R"({"b":[1,{"c":null,"a":"x"}],"a":{"":[[]]},"d":2})")),
       in(R"({"b":[1,{"c":null,"a":"x"}],"a":{"":[[]]},"d":2})"), true},
      {*Payload::with_blob(blob, J(R"({"n":[1.5,"t"]})")), blob_text + R"("summary":{"n":[1.5,"t"]}})", true},
      {*Payload::with_blob(blob, json::Value()), blob_text + R"("summary":null})", true},
      {Payload::from_variant_unchecked(V{json::Value(nan)}), nan_error, false},
      {Payload::from_variant_unchecked(V{json::Value(std::move(with_nan))}), nan_error, false},
      {Payload::from_variant_unchecked(Payload::Blob{blob, json::Value(-std::numeric_limits<double>::infinity())}),
       "cannot write non-finite number -inf as JSON", false},
  };
  for (const Case& c : cases) {
    // shape is a pair of flags: bit 0 sets causation and correlation, bit 1 sets the origin.
    // Counting from 0 to 3 writes each payload with every combination, 3 being both.
    for (int shape = 0; shape < 4; ++shape) {
      SCOPED_TRACE(::testing::Message() << c.text << " shape " << shape);
      NewEvent n = *make("node.created");
      n.payload = c.payload;
      if (shape & 1) {
        n.causation = EventRef{StreamId::profile(), StreamSequence{4}};
        n.correlation = "corr\t";
      }
      Event e = Event::from_new(StreamId::node(NodeId::from_text_unchecked("N")), StreamSequence{5}, at(60), n);
      if (shape & 2) e = Event::with_origin(std::move(e), "replica-1");
      const auto text = to_compact_json(e);
      ASSERT_EQ(text.has_value(), c.written);
      // A failed write leaves no text to search, so the remaining checks are skipped.
      if (!c.written) {
        EXPECT_EQ(text.error().message, c.text);
        continue;
      }
      // The neighbouring keys belong to the search, so the whole payload text must match and not
      // merely begin or end alike.
      EXPECT_NE(text->find(R"(,"payload":)" + c.text + R"(,"provenance":)"), std::string::npos) << *text;
      // Compares "found" with "expected", so the linked form must also be absent when bit 0 is
      // clear. The tab in the correlation must come out escaped.
      EXPECT_EQ(text->find(R"("causation":{"stream":{"kind":"profile"},"sequence":4},"correlation":"corr\t",)") !=
                    std::string::npos,
                (shape & 1) != 0)
          << *text;
      EXPECT_EQ(text->ends_with(R"(,"origin":"replica-1"})"), (shape & 2) != 0) << *text;
      EXPECT_EQ(*text, json::to_compact(to_json(e)).value());
    }
  }
}

TEST(EventTest, RecordAndForm) {
  NewEvent n = *make("node.created", *Payload::with_inline(J(R"({"version":1})")));
  n.causation = EventRef{StreamId::profile(), StreamSequence{4}};
  n.correlation = "corr";
  const Event e = Event::from_new(StreamId::node(NodeId::from_text_unchecked("N")),
                                  StreamSequence{5}, at(60), n);
  // from_new must carry both links over from the new event and leave the origin unset.
  EXPECT_EQ(e.causation, n.causation);
  EXPECT_EQ(e.correlation, n.correlation);
  EXPECT_FALSE(e.origin.has_value());
  testing::expect_round_trip(e);

  const Event plain =
      Event::from_new(StreamId::profile(), StreamSequence{1}, at(60), *make("node.created"));
  const std::string text = compact(to_json(plain));
  // Member order is part of the form. recorded_at comes from at(60), hence 00:01:00, and
  // occurred_at from at(0). Unset causation and correlation are written as null, whereas an unset
  // origin is left out altogether.
  EXPECT_EQ(text,
            R"({"stream":{"kind":"profile"},"sequence":1,"recorded_at":"1970-01-01T00:01:00Z",)"
            R"("class":"understanding","name":"node.created","occurred_at":"1970-01-01T00:00:00Z",)"
            R"("actor":{"kind":"system"},"causation":null,"correlation":null,)"
            R"("payload":{"kind":"inline","value":null},"provenance":)" +
                compact(to_json(plain.provenance)) + "}");
  EXPECT_EQ(J(text).size(), 11u);
  const Event with = Event::with_origin(plain, "replica-1");
  EXPECT_EQ(J(compact(to_json(with))).as_object().back().key, "origin");
  testing::expect_round_trip(with);

  std::string null_origin = text;
  // Inserting at size - 1 puts the member just before the closing brace. A null origin reads the
  // same as an absent one.
  null_origin.insert(null_origin.size() - 1, R"(,"origin":null)");
  EXPECT_FALSE(testing::read<Event>(null_origin)->origin.has_value());

  json::Array fields;
  const json::Value tree = J(text);
  // Keeping the values and dropping the keys gives the positional form, which depends entirely on
  // member order.
  for (const auto& m : tree.as_object()) fields.push_back(m.value);
  EXPECT_EQ(*testing::read_value<Event>(json::Value(fields)), plain);  // eleven elements
  fields.push_back(json::Value("o"));
  EXPECT_EQ(testing::read_value<Event>(json::Value(fields))->origin, "o");
  // Cuts twelve elements to ten, losing the provenance as well as the origin. The message counts
  // the optional origin too, hence 12.
  fields.resize(10);
  testing::expect_value_refused<Event>(json::Value(fields),
                                       "expected struct Event with 12 elements");
  expect_refused<Event>(R"("e")", "expected struct Event");
  expect_refused<EventClass>(R"("Matter")", "unknown variant");
  expect_refused<EventRef>(R"({"stream":{"kind":"profile"}})", "missing field `sequence`");
  expect_refused<EventRef>(R"([{"kind":"profile"}])", "expected struct EventRef with 2 elements");
}

TEST(EventClassTest, Retention) {
  using R = Retention::Rule;
  // A retention is a rule with a day count: 7 for telemetry, 30 for execution and maintenance.
  // Rules that do not count days carry nullopt, not 0.
  EXPECT_EQ(retention(EventClass::telemetry), (Retention{R::after_days, 7}));
  EXPECT_EQ(retention(EventClass::execution), (Retention{R::after_days_or_work_ended, 30}));
  EXPECT_EQ(retention(EventClass::maintenance), (Retention{R::after_days_or_work_ended, 30}));
  EXPECT_EQ(retention(EventClass::understanding), (Retention{R::forever, std::nullopt}));
  EXPECT_EQ(retention(EventClass::governance), (Retention{R::forever, std::nullopt}));
  EXPECT_EQ(retention(EventClass::matter), (Retention{R::while_node_lives, std::nullopt}));
}

}  // namespace
}  // namespace qlr::model
