/*
 * Checks how JSON trees become typed records and closed-set enums, and the exact refusal text for
 * malformed input. Text goes through js to become a Value, and a reader then takes that tree
 * together with a constexpr shape that lists its fields or variant names. For the enums with
 * content, read_scope and read_evidence add a second step that picks the content rules by variant
 * index. The shapes are shared between cases, so a test that needs another option sets it on a
 * local copy. Where an error's position is checked, the tree is kept in a named Value, since the
 * position is a pointer into it.
 */
#include "platform/record.h"

#include <gtest/gtest.h>

#include <limits>

namespace qlr::json {
namespace {

// Bad JSON is recorded as a failure with its text, and a default Value then lets the caller go on.
// EXPECT is needed here: a failing ASSERT returns nothing, which does not compile in a function
// that returns a Value.
Value js(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? *r : Value();
}

// Folds success and refusal into one string, so a reader that wrongly accepts its input shows up
// as "<ok>" against the expected message, and error() is never asked of a success.
template <class T>
std::string error_of(const Result<T, DecodeError>& r) {
  return r ? std::string("<ok>") : r.error().message;
}

// A record with a required integer, a required string and an optional
// field, as the model's records look.
constexpr Field kBlobFields[] = {{"hash"}, {"bytes"}, {"media_type", true}};
// The order of kBlobFields carries meaning: it gives each value its position in the array form,
// and it decides which missing field is reported first.
constexpr RecordShape kBlob{"BlobRef", kBlobFields};

// Object keys are matched by name, so their order is free and the unknown key junk is passed over.
// Array elements are matched by position: ["h",3,"t"] gives hash, bytes and media_type.
TEST(Record, ReadsObjectAndArrayForms) {
  for (const char* text : {R"({"bytes":3,"junk":[1,{"x":2}],"hash":"h","media_type":"t"})",
                           R"(["h",3,"t"])"}) {
    Value v = js(text);
    auto f = read_record(v, kBlob);
    ASSERT_TRUE(f.has_value()) << text << ": " << error_of(f);
    EXPECT_EQ(read_string(f->get("hash")).value(), "h");
    EXPECT_EQ(read_u64(f->get("bytes")).value(), 3u);
    ASSERT_NE(f->optional("media_type"), nullptr);
    EXPECT_EQ(read_string(*f->optional("media_type")).value(), "t");
  }
  // An optional field may be missing or null, in both forms.
  for (const char* text : {R"({"hash":"h","bytes":1})", R"({"hash":"h","bytes":1,"media_type":null})",
                           R"(["h",1,null])"}) {
    Value v = js(text);
    auto f = read_record(v, kBlob);
    ASSERT_TRUE(f.has_value()) << text;
    // For an optional field, missing and null both give nullptr from optional, while get still
    // hands back a null value, so neither form makes the read itself fail.
    EXPECT_EQ(f->optional("media_type"), nullptr) << text;
    EXPECT_TRUE(f->get("media_type").is_null());
  }
  // find tells a field left out from one given as null.
  Value left_out = js(R"({"hash":"h","bytes":1})");
  Value given_null = js(R"({"hash":"h","bytes":1,"media_type":null})");
  EXPECT_EQ(read_record(left_out, kBlob)->find("media_type"), nullptr);
  // The record returned by read_record is a temporary that is gone after this statement, yet
  // null_field is read below. The pointer must therefore lead to something that outlives it, such
  // as a node of the named given_null.
  const Value* null_field = read_record(given_null, kBlob)->find("media_type");
  ASSERT_NE(null_field, nullptr);
  EXPECT_TRUE(null_field->is_null());
}

// Messages are compared whole, so a change of wording fails here. The array form needs one element
// per declared field, even for optional ones: ["h",1] is refused with length 2 of 3, though the
// same record as an object is accepted.
TEST(Record, RefusalTexts) {
  struct Case {
    // Held as a tree rather than as text, so that the hand-built values with repeated keys can
    // share the table with parsed ones.
    Value input;
    const char* message;
  };
  Value twice(Object{{"hash", "a"}, {"bytes", 1}, {"hash", "b"}});  // only built trees can hold this
  // Both entries are null, which shows that the repetition itself is refused, whether or not the
  // field is optional or carries a value.
  Value optional_twice(Object{{"hash", "a"}, {"bytes", 1}, {"media_type", nullptr}, {"media_type", nullptr}});
  const Case cases[] = {
      {js(R"({"bytes":1})"), "missing field `hash`"},
      {js(R"({})"), "missing field `hash`"},  // the first missing one in declaration order
      {js(R"({"hash":"h"})"), "missing field `bytes`"},
      {twice, "duplicate field `hash`"},
      {optional_twice, "duplicate field `media_type`"},
      {js(R"(["h",1])"), "invalid length 2, expected struct BlobRef with 3 elements"},
      {js(R"(["h",1,null,4])"), "invalid length 4, expected struct BlobRef with 3 elements"},
      {js(R"([])"), "invalid length 0, expected struct BlobRef with 3 elements"},
      {js(R"("x")"), "invalid type: string \"x\", expected struct BlobRef"},
      {js("null"), "invalid type: null, expected struct BlobRef"},
      {js("12"), "invalid type: integer `12`, expected struct BlobRef"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_record(c.input, kBlob)), c.message);

  // The option is set on a copy, as kBlob is constexpr and shared. The array below has the right
  // length, so its refusal can come only from object_only.
  RecordShape named_only = kBlob;
  named_only.object_only = true;
  Value as_array = js(R"(["h",1,"t"])");
  EXPECT_EQ(error_of(read_record(as_array, named_only)), "invalid type: sequence, expected struct BlobRef");

  constexpr Field kOne[] = {{"id"}};
  Value empty = js("[]");
  // With a single field the text must say "element", where the three fields of kBlob give
  // "elements".
  EXPECT_EQ(error_of(read_record(empty, RecordShape{"Wrap", kOne})),
            "invalid length 0, expected struct Wrap with 1 element");
}

TEST(Record, WritesFieldsInDeclarationOrder) {
  // No shape is passed, so the order written is that of this list. The null field is written out,
  // not dropped.
  Value v = write_record({{"hash", "h"}, {"bytes", 3u}, {"media_type", nullptr}});
  EXPECT_EQ(to_compact(v).value(), R"({"hash":"h","bytes":3,"media_type":null})");
}

// Two refusals are kept apart: "invalid type" for a node of another kind, "invalid value" for an
// integer outside the target's range. The integer readers refuse 1.0 although it is whole, while
// read_f64 accepts the integer 7.
TEST(Record, PrimitiveReaders) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The tree made by js is a temporary that lives until the end of the whole expression; error_of
  // returns its own string, so nothing refers to the tree afterwards.
  auto u64 = [](const Value& v) { return error_of(read_u64(v)); };
  auto i64 = [](const Value& v) { return error_of(read_i64(v)); };
  auto u32 = [](const Value& v) { return error_of(read_u32(v)); };
  // This is 2^64 - 1. It must not pass through a double on the way, which would round it to 2^64.
  EXPECT_EQ(read_u64(js("18446744073709551615")).value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u64(js("-1")), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(u64(js("1.5")), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(u64(js("1.0")), "invalid type: floating point `1.0`, expected u64");
  // The exponent makes this a floating point number even though its value is whole, and the
  // message shows the parsed value, 100.0, not the spelling in the input.
  EXPECT_EQ(u64(js("1e2")), "invalid type: floating point `100.0`, expected u64");
  EXPECT_EQ(u64(js("\"1\"")), "invalid type: string \"1\", expected u64");
  // 4294967296 is 2^32, one more than u32 can hold; the next line takes the largest value that
  // fits.
  EXPECT_EQ(u32(js("4294967296")), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_u32(js("4294967295")).value(), 4294967295u);
  // 2^63 is one past the i64 maximum but still fits u64, so it is parsed as an integer and refused
  // for its range, not its type.
  EXPECT_EQ(i64(js("9223372036854775808")), "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read_i64(js("-9223372036854775808")).value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(error_of(read_string(js("true"))), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(error_of(read_string(js("\"a\\\"b\\n\""))), "<ok>");
  EXPECT_EQ(error_of(read_bool(js("[]"))), "invalid type: sequence, expected a boolean");
  EXPECT_EQ(error_of(read_f64(js("{}"))), "invalid type: map, expected f64");
  EXPECT_EQ(error_of(read_f32(js("null"))), "invalid type: null, expected f32");
  EXPECT_EQ(read_f64(js("7")).value(), 7.0);
  EXPECT_EQ(read_f32(js("0.7")).value(), 0.7f);
  EXPECT_EQ(error_of(read_array(js("1"), "a list of scopes")),
            "invalid type: integer `1`, expected a list of scopes");
  // A quoted value in a message takes the JSON escapes.
  EXPECT_EQ(describe(Value("a\"b\n")), R"(string "a\"b\n")");
}

