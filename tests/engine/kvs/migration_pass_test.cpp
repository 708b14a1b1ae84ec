// The pass's text output with its line and column counting, the raising of
// an issue, and the serialised form of an issue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/migration_pass.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::kvs {
namespace {

// Holds what a pass writes to but does not own: the issue list, the output text and the origin
// values attached to issues. They live in the fixture so that they outlast the pass, and
// GoogleTest builds a fresh fixture for each test, so no text or issue carries over.
struct MigrationPassTest : ::testing::Test {
  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin{sql::Value::strand("ns"), sql::Value::strand("n"), sql::Value::strand("db"),
                                 sql::Value::strand("d")};
};

TEST_F(MigrationPassTest, CompleteLinesGoToTheOutputAndAreCounted) {
  MigrationPass pass(issues, out, origin);
  ASSERT_TRUE(pass.write_str("a\nbc\n").has_value());
  EXPECT_EQ(out, "a\nbc\n");
  EXPECT_EQ(pass.pending(), "");
  EXPECT_EQ(pass.lines(), 2u);
  EXPECT_EQ(pass.position(), (MigrationPosition{3, 1}));
}

TEST_F(MigrationPassTest, ColumnsCountCharactersNotBytes) {
  MigrationPass pass(issues, out, origin);
  ASSERT_TRUE(pass.write_str("h\xC3\xA9llo").has_value());  // six bytes, five characters
  // The position is that of the next character, hence five characters written and column 6.
  // Counting bytes would give 7.
  EXPECT_EQ(pass.position(), (MigrationPosition{1, 6}));
}

// Follows one line through a flush in its middle, which must not reset the column.
TEST_F(MigrationPassTest, FlushKeepsThePositionAndRaisingAnIssueFlushes) {
  MigrationPass pass(issues, out, origin);
  ASSERT_TRUE(pass.write_str("ab\nc").has_value());
  MigrationPosition start = pass.position();
  ASSERT_TRUE(pass.write_str("de").has_value());
  EXPECT_EQ(pass.position(), (MigrationPosition{2, 4}));
  // The span runs from the saved start to the current position: column 2 to column 4, giving
  // length 2, while the snippet shows the whole line "cde".
  pass.raise_issue(start, "msg", IssueSeverity::CanBreak, IssueKind::IdField, "lbl");
  EXPECT_EQ(pass.position(), (MigrationPosition{2, 4}));
  EXPECT_EQ(out, "ab\ncde");
  EXPECT_EQ(pass.pending(), "");
  // The next line starts again at column 1 after text already flushed.
  ASSERT_TRUE(pass.write_str("x\ny").has_value());
  EXPECT_EQ(pass.position(), (MigrationPosition{3, 2}));

  ASSERT_EQ(issues.size(), 1u);
  const MigrationIssue& i = issues[0];
  EXPECT_EQ(i.error, "msg");
  EXPECT_EQ(i.details, "");
  // The issue carries the four origin values given to the pass.
  EXPECT_EQ(i.origin.size(), 4u);
  EXPECT_FALSE(i.resolution.has_value());
  ASSERT_TRUE(i.location.has_value());
  EXPECT_EQ(i.location->source, "cde");
  EXPECT_EQ(i.location->location, (syn::Location{2, 2}));
  EXPECT_EQ(i.location->length, 2u);
  EXPECT_EQ(i.location->label, std::optional<std::string>("lbl"));
}

// Constructing a pass clears the output string, and destroying it appends the pending line without
// adding a newline.
TEST_F(MigrationPassTest, TheEndOfThePassKeepsTheLastLine) {
  out = "stale text";
  {
    MigrationPass pass(issues, out, origin);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(pass.write_str("x\nlast").has_value());
    EXPECT_EQ(out, "x\n");
  }
  EXPECT_EQ(out, "x\nlast");
}

// Location and resolution are absent as keys when unset, not written as null.
TEST(MigrationIssue, SerialisesWithOptionalPartsOnlyWhenPresent) {
  MigrationIssue i;
  i.error = "e";
  i.origin = {sql::Value::strand("ns")};
  i.severity = IssueSeverity::Resolution;
  i.kind = IssueKind::MtreeIndex;
  sql::Value v = i.serialize();
  ASSERT_TRUE(v.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  // Object keys iterate in sorted order, so this list is alphabetical and not the order of
  // assignment.
  EXPECT_EQ(keys, (std::vector<std::string>{"details", "error", "kind", "origin", "severity"}));
  EXPECT_EQ(v.as_object().get("severity")->as_text(), "resolution");
  EXPECT_EQ(v.as_object().get("kind")->as_text(), "mtree index");
  EXPECT_EQ(v.as_object().get("origin")->to_sql(), "['ns']");

  std::vector<MigrationIssue> issues;
  std::string out;
  std::vector<sql::Value> origin;
  MigrationPass pass(issues, out, origin);
  ASSERT_TRUE(pass.write_str("abc").has_value());
  // "abc" leaves the position at column 4, so a start at column 2 gives length 2. No label is
  // passed, and the serialised location below has no label key.
  pass.raise_issue(MigrationPosition{1, 2}, "m", IssueSeverity::WillBreak, IssueKind::MockValue);
  sql::Value loc = *issues.at(0).serialize().as_object().get("location");
  EXPECT_EQ(loc.to_sql(), "{ column: 2, kind: 'error', length: 2, line: 1, source: 'abc', truncation: 'none' }");
  EXPECT_EQ(issues[0].serialize().as_object().get("severity")->as_text(), "will_break");
}

// These texts end up in the serialised issue, so changing one changes what readers of the export
// see. Severities use underscores, kinds use blanks.
TEST(MigrationIssue, KindAndSeverityTexts) {
  EXPECT_EQ(as_str(IssueSeverity::UnlikelyBreak), "unlikely_break");
  EXPECT_EQ(as_str(IssueSeverity::CanBreak), "can_break");
  EXPECT_EQ(as_str(IssueKind::IncompatibleFuture), "incompatible future");
  EXPECT_EQ(as_str(IssueKind::FunctionMathSqrt), "function math::sqrt");
  EXPECT_EQ(as_str(IssueKind::NumberKeyOrdering), "number key ordering");
  EXPECT_EQ(as_str(IssueKind::MtreeIndex), "mtree index");
}

}  // namespace
}  // namespace qlr::engine::kvs
