/*
 * Pins the behaviour of the node model, from enum names and limits through scopes, headers,
 * rights, content and attribute values up to whole states and the changes applied to them. Most
 * checks compare either the compact JSON text from to_json or the error from validate, from_json
 * or apply_change, so a changed message, key order or bound fails here. Small builders supply a
 * valid state, texts of a known byte length and attribute maps of a known size, and the cases then
 * alter copies of these. Reading and validating are checked apart, since reading accepts some
 * values, such as version 0, that validate refuses.
 */
#include "model/node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "json_support.h"

namespace qlr::model {
namespace {

using testing::at;
using testing::compact;
using testing::expect_refused;
using testing::J;
using testing::read;

// One byte per character, so n is the exact size that the bounds are compared with.
std::string bytes(size_t n) { return std::string(n, 'x'); }
// The letter takes two bytes in UTF-8, so the result has 2n bytes. This tells byte bounds from
// character bounds: two_byte(1025) has 1025 characters but is reported as 2050 against a bound of
// 2048.
std::string two_byte(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "é";
  return s;
}

// Starting point for the state and change tests. The result of create is dereferenced unchecked,
// so these arguments must stay acceptable to it. The tests rely on its details: the active status,
// version 1, no attributes, and a time that is written as 12:00:00Z.
NodeState valid_state() {
  return *NodeState::create(NodeKind::note, "Titre", Content::empty(), NodeStatus::active,
                            Rights::retained_only({Scope::profile()}), at(1709294400));
}

// Numbering from 100 keeps the suffix at three digits for up to 900 keys, so byte order matches
// numeric order, and the keys pass the kebab-case rule. attrs(3) holds k100, k101 and k102; the
// change tests count on k100 being there.
Attributes attrs(size_t n) {
  Attributes a;
  for (size_t i = 0; i < n; ++i) a.emplace("k" + std::to_string(100 + i), AttrValue::integer(1));
  return a;
}

// ---- kinds and statuses ----

TEST(NodeKindTest, NamesLimitsAndMemory) {
  // The columns are the kind, its JSON name, its inline content bound in bytes and whether it
  // counts as memory. The rows must stand in enumerator order, because the loop compares the row
  // index with the numeric value of the kind.
  const std::vector<std::tuple<NodeKind, std::string, uint64_t, bool>> table = {
      {NodeKind::workspace, "workspace", 4096, false},
      {NodeKind::subject, "subject", 4096, false},
      {NodeKind::session, "session", 4096, false},
      {NodeKind::turn, "turn", 16384, false},
      {NodeKind::note, "note", 16384, false},
      {NodeKind::synthesis, "synthesis", 16384, false},
      {NodeKind::episode, "episode", 32768, false},
      {NodeKind::learning, "learning", 4096, true},
      {NodeKind::knowledge, "knowledge", 8192, true},
      {NodeKind::document, "document", 2048, false},
      {NodeKind::source, "source", 2048, false},
      {NodeKind::agent, "agent", 4096, false},
      {NodeKind::automation, "automation", 4096, false},
      {NodeKind::work, "work", 4096, false},
      {NodeKind::configuration, "configuration", 4096, false},
      {NodeKind::objective, "objective", 32768, false},
      {NodeKind::workstream, "workstream", 32768, false},
  };
  // Checks both directions for each row: the kind is written as its name in quotes, and that name
  // reads back to the same kind.
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& [kind, name, limit, memory] = table[i];
    EXPECT_EQ(static_cast<size_t>(kind), i);
    EXPECT_EQ(as_str(kind), name);
    EXPECT_EQ(inline_limit(kind), limit) << name;
    EXPECT_EQ(is_memory(kind), memory) << name;
    EXPECT_EQ(compact(to_json(kind)), "\"" + name + "\"");
    EXPECT_EQ(*read<NodeKind>("\"" + name + "\""), kind);
  }
  // A kind can also be read from its index. With 17 kinds the last index is 16, and 17 is the
  // first one refused. Reordering the enumerators would therefore change what a numeric input
  // means.
  EXPECT_EQ(*read<NodeKind>("16"), NodeKind::workstream);
  expect_refused<NodeKind>("17", "variant index 0 <= i < 17");
  // Names match exactly: neither letter case nor surrounding space is forgiven.
  for (auto bad : {"\"Note\"", "\"NOTE\"", "\" note\""})
    expect_refused<NodeKind>(bad, "unknown variant");
  // Seven statuses give the indexes 0 to 6. The refusal below lists their names in the same order,
  // so archived comes last in both.
  EXPECT_EQ(*read<NodeStatus>("6"), NodeStatus::archived);
  expect_refused<NodeStatus>("7", "variant index 0 <= i < 7");
  expect_refused<NodeStatus>(
      "\"deleted\"",
      "unknown variant `deleted`, expected one of `proposed`, `active`, `contested`, "
      "`revoked`, `resolved`, `obsolete`, `archived`");
}

// ---- scopes and headers ----

TEST(ScopeTest, FormsAndReading) {
  // The id key is left out when written for profile and agent, which carry none, and follows kind
  // for a subject.
  EXPECT_EQ(compact(to_json(Scope::profile())), R"({"kind":"profile"})");
  EXPECT_EQ(compact(to_json(Scope::agent())), R"({"kind":"agent"})");
  EXPECT_EQ(compact(to_json(Scope::subject(NodeId::from_text_unchecked("S")))),
            R"({"kind":"subject","id":"S"})");
  // A scope without an id may be read with the id absent or null, with the keys in either order,
  // or as a two-element array of kind and id. All four texts give the same value.
  for (auto text : {R"({"kind":"profile"})", R"({"kind":"profile","id":null})",
                    R"({"id":null,"kind":"profile"})", R"(["profile",null])"})
    EXPECT_EQ(*read<Scope>(text), Scope::profile()) << text;
  EXPECT_EQ(*read<Scope>(R"({"id":"x","kind":"workspace"})"),
            Scope::workspace(NodeId::from_text_unchecked("x")));
  // An unknown key such as note is skipped rather than refused.
  EXPECT_EQ(*read<Scope>(R"({"kind":"subject","id":"a","note":1})"),
            Scope::subject(NodeId::from_text_unchecked("a")));
  EXPECT_EQ(*read<Scope>(R"(["subject","x"])"), Scope::subject(NodeId::from_text_unchecked("x")));
  // Null is the one id shown to pass for a profile; a real id is refused rather than dropped, so a
  // contradictory scope does not turn into a wider one unnoticed.
  expect_refused<Scope>(R"({"kind":"profile","id":"x"})", "expected unit variant Scope::Profile");
  expect_refused<Scope>(R"({"kind":"subject"})", "missing field `id`");
  expect_refused<Scope>(R"({"id":"x"})", "missing field `kind`");
  expect_refused<Scope>(
      R"({"kind":"team"})",
      "unknown variant `team`, expected one of `profile`, `subject`, `agent`, `workspace`");
  expect_refused<Scope>(R"({"kind":"subject","id":3})", "invalid type");
  // The array form needs both elements even when the kind has no id: ["profile",null] is read
  // above, while ["profile"] fails with length 1.
  expect_refused<Scope>(R"(["profile"])",
                        "invalid length 1, expected adjacently tagged enum Scope");
  expect_refused<Scope>(R"([])", "invalid length 0");
  expect_refused<Scope>(R"("profile")", "expected adjacently tagged enum Scope");
}

TEST(NodeHeaderTest, CreateAndForm) {
  const Provenance prov = *Provenance::system("store", at(0));
  // The two calls take identical arguments, so the id is the one field that can differ between the
  // results. It is generated inside create and does not depend on the inputs alone.
  const auto a = NodeHeader::create(NodeKind::note, std::nullopt, Scope::profile(), prov,
                                    at(1709294400, 120'000'000));
  const auto b = NodeHeader::create(NodeKind::note, std::nullopt, Scope::profile(), prov,
                                    at(1709294400, 120'000'000));
  EXPECT_NE(a.id, b.id);
  // Once the ids agree the headers compare equal, which shows that no other field varies from call
  // to call.
  NodeHeader b_same_id = b;
  b_same_id.id = a.id;
  EXPECT_EQ(a, b_same_id);
  // Fixes the field order of the written header. A missing logical key is written as null, not
  // left out, and 120,000,000 nanoseconds become the fraction .120.
  EXPECT_EQ(compact(to_json(a)),
            R"({"id":")" + a.id.as_str() +
                R"(","kind":"note","logical_key":null,"scope":{"kind":"profile"},)"
                R"("created_at":"2024-03-01T12:00:00.120Z","provenance":)" +
                compact(to_json(prov)) + "}");
  testing::expect_round_trip(a);

  const std::string prov_text = compact(to_json(prov));
  // Packs several liberties of the reader into one text: reversed keys, a scope in array form, no
  // logical_key and a time with an offset. 14:00 at +02:00 is 12:00 UTC, hence the 1709294400
  // expected below. The id is taken as it stands, without a check that it is a ULID.
  auto read_back = read<NodeHeader>(
      R"({"provenance":)" + prov_text +
      R"(,"created_at":"2024-03-01T14:00:00+02:00","scope":["agent",null],"kind":"document","id":"not-a-ulid"})");
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
  EXPECT_EQ(read_back->id.as_str(), "not-a-ulid");
  EXPECT_FALSE(read_back->logical_key.has_value());
  EXPECT_EQ(read_back->created_at, at(1709294400));
  // Unlike logical_key, provenance has no default, so its absence is an error.
  expect_refused<NodeHeader>(
      R"({"id":"i","kind":"note","scope":{"kind":"agent"},"created_at":"2024-03-01T12:00:00Z"})",
      "missing field `provenance`");
  // The array form is positional and must be complete. Here the sixth element, the provenance, is
  // lacking.
  expect_refused<NodeHeader>(R"(["i","note",null,{"kind":"agent"},"2024-03-01T12:00:00Z"])",
                             "invalid length 5, expected struct NodeHeader with 6 elements");
  expect_refused<NodeHeader>("1", "expected struct NodeHeader");
}

