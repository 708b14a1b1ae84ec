// Texts that must read back as what they show: ranges whose bounds are
// ranges or end in record ids (display and export alike), and the export's
// own forms of names, table values and regexes, which the display keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

using Bound = BoundKind;

Value export_range(Bound beg_kind, Value beg, Bound end_kind, Value end) {
  Range r;
  r.beg_kind = beg_kind;
  r.beg = std::move(beg);
  r.end_kind = end_kind;
  r.end = std::move(end);
  return Value(std::move(r));
}

Value export_rid(std::string_view tb, int64_t id) { return Value::thing(tb, id); }

std::string export_query_text(const Query& q) {
  std::string out;
  SqlWriter w(out, false);
  node_fmt(q, w);
  return out;
}

// Computed ranges (as a query's result holds them) whose bounds the parser
// would chain, group otherwise or take into a record id's key.
TEST(RenderExportForms, RangesKeepTheirBoundsApart) {
  const Value none;
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {export_range(Bound::Included, 1, Bound::Excluded, 2), "1..2"},
      {export_range(Bound::Included, export_range(Bound::Included, 1, Bound::Excluded, 2), Bound::Excluded, export_range(Bound::Included, 3, Bound::Excluded, 4)),
       "(1..2)..(3..4)"},
      {export_range(Bound::Included, export_range(Bound::Included, 1, Bound::Excluded, 2), Bound::Unbounded, none), "1..2.."},
      {export_range(Bound::Included, export_range(Bound::Included, 1, Bound::Unbounded, none), Bound::Excluded, 5), "(1..)..5"},
      {export_range(Bound::Included, export_range(Bound::Included, 1, Bound::Unbounded, none), Bound::Unbounded, none), "1.. .."},
      {export_range(Bound::Excluded, export_range(Bound::Included, 1, Bound::Excluded, 2), Bound::Included, 3), "(1..2)>..=3"},
      {export_range(Bound::Included, 1, Bound::Excluded, export_range(Bound::Unbounded, none, Bound::Excluded, 2)), "1..(..2)"},
      {export_range(Bound::Included, 1, Bound::Included, export_range(Bound::Unbounded, none, Bound::Excluded, 2)), "1..=..2"},
      {export_range(Bound::Included, 1, Bound::Excluded, export_range(Bound::Included, 2, Bound::Excluded, 3)), "1..(2..3)"},
      {export_range(Bound::Unbounded, none, Bound::Excluded, export_range(Bound::Included, 1, Bound::Excluded, 2)), "..(1..2)"},
      {export_range(Bound::Unbounded, none, Bound::Included, export_range(Bound::Unbounded, none, Bound::Excluded, 2)), "..=(..2)"},
      {export_range(Bound::Included, export_rid("a", 1), Bound::Included, 5), "a:1 ..=5"},
      {export_range(Bound::Excluded, export_rid("a", 1), Bound::Excluded, 5), "a:1 >..5"},
      {export_range(Bound::Included, export_rid("a", 1), Bound::Unbounded, none), "a:1 .."},
      {export_range(Bound::Included, export_rid("a", 1), Bound::Excluded, export_rid("a", 2)), "a:1 ..a:2"},
      {export_range(Bound::Unbounded, none, Bound::Excluded, export_rid("a", 1)), "..a:1"},
      {export_range(Bound::Included, export_range(Bound::Included, 1, Bound::Excluded, export_rid("a", 1)), Bound::Unbounded, none), "1..a:1 .."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.to_sql(), c.text);
    EXPECT_EQ(c.v.to_readable_sql(), c.text);
    // The text reads back, and its tree prints as the same text.
    auto q = syn::parse(std::string("RETURN ") + c.text);
    ASSERT_TRUE(q) << c.text << ": " << q.error().message();
    EXPECT_EQ(export_query_text(*q), std::string("RETURN ") + c.text + ";");
  }
}

