// Values through their generic forms: every variant written as the Value
// enum and read back is the same value, on the derived road and through
// value_from_content; the plainer host form keeps the syntax-tree values
// whole; the readers give their messages; host records are read from
// results.
#include "engine/sql/value/value_content.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/syntax_content.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/host_value.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "platform/content_reader.h"

namespace qlr::engine::sql {
namespace {

using platform::Content;
using platform::ContentField;

// Put before a type name, this gives the marker that ties a node to that engine type. Readers
// compare the whole name, so a change here has to match the names that the writers produce and
// that some of the expected messages below spell out.
const std::string kMark = "$veldrindb::private::sql::";

// A text that does not parse is recorded as a failure, and a default Value is returned so that the
// caller can go on. EXPECT is used because a fatal ASSERT returns without a value and would not
// compile in a function that has to return one.
Value form_parsed(const char* text) {
  auto v = syn::value_legacy_strand(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message());
  return v ? *v : Value();
}

// The round-trip test covers just what this function returns, so a new variant or syntax form
// needs a sample here. Samples with a text form come from the table; the ones after it are built
// directly, which gives exact control over things such as raw bytes, ring lists and optional
// members.
std::vector<Value> form_sample_values() {
  const char* texts[] = {
      "NONE", "NULL", "true", "-7", "1.5f", "12.50dec", "1h30m", "'text'", "''", "d'2024-01-02T03:04:05.123Z'",
      "u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'", "[1, 'a', [NONE]]", "{ a: 1, b: { c: [] } }", "person:tobie",
      "person:100", "t:[1, 'a']", "t:{ a: 1 }", "t:u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'", "t:ulid()",
      "t:1..=5", "t:..5", "$param", "a.b[0].c[*]", "a[$].b[WHERE x > 1]", "a.b.len()", "a.{ b, c: d.e }", "a?.b",
      "a->likes->person", "a<-(likes, knows WHERE x > 1)<->?", "person:1->(likes AS l)",
      "a->(SELECT b, c AS d FROM likes WHERE x > 1 SPLIT b GROUP BY c ORDER BY b DESC LIMIT 2 START 1)",
      "a.{2}.b", "a.{1..3}(.b)", "a.{..+path}(.b)", "a.{..+shortest=c:1+inclusive}(.b)",
      "|person:10|", "|person:1..5|", "/a.b+/", "<int> '5'", "<set<int, 3>> [1]", "1..=5", "..5", "math::PI",
      "count()", "fn::foo(1, 'a')", "1 + 2 * 3", "!true", "a <|3,COSINE|> b", "a <|4,40|> b", "a @2@ 'x'",
      "ml::m<1.0.0>(1)", "|$a: int, $b| -> int { $a + 1 }", "{ LET $x = 1; RETURN $x; }", "<future> { 1 + 1 }",
      "{ THROW 'no'; }", "(1 + 1)", "IF $a THEN 1 ELSE IF $b THEN 2 ELSE 3 END",
      "(SELECT * FROM t)", "(SELECT VALUE a.b FROM ONLY t:1 WITH NOINDEX WHERE c > 1 FETCH d)",
      "(SELECT a, b AS c OMIT d FROM t, u WITH INDEX i, j WHERE x SPLIT a GROUP BY b ORDER BY a COLLATE "
      "NUMERIC DESC LIMIT 5 START 2 TIMEOUT 1s PARALLEL TEMPFILES EXPLAIN FULL)",
      "(SELECT * FROM t ORDER BY RAND() VERSION d'2024-01-01T00:00:00Z')",
      "(CREATE ONLY t:1 SET a = 1, b += 2 RETURN AFTER TIMEOUT 2s PARALLEL)", "(CREATE t CONTENT { a: 1 } RETURN a, b)",
      "(UPDATE t UNSET a, b WHERE c RETURN DIFF)", "(UPDATE t WITH NOINDEX MERGE { a: 1 } EXPLAIN)",
      "(UPSERT t:1 REPLACE { a: 1 } RETURN NONE)", "(UPSERT t PATCH [] )", "(DELETE t WHERE a > 1 RETURN BEFORE)",
      "(INSERT INTO t (a, b) VALUES (1, 2), (3, 4) ON DUPLICATE KEY UPDATE a += 1 RETURN NONE)",
      "(INSERT IGNORE INTO t { a: 1 })", "(RELATE a:1->likes->b:1 SET w = 1 RETURN AFTER)",
      "{ FOR $x IN [1, 2] { IF $x > 1 { BREAK; } ELSE { CONTINUE; }; }; }",
  };
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(form_parsed(t));
  out.push_back(Value::bytes({0, 1, 255}));
  // These two years need more than four digits or a minus sign, so a datetime form that relies on
  // four plain year digits would fail the round trip here.
  out.push_back(Value(*Datetime::from_parts(300000000000, 5)));  // year 11476
  out.push_back(Value(*Datetime::from_parts(-70000000000, 0)));  // before year 0
  out.push_back(Value::table("person"));
  // In the first pattern a backslash escapes the slash. In the second the two backslashes pair up,
  // so the slash after them is not escaped. Since SQL text puts a regex between slashes, writer
  // and reader have to keep these two apart.
  out.push_back(Value(Regex::from_source(R"(a\/b)").value()));
  out.push_back(Value(Regex::from_source(R"(a\\/b)").value()));
  out.push_back(Value(Geometry::make_point(1.5, -2)));
  // The polygon has an outer ring and one inner ring, so both members of the shape have to survive
  // the round trip. The multi-polygon further down covers the opposite case, a polygon whose list
  // of inner rings is empty.
  out.push_back(Value(Geometry::make_polygon({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{{0.2, 0.2}, {0.3, 0.2}, {0.2, 0.2}}}})));
  out.push_back(Value(Geometry::make_collection(
      {Geometry::make_multi_point({{1, 2}, {3, 4}}), Geometry::make_multi_line({{{0, 0}, {1, 1}}})})));
  out.push_back(Value(Geometry::make_multi_polygon({{{{0, 0}, {1, 0}, {0, 0}}, {}}})));
  // The first entry has a table and no idiom, the second an idiom and no table, so each of the two
  // optional members is seen both present and absent.
  out.push_back(Value(Refs{{{std::string("t"), std::nullopt}, {std::nullopt, Idiom{{Part::field("a")}}}}}));
  // This adds a whole query as a single value and brings in statements that the table above does
  // not use, such as BEGIN, SLEEP, USE and KILL. If the text fails to parse, the failure is
  // recorded and the other samples are still returned.
  auto q = syn::parse("LET $x = 1; RETURN $x; BEGIN; COMMIT; SLEEP 1s; THROW 'e'; USE NS a DB b; "
                      "KILL u'0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b'; 1 + 1");
  EXPECT_TRUE(q) << (q ? "" : q.error().message());
  if (q) out.push_back(Value(std::move(*q)));
  return out;
}

TEST(ValueForm, EveryVariantRoundTripsExactly) {
  for (const Value& v : form_sample_values()) {
    // The trace adds the SQL text of the current sample to any failure in this pass. That is
    // needed because the fatal assertions below end the whole test at the first bad sample, and
    // without the trace nothing would tell which one it was.
    SCOPED_TRACE(v.to_sql());
    auto form = value_form(v);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result. The fatal form is needed because the next step dereferences the form.
    ASSERT_TRUE(form) << form.error();
    // The derived reader and the host road both rebuild the value whole.
    auto back = value_from_form(*form);
    ASSERT_TRUE(back) << back.error();
    // Kind and SQL text are compared as well as equal(), so a value that comes back as a different
    // type or spelling shows up even where equal() would accept it.
    EXPECT_EQ(back->kind(), v.kind());
    EXPECT_TRUE(back->equal(v)) << back->to_sql();
    EXPECT_EQ(back->to_sql(), v.to_sql());
    auto host = value_from_content(*form);
    ASSERT_TRUE(host) << host.error().message();
    EXPECT_TRUE(host->equal(v)) << host->to_sql();
  }
}

TEST(ValueForm, HostFormKeepsSyntaxValuesWhole) {
  // Values whose host form is plain data (texts, numbers, lists) are read
  // back by the host type; the syntax-tree values carry their markers and
  // come back as themselves.
  const char* texts[] = {"t:ulid()", "t:1..=5", "a.b[0]",   "<int> '5'", "1..=5",          "|person:1..5|",   "math::PI", "count()",
                         "1 + 2",    "/a+/",      "ml::m<1.0.0>(1)", "|$a: int| $a",   "{ LET $x = 1; RETURN $x; }",
                         "<future> { 1 }", "(1 + 1)"};
  // This goes through serialize_to_content, not value_form, so it checks the other writer. The two
  // writers produce different trees for some values, as the geometry below shows, but
  // value_from_content has to accept both.
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    Value v = form_parsed(t);
    auto c = serialize_to_content(v);
    ASSERT_TRUE(c) << c.error().message();
    auto back = value_from_content(*c);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(back->equal(v)) << back->to_sql();
  }
  // A geometry takes the shapes' own forms: a point is the newtype "Point"
  // over its coordinate, read back by the generic rules as an object.
  auto point = serialize_to_content(Value(Geometry::make_point(1, 2)));
  ASSERT_TRUE(point);
  EXPECT_EQ(point->kind(), Content::Kind::Struct);
  EXPECT_EQ(point->name(), "Point");
  // The "Point" name carries no marker, so it is dropped and the coordinate struct reads as a
  // plain object. The value does not come back as a geometry on this road, unlike the geometries
  // written by value_form in the test above.
  EXPECT_EQ(value_from_content(*point)->to_sql(), "{ x: 1f, y: 2f }");
  auto coll = serialize_to_content(Value(Geometry::make_collection({Geometry::make_point(1, 2)})));
  ASSERT_TRUE(coll);
  // A collection is written as a bare sequence with nothing in the node kind to say that it was a
  // geometry.
  EXPECT_EQ(coll->kind(), Content::Kind::Seq);
}