// ---- rights and content ----

TEST(RightsTest, RulesInOrder) {
  // Default rights have the three flags false and empty lists, which breaks no rule.
  Rights r;
  EXPECT_TRUE(r.validate().has_value());
  // Setting applied together with transmissible satisfies the rule between those two, so the one
  // broken rule left is that transmissible needs retained.
  r.transmissible = r.applied = true;
  EXPECT_EQ(r.validate().error().to_string(), "transmissible suppose conservé");
  // Forty reserves break the bound of 32 as well, yet the error stays the same: the flag rule is
  // tested before the count.
  r.reserves.assign(40, "");
  EXPECT_EQ(r.validate().error().to_string(), "transmissible suppose conservé");
  // The flags stand in the order retained, transmissible, applied. With true, false, true the
  // first rule holds and the second fails, because applied needs transmissible.
  r = Rights{true, false, true, {}, {}};
  EXPECT_EQ(r.validate().error().to_string(), "appliqué suppose transmissible");
  // Thirty-two equal entries are accepted, so duplicates are allowed, and they count one by one.
  // The 33rd is refused even though it is empty, so blank entries count too.
  r = Rights::full({});
  r.reserves.assign(32, "same");
  EXPECT_TRUE(r.validate().has_value());
  r.reserves.push_back("");
  EXPECT_EQ(r.validate().error().to_string(), "au plus 32 réserves");
  EXPECT_TRUE(Rights::retained_only({}).grants(Right::Retained));
  EXPECT_FALSE(Rights::retained_only({}).grants(Right::Applied));
  EXPECT_EQ(field_name(Right::Transmissible), "transmissible");
}

