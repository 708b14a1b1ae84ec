// Built-in calls take their 3.0 names; six built-ins are reported; custom,
// script and anonymous calls keep their form.
#include <gtest/gtest.h>

#include "engine/sql/syntax/function.h"
#include "migration_harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Writes one call of `name` with no arguments.
std::string renamed(const std::string& name) {
  // A default-constructed function with just a name is written as a built-in call, which lets the
  // rename table be tested without the parser.
  sql::Function f;
  f.name = name;
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin);
    // EXPECT is required here because the fatal ASSERT macros return without a value and so do not
    // compile in a function returning a string.
    EXPECT_TRUE(pass.write_function_call(f).has_value());
  }
  // Read after the pass has been destroyed, as its destructor hands over the unfinished last line.
  return out;
}

// Pairs cover both kinds of change: a separator folded into an underscore, and a different last
// word, such as guid to id or thing to record.
TEST(MigrationFunctions, RenamedBuiltins) {
  struct Rename {
    const char* from;
    const char* to;
  };
  // The backticks around rand and value come from the table itself, not from general escaping. A
  // name the look-up misses is copied as it is, which is why rand::other keeps a bare rand while
  // rand::uuid does not.
  for (const auto& r : std::vector<Rename>{
           {"type::is::string", "type::is_string"},
           {"type::is::multipolygon", "type::is_multipolygon"},
           {"string::is::alphanum", "string::is_alphanum"},
           {"string::is::record", "string::is_record"},
           {"time::is::leap_year", "time::is_leap_year"},
           {"geo::is::valid", "geo::is_valid"},
           {"duration::from::weeks", "duration::from_weeks"},
           {"time::from::unix", "time::from_unix"},
           {"rand", "`rand`"},
           {"rand::uuid", "`rand`::uuid"},
           {"rand::uuid::v4", "`rand`::uuid::v4"},
           {"rand::guid", "`rand`::id"},
           {"value::diff", "`value`::diff"},
           {"type::thing", "type::record"},
           {"string::distance::osa_distance", "string::distance::osa"},
           // Not listed: unchanged, and the look-up is exact and case-sensitive.
           {"math::abs", "math::abs"},
           {"rand::other", "rand::other"},
           {"TYPE::IS::STRING", "TYPE::IS::STRING"},
           {"type::is", "type::is"},
       })
    EXPECT_EQ(renamed(r.from), std::string(r.to) + "()") << r.from;
}

// Every name the rules cover, built from the rules' word lists.
TEST(MigrationFunctions, EveryRuleOfTheNameTable) {
  // The old name is from_prefix plus a word and the new one is to_prefix plus the same word, so
  // "type::is::" with "array" must give "type::is_array".
  struct Rule {
    std::string from_prefix;
    std::string to_prefix;
    std::vector<std::string> words;
  };
  // Only renames that keep the last word fit this scheme. rand::guid and type::thing change the
  // word itself, so the pair list above covers them. A word may contain a separator, as uuid::v4
  // does.
  std::vector<Rule> rules = {
      {"type::is::", "type::is_",
       {"array", "bool", "bytes", "collection", "datetime", "decimal", "duration", "float", "geometry", "int", "line",
        "none", "null", "multiline", "multipoint", "multipolygon", "number", "object", "point", "polygon", "range",
        "record", "string", "uuid"}},
      {"string::is::", "string::is_",
       {"alphanum", "alpha", "ascii", "datetime", "domain", "email", "hexadecimal", "ip", "ipv4", "ipv6", "latitude",
        "longitude", "numeric", "semver", "url", "ulid", "uuid", "record"}},
      {"duration::from::", "duration::from_", {"days", "hours", "micros", "millis", "mins", "nanos", "secs", "weeks"}},
      {"time::from::", "time::from_", {"nanos", "micros", "millis", "secs", "ulid", "unix", "uuid"}},
      {"rand::", "`rand`::",
       {"bool", "duration", "enum", "float", "int", "string", "time", "ulid", "uuid::v4", "uuid::v7", "uuid"}},
  };
  for (const auto& r : rules)
    for (const auto& w : r.words) EXPECT_EQ(renamed(r.from_prefix + w), r.to_prefix + w + "()") << r.from_prefix + w;
}