TEST(ValueForm, MarkersOnlyAsWholeNamesOfTheirNodeKind) {
  // Here `what` labels the case in failure output, `in` is the node to read and `sql` is the text
  // of the value expected from it. All the cases read successfully; what differs is whether the
  // marker is honoured.
  struct Case {
    const char* what;
    Content in;
    const char* sql;
  };
  std::vector<ContentField> on_delete;
  on_delete.push_back({"on_delete", Content::text("Reject")});
  std::vector<Content> one;
  one.push_back(Content::i64(1));
  // Where a marker does not apply, the name is ignored and the generic rules take over: a newtype
  // struct gives its content, so a sequence holding 1 reads as [1], and a newtype variant gives an
  // object keyed by the variant, so "Regex" over 'a' reads as { Regex: 'a' }. The last case is the
  // counterpart, with the right name on the right node kind, and it gives a real regex.
  Case cases[] = {
      {"Refs takes the generic rules", Content::newtype_struct(kMark + "Refs", Content::seq({})), "[]"},
      {"Reference takes the generic rules", Content::fields_struct(kMark + "Reference", on_delete),
       "{ on_delete: 'Reject' }"},
      {"case matters", Content::newtype_struct(kMark + "idiom", Content::seq(one)), "[1]"},
      {"a trailing character matters", Content::newtype_struct(kMark + "Idioms", Content::seq(one)), "[1]"},
      {"an enum marker on a struct node", Content::newtype_struct(kMark + "Geometry", Content::i64(1)), "1"},
      {"a struct marker on an enum node",
       Content::newtype_variant(kMark + "Regex", 0, "Regex", Content::text("a")), "{ Regex: 'a' }"},
      {"a marked regex", Content::newtype_struct(kMark + "Regex", Content::text("a+")), "/a+/"},
  };
  for (auto& c : cases) {
    auto v = value_from_content(c.in);
    ASSERT_TRUE(v) << c.what << ": " << v.error().message();
    EXPECT_EQ(v->to_sql(), c.sql) << c.what;
  }
}

// The items are taken by value and moved on, so a caller can pass a named vector, which is copied,
// or a temporary.
Content tuple_variant_node(const std::string& name, uint32_t i, const char* variant, std::vector<Content> items) {
  return Content::tuple_variant(name, i, variant, std::move(items));
}

TEST(ValueForm, RecordIdsFromHostInput) {
  // Builds a marked record id node from a list of fields. Order and repeated names are kept as
  // given, which the duplicate case below depends on; a map type would silently drop the second
  // "tb".
  auto thing = [](std::vector<std::pair<const char*, Content>> fields) {
    std::vector<ContentField> f;
    for (auto& [k, v] : fields) f.push_back({k, std::move(v)});
    return value_from_content(Content::fields_struct(kMark + "Thing", std::move(f)));
  };
  Content sid = Content::newtype_variant("Id", 1, "String", Content::text("tobie"));
  // A field the reader does not know is skipped: "x" has no effect on the resulting id. Missing
  // and repeated fields are errors.
  auto extra = thing({{"tb", Content::text("person")}, {"id", sid}, {"x", Content::i64(1)}});
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->to_sql(), "person:tobie");
  EXPECT_EQ(thing({{"tb", Content::text("person")}}).error().message(), "Serialization error: missing field `id`");
  // The second "tb" holds a number, which would be a wrong type for a table name, yet the message
  // is about the duplicate. The repeated name is therefore reported before its value is read.
  EXPECT_EQ(thing({{"tb", Content::text("a")}, {"tb", Content::i64(1)}, {"id", sid}}).error().message(),
            "Serialization error: duplicate field `tb`");
  // A list of record ids, as the memory store binds them.
  std::vector<Content> ids;
  // Every element carries its own marker, so the sequence itself needs none: the generic rules
  // read it as an array and turn each marked struct into a record id, in the same order.
  for (const char* key : {"a", "b"}) {
    std::vector<ContentField> f;
    f.push_back({"tb", Content::text("t")});
    f.push_back({"id", Content::newtype_variant("Id", 1, "String", Content::text(key))});
    ids.push_back(Content::fields_struct(kMark + "Thing", std::move(f)));
  }
  EXPECT_EQ(value_from_content(Content::seq(std::move(ids)))->to_sql(), "[t:a, t:b]");
}