TEST(ContentTest, BoundsAndExclusivity) {
  // The bound depends on the kind and counts bytes: 8192 single-byte letters and 4096 two-byte
  // letters both land exactly on the limit for knowledge, and one byte more is refused with the
  // bound and the actual size in the error.
  EXPECT_TRUE(Content::with_inline(NodeKind::knowledge, bytes(8192)).has_value());
  EXPECT_TRUE(Content::with_inline(NodeKind::knowledge, two_byte(4096)).has_value());
  EXPECT_EQ(Content::with_inline(NodeKind::knowledge, bytes(8193)).error(),
            ModelError::bound_exceeded("content.inline", 8192, 8193));
  EXPECT_EQ(Content::with_inline(NodeKind::document, bytes(2049)).error(),
            ModelError::bound_exceeded("content.inline", 2048, 2049));
  // The excerpt beside a blob has its own bound of 512 bytes. with_blob takes no kind, so this
  // bound is the same for every node kind.
  const BlobRef blob{ContentHash::of_text("b"), 1, "text/plain"};
  EXPECT_TRUE(Content::with_blob(blob, bytes(512)).has_value());
  EXPECT_EQ(Content::with_blob(blob, bytes(513)).error(),
            ModelError::bound_exceeded("content.excerpt", 512, 513));

  // The fields are set directly because with_inline takes no blob and with_blob takes no inline
  // text; this is how validate gets to see both at once.
  Content both;
  both.inline_ = "a";
  both.blob = blob;
  EXPECT_EQ(both.validate(NodeKind::note).error().to_string(),
            "contenu en ligne ou en blob, pas les deux");
  // The content now breaks two rules, 16385 bytes against 16384 and inline beside blob. The size
  // error wins, so the bound is tested before the exclusivity.
  both.inline_ = bytes(16385);
  EXPECT_EQ(both.validate(NodeKind::note).error(),
            ModelError::bound_exceeded("content.inline", 16384, 16385));
  // An excerpt without a blob is still measured: 513 bytes fail here exactly as they do beside a
  // blob.
  Content excerpt_only;
  excerpt_only.excerpt = bytes(513);
  EXPECT_EQ(excerpt_only.validate(NodeKind::note).error(),
            ModelError::bound_exceeded("content.excerpt", 512, 513));
  // Casts each index from 0 to 16 to its kind. The count must follow the enumeration when a kind
  // is added, or the new one goes untested here.
  for (size_t k = 0; k < 17; ++k)
    EXPECT_TRUE(Content::empty().validate(static_cast<NodeKind>(k)).has_value());

  // An empty excerpt is a value of its own: it is written as an empty string, not turned into
  // null.
  EXPECT_EQ(
      compact(to_json(*Content::with_blob(blob, ""))).find(R"("excerpt":"")") != std::string::npos,
      true);
  // The three fields are optional in object form, so a partial or empty object reads as empty
  // content. The array form has no such leniency and needs its three elements.
  EXPECT_EQ(*read<Content>(R"({"inline":null})"), Content::empty());
  EXPECT_EQ(*read<Content>(R"({})"), Content::empty());
  expect_refused<Content>(R"([null,null])", "expected struct Content with 3 elements");
  // An empty list of reserves must still be written out in the input; leaving the key away is
  // refused and does not mean none.
  expect_refused<Rights>(R"({"retained":true,"transmissible":false,"applied":false,"scopes":[]})",
                         "missing field `reserves`");
  expect_refused<Rights>(R"([true])", "expected struct Rights with 5 elements");
  expect_refused<Tombstone>(R"(["r","2024-03-01T12:00:00Z"])",
                            "expected struct Tombstone with 3 elements");
  // An empty reason survives the trip through JSON.
  testing::expect_round_trip(Tombstone{"", at(5), Actor::tool("t")});
  testing::expect_round_trip(*Content::with_blob(blob, "ex"));
}

// ---- attribute values ----

