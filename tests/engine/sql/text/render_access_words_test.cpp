// Words and texts of access control: roles, resource kinds, levels and
// resources as messages and traces show them.
#include <gtest/gtest.h>

#include "engine/sql/syntax/resource.h"
#include "engine/sql/syntax/role.h"

namespace qlr::engine::sql {
namespace {

TEST(RenderAccessWords, RoleAndKindWordsInVariantOrder) {
  const char* roles[] = {"Viewer", "Editor", "Owner"};
  // Stops the build when the number of roles changes without this list, and keeps the loop below
  // inside the array.
  static_assert(std::size(roles) == kRoleCount);
  for (unsigned i = 0; i < kRoleCount; ++i) EXPECT_EQ(role_text(static_cast<Role>(i)), roles[i]);

  // The config kind Api reads `API`, whereas the resource kind Api in the list below reads `Api`.
  EXPECT_EQ(config_kind_text(ConfigKind::GraphQL), "GraphQL");
  EXPECT_EQ(config_kind_text(ConfigKind::Api), "API");

  // The loop uses the tag's number as index, so these words must stay in enum order. A kind made
  // from the bare config tag reads `Config::GraphQL`; of_config is what yields `Config::API`.
  const char* kinds[] = {"Any",      "Namespace", "Database", "Record", "Table",  "Document",
                         "Option",   "Function",  "Analyzer", "Parameter", "Model", "Event",
                         "Field",    "Index",     "Access",   "Config::GraphQL", "Api", "Actor"};
  static_assert(std::size(kinds) == kResourceKindCount);
  for (unsigned i = 0; i < kResourceKindCount; ++i)
    EXPECT_EQ(ResourceKind(static_cast<ResourceKind::Tag>(i)).to_string(), kinds[i]);
  EXPECT_EQ(ResourceKind::of_config(ConfigKind::Api).to_string(), "Config::API");
}

TEST(RenderAccessWords, ResourcesAtEveryLevel) {
  struct Case {
    Resource r;
    const char* text;
  };
  // The level comes first, then the kind, a colon and the quoted name. A default Level prints `No`
  // with no slash after it, and root is a lone slash. Deeper levels add one part each: app and
  // main give `/ns:app/db:main/`.
  const Case cases[] = {
      {{"", ResourceKind::Tag::Any, Level()}, "NoAny:\"\""},
      {{"root", ResourceKind::Tag::Actor, Level::root()}, "/Actor:\"root\""},
      {{"app", ResourceKind::Tag::Namespace, Level::from_namespace("app")}, "/ns:app/Namespace:\"app\""},
      {{"person", ResourceKind::Tag::Table, Level::database("app", "main")}, "/ns:app/db:main/Table:\"person\""},
      {{"x", ResourceKind::of_config(ConfigKind::GraphQL), Level::database("a", "b")},
       "/ns:a/db:b/Config::GraphQL:\"x\""},
      {{"f", ResourceKind::Tag::Field, Level::record("a", "b", "person:1")},
       "/ns:a/db:b/id:person:1/Field:\"f\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.r.to_string(), c.text);
}

}  // namespace
}  // namespace qlr::engine::sql