TEST(ValueForm, ReadersRefuseWithTheirMessages) {
  // Builds a map node from name and value pairs. The entries go into a vector, so a name can occur
  // twice and the reader, not this helper, has to notice it.
  auto fields = [](std::vector<std::pair<const char*, Content>> f) {
    std::vector<platform::ContentEntry> e;
    for (auto& [k, v] : f) e.push_back({Content::text(k), std::move(v)});
    return Content::map(std::move(e));
  };
  // A valid operand for the cases below, written by the real writer, so that the only fault in
  // those nodes is the one under test.
  Content one = *value_form(Value(1));
  struct Case {
    const char* what;
    Content in;
    const char* message;
  };
  // Two items where the Range variant needs three: a table and both ends.
  std::vector<Content> short_range;
  short_range.push_back(Content::text("t"));
  short_range.push_back(Content::u64(1));
  // The messages here are matched as prefixes, so long lists of expected names can stop after the
  // first entry, as in "expected one of `None`, ". When a case is added, the text has to begin
  // exactly as the reader's message does. The cases go from the outer variant name down to single
  // members, which shows that an error deep in the tree comes out without added context.
  Case cases[] = {
      {"NUL in a strand",
       Content::newtype_variant(kMark + "Value", 4, "Strand", Content::text(std::string("a\0b", 3))),
       "contained NUL byte"},
      {"unknown Value variant", Content::text("Nothing"), "unknown variant `Nothing`, expected one of `None`, "},
      {"unit variant given content", fields({{"None", Content::i64(1)}}), "failed to deserialize; expected a unit enum variant"},
      {"short mock range",
       Content::newtype_variant(kMark + "Value", 16, "Mock", tuple_variant_node(kMark + "Mock", 1, "Range", short_range)),
       "invalid length 2, expected tuple variant Mock::Range with 3 elements"},
      {"expression operator twice",
       Content::newtype_variant(kMark + "Value", 26, "Expression",
                                Content::newtype_variant(kMark + "Expression", 1, "Binary",
                                                         fields({{"l", one}, {"o", Content::text("Add")},
                                                                 {"o", Content::text("Sub")}, {"r", one}}))),
       "duplicate field `o`"},
      {"closure without args",
       Content::newtype_variant(kMark + "Value", 29, "Closure", fields({{"returns", Content::none()}})),
       "missing field `args`"},
      {"invalid regex", Content::newtype_variant(kMark + "Value", 17, "Regex", Content::text("(")), "invalid regex"},
      {"byte beyond u8",
       Content::newtype_variant(kMark + "Value", 11, "Bytes", Content::seq({Content::u64(7), Content::u64(300)})),
       "invalid value: integer `300`, expected u8"},
      {"duration field", Content::newtype_variant(kMark + "Value", 5, "Duration", fields({{"sec", Content::u64(1)}})),
       "unknown field `sec`, expected `secs` or `nanos`"},
      {"operator name case",
       Content::newtype_variant(kMark + "Value", 26, "Expression",
                                Content::newtype_variant(kMark + "Expression", 0, "Unary",
                                                         fields({{"o", Content::text("contain")}, {"v", one}}))),
       "unknown variant `contain`, expected one of `Neg`, "},
  };
  for (auto& c : cases) {
    auto v = value_from_form(c.in);
    ASSERT_FALSE(v) << c.what << ": " << v->to_sql();
    // value_from_form gives the reader's bare text as its error, so the message stands at the
    // start. The host road puts its own prefix before it, which is why the check further down
    // searches for the text instead.
    EXPECT_TRUE(v.error().starts_with(c.message)) << c.what << ": " << v.error();
    // The host road carries the same text as a Serialization error.
    auto host = value_from_content(Content::newtype_struct("Wrapper", c.in));
    // Just the enum nodes have to fail on the host road. A plain text such as "Nothing" or an
    // unmarked map is ordinary data there, not a faulty Value, so for those cases nothing is
    // claimed.
    if (c.in.kind() == Content::Kind::Enum) {
      ASSERT_FALSE(host) << c.what;
      EXPECT_NE(host.error().message().find(c.message), std::string::npos) << host.error().message();
    }
  }
  // Writers refuse what no reader could give back.
  EXPECT_EQ(value_form(Value::strand(std::string("\0", 1))).error(), "to be serialized string contained a null byte");
  // The length is passed so that the NUL becomes part of the name; the literal alone would give
  // just "t".
  EXPECT_EQ(value_form(Value::table(std::string("t\0", 2))).error(), "to be serialized string contained a null byte");
  DefineTableStatement nul_table;
  nul_table.name = std::string("t\0", 2);
  // The table definition is wrapped three deep: a shared pointer to const inside a
  // DefineStatement, boxed inside a Statement. The writer's refusal has to come up through all of
  // these layers with its text unchanged.
  const Statement define(boxed<DefineStatement>(DefineStatement(std::make_shared<const DefineTableStatement>(nul_table))));
  EXPECT_EQ(statement_form(define).error(), "to be serialized string contained a null byte");
}