TEST(AttrValueTest, ValidateTable) {
  // Repeats one item n times, so a list can be made too long, wrong in its items, or both at once.
  const auto list_of = [](size_t n, AttrValue item) {
    return AttrValue::list(AttrValue::List(n, item));
  };
  // The keys k100, k101 and so on are valid and distinct, which leaves the width as the one
  // possible fault. object_of(65) then has exactly one key too many.
  const auto object_of = [](size_t n) {
    AttrValue::Object o;
    for (size_t i = 0; i < n; ++i)
      o.emplace("k" + std::to_string(100 + i), AttrValue::boolean(true));
    return AttrValue::object(std::move(o));
  };
  const AttrValue nan = AttrValue::floating(std::nan(""));
  const auto non_finite = ModelError::invariant("attribut flottant non fini");
  const auto too_long = ModelError::invariant("liste d'attribut trop longue");
  const auto too_wide = ModelError::invariant("objet d'attribut trop large");
  // The shown argument carries its own quotation marks, because the message prints the offending
  // key in quotes between the brackets.
  const auto key_error = [](std::string_view shown) {
    return ModelError::invariant_string("attribute.object.key doit être en kebab-case ascii (" +
                                        std::string(shown) + ")");
  };
  // Wraps an integer in the given number of lists. The integer itself is not counted as a level:
  // nested_lists(32) is accepted and nested_lists(33) is refused.
  const auto nested_lists = [](size_t levels) {
    AttrValue v = AttrValue::integer(1);
    for (size_t i = 0; i < levels; ++i) v = AttrValue::list({v});
    return v;
  };
  // Two faults sit in one list, a text of 2049 bytes at index 2 and a NaN at index 4. The table
  // expects the text error, which shows that items are checked from the front and that the first
  // failure ends the walk.
  AttrValue::List third_and_fifth(6, AttrValue::integer(0));
  third_and_fifth[2] = AttrValue::text(bytes(2049));
  third_and_fifth[4] = nan;

  // A case with no error means that the value must be accepted.
  struct Case {
    const char* what;
    AttrValue value;
    std::optional<ModelError> error;
  };
  // Several cases hold two faults to pin the order of the checks. The length of a list comes
  // before its items, so 257 NaNs report the length. Object keys are visited in sorted order, so
  // Aa is reported before Zz although it is written second, and a bad key is reported before the
  // value under it. Lists and objects share one depth count: an object around 32 lists makes 33
  // levels and fails.
  const std::vector<Case> cases = {
      {"text at bound", AttrValue::text(bytes(2048)), std::nullopt},
      {"text over bound", AttrValue::text(bytes(2049)),
       ModelError::bound_exceeded("attribute.text", 2048, 2049)},
      {"two-byte text", AttrValue::text(two_byte(1025)),
       ModelError::bound_exceeded("attribute.text", 2048, 2050)},
      {"empty text", AttrValue::text(" "), std::nullopt},
      {"nan", nan, non_finite},
      {"inf", AttrValue::floating(INFINITY), non_finite},
      {"-inf", AttrValue::floating(-INFINITY), non_finite},
      {"-0", AttrValue::floating(-0.0), std::nullopt},
      {"subnormal", AttrValue::floating(std::numeric_limits<double>::denorm_min()), std::nullopt},
      {"max", AttrValue::floating(std::numeric_limits<double>::max()), std::nullopt},
      {"i64 min", AttrValue::integer(INT64_MIN), std::nullopt},
      {"list 256", list_of(256, AttrValue::integer(1)), std::nullopt},
      {"list 257", list_of(257, AttrValue::integer(1)), too_long},
      {"list 257 invalid", list_of(257, nan), too_long},
      {"third of fifth", AttrValue::list(third_and_fifth),
       ModelError::bound_exceeded("attribute.text", 2048, 2049)},
      {"inner list", AttrValue::list({list_of(257, AttrValue::integer(1))}), too_long},
      {"inner object", AttrValue::list({object_of(65)}), too_wide},
      {"object 64", object_of(64), std::nullopt},
      {"empty list", AttrValue::list({}), std::nullopt},
      {"empty object", AttrValue::object({}), std::nullopt},
      {"upper key",
       AttrValue::object({{"ok", AttrValue::integer(1)}, {"tAg", AttrValue::integer(1)}}),
       key_error("\"tAg\"")},
      {"smaller bad key first",
       AttrValue::object({{"Zz", AttrValue::integer(1)}, {"Aa", AttrValue::integer(1)}}),
       key_error("\"Aa\"")},
      {"empty key", AttrValue::object({{"", AttrValue::integer(1)}}),
       ModelError::invariant(
           "attribute.object.key doit être non vide, sans espace aux extrémités")},
      {"long key", AttrValue::object({{bytes(129), AttrValue::integer(1)}}),
       ModelError::bound_exceeded("attribute.object.key", 128, 129)},
      {"key before value", AttrValue::object({{"K", nan}}), key_error("\"K\"")},
      {"deep nan",
       AttrValue::list({AttrValue::object({{"a", AttrValue::list({AttrValue::integer(1), nan})}})}),
       non_finite},
      {"32 nested lists", nested_lists(32), std::nullopt},
      {"33 nested lists", nested_lists(33),
       ModelError::invariant("attribut imbriqué sur plus de 32 niveaux")},
      {"33 levels, lists and objects", AttrValue::object({{"a", nested_lists(32)}}),
       ModelError::invariant("attribut imbriqué sur plus de 32 niveaux")},
      {"deep before later nan", AttrValue::list({nested_lists(33), nan}),
       ModelError::invariant("attribut imbriqué sur plus de 32 niveaux")},
  };
  for (const auto& c : cases) {
    auto r = c.value.validate();
    if (c.error) {
      // An ASSERT, since asking for the error of a successful result would be invalid; it leaves
      // the test before the next line does so.
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what;
    }
  }
}