// ------------------------------------------------------------- closed sets

constexpr std::string_view kStatusNames[] = {"proposed", "validated", "rejected", "resolved"};
// A name's position in kStatusNames is the number read_unit_enum returns, so reordering the names
// changes every result.
constexpr EnumShape kStatus{"RelationStatus", kStatusNames};

// A variant without content may be a bare string or a map with its name as the single key and null
// as the value. Names must match exactly: a capital letter or a leading space makes them unknown.
TEST(Enum, BareNames) {
  EXPECT_EQ(read_unit_enum(js(R"("rejected")"), kStatus).value(), 2u);
  EXPECT_EQ(read_unit_enum(js(R"({"resolved":null})"), kStatus).value(), 3u);
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"("Rejected")", "unknown variant `Rejected`, expected one of `proposed`, `validated`, `rejected`, `resolved`"},
      {R"(" proposed")", "unknown variant ` proposed`, expected one of `proposed`, `validated`, `rejected`, `resolved`"},
      {R"({"active":null})", "unknown variant `active`, expected one of `proposed`, `validated`, `rejected`, `resolved`"},
      {R"({"validated":1})", "invalid type: integer `1`, expected unit variant RelationStatus::Validated"},
      {R"({"a":null,"b":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected enum RelationStatus"},
      {"null", "invalid type: null, expected enum RelationStatus"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_unit_enum(js(c.text), kStatus)), c.message) << c.text;

  // Numbers stand for variants only once accept_index is set; the plain kStatus refuses 3 by type.
  // Four names allow 0 to 3, so 4 and -1 are refused by value.
  EnumShape indexed = kStatus;
  indexed.accept_index = true;
  EXPECT_EQ(read_unit_enum(js("3"), indexed).value(), 3u);
  EXPECT_EQ(error_of(read_unit_enum(js("4"), indexed)), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(error_of(read_unit_enum(js("-1"), indexed)), "invalid value: integer `-1`, expected variant index 0 <= i < 4");
}