// Each member is read with the reader of its declared shape and width:
// lists from sequences, tuple structs and tuples from their own nodes, unit
// variants without content, numbers at their width.
TEST(ValueForm, ReadersTakeDeclaredShapesAndWidths) {
  auto map = [](std::vector<std::pair<const char*, Content>> f) {
    std::vector<platform::ContentEntry> e;
    for (auto& [k, v] : f) e.push_back({Content::text(k), std::move(v)});
    return Content::map(std::move(e));
  };
  // The payload sits under a variant of the Value enum, given by index and by name. The two have
  // to belong together, as 26 does with "Expression" and 29 with "Closure" in the cases below.
  auto val = [](uint32_t i, const char* variant, Content payload) {
    return Content::newtype_variant(kMark + "Value", i, variant, std::move(payload));
  };
  const Content one = *value_form(Value(1));
  // Writes the expression as a one-entry map whose key is the variant name, the other accepted
  // shape beside an enum node. The operator is the one part that varies; the operand is valid.
  auto unary = [&](Content op) { return val(26, "Expression", map({{"Unary", map({{"o", std::move(op)}, {"v", one}})}})); };
  // Only the argument list varies. The return type is an empty option and the body is a valid
  // value, so an error here can come only from the arguments.
  auto closure_args = [&](Content args) {
    return val(29, "Closure", map({{"args", std::move(args)}, {"returns", Content::none()}, {"body", one}}));
  };
  const Content ident = Content::newtype_struct("Ident", Content::text("a"));
  struct Case {
    const char* what;
    Content in;
    const char* message;  // empty: read
  };
  // Integer width and integer type are judged apart. A u64 of 300 has an accepted type but lies
  // outside 0 to 255, so it is an invalid value; a u128 of 5 would fit but is an invalid type; an
  // i32 of 255 fits and is read. Counts differ by shape too: a cast read from a sequence of three
  // takes the first two items, while a closure argument given as a tuple of three is refused.
  Case cases[] = {
      // The reference number of a full-text match is 8 bits wide.
      {"match reference 300", unary(map({{"Matches", Content::some(Content::u64(300))}})),
       "invalid value: integer `300`, expected u8"},
      {"match reference as text", unary(map({{"Matches", Content::some(Content::text("2"))}})),
       "failed to deserialize; expected an 8-bit unsigned integer, found string \"2\""},
      {"match reference as a 128-bit integer", unary(map({{"Matches", Content::u128(5)}})),
       "invalid type: integer `5` as u128, expected u8"},
      {"match reference of any narrower width", unary(map({{"Matches", Content::some(Content::i32(255))}})), ""},
      {"byte beyond u8", val(11, "Bytes", Content::seq({Content::i64(-1)})), "invalid value: integer `-1`, expected u8"},
      {"byte as text", val(11, "Bytes", Content::seq({Content::u8(1), Content::text("a")})),
       "failed to deserialize; expected an 8-bit unsigned integer, found string \"a\""},
      {"bytes from a tuple node", val(11, "Bytes", Content::tuple({Content::u8(1)})),
       "failed to deserialize; expected a sequence, found tuple"},
      {"mock count as text", val(16, "Mock", map({{"Count", Content::seq({Content::text("t"), Content::text("1")})}})),
       "failed to deserialize; expected a 64-bit unsigned integer, found string \"1\""},
      // Unit variants: a one-entry map gives content even when it is a unit.
      {"NONE as a one-entry map", map({{"None", Content::unit()}}),
       "failed to deserialize; expected a unit enum variant of $veldrindb::private::sql::Value, found unit value"},
      {"NULL as an enum node with data", Content::newtype_variant(kMark + "Value", 1, "Null", Content::unit()),
       "failed to deserialize; expected a unit enum variant of $veldrindb::private::sql::Value, found unit value"},
      {"constant as a one-entry map", val(23, "Constant", map({{"MathPi", Content::unit()}})),
       "failed to deserialize; expected a unit enum variant of $veldrindb::private::sql::Constant, found unit value"},
      {"operator as a one-entry map", unary(map({{"Not", Content::unit()}})),
       "failed to deserialize; expected a unit enum variant of Operator, found unit value"},
      {"open bound as a one-entry map",
       val(20, "Range", map({{"beg", map({{"Unbounded", Content::unit()}})}, {"end", Content::text("Unbounded")}})),
       "failed to deserialize; expected a unit enum variant of Bound, found unit value"},
      {"open bound by name", val(20, "Range", map({{"beg", Content::text("Unbounded")}, {"end", Content::text("Unbounded")}})),
       ""},
      // The cast is a tuple struct: asked for under its marker, counted by its name.
      {"cast from a map", val(18, "Cast", map({})),
       "failed to deserialize; expected a tuple struct named $veldrindb::private::sql::Cast, found map"},
      {"cast from a tuple node", val(18, "Cast", Content::tuple({Content::text("Int"), one})),
       "failed to deserialize; expected a tuple struct named $veldrindb::private::sql::Cast, found tuple"},
      {"cast short", val(18, "Cast", Content::tuple_struct(kMark + "Cast", {Content::text("Int")})),
       "invalid length 1, expected tuple struct Cast with 2 elements"},
      {"cast from a sequence", val(18, "Cast", Content::seq({Content::text("Int"), one, one})), ""},
      // Lists come from sequences only; tuples have exactly their count.
      {"array over a tuple node", val(8, "Array", Content::newtype_struct(kMark + "Array", Content::tuple({one}))),
       "failed to deserialize; expected a sequence, found tuple"},
      {"idiom from a map", val(14, "Idiom", map({})), "failed to deserialize; expected a sequence, found map"},
      {"closure arguments from a map", closure_args(map({})), "failed to deserialize; expected a sequence, found map"},
      {"closure argument of one", closure_args(Content::seq({Content::tuple({ident})})),
       "invalid length 1, expected a tuple with 2 elements"},
      {"closure argument of three", closure_args(Content::seq({Content::tuple({ident, Content::text("Int"), one})})),
       "invalid length 3, expected a tuple with 2 elements"},
      {"closure argument as a sequence", closure_args(Content::seq({Content::seq({ident, Content::text("Int")})})), ""},
      {"closure argument as a map", closure_args(Content::seq({map({{"a", Content::text("Int")}})})),
       "failed to deserialize; expected a tuple with 2 elements, found map"},
      {"reference of one", val(30, "Refs", Content::newtype_struct(kMark + "Refs", Content::seq({Content::tuple({Content::none()})}))),
       "invalid length 1, expected a tuple with 2 elements"},
  };
  for (auto& c : cases) {
    auto v = value_from_form(c.in);
    // An empty message marks a case that has to be read. It is finished here, because the checks
    // below expect a failure and take its error text.
    if (*c.message == '\0') {
      EXPECT_TRUE(v) << c.what << ": " << v.error();
      continue;
    }
    ASSERT_FALSE(v) << c.what << ": " << v->to_sql();
    // Unlike in the test above, the whole message is compared, so any change of wording in a
    // reader shows up here.
    EXPECT_EQ(v.error(), c.message) << c.what;
  }
  // Being read is not enough for the widest allowed number: 255 given as an i32 has to arrive as
  // 255 in the 8-bit member.
  EXPECT_EQ(*value_from_form(unary(map({{"Matches", Content::some(Content::i32(255))}})))->as_expression().o.reference,
            255);

  // The tuples inside statements: IF pairs, SET assignments, VALUES cells.
  auto stmt = [&](const char* variant, Content payload) { return map({{variant, std::move(payload)}}); };
  const Content a = Content::text("a");
  struct StatementCase {
    const char* what;
    Content in;
    const char* message;
  };
  // Several of these maps hold nothing but the member under test. Its own error is the one
  // expected, whatever else the statement would need. The faulty tuple lies up to three levels
  // down: for a VALUES cell the outer sequence holds the rows, the next one the cells, and each
  // cell is a pair of column and value, so a tuple with one item is too short.
  StatementCase statements[] = {
      {"IF pair of one", stmt("Ifelse", map({{"exprs", Content::seq({Content::seq({one})})}})),
       "invalid length 1, expected a tuple with 2 elements"},
      {"SET assignment of two",
       stmt("Create", map({{"only", Content::boolean(false)}, {"what", Content::seq({})},
                           {"data", map({{"SetExpression", Content::seq({Content::tuple({a, a})})}})}})),
       "invalid length 2, expected a tuple with 3 elements"},
      {"VALUES cell of one", stmt("Insert", map({{"data", map({{"ValuesExpression", Content::seq({Content::seq({Content::tuple({a})})})}})}})),
       "invalid length 1, expected a tuple with 2 elements"},
      {"VALUES rows from a tuple node", stmt("Insert", map({{"data", map({{"ValuesExpression", Content::tuple({})}})}})),
       "failed to deserialize; expected a sequence, found tuple"},
      {"empty data as a one-entry map", stmt("Insert", map({{"data", map({{"EmptyExpression", Content::unit()}})}})),
       "failed to deserialize; expected a unit enum variant of Data, found unit value"},
      {"projection from a map", stmt("Select", map({{"expr", map({})}, {"only", Content::boolean(false)},
                                                     {"what", Content::seq({})}, {"parallel", Content::boolean(false)},
                                                     {"tempfiles", Content::boolean(false)}})),
       "failed to deserialize; expected a tuple struct named Fields, found map"},
  };
  for (auto& c : statements) {
    // Statements have their own entry point, and the maps above are given to it without a marker
    // or an enum node around them.
    auto s = statement_from_form(c.in);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error(), c.message) << c.what;
  }
}

