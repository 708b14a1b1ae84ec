// The JSON form of syntax values: statements inside subqueries, blocks,
// futures and queries are written whole in their generic form, and the
// generic form's tree follows one set of rules for every type.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/statements/query.h"
#include "engine/sql/text/content_json.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "platform/content.h"
#include "platform/json.h"

namespace qlr::engine::sql {
namespace {

using platform::Content;

std::string compact(const json::Value& j) { return json::to_compact(j).value(); }

// A failed parse is recorded by EXPECT_TRUE and a default JSON value is returned, since ASSERT
// macros need a function returning void. The rest of the caller's table still runs.
json::Value parsed_json(const char* text) {
  auto v = syn::value_legacy_strand(text);
  EXPECT_TRUE(v) << text;
  return v ? v->into_json() : json::Value();
}

// The member at a path of object keys, or nullptr.
const json::Value* at(const json::Value& j, std::initializer_list<const char*> keys) {
  // The pointer returned looks into `j`, so callers keep the document in a named variable while
  // they use it. The walk ends at the first key that is not found, so a null result does not say
  // which one; an empty key list gives `j` itself.
  const json::Value* p = &j;
  for (const char* k : keys)
    if (!(p = p->find(k))) return nullptr;
  return p;
}

// The comparison is on compact text, so the order of members counts as well as their values.
// Clauses absent from the statement are still written, as null or false: the SELECT row lists
// `split`, `group` and `timeout` although its text has just a WHERE.
TEST(ValueJsonSyntax, StatementsAreWrittenWhole) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"(SELECT * FROM a WHERE b = 1)",
       R"({"Select":{"expr":[["All"],false],"omit":null,"only":false,"what":[{"Table":"a"}],"with":null,)"
       R"("cond":{"Expression":{"Binary":{"l":{"Idiom":[{"Field":"b"}]},"o":"Equal","r":{"Number":{"Int":1}}}}},)"
       R"("split":null,"group":null,"order":null,"limit":null,"start":null,"fetch":null,"version":null,)"
       R"("timeout":null,"parallel":false,"explain":null,"tempfiles":false}})"},
      {"(CREATE person:x SET name = 'a')",
       R"({"Create":{"only":false,"what":[{"Thing":{"tb":"person","id":{"String":"x"}}}],)"
       R"("data":{"SetExpression":[[[{"Field":"name"}],"Equal",{"Strand":"a"}]]},"output":null,)"
       R"("timeout":null,"parallel":false,"version":null}})"},
      {"{ LET $x = 1; RETURN $x; }",
       R"([{"Set":{"name":"x","what":{"Number":{"Int":1}},"kind":null}},{"Output":{"what":{"Param":"x"},"fetch":null}}])"},
      // A future is the array of the block it wraps.
      {"<future> { RETURN 1 }", R"([{"Output":{"what":{"Number":{"Int":1}},"fetch":null}}])"},
      // Values nested in syntax keep their generic forms, not the natural ones.
      {"(1s)", R"({"Value":{"Duration":{"secs":1,"nanos":0}}})"},
      {"<string> d'2020-01-01T00:00:00Z'", R"(["String",{"Datetime":"2020-01-01T00:00:00Z"}])"},
      {"(a:b)", R"({"Value":{"Thing":{"tb":"a","id":{"String":"b"}}}})"},
      {"person:1<->(knows, likes)",
       R"({"dir":"Both","from":{"tb":"person","id":{"Number":1}},"what":[{"Table":"knows"},{"Table":"likes"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(parsed_json(c.text)), c.json) << c.text;
}

TEST(ValueJsonSyntax, QueryIsTheArrayOfItsStatements) {
  auto q = syn::parse("LET $a = 1; SELECT * FROM t;");
  ASSERT_TRUE(q);
  // The query is moved out, so `q` is not read after this line; `j` must outlive `what`, which
  // points into it.
  const json::Value j = Value(std::move(*q)).into_json();
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(compact(j.as_array()[0]), R"({"Set":{"name":"a","what":{"Number":{"Int":1}},"kind":null}})");
  const json::Value* what = at(j.as_array()[1], {"Select", "what"});
  ASSERT_NE(what, nullptr);
  EXPECT_EQ(compact(*what), R"([{"Table":"t"}])");
}

// Access durations and analyzer filters, as DEFINE statements carry them.
TEST(ValueJsonSyntax, AccessDurationsAndFilters) {
  // The text gives no grant duration, yet one is written: 2592000 seconds, which is 30 days of
  // 86400. The token's 1h becomes 3600 seconds, and the explicit NONE for the session becomes
  // null.
  const json::Value access = parsed_json("(DEFINE ACCESS a ON DATABASE TYPE RECORD DURATION FOR TOKEN 1h, FOR SESSION NONE)");
  const json::Value* duration = at(access, {"Define", "Access", "duration"});
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(compact(*duration), R"({"grant":{"secs":2592000,"nanos":0},"token":{"secs":3600,"nanos":0},"session":null})");

  // The shape follows the number of arguments: ascii is a bare string, mapper('m.txt') an object
  // holding the value, and ngram(2,4) an object holding an array of both numbers.
  const json::Value analyzer = parsed_json(
      "(DEFINE ANALYZER an TOKENIZERS blank FILTERS ascii, edgengram(1,3), lowercase, ngram(2,4), snowball(english), "
      "uppercase, mapper('m.txt'))");
  const json::Value* filters = at(analyzer, {"Define", "Analyzer", "filters"});
  ASSERT_NE(filters, nullptr);
  EXPECT_EQ(compact(*filters),
            R"(["Ascii",{"EdgeNgram":[1,3]},"Lowercase",{"Ngram":[2,4]},{"Snowball":"English"},"Uppercase",{"Mapper":"m.txt"}])");
}

// A text holding NUL has no generic form; the conversion has no error, so
// the syntax value becomes null rather than a partial tree.
TEST(ValueJsonSyntax, UnserialisableTextGivesNull) {
  // The explicit length 3 is needed: built from the pointer alone, the string would end at the NUL
  // and hold just `a`, with nothing to refuse.
  EXPECT_TRUE(Value::param(std::string("a\0b", 3)).into_json().is_null());
  EXPECT_TRUE(Value::table(std::string("a\0b", 3)).into_json().is_null());
}

// Struct names and variant indices leave no trace; variant names stay, as a bare string or as the
// single key around the payload. An optional vanishes around its content, an integer map key
// becomes a string (-2 gives "-2"), and an infinite float becomes null, where the integer 2^64 - 1
// is kept exactly. Fields stay in the order given, `b` before `a`.
TEST(ContentJson, TreeRules) {
  using F = platform::ContentField;
  struct Case {
    Content c;
    const char* json;
  } cases[] = {
      {Content::unit(), "null"},
      {Content::unit_struct("U"), "null"},
      {Content::newtype_struct("N", Content::u8(7)), "7"},
      {Content::tuple_struct("T", {Content::i16(-1), Content::text("x")}), R"([-1,"x"])"},
      {Content::fields_struct("S", {F{"b", Content::boolean(true)}, F{"a", Content::none()}}), R"({"b":true,"a":null})"},
      {Content::unit_variant("E", 2, "Lowercase"), R"("Lowercase")"},
      {Content::newtype_variant("E", 4, "Snowball", Content::text("English")), R"({"Snowball":"English"})"},
      {Content::tuple_variant("E", 1, "EdgeNgram", {Content::u16(1), Content::u16(3)}), R"({"EdgeNgram":[1,3]})"},
      {Content::struct_variant("E", 0, "Unary", {F{"o", Content::text("Neg")}}), R"({"Unary":{"o":"Neg"}})"},
      {Content::some(Content::u64(18446744073709551615ull)), "18446744073709551615"},
      {Content::i128(-5), "-5"},
      {Content::f64(1.5), "1.5"},
      {Content::f32(std::numeric_limits<float>::infinity()), "null"},
      {Content::character(U'\u00b5'), "\"\xC2\xB5\""},
      {Content::bytes({0, 255}), "[0,255]"},
      {Content::seq({Content::tuple({Content::boolean(false)})}), "[[false]]"},
      {Content::map({{Content::text("k"), Content::u32(1)}, {Content::i32(-2), Content::unit()}}), R"({"k":1,"-2":null})"},
  };
  for (const auto& c : cases) {
    auto j = content_json(c.c);
    ASSERT_TRUE(j) << c.c.to_debug();
    EXPECT_EQ(compact(*j), c.json) << c.c.to_debug();
  }
}

// The second number is 2^64, one more than the u64 accepted in TreeRules; it is cast before the
// shift because a plain int cannot be shifted by 64. It sits inside a sequence, and its message is
// returned for the whole tree.
TEST(ContentJson, NoJsonForm) {
  struct Case {
    Content c;
    const char* error;
  } cases[] = {
      {Content::map({{Content::boolean(true), Content::unit()}}), "key must be a string"},
      {Content::seq({Content::u128(static_cast<unsigned __int128>(1) << 64)}), "number out of range"},
  };
  for (const auto& c : cases) {
    auto j = content_json(c.c);
    ASSERT_FALSE(j) << c.c.to_debug();
    EXPECT_EQ(j.error(), c.error);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