// The wording depends on the number of names: one stands alone, two are joined by "or", and an
// empty list has a text of its own. The longer "one of" form is covered by the refusals of
// kStatus.
TEST(Enum, ExpectedNameLists) {
  constexpr std::string_view one[] = {"Index"};
  constexpr std::string_view two[] = {"NoIndex", "Index"};
  EXPECT_EQ(expected_names(one), "`Index`");
  EXPECT_EQ(expected_names(two), "`NoIndex` or `Index`");
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  // Underscores are dropped and each word gets a capital, the style in which refusals name a
  // variant, as in RelationStatus::Validated.
  EXPECT_EQ(variant_title("external_agent"), "ExternalAgent");
  EXPECT_EQ(variant_title("profile"), "Profile");
}

constexpr std::string_view kScopeNames[] = {"profile", "subject", "agent", "workspace"};
// The tag is read from kind and the content from id; in the array form they are the first and
// second elements.
constexpr AdjacentShape kScope{{"Scope", kScopeNames}, "kind", "id"};

// How a domain reader sits on the helper: payload-carrying members need
// their content, the others must have none.
Result<std::string, DecodeError> read_scope(const Value& v) {
  Tagged t = QLR_TRY(read_adjacent(v, kScope));
  // Indexes follow kScopeNames: 0 is profile and 2 is agent, the two without content. The shape
  // does not say which variants these are, so unit() has to be called here to refuse a stray id; a
  // missing or null id passes.
  if (t.variant == 0 || t.variant == 2) {
    QLR_TRY_VOID(t.unit());
    return std::string(kScopeNames[t.variant]);
  }
  // A left-out id is refused by payload(), with "missing field `id`". The type of the content is
  // judged only by read_string, which is where an id of 5 fails.
  const Value* id = QLR_TRY(t.payload());
  return std::string(kScopeNames[t.variant]) + ":" + QLR_TRY(read_string(*id));
}