TEST(AttrValueTest, FormsAndReading) {
  // Every value carries its type beside it, also inside lists, so an integer and a float with the
  // same digits stay distinct.
  EXPECT_EQ(
      compact(to_json(AttrValue::list({AttrValue::integer(3), AttrValue::boolean(true)}))),
      R"({"type":"list","value":[{"type":"integer","value":3},{"type":"bool","value":true}]})");
  // Uses each value type once, with inputs that lose something in a careless conversion: the
  // largest 64-bit integer, which a double cannot hold exactly, a fraction of 1000 nanoseconds and
  // a non-ASCII letter. An empty object inside a list covers empty nesting.
  const AttrValue all = AttrValue::object({{"t", AttrValue::text("é")},
                                           {"i", AttrValue::integer(INT64_MAX)},
                                           {"f", AttrValue::floating(0.5)},
                                           {"b", AttrValue::boolean(false)},
                                           {"ts", AttrValue::timestamp(at(1, 1000))},
                                           {"id", AttrValue::id(NodeId::from_text_unchecked("n"))},
                                           {"l", AttrValue::list({AttrValue::object({})})}});
  testing::expect_round_trip(all);
  // The payload may come before its type, so the reader cannot depend on key order. A float
  // accepts the whole number 2, whereas an integer refuses 1.5 further down.
  EXPECT_EQ(
      *read<AttrValue>(
          R"({"value":{"b":{"type":"bool","value":true},"a":{"type":"float","value":2}},"type":"object"})"),
      AttrValue::object({{"a", AttrValue::floating(2)}, {"b", AttrValue::boolean(true)}}));
  // The array form of type and value is read too. Written back, the value takes the object form
  // with its keys sorted, so a comes before b whatever the input order.
  EXPECT_EQ(
      compact(to_json(*read<AttrValue>(
          R"(["object",{"b":{"type":"integer","value":1},"a":{"type":"integer","value":2}}])"))),
      R"({"type":"object","value":{"a":{"type":"integer","value":2},"b":{"type":"integer","value":1}}})");
  // 13:00 at +01:00 is the instant 12:00 UTC; the offset is applied when reading and not kept.
  EXPECT_EQ(read<AttrValue>(R"({"type":"timestamp","value":"2024-03-01T13:00:00+01:00"})")
                ->as_timestamp(),
            at(1709294400));
  // as_text returns a pointer, which is null when the value holds another type. Callers must test
  // it before they dereference it.
  EXPECT_EQ(*AttrValue::text("x").as_text(), "x");
  EXPECT_EQ(AttrValue::integer(1).as_text(), nullptr);

  // A key given twice in an object payload keeps its last value.
  const json::Value twice = testing::obj(
      {{"type", "object"},
       {"value", testing::obj({{"k", J(R"({"type":"integer","value":1})")},
                               {"k", J(R"({"type":"integer","value":2})")}})}});
  EXPECT_EQ(*testing::read_value<AttrValue>(twice), AttrValue::object({{"k", AttrValue::integer(2)}}));
  expect_refused<AttrValue>(R"({"value":1})", "missing field `type`");
  expect_refused<AttrValue>(R"({"type":"integer"})", "missing field `value`");
  expect_refused<AttrValue>(R"({"type":"Integer","value":1})", "unknown variant `Integer`");
  // The spelling of the number matters, not just its worth: 1e3 equals 1000 but is refused like
  // 1.5, since a number with an exponent is not taken as an integer.
  for (auto bad : {R"({"type":"integer","value":"1"})", R"({"type":"integer","value":1.5})",
                   R"({"type":"integer","value":1e3})"})
    expect_refused<AttrValue>(bad, "invalid type");
  // This is one more than the largest signed 64-bit integer. The type is right and the range is
  // not, hence invalid value instead of invalid type.
  expect_refused<AttrValue>(R"({"type":"integer","value":9223372036854775808})", "invalid value");
  expect_refused<AttrValue>(R"({"type":"timestamp","value":"2024-03-01"})", "RFC 3339");
  // The array form takes exactly two elements, so one is too few and three are too many.
  expect_refused<AttrValue>(R"(["bool"])", "invalid length 1");
  expect_refused<AttrValue>(R"(["bool",true,1])", "invalid length 3");
}

TEST(AttrValueTest, ReaderBoundsNesting) {
  // Builds text by hand, so that the depth is not limited by what the value type or validate would
  // allow. A depth of 1 is one list around a boolean; each further level opens an object and an
  // array and closes them in reverse order.
  const auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += R"({"type":"list","value":[)";
    text += R"({"type":"bool","value":true})";
    for (size_t i = 0; i < depth; ++i) text += "]}";
    return text;
  };
  // Each level of lists costs two JSON levels, so parse with a larger bound.
  const auto parse_deep = [](const std::string& text) {
    return *json::parse(text, json::ParseOptions{.max_depth = 1000});
  };
  AttrValue out;
  // The limit is inclusive: a value of kMaxAttrDepth lists is read, and one more list is refused
  // by from_json itself. The parser, with its larger bound, has already let both texts through.
  EXPECT_TRUE(from_json(parse_deep(nested(kMaxAttrDepth)), out).has_value());
  auto refused = from_json(parse_deep(nested(kMaxAttrDepth + 1)), out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "nesting too deep");
}

