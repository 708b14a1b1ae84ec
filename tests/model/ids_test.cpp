/*
 * Pins how ids, logical keys, content hashes, stream ids and blob references are built, parsed and
 * serialised, and how canonical JSON is written and measured. Two ways in run through the tests:
 * create, parse and parse_key apply the text rules, whereas from_json checks the shape of the data
 * and takes the text as it comes. A stream id has two distinct forms, a text key such as "profile"
 * or "node:" plus an id, and a JSON object with kind and id. canonical_json_size must agree with
 * the text canonical_json writes, on random trees as well as on chosen edge cases.
 */
#include "model/ids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "json_support.h"
#include "model/canonical_size.h"

namespace qlr::model {
namespace {

using testing::compact;
using testing::expect_refused;
using testing::J;
using testing::read;

// A valid id of 26 upper-case characters; the tests shorten, extend or lower-case it to reach
// neighbouring inputs.
constexpr std::string_view kUlid = "01HZX3K8Q9V7R2M4N6P8T0W2Y4";

TEST(TypedIdTest, CreateMakesParsableUpperCaseUlids) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const NodeId id = NodeId::create();
    ASSERT_EQ(id.as_str().size(), 26u);
    // Twenty-six base-32 characters could carry 130 bits but a ULID has 128, so the first one
    // holds three bits and stays within 0 to 7.
    EXPECT_GE(id.as_str()[0], '0');
    EXPECT_LE(id.as_str()[0], '7');
    for (char c : id.as_str()) EXPECT_FALSE(c >= 'a' && c <= 'z');
    auto back = NodeId::parse(id.as_str());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, id);
    seen.insert(id.as_str());
  }
  // Equal ids would collapse in the set, so 50 entries mean 50 distinct ids, even though many are
  // made in quick succession.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TypedIdTest, ParseKeepsTextAndRefusesBadInput) {
  std::string lower(kUlid);
  // The cast matters: std::tolower is undefined for negative values, which a plain char may hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto lower_id = NodeId::parse(lower);
  ASSERT_TRUE(lower_id.has_value());
  // Lower case is accepted but not normalised, and equality compares the text, so two spellings of
  // one ULID are different ids.
  EXPECT_EQ(lower_id->as_str(), lower);
  EXPECT_NE(*lower_id, *NodeId::parse(kUlid));
  // parse does not enforce the 0 to 7 range of the first character that created ids keep.
  EXPECT_TRUE(NodeId::parse(std::string(26, 'Z')).has_value());

  // First the wrong lengths, 25 and 27, then the four letters the ULID alphabet leaves out (I, L,
  // O, U), which are refused and not mapped to look-alike digits, then characters foreign to it.
  const std::vector<std::string> bad = {
      std::string(kUlid.substr(0, 25)), std::string(kUlid) + "0",     "01HZX3K8Q9V7R2M4N6P8T0W2YI",
      "01HZX3K8Q9V7R2M4N6P8T0W2YL",     "01HZX3K8Q9V7R2M4N6P8T0W2YO", "01HZX3K8Q9V7R2M4N6P8T0W2YU",
      "01HZX3K8Q9V7-2M4N6P8T0W2Y4",     "01HZX3K8Q9V7 2M4N6P8T0W2Y4",
      "01HZX3K8Q9V7R2M4N6P8T0W2Yé",  // 26 characters, 27 bytes
  };
  for (const auto& text : bad) {
    auto r = NodeId::parse(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().to_string(), "NodeId invalide : " + quote_text(text));
  }
  // Each id type puts its own name in the message, which tells a reader which kind of id was
  // expected.
  EXPECT_EQ(RelationId::parse("x").error().to_string(), "RelationId invalide : \"x\"");
  EXPECT_EQ(WorkId::parse("x").error().to_string(), "WorkId invalide : \"x\"");
}

