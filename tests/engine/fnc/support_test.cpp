// The small helpers of the function module: BLAKE3 against its published
// vectors, HTTP headers from an object, the operator bodies.
#include <gtest/gtest.h>

#include <vector>

#include "engine/fnc/blake3.h"
#include "engine/fnc/http_headers.h"
#include "engine/fnc/operate.h"
#include "engine/fnc/structure.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/entry.h"
#include "platform/hash.h"

namespace qlr::engine::fnc {
namespace {

using sql::Value;

// The lengths sit on and around multiples of BLAKE3's 1024-byte chunk: 1024 still fits one chunk,
// 1025 is the first length to need a second and 2049 the first to need a third. 102400 bytes make
// exactly 100 chunks and so exercise a deeper tree.
TEST(Blake3, PublishedVectorsAcrossChunkBoundaries) {
  // Input: n bytes of the repeating pattern 0, 1, ..., 250.
  struct Case {
    size_t n;
    const char* hex;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> in(c.n);
    // 251 does not divide 1024, so neighbouring chunks hold different bytes: the second chunk
    // starts at 1024 % 251 = 20, not at 0. A mix-up of chunks would therefore change the digest.
    for (size_t i = 0; i < c.n; ++i) in[i] = static_cast<uint8_t>(i % 251);
    EXPECT_EQ(platform::to_hex_lower(blake3(in)), c.hex) << c.n;
  }
}

sql::Object object_of(std::initializer_list<std::pair<const char*, Value>> entries) {
  sql::Object o;
  for (const auto& [k, v] : entries) o.insert(k, v);
  return o;
}

TEST(HttpHeaders, EntriesInKeyOrderWithTheirErrors) {
  auto empty = headers_from_object({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The two keys are distinct in the object but name the same header. "X-A" sorts before "x-a", so
  // the later entry replaces the value and one lower-case header remains. The tab inside the value
  // is allowed.
  auto merged = headers_from_object(object_of({{"X-A", Value::strand("1")}, {"x-a", Value::strand("2\tb")}}));
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ((*merged)[0], (std::pair<std::string, std::string>{"x-a", "2\tb"}));

  // Bytes outside ASCII are accepted in a value, and a datetime is accepted although it is not a
  // string; a plain number is refused below.
  EXPECT_TRUE(headers_from_object(object_of({{"a", Value::strand("é")}})));
  EXPECT_TRUE(headers_from_object(object_of({{"a", Value(sql::Datetime())}})));
  // Each row fails at a different point: a line break in the value, a space in the name, and a
  // value of the wrong type.
  struct Bad {
    sql::Object o;
    const char* message;
  } bad[] = {
      {object_of({{"a", Value::strand("x\ny")}}), "The database encountered unreachable logic: failed to parse header value"},
      {object_of({{"a b", Value::strand("x")}}), "The database encountered unreachable logic: invalid HTTP header name"},
      {object_of({{"a", Value(1)}}), "Expected a string but found 1"},
  };
  for (const auto& b : bad) {
    auto r = headers_from_object(b.o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), b.message);
  }
}

TEST(Operators, ChooseOperandsAndNeverFail) {
  // The logical operators return one of their operands, not a bool: 0 is falsy, so or_ yields 'x',
  // and 1 is truthy, so and_ yields 0.
  EXPECT_TRUE(operate::or_(Value(0), Value::strand("x")).eq(Value::strand("x")));
  EXPECT_TRUE(operate::and_(Value(1), Value(0)).eq(Value(0)));
  // nco passes over null only by absence, not by truth: null gives way to 5, but 0 is kept.
  EXPECT_TRUE(operate::nco(Value::null(), Value(5)).eq(Value(5)));
  EXPECT_TRUE(operate::nco(Value(0), Value(5)).eq(Value(0)));
  // Division by zero and division of a text both yield NaN, so an expression can go on without an
  // error path.
  EXPECT_EQ(operate::div(Value(1), Value(0)).to_sql(), "NaN");
  EXPECT_EQ(operate::div(Value::strand("a"), Value(2)).to_sql(), "NaN");
  // With no elements there is nothing to contradict all_equal and nothing to satisfy any_equal,
  // hence true and false.
  EXPECT_TRUE(operate::all_equal(Value(sql::Array{}), Value(1)).as_bool());
  EXPECT_FALSE(operate::any_equal(Value(sql::Array{}), Value(1)).as_bool());
  EXPECT_TRUE(operate::any_equal(Value(sql::Array{Value(2), Value(1)}), Value(1)).as_bool());
  // Conversion to a vector does report errors, both for an element that is not a number and for a
  // value that is not an array. The second message quotes the value.
  auto v = operate::to_vector(Value(sql::Array{Value(1), Value::strand("a")}));
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is(ErrorCode::InvalidVectorValue));
  EXPECT_EQ(operate::to_vector(Value(1)).error().message(), "The value cannot be converted to a vector: 1");
}

}  // namespace
}  // namespace qlr::engine::fnc

