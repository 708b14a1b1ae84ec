// Host values into engine values and back: the direct route for engine
// types, the content route for everything else, and the refusals that keep
// host input from changing data (integers that no Int holds, NUL in keys).
#include "engine/sql/value/host_value.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/sql/value/thing.h"
#include "platform/json.h"

namespace qlr::engine::sql {
namespace {

using platform::Content;

// A payload-free domain enum with its own serialised form, as the store's
// kinds have.
enum class StoreKind : uint8_t { workspace, subject };
// Any value other than workspace is written as 'subject', so a third enumerator would need its own
// branch here. The host value keeps only the variant's text: StoreKind::workspace becomes
// 'workspace', and neither "Kind" nor the index 0 shows in it.
ContentResult to_content(StoreKind k) {
  return Content::unit_variant("Kind", static_cast<uint32_t>(k), k == StoreKind::workspace ? "workspace" : "subject");
}
struct Row {
  std::string name;
  uint64_t position = 0;
};
// The fields go in as position, then name, the reverse of key order. The expected text { name:
// 'n', position: 7 } therefore comes out only if the object orders its keys itself.
ContentResult to_content(const Row& r) {
  std::vector<platform::ContentField> f;
  f.push_back({"position", Content::u64(r.position)});
  f.push_back({"name", Content::text(r.name)});
  return Content::fields_struct("Row", std::move(f));
}
struct Broken {};
// Fails with a plain string. The conversion has to carry that text into an engine error, where it
// appears after "Serialization error: ".
ContentResult to_content(const Broken&) { return fail(std::string("cannot write Broken")); }

// Folds success and failure into one string, so a single comparison covers both. A strand prints
// in quotes, so a text that happens to begin with error: cannot pass for a failure.
std::string sql_of(const EngineResult<Value>& v) { return v ? v->to_sql() : "error: " + v.error().message(); }

TEST(HostValue, DirectCandidatesPassUnchanged) {
  EXPECT_EQ(sql_of(host_to_value(Value::strand("abc"))), "'abc'");
  EXPECT_TRUE(host_to_value(Value::none())->is_none());
  // The trailing zero matters: a detour through a float would print 1.5 and lose the scale, so
  // "1.50" shows that the decimal arrived as it was.
  auto d = host_to_value(*Decimal::from_str("1.50"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->as_number().is_decimal());
  EXPECT_EQ(d->as_number().as_decimal().to_string(), "1.50");
  EXPECT_TRUE(host_to_value(*Duration::from_parts(90, 5))->eq(Value(*Duration::from_parts(90, 5))));
  EXPECT_EQ(host_to_value(Array{})->kind(), ValueKind::Array);
  EXPECT_EQ(host_to_value(Constant::MathPi)->kind(), ValueKind::Constant);
}

TEST(HostValue, GenericRouteShapes) {
  // The results are computed while the array is being initialised, before the loop runs. Each case
  // therefore holds a finished value or error, and what names the failing row.
  struct Case {
    const char* what;
    EngineResult<Value> got;
    const char* sql;
  };
  // Inserted as b, then a, while the expected text lists a first. The null member stays in the
  // object as NONE and is not dropped.
  json::Value obj = json::Value::object();
  obj.insert("b", 1);
  obj.insert("a", nullptr);
  Case cases[] = {
      {"enum variant is its text", host_to_value(StoreKind::workspace), "'workspace'"},
      {"list keeps order and duplicates",
       host_to_value(std::vector<StoreKind>{StoreKind::subject, StoreKind::workspace, StoreKind::subject}),
       "['subject', 'workspace', 'subject']"},
      {"empty list is an empty array", host_to_value(std::vector<std::string>{}), "[]"},
      {"texts", host_to_value(std::vector<std::string>{"x", "y"}), "['x', 'y']"},
      {"record becomes an object in key order", host_to_value(std::vector<Row>{{"n", 7}}),
       "[{ name: 'n', position: 7 }]"},
      {"json object keys sorted, null is NONE", host_to_value(obj), "{ a: NONE, b: 1 }"},
      {"json float stays float", host_to_value(json::Value(2.0)), "2f"},
      {"json unsigned within range", host_to_value(json::Value(9223372036854775807ull)), "9223372036854775807"},
      {"json signed", host_to_value(json::Value(-5)), "-5"},
      {"optional absent", host_to_value(std::optional<std::string>{}), "NONE"},
  };
  for (auto& c : cases) EXPECT_EQ(sql_of(c.got), c.sql) << c.what;
}

TEST(HostValue, IntegersBeyondIntAreRefused) {
  const char* kOut = "error: Serialization error: integer out of range";
  EXPECT_EQ(sql_of(host_to_value(std::numeric_limits<uint64_t>::max())), kOut);
  // 2^63 is 9223372036854775808, one more than the largest Int. The accepted case below,
  // 9223372036854775807, pins the other side of that limit.
  EXPECT_EQ(sql_of(host_to_value(uint64_t{1} << 63)), kOut);
  // The low 64 bits of 2^64 + 5 are just 5, so a conversion that narrowed before checking would
  // return 5 and not an error. The negative case below would likewise narrow to 0.
  EXPECT_EQ(sql_of(host_to_value((static_cast<unsigned __int128>(1) << 64) + 5)), kOut);
  EXPECT_EQ(sql_of(host_to_value(-(static_cast<__int128>(1) << 64))), kOut);
  // The limit holds for numbers that arrive inside JSON too, not just for host integers passed
  // directly.
  EXPECT_EQ(sql_of(host_to_value(json::Value(18446744073709551615ull))), kOut);
  EXPECT_EQ(sql_of(host_to_value(uint64_t{9223372036854775807})), "9223372036854775807");
  EXPECT_EQ(sql_of(host_to_value(static_cast<__int128>(-42))), "-42");
}

TEST(HostValue, FailuresOfTheSerialisedForm) {
  EXPECT_EQ(sql_of(host_to_value(Broken{})), "error: Serialization error: cannot write Broken");
  std::vector<platform::ContentEntry> e;
  // The entry's value is fine and only its key is an integer. One such key refuses the whole map,
  // and it is not turned into the text '1'.
  e.push_back({Content::i32(1), Content::boolean(true)});
  EXPECT_EQ(sql_of(value_from_content(Content::map(std::move(e)))),
            "error: Serialization error: map key is not a string");
}

// Builds the content form of a record id. The id is passed as content so that callers can give a
// text key or an integer key.
Content thing_content(std::string tb, Content id) {
  std::vector<platform::ContentField> f;
  f.push_back({"tb", Content::text(std::move(tb))});
  f.push_back({"id", std::move(id)});
  return Content::fields_struct(std::string(kReservedTypePrefix) + "Thing", std::move(f));
}

TEST(HostValue, RecordIdsFromContentRefuseNul) {
  auto ok = value_from_content(thing_content("person", Content::text("tobie")));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->is_thing());
  EXPECT_EQ(ok->to_sql(), "person:tobie");
  const char* kNul = "error: Serialization error: to be serialized string contained a null byte";
  // The explicit length 7 keeps the NUL and what follows it. Without it the string would end at
  // "per", and the case would hold no NUL at all. Here the table name is at fault, in the next
  // case the key.
  EXPECT_EQ(sql_of(value_from_content(thing_content(std::string("per\0son", 7), Content::i64(1)))), kNul);
  EXPECT_EQ(sql_of(value_from_content(thing_content("person", Content::text(std::string("a\0b", 3))))), kNul);
  // A NUL at the very end counts as well, and a lone table name is checked just as one inside a
  // record id is.
  EXPECT_EQ(sql_of(value_from_content(
                Content::newtype_struct(std::string(kReservedTypePrefix) + "Table", Content::text(std::string("t\0", 2))))),
            kNul);
  // A struct of another name with the same fields stays an object.
  std::vector<platform::ContentField> f;
  f.push_back({"tb", Content::text("person")});
  f.push_back({"id", Content::i64(1)});
  EXPECT_TRUE(value_from_content(Content::fields_struct("Thing", std::move(f)))->is_object());
}

TEST(HostValue, ContentRoundTripIsExact) {
  Object o;
  o.insert("n", Value(7));
  o.insert("f", Value(1.25));
  o.insert("s", Value::strand("x"));
  o.insert("d", Value(*Duration::from_parts(3, 4)));
  o.insert("u", Value(*platform::Uuid::parse("01234567-89ab-cdef-0123-456789abcdef")));
  // 1700000000 seconds after the epoch is 2023-11-14T22:13:20 UTC, and 120000000 nanoseconds are
  // the .120 in the text expected below.
  o.insert("dt", Value(*Datetime::from_parts(1700000000, 120000000)));
  o.insert("r", Value(Thing{"person", Id::string("a")}));
  o.insert("l", Value(Array{Value(true), Value::none()}));
  Value v(std::move(o));
  auto c = serialize_to_content(v);
  ASSERT_TRUE(c) << c.error().message();
  // Uuid travels as bytes, datetimes as text and durations as a plain
  // struct: the rebuilt value reads them back by the host type's needs, so
  // compare those that keep their variant.
  auto back = value_from_content(*c);
  ASSERT_TRUE(back) << back.error().message();
  // A reference into back, so back has to outlive the checks that follow.
  const Object& b = back->as_object();
  EXPECT_TRUE(b.get("n")->eq(Value(7)));
  EXPECT_TRUE(b.get("f")->eq(Value(1.25)));
  EXPECT_TRUE(b.get("s")->eq(Value::strand("x")));
  EXPECT_TRUE(b.get("r")->eq(Value(Thing{"person", Id::string("a")})));
  EXPECT_EQ(b.get("dt")->as_text(), "2023-11-14T22:13:20.120Z");
  // The duration of 3 seconds and 4 nanoseconds comes back as an object, so its seconds are read
  // as the member secs.
  EXPECT_EQ(b.get("d")->as_object().get("secs")->to_sql(), "3");
  // The NONE keeps its place in the array, which still has two elements after the trip.
  EXPECT_EQ(b.get("l")->to_sql(), "[true, NONE]");
  EXPECT_TRUE(serialize_to_content(Value::null())->kind() == Content::Kind::Option);
}

}  // namespace
}  // namespace qlr::engine::sql