// ALTER's COMMENT and CHANGEFEED are optional twice: a missing key or an
// empty option leaves them unchanged, an option holding an empty option
// removes them, anything else sets them.
TEST(StatementForm, AlterReadsOptionalOptionalMembers) {
  auto map = [](std::vector<std::pair<const char*, Content>> f) {
    std::vector<platform::ContentEntry> e;
    for (auto& [k, v] : f) e.push_back({Content::text(k), std::move(v)});
    return Content::map(std::move(e));
  };
  // Reads an ALTER TABLE with the two members it needs and at most one more. The table is returned
  // by value, so it outlives the local result it came from. If reading fails, the failure is
  // recorded and an empty statement is returned, so the remaining cases still run.
  auto alter = [&](std::optional<std::pair<const char*, Content>> member) {
    std::vector<std::pair<const char*, Content>> f = {{"name", Content::text("t")}, {"if_exists", Content::boolean(false)}};
    if (member) f.push_back(std::move(*member));
    auto s = statement_from_form(map({{"Alter", map({{"Table", map(std::move(f))}})}}));
    EXPECT_TRUE(s) << s.error();
    return s ? s->get<AlterStatement>()->table : AlterTableStatement{};
  };
  // The marked form of a string; the cases below put it alone, in one option and in two.
  const Content strand = Content::newtype_struct(kMark + "Strand", Content::text("x"));
  struct Comment {
    const char* what;
    std::optional<Content> member;
    // The outer optional says whether the comment is changed at all, the inner one whether there
    // is a new text.
    std::optional<std::optional<std::string>> want;
  };
  // The two empty expectations are not the same value. std::nullopt leaves the outer optional
  // empty (unchanged), while std::optional<std::string>() fills the outer one with an empty inner
  // one (removed). Swapping them would still compile and would turn the meaning round.
  Comment comments[] = {
      {"key missing", std::nullopt, std::nullopt},
      {"empty option", Content::none(), std::nullopt},
      {"option of an empty option", Content::some(Content::none()), std::optional<std::string>()},
      {"option of an option of the text", Content::some(Content::some(strand)), std::optional<std::string>("x")},
      {"option of the text", Content::some(strand), std::optional<std::string>("x")},
      {"the text alone", strand, std::optional<std::string>("x")},
  };
  for (auto& c : comments) {
    std::optional<std::pair<const char*, Content>> member;
    // The key is added only when the case has a member, so "key missing" and "empty option" reach
    // the reader as different maps even though both have to give the same result.
    if (c.member) member = std::pair<const char*, Content>{"comment", *c.member};
    EXPECT_EQ(alter(std::move(member)).comment, c.want) << c.what;
  }
  std::vector<ContentField> secs;
  secs.push_back({"secs", Content::u64(3600)});
  secs.push_back({"nanos", Content::u32(0)});
  // The expiry is a struct of 3600 seconds and no nanoseconds, one hour, under an unmarked name.
  // The check at the end of the test looks for the same 3600.
  const Content change_feed = map({{"expiry", Content::fields_struct("Duration", secs)}, {"store_diff", Content::boolean(true)}});
  struct Feed {
    const char* what;
    std::optional<Content> member;
    int want;  // 0 unchanged, 1 removed, 2 set
  };
  Feed feeds[] = {
      {"key missing", std::nullopt, 0},
      {"empty option", Content::none(), 0},
      {"option of an empty option", Content::some(Content::none()), 1},
      {"option of an option of the feed", Content::some(Content::some(change_feed)), 2},
      {"the feed alone", change_feed, 2},
  };
  for (auto& c : feeds) {
    std::optional<std::pair<const char*, Content>> member;
    if (c.member) member = std::pair<const char*, Content>{"changefeed", *c.member};
    const auto t = alter(std::move(member));
    // Folds the two optional levels into the numbers used in the table: outer empty gives 0, outer
    // filled with inner empty gives 1, both filled gives 2. The outer level has to be tested
    // first, because *t.changefeed is valid only when it is filled.
    const int got = !t.changefeed ? 0 : !*t.changefeed ? 1 : 2;
    EXPECT_EQ(got, c.want) << c.what;
    if (got == 2) {
      // Reached only when both levels are filled, as the double dereference needs.
      EXPECT_EQ((*t.changefeed)->expiry.secs(), 3600u) << c.what;
    }
  }
}