namespace qlr::engine::fnc {
namespace {

TEST(StructureForms, ActionsStrategiesAndLiveQueries) {
  sql::ApiAction action;
  action.methods = {sql::Method::Get, sql::Method::Post};
  action.action = Value(1);
  // The action value is rendered as SQL text inside a string, so the number 1 appears as '1'.
  EXPECT_EQ(api_action_structure(action).to_sql(), "{ action: '1', methods: ['get', 'post'] }");
  action.methods.clear();
  // Key "b" is given twice: the later [4] replaces [1], and the output lists "a" before "b"
  // whatever the input order. The emptied method list still appears as [], so methods is present
  // even with nothing in it.
  action.config = sql::ApiConfig{sql::RequestMiddleware{{"b", {Value(1)}}, {"a", {Value(2), Value(3)}}, {"b", {Value(4)}}},
                                 sql::Permission::full()};
  EXPECT_EQ(api_action_structure(action).to_sql(),
            "{ action: '1', config: { middleware: { a: [2, 3], b: [4] }, permissions: true }, methods: [] }");
  // Unset parts of a config are left out, so a default config gives an object with no keys.
  EXPECT_TRUE(api_config_structure(sql::ApiConfig{}).as_object().empty());

  struct Strategy {
    sql::ReferenceDeleteStrategy::Kind kind;
    const char* text;
  } strategies[] = {{sql::ReferenceDeleteStrategy::Kind::Reject, "'REJECT'"},
                    {sql::ReferenceDeleteStrategy::Kind::Ignore, "'IGNORE'"},
                    {sql::ReferenceDeleteStrategy::Kind::Cascade, "'CASCADE'"},
                    {sql::ReferenceDeleteStrategy::Kind::Unset, "'UNSET'"},
                    {sql::ReferenceDeleteStrategy::Kind::Custom, "'THEN 5'"}};
  // The same value 5 is passed with each kind, but only Custom puts it into the text.
  for (const auto& s : strategies)
    EXPECT_EQ(reference_delete_structure(sql::ReferenceDeleteStrategy{s.kind, Value(5)}).to_sql(), s.text);

  auto live = [](std::string_view text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q) << text;
    // The statement pointer refers into q, so the structure is rendered to text before the lambda
    // returns and q is destroyed.
    const auto* l = q->statements.at(0).get<sql::LiveStatement>();
    return live_structure(*l).to_sql();
  };
  EXPECT_EQ(live("LIVE SELECT * FROM person"), "{ expr: '*', what: 'person' }");
  // The cond and fetch keys appear only when the query has those clauses; compare the shorter
  // object above.
  EXPECT_EQ(live("LIVE SELECT VALUE name FROM person WHERE age > 1 FETCH a, b"),
            "{ cond: 'age > 1', expr: 'VALUE name', fetch: ['a', 'b'], what: 'person' }");
}

}  // namespace
}  // namespace qlr::engine::fnc