// The tag may follow the content, and unknown keys are passed over. An array must have exactly two
// elements, so a variant without content still needs its null: ["profile",null] is read,
// ["profile"] is refused.
TEST(Enum, AdjacentlyTagged) {
  struct Case {
    const char* text;
    const char* result;  // the scope read, or the refusal
  };
  const Case cases[] = {
      {R"({"kind":"profile"})", "profile"},
      {R"({"kind":"profile","id":null})", "profile"},
      {R"({"id":null,"kind":"profile"})", "profile"},
      {R"({"id":"x","kind":"workspace"})", "workspace:x"},
      {R"({"kind":"subject","id":"a","note":1})", "subject:a"},
      {R"(["subject","x"])", "subject:x"},
      {R"(["profile",null])", "profile"},
      {R"({"kind":"profile","id":"x"})", "invalid type: string \"x\", expected unit variant Scope::Profile"},
      {R"(["agent",1])", "invalid type: integer `1`, expected unit variant Scope::Agent"},
      {R"({"kind":"subject"})", "missing field `id`"},
      {R"({"id":"x"})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"subject","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"team"})", "unknown variant `team`, expected one of `profile`, `subject`, `agent`, `workspace`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"(["profile"])", "invalid length 1, expected adjacently tagged enum Scope"},
      {R"([])", "invalid length 0, expected adjacently tagged enum Scope"},
      {R"(["subject","x",1])", "invalid length 3, expected adjacently tagged enum Scope"},
      {R"("profile")", "invalid type: string \"profile\", expected adjacently tagged enum Scope"},
  };
  for (const Case& c : cases) {
    auto r = read_scope(js(c.text));
    EXPECT_EQ(r ? *r : r.error().message, c.result) << c.text;
  }
  Value twice(Object{{"kind", "subject"}, {"id", "a"}, {"id", "b"}});
  EXPECT_EQ(error_of(read_scope(twice)), "duplicate field `id`");
  // The two tags agree, and the tree is refused all the same: repetition is judged by key, not by
  // value.
  Value tag_twice(Object{{"kind", "profile"}, {"kind", "profile"}});
  EXPECT_EQ(error_of(read_scope(tag_twice)), "duplicate field `kind`");

  EXPECT_EQ(to_compact(write_adjacent("kind", "subject", "id", "x")).value(), R"({"kind":"subject","id":"x"})");
  // Without content the id key is left out altogether, not written as null.
  EXPECT_EQ(to_compact(write_adjacent_unit("kind", "profile")).value(), R"({"kind":"profile"})");

  // The option belongs to the nested variants shape. Index 3 is workspace, the last name, and 4 is
  // the first index past the end.
  AdjacentShape indexed = kScope;
  indexed.variants.accept_index = true;
  Value by_index = js(R"({"kind":3,"id":"w"})");
  EXPECT_EQ(read_adjacent(by_index, indexed).value().variant, 3u);
  Value past_end = js(R"({"kind":4})");
  EXPECT_EQ(error_of(read_adjacent(past_end, indexed)),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

constexpr std::string_view kEvidenceNames[] = {"event", "node", "relation"};
// Here the tag sits among the variant's own fields, so there is no content key to name. In the
// array form the tag is the first element.
constexpr InternalShape kEvidence{{"EvidenceRef", kEvidenceNames}, "kind"};
constexpr Field kEventFields[] = {{"stream"}, {"sequence"}};
constexpr Field kIdFields[] = {{"id"}};

// Works in two steps: read_internal finds the variant from the tag, then fields() reads the rest
// by the field list of that variant. A missing or unknown tag is thus reported before any field is
// looked for.
Result<std::string, DecodeError> read_evidence(const Value& v) {
  InternalTagged t = QLR_TRY(read_internal(v, kEvidence));
  if (t.variant == 0) {
    // Positions are counted after the tag, so ["event","s",4] gives "s" as stream and 4 as
    // sequence.
    RecordFields f = QLR_TRY(t.fields(kEventFields));
    std::string stream = QLR_TRY(read_string(f.get("stream")));
    return "event:" + stream + "#" + std::to_string(QLR_TRY(read_u64(f.get("sequence"))));
  }
  // The variants node and relation have the same single field, so they share one list and differ
  // only in the prefix taken from kEvidenceNames.
  RecordFields f = QLR_TRY(t.fields(kIdFields));
  return std::string(kEvidenceNames[t.variant]) + ":" + QLR_TRY(read_string(f.get("id")));
}

// Lengths in the array refusals leave out the tag: ["event","s"] counts as 1 of 2 elements and
// ["node"] as 0 of 1. An empty array has no tag at all and is reported as a missing kind, not as a
// wrong length.
TEST(Enum, InternallyTagged) {
  struct Case {
    const char* text;
    const char* result;
  };
  const Case cases[] = {
      {R"({"kind":"event","stream":"s","sequence":18446744073709551615})", "event:s#18446744073709551615"},
      {R"({"sequence":2,"extra":true,"stream":"s","kind":"event"})", "event:s#2"},
      {R"({"kind":"node","id":"n"})", "node:n"},
      {R"(["relation","r"])", "relation:r"},
      {R"(["event","s",4])", "event:s#4"},
      {R"({"id":"n"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"event","stream":"s"})", "missing field `sequence`"},
      {R"({"kind":"node"})", "missing field `id`"},
      {R"({"kind":"event","stream":"s","sequence":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"kind":"event","stream":"s","sequence":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"Node","id":"n"})", "unknown variant `Node`, expected one of `event`, `node`, `relation`"},
      {R"(["event","s"])", "invalid length 1, expected struct variant EvidenceRef::Event with 2 elements"},
      {R"(["node"])", "invalid length 0, expected struct variant EvidenceRef::Node with 1 element"},
      {R"(["relation","a","b"])", "invalid length 2, expected struct variant EvidenceRef::Relation with 1 element"},
      {R"("node")", "invalid type: string \"node\", expected internally tagged enum EvidenceRef"},
  };
  for (const Case& c : cases) {
    auto r = read_evidence(js(c.text));
    EXPECT_EQ(r ? *r : r.error().message, c.result) << c.text;
  }
  // The repeated tag is refused even though both say node and another field stands between them.
  EXPECT_EQ(error_of(read_evidence(Value(Object{{"kind", "node"}, {"id", "a"}, {"kind", "node"}}))),
            "duplicate field `kind`");
  EXPECT_EQ(error_of(read_evidence(Value(Object{{"kind", "node"}, {"id", "a"}, {"id", "b"}}))),
            "duplicate field `id`");
}

TEST(Record, ErrorsPointAtTheFaultyNode) {
  Value v = js(R"({"hash":"h","bytes":"many"})");
  auto f = read_record(v, kBlob);
  ASSERT_TRUE(f.has_value());
  auto bytes = read_u64(f->get("bytes"));
  ASSERT_FALSE(bytes.has_value());
  // Addresses are compared, so the error must point at the node in the caller's own tree, not at a
  // copy. It can be followed only while v is alive.
  EXPECT_EQ(bytes.error().at, v.find("bytes"));
  Value empty = js("{}");
  // A missing field has no node to point at, so the error names the object that lacks it.
  EXPECT_EQ(read_record(empty, kBlob).error().at, &empty);
}

}  // namespace
}  // namespace qlr::json