// The statements outside blocks and subqueries: parsed, written as the
// Statement enum and read back whole.
TEST(StatementForm, TopLevelStatementsRoundTrip) {
  // Each entry has to parse to exactly one statement, which is checked below. Some entries are
  // close variants of each other, with and without IF EXISTS, a base or a comment, so that
  // optional members are written and read both present and absent. The two in braces or
  // parentheses put a REMOVE statement inside a block and a subquery.
  const char* texts[] = {
      "OPTION IMPORT", "OPTION FUTURES = false", "ANALYZE INDEX i ON t", "REBUILD INDEX i ON t",
      "REBUILD INDEX IF EXISTS i ON t", "SHOW CHANGES FOR TABLE t SINCE 5 LIMIT 10",
      "SHOW CHANGES FOR DATABASE SINCE d'2024-01-02T03:04:05Z'", "INFO FOR ROOT", "INFO FOR NS STRUCTURE",
      "INFO FOR DB VERSION d'2024-01-01T00:00:00Z'", "INFO FOR TABLE t STRUCTURE", "INFO FOR USER u ON NAMESPACE",
      "INFO FOR USER u", "INFO FOR INDEX i ON t STRUCTURE", "LIVE SELECT * FROM t WHERE a > 1 FETCH b",
      "LIVE SELECT DIFF FROM t", "LIVE SELECT VALUE a FROM $p", "USE NS a", "LET $x: int = 1",
      "REMOVE NAMESPACE IF EXISTS n", "REMOVE DATABASE d", "REMOVE FUNCTION fn::a::b", "REMOVE ANALYZER a",
      "REMOVE ACCESS a ON DATABASE", "REMOVE PARAM $p", "REMOVE TABLE IF EXISTS t", "REMOVE EVENT e ON t",
      "REMOVE FIELD a.b[*] ON t", "REMOVE INDEX IF EXISTS i ON t", "REMOVE USER u ON ROOT",
      "{ REMOVE TABLE t; }", "(REMOVE INDEX i ON t)", "ALTER TABLE t COMMENT NONE", "ALTER TABLE t CHANGEFEED NONE",
      "ALTER TABLE IF EXISTS t COMMENT 'x' CHANGEFEED 1h INCLUDE ORIGINAL SCHEMAFULL TYPE NORMAL DROP",
      "ALTER TABLE t TYPE RELATION IN a OUT b | c ENFORCED PERMISSIONS FOR select WHERE a > 1 FOR create NONE",
      "ALTER TABLE t SCHEMALESS TYPE ANY", "ACCESS a GRANT FOR RECORD t:[1]", "ACCESS ac ON DATABASE GRANT FOR USER bob",
      "ACCESS a ON DATABASE SHOW ALL", "ACCESS a SHOW WHERE $a", "ACCESS a SHOW GRANT g", "ACCESS a REVOKE WHERE $b",
      "ACCESS a ON NAMESPACE REVOKE GRANT g", "ACCESS a PURGE EXPIRED, REVOKED FOR 1d", "ACCESS a PURGE REVOKED",
      "DEFINE PARAM $p VALUE 1", "DEFINE PARAM IF NOT EXISTS $p VALUE [1, 'a'] COMMENT 'c' PERMISSIONS WHERE $auth",
      "DEFINE PARAM OVERWRITE $p VALUE NONE PERMISSIONS NONE", "{ DEFINE PARAM $p VALUE 1; }",
      "DEFINE NAMESPACE n", "DEFINE NAMESPACE IF NOT EXISTS n COMMENT 'c'", "DEFINE DATABASE d",
      "DEFINE DATABASE OVERWRITE d COMMENT 'c' CHANGEFEED 1h INCLUDE ORIGINAL",
  };
  // The capability is set once and applies to the whole list, so a text does not have to say
  // whether it needs it.
  syn::ExperimentalCapabilities caps;
  caps.bearer_access = true;
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto q = syn::parse_with_capabilities(t, caps);
    ASSERT_TRUE(q) << q.error().message();
    ASSERT_EQ(q->statements.size(), 1u);
    // This refers into *q, so q has to stay untouched until the last use of s.
    const Statement& s = q->statements[0];
    auto form = statement_form(s);
    ASSERT_TRUE(form) << form.error();
    auto back = statement_from_form(*form);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->kind(), s.kind());
    // Structural equality finds differences that the SQL text may not show, and the text
    // comparison at the end checks that the rebuilt statement also prints the same.
    EXPECT_TRUE(node_eq(*back, s));
    // The statement is put into a query of its own, because the SQL text is taken from a Value
    // that holds a Query. The original query is moved into its Value in the last step; after that
    // s must not be used, since it points into the moved statements.
    Query again;
    again.statements.push_back(*back);
    EXPECT_EQ(Value(std::move(again)).to_sql(), Value(std::move(*q)).to_sql());
  }
}

