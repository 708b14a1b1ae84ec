/*
 * Pins the exact diagnostic text of engine values, so that a changed quote, space or type name
 * fails a test. Floats and Texts hand debug_f64 and debug_text a fresh string for each case, while
 * the other tests compare what debug_form returns.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/sql/access_type.h"
#include "engine/sql/base.h"
#include "engine/sql/permission.h"
#include "engine/sql/render_debug.h"
#include "engine/sql/thing.h"
#include "engine/sql/value.h"

namespace qlr::engine::sql {
namespace {

TEST(RenderDebug, Floats) {
  struct Case {
    double v;
    const char* text;
  };
  // The cases sit on both sides of the switch to an exponent: 1e15 and 0.0001 are written out,
  // 1e16 and 0.00001 are not. Whole numbers written out keep ".0", and zero keeps its sign.
  const Case cases[] = {
      {1e16, "1e16"},   {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-5"},
      {0.0, "0.0"},     {-0.0, "-0.0"},               {1.5e20, "1.5e20"}, {1.0, "1.0"},
      {-2.5, "-2.5"},   {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    debug_f64(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

TEST(RenderDebug, Texts) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"a\"b\n", "\"a\\\"b\\n\""},
      {std::string("\\\t\r\0", 4), "\"\\\\\\t\\r\\0\""},
      {"\x01\x7F", "\"\\u{1}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},
      {"é✓", "\"é✓\""},
  };
  for (const Case& c : cases) {
    std::string out;
    debug_text(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RenderDebug, ValuesAndRecords) {
  Object o;
  o.insert("k", Value::strand("v"));
  struct Case {
    Value v;
    const char* text;
  };
  // Each layer prints its own name, so a text shows Strand twice, but an object key is only
  // quoted. A record id prints Number(1), without the Int layer that a number value has.
  const Case cases[] = {
      {Value::none(), "None"},
      {Value(true), "Bool(true)"},
      {Value(5), "Number(Int(5))"},
      {Value(1.5), "Number(Float(1.5))"},
      {Value::strand("x"), "Strand(Strand(\"x\"))"},
      {Value::table("t"), "Table(Table(\"t\"))"},
      {Value(Array{}), "Array(Array([]))"},
      {Value(Array{Value::null(), Value(1)}), "Array(Array([Null, Number(Int(1))]))"},
      {Value(o), "Object(Object({\"k\": Strand(Strand(\"v\"))}))"},
      {Value(Thing{"t", Id(1)}), "Thing(Thing { tb: \"t\", id: Number(1) })"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_form(c.v), c.text);

  // Outside a Value, a Thing loses the outer "Thing( )" seen in the cases above.
  EXPECT_EQ(debug_form(Thing{"a", Id::string("b")}), "Thing { tb: \"a\", id: String(\"b\") }");
  EXPECT_EQ(debug_form(Permission::none()), "None");
  EXPECT_EQ(debug_form(Permission::specific(Value(false))), "Specific(Bool(false))");
  EXPECT_EQ(debug_form(Base{Base::Kind::Db, ""}), "Db");
}

TEST(RenderDebug, SecretsAreRedacted) {
  // Public keys too: the diagnostic form never looks at the algorithm.
  EXPECT_EQ(debug_form(JwtAccessVerifyKey{Algorithm::Rs256, "PUBLIC"}),
            "JwtAccessVerifyKey { alg: Rs256, key: [REDACTED] }");
  EXPECT_EQ(debug_form(JwtAccessIssue{Algorithm::Hs512, "secret"}), "JwtAccessIssue { alg: Hs512, key: [REDACTED] }");
}

}  // namespace
}  // namespace qlr::engine::sql
