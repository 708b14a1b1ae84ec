// The statement-at-a-time parse over a growing buffer.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/syn/stmt_control_stream.h"

namespace qlr::engine::syn {
namespace {

std::string text_of(const sql::Statement& s) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(s, w);
  return out;
}

TEST(StatementStream, PartialReturnsWhatHasEndedAndWaitsForTheRest) {
  StatementStream stream{ParserSettings{}};
  std::string buffer = "RETURN 1; RET";
  auto first = stream.parse_partial(buffer);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(text_of(**first), "RETURN 1");
  EXPECT_EQ(buffer, " RET");  // the nine bytes up to and including the `;` are gone

  auto wait = stream.parse_partial(buffer);
  ASSERT_TRUE(wait);
  EXPECT_FALSE(wait->has_value());
  EXPECT_EQ(buffer, " RET");

  buffer += "URN 2;;; RETURN (";
  auto second = stream.parse_partial(buffer);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(text_of(**second), "RETURN 2");
  EXPECT_EQ(buffer, " RETURN (");
  // A statement cut off by the end of the buffer is not an error yet.
  auto cut = stream.parse_partial(buffer);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->has_value());

  buffer += "3)";
  auto last = stream.parse_complete(buffer);
  ASSERT_TRUE(last && last->has_value());
  EXPECT_EQ(text_of(**last), "RETURN (3)");
  EXPECT_TRUE(buffer.empty());
  auto none = stream.parse_complete(buffer);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(StatementStream, ATokenCutByTheEndOfTheBufferWaitsForTheRest) {
  // Each would be an error if the buffer's end were the input's end.
  for (std::string cut : {"DEFINE TABLE t SCHEMAL", "RETURN `a; b", "RETURN 1 /* a; b", "RETURN 1 RETURN",
                          "RETURN `\xC3"}) {
    StatementStream stream{ParserSettings{}};
    const std::string before = cut;
    auto wait = stream.parse_partial(cut);
    if (!wait) {
      ADD_FAILURE() << before << ": " << wait.error().errors.front();
      continue;
    }
    EXPECT_FALSE(wait->has_value()) << before;
    EXPECT_EQ(cut, before);
    auto ended = stream.parse_complete(cut);
    EXPECT_FALSE(ended) << before;
  }
}

TEST(StatementStream, ErrorsCountLinesAndColumnsFromTheStartOfTheInput) {
  StatementStream stream{ParserSettings{}};
  std::string buffer = "RETURN 1;\nRETURN 2; LET x = 1;";
  ASSERT_TRUE(stream.parse_partial(buffer));
  ASSERT_TRUE(stream.parse_partial(buffer));
  auto bad = stream.parse_partial(buffer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().errors.front(), "Unexpected token `an identifier`, expected a parameter");
  ASSERT_FALSE(bad.error().snippets.empty());
  EXPECT_EQ(bad.error().snippets.front().location, (Location{2, 15}));
}

// An import reads records nested as deep as their stored form admits, plus
// the two levels of its INSERT [ { ... } ]; that parse fits the stack the
// stream runs on, in every build, and one level more is the depth error.
TEST(StatementStream, TheDeepestImportedRecordParsesWithinTheStack) {
  ParserSettings settings;
  settings.object_depth = sql::Source::kMaxDepth + 2;
  auto insert = [](size_t levels) {
    // Records: INSERT [ { a: ... } ] with the rest alternating objects,
    // arrays and object-shaped record ids.
    std::string open = "INSERT [ { a: ", close = " } ]";
    for (size_t i = 2; i < levels; ++i) {
      switch (i % 3) {
        case 0: open += "["; close = "]" + close; break;
        case 1: open += "{ b: "; close = " }" + close; break;
        default: open += "t:{ k: "; close = " }" + close; break;
      }
    }
    return open + "1" + close + ";";
  };
  {
    StatementStream stream{settings};
    std::string buffer = insert(settings.object_depth);
    auto deepest = stream.parse_complete(buffer);
    ASSERT_TRUE(deepest) << deepest.error().errors.front();
    EXPECT_TRUE(deepest->has_value());
  }
  StatementStream stream{settings};
  std::string buffer = insert(settings.object_depth + 1);
  auto deeper = stream.parse_complete(buffer);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().errors.front(), "Exceeded query recursion depth limit");
}

TEST(StatementStream, MissingSemicolonAndSeparatorsOnly) {
  StatementStream stream{ParserSettings{}};
  std::string buffer = "RETURN 1 RETURN 2";
  auto bad = stream.parse_partial(buffer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().errors.front(), "Unexpected token `RETURN` expected the query to end.");
  EXPECT_EQ(buffer, "RETURN 1 RETURN 2");  // nothing is removed

  std::string complete = "RETURN 1 RETURN 2";
  auto bad_complete = stream.parse_complete(complete);
  ASSERT_FALSE(bad_complete);
  EXPECT_EQ(bad_complete.error().errors.front(),
            "Unexpected token `RETURN` expected the query to end.");

  std::string separators = " ;\n ;; ";
  auto none = stream.parse_complete(separators);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(separators.empty());
}

}  // namespace
}  // namespace qlr::engine::syn