TEST(StatementForm, ExactFormsAndRefusals) {
  // Returns the first statement by value, so it does not depend on the local query. A text that
  // fails to parse is recorded and gives a default statement.
  auto one = [](const char* text) {
    auto q = syn::parse(text);
    EXPECT_TRUE(q) << text;
    return q ? q->statements.at(0) : Statement();
  };
  auto rebuild = statement_form(one("REBUILD INDEX IF EXISTS i ON t"));
  ASSERT_TRUE(rebuild);
  // The expected tree is built node by node. A round trip cannot notice a change made to writer
  // and reader together, so this pins the form itself: struct and variant names, the indexes 27
  // and 0, and the field names. A stored or exchanged form that follows this layout would stop
  // matching if any of them changed.
  std::vector<ContentField> idx;
  idx.push_back({"name", Content::newtype_struct("Ident", Content::text("i"))});
  idx.push_back({"what", Content::newtype_struct("Ident", Content::text("t"))});
  idx.push_back({"if_exists", Content::boolean(true)});
  const Content want = Content::newtype_variant(
      "Statement", 27, "Rebuild",
      Content::newtype_variant("RebuildStatement", 0, "Index", Content::fields_struct("RebuildIndexStatement", std::move(idx))));
  EXPECT_TRUE(*rebuild == want);
  auto info = statement_form(one("INFO FOR ROOT STRUCTURE"));
  ASSERT_TRUE(info);
  // The variant for ROOT holds just a boolean, which is true because the text has STRUCTURE.
  EXPECT_TRUE(*info == Content::newtype_variant("Statement", 12, "Info",
                                                Content::newtype_variant("InfoStatement", 0, "Root", Content::boolean(true))));

  auto map = [](std::vector<std::pair<const char*, Content>> f) {
    std::vector<platform::ContentEntry> e;
    for (auto& [k, v] : f) e.push_back({Content::text(k), std::move(v)});
    return Content::map(std::move(e));
  };
  auto stmt = [&](const char* variant, Content payload) { return map({{variant, std::move(payload)}}); };
  // Given as plain text, which is enough for the `id` and `node` members of LIVE below.
  const Content uuid = Content::text("0190d7a5-a5f1-7c3e-9f0b-1c2d3e4f5a6b");
  struct Case {
    const char* what;
    Content in;
    const char* message;
  };
  // Several rules show up here. Variant names match exactly, including case: `index` is not
  // `Index`, and `Namespace` is not `Ns`. The list of choices is worded by its length: one name
  // stands alone, two are joined with "or", and more follow "one of". When two members are
  // missing, one is named: LIVE reports `node`, not `what`, and DEFINE PARAM reports `value`, not
  // its permissions. An empty map therefore shows which missing member is reported first, as
  // `name` is for DEFINE TABLE.
  Case cases[] = {
      {"SHOW without since", stmt("Show", map({{"limit", Content::u32(1)}})), "missing field `since`"},
      {"SHOW since by a wrong name", stmt("Show", map({{"since", map({{"Version", Content::u64(1)}})}})),
       "unknown variant `Version`, expected `Timestamp` or `Versionstamp`"},
      {"LIVE without node or what", stmt("Live", map({{"id", uuid}, {"expr", Content::seq({})}})),
       "missing field `node`"},
      {"OPTION with value for what", stmt("Option", map({{"name", Content::text("IMPORT")}, {"value", Content::boolean(true)}})),
       "missing field `what`"},
      {"OPTION name twice",
       stmt("Option", map({{"name", Content::text("A")}, {"name", Content::text("B")}, {"what", Content::boolean(true)}})),
       "duplicate field `name`"},
      {"REBUILD index in lower case", stmt("Rebuild", map({{"index", map({})}})),
       "unknown variant `index`, expected `Index`"},
      {"REBUILD without if_exists",
       stmt("Rebuild", map({{"Index", map({{"name", Content::text("i")}, {"what", Content::text("t")}})}})),
       "missing field `if_exists`"},
      {"ANALYZE with one name", stmt("Analyze", map({{"Idx", Content::seq({Content::text("t")})}})),
       "invalid length 1, expected tuple variant AnalyzeStatement::Idx with 2 elements"},
      {"INFO level Namespace", stmt("Info", map({{"Namespace", Content::boolean(true)}})),
       "unknown variant `Namespace`, expected one of `Root`, `Ns`, `Db`, `Tb`, `User`, `Index`"},
      {"INFO FOR TABLE short", stmt("Info", map({{"Tb", Content::seq({Content::text("t")})}})),
       "invalid length 1, expected tuple variant InfoStatement::Tb with 3 elements"},
      {"Ifelse with a capital E", stmt("IfElse", map({})), "unknown variant `IfElse`, expected one of `Value`, "},
      {"DEFINE TABLE", stmt("Define", map({{"Table", map({})}})), "missing field `name`"},
      {"DEFINE PARAM without value or permissions",
       stmt("Define", map({{"Param", map({{"name", Content::text("p")}, {"if_not_exists", Content::boolean(false)},
                                          {"overwrite", Content::boolean(false)}})}})),
       "missing field `value`"},
      {"DEFINE in lower case", stmt("Define", map({{"param", map({})}})),
       "unknown variant `param`, expected one of `Namespace`, `Database`, `Function`, `Analyzer`, `Param`, "
       "`Table`, `Event`, `Field`, `Index`, `User`, `Model`, `Access`, `Config`, `Api`"},
      {"REMOVE TABLE without expunge",
       stmt("Remove", map({{"Table", map({{"name", Content::text("t")}, {"if_exists", Content::boolean(false)}})}})),
       "missing field `expunge`"},
      {"REMOVE CONFIG", stmt("Remove", map({{"Config", map({})}})),
       "unknown variant `Config`, expected one of `Namespace`, `Database`, `Function`, `Analyzer`, `Access`, "
       "`Param`, `Table`, `Event`, `Field`, `Index`, `User`, `Model`"},
      {"REMOVE ACCESS base twice",
       stmt("Remove", map({{"Access", map({{"name", Content::text("a")}, {"base", Content::text("Db")},
                                           {"base", Content::text("Ns")}, {"if_exists", Content::boolean(false)}})}})),
       "duplicate field `base`"},
      {"REMOVE MODEL name with NUL",
       stmt("Remove", map({{"Model", map({{"name", Content::text(std::string("m\0", 2))}, {"version", Content::text("1")},
                                          {"if_exists", Content::boolean(false)}})}})),
       "contained NUL byte"},
  };
  for (auto& c : cases) {
    auto s = statement_from_form(c.in);
    ASSERT_FALSE(s) << c.what;
    // Prefix matching again, so the long list for `IfElse` can end after its first name.
    EXPECT_TRUE(s.error().starts_with(c.message)) << c.what << ": " << s.error();
  }
  // The version of a model is kept as it stands: the NUL that is refused in the name, in the last
  // case above, is accepted here, and both characters of the text have to come back.
  auto model = statement_from_form(stmt(
      "Remove", map({{"Model", map({{"name", Content::text("m")}, {"version", Content::text(std::string("1\0", 2))},
                                    {"if_exists", Content::boolean(true)}, {"expunge", Content::boolean(true)}})}})));
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(std::get<RemoveModelStatement>(model->get<RemoveStatement>()->body).version, std::string("1\0", 2));
  // The key is needed even though the two flags are complete; the grace period has no default when
  // it is left out.
  EXPECT_EQ(statement_from_form(stmt("Access", map({{"Purge", map({{"ac", Content::text("a")}, {"expired", Content::boolean(true)},
                                                                    {"revoked", Content::boolean(true)}})}})))
                .error(),
            "missing field `grace`");
  EXPECT_EQ(statement_from_form(stmt("Access", map({{"Drop", map({})}}))).error(),
            "unknown variant `Drop`, expected one of `Grant`, `Show`, `Revoke`, `Purge`");
  EXPECT_EQ(statement_from_form(stmt("Access", map({{"Grant", map({{"ac", Content::text("a")},
                                                                    {"subject", map({{"Token", Content::text("x")}})}})}})))
                .error(),
            "unknown variant `Token`, expected `Record` or `User`");
  // ALTER: an empty option leaves a property unchanged, an option holding
  // an empty option removes it.
  auto alter = [&](std::vector<std::pair<const char*, Content>> extra) {
    // The extra members go after the two required ones in the order given, and a name may be
    // repeated, which the check for a duplicate `kind` uses.
    std::vector<std::pair<const char*, Content>> f = {{"name", Content::text("t")}, {"if_exists", Content::boolean(false)}};
    for (auto& x : extra) f.push_back(std::move(x));
    return statement_from_form(stmt("Alter", map({{"Table", map(std::move(f))}})));
  };
  auto unchanged = alter({{"comment", Content::none()}});
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(unchanged->get<AlterStatement>()->table.comment);
  // No `kind` key was given at all, and the reader leaves that member empty as well, without an
  // error.
  EXPECT_FALSE(unchanged->get<AlterStatement>()->table.kind);
  auto removed = alter({{"comment", Content::some(Content::none())}});
  ASSERT_TRUE(removed) << removed.error();
  // The outer optional has to be filled before the next line may look inside it. Filled outside
  // and empty inside is what tells a removal from no change.
  ASSERT_TRUE(removed->get<AlterStatement>()->table.comment);
  EXPECT_FALSE(*removed->get<AlterStatement>()->table.comment);
  // Both values are valid kinds, so the repetition alone is the error; the second one does not
  // quietly replace the first.
  EXPECT_EQ(alter({{"kind", Content::text("Any")}, {"kind", Content::text("Normal")}}).error(), "duplicate field `kind`");
  // Shows that `if_exists` has no default: leaving it out is an error, not the same as false.
  EXPECT_EQ(statement_from_form(stmt("Alter", map({{"Table", map({{"name", Content::text("t")}})}}))).error(),
            "missing field `if_exists`");
  // What the map form leaves out reads as absent.
  auto show = statement_from_form(stmt("Show", map({{"since", map({{"Versionstamp", Content::u64(9)}})}})));
  ASSERT_TRUE(show) << show.error();
  EXPECT_FALSE(show->get<ShowStatement>()->table);
  EXPECT_FALSE(show->get<ShowStatement>()->limit);
  // The number arrives through the one-entry map that names the variant, so choosing
  // `Versionstamp` is what fills this member.
  EXPECT_EQ(show->get<ShowStatement>()->since.versionstamp, 9u);
  // A projection holding the single "all" field, written by the real writer, to serve as a valid
  // `expr` below.
  Fields all;
  all.fields.push_back(Field::all());
  auto live = statement_from_form(stmt(
      "Live", map({{"id", uuid}, {"node", uuid}, {"expr", *fields_form(all)}, {"what", *value_form(Value::table("t"))}})));
  ASSERT_TRUE(live) << live.error();
  // The map above has no keys for the condition, the fetch list or the session, so the three
  // members have to be empty and not raise a missing field.
  EXPECT_FALSE(live->get<LiveStatement>()->cond);
  EXPECT_FALSE(live->get<LiveStatement>()->fetch);
  EXPECT_FALSE(live->get<LiveStatement>()->session);
}