// The same renames reached through the parser, along with the call forms that keep their names.
// Named calls separate arguments with a comma and a blank; a call on a value puts the callee in
// parentheses and uses bare commas.
TEST(MigrationFunctions, ParsedCalls) {
  // Hides the harness type of the same name within this test, because these rows expect no issues
  // and need no list for them.
  struct Case {
    const char* input;
    const char* output;
  };
  for (const auto& c : std::vector<Case>{
           {"RETURN type::is::string(1)", "RETURN type::is_string(1)"},
           {"RETURN rand()", "RETURN `rand`()"},
           {"RETURN rand::guid()", "RETURN `rand`::id()"},
           {"RETURN string::concat(1, 2, 3)", "RETURN string::concat(1, 2, 3)"},
           {"RETURN fn::a::b(1, 2)", "RETURN fn::a::b(1, 2)"},
           {"RETURN fn::a::`b-c`()", "RETURN fn::a::`b-c`()"},
           {"RETURN $f(1, 2, 3)", "RETURN ($f)(1,2,3)"},
           {"RETURN function(1, 2) { return 1; }", "RETURN function(1, 2){ return 1; }"},
       }) {
    Migrated m = migrate(c.input);
    EXPECT_EQ(m.text, c.output) << c.input;
    EXPECT_TRUE(m.issues.empty()) << c.input;
  }
}

// These functions keep their names while their results differ, so the text stays unchanged and the
// issue is the only signal to the user.
TEST(MigrationFunctions, ChangedBuiltinsAreReported) {
  struct Case {
    const char* call;
    IssueKind kind;
    IssueSeverity severity;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           {"array::logical_and([], [])", IssueKind::FunctionLogicalAnd, IssueSeverity::UnlikelyBreak,
            "Found use of function array::logical_and, this function now has different behavior"},
           {"array::logical_or([], [])", IssueKind::FunctionLogicalOr, IssueSeverity::UnlikelyBreak,
            "Found use of function array::logical_or, this function now has different behavior"},
           {"array::range(1, 2)", IssueKind::FunctionLogicalOr, IssueSeverity::CanBreak,
            "Found use of function array::range, this function now has different behavior"},
           {"math::sqrt(-1)", IssueKind::FunctionMathSqrt, IssueSeverity::UnlikelyBreak,
            "Found use of function math::sqrt, this function now returns `NaN` when called with a negative number"},
           {"math::min([])", IssueKind::FunctionMathMin, IssueSeverity::UnlikelyBreak,
            "Found use of function math::min, this function now return `Infinity` when called with an empty array"},
           {"math::max([])", IssueKind::FunctionMathMax, IssueSeverity::UnlikelyBreak,
            "Found use of function math::max, this function now returns `-Infinity` when called with an empty "
            "array"},
       }) {
    Migrated m = migrate(std::string("RETURN ") + c.call);
    // Holds because the inputs are already spelled the way the writer spells calls, with a blank
    // after each comma; a row written as (1,2) would fail here.
    EXPECT_EQ(m.text, std::string("RETURN ") + c.call);
    ASSERT_EQ(m.issues.size(), 1u) << c.call;
    EXPECT_EQ(m.issues[0].kind, c.kind);
    EXPECT_EQ(m.issues[0].severity, c.severity);
    EXPECT_EQ(m.issues[0].error, c.message);
    // "RETURN " takes seven characters, so the call starts at column 8. The span covers the name,
    // the arguments and the closing parenthesis, for example 13 characters for math::min([]).
    EXPECT_EQ(m.issues[0].location->location.column, 8u);
    EXPECT_EQ(m.issues[0].location->length, std::string(c.call).size());
  }
}

// An issue's length is known only once the call has been written in full, so the inner call
// finishes and reports before the outer one.
TEST(MigrationFunctions, InnerCallIsReportedFirst) {
  Migrated m = migrate("RETURN math::max(math::min([1]))");
  EXPECT_EQ(m.kinds(), (std::vector<IssueKind>{IssueKind::FunctionMathMin, IssueKind::FunctionMathMax}));
  // "RETURN math::max(" is 17 characters long, which puts the inner call at column 18.
  EXPECT_EQ(m.issues[0].location->location.column, 18u);
}

// Script text is copied verbatim and may hold newlines, which must be counted or later issues
// would point at the wrong line.
TEST(MigrationFunctions, ScriptBodiesCountTheirLines) {
  sql::Function f;
  f.kind = sql::Function::Kind::Script;
  // For a script the name field carries the body.
  f.name = "\n  return 1;\n";
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  {
    MigrationPass pass(issues, out, origin);
    ASSERT_TRUE(pass.write_function_call(f).has_value());
    EXPECT_EQ(pass.lines(), 2u);
    EXPECT_EQ(pass.position(), (MigrationPosition{3, 2}));
  }
  EXPECT_EQ(out, "function(){\n  return 1;\n}");
}

// A future directly in a SET clause would be kept and reported. As an argument it is only
// evaluated for the call, so the pass clears the stored state and writes plain parentheses.
TEST(MigrationFunctions, ArgumentsAreNeverStored) {
  // The call is in a stored position, its argument is not.
  Migrated m = migrate("CREATE t SET a = string::len(<future> { 'x' })");
  EXPECT_EQ(m.text, "CREATE t SET a = string::len(( 'x' ))");
  EXPECT_TRUE(m.issues.empty());
}

}  // namespace
}  // namespace qlr::engine::kvs::test
