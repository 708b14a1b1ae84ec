// Keys and password hashes reach the output whole, but an issue's snippet,
// which the export logs, never shows them.
#include <gtest/gtest.h>

#include "migration_harness.h"

namespace qlr::engine::kvs::test {
namespace {

struct SecretCase {
  const char* input;
  std::vector<const char*> secrets;  // in the output, never in the snippet
  const char* construct;             // the text the issue points at, as written
  IssueKind kind;
};

TEST(MigrationSecrets, SnippetsHideSecretsAndKeepPositions) {
  const std::vector<SecretCase> cases = {
      // The call's span holds the hash.
      {"RETURN math::max((DEFINE USER u ON ROOT PASSHASH 'h4sh-s3cret' ROLES OWNER))", {"h4sh-s3cret"},
       "math::max((", IssueKind::FunctionMathMax},
      // The window of a short line reaches into the verification key.
      {"RETURN ($x ~ (DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k3y'))",
       {"k3y"}, " ~ ", IssueKind::LikeOperator},
      // Secrets earlier on the line move the marker in the shown text.
      {"RETURN [(DEFINE USER u ON ROOT PASSHASH 'h4sh-s3cret' ROLES OWNER), math::max([])]", {"h4sh-s3cret"},
       "math::max([])", IssueKind::FunctionMathMax},
      // A record access's JWT settings carry their keys too.
      {"DEFINE ACCESS a ON DATABASE TYPE RECORD WITH JWT ALGORITHM HS256 KEY 'k3y-s3cret' "
       "AUTHENTICATE math::max([])",
       {"k3y-s3cret"}, "math::max([])", IssueKind::FunctionMathMax},
  };
  for (const auto& c : cases) {
    Migrated m = migrate(c.input);
    ASSERT_EQ(m.kinds(), std::vector<IssueKind>{c.kind}) << c.input;
    const syn::Snippet& s = m.issues[0].location.value();
    for (const char* secret : c.secrets) {
      EXPECT_NE(m.text.find(secret), std::string::npos) << c.input;
      EXPECT_EQ(s.source.find(secret), std::string::npos) << c.input << "\n" << s.source;
    }
    // The location is the construct's place in the real output; the marker
    // stands on the construct in the shown text (all ASCII here).
    size_t at = m.text.find(c.construct);
    ASSERT_NE(at, std::string::npos) << m.text;
    EXPECT_EQ(s.location.line, 1u);
    EXPECT_EQ(s.location.column, at + 1) << c.input;
    EXPECT_EQ(s.source.substr(s.offset, std::string_view(c.construct).size()), c.construct) << s.source;
  }
}

TEST(MigrationSecrets, PublicKeysAndPlainLinesStayShown) {
  Migrated m = migrate("RETURN ($x ~ (DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM RS256 KEY 'pub'))");
  ASSERT_EQ(m.issues.size(), 1u);
  EXPECT_NE(m.issues[0].location->source.find("'pub"), std::string::npos) << m.issues[0].location->source;

  // A secret on another line leaves the snippet as the plain recipe builds it.
  Migrated q = migrate("DEFINE USER u ON ROOT PASSHASH 'h4sh' ROLES OWNER; RETURN math::max([])");
  ASSERT_EQ(q.issues.size(), 1u);
  EXPECT_EQ(q.issues[0].location->source, "RETURN math::max([])");
  EXPECT_EQ(q.issues[0].location->location.line, 2u);
}

}  // namespace
}  // namespace qlr::engine::kvs::test