// Ranges the parser builds from a record id, a blank and a range operator
// print so that they read back as the same tree.
TEST(RenderExportForms, RecordIdBoundsReadBackAsTheSameTree) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"RETURN a:1 ..", "RETURN a:1 ..;"},
      {"RETURN a:1 ..=5", "RETURN a:1 ..=5;"},
      {"RETURN a:1   >..5", "RETURN a:1 >..5;"},
      {"RETURN { b: person:1SELECT ..=5 }", "RETURN { b: person:1SELECT ..=5 };"},
      {"RETURN 1 + a:1 ..5", "RETURN 1 + a:1 ..5;"},
      {"RETURN a:1..5", "RETURN a:1..5;"},
      {"RETURN (a:1)..5", "RETURN (a:1)..5;"},
  };
  for (const auto& c : cases) {
    auto first = syn::parse(c.in);
    ASSERT_TRUE(first) << c.in;
    const std::string text = export_query_text(*first);
    EXPECT_EQ(text, c.text);
    auto again = syn::parse(text);
    ASSERT_TRUE(again) << text << ": " << again.error().message();
    EXPECT_TRUE(node_eq(*first, *again)) << text;
  }
}

// Under the export's naming, the words that read as keywords where a name
// stands are quoted; the display text leaves them bare.
TEST(RenderExportForms, ExportQuotesNamesTheParserReadsAsKeywords) {
  for (std::string_view word : {"overwrite", "OverWrite", "fn", "FN", "function", "Function"}) {
    const std::string quoted = "`" + std::string(word) + "`";
    EXPECT_EQ(escape_ident(word), word);
    const ReadableNames readable;
    EXPECT_EQ(escape_ident(word), quoted);
  }
  const ReadableNames readable;
  for (std::string_view word : {"overwrites", "fns", "func", "functions", "f"}) EXPECT_EQ(escape_ident(word), word);
}

// A table value inside a computed value is written as the call that makes
// it; table names in code within it stay bare, and the display keeps names.
TEST(RenderExportForms, ComputedTableValuesAreWrittenAsCalls) {
  auto code = syn::parse("<future> { SELECT * FROM t, [u] }");
  ASSERT_TRUE(code && code->statements.size() == 1 && code->statements[0].value());
  const Value& future = *code->statements[0].value();
  Array list;
  list.push_back(Value::table("x"));
  list.push_back(Value::table("y z"));
  list.push_back(future);
  Object o;
  o.insert("a", Value(std::move(list)));
  o.insert("b", export_rid("t", 1));
  o.insert("c", export_range(Bound::Included, Value::table("x"), Bound::Excluded, Value::table("select")));
  const Value record(std::move(o));
  const std::string display = "{ a: [x, `y z`, <future> { SELECT * FROM t, [u]; }], b: t:1, c: x..`select` }";
  EXPECT_EQ(record.to_sql(), display);
  EXPECT_EQ(record.to_readable_sql(), display);
  EXPECT_EQ(record.to_computed_sql(),
            "{ a: [type::table('x'), type::table('y z'), <future> { SELECT * FROM t, [u]; }], b: t:1, "
            "c: type::table('x')..type::table('select') }");
}

// Patterns the literal cannot carry are written as casts by the export.
TEST(RenderExportForms, RegexesTheLiteralCannotCarryAreWrittenAsCasts) {
  struct Case {
    const char* pattern;
    const char* display;
    const char* readable;
  } cases[] = {
      {"", "//", "<regex> ''"},
      {"a\\\\", "/a\\\\/", "<regex> 'a\\\\\\\\'"},
      {"a/b", "/a\\/b/", "/a\\/b/"},
      {"\\d+", "/\\d+/", "/\\d+/"},
  };
  for (const auto& c : cases) {
    auto r = Regex::from_str(c.pattern);
    ASSERT_TRUE(r) << c.pattern;
    const Value v(std::move(*r));
    EXPECT_EQ(v.to_sql(), c.display);
    EXPECT_EQ(v.to_readable_sql(), c.readable);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