// What validation admits must read back: the store writes a validated state
// as JSON text and reads it with the default nesting bound of the JSON reader.
TEST(AttrValueTest, DeepestValidValueReadsBackFromText) {
  // Wraps an integer in exactly kMaxNesting containers, starting with a list and alternating with
  // objects, so both kinds of container take part in the deepest value.
  AttrValue v = AttrValue::integer(1);
  for (size_t i = 0; i < AttrValue::kMaxNesting; ++i)
    v = i % 2 ? AttrValue::object({{"k", v}}) : AttrValue::list({v});
  NodeState state = valid_state();
  state.attributes.emplace("a", v);
  // Confirms that the value is still valid; without this the test could pass on a state that
  // validation would have turned away.
  ASSERT_TRUE(state.validate(NodeKind::note).has_value());
  // The whole node is written, not the bare attribute, because the node, its state and the
  // attribute map add JSON levels of their own around the value.
  const Node node{NodeHeader{}, state};
  // No options are passed, so the default depth bound applies. Raising kMaxNesting costs two JSON
  // levels per step, one for the typed wrapper and one for its list or object, and can push the
  // text past that bound.
  auto parsed = json::parse(compact(to_json(node)));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  Node back;
  ASSERT_TRUE(from_json(*parsed, back).has_value());
  EXPECT_EQ(back, node);
}

// ---- node state ----