// A host-side record with one text and one number, enough to show field order, missing fields and
// skipped fields.
struct Row {
  std::string name;
  int64_t n = 0;
};

// Turns one content node into a Row. read_fields returns one slot for each name in kFields, in
// that order and not in the order of the input, and a slot is empty when the field is absent.
// QLR_TRY leaves the function with the error message as soon as a step fails.
Result<Row, std::string> read_row(const Content& c) {
  constexpr std::array<std::string_view, 2> kFields = {"name", "n"};
  auto f = QLR_TRY(platform::read_fields(c, "Row", kFields));
  // This check has to come before the return below, which dereferences both slots. For { name: 'a'
  // } the second slot is empty, and the result is "missing field `n`".
  for (size_t i = 0; i < f.size(); ++i)
    if (!f[i]) return fail(platform::missing_field_message(kFields[i]));
  // Members in braces are evaluated from left to right, so if both fields have a wrong type, the
  // error for the name is the one returned.
  return Row{QLR_TRY(platform::read_text(*f[0])), QLR_TRY(platform::read_i64(*f[1]))};
}

TEST(IntoHost, ResultsReadAsHostRecords) {
  // The first record has an extra field and the second has its fields in the other order; neither
  // may matter to the reader. The checks look at the second record, where reading by position
  // instead of by name would mix up the two values.
  Value rows = form_parsed("[{ name: 'a', n: 1, extra: true }, { n: 2, name: 'b' }]");
  auto got = into_host_list<Row>(rows, read_row);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].name, "b");
  EXPECT_EQ((*got)[1].n, 2);
  // The single form uses the same reader on one object, without a list around it.
  auto one = into_host<Row>(form_parsed("{ name: 'c', n: 3 }"), read_row);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->n, 3);
  // The reader's failure and a result that is no list are Serialization.
  EXPECT_EQ(into_host_list<Row>(form_parsed("[{ name: 'a' }]"), read_row).error().message(),
            "Serialization error: missing field `n`");
  EXPECT_TRUE(into_host_list<Row>(form_parsed("{ name: 'a', n: 1 }"), read_row)
                  .error()
                  .message()
                  .starts_with("Serialization error: failed to deserialize; expected a sequence"));
  // NONE (an empty result) is an absent optional, not a list.
  EXPECT_FALSE(into_host_list<Row>(Value::none(), read_row));
  // An empty list is still a list and succeeds with no records, in contrast to NONE just above.
  EXPECT_TRUE(into_host_list<Row>(form_parsed("[]"), read_row)->empty());
}

TEST(HostToValue, OutsidePayloadTypesConvertDirectly) {
  EXPECT_EQ(host_to_value(Coord{1, 2})->to_sql(), "(1f, 2f)");
  // The C++ type alone picks the kind of geometry: a vector of coordinates becomes a line, a
  // vector of lines a multi-line, and so on. No marker or content tree takes part in the call.
  auto line = host_to_value(std::vector<Coord>{{0, 0}, {1, 1}});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->as_geometry().kind, Geometry::Kind::Line);
  // The first member is the outer ring, which ends at the point it started from; the second is the
  // empty list of inner rings.
  auto poly = host_to_value(Polygon{{{0, 0}, {1, 0}, {0, 0}}, {}});
  EXPECT_EQ(poly->as_geometry().kind, Geometry::Kind::Polygon);
  auto lines = host_to_value(std::vector<LineString>{{{0, 0}, {1, 1}}});
  EXPECT_EQ(lines->as_geometry().kind, Geometry::Kind::MultiLine);
  // With no polygons in the vector there is nothing to inspect, yet the kind is still
  // MultiPolygon, because it follows from the type and not from the items.
  auto polys = host_to_value(std::vector<Polygon>{});
  EXPECT_EQ(polys->as_geometry().kind, Geometry::Kind::MultiPolygon);
  // Passes the time taken out of a Datetime, not the Datetime itself, and expects a datetime value
  // back: 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC.
  auto t = host_to_value(Datetime::from_parts(1700000000, 0)->time());
  EXPECT_EQ(t->to_sql(), "d'2023-11-14T22:13:20Z'");
}

}  // namespace
}  // namespace qlr::engine::sql