TEST(LogicalKeyTest, BoundedTextRule) {
  // Colons are fine here, so a logical key is not held to kebab-case as names are. The length
  // limit is inclusive: 512 passes, 513 does not.
  EXPECT_TRUE(LogicalKey::create("legacy:0.2:memory:abc").has_value());
  EXPECT_TRUE(LogicalKey::create(std::string(512, 'k')).has_value());
  EXPECT_EQ(LogicalKey::create(std::string(513, 'k')).error(),
            ModelError::bound_exceeded("logical_key", 512, 513));
  const auto ws =
      ModelError::invariant("logical_key doit être non vide, sans espace aux extrémités");
  EXPECT_EQ(LogicalKey::create("").error(), ws);
  EXPECT_EQ(LogicalKey::create("k ").error(), ws);
}

TEST(CanonicalJsonTest, SortsKeysAndKeepsNumberKinds) {
  EXPECT_EQ(canonical_json(J(R"({"b":1,"a":[true,null,"x"]})")), R"({"a":[true,null,"x"],"b":1})");
  // Keys sort by byte value: "B" is 0x42, "a" is 0x61, and é starts with 0xC3.
  EXPECT_EQ(canonical_json(J(R"({"é":1,"a":2,"B":3})")), "{\"B\":3,\"a\":2,\"é\":1}");
  // Floats stay recognisable as floats: 1.0 does not shrink to 1, and -0.0 keeps its sign. Extreme
  // magnitudes use an exponent, so 0.000001 becomes 1e-6.
  EXPECT_EQ(canonical_json(J("[1.0, 1e16, 0.000001, 0.0, -0.0, 1]")), "[1.0,1e16,1e-6,0.0,-0.0,1]");
  EXPECT_EQ(canonical_json(json::Value(std::string("a\nb\x01"
                                                   "é/"))),
            "\"a\\nb\\u0001é/\"");

  // Spacing and member order leave the hash unchanged, but the number kind does not: 1.0 and 1
  // have different canonical texts.
  EXPECT_EQ(ContentHash::of_json(J(R"({"a": 1, "b": [1, 2]})")),
            ContentHash::of_json(J("{\"b\":[1,2],\"a\":1}")));
  EXPECT_NE(ContentHash::of_json(json::Value(1.0)), ContentHash::of_json(json::Value(1)));
  // The hash text is 64 lower-case hexadecimal digits with no prefix naming the algorithm.
  EXPECT_EQ(ContentHash::of_text("abc").as_str(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A random tree of every kind of value: objects with unordered and repeated
// keys, texts to escape, numbers of both kinds, now and then a NaN or an
// infinity (which the canonical text writes as a string).
json::Value random_tree(std::mt19937& rng, int depth) {
  // Eight texts for up to four members make repeated keys frequent. The explicit length 2 keeps
  // the NUL byte, which would otherwise end the string.
  static const std::vector<std::string> kTexts = {"", "a", "b", "é", "B", "\n\"\\", std::string("\0\x1f", 2), "long text of words"};
  // At depth 0 the draw stops at 6, so only scalars come out and the recursion ends. Above that, 7
  // makes an array and both 8 and 9 make an object.
  std::uniform_int_distribution<int> kind(0, depth > 0 ? 9 : 6);
  std::uniform_int_distribution<std::size_t> text(0, kTexts.size() - 1);
  std::uniform_int_distribution<int> count(0, 4);
  switch (kind(rng)) {
    case 0: return json::Value();
    case 1: return json::Value(rng() % 2 == 0);
    // Subtracting two billion from a 32-bit draw yields integers of both signs.
    case 2: return json::Value(static_cast<std::int64_t>(rng()) - 2000000000);
    // A 32-bit draw shifted by 31 reaches almost 2^63, well past the integers a double holds
    // exactly.
    case 3: return json::Value(static_cast<std::uint64_t>(rng()) << 31);
    case 4: {
      const double specials[] = {0.7, -0.0, 1e16, 1e-6, std::nan(""), std::numeric_limits<double>::infinity()};
      return json::Value(specials[rng() % 6]);
    }
    case 5:
    case 6: return json::Value(kTexts[text(rng)]);
    case 7: {
      json::Array a;
      // Each level passes depth - 1 down, and a count of 0 gives an empty container.
      for (int n = count(rng); n > 0; --n) a.push_back(random_tree(rng, depth - 1));
      return json::Value(std::move(a));
    }
    default: {
      json::Object o;
      for (int n = count(rng); n > 0; --n) o.push_back({kTexts[text(rng)], random_tree(rng, depth - 1)});
      return json::Value(std::move(o));
    }
  }
}

// The length counted from the tree is the written canonical text's length,
// for trees of every shape, non-finite numbers included.
TEST(CanonicalJsonTest, TheCountedLengthIsTheCanonicalLength) {
  // The fixed seed repeats the same trees on each run with one standard library; another library's
  // distributions may draw differently.
  std::mt19937 rng(43);
  for (int round = 0; round < 2000; ++round) {
    const json::Value tree = random_tree(rng, 4);
    EXPECT_EQ(canonical_json_size(tree), canonical_json(tree).size()) << canonical_json(tree);
  }
}

// The counted length is the written one where escapes, numbers and words
// meet: each text alone, as a key, and between others in a string long
// enough for the eight-byte steps.
TEST(CanonicalJsonTest, TheCountedLengthIsTheWrittenLength) {
  // The longer texts place an escape in the last byte of an eight-byte group, in the first, or
  // just past the full groups: the backslash after sixteen letters is byte 17. The bytes 0xff 0xfe
  // are not valid UTF-8, and the length must agree there too.
  const std::vector<std::string> texts = {
      "", "a", "\"", "\\", std::string("\0", 1), "\x01", "\x1f", " ", "\x7f", "\b\f\n\r\t", "é", "日本",
      "\xff\xfe", "abcdefgh", "abcdefg\"", "\"bcdefgh", "abcdefghijklmnop\\", "0123456\n89abcdef\x02"};
  // Includes the integers of greatest width: the smallest int64 and the largest uint64 both take
  // 20 characters.
  const std::vector<json::Value> numbers = {
      json::Value(std::int64_t{0}), json::Value(std::numeric_limits<std::int64_t>::min()),
      json::Value(std::numeric_limits<std::uint64_t>::max()), json::Value(-0.0), json::Value(1.5e300),
      json::Value(5e-324), json::Value(0.1), json::Value(std::nan("")),
      json::Value(-std::numeric_limits<double>::infinity()), json::Value(true), json::Value(false), json::Value()};
  std::vector<json::Value> trees;
  for (const std::string& t : texts) {
    trees.emplace_back(t);
    // Thirteen letters in front shift the text to offset 13, five bytes into the second group of
    // eight, so an escape also falls in the middle of a group.
    trees.emplace_back(std::string(13, 'x') + t + std::string(9, 'y'));
    json::Object o;
    // The same text serves as key and as value, so both are counted with their escapes; the second
    // member adds a comma and an empty array.
    o.push_back({t, json::Value(t)});
    o.push_back({"n", json::Value(json::Array{})});
    trees.emplace_back(std::move(o));
  }
  for (const json::Value& n : numbers) {
    trees.push_back(n);
    // The value stands first and last around an empty object, which brings separators into the
    // count.
    trees.emplace_back(json::Array{n, json::Value(json::Object{}), n});
  }
  for (const json::Value& tree : trees)
    EXPECT_EQ(canonical_json_size(tree), canonical_json(tree).size()) << canonical_json(tree);
}

TEST(IdFormTest, PlainStringsReadUnchecked) {
  EXPECT_EQ(compact(to_json(*NodeId::parse(kUlid))), "\"" + std::string(kUlid) + "\"");
  // None of these texts would pass its type's own rules where it has them: "abc" is too short for
  // a ULID, and two spaces break the logical key rule. Code that needs a valid id must go through
  // parse.
  EXPECT_EQ(read<NodeId>(R"("abc")")->as_str(), "abc");
  EXPECT_EQ(read<LogicalKey>(R"("  ")")->as_str(), "  ");
  EXPECT_EQ(read<ContentHash>(R"("abc")")->as_str(), "abc");
  expect_refused<NodeId>("12", "invalid type");
}

// ---- stream ids ----

TEST(StreamIdTest, KeysRoundTripForEveryKind) {
  const NodeId n = *NodeId::parse(kUlid);
  // Relation and work ids are parsed from the same text as n, hence n.as_str() in their keys.
  // "agent:quorin" shares its prefix with ordinary agents, so parse_key must recognise it before
  // treating the remainder as an id: "quorin" is no ULID and would be refused.
  const std::vector<std::pair<StreamId, std::string>> cases = {
      {StreamId::session(n), "session:" + n.as_str()},
      {StreamId::subject(n), "subject:" + n.as_str()},
      {StreamId::workspace(n), "workspace:" + n.as_str()},
      {StreamId::agent(n), "agent:" + n.as_str()},
      {StreamId::node(n), "node:" + n.as_str()},
      {StreamId::relation(*RelationId::parse(kUlid)), "relation:" + n.as_str()},
      {StreamId::work(*WorkId::parse(kUlid)), "work:" + n.as_str()},
      {StreamId::profile(), "profile"},
      {StreamId::quorin_agent(), "agent:quorin"},
      {StreamId::governance(), "governance"},
      {StreamId::session_identifiers(), "session-identifiers"},
      {StreamId::maintenance(), "maintenance"},
      {*StreamId::projection("node-titles.v2"), "projection:node-titles.v2"},
  };
  for (const auto& [stream, key] : cases) {
    EXPECT_EQ(stream.key(), key);
    auto back = StreamId::parse_key(key);
    ASSERT_TRUE(back.has_value()) << key;
    EXPECT_EQ(*back, stream) << key;
    testing::expect_round_trip(stream);
  }
  std::string lower = "node:" + std::string(kUlid);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(StreamId::parse_key(lower)->key(), lower);
}

TEST(StreamIdTest, ParseKeyRefusals) {
  const auto flux = [](std::string_view key) { return "flux invalide : " + quote_text(key); };
  // An unknown word or prefix is reported with the entire key, while a known prefix hands the
  // remainder to that id's own check, which reports only its part. The split is at the first
  // colon, so a second one ends up inside the id or the projection name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"session_identifiers", flux("session_identifiers")},
      {"Profile", flux("Profile")},
      {" profile", flux(" profile")},
      {"profile:x", flux("profile:x")},
      {":x", flux(":x")},
      {"", flux("")},
      {"node:" + std::string(kUlid.substr(0, 25)),
       "NodeId invalide : " + quote_text(kUlid.substr(0, 25))},
      {"node:01HZX3K8Q9V7R2M4N6P8T0W2YU", "NodeId invalide : \"01HZX3K8Q9V7R2M4N6P8T0W2YU\""},
      {"work:01HZX3K8Q9V7:2M4N6P8T0W2Y4", "WorkId invalide : \"01HZX3K8Q9V7:2M4N6P8T0W2Y4\""},
      {"relation:x", "RelationId invalide : \"x\""},
      {"projection:", "projection.name doit être non vide, sans espace aux extrémités"},
      {"projection:Titles", "projection.name doit être en kebab-case ascii (\"Titles\")"},
      {"projection:a:b", "projection.name doit être en kebab-case ascii (\"a:b\")"},
  };
  for (const auto& [key, message] : cases) {
    auto r = StreamId::parse_key(key);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().to_string(), message);
  }
}

TEST(StreamIdTest, SerialisedForm) {
  EXPECT_EQ(compact(to_json(StreamId::profile())), R"({"kind":"profile"})");
  // The kind name in JSON differs from the text key, which is "agent:quorin" for this stream.
  EXPECT_EQ(compact(to_json(StreamId::quorin_agent())), R"({"kind":"quorin_agent"})");
  // A kind without an id tolerates a null id, though not a text one, as the refusals below show.
  EXPECT_EQ(*read<StreamId>(R"({"kind":"profile","id":null})"), StreamId::profile());
  // Members may come in any order, and unknown ones are ignored.
  EXPECT_EQ(*read<StreamId>(R"({"id":"N","extra":[1],"kind":"node"})"),
            StreamId::node(NodeId::from_text_unchecked("N")));
  EXPECT_EQ(*read<StreamId>(R"(["projection","x y"])"),
            StreamId::from_parts_unchecked(StreamId::Kind::projection, "x y"));
  // A kind may also be given by its position, 12 for projection and 7 for profile. Reordering the
  // kinds would change what such input means.
  EXPECT_EQ(read<StreamId>("[12,\"p\"]")->kind(), StreamId::Kind::projection);
  EXPECT_EQ(*read<StreamId>(R"({"kind":7})"), StreamId::profile());
  // Read unchecked, an agent named quorin keys as the single stream.
  EXPECT_EQ(StreamId::parse_key(read<StreamId>(R"({"kind":"agent","id":"quorin"})")->key())->kind(),
            StreamId::Kind::quorin_agent);

  expect_refused<StreamId>(R"({"kind":"profile","id":"x"})", "invalid type");
  expect_refused<StreamId>(R"({"kind":"node"})", "missing field `id`");
  expect_refused<StreamId>(R"({"id":"x"})", "missing field `kind`");
  // Built as a tree because parsed JSON text does not deliver repeated keys to the decoder.
  testing::expect_value_refused<StreamId>(
      testing::obj({{"kind", "node"}, {"kind", "node"}, {"id", "x"}}), "duplicate field `kind`");
  testing::expect_value_refused<StreamId>(
      testing::obj({{"kind", "node"}, {"id", "x"}, {"id", "x"}}), "duplicate field `id`");
  expect_refused<StreamId>(R"({"kind":"Node","id":"x"})", "unknown variant `Node`");
  // Thirteen kinds are numbered 0 to 12, so 13 is the first index refused.
  expect_refused<StreamId>(R"({"kind":13})", "variant index 0 <= i < 13");
  expect_refused<StreamId>(R"(["profile"])",
                           "invalid length 1, expected adjacently tagged enum StreamId");
  expect_refused<StreamId>(R"(["node","a","b"])", "invalid length 3");
  expect_refused<StreamId>(R"({"kind":"node","id":5})", "invalid type");
  expect_refused<StreamId>(R"("profile")", "expected adjacently tagged enum StreamId");
}

TEST(StreamSequenceTest, FullRangeAndRefusals) {
  EXPECT_EQ(read<StreamSequence>("0")->value, 0u);
  EXPECT_EQ(read<StreamSequence>("18446744073709551615")->value, UINT64_MAX);
  EXPECT_EQ(compact(to_json(StreamSequence{UINT64_MAX})), "18446744073709551615");
  // A negative integer is the right type but out of range, while a fraction is the wrong type; the
  // messages differ accordingly.
  expect_refused<StreamSequence>("-1", "invalid value");
  expect_refused<StreamSequence>("1.5", "invalid type");
}

TEST(BlobRefTest, SerialisedForm) {
  const BlobRef blob{ContentHash::from_text_unchecked(""), UINT64_MAX, "text/plain"};
  EXPECT_EQ(compact(to_json(blob)),
            R"({"hash":"","bytes":18446744073709551615,"media_type":"text/plain"})");
  testing::expect_round_trip(blob);
  // Named members may be shuffled and mixed with unknown ones; the positional form below relies on
  // order and must have all three elements.
  EXPECT_EQ(
      *read<BlobRef>(R"({"media_type":"text/plain","x":1,"bytes":18446744073709551615,"hash":""})"),
      blob);
  EXPECT_EQ(*read<BlobRef>(R"(["",18446744073709551615,"text/plain"])"), blob);
  expect_refused<BlobRef>(R"({"hash":"h","bytes":1})", "missing field `media_type`");
  expect_refused<BlobRef>(R"({"bytes":1,"media_type":"m"})", "missing field `hash`");
  expect_refused<BlobRef>(R"({"hash":"h","media_type":"m"})", "missing field `bytes`");
  expect_refused<BlobRef>(R"({"hash":"h","bytes":-1,"media_type":"m"})", "invalid value");
  expect_refused<BlobRef>(R"({"hash":"h","bytes":1.5,"media_type":"m"})", "invalid type");
  testing::expect_value_refused<BlobRef>(
      testing::obj({{"hash", "h"}, {"hash", "h"}, {"bytes", 1}, {"media_type", "m"}}),
      "duplicate field `hash`");
  expect_refused<BlobRef>(R"(["h",1])",
                          "invalid length 2, expected struct BlobRef with 3 elements");
  expect_refused<BlobRef>(R"("h")", "expected struct BlobRef");
}

}  // namespace
}  // namespace qlr::model