TEST(NodeStateTest, ValidateRulesInOrder) {
  // Each edit works on its own fresh valid state, so the cases do not affect one another.
  struct Case {
    const char* what;
    std::function<void(NodeState&)> edit;
    std::optional<ModelError> error;
  };
  const auto title_ws =
      ModelError::invariant("title doit être non vide, sans espace aux extrémités");
  // Cases at a bound sit beside cases one step over it. 256 bytes of title and 64 attributes pass,
  // 257 and 65 fail, and 128 two-byte letters fill the title exactly.
  const std::vector<Case> cases = {
      {"valid", [](NodeState&) {}, std::nullopt},
      {"title 256", [](NodeState& s) { s.title = bytes(256); }, std::nullopt},
      {"title 128 two-byte", [](NodeState& s) { s.title = two_byte(128); }, std::nullopt},
      {"title 257", [](NodeState& s) { s.title = bytes(257); },
       ModelError::bound_exceeded("title", 256, 257)},
      {"empty title", [](NodeState& s) { s.title = ""; }, title_ws},
      {"padded title", [](NodeState& s) { s.title = "a "; }, title_ws},
      {"title before version",
       [](NodeState& s) {
         // Title and version are both wrong here, and the title is the one reported.
         s.title = "";
         s.version = 0;
       },
       title_ws},
      {"content", [](NodeState& s) { s.content.inline_ = bytes(16385); },
       ModelError::bound_exceeded("content.inline", 16384, 16385)},
      {"rights", [](NodeState& s) { s.rights.applied = true; },
       ModelError::invariant("appliqué suppose transmissible")},
      {"64 attributes", [](NodeState& s) { s.attributes = attrs(64); }, std::nullopt},
      {"65 attributes", [](NodeState& s) { s.attributes = attrs(65); },
       ModelError::invariant("au plus 64 attributs")},
      {"count before key",
       [](NodeState& s) {
         // 65 attributes plus one with a bad key: the count is reported, so it is checked before
         // the keys are looked at.
         s.attributes = attrs(65);
         s.attributes.emplace("Bad", AttrValue::integer(1));
       },
       ModelError::invariant("au plus 64 attributs")},
      {"first bad key in byte order",
       [](NodeState& s) {
         // The key b is valid, while ZZ and aA are not. Uppercase letters sort before lowercase
         // ones in byte order, so the walk over the map meets ZZ first and names it in the error.
         s.attributes.emplace("b", AttrValue::integer(1));
         s.attributes.emplace("ZZ", AttrValue::integer(1));
         s.attributes.emplace("aA", AttrValue::integer(1));
       },
       ModelError::invariant("attribute.key doit être en kebab-case ascii (\"ZZ\")")},
      {"attribute value", [](NodeState& s) { s.attributes.emplace("f", AttrValue::floating(NAN)); },
       ModelError::invariant("attribut flottant non fini")},
      {"version 0", [](NodeState& s) { s.version = 0; },
       ModelError::invariant("la version commence à 1")},
      {"version max", [](NodeState& s) { s.version = UINT64_MAX; }, std::nullopt},
      {"tombstone",
       [](NodeState& s) {
         // A tombstone does not make a state invalid, and its reason may be empty.
         s.tombstone = Tombstone{"", at(1), Actor::person()};
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    NodeState s = valid_state();
    c.edit(s);
    auto r = s.validate(NodeKind::note);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      // The streamed message is evaluated just when the expectation fails, and in that case an
      // error is there to be read.
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().to_string();
    }
  }
}

TEST(NodeStateTest, CreateAndForm) {
  // create sets what the caller does not pass: version 1, no attributes and no tombstone.
  const NodeState s = valid_state();
  EXPECT_EQ(s.version, 1u);
  EXPECT_TRUE(s.attributes.empty());
  EXPECT_FALSE(s.is_tombstoned());
  // create validates what it builds. The default rights, the empty content and the version are in
  // order, so the 300-byte title is the single cause of the refusal.
  EXPECT_EQ(NodeState::create(NodeKind::note, bytes(300), Content::empty(), NodeStatus::active,
                              Rights{}, at(0))
                .error(),
            ModelError::bound_exceeded("title", 256, 300));
  // Pins the key order of a written state. An absent tombstone and the absent parts of the content
  // appear as null, and empty lists and maps are written out.
  EXPECT_EQ(compact(to_json(s)),
            R"({"status":"active","rights":{"retained":true,"transmissible":false,"applied":false,)"
            R"("scopes":[{"kind":"profile"}],"reserves":[]},"title":"Titre",)"
            R"("content":{"inline":null,"blob":null,"excerpt":null},"attributes":{},"version":1,)"
            R"("updated_at":"2024-03-01T12:00:00Z","tombstone":null})");
  // Fills the optional parts before the round trip, with the attributes given out of key order and
  // a fraction of a second in the tombstone.
  NodeState full = s;
  full.attributes = {{"z", AttrValue::integer(1)}, {"a", AttrValue::text("t")}};
  full.tombstone = Tombstone{"r", at(2, 250'000'000), Actor::worker("w")};
  testing::expect_round_trip(full);

  std::string text = compact(to_json(s));
  // Swaps the 17 characters of the tombstone entry for an unknown key. The text still reads back
  // to the same state, which shows two things at once: a missing tombstone means none, and unknown
  // keys are skipped.
  text.replace(text.find(R"(,"tombstone":null)"), 17, R"(,"extra":[1,2])");
  auto back = testing::read<NodeState>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  std::string no_version = compact(to_json(s));
  // Cuts the 12 characters of the version entry, comma included, so the JSON stays well formed. A
  // version has no default when read.
  no_version.replace(no_version.find(R"("version":1,)"), 12, "");
  expect_refused<NodeState>(no_version, "missing field `version`");
  std::string negative = compact(to_json(s));
  // A negative number has the right type but falls outside the unsigned range, so the message
  // speaks of the value, not of the type.
  negative.replace(negative.find(R"("version":1)"), 11, R"("version":-1)");
  expect_refused<NodeState>(negative, "invalid value");
  std::string zero = compact(to_json(s));
  zero.replace(zero.find(R"("version":1)"), 11, R"("version":0)");
  EXPECT_EQ(testing::read<NodeState>(zero)->version, 0u);  // refused only when validated
  expect_refused<NodeState>("[1,2,3,4,5,6,7]",
                            "invalid length 7, expected struct NodeState with 8 elements");
  expect_refused<NodeState>("null", "expected struct NodeState");

  // Differs from the earlier header in having a logical key and an agent scope, so the round trip
  // covers a header whose key is present.
  const Node node{NodeHeader::create(NodeKind::note, LogicalKey::create("k").value(),
                                     Scope::agent(), *Provenance::system("s", at(0)), at(0)),
                  s};
  EXPECT_EQ(compact(to_json(node)), R"({"header":)" + compact(to_json(node.header)) +
                                        R"(,"state":)" + compact(to_json(s)) + "}");
  testing::expect_round_trip(node);
  // The state is missing as well, but the error concerns the null header.
  expect_refused<Node>(R"({"header":null})", "invalid type");
  expect_refused<Node>(R"([1])", "invalid length 1, expected struct Node with 2 elements");
  expect_refused<Node>(R"(true)", "expected struct Node");
}

// ---- changes ----

TEST(StateChangeTest, ApplyRules) {
  // The buried state is made by setting the field directly, so its version stays at 1 and its time
  // is unchanged.
  const NodeState live = valid_state();
  NodeState buried = live;
  buried.tombstone = Tombstone{"r", at(1), Actor::person()};
  // Carries a status, default rights and an empty attribute map. The empty map matters below,
  // where it replaces existing attributes.
  const auto govern = StateChange::govern_memory({NodeStatus::revoked, Rights{}, {}});
  const auto tomb_text = "un nœud au tombeau ne change plus";

  EXPECT_EQ(
      buried.apply_change(NodeKind::note, StateChange::set_title("t"), at(9)).error().to_string(),
      tomb_text);
  // Governing a note would be refused for its kind as well. The tombstone message comes back
  // instead, so the burial is tested before the kind.
  EXPECT_EQ(buried.apply_change(NodeKind::note, govern, at(9)).error().to_string(), tomb_text);
  // Another tombstone is accepted on a buried node and replaces the first. The version rises by
  // one, and updated_at takes the time given to apply_change, at(9), not the at(3) inside the
  // tombstone.
  auto reburied = buried.apply_change(
      NodeKind::note, StateChange::tombstone({"again", at(3), Actor::system()}), at(9));
  ASSERT_TRUE(reburied.has_value());
  EXPECT_EQ(reburied->tombstone->reason, "again");
  EXPECT_EQ(reburied->version, buried.version + 1);
  EXPECT_EQ(reburied->updated_at, at(9));

  for (NodeKind k : {NodeKind::note, NodeKind::document, NodeKind::episode})
    EXPECT_EQ(live.apply_change(k, govern, at(9)).error().to_string(),
              "seule la mémoire se révise");
  NodeState with_attr = live;
  with_attr.attributes = attrs(3);
  // Governing replaces the attributes as a whole and does not merge them: the three present before
  // are gone, because the change carried none.
  for (NodeKind k : {NodeKind::learning, NodeKind::knowledge}) {
    auto g = with_attr.apply_change(k, govern, at(9));
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(g->attributes.empty());
    EXPECT_EQ(g->status, NodeStatus::revoked);
  }

  // A new key is added, 3 to 4; an existing key, k100 below, has its value replaced and the count
  // stays at 3.
  auto added = with_attr.apply_change(
      NodeKind::note, StateChange::set_attribute("new", AttrValue::boolean(true)), at(9));
  EXPECT_EQ(added->attributes.size(), 4u);
  auto replaced = with_attr.apply_change(
      NodeKind::note, StateChange::set_attribute("k100", AttrValue::text("v")), at(9));
  EXPECT_EQ(replaced->attributes.size(), 3u);
  EXPECT_EQ(*replaced->attributes.at("k100").as_text(), "v");
  // The state is full but still valid. One new key would make 65, and the error shows that the
  // result of a change goes through the same rules as a state under validate.
  NodeState full = live;
  full.attributes = attrs(64);
  EXPECT_EQ(full.apply_change(NodeKind::note,
                              StateChange::set_attribute("one-more", AttrValue::integer(1)), at(9))
                .error()
                .to_string(),
            "au plus 64 attributs");
  EXPECT_EQ(live.apply_change(NodeKind::note,
                              StateChange::set_attribute("Up", AttrValue::integer(1)), at(9))
                .error()
                .to_string(),
            "attribute.key doit être en kebab-case ascii (\"Up\")");
  EXPECT_EQ(live.apply_change(NodeKind::note,
                              StateChange::set_attribute("f", AttrValue::floating(NAN)), at(9))
                .error()
                .to_string(),
            "attribut flottant non fini");
  EXPECT_EQ(
      live.apply_change(NodeKind::note, StateChange::set_title(""), at(9)).error().to_string(),
      "title doit être non vide, sans espace aux extrémités");

  // Removing a key that is not there succeeds and still counts as a change: the attributes stay
  // equal, yet the version goes from 1 to 2 and the time is updated.
  auto removed = live.apply_change(NodeKind::note, StateChange::remove_attribute("absent"), at(9));
  EXPECT_EQ(removed->attributes, live.attributes);
  EXPECT_EQ(removed->version, 2u);
  EXPECT_EQ(removed->updated_at, at(9));

  // Sets the status that the state already has. The version still rises from 7 to 8, and
  // updated_at moves back from 100 to 50, since the given time is taken as it is and not compared
  // with the old one.
  NodeState v7 = live;
  v7.version = 7;
  v7.updated_at = at(100);
  auto same = v7.apply_change(NodeKind::note, StateChange::set_status(NodeStatus::active), at(50));
  EXPECT_EQ(same->version, 8u);
  EXPECT_EQ(same->updated_at, at(50));
  // The largest version is valid to hold but cannot be raised. The change is refused, where a
  // plain unsigned increment would wrap to 0.
  NodeState at_max = live;
  at_max.version = UINT64_MAX;
  EXPECT_FALSE(
      at_max.apply_change(NodeKind::note, StateChange::set_status(NodeStatus::active), at(1))
          .has_value());
}

TEST(StateChangeTest, EventNamesAndForm) {
  // Each row holds a change, its event name and its JSON form. The two names differ in word order
  // and style, as in set_status against node.status-set, so neither can be taken for the other.
  // Setting an attribute nests a key and a value, while removing one carries the bare key as a
  // string.
  const std::vector<std::tuple<StateChange, std::string, std::string>> table = {
      {StateChange::govern_memory({NodeStatus::active, Rights{}, {{"a", AttrValue::integer(1)}}}),
       "node.memory-governed",
       R"({"change":"govern_memory","value":{"status":"active","rights":{"retained":false,"transmissible":false,)"
       R"("applied":false,"scopes":[],"reserves":[]},"attributes":{"a":{"type":"integer","value":1}}}})"},
      {StateChange::set_status(NodeStatus::active), "node.status-set",
       R"({"change":"set_status","value":"active"})"},
      {StateChange::set_rights(Rights{}), "node.rights-set",
       R"({"change":"set_rights","value":{"retained":false,"transmissible":false,"applied":false,"scopes":[],"reserves":[]}})"},
      {StateChange::set_title("T"), "node.title-set", R"({"change":"set_title","value":"T"})"},
      {StateChange::set_content(Content::empty()), "node.content-set",
       R"({"change":"set_content","value":{"inline":null,"blob":null,"excerpt":null}})"},
      {StateChange::set_attribute("k", AttrValue::boolean(true)), "node.attribute-set",
       R"({"change":"set_attribute","value":{"key":"k","value":{"type":"bool","value":true}}})"},
      {StateChange::remove_attribute("k"), "node.attribute-removed",
       R"({"change":"remove_attribute","value":"k"})"},
      {StateChange::tombstone({"r", at(0), Actor::person()}), "node.tombstoned",
       R"({"change":"tombstone","value":{"reason":"r","at":"1970-01-01T00:00:00Z","by":{"kind":"person"}}})"},
  };
  for (const auto& [change, name, form] : table) {
    EXPECT_EQ(change.event_name(), name);
    EXPECT_EQ(compact(to_json(change)), form);
  }
}

}  // namespace
}  // namespace qlr::model
